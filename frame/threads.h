// The threads of the commands that share out their files (packing and unpacking the files of
// a non-solid archive): how many, and the pool that runs their jobs.
#pragma once
#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// VEX_THREADS when set (1: the files are done one after the other by the command itself),
// else the processors online; 1 to 256.
unsigned worker_thread_count();

// Held while worker threads are started (they inherit the mask): every signal but those of
// a fault stays with the command's thread, so that a break, a resize or a stop is taken
// where the program handles it.
struct WorkerSignalsHeld {
    sigset_t saved;
    WorkerSignalsHeld();
    ~WorkerSignalsHeld();
    WorkerSignalsHeld(const WorkerSignalsHeld&) = delete;
    WorkerSignalsHeld& operator=(const WorkerSignalsHeld&) = delete;
};

// A pool of up to `threads` workers taking jobs in order of submission, each worker with a
// Worker record of its own (Worker::run(Job&) does one job; Job has a `bool done`). Workers
// start as jobs find none waiting, the first one only when a second job is queued; a job
// that no worker has taken when it is waited for is done by the waiting thread on the
// pool's own record, so a command of one job starts no thread, and one that the system
// gives no thread still gets every job done. Destroying the pool drops the jobs not yet
// started and waits for those running.
template <typename Job, typename Worker>
class WorkerPool {
public:
    explicit WorkerPool(unsigned threads) : most_(threads > 1 ? threads : 1) {}
    ~WorkerPool()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            queue_.clear();
        }
        wake_.notify_all();
        for (auto& t : threads_)
            t.join();
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The workers the pool may have.
    unsigned workers() const { return unsigned(most_); }

    void submit(Job* job)
    {
        bool start;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job->done = false;
            queue_.push_back(job);
            start = waiting_ == 0 && threads_.size() < most_ && (!threads_.empty() || queue_.size() >= 2);
        }
        if (start)
            start_worker();
        wake_.notify_one();
    }

    // The job done: by a worker, or here and now when none has taken it yet.
    void wait(Job* job)
    {
        if (!take_back(job)) {
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, [&] { return job->done; });
            return;
        }
        own_.run(*job);
        job->done = true;
    }

    // Takes the job out of the queue if no worker has it yet: true when it was taken.
    bool take_back(Job* job)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto at = std::find(queue_.begin(), queue_.end(), job);
        if (at == queue_.end())
            return false;
        queue_.erase(at);
        return true;
    }

private:
    void start_worker()
    {
        WorkerSignalsHeld held;
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // None more from the system: the workers there are take the jobs.
        }
    }
    void work()
    {
        Worker worker;
        for (;;) {
            Job* job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                waiting_++;
                wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                waiting_--;
                if (stopping_)
                    return;
                job = queue_.front();
                queue_.pop_front();
            }
            worker.run(*job);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                job->done = true;
            }
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;  // a job came, or the pool stops
    std::condition_variable done_;  // a job is done
    std::deque<Job*> queue_;
    bool stopping_ = false;
    unsigned waiting_ = 0;  // workers waiting for a job
    const size_t most_;
    std::vector<std::thread> threads_;  // touched by the submitting thread alone
    Worker own_;                        // for the jobs the waiting thread does itself
};
