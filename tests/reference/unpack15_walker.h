// A small archive walker for the decoder tests: lists the file blocks of a 2.0-format
// archive ("Vex!" marker) or of a 1.x-format archive ("QX~^" signature) with their packed
// data, and memory channels to decode them with. It does not check header CRCs and knows
// nothing of volumes, encryption or comments beyond skipping them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "unpack/unpack15.h"

namespace unpack15_testing {

struct WalkedFile {
    std::string name;
    uint16_t flags = 0;       // file flags (1.x flags with 0x8000 added)
    uint32_t unp_size = 0;
    uint32_t file_crc = 0;    // CRC-32, or the 16-bit checksum for the 1.x format
    uint8_t unp_ver = 0;
    uint8_t method = 0;       // '0'..'5'
    std::vector<uint8_t> packed;
};

struct WalkedArchive {
    int format = 0;           // 1 for 1.x, 2 for 2.0; 0 when not recognised
    uint16_t main_flags = 0;  // 0x08 solid
    std::vector<WalkedFile> files;
    bool solid() const { return (main_flags & 0x08) != 0; }
};

WalkedArchive walk_archive(const std::vector<uint8_t>& bytes);

// Builds a 1.x-format archive of the given entries (file_crc holds the 16-bit checksum).
std::vector<uint8_t> build_old_archive(const std::vector<WalkedFile>& files, uint8_t main_flags);

// Memory channels: the read side delivers packed bytes in pieces of at most `chunk` bytes;
// the write side appends to `out`. Counters let tests see the calls made.
struct MemoryChannels {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    size_t chunk = 1u << 30;
    std::vector<uint8_t> out;
    int reads = 0;
    int writes = 0;
    int zero_writes = 0;
    int fail_read_at = -1;    // the read call (counted from 0) that returns -1
    int fail_write_at = -1;   // the write call (counted from 0) that returns -1
    Unpack15State* state = nullptr;
    bool suspend = false;     // set UnpackSuspended in every write (capture mode)
    int abort_at_write = -1;  // the write call that sets UnpackAborted

    void set_input(const std::vector<uint8_t>& bytes)
    {
        data = bytes.data();
        size = bytes.size();
        pos = 0;
    }
};
int memory_read(void* context, uint8_t* buffer, int count);
int memory_write(void* context, const uint8_t* buffer, int count);

} // namespace unpack15_testing
