// The number of threads the commands that share out their files use (packing and unpacking
// the files of a non-solid archive).
#pragma once

// VEX_THREADS when set (1: the files are done one after the other by the command itself),
// else the processors online; 1 to 256.
unsigned worker_thread_count();
