// The number of threads the commands that share out their files use (packing and unpacking
// the files of a non-solid archive).
#pragma once
#include <csignal>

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
