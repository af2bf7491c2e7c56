// Helpers that write 2.0 streams for the decoder tests, over the bit writer of
// stream_writer.h, and a model of the expected output.
//
// "Flat" tables give every symbol of an alphabet the same code length, so that a symbol's
// code is its own number: main symbols are 9 bits, distance slots 6 bits, repeat-length
// slots 5 bits, audio deltas 9 bits. That keeps the hand-built streams readable.
#pragma once
#include "channels.h"
#include "reference20.h"
#include "stream_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace testing_unpack {

constexpr std::array<uint8_t, 28> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                                  2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr std::array<uint8_t, 48> kDistanceExtra = {
    0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
    11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
constexpr std::array<uint8_t, 8> kShortExtra = {2, 2, 3, 4, 5, 6, 6, 6};

// 374 LZ lengths: main 0..297, distance 298..345, repeat length 346..373.
inline std::vector<uint8_t> flat_lz_lengths()
{
    std::vector<uint8_t> l(374);
    for (int i = 0; i < 298; i++) l[size_t(i)] = 9;
    for (int i = 298; i < 346; i++) l[size_t(i)] = 6;
    for (int i = 346; i < 374; i++) l[size_t(i)] = 5;
    return l;
}

inline std::vector<uint8_t> flat_audio_lengths(int channels)
{
    return std::vector<uint8_t>(size_t(257 * channels), 9);
}

struct FlatStream {
    BitWriter w;
    std::vector<uint8_t> previous; // lengths of the last header written

    void lz_header(bool keep = false)
    {
        auto l = flat_lz_lengths();
        put_table_header(w, false, 1, keep, l, previous, false);
        previous = l;
    }
    void audio_header(int channels, bool keep = false)
    {
        auto l = flat_audio_lengths(channels);
        put_table_header(w, true, channels, keep, l, previous, false);
        previous = l;
    }
    void sym(uint32_t s) { w.put(s, 9); }
    void literal(uint8_t b) { sym(b); }
    // Symbol 270 + j with its length extra bits, then distance slot t with its extra bits.
    void match(int j, uint32_t length_extra, int t, uint32_t distance_extra)
    {
        sym(uint32_t(270 + j));
        w.put(length_extra, kLengthExtra[size_t(j)]);
        w.put(uint32_t(t), 6);
        w.put(distance_extra, kDistanceExtra[size_t(t)]);
    }
    // Symbol 261 + j: length 2, distance ShortDistanceBase[j] + 1 + extra.
    void short_match(int j, uint32_t extra)
    {
        sym(uint32_t(261 + j));
        w.put(extra, kShortExtra[size_t(j)]);
    }
    // Symbol 256 + back (1..4) and the repeat-length slot r with its extra bits.
    void old_distance(int back, int r, uint32_t length_extra)
    {
        sym(uint32_t(256 + back));
        w.put(uint32_t(r), 5);
        w.put(length_extra, kLengthExtra[size_t(r)]);
    }
    std::vector<uint8_t> bytes() const { return w.bytes(); }
};

// What a byte-at-a-time decoder produces: matches before the start read zero bytes.
struct Expect {
    std::vector<uint8_t> out;
    void literal(uint8_t b) { out.push_back(b); }
    void literals(const char* s)
    {
        while (*s) out.push_back(uint8_t(*s++));
    }
    void copy(uint32_t len, uint32_t dist)
    {
        for (uint32_t k = 0; k < len; k++)
            out.push_back(dist <= out.size() ? out[out.size() - dist] : 0);
    }
};

// Decodes a chain of files with the fast decoder and checks every file against the plain
// one. Returns the fast decoder's output per file.
struct Chain {
    bool paged = false;
    std::unique_ptr<Unpack20State> fast = std::make_unique<Unpack20State>();
    std::unique_ptr<reference20::State> plain = std::make_unique<reference20::State>();

    std::vector<uint8_t> file(const std::vector<uint8_t>& packed, uint32_t unp_size, bool solid,
                              UnpackStatus* status = nullptr)
    {
        UnpackStatus s;
        std::vector<uint8_t> out = unpack_file(*fast, paged, solid, unp_size, packed, &s);
        std::vector<uint8_t> ref = reference20::decode(*plain, paged, solid, unp_size, packed);
        EXPECT_TRUE(out == ref) << "fast and plain decoders differ";
        if (status) *status = s;
        return out;
    }
};

inline std::vector<uint8_t> decode_one(const std::vector<uint8_t>& packed, uint32_t unp_size,
                                       bool paged = false)
{
    Chain c;
    c.paged = paged;
    return c.file(packed, unp_size, false);
}

} // namespace testing_unpack
