// Decodes arbitrary bytes as a chain of 2.0 files, with the compact and the paged decoder,
// and checks them against the plain decoder of the tests.
//
// Input layout:
//   byte 0      bits 0..1: number of files - 1; bit 2: give the second file the paged form
//               too; bit 3: read in pieces of 1000 bytes; bits 4 and 5 both set: large sizes
//   bytes 1..3  unpacked size of each file, modulo 4096, or for large sizes modulo 192 KB
//               (three passes of the window)
//   the rest    the packed data, split evenly between the files
// The write channel only counts; it checks that no file gets more than a last match past
// its size.
#include "unpack/unpack20.h"

// The plain decoder of the tests' reference library.
#include "tests/reference/reference20.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Channels {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    int chunk;
    std::vector<uint8_t> out;
    UnpackIo io;
};

int fuzz_read(void* context, uint8_t* buffer, int maximum)
{
    auto& c = *static_cast<Channels*>(context);
    size_t n = std::min({size_t(maximum), size_t(c.chunk), c.size - c.at});
    if (n) std::memcpy(buffer, c.data + c.at, n);
    c.at += n;
    return int(n);
}

int fuzz_write(void* context, const uint8_t* buffer, int count)
{
    auto& c = *static_cast<Channels*>(context);
    c.out.insert(c.out.end(), buffer, buffer + count);
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    int files = (data[0] & 3) + 1;
    bool paged_second = data[0] & 4;
    int chunk = (data[0] & 8) ? 1000 : 1 << 30;
    uint32_t unp = (uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16) %
                   ((data[0] & 0x30) == 0x30 ? 65536 * 3 : 4096);
    data += 4;
    size -= 4;
    size_t piece = size / size_t(files);

    for (int form = 0; form < 2; form++) {
        auto fast = std::make_unique<Unpack20State>();
        auto plain = std::make_unique<reference20::State>();
        for (int f = 0; f < files; f++) {
            bool paged = form == 1 || (paged_second && f > 0);
            bool solid = f > 0;
            Channels c{data + size_t(f) * piece, f == files - 1 ? size - size_t(f) * piece : piece, 0, chunk, {}, {}};
            c.io.read = fuzz_read;
            c.io.write = fuzz_write;
            c.io.context = &c;
            c.io.RemainingOutput = unp;
            UnpackStatus s = paged ? Unpack20Paged(*fast, c.io, solid) : Unpack20Compact(*fast, c.io, solid);
            if (s != UnpackStatus::Done && s != UnpackStatus::Stalled) std::abort();
            if (c.out.size() > size_t(unp) + 259) std::abort();
            std::vector<uint8_t> packed(c.data, c.data + c.size);
            std::vector<uint8_t> ref = reference20::decode(*plain, paged, solid, unp, packed, nullptr, chunk);
            if (ref != c.out) std::abort();
        }
    }
    return 0;
}
