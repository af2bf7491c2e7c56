// Helpers of the audio tests: deterministic test signals, and a plain reader of the packed
// format that records where a stream switches modes and which audio delta bytes it codes.
// The reader is slow and simple (no window, the whole history is kept; the predictor is the
// plain one of reference20.h); it reads a non-solid file or a solid chain of files, one
// file's packed data at a time.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "reference20.h"

namespace audio_testing {

// ---- Signals -------------------------------------------------------------------------

// A deterministic generator, so that every run sees the same bytes.
struct Lcg {
    uint32_t state;
    uint32_t next()
    {
        state = state * 1103515245u + 12345u;
        return state >> 16;
    }
};

// Interleaved sines, one per channel, each with its own period and a little noise so that
// no three-byte string comes back. from counts in bytes, so consecutive calls continue the
// signal.
inline std::vector<uint8_t> sine_bytes(int channels, size_t from, size_t count, double amplitude = 40)
{
    Lcg noise{uint32_t(from * 7 + 1)};
    std::vector<uint8_t> out(count);
    for (size_t i = 0; i < count; i++) {
        size_t x = from + i;
        int c = int(x % size_t(channels));
        double sample = double(x / size_t(channels));
        double v = 128 + amplitude * std::sin(2 * M_PI * sample / (37.3 + 7 * c) + c);
        out[i] = uint8_t(int(v) + int(noise.next() % 5) - 2);
    }
    return out;
}

inline std::vector<uint8_t> random_bytes(size_t count, uint32_t seed)
{
    Lcg g{seed};
    std::vector<uint8_t> out(count);
    for (auto& b : out)
        b = uint8_t(g.next() >> 4);
    return out;
}

// ---- A plain reader of the packed format -------------------------------------------

struct BitReader {
    const std::vector<uint8_t>& data;
    size_t bit = 0;
    uint16_t peek() const
    {
        uint32_t v = 0;
        for (size_t i = 0; i < 3; i++) {
            size_t at = bit / 8 + i;
            v = (v << 8) | (at < data.size() ? data[at] : 0);
        }
        return uint16_t(v >> (8 - bit % 8));
    }
    void skip(unsigned n) { bit += n; }
    uint16_t field(unsigned n)
    {
        if (n == 0)
            return 0;
        uint16_t v = uint16_t(peek() >> (16 - n));
        skip(n);
        return v;
    }
};

struct Table {
    uint16_t count = 0;
    uint32_t limit[16] = {};
    uint16_t first[16] = {};
    std::vector<uint16_t> symbols;
};

inline Table build_table(const uint8_t* len, uint16_t n)
{
    Table t;
    uint16_t count[16] = {};
    for (uint16_t s = 0; s < n; s++)
        count[len[s] & 15]++;
    count[0] = 0;
    uint32_t N = 0;
    for (int L = 1; L <= 15; L++) {
        N = 2 * (N + count[L]);
        t.limit[L] = std::min<uint32_t>(N << (15 - L), 0xFFFF);
        t.first[L] = uint16_t(t.first[L - 1] + count[L - 1]);
    }
    t.symbols.assign(n, 0);
    uint16_t next[16];
    std::copy(std::begin(t.first), std::end(t.first), next);
    for (uint16_t s = 0; s < n; s++)
        if (len[s] & 15)
            t.symbols[next[len[s] & 15]++] = s;
    t.count = n;
    return t;
}

inline uint16_t decode_symbol(BitReader& br, const Table& t)
{
    uint16_t v = br.peek() & 0xFFFE;
    int L = 1;
    while (L < 15 && v >= t.limit[L])
        L++;
    br.skip(L);
    uint16_t i = uint16_t(t.first[L] + ((v - t.limit[L - 1]) >> (16 - L)));
    if (i >= t.count)
        i = 0;
    return t.symbols[i];
}

constexpr uint8_t LENGTH_BASE[28] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20,
                                     24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t LENGTH_EXTRA[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint32_t DISTANCE_BASE[32] = {0, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128, 192,
                                        256, 384, 512, 768, 1024, 1536, 2048, 3072, 4096, 6144, 8192, 12288,
                                        16384, 24576, 32768, 49152};
constexpr uint8_t DISTANCE_EXTRA[32] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
                                        7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr uint8_t SHORT_BASE[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t SHORT_EXTRA[8] = {2, 2, 3, 4, 5, 6, 6, 6};

struct Header {
    size_t position; // output position where the header was read
    bool audio;
    int channels;
};

struct AudioSymbol {
    size_t position;
    int channel;
    uint8_t delta;
};

struct Decoded {
    std::vector<uint8_t> out;
    std::vector<Header> headers;
    std::vector<AudioSymbol> audio;
};

// The decoder's state that lives from one file to the next of a solid stream. Positions
// in the results are offsets into the file's own output.
struct StreamReader {
    std::vector<uint8_t> history; // everything decoded since the last non-solid file
    std::array<uint8_t, 1028> previous{};
    std::array<uint8_t, 1028> work{};
    Table main_t, dist_t, rep_t;
    Table audio_t[4];
    bool audio = false;
    int channels = 1, current = 0;
    reference20::Channel chan[4];
    int16_t cd = 0;
    uint16_t ring[4] = {};
    unsigned ring_count = 0;
    uint32_t last_len = 0, last_dist = 0;

    // Decodes one file of the given unpacked size: a non-solid file clears the state and
    // begins with a table header; a solid one goes on with the tables in force. After the
    // last byte, a symbol that still fits the data is read, and a table header after a
    // new-tables symbol, as the decoder does.
    Decoded decode_file(const std::vector<uint8_t>& packed, size_t size, bool solid)
    {
        if (!solid)
            *this = StreamReader{};
        Decoded r;
        BitReader br{packed};
        const size_t base = history.size();
        auto produced = [&]() { return history.size() - base; };

        auto header = [&]() {
            uint16_t h = br.peek();
            audio = (h & 0x8000) != 0;
            if (!(h & 0x4000))
                previous.fill(0);
            br.skip(2);
            size_t table = 374;
            if (audio) {
                channels = ((h >> 12) & 3) + 1;
                if (current >= channels)
                    current = 0;
                br.skip(2);
                table = 257 * size_t(channels);
            }
            r.headers.push_back({produced(), audio, audio ? channels : 0});
            uint8_t bl[19];
            for (auto& l : bl)
                l = uint8_t(br.field(4));
            Table bt = build_table(bl, 19);
            size_t i = 0;
            while (i < table) {
                uint16_t s = decode_symbol(br, bt);
                if (s < 16) {
                    work[i] = uint8_t((s + previous[i]) & 15);
                    i++;
                } else if (s == 16) {
                    int n = br.field(2) + 3;
                    while (n-- > 0 && i < table) {
                        work[i] = i > 0 ? work[i - 1] : 0;
                        i++;
                    }
                } else {
                    int n = s == 17 ? br.field(3) + 3 : br.field(7) + 11;
                    while (n-- > 0 && i < table)
                        work[i++] = 0;
                }
            }
            if (audio) {
                for (int c = 0; c < channels; c++)
                    audio_t[c] = build_table(work.data() + 257 * c, 257);
            } else {
                main_t = build_table(work.data(), 298);
                dist_t = build_table(work.data() + 298, 48);
                rep_t = build_table(work.data() + 346, 28);
            }
            previous = work;
        };
        auto copy = [&](uint32_t len, uint32_t dist) {
            ring[ring_count++ & 3] = uint16_t(dist);
            last_len = len;
            last_dist = dist;
            for (uint32_t k = 0; k < len; k++) {
                size_t from = history.size() - dist;
                history.push_back(from < history.size() ? history[from] : 0);
            }
        };

        if (!solid)
            header();
        while (produced() < size && br.bit / 8 < packed.size() + 8) {
            if (audio) {
                uint16_t s = decode_symbol(br, audio_t[current]);
                if (s == 256) {
                    header();
                    continue;
                }
                r.audio.push_back({produced(), current, uint8_t(s)});
                history.push_back(reference20::predict_byte(chan[current], cd, uint8_t(s)));
                current = current + 1 == channels ? 0 : current + 1;
                continue;
            }
            uint16_t s = decode_symbol(br, main_t);
            if (s < 256) {
                history.push_back(uint8_t(s));
            } else if (s == 256) {
                copy(last_len, last_dist);
            } else if (s < 261) {
                uint32_t dist = ring[(ring_count - (s - 256)) & 3];
                uint16_t k = decode_symbol(br, rep_t);
                uint32_t len = LENGTH_BASE[k] + 2 + br.field(LENGTH_EXTRA[k]);
                if (dist >= 257)
                    len++;
                if (dist >= 8192)
                    len++;
                copy(len, dist);
            } else if (s < 269) {
                int j = s - 261;
                copy(2, SHORT_BASE[j] + 1 + br.field(SHORT_EXTRA[j]));
            } else if (s == 269) {
                header();
            } else {
                int j = s - 270;
                uint32_t len = LENGTH_BASE[j] + 3 + br.field(LENGTH_EXTRA[j]);
                uint16_t t = decode_symbol(br, dist_t);
                uint32_t dist = DISTANCE_BASE[t & 31] + 1 + br.field(DISTANCE_EXTRA[t & 31]);
                if (dist >= 8192)
                    len++;
                copy(len, dist);
            }
        }
        // The end-of-file look-ahead: the encoder may have switched tables as the last bits
        // of this file.
        if (br.bit / 8 + 5 <= packed.size()) {
            uint16_t s = decode_symbol(br, audio ? audio_t[current] : main_t);
            if (s == (audio ? 256 : 269))
                header();
        }
        r.out.assign(history.begin() + long(base), history.end());
        return r;
    }
};

// One non-solid file.
inline Decoded decode_stream(const std::vector<uint8_t>& packed, size_t size)
{
    StreamReader reader;
    return reader.decode_file(packed, size, false);
}

} // namespace audio_testing
