// Packs a set of small files one after the other with one compressor record, as a command
// packs a non-solid archive, and again each with a worker's record from the window laid
// out by the files before it (update/parallel_pack.h), and checks that every file's packed
// bytes and every window are the same.
//
// The first input byte chooses the settings: bits 0-2 the level (1 + value mod 5), bits
// 3-4 the multimedia setting, bit 5 a hash mask of 127. Then each file is a length byte
// (times 4, plus 0..3 from the low bits: up to about 1 KB; 255 repeats the file before it
// 70 times, more than the window) and that many bytes, as far as the input goes.
#include "pack/pack_codec.h"
#include "update/parallel_pack.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t settings = data[0];
    const unsigned level = 1 + (settings & 7) % 5;
    const uint8_t multimedia = uint8_t((settings >> 3) & 3);
    const uint8_t mask = settings & 0x20 ? HASH_MASK_SMALL : HASH_MASK_LARGE;

    std::vector<std::vector<uint8_t>> files;
    size_t at = 1;
    while (at < size && files.size() < 24) {
        const uint8_t code = data[at++];
        if (code == 255 && !files.empty()) {
            std::vector<uint8_t> big;
            for (int i = 0; i < 70; i++)
                big.insert(big.end(), files.back().begin(), files.back().end());
            big.resize(std::min<size_t>(big.size(), 200000));
            files.push_back(big);
            continue;
        }
        size_t n = std::min(size - at, size_t(code) * 4 + (code & 3));
        files.emplace_back(data + at, data + at + n);
        at += n;
    }

    auto serial = new_compressor();
    serial->hash_mask = mask;
    serial->multimedia = multimedia;
    auto shadow = new_compressor();
    auto worker = new_compressor();
    for (const auto& f : files) {
        PackJob job;
        job.data = f;
        job.window.assign(shadow->window.begin(), shadow->window.begin() + WINDOW_SIZE);
        job.level = level;
        job.hash_mask = mask;
        job.multimedia = multimedia;
        // The window the file starts with is the one the serial record holds now (its
        // effect on the bytes is rare, so it is compared itself).
        if (std::memcmp(job.window.data(), serial->window.data(), WINDOW_SIZE) != 0)
            abort();
        lay_file_into_window(*shadow, f);
        pack_job(*worker, job);

        std::vector<uint8_t> expected = pack_memory(*serial, f.data(), f.size(), level);
        if (job.packed != expected)
            abort();
        size_t total = 0;
        for (uint16_t p : job.pieces)
            total += p;
        if (total != job.packed.size())
            abort();
        if (std::memcmp(serial->window.data(), shadow->window.data(), WINDOW_SIZE + WINDOW_MIRROR) != 0)
            abort();
    }
    return 0;
}
