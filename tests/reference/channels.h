// Memory channels for the decoder tests: the read channel serves a byte vector (in reads of
// at most `read_chunk` bytes), the write channel collects what it is handed. Hooks let a
// test play the caller's roles: capture mode (suspend after each write), the abort of the
// shell's viewer, failing channels.
#pragma once
#include "unpack/unpack20.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testing_unpack {

struct MemoryChannels {
    std::vector<uint8_t> packed;
    size_t read_at = 0;
    int read_chunk = 1 << 30;
    int fail_read_after = -1;  // reads before the read channel returns -1 (-1: never)

    std::vector<uint8_t> out;            // every byte handed over
    std::vector<size_t> write_sizes;     // count of each write call
    std::vector<const uint8_t*> pieces;  // where each write's bytes lay
    bool capture = false;                // set UnpackSuspended on every write
    int abort_after = -1;                // writes before the channel sets UnpackAborted
    int fail_write_after = -1;           // writes before the write channel returns -1

    UnpackIo io;

    MemoryChannels();
    void start(std::vector<uint8_t> data, uint32_t unp_size);
};

// Decodes one file with fresh channels and returns everything the write channel got
// (including the bytes of a last match past the size).
std::vector<uint8_t> unpack_file(Unpack20State& st, bool paged, bool solid, uint32_t unp_size,
                                 const std::vector<uint8_t>& packed,
                                 UnpackStatus* status = nullptr);

} // namespace testing_unpack
