// Listings of foreign archives (ZIP, ARJ, LZH) read by the panel itself, from the published
// layouts of their headers. Only what the panel shows is taken: names, sizes, dates,
// attributes, the encrypted and comment marks, the version and the host system.
//
// The readers are hostile-input safe: every position is 64-bit and checked against the
// file's size, each next header lies strictly after the current one, names hold at most
// HOST_PATH_MAX bytes (the rest is skipped); a record that does not fit its format ends
// the listing with what was read until then.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct ForeignHeader {
    std::string name;      // `\` between directories, no trailing `\`
    uint64_t size = 0;
    uint64_t packed = 0;
    uint32_t ftime = 0;    // DOS date (high 16 bits) and time (low 16)
    uint8_t attr = 0;      // DOS attributes (0x10 a directory)
    bool encrypted = false;
    bool comment = false;  // the entry has a file comment
    int version = 0;       // version needed to extract, in tenths (ZIP)
    int host = -2;         // host system code of the type's table; -2 none
};

// Reads count bytes at pos; returns the bytes read (less at the end of the file).
using ForeignReadAt = long (*)(void* context, uint64_t pos, void* buffer, size_t count);

struct ForeignListing {
    int type = 0;                 // 1 ZIP, 2 ARJ, 3 LZH
    ForeignReadAt read_at = nullptr;
    void* context = nullptr;
    uint64_t file_size = 0;
    uint64_t pos = 0;             // where the next header begins
    bool ended = false;
    bool archive_comment = false; // the archive has a comment (ZIP end record, ARJ main header)
};

// Positions the listing at the first header. False when there is none to read.
bool foreign_start(ForeignListing& listing);
// The next header; false at the end of the listing (which then stays ended).
bool foreign_next(ForeignListing& listing, ForeignHeader& header);

// A listing over an open host handle.
void foreign_on_handle(ForeignListing& listing, int type, int handle);
// A listing over bytes in memory (tests and fuzz targets). The bytes must outlive it.
struct ForeignMemory {
    const uint8_t* data;
    size_t size;
};
void foreign_on_memory(ForeignListing& listing, int type, ForeignMemory& memory);

// Names of the host systems of the types' tables (ZIP 0..9, ARJ 0..9); nullptr outside.
const char* foreign_host_name(int type, int host);
