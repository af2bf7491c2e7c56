// The workers of the parallel packing and the packing of one job into memory.
#include "update/parallel_pack.h"
#include "archive/checksum.h"
#include "frame/threads.h"
#include "pack/pack_codec.h"

#include <algorithm>
#include <cstring>
#include <system_error>

void pack_job(Compressor& z, PackJob& job)
{
    z.hash_mask = job.hash_mask;
    z.multimedia = job.multimedia;
    std::memcpy(z.window.data(), job.window.data(), WINDOW_SIZE);
    sync_window_mirror(z);
    MemorySource source{job.data.data(), job.data.size(), 0};
    MemorySink sink;
    z.read_source = read_memory_source;
    z.read_context = &source;
    z.coder.bits.write_packed = write_memory_sink;
    z.coder.bits.write_context = &sink;
    z.coder.hooks = BlockHooks{};
    compress_file(z, 0, SEARCH_DEPTH[std::clamp(job.level, 1u, 5u)]);
    encode_pending_block(z.coder);
    flush_bits(z.coder.bits);
    z.read_source = nullptr;
    z.read_context = nullptr;
    z.coder.bits.write_packed = nullptr;
    z.coder.bits.write_context = nullptr;
    job.packed = std::move(sink.bytes);
    job.pieces = std::move(sink.pieces);
    job.crc = checksum(0xFFFFFFFFu, job.data.data(), job.data.size(), CHECKSUM_CRC32);
}

void lay_file_into_window(Compressor& z, const std::vector<uint8_t>& data)
{
    const size_t n = data.size();
    const size_t from = n > WINDOW_SIZE ? n - WINDOW_SIZE : 0;
    for (size_t i = from; i < n;) {
        const size_t at = i % WINDOW_SIZE;
        const size_t run = std::min(n - i, WINDOW_SIZE - at);
        std::memcpy(z.window.data() + at, data.data() + i, run);
        i += run;
    }
    if (n > 0)
        z.window_holds_data = true;
    sync_window_mirror(z);
}

ParallelPacker::ParallelPacker(unsigned threads) : most_(std::max(threads, 1u)) {}

// A worker is started when a job comes and none is waiting, up to the pool's size, the
// first one only when a second job is queued: a job nobody has taken when it is waited for
// is packed by the command's own thread (a command of one file starts none).
void ParallelPacker::start_worker()
{
    WorkerSignalsHeld held;
    try {
        threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // None more from the system: the workers there are take the jobs.
    }
}

ParallelPacker::~ParallelPacker()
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

void ParallelPacker::submit(PackJob* job)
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

void ParallelPacker::wait(PackJob* job)
{
    std::unique_lock<std::mutex> lock(mutex_);
    auto at = std::find(queue_.begin(), queue_.end(), job);
    if (at == queue_.end()) {
        done_.wait(lock, [&] { return job->done; });
        return;
    }
    queue_.erase(at);
    lock.unlock();
    if (!own_)
        own_ = new_compressor();
    pack_job(*own_, *job);
    job->done = true;
}

void ParallelPacker::work()
{
    auto z = new_compressor();
    for (;;) {
        PackJob* job;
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
        pack_job(*z, *job);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job->done = true;
        }
        done_.notify_all();
    }
}
