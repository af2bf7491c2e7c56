// The recovery record: XOR parity over the archive file in 512-byte sectors and a 16-bit
// checksum of every sector, appended at the end of the archive, so that repair (r) can find
// damaged sectors and rebuild one per parity group.
//
//   offset 0   head_crc(2) 0x78(1) flags 0xC000(2) head_size 26(2) add_size 512N+2T(4)
//   offset 11  version 20(1) N(2) T(4) mark "被保护！"(8, GB2312)
//   offset 26  T sector checksums (2 bytes each, sector order), then N parity sectors
//
// The protected data is the file from its first byte (a self-extracting module included)
// up to the recovery header; sector k is bytes 512k..512k+511, the last one zero-padded.
// Parity sector j is the XOR of the sectors k with k mod N = j.
//
// Every command that writes an archive finishes each archive file (each volume) it writes
// with one call, after the authenticity block and before the file is closed or replaces
// the archive:
//
//     append_recovery_record(out, start, options.recovery);
//
// out: the finished file, open for reading and writing; start: the offset of its marker
// (the self-extracting module's size, 0 for a plain archive or a volume). The main header
// there gets flag 0x40. With the count 0 nothing happens: the writer has already cleared
// flag 0x40 in the header it copied.
#pragma once
#include <cstdint>

constexpr uint8_t RECOVERY_AUTOMATIC = 255;   // the count chosen by the archive's size
constexpr uint32_t RECOVERY_SECTOR = 512;
constexpr uint16_t RECOVERY_HEADER_SIZE = 26;
constexpr uint8_t RECOVERY_VERSION = 20;
constexpr uint16_t RECOVERY_MAX_PARITY = 8;
// The mark at offset 18 of the recovery header: "被保护！" in GB2312.
extern const uint8_t RECOVERY_MARK[8];

// The number of parity sectors for the requested count (1..254, or RECOVERY_AUTOMATIC) over
// protected_size bytes: 1..8.
uint16_t recovery_parity_count(uint8_t requested, uint64_t protected_size);
// The checksum of a 512-byte sector: the low 16 bits of the CRC-32 register after it,
// started at all ones, not inverted.
uint16_t sector_checksum(const uint8_t* sector);
// The bytes a volume of volume_size bytes keeps free for its record (0 without a count):
// the checksums, the parity sectors (the automatic count as 8) and the header.
uint32_t recovery_reserve(uint8_t requested, uint32_t volume_size);

// Appends the record to the finished archive file (see above). Read, write and seek
// failures are fatal.
void append_recovery_record(int handle, uint32_t archive_start, uint8_t requested);

// The header fields of a recovery record found in a file.
struct RecoveryHeader {
    uint32_t position = 0;   // of the header: the protected size
    uint16_t parity = 0;     // N
    uint32_t sectors = 0;    // T
};
// Whether the 26 bytes b, found at position in a file of file_size bytes, are a usable
// recovery header: type 0x78, a right header CRC, the mark, version 20 or below, N 1..8,
// T the sectors of the bytes before it and all T checksums inside the file.
bool recovery_header_usable(const uint8_t* b, uint64_t position, uint64_t file_size, RecoveryHeader& out);

// Command rr[N]: the first archive of the names rewritten with a record of the count
// (RECOVERY_AUTOMATIC without a digit; 0 drops the record and flag 0x40).
void recovery_record_command(uint8_t requested);
