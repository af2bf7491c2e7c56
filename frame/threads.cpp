// The thread count of the commands that share out their files.
#include "frame/threads.h"

#include <algorithm>
#include <cstdlib>
#include <pthread.h>
#include <unistd.h>

// Sizes the worker pool and holds signals back while its threads start. A VEX_THREADS value that
// is no number parses as 0 and becomes 1.
unsigned worker_thread_count()
{
    if (const char* t = getenv("VEX_THREADS"); t && *t) {
        long n = strtol(t, nullptr, 10);
        return unsigned(std::clamp<long>(n, 1, 256));
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    // A failed sysconf returns -1, which the clamp turns into one worker.
    return unsigned(std::clamp<long>(online, 1, 256));
}

WorkerSignalsHeld::WorkerSignalsHeld()
{
    sigset_t all;
    sigfillset(&all);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP})
        sigdelset(&all, s);
    pthread_sigmask(SIG_BLOCK, &all, &saved);
}

WorkerSignalsHeld::~WorkerSignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
