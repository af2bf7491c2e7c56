// Decoder of the 1.5 method.
//
// Bit reader. The packed stream is read most significant bit first over a 4096-byte buffer.
// A peek returns the next 16 stream bits (the first in bit 15); a field of n bits is the top
// n bits of a peek. The reader keeps the next stream bits in a 64-bit register, topped up
// with one 8-byte load at the start of every step, so a peek is a shift. The buffer is
// refilled only at the start of a step and only when fewer than 12 bytes are left: the
// bytes not yet read move to the front and a read for as many bytes as were used fills the
// rest. The count the read returns is not used: past the end of the packed data the
// decoder goes on over the stale bytes of earlier reads (streams may end with their last
// bits in that region, and cut or damaged data still decodes to something). A file ends
// at its unpacked size, or UNPACK15_STEPS_PAST_END steps after the packed data ran out.
//
// Range tables. Each fixed code set is given by a start bit count s, a list of 16-bit
// limits ending in 0xFFFF and 13 bases indexed by bit count. To decode: v is the peek with
// its low 4 bits cleared; i counts the limits <= v; n = s + i bits are consumed and the
// value is ((v - L) >> (16 - n)) + bases[n] with L the last limit <= v. In every table n is
// at most 12, so the result depends on the top 12 bits of the peek alone: each table becomes
// a 4096-entry lookup of (value << 4) | n, built at compile time from the limits.
//
// Short-match commands are prefix codes of up to 8 bits, tried in the order k = 0..14; they
// become 256-entry lookups on the next 8 stream bits, one per code set and toggle value.
//
// Rank tables. Literal bytes, long-distance high parts and flag bytes are sent as ranks in
// tables of 256 entries whose low byte counts uses; a used entry moves to the front of the
// group of entries with its count (a slot table keeps where each group starts) and joins
// the next group. When a count would overflow, the table is renormalised to counts 7..0 in
// groups of 32. Short-match distances are ranked by moving a used entry up by one.
#include "unpack/unpack15.h"

#include <cstring>

