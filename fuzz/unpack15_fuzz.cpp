// Fuzz target for the 1.5 decoder. Input layout:
//   bytes 0..2  unpacked size, little-endian (capped at 1 MB)
//   byte 3      bit 0: decode the data a second time as the next file of a solid stream
//               bit 1: capture mode (the write channel suspends the decoder at every flush)
//               bits 2..3: read pieces of every size, 1, 7 or 300 bytes
//   the rest    the packed data
// Checks: no memory fault, at most the unpacked size reaches the write channel, and every
// file ends (a bounded number of resumptions in capture mode).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "unpack/unpack15.h"

namespace {

struct Channels {
    const uint8_t* data;
    size_t size;
    size_t pos;
    size_t piece;
    size_t written;
    bool capture;
    Unpack15State* state;
};

int fuzz_read(void* context, uint8_t* buffer, int count)
{
    auto* c = static_cast<Channels*>(context);
    size_t n = c->size - c->pos;
    if (n > size_t(count))
        n = size_t(count);
    if (n > c->piece)
        n = c->piece;
    if (n > 0)
        std::memcpy(buffer, c->data + c->pos, n);
    c->pos += n;
    return int(n);
}

int fuzz_write(void* context, const uint8_t* buffer, int count)
{
    auto* c = static_cast<Channels*>(context);
    if (count < 0)
        std::abort();
    volatile uint8_t sink = 0;
    for (int i = 0; i < count; i++)
        sink = sink ^ buffer[i];
    c->written += size_t(count);
    if (c->capture)
        c->state->UnpackSuspended = 1;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    uint32_t unp_size = (uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16) & 0xFFFFF;
    uint8_t options = data[3];
    static const size_t pieces[4] = {size_t(1) << 30, 1, 7, 300};

    Unpack15State st;
    static std::vector<uint8_t> window(UNPACK15_WINDOW_SIZE);
    int files = (options & 1) ? 2 : 1;
    for (int f = 0; f < files; f++) {
        Channels ch{data + 4, size - 4, 0, pieces[(options >> 2) & 3], 0, (options & 2) != 0, &st};
        st.RemainingOutput = unp_size;
        st.UnpackSuspended = 0;
        int calls = 0;
        do {
            Unpack15(window.data(), st, fuzz_read, fuzz_write, &ch, uint8_t(f > 0));
            if (++calls > 64)
                std::abort(); // a file of at most 1 MB needs at most 17 flushes
        } while (st.RemainingOutput > 0);
        if (ch.written > unp_size)
            std::abort();
    }
    return 0;
}
