// Checksums of the archive format: CRC-32 (reflected polynomial 0xEDB88320) for the 2.0
// format and the 16-bit rotate-and-add checksum of the 1.x format.
#pragma once
#include <cstddef>
#include <cstdint>

// Kinds for checksum().
constexpr int CHECKSUM_OLD = 1;   // 1.x rotate-and-add
constexpr int CHECKSUM_CRC32 = 2; // CRC-32, no inversion inside

void build_crc_table();
// Updates start over length bytes. CRC-32: callers start with 0xFFFFFFFF and invert the
// final value. The 1.x checksum uses and returns only the low 16 bits.
uint32_t checksum(uint32_t start, const void* buffer, size_t length, int kind);
// CRC-32 of a whole buffer, started at 0xFFFFFFFF and inverted.
uint32_t crc32_of(const void* buffer, size_t length);
int processor_class();
