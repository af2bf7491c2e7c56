// The memory plan: the available memory A of the work area, the expanded memory borrowed
// when it is short, and the thresholds below which commands refuse.
//
//   A = W - 80 x exclusion masks - archive-name list bytes - 20 (never below 0)
//   E = 0x10000 with an EMS handle, P = 0x12000 with the shell-code reuse (the packing
//       commands A U F M D MF from the command line with A <= 0x540A0)
//   too little to run:        A < 0x2050                 fatal_exit(8, 0x8008)
//   unpack-short:             A < 0x12020 - E
//   comment-short (packing):  A < 0x42080 - E - P
//   solid-short:              A < 0x540A0 - E - P
//   large dictionary:         floor((A - 0x52080 - E - P - 8192) / 65536) - 1 < 1
#pragma once
#include <cstdint>

uint64_t memory_available();
// Recomputes A and the flags; ends the program (exit code 8) when A is below 0x2050.
void classify_memory();
// At start-up, when A is below 0x540A0 and -ems- is not given: takes four pages (64 KB) of
// expanded memory when the driver has them, then classifies again.
void try_ems();
void release_ems();
bool ems_held();
// The page frame of the held handle (64 KB), or nullptr.
uint8_t* map_ems();
bool shell_code_reuse();
bool memory_unpack_short();
bool memory_comment_short();
bool memory_solid_short();
// The hash mask of the packing plan: 127 (a 32 KB HashHead) with the shell-code reuse or A
// below 0x5C0A0, else 255.
uint8_t packing_hash_mask();
// The 64 KB conventional blocks the large-dictionary decoder gets beside its window.
int64_t paged_history_blocks();
// Before the output of a file with a large dictionary: ends with "没有足够的内存   "
// (exit code 8) when not even one block is left.
void check_paged_window_memory();
// Start-up and tests: the handle released, the flags cleared.
void reset_memory_state();
