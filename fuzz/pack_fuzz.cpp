// Compresses arbitrary input twice with fresh records and checks that the outputs are the
// same (the compressor's choices depend on nothing but its input and settings), then reads
// the packed data back with a plain reader of the format and checks the bytes.
//
// The first input byte chooses the settings: bits 0-2 the level (1 + value mod 5), bits
// 3-4 the multimedia setting (0 off, 1 automatic, 2 forced, 3 automatic), bit 5 a hash
// mask of 127, bit 6 splits the rest into two files of one solid stream.
#include "pack/pack_codec.h"

#include "tests/reference/audio_support.h"

#include <cstdlib>
#include <vector>

namespace {

// Collects each file's packed bytes through the archive writer's hooks.
struct Writer {
    std::vector<std::vector<uint8_t>> files;
    std::vector<size_t> pending;
    size_t cursor = 0;
    int current = -1;
};

void connect(Compressor& z, Writer& w)
{
    z.coder.hooks.context = &w;
    z.coder.hooks.begin_block = [](void* c) { static_cast<Writer*>(c)->cursor = 0; };
    z.coder.hooks.begin_file_data = [](void* c) {
        auto* w = static_cast<Writer*>(c);
        w->current = int(w->pending.at(w->cursor));
    };
    z.coder.hooks.end_file_data = [](void* c) {
        auto* w = static_cast<Writer*>(c);
        w->current = -1;
        w->cursor++;
    };
    z.coder.hooks.end_block = [](void* c) {
        auto* w = static_cast<Writer*>(c);
        if (w->cursor < w->pending.size())
            w->pending = {w->pending[w->cursor]};
        else
            w->pending.clear();
    };
    z.coder.hooks.first_pending_file_flags = [](void* c) -> uint16_t {
        auto* w = static_cast<Writer*>(c);
        return !w->pending.empty() && w->pending[0] > 0 ? FILE_FLAG_SOLID : 0;
    };
    z.coder.bits.write_packed = [](void* c, const uint8_t* b, uint16_t n) {
        auto* w = static_cast<Writer*>(c);
        if (w->current >= 0)
            w->files[size_t(w->current)].insert(w->files[size_t(w->current)].end(), b, b + n);
        return int(n);
    };
    z.coder.bits.write_context = &w;
}

std::vector<std::vector<uint8_t>> pack_files(const std::vector<std::vector<uint8_t>>& inputs, uint8_t settings)
{
    auto z = new_compressor();
    z->multimedia = uint8_t((settings >> 3) & 3);
    z->hash_mask = (settings & 0x20) ? HASH_MASK_SMALL : HASH_MASK_LARGE;
    const unsigned level = 1 + (settings & 7) % 5;
    Writer w;
    w.files.resize(inputs.size());
    connect(*z, w);
    reset_block_coder(z->coder, 0);
    for (size_t i = 0; i < inputs.size(); i++) {
        w.pending.push_back(i);
        MemorySource src{inputs[i].data(), inputs[i].size(), 0};
        z->read_source = read_memory_source;
        z->read_context = &src;
        if (compress_file(*z, i > 0 ? 1 : 0, SEARCH_DEPTH[level]) != 0)
            abort();
    }
    encode_pending_block(z->coder);
    flush_bits(z->coder.bits);
    return w.files;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 200000)
        return 0;
    const uint8_t settings = data[0];
    std::vector<std::vector<uint8_t>> inputs;
    if (settings & 0x40) {
        size_t half = (size - 1) / 2;
        inputs.emplace_back(data + 1, data + 1 + half);
        inputs.emplace_back(data + 1 + half, data + size);
    } else {
        inputs.emplace_back(data + 1, data + size);
    }

    const auto first = pack_files(inputs, settings);
    const auto second = pack_files(inputs, settings);
    if (first != second)
        abort();

    audio_testing::StreamReader reader;
    for (size_t i = 0; i < inputs.size(); i++)
        if (reader.decode_file(first[i], inputs[i].size(), i > 0).out != inputs[i])
            abort();
    return 0;
}
