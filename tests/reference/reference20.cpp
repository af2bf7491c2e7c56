/*
 * Decodes one packed file symbol by symbol into a byte vector. decode() resets the State unless
 * the file is solid, fills the input buffer, reads tables for a non-solid file, then repeats
 * step() until the size is used up or the run stalls. Output goes through store(), which keeps the
 * returned vector, the window and the pages in line. Run lasts for one file while State outlives
 * it, so a solid file needs the State its predecessor left.
 */
#include "reference20.h"

#include "unpack/unpack20.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace reference20 {
namespace {

// The base tables are built from their extra-bit counts by the rule
// base[0] = 0, base[i + 1] = base[i] + 2^extra[i], not copied from the decoder.
const uint8_t kLengthExtra[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                                  4, 4, 4, 4, 5, 5, 5, 5};
const uint8_t kDistExtra[48] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
                                15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
const uint8_t kShortExtra[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Each base follows from the span of the slot before it: length slot 8 starts at 8 and has one
// extra bit, so slot 9 starts at 10.
struct Bases {
    uint32_t length[28];
    uint32_t dist[48];
    uint32_t shortd[8];
    Bases()
    {
        length[0] = dist[0] = shortd[0] = 0;
        for (int i = 0; i + 1 < 28; i++) length[i + 1] = length[i] + (1u << kLengthExtra[i]);
        for (int i = 0; i + 1 < 48; i++) dist[i + 1] = dist[i] + (1u << kDistExtra[i]);
        for (int i = 0; i + 1 < 8; i++) shortd[i + 1] = shortd[i] + (1u << kShortExtra[i]);
    }
};
const Bases kBases;

struct Run {
    State& s;
    bool paged;
    const std::vector<uint8_t>& packed;
    int read_chunk;
    size_t read_at = 0;
    std::vector<uint8_t> out;
    int64_t r = 0; // bytes still to decode, minus one
    int idle_steps = 0;
    bool stalled = false;

    int read(uint8_t* to, int max)
    {
        size_t n = std::min<size_t>({size_t(max), size_t(read_chunk), packed.size() - read_at});
        if (n) std::memcpy(to, packed.data() + read_at, n);
        read_at += n;
        return int(n);
    }

    // Buffer bytes past those just read stay as earlier fills left them, and peek16 does not stop
    // at top, so a short stream decodes on into them.
    void first_fill()
    {
        s.pos = s.bit = 0;
        int n = read(s.in.data(), 8192);
        s.top = n > 0 ? n : 0;
        s.ended = n <= 0;
    }

    // Keeps the last 32 bytes and rebases pos, so pos must have reached 8160: 8170 becomes 10. The
    // max() keeps a top below 8160 from counting as negative.
    void refill()
    {
        std::memmove(&s.in[0], &s.in[8160], 32);
        s.pos -= 8160;
        int n = read(&s.in[32], 8160);
        s.top = std::max(0, s.top - 8160) + (n > 0 ? n : 0);
        if (n <= 0) s.ended = true;
    }

    // One bit at a time; the stream is read from bit 7 of each byte down.
    uint16_t peek16()
    {
        uint32_t v = 0;
        int p = s.pos, b = s.bit;
        for (int k = 0; k < 16; k++) {
            if (p >= 8192) std::abort(); // the thresholds keep every peek inside the buffer
            v = (v << 1) | ((s.in[p] >> (7 - b)) & 1);
            if (++b == 8) { b = 0; p++; }
        }
        return uint16_t(v);
    }
    void consume(int n)
    {
        s.bit += n;
        s.pos += s.bit >> 3;
        s.bit &= 7;
    }
    uint32_t field(int n)
    {
        if (n == 0) return 0;
        uint32_t v = uint32_t(peek16()) >> (16 - n);
        consume(n);
        return v;
    }

    // limit[len] is the exclusive end of the codes of that length, left-aligned to 16 bits;
    // first[len] is where their symbols start in list, which is sorted by length, then by symbol.
    // Lengths 1, 2, 2 give limit[1] = 0x8000 and limit[2] = 0x10000, clamped to 0xFFFF, with
    // first[1] = 0 and first[2] = 1.
    static void build(Table& t, const uint8_t* lengths, int n)
    {
        int count[16] = {};
        for (int i = 0; i < n; i++)
            if (lengths[i] % 16) count[lengths[i] % 16]++;
        count[0] = 0;
        t.limit[0] = 0;
        t.first[0] = 0;
        uint32_t big = 0;
        for (int len = 1; len <= 15; len++) {
            big = 2 * (big + uint32_t(count[len]));
            uint32_t lim = big << (15 - len);
            t.limit[len] = uint16_t(lim > 0xFFFF ? 0xFFFF : lim);
            t.first[len] = uint16_t(t.first[len - 1] + count[len - 1]);
        }
        int next[16];
        for (int len = 0; len < 16; len++) next[len] = t.first[len];
        for (int i = 0; i < n; i++)
            if (lengths[i] % 16) t.list[size_t(next[lengths[i] % 16]++)] = uint16_t(i);
        t.count = uint16_t(n);
    }

    // The first limit above v gives the code length, and the distance from the limit before it
    // gives the place in list. With lengths 1, 2, 2 the bits 11 give 0xC000, so length 2 and index
    // 1 + (0x4000 >> 14) = 2. Clearing the lowest bit keeps v below a clamped limit of 0xFFFF.
    int decode(const Table& t)
    {
        uint16_t v = peek16() & 0xFFFE;
        int len = 15;
        for (int l = 1; l <= 14; l++)
            if (v < t.limit[l]) { len = l; break; }
        consume(len);
        uint16_t i = uint16_t(t.first[len] + ((v - t.limit[len - 1]) >> (16 - len)));
        if (i >= t.count) i = 0;
        return t.list[i];
    }

    void read_header()
    {
        if (s.pos > 8167) refill();
        uint16_t h = peek16();
        s.audio_mode = h >> 15;
        if (!(h & 0x4000)) s.prev.fill(0);
        consume(2);
        int size = 374;
        if (s.audio_mode) {
            s.channels = ((h >> 12) & 3) + 1;
            if (s.cur_channel >= s.channels) s.cur_channel = 0;
            consume(2);
            size = 257 * s.channels;
        }
        uint8_t bl[19];
        for (auto& b : bl) b = uint8_t(field(4));
        build(s.bitlen, bl, 19);
        // Positions the header does not fill keep their previous lengths.
        std::array<uint8_t, 1028> work = s.prev;
        int i = 0;
        while (i < size) {
            // From pos 8187, bit 7, a 15-bit code leads to pos 8189, bit 6, and the peek for a run
            // count then ends in byte 8191, the last one.
            if (s.pos > 8187) refill();
            int c = decode(s.bitlen);
            if (c < 16) {
                // Plain symbols are differences modulo 16: 12 on a previous length of 9 gives 5.
                // The run symbols below set lengths outright.
                work[size_t(i)] = uint8_t((c + s.prev[size_t(i)]) % 16);
                i++;
            } else if (c == 16) {
                int n = int(field(2)) + 3;
                for (; n > 0 && i < size; n--, i++) work[size_t(i)] = i > 0 ? work[size_t(i - 1)] : 0;
            } else {
                int n = c == 17 ? int(field(3)) + 3 : int(field(7)) + 11;
                for (; n > 0 && i < size; n--, i++) work[size_t(i)] = 0;
            }
        }
        if (s.audio_mode) {
            for (int c = 0; c < s.channels; c++) build(s.audio[size_t(c)], &work[size_t(257 * c)], 257);
        } else {
            build(s.main, &work[0], 298);
            build(s.dist, &work[298], 48);
            build(s.rep, &work[346], 28);
        }
        s.prev = work;
    }

    // wp wraps to 0 after 65536 bytes. In the paged form the finished pass is then saved as
    // pages[0], before new bytes overwrite it, and at most 16 passes are kept.
    void store(uint8_t b)
    {
        out.push_back(b);
        s.window[s.wp] = b;
        s.wp = uint16_t(s.wp + 1);
        if (paged && s.wp == 0) {
            s.pages.emplace_front(s.window.begin(), s.window.end());
            if (s.pages.size() > 16) s.pages.pop_back();
        }
    }

    // The compact form wraps inside the window. The paged form counts back through the saved
    // passes: with wp = 10, distance 11 is byte 65535 of page 0 and distance 65547 the same byte
    // of page 1. Passes that are not held read as zero.
    uint8_t history_byte(uint32_t d)
    {
        if (!paged) return s.window[uint16_t(s.wp - d)];
        if (d <= s.wp) return s.window[s.wp - d];
        uint32_t page = (d - s.wp - 1) >> 16;
        uint16_t off = uint16_t(s.wp - d);
        return page < s.pages.size() ? s.pages[page][off] : 0;
    }

    uint8_t audio_byte(int delta) { return predict_byte(s.chan[size_t(s.cur_channel)], s.channel_delta, uint8_t(delta)); }

    void match(uint32_t len, uint32_t dist)
    {
        if (paged) {
            s.ring32[s.ring32_count % 4] = dist;
            s.ring32_count++;
            s.last_len32 = uint16_t(len);
            s.last_dist32 = dist;
        } else {
            s.ring16[s.ring16_count % 4] = uint16_t(dist);
            s.ring16_count++;
            s.last_len16 = uint16_t(len);
            s.last_dist16 = uint16_t(dist);
        }
        // r may drop below zero here, as the whole match is still stored. Copying byte by byte
        // lets a match read its own output when dist is smaller than len.
        r -= len;
        for (uint32_t k = 0; k < len; k++) store(history_byte(dist));
        if (len > 0) idle_steps = 0;
        else idle_step();
    }

    // The compact form cuts distances to 16 bits before the length bonuses are tested: slot 32
    // with zero extra bits is 65537, which becomes 1 and earns no bonus.
    uint32_t dist_value(uint32_t v) const { return paged ? v : uint16_t(v); }

    void step()
    {
        if (s.pos > 8162) refill();
        if (s.audio_mode) {
            int c = decode(s.audio[size_t(s.cur_channel)]);
            if (c == 256) {
                header_step();
                return;
            }
            store(audio_byte(c));
            s.cur_channel = (s.cur_channel + 1) % s.channels;
            r--;
            idle_steps = 0;
            return;
        }
        int c = decode(s.main);
        if (c < 256) {
            store(uint8_t(c));
            r--;
            idle_steps = 0;
        } else if (c == 256) {
            if (paged) match(s.last_len32, s.last_dist32);
            else match(s.last_len16, s.last_dist16);
        } else if (c <= 260) {
            int k = c - 256;
            // k = 1 is the newest distance: after five matches, index (5 - 1) % 4 = 0 holds the
            // fifth. The cast keeps the index in range when the count is still below k.
            uint32_t d = paged ? s.ring32[uint16_t(s.ring32_count - k) % 4]
                               : s.ring16[uint16_t(s.ring16_count - k) % 4];
            int slot = decode(s.rep);
            uint32_t len = kBases.length[slot] + 2 + field(kLengthExtra[slot]);
            if (d >= 257) len++;
            if (d >= 8192) len++;
            if (d >= 262144) len++;
            match(uint16_t(len), d);
        } else if (c <= 268) {
            int j = c - 261;
            uint32_t d = kBases.shortd[j] + 1 + field(kShortExtra[j]);
            match(2, d);
        } else if (c == 269) {
            header_step();
        } else {
            int j = c - 270;
            uint32_t len = kBases.length[j] + 3 + field(kLengthExtra[j]);
            int slot = decode(s.dist);
            uint32_t d = dist_value(kBases.dist[slot] + 1 + field(kDistExtra[slot]));
            if (d >= 8192) len++;
            if (d >= 262144) len++;
            match(uint16_t(len), d);
        }
    }

    void header_step()
    {
        read_header();
        idle_step();
    }

    // A step that produced nothing; past the end of the data a long run of them ends the file.
    void idle_step()
    {
        if (++idle_steps >= UNPACK20_IDLE_STEP_LIMIT && s.pos >= s.top) stalled = true;
    }
};

} // namespace

uint8_t predict_byte(Channel& c, int16_t& cd, uint8_t delta)
{
    c.byte_counter++;
    c.pd[3] = c.pd[2];
    c.pd[2] = c.pd[1];
    // Needs the old pd[0], so it must run before the next line replaces it.
    c.pd[1] = int16_t(c.prev_delta - c.pd[0]);
    c.pd[0] = c.prev_delta;
    int32_t p = 8 * c.prev_byte + c.w[0] * c.pd[0] + c.w[1] * c.pd[1] + c.w[2] * c.pd[2] +
                c.w[3] * c.pd[3] + c.w[4] * cd;
    int16_t p16 = int16_t(uint16_t(p));
    uint8_t pred = uint8_t(p16 >> 3);
    uint8_t out_byte = uint8_t(pred - delta);
    int d = 8 * int(int8_t(delta));
    const int others[5] = {c.pd[0], c.pd[1], c.pd[2], c.pd[3], cd};
    // err[0] sums the error with the weights as they are; each following pair sums what it would
    // have been with weight k one lower, then one higher. The factor 8 matches the prediction,
    // which is scaled by 8 until the shift.
    c.err[0] = uint16_t(c.err[0] + std::abs(d));
    for (int k = 0; k < 5; k++) {
        c.err[1 + 2 * k] = uint16_t(c.err[1 + 2 * k] + std::abs(d - others[k]));
        c.err[2 + 2 * k] = uint16_t(c.err[2 + 2 * k] + std::abs(d + others[k]));
    }
    c.prev_delta = int8_t(uint8_t(out_byte - c.prev_byte));
    cd = c.prev_delta;
    c.prev_byte = out_byte;
    if (c.byte_counter % 32 == 0) {
        int best = 0;
        for (int k = 1; k < 11; k++)
            if (c.err[k] < c.err[best]) best = k;
        for (auto& e : c.err) e = 0;
        if (best > 0) {
            // Index 3 lowers w[1] and index 4 raises it. The tests let a weight move between -17
            // and 16, and a tie goes to the lower index, so no change wins over an equal one.
            int16_t& w = c.w[(best - 1) / 2];
            if (best % 2 == 1) {
                if (w >= -16) w--;
            } else {
                if (w < 16) w++;
            }
        }
    }
    return out_byte;
}

std::vector<uint8_t> decode(State& s, bool paged, bool solid, uint32_t size,
                            const std::vector<uint8_t>& packed, bool* stalled, int read_chunk)
{
    Run run{s, paged, packed, read_chunk};
    if (!solid) {
        s.cur_channel = 0;
        s.channel_delta = 0;
        s.chan = {};
        if (paged) {
            std::memset(s.ring32, 0, sizeof s.ring32);
            s.ring32_count = 0;
            s.last_len32 = 0;
            s.last_dist32 = 0;
            s.pages.clear();
        } else {
            std::memset(s.ring16, 0, sizeof s.ring16);
            s.ring16_count = 0;
            s.last_len16 = 0;
            s.last_dist16 = 0;
        }
        s.prev.fill(0);
        s.wp = 0;
        s.window.fill(0);
    }
    run.first_fill();
    if (!solid) run.read_header();
    // A size of 0 gives -1, so the loop does not run at all.
    run.r = int64_t(size) - 1;
    while (run.r >= 0 && !run.stalled)
        run.step();
    bool stall = run.stalled;
    // A table header may follow the last byte of the file. Reading it now leaves its tables in
    // State for a following solid file, which starts without reading a header of its own.
    if (!stall && s.pos + 5 <= s.top) {
        int c = run.decode(s.audio_mode ? s.audio[size_t(s.cur_channel)] : s.main);
        if (c == (s.audio_mode ? 256 : 269)) run.read_header();
    }
    if (stalled) *stalled = stall;
    return std::move(run.out);
}

} // namespace reference20
