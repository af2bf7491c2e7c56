// A minimal reader of archive files for the decoder tests: it finds the file blocks and
// their packed data, nothing more (no comments, volumes, self-extracting prefixes or 1.x
// format). The archive code proper lives in archive/.
//
//   marker      "Vex!" 0x1A 0x07 0x00
//   main header 13 bytes: head_crc (2), type 0x73 (1), flags (2), head_size (2), ...;
//               head_size may be larger (an archive comment inside)
//   blocks      head_crc (2), type (1), flags (2), head_size (2), add_size (4, only when
//               flags & 0x8000); the next block starts head_size (+ add_size) later
//   file block  type 0x74: pack_size (4) at 7, unp_size (4) at 11, host_os (1) at 15,
//               file_crc (4) at 16, ftime (4) at 20, unp_ver (1) at 24, method (1) at 25,
//               name_size (2) at 26, attr (4) at 28, name at 32; packed data after the header
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace walker {

struct Entry {
    std::string name;
    uint16_t flags = 0;
    uint32_t unp_size = 0;
    uint32_t file_crc = 0;
    uint8_t unp_ver = 0;
    uint8_t method = 0;
    uint32_t attr = 0;
    std::vector<uint8_t> packed;

    bool solid() const { return (flags & 0x10) != 0; }
    int dictionary() const { return (flags >> 5) & 7; }
};

struct Archive {
    uint16_t main_flags = 0;
    std::vector<Entry> entries;
};

// Reads the archive at `path`; fails the current test (and returns what it found) when the
// layout is wrong.
Archive read_archive(const std::string& path);

} // namespace walker