namespace {

// ---------------------------------------------------------------------------------------
// Fixed code sets

struct RangeTable {
    int start;                      // bits of the shortest code
    int count;                      // number of limits
    std::array<uint16_t, 11> limits; // non-decreasing, the last is 0xFFFF
    std::array<uint8_t, 13> bases;  // value base per code length 0..12
};

constexpr RangeTable RangeL1{2, 11,
                             {0x8000, 0xA000, 0xC000, 0xD000, 0xE000, 0xEA00, 0xEE00, 0xF000, 0xF200, 0xF200, 0xFFFF},
                             {0, 0, 0, 2, 3, 5, 7, 11, 16, 20, 24, 32, 32}};
constexpr RangeTable RangeL2{3, 10,
                             {0xA000, 0xC000, 0xD000, 0xE000, 0xEA00, 0xEE00, 0xF000, 0xF200, 0xF240, 0xFFFF},
                             {0, 0, 0, 0, 5, 7, 9, 13, 18, 22, 26, 34, 36}};
constexpr RangeTable RangeH0{4, 9,
                             {0x8000, 0xC000, 0xE000, 0xF200, 0xF200, 0xF200, 0xF200, 0xF200, 0xFFFF},
                             {0, 0, 0, 0, 0, 8, 16, 24, 33, 33, 33, 33, 33}};
constexpr RangeTable RangeH1{5, 8,
                             {0x2000, 0xC000, 0xE000, 0xF000, 0xF200, 0xF200, 0xF7E0, 0xFFFF},
                             {0, 0, 0, 0, 0, 0, 4, 44, 60, 76, 80, 80, 127}};
constexpr RangeTable RangeH2{5, 8,
                             {0x1000, 0x2400, 0x8000, 0xC000, 0xFA00, 0xFFFF, 0xFFFF, 0xFFFF},
                             {0, 0, 0, 0, 0, 0, 2, 7, 53, 117, 233, 0, 0}};
constexpr RangeTable RangeH3{6, 7,
                             {0x0800, 0x2400, 0xEE00, 0xFE80, 0xFFFF, 0xFFFF, 0xFFFF},
                             {0, 0, 0, 0, 0, 0, 0, 2, 16, 218, 251, 0, 0}};
constexpr RangeTable RangeH4{8, 6,
                             {0xFF00, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
                             {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0}};

using RangeLookup = std::array<uint16_t, 4096>;

// Decodes the table for every peek whose low 4 bits are clear, by the rule itself. An entry
// is (value << 4) | bits; 0xFFFF marks a peek the table cannot decode in 12 bits or fewer
// (there is none, see below).
constexpr RangeLookup make_range_lookup(const RangeTable& t)
{
    RangeLookup out{};
    for (uint32_t top = 0; top < 4096; top++) {
        uint32_t v = top << 4;
        int i = 0;
        uint32_t low = 0;
        while (i < t.count && t.limits[i] <= v) {
            low = t.limits[i];
            i++;
        }
        int n = t.start + i;
        if (i == t.count || n > 12) {
            out[top] = 0xFFFF;
            continue;
        }
        uint32_t value = ((v - low) >> (16 - n)) + t.bases[n];
        out[top] = uint16_t((value << 4) | uint32_t(n));
    }
    return out;
}

constexpr RangeLookup LookupL1 = make_range_lookup(RangeL1);
constexpr RangeLookup LookupL2 = make_range_lookup(RangeL2);
constexpr RangeLookup LookupH0 = make_range_lookup(RangeH0);
constexpr RangeLookup LookupH1 = make_range_lookup(RangeH1);
constexpr RangeLookup LookupH2 = make_range_lookup(RangeH2);
constexpr RangeLookup LookupH3 = make_range_lookup(RangeH3);
constexpr RangeLookup LookupH4 = make_range_lookup(RangeH4);

// Every code is at most 12 bits long (so the top 12 bits of a peek decide) and every value
// at most 256 (the 9 bits literal mode needs). And the codes are prefix codes: an entry
// depends only on the bits it consumes, so the bits of a peek past those a step is known
// to have cannot change a decoded field.
constexpr bool lookup_sound(const RangeLookup& l)
{
    for (uint32_t top = 0; top < 4096; top++) {
        if (l[top] == 0xFFFF || (l[top] >> 4) > 256)
            return false;
        uint32_t n = l[top] & 15;
        if (l[top] != l[top & ~((1u << (12 - n)) - 1)])
            return false;
    }
    return true;
}
static_assert(lookup_sound(LookupL1) && lookup_sound(LookupL2) && lookup_sound(LookupH0) &&
              lookup_sound(LookupH1) && lookup_sound(LookupH2) && lookup_sound(LookupH3) &&
              lookup_sound(LookupH4));

// Short-match codes as (bit pattern, length), k = 0..14, for toggle 0; with toggle 1 the
// code of command 1 (set 1) or 3 (set 2) is 1010 instead of 101, which frees 1011 for
// command 14. With toggle 0, command 14 can never match: 101 comes first.
struct ShortCode {
    uint8_t bits;
    uint8_t length;
};
constexpr std::array<ShortCode, 15> ShortCodes1{{{0b0, 1},      {0b101, 3},     {0b1101, 4},     {0b1110, 4},
                                                 {0b11110, 5},  {0b111110, 6},  {0b1111110, 7},  {0b11111110, 8},
                                                 {0b11111111, 8}, {0b1100, 4},  {0b1000, 4},     {0b10010, 5},
                                                 {0b100110, 6}, {0b100111, 6},  {0b1011, 4}}};
constexpr std::array<ShortCode, 15> ShortCodes2{{{0b00, 2},     {0b010, 3},     {0b011, 3},      {0b101, 3},
                                                 {0b1101, 4},   {0b1110, 4},    {0b11110, 5},    {0b111110, 6},
                                                 {0b111111, 6}, {0b1100, 4},    {0b1000, 4},     {0b10010, 5},
                                                 {0b100110, 6}, {0b100111, 6},  {0b1011, 4}}};

// Entry: k | (code length << 4). Every 8-bit pattern matches some code.
using ShortLookup = std::array<uint8_t, 256>;

constexpr ShortLookup make_short_lookup(const std::array<ShortCode, 15>& codes, int toggled_command, int toggle)
{
    ShortLookup out{};
    for (uint32_t b = 0; b < 256; b++) {
        out[b] = 0xFF;
        for (int k = 0; k < 15; k++) {
            ShortCode c = codes[size_t(k)];
            if (k == toggled_command && toggle)
                c = ShortCode{0b1010, 4};
            if ((b >> (8 - c.length)) == c.bits) {
                out[b] = uint8_t(k | (c.length << 4));
                break;
            }
        }
    }
    return out;
}

constexpr bool short_lookup_complete(const ShortLookup& t)
{
    for (uint8_t e : t)
        if (e == 0xFF)
            return false;
    return true;
}

// [code set][toggle]
constexpr std::array<std::array<ShortLookup, 2>, 2> ShortLookups{{
    {make_short_lookup(ShortCodes1, 1, 0), make_short_lookup(ShortCodes1, 1, 1)},
    {make_short_lookup(ShortCodes2, 3, 0), make_short_lookup(ShortCodes2, 3, 1)},
}};
static_assert(short_lookup_complete(ShortLookups[0][0]) && short_lookup_complete(ShortLookups[0][1]) &&
              short_lookup_complete(ShortLookups[1][0]) && short_lookup_complete(ShortLookups[1][1]));

// The window is 64 KB so that 16-bit positions wrap by themselves.
constexpr uint32_t WINDOW_MASK = UNPACK15_WINDOW_SIZE - 1;
// A refill is due when fewer than 12 bytes are left in the buffer: enough for any step.
constexpr uint32_t REFILL_AT = UNPACK15_INPUT_SIZE - 12;
// Output leaves the window when fewer than 273 bytes of room are left before the unflushed
// bytes: one step writes at most 267 bytes, so nothing unflushed is overwritten.
constexpr uint32_t FLUSH_ROOM = 272;

// Counter limits of the rank tables: ByteRanks renormalises when a counter would pass 161,
// the others when it would wrap past 255.
constexpr int BYTE_RANK_LIMIT = 161;
constexpr int WRAP_LIMIT = 255;

// ---------------------------------------------------------------------------------------
// Rank tables

// Gives entry k the counter 7 - k / 32 and sets the slots to the first rank of each
// counter group (entries 0..31 have counter 7, ..., 224..255 counter 0).
void renormalise(std::array<uint16_t, 256>& table, std::array<uint8_t, 256>& slots)
{
    for (int k = 0; k < 256; k++)
        table[size_t(k)] = uint16_t((table[size_t(k)] & 0xFF00) | (7 - k / 32));
    slots.fill(0);
    for (int c = 0; c < 7; c++)
        slots[size_t(c)] = uint8_t(224 - 32 * c);
}

// Counts one use of the entry at rank p and moves it to the front of its counter group,
// which then belongs to the next counter value.
inline void rank_update(std::array<uint16_t, 256>& table, std::array<uint8_t, 256>& slots, uint32_t p, int limit)
{
    uint16_t e = table[p];
    uint32_t c = e & 0xFF;
    uint32_t next = (c + 1) & 0xFF;
    if ((limit == WRAP_LIMIT && next == 0) || (limit != WRAP_LIMIT && int(next) > limit)) {
        renormalise(table, slots);
        e = table[p];
        c = e & 0xFF;
        next = c + 1; // a counter is at most 7 now: no second renormalisation
    }
    uint32_t q = slots[c];
    slots[c] = uint8_t(q + 1);
    table[p] = table[q];
    table[q] = uint16_t((e & 0xFF00) | next);
}

void reset_stream(Unpack15State& s, uint8_t* window)
{
    for (int k = 0; k < 256; k++) {
        s.ByteRanks[size_t(k)] = uint16_t(k << 8);
        s.LongDistRanks[size_t(k)] = uint16_t(k << 8);
        s.FlagRanks[size_t(k)] = uint16_t(((256 - k) & 0xFF) << 8);
        s.ShortDistRanks[size_t(k)] = uint8_t(k);
    }
    s.ByteRankSlots.fill(0);
    s.LongDistSlots.fill(0);
    s.FlagSlots.fill(0);
    renormalise(s.LongDistRanks, s.LongDistSlots);

    s.AvgByteRank = 0x3500;
    s.AvgLongDistRank = 0;
    s.AvgShortLen = 0;
    s.AvgLongLen = 0;
    s.FarStat = 0;
    s.FarThreshold = 0x2001;
    s.LiteralWeight = 0x80;
    s.MatchWeight = 0x80;
    s.ShortCodeToggle = 0;
    s.LiteralRun = 0;
    s.old_dist.fill(0);
    s.old_dist_index = 0;
    s.last_dist = 0;
    s.last_len = 0;
    s.write_pos = 0;
    s.flush_pos = 0;
    std::memset(window, 0, UNPACK15_WINDOW_SIZE);
}

// ---------------------------------------------------------------------------------------
// The decoding loop

// The hot part of the state lives in locals while the loop runs (writes to the window go
// through a byte pointer, which would otherwise force every field to be reloaded); it is
// stored back into the record before every callback and at every return.
struct Decoder {
    Unpack15State& s;
    uint8_t* window;
    Unpack15Read read;
    Unpack15Write write;
    void* context;

    const uint8_t* in;  // s.input
    // Bit buffer: the next `avail` stream bits, first bit in bit 63; the bits below them
    // are zero or the stream bits that follow. next_byte is the buffer byte after them.
    uint64_t buf = 0;
    uint32_t avail = 0;
    uint32_t next_byte = 0;
    uint32_t wpos;      // write position, 0..65535
    // RemainingOutput minus one: the file is complete once it is negative. 64-bit, for
    // sizes up to 4 GiB - 1.
    int64_t remaining;

    // Tops the bit buffer up to 56..63 bits with one big-endian load.
    void fill()
    {
        uint64_t word;
        std::memcpy(&word, in + next_byte, 8);
        word = __builtin_bswap64(word);
        buf |= word >> avail;
        next_byte += (63 - avail) >> 3;
        avail |= 56;
    }
    // Bit offset of the next stream bit in the input buffer.
    uint32_t bitpos() const { return next_byte * 8 - avail; }
    void seek(uint32_t bit_offset)
    {
        next_byte = bit_offset >> 3;
        buf = 0;
        avail = 0;
        fill();
        consume(bit_offset & 7);
    }

    // A step consumes at most 45 bits (a flag byte fetch of up to 10 bits, then a long
    // match: a 16-bit length code, a 12-bit rank and 7 bits), and the bit buffer is filled
    // at the start of every step. A peek may reach past the bits filled, but every code is
    // a prefix code, so what a field decodes to depends only on the bits it consumes.
    uint32_t peek16() const { return uint32_t(buf >> 48); }
    void consume(uint32_t n)
    {
        buf <<= n;
        avail -= n;
    }
    uint32_t bits(uint32_t n)
    {
        uint32_t v = peek16() >> (16 - n);
        consume(n);
        return v;
    }
    uint32_t range(const RangeLookup& t)
    {
        uint32_t e = t[peek16() >> 4];
        consume(e & 15);
        return e >> 4;
    }

    void subtract_output(uint32_t n) { remaining -= n; }

    void store_back()
    {
        uint32_t at = bitpos();
        s.in_pos = uint16_t(at >> 3);
        s.in_bit = uint8_t(at & 7);
        s.write_pos = uint16_t(wpos);
        s.RemainingOutput = remaining < 0 ? 0 : uint32_t(remaining + 1);
    }

    // After a callback: one that set UnpackAborted ends the file at the next literal or copy.
    void after_callback()
    {
        if (s.UnpackAborted && remaining >= 0)
            remaining = -1;
    }

    // The bytes the read returned follow the bytes kept; stale bytes stay behind them when
    // it returns fewer than asked.
    bool refill()
    {
        uint32_t at = bitpos();
        uint32_t pos = at >> 3;
        uint32_t kept = UNPACK15_INPUT_SIZE - pos;
        std::memmove(s.input.data(), s.input.data() + pos, kept);
        store_back();
        s.in_pos = 0;
        int got = read(context, s.input.data() + kept, int(pos));
        after_callback();
        seek(at & 7);
        if (got < 0)
            return false;
        if (got > 0)
            s.in_valid = uint16_t(kept + (uint32_t(got) < pos ? uint32_t(got) : pos));
        else
            s.in_valid = uint16_t(s.in_valid > pos ? s.in_valid - pos : 0);
        return true;
    }

    // Hands the bytes from the flush position to the write position to the write callback:
    // two pieces when the window wrapped in between. At most output_left bytes in all are
    // handed over; the window and the positions advance in full. The final flush makes at
    // least one call, with a count of 0 when there is nothing to hand over.
    bool flush(bool final_flush)
    {
        store_back();
        uint32_t from = s.flush_pos;
        uint32_t pieces[2][2];
        int count = 0;
        if (wpos < from) {
            pieces[count][0] = from;
            pieces[count++][1] = UNPACK15_WINDOW_SIZE - from;
            pieces[count][0] = 0;
            pieces[count++][1] = wpos;
        } else if (wpos > from) {
            pieces[count][0] = from;
            pieces[count++][1] = wpos - from;
        }
        bool called = false;
        for (int i = 0; i < count; i++) {
            uint32_t n = pieces[i][1] < s.output_left ? pieces[i][1] : s.output_left;
            if (n == 0)
                continue;
            called = true;
            if (write(context, window + pieces[i][0], int(n)) < 0) {
                after_callback();
                return false;
            }
            s.output_left -= n;
        }
        if (final_flush && !called && write(context, window + from, 0) < 0) {
            after_callback();
            return false;
        }
        s.flush_pos = uint16_t(wpos);
        after_callback();
        return true;
    }

    // Copies a match one byte at a time in increasing order, so a distance below the
    // length repeats the last distance bytes; positions wrap at 64 KB.
    void copy(uint32_t length, uint32_t distance)
    {
        subtract_output(length);
        uint32_t src = (wpos - distance) & WINDOW_MASK;
        if (wpos + length <= UNPACK15_WINDOW_SIZE && src + length <= UNPACK15_WINDOW_SIZE && distance >= 8) {
            // Eight bytes at a time read only bytes written at least eight bytes earlier.
            uint8_t* d = window + wpos;
            const uint8_t* f = window + src;
            uint32_t n = length;
            for (; n >= 8; n -= 8, d += 8, f += 8)
                std::memcpy(d, f, 8);
            for (; n > 0; n--)
                *d++ = *f++;
            wpos = (wpos + length) & WINDOW_MASK;
            return;
        }
        for (uint32_t i = 0; i < length; i++) {
            window[wpos] = window[src];
            wpos = (wpos + 1) & WINDOW_MASK;
            src = (src + 1) & WINDOW_MASK;
        }
    }

    // A match that enters the old-distance ring and becomes the last match.
    void match(uint32_t length, uint32_t distance)
    {
        s.old_dist[s.old_dist_index & 3] = uint16_t(distance);
        s.old_dist_index = (s.old_dist_index + 1) & 3;
        s.last_len = uint16_t(length);
        s.last_dist = uint16_t(distance);
        s.LiteralRun = 0;
        copy(length, distance);
    }

    void repeat_last()
    {
        s.LiteralRun = 0;
        copy(s.last_len, s.last_dist);
    }

    void fetch_flag_byte()
    {
        uint32_t p = range(LookupH2) & 0xFF;
        s.FlagByte = uint8_t(s.FlagRanks[p] >> 8);
        rank_update(s.FlagRanks, s.FlagSlots, p, WRAP_LIMIT);
    }

    uint32_t flag_bit()
    {
        if (--s.FlagBitsLeft < 0) {
            fetch_flag_byte();
            s.FlagBitsLeft = 7;
        }
        uint32_t bit = s.FlagByte >> 7;
        s.FlagByte = uint8_t(s.FlagByte << 1);
        return bit;
    }

    // Returns false when the step ended without output (the literal-mode escape back to
    // normal mode).
    bool literal()
    {
        uint32_t h = s.AvgByteRank >> 8;
        const RangeLookup& t = h < 0x0E ? LookupH0 : h < 0x36 ? LookupH1 : h < 0x5E ? LookupH2 : h < 0x76 ? LookupH3 : LookupH4;
        uint32_t p = range(t);
        if (!s.LiteralMode) {
            p &= 0xFF;
            if (s.LiteralRun >= 16 && s.FlagBitsLeft == 0)
                s.LiteralMode = 1;
            s.LiteralRun++;
        } else if (p == 0) {
            // Escape: 1 leaves literal mode; 0 starts a match of 3 or 4 bytes at a distance
            // below 8192 that leaves the ring and the last match alone.
            if (bits(1)) {
                s.LiteralRun = 0;
                s.LiteralMode = 0;
                return false;
            }
            uint32_t length = bits(1) ? 4 : 3;
            uint32_t r = range(LookupH2) & 0xFF;
            uint32_t distance = r * 32 + bits(5);
            copy(length, distance);
            return true;
        } else {
            p -= 1; // a range value of 256 is the byte of rank 255
        }
        s.AvgByteRank = uint16_t(s.AvgByteRank + p);
        s.AvgByteRank = uint16_t(s.AvgByteRank - (s.AvgByteRank >> 8));
        uint32_t lw = s.LiteralWeight + 16u;
        if (lw > 255) {
            s.LiteralWeight = 0x90;
            s.MatchWeight = uint8_t(s.MatchWeight >> 1);
        } else {
            s.LiteralWeight = uint8_t(lw);
        }
        window[wpos] = uint8_t(s.ByteRanks[p] >> 8);
        wpos = (wpos + 1) & WINDOW_MASK;
        rank_update(s.ByteRanks, s.ByteRankSlots, p, BYTE_RANK_LIMIT);
        subtract_output(1);
        return true;
    }

    // Returns false when the step ended without output (the toggle command).
    bool short_match()
    {
        if (s.RepeatCount == 2 && bits(1)) {
            repeat_last();
            return true;
        }
        uint32_t e = ShortLookups[s.AvgShortLen < 37 ? 0 : 1][s.ShortCodeToggle & 1][peek16() >> 8];
        consume(e >> 4);
        uint32_t k = e & 15;
        if (k <= 8) {
            s.RepeatCount = 0;
            s.AvgShortLen = uint16_t(s.AvgShortLen + k);
            s.AvgShortLen = uint16_t(s.AvgShortLen - (s.AvgShortLen >> 4));
            uint32_t r = range(LookupH2) & 0xFF;
            uint32_t d = s.ShortDistRanks[r];
            if (r > 0) {
                s.ShortDistRanks[r] = s.ShortDistRanks[r - 1];
                s.ShortDistRanks[r - 1] = uint8_t(d);
            }
            match(k + 2, d + 1);
        } else if (k == 9) {
            s.RepeatCount++;
            repeat_last();
        } else if (k <= 13) {
            s.RepeatCount = 0;
            uint32_t distance = s.old_dist[(s.old_dist_index - (k - 9)) & 3];
            uint32_t v = range(LookupL1);
            if (k == 10 && v == 255) {
                s.ShortCodeToggle ^= 1;
                return false;
            }
            // The method forms this length in 8 bits, and so does this decoder: range
            // values 254 and 255 give 0 and 1 before the two adjustments, and a copy of
            // length 0 copies nothing (it still enters the ring and becomes the last
            // match). A packer has no use for matches of 0 or 1 bytes, so only damaged
            // data reaches these two codes.
            uint32_t length = uint8_t(v + 2);
            if (distance > 256)
                length++;
            if (distance >= s.FarThreshold)
                length++;
            match(length, distance);
        } else {
            s.RepeatCount = 0;
            uint32_t length = range(LookupL2) + 5;
            uint32_t distance = 0x8000 + bits(15);
            s.last_len = uint16_t(length);
            s.last_dist = uint16_t(distance);
            s.LiteralRun = 0;
            copy(length, distance);
        }
        return true;
    }

    void long_match()
    {
        uint32_t mw = s.MatchWeight + 16u;
        if (mw > 255) {
            s.MatchWeight = 0x90;
            s.LiteralWeight = uint8_t(s.LiteralWeight >> 1);
        } else {
            s.MatchWeight = uint8_t(mw);
        }
        uint32_t a = s.AvgLongLen;
        uint32_t n;
        if (a >= 122) {
            n = range(LookupL2);
        } else if (a >= 64) {
            n = range(LookupL1);
        } else {
            uint32_t v = peek16();
            if (v < 256) {
                n = v;
                consume(16);
            } else {
                n = uint32_t(__builtin_clz(v) - 16); // zero bits before the first 1
                consume(n + 1);
            }
        }
        s.AvgLongLen = uint16_t(s.AvgLongLen + n);
        s.AvgLongLen = uint16_t(s.AvgLongLen - (s.AvgLongLen >> 5));

        const RangeLookup& t = s.AvgLongDistRank > 0x28FF ? LookupH2 : s.AvgLongDistRank > 0x06FF ? LookupH1 : LookupH0;
        uint32_t r = range(t) & 0xFF;
        s.AvgLongDistRank = uint16_t(s.AvgLongDistRank + r);
        s.AvgLongDistRank = uint16_t(s.AvgLongDistRank - (s.AvgLongDistRank >> 8));

        // The high part is the value ranked r, taken before the update moves it.
        uint32_t h = s.LongDistRanks[r] >> 8;
        rank_update(s.LongDistRanks, s.LongDistSlots, r, WRAP_LIMIT);
        uint32_t distance = (h * 256 + (peek16() >> 8)) >> 1; // the field's last bit stays
        consume(7);

        uint32_t f = s.FarStat;
        if (n != 1 && n != 4) {
            if (n == 0 && distance <= s.FarThreshold) {
                s.FarStat = uint16_t(s.FarStat + 1);
                s.FarStat = uint16_t(s.FarStat - (s.FarStat >> 8));
            } else if (s.FarStat > 0) {
                s.FarStat--;
            }
        }
        uint32_t length = n + 3;
        if (distance >= s.FarThreshold)
            length++;
        if (distance <= 256)
            length += 8;
        s.FarThreshold = (f > 0xB0 || (s.AvgByteRank >= 0x2A00 && a < 0x40)) ? 0x7F00 : 0x2001;
        match(length, distance);
    }

    // Runs steps until the output is complete. Returns false when a callback failed or the
    // decoder suspended: the caller then returns without the final flush.
    bool run()
    {
        for (;;) {
            uint32_t pos = bitpos() >> 3;
            if (pos >= REFILL_AT) {
                if (!refill())
                    return false;
                pos = 0;
            }
            uint32_t room = (s.flush_pos - wpos) & WINDOW_MASK;
            if (room >= 1 && room <= FLUSH_ROOM) {
                if (!flush(false))
                    return false;
                if (s.UnpackSuspended != 0)
                    return false;
            }
            fill();
            if (pos >= s.in_valid && ++s.steps_past_end > UNPACK15_STEPS_PAST_END) {
                // Damaged or cut data: end the file as though its output were complete.
                remaining = -1;
                return true;
            }
            bool produced;
            if (s.LiteralMode) {
                produced = literal();
            } else if (flag_bit()) {
                if (s.MatchWeight > s.LiteralWeight) {
                    long_match();
                    produced = true;
                } else {
                    produced = literal();
                }
            } else if (flag_bit()) {
                if (s.MatchWeight > s.LiteralWeight) {
                    produced = literal();
                } else {
                    long_match();
                    produced = true;
                }
            } else {
                produced = short_match();
            }
            if (produced && remaining < 0)
                return true;
        }
    }
};

} // namespace

int Unpack15(uint8_t* window, Unpack15State& s, Unpack15Read read, Unpack15Write write, void* context, uint8_t solid)
{
    if (s.UnpackSuspended == 0) {
        s.FlagBitsLeft = 8;
        s.FlagByte = 0;
        s.in_pos = 0;
        s.in_bit = 0;
        s.LiteralMode = 0;
        s.RepeatCount = 0;
        if (!solid)
            reset_stream(s, window);
        // Nothing to decode: the file is complete before it starts.
        s.output_left = s.RemainingOutput;
        if (s.RemainingOutput == 0)
            return 0;
        s.steps_past_end = 0;
        int got = read(context, s.input.data(), UNPACK15_INPUT_SIZE);
        if (got < 0)
            return 0;
        s.in_valid = uint16_t(got < UNPACK15_INPUT_SIZE ? got : UNPACK15_INPUT_SIZE);
        s.write_pos = s.flush_pos;
    } else {
        s.write_pos = s.flush_pos;
    }

    Decoder d{s, window, read, write, context, s.input.data()};
    d.wpos = s.write_pos;
    // A read at the start of the file may have set UnpackAborted already.
    d.remaining = s.UnpackAborted ? -1 : int64_t(s.RemainingOutput) - 1;
    // A record left by this decoder holds a position below the refill point.
    uint32_t pos = s.in_pos < REFILL_AT ? s.in_pos : REFILL_AT;
    d.seek(pos * 8 + (s.in_bit & 7));
    if (s.UnpackSuspended == 0) {
        d.fetch_flag_byte();
        s.FlagBitsLeft = 8;
    }
    bool finished = d.run();
    if (finished)
        d.flush(true);
    d.store_back();
    return 0;
}
