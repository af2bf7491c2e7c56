// Memory channels and the one-buffer packing helper.
#include "pack/pack_codec.h"

#include <algorithm>
#include <cstring>

int read_memory_source(void* context, uint8_t* buffer, uint16_t maximum)
{
    auto* s = static_cast<MemorySource*>(context);
    // The difference cannot wrap, as offset grows only by n and never passes size: size 10, offset
    // 8 and maximum 4 give 2.
    size_t n = std::min<size_t>(maximum, s->size - s->offset);
    if (n > 0)
        std::memcpy(buffer, s->data + s->offset, n);
    s->offset += n;
    return int(n);
}

int write_memory_sink(void* context, const uint8_t* buffer, uint16_t count)
{
    auto* s = static_cast<MemorySink*>(context);
    s->bytes.insert(s->bytes.end(), buffer, buffer + count);
    s->pieces.push_back(count);
    return count;
}

std::vector<uint8_t> pack_memory(Compressor& z, const uint8_t* data, size_t size, unsigned level)
{
    MemorySource source{data, size, 0};
    MemorySink sink;
    z.read_source = read_memory_source;
    z.read_context = &source;
    z.coder.bits.write_packed = write_memory_sink;
    z.coder.bits.write_context = &sink;
    // Keeps the SEARCH_DEPTH index in 1..5, so level 0 packs as 1 and level 9 as 5.
    level = std::clamp(level, 1u, 5u);
    compress_file(z, 0, SEARCH_DEPTH[level]);
    // The pending block has to reach the bit writer before the flush.
    encode_pending_block(z.coder);
    flush_bits(z.coder.bits);
    // The contexts point at locals of this call and would dangle in z after the return.
    z.read_source = nullptr;
    z.read_context = nullptr;
    z.coder.bits.write_packed = nullptr;
    z.coder.bits.write_context = nullptr;
    return std::move(sink.bytes);
}
