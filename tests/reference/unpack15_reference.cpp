/*
 * Decodes one file of a bit stream into a 64 KB circular window, keeping its progress in the
 * caller's Unpack15State. The main loop refills the input buffer when little is left, flushes when
 * the window is nearly full, and then lets LiteralMode or flag bits choose a literal, a long match
 * or a short match. Each step changes rank tables, averages and weights that decide how later
 * codes are read, so the order of reads and updates is part of the format. The difference
 * functions compare two such records field by field.
 */
#include "unpack15_reference.h"

#include <cstring>

namespace unpack15_testing {

// The values are start, count, limits and bases, with bases indexed by code length. A limit listed
// twice skips a length: from 0xF200 on RefL1 goes from 10 bits straight to 12, where the largest
// peek gives (0xFFF0 - 0xF200) >> 4 = 223, plus 32 = 255.
const RefRange RefL1{2, 11, {0x8000, 0xA000, 0xC000, 0xD000, 0xE000, 0xEA00, 0xEE00, 0xF000, 0xF200, 0xF200, 0xFFFF},
                     {0, 0, 0, 2, 3, 5, 7, 11, 16, 20, 24, 32, 32}};
const RefRange RefL2{3, 10, {0xA000, 0xC000, 0xD000, 0xE000, 0xEA00, 0xEE00, 0xF000, 0xF200, 0xF240, 0xFFFF},
                     {0, 0, 0, 0, 5, 7, 9, 13, 18, 22, 26, 34, 36}};
// The five RefH sets reach 256, not 255: here the 12-bit codes run from 33 to 223 + 33 = 256.
// Users that need a table index fold 256 to 0, while literal mode needs it for rank 255.
const RefRange RefH0{4, 9, {0x8000, 0xC000, 0xE000, 0xF200, 0xF200, 0xF200, 0xF200, 0xF200, 0xFFFF},
                     {0, 0, 0, 0, 0, 8, 16, 24, 33, 33, 33, 33, 33}};
const RefRange RefH1{5, 8, {0x2000, 0xC000, 0xE000, 0xF000, 0xF200, 0xF200, 0xF7E0, 0xFFFF},
                     {0, 0, 0, 0, 0, 0, 4, 44, 60, 76, 80, 80, 127}};
const RefRange RefH2{5, 8, {0x1000, 0x2400, 0x8000, 0xC000, 0xFA00, 0xFFFF, 0xFFFF, 0xFFFF},
                     {0, 0, 0, 0, 0, 0, 2, 7, 53, 117, 233, 0, 0}};
const RefRange RefH3{6, 7, {0x0800, 0x2400, 0xEE00, 0xFE80, 0xFFFF, 0xFFFF, 0xFFFF},
                     {0, 0, 0, 0, 0, 0, 0, 2, 16, 218, 251, 0, 0}};
const RefRange RefH4{8, 6, {0xFF00, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0}};

uint32_t ref_range_decode(const RefRange& t, uint32_t peek, int& bits)
{
    // Clearing the low four bits caps v at 0xFFF0, so a limit of 0xFFFF is never passed and n
    // stays at 12 or less, inside bases.
    uint32_t v = peek & 0xFFF0;
    int i = 0;
    uint32_t last = 0;
    while (i < t.count && t.limits[i] <= v)
        last = t.limits[i++];
    int n = t.start + i;
    bits = n;
    // For RefL1 and a peek of 0xB000, the limits 0x8000 and 0xA000 are passed, so n is 4 and the
    // value is (0x1000 >> 12) + bases[4] = 1 + 3 = 4.
    return (((v - last) >> (16 - n)) + t.bases[n]) & 0xFFFF;
}

namespace {

struct Pattern {
    const char* t0; // code with toggle 0
    const char* t1; // code with toggle 1
};
// The entries are tried in index order, which matters with toggle 0: there 101 (entry 1 here,
// entry 3 in Codes2) catches every peek that starts with 1011, so entry 14 can be reached only
// with toggle 1.
const Pattern Codes1[15] = {{"0", "0"},           {"101", "1010"},       {"1101", "1101"},   {"1110", "1110"},
                            {"11110", "11110"},   {"111110", "111110"},  {"1111110", "1111110"},
                            {"11111110", "11111110"}, {"11111111", "11111111"}, {"1100", "1100"},
                            {"1000", "1000"},     {"10010", "10010"},    {"100110", "100110"},
                            {"100111", "100111"}, {"1011", "1011"}};
const Pattern Codes2[15] = {{"00", "00"},         {"010", "010"},        {"011", "011"},     {"101", "1010"},
                            {"1101", "1101"},     {"1110", "1110"},      {"11110", "11110"}, {"111110", "111110"},
                            {"111111", "111111"}, {"1100", "1100"},      {"1000", "1000"},   {"10010", "10010"},
                            {"100110", "100110"}, {"100111", "100111"},  {"1011", "1011"}};

// Borrows the record, window and callbacks of one call and has no state of its own, so a decode
// can stop and go on later with a new Ref.
struct Ref {
    Unpack15State& s;
    uint8_t* window;
    Unpack15Read read;
    Unpack15Write write;
    void* context;

    uint32_t peek() const
    {
        // Three bytes cover 16 bits from any in_bit; at bit 7 the shift is 1. The main loop starts
        // a step only with in_pos below 4084, so at least 13 bytes lie ahead, more than one step
        // reads.
        const uint8_t* p = s.input.data() + s.in_pos;
        uint32_t three = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        return (three >> (8 - s.in_bit)) & 0xFFFF;
    }
    void skip(int n)
    {
        int b = s.in_bit + n;
        s.in_pos = uint16_t(s.in_pos + b / 8);
        s.in_bit = uint8_t(b % 8);
    }
    uint32_t field(int n)
    {
        uint32_t v = peek() >> (16 - n);
        skip(n);
        return v;
    }
    uint32_t decode(const RefRange& t)
    {
        int n = 0;
        uint32_t v = ref_range_decode(t, peek(), n);
        skip(n);
        return v;
    }

    // Keeps the entries in order and gives counts by position: ranks 0 to 31 get 7, ranks 224 to
    // 255 get 0. slots[c] becomes the number of entries with a count above c, which is also the
    // rank of the first entry with count c.
    static void renorm(uint16_t* t, uint8_t* slots)
    {
        for (int k = 0; k < 256; k++)
            t[k] = uint16_t((t[k] & 0xFF00) + (7 - k / 32));
        for (int k = 0; k < 256; k++)
            slots[k] = 0;
        slots[6] = 32;
        slots[5] = 64;
        slots[4] = 96;
        slots[3] = 128;
        slots[2] = 160;
        slots[1] = 192;
        slots[0] = 224;
    }
    // Counts one use of the entry at rank p and moves it to the front of its count group, so the
    // table stays sorted by falling count. With p = 5, count 0 and slots[0] = 2, the entry goes to
    // rank 2 with count 1, the one from rank 2 goes to rank 5, and slots[0] becomes 3.
    static void update(uint16_t* t, uint8_t* slots, int p, bool byte_table)
    {
        for (;;) {
            uint16_t e = t[p];
            int c = e & 0xFF;
            int c1 = (c + 1) % 256;
            // Byte ranks count to 161, the other tables to 255, where the eight-bit count would
            // wrap. After renorm the same p is read again with a count of at most 7, so the second
            // pass goes through.
            if (byte_table ? c1 > 161 : c1 == 0) {
                renorm(t, slots);
                continue;
            }
            int q = slots[c];
            slots[c] = uint8_t(slots[c] + 1);
            t[p] = t[q];
            t[q] = uint16_t((e & 0xFF00) | c1);
            return;
        }
    }

    void fetch_flags()
    {
        int p = int(decode(RefH2) & 0xFF);
        // The value must be taken before update, which may put another entry at rank p.
        s.FlagByte = uint8_t(s.FlagRanks[p] >> 8);
        update(s.FlagRanks.data(), s.FlagSlots.data(), p, false);
    }
    int flag()
    {
        // The ninth flag takes the count below 0 and fetches a new byte. The count is then 7, not
        // 8, because this call uses one of the new bits.
        s.FlagBitsLeft = int8_t(s.FlagBitsLeft - 1);
        if (s.FlagBitsLeft < 0) {
            fetch_flags();
            s.FlagBitsLeft = 7;
        }
        int bit = s.FlagByte >> 7;
        s.FlagByte = uint8_t(s.FlagByte << 1);
        return bit;
    }

    // RemainingOutput counts the bytes still to decode; a last match may run past the end,
    // which leaves 0.
    void count_output(uint32_t n) { s.RemainingOutput = n >= s.RemainingOutput ? 0 : s.RemainingOutput - n; }
    // A callback that set UnpackAborted: the file ends at the next literal or copy.
    void after_callback()
    {
        if (s.UnpackAborted)
            s.RemainingOutput = 0;
    }

    void copy(int length, int distance)
    {
        count_output(uint32_t(length));
        // Byte by byte on purpose: when distance is less than length the copy reads bytes it has
        // just written, so distance 1 repeats the last byte. Both positions wrap at 64 KB through
        // uint16_t.
        for (int i = 0; i < length; i++) {
            window[s.write_pos] = window[uint16_t(s.write_pos - distance)];
            s.write_pos = uint16_t(s.write_pos + 1);
        }
    }
    void tail(int length, int distance)
    {
        s.old_dist[s.old_dist_index] = uint16_t(distance);
        s.old_dist_index = uint16_t((s.old_dist_index + 1) % 4);
        s.last_len = uint16_t(length);
        s.last_dist = uint16_t(distance);
        s.LiteralRun = 0;
        copy(length, distance);
    }

    // Returns true when a literal was stored or a match copied.
    bool literal()
    {
        int h = s.AvgByteRank >> 8;
        const RefRange& t = h < 0x0E ? RefH0 : h < 0x36 ? RefH1 : h < 0x5E ? RefH2 : h < 0x76 ? RefH3 : RefH4;
        uint32_t p = decode(t);
        if (s.LiteralMode == 0) {
            p %= 256;
            // LiteralRun is tested before it is raised, so the seventeenth literal in a row is the
            // first that can switch the mode, and only if its flag bits used up the flag byte.
            if (s.LiteralRun >= 16 && s.FlagBitsLeft == 0)
                s.LiteralMode = 1;
            s.LiteralRun = uint8_t(s.LiteralRun + 1);
        } else {
            // In literal mode code 0 is an escape: a 1 bit leaves the mode without output,
            // otherwise a match of 3 or 4 bytes follows, at most 255 * 32 + 31 = 8191 back. That
            // match leaves the ring, the last match and LiteralRun alone. Real ranks therefore
            // arrive one higher, as 1 to 256.
            if (p == 0) {
                if (field(1) == 1) {
                    s.LiteralRun = 0;
                    s.LiteralMode = 0;
                    return false;
                }
                int length = field(1) == 1 ? 4 : 3;
                int r = int(decode(RefH2) & 0xFF);
                int distance = r * 32 + int(field(5));
                copy(length, distance);
                return true;
            }
            p = p - 1;
        }
        s.AvgByteRank = uint16_t(s.AvgByteRank + p);
        s.AvgByteRank = uint16_t(s.AvgByteRank - (s.AvgByteRank >> 8));
        // From the reset value 0x80, seven literals raise the weight to 0xF0; the eighth would
        // make 256, so it becomes 0x90 and MatchWeight is halved. long_match does the same with
        // the roles exchanged.
        if (s.LiteralWeight + 16 > 255) {
            s.LiteralWeight = 0x90;
            s.MatchWeight = uint8_t(s.MatchWeight >> 1);
        } else {
            s.LiteralWeight = uint8_t(s.LiteralWeight + 16);
        }
        window[s.write_pos] = uint8_t(s.ByteRanks[p & 0xFF] >> 8);
        s.write_pos = uint16_t(s.write_pos + 1);
        update(s.ByteRanks.data(), s.ByteRankSlots.data(), int(p & 0xFF), true);
        count_output(1);
        return true;
    }

    int short_code()
    {
        const Pattern* set = s.AvgShortLen < 37 ? Codes1 : Codes2;
        uint32_t eight = peek() >> 8;
        for (int k = 0; k < 15; k++) {
            const char* c = s.ShortCodeToggle ? set[k].t1 : set[k].t0;
            int len = int(std::strlen(c));
            bool same = true;
            for (int i = 0; i < len; i++)
                if (int((eight >> (7 - i)) & 1) != c[i] - '0')
                    same = false;
            if (same) {
                skip(len);
                return k;
            }
        }
        return -1; // never: both sets are complete
    }

    bool short_match()
    {
        // The extra bit exists only while RepeatCount is exactly 2. A 1 repeats the last match and
        // leaves the count at 2; a 0 followed by command 9 raises it to 3, and the bit is no
        // longer read.
        if (s.RepeatCount == 2) {
            if (field(1) == 1) {
                s.LiteralRun = 0;
                copy(s.last_len, s.last_dist);
                return true;
            }
        }
        int k = short_code();
        if (k >= 0 && k <= 8) {
            s.RepeatCount = 0;
            s.AvgShortLen = uint16_t(s.AvgShortLen + k);
            s.AvgShortLen = uint16_t(s.AvgShortLen - (s.AvgShortLen >> 4));
            int r = int(decode(RefH2) & 0xFF);
            int d = s.ShortDistRanks[r];
            // The distance used moves up by a single rank, unlike the count groups of the other
            // tables, and rank 0 has nowhere to go.
            if (r > 0) {
                uint8_t x = s.ShortDistRanks[r - 1];
                s.ShortDistRanks[r - 1] = s.ShortDistRanks[r];
                s.ShortDistRanks[r] = x;
            }
            tail(k + 2, d + 1);
        } else if (k == 9) {
            s.RepeatCount = uint8_t(s.RepeatCount + 1);
            s.LiteralRun = 0;
            copy(s.last_len, s.last_dist);
        } else if (k >= 10 && k <= 13) {
            s.RepeatCount = 0;
            // Command 10 takes the newest distance of the ring and command 13 the oldest; adding 4
            // keeps the index from going negative.
            int distance = s.old_dist[(s.old_dist_index - (k - 9) + 4) % 4];
            uint32_t v = decode(RefL1);
            if (k == 10 && v == 255) {
                s.ShortCodeToggle ^= 1;
                return false;
            }
            // The sum is kept in a byte, so 253 is the last code value that does not wrap. For a
            // distance of 0x3000 with FarThreshold 0x2001, a value of 4 gives 6 + 1 + 1 = 8.
            int length = uint8_t(v + 2);
            if (distance > 256)
                length++;
            if (distance >= s.FarThreshold)
                length++;
            tail(length, distance);
        } else {
            s.RepeatCount = 0;
            int length = int(decode(RefL2)) + 5;
            int distance = 0x8000 + int(field(15));
            // Far matches become the last match but do not enter the ring, so tail is not used
            // here.
            s.last_len = uint16_t(length);
            s.last_dist = uint16_t(distance);
            s.LiteralRun = 0;
            copy(length, distance);
        }
        return true;
    }

    void long_match()
    {
        if (s.MatchWeight + 16 > 255) {
            s.MatchWeight = 0x90;
            s.LiteralWeight = uint8_t(s.LiteralWeight >> 1);
        } else {
            s.MatchWeight = uint8_t(s.MatchWeight + 16);
        }
        int a = s.AvgLongLen;
        int n;
        if (a >= 122) {
            n = int(decode(RefL2));
        } else if (a >= 64) {
            n = int(decode(RefL1));
        } else {
            uint32_t v = peek();
            // Eight or more leading zeros mean that the whole 16-bit peek is n. Below that n is
            // the number of zeros before the first 1: bits 001 give 2 and take 3 bits.
            if (v < 256) {
                n = int(v);
                skip(16);
            } else {
                n = 0;
                while (((v << n) & 0x8000) == 0)
                    n++;
                skip(n + 1);
            }
        }
        s.AvgLongLen = uint16_t(s.AvgLongLen + n);
        s.AvgLongLen = uint16_t(s.AvgLongLen - (s.AvgLongLen >> 5));
        const RefRange& t = s.AvgLongDistRank > 0x28FF ? RefH2 : s.AvgLongDistRank > 0x06FF ? RefH1 : RefH0;
        int r = int(decode(t) & 0xFF);
        s.AvgLongDistRank = uint16_t(s.AvgLongDistRank + r);
        s.AvgLongDistRank = uint16_t(s.AvgLongDistRank - (s.AvgLongDistRank >> 8));
        int h = s.LongDistRanks[r] >> 8;
        update(s.LongDistRanks.data(), s.LongDistSlots.data(), r, false);
        // The entry supplies the high part and the next seven bits the low part; the shift drops
        // the eighth bit peeked. With h = 2 and low bits 44 the distance is 2 * 128 + 44 = 300.
        int distance = (h * 256 + int(peek() >> 8)) >> 1;
        skip(7);
        // The threshold rule below uses FarStat and AvgLongLen as they were before this match, so
        // both old values are kept in f and a.
        int f = s.FarStat;
        if (n != 1 && n != 4) {
            if (n == 0 && distance <= s.FarThreshold) {
                s.FarStat = uint16_t(s.FarStat + 1);
                s.FarStat = uint16_t(s.FarStat - (s.FarStat >> 8));
            } else if (s.FarStat > 0) {
                s.FarStat = uint16_t(s.FarStat - 1);
            }
        }
        int length = n + 3;
        // The length is adjusted with the old FarThreshold; the new one set below first counts for
        // the next command. With n = 0 and distance 100 the length is 3 + 8 = 11.
        if (distance >= s.FarThreshold)
            length++;
        if (distance <= 256)
            length += 8;
        if (f > 0xB0 || (s.AvgByteRank >= 0x2A00 && a < 0x40))
            s.FarThreshold = 0x7F00;
        else
            s.FarThreshold = 0x2001;
        tail(length, distance);
    }

    // Hands the pending bytes over, capped at output_left; false when write failed.
    bool flush(bool final_flush)
    {
        int calls = 0;
        auto piece = [&](uint32_t from, uint32_t n) {
            if (n > s.output_left)
                n = s.output_left;
            if (n == 0)
                return true;
            calls++;
            int w = write(context, window + from, int(n));
            after_callback();
            if (w < 0)
                return false;
            s.output_left -= n;
            return true;
        };
        // Once write_pos has wrapped, the pending bytes lie in two pieces: from flush_pos to the
        // window's end, then from its start to write_pos.
        if (s.write_pos < s.flush_pos) {
            if (!piece(s.flush_pos, 65536 - s.flush_pos) || !piece(0, s.write_pos))
                return false;
        } else if (s.write_pos > s.flush_pos) {
            if (!piece(s.flush_pos, uint32_t(s.write_pos - s.flush_pos)))
                return false;
        }
        // A final flush with nothing to hand over still makes one write call, with count 0.
        if (final_flush && calls == 0) {
            int w = write(context, window + s.flush_pos, 0);
            after_callback();
            if (w < 0)
                return false;
        }
        s.flush_pos = s.write_pos;
        return true;
    }
};

} // namespace

std::string model_difference(const Unpack15State& a, const Unpack15State& b)
{
#define VEX_SAME(field)        \
    if (!(a.field == b.field)) \
        return #field;
    VEX_SAME(ByteRanks) VEX_SAME(LongDistRanks) VEX_SAME(FlagRanks)
    VEX_SAME(ByteRankSlots) VEX_SAME(LongDistSlots) VEX_SAME(FlagSlots) VEX_SAME(ShortDistRanks)
    VEX_SAME(AvgByteRank) VEX_SAME(AvgLongDistRank) VEX_SAME(AvgShortLen) VEX_SAME(AvgLongLen)
    VEX_SAME(FarStat) VEX_SAME(FarThreshold) VEX_SAME(LiteralWeight) VEX_SAME(MatchWeight)
    VEX_SAME(ShortCodeToggle) VEX_SAME(LiteralRun) VEX_SAME(LiteralMode) VEX_SAME(RepeatCount)
    VEX_SAME(FlagByte) VEX_SAME(FlagBitsLeft) VEX_SAME(old_dist) VEX_SAME(old_dist_index)
    VEX_SAME(last_dist) VEX_SAME(last_len) VEX_SAME(write_pos) VEX_SAME(flush_pos)
#undef VEX_SAME
    return "";
}

std::string state_difference(const Unpack15State& a, const Unpack15State& b)
{
#define VEX_SAME(field)              \
    if (!(a.field == b.field))       \
        return #field;
    // Fields are tested in this order, so the name returned is that of the first difference
    // listed, not of the first to arise while decoding.
    VEX_SAME(RemainingOutput) VEX_SAME(UnpackSuspended) VEX_SAME(UnpackAborted)
    if (std::string d = model_difference(a, b); !d.empty())
        return d;
    VEX_SAME(in_pos) VEX_SAME(in_bit) VEX_SAME(in_valid) VEX_SAME(output_left) VEX_SAME(steps_past_end)
    VEX_SAME(input)
#undef VEX_SAME
    return "";
}

int reference_unpack15(uint8_t* window, Unpack15State& s, Unpack15Read read, Unpack15Write write, void* context,
                       uint8_t solid)
{
    Ref d{s, window, read, write, context};
    // A resumed call goes straight to the loop: input position, flags, mode and counters continue
    // from the record, and nothing is read or reset.
    if (s.UnpackSuspended != 0) {
        s.write_pos = s.flush_pos;
    } else {
        s.FlagBitsLeft = 8;
        s.FlagByte = 0;
        s.in_pos = 0;
        s.in_bit = 0;
        s.LiteralMode = 0;
        s.RepeatCount = 0;
        // A solid file keeps the tables, averages, ring, window and positions of the file before
        // it; the resets above apply to both kinds.
        if (!solid) {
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
            for (int i = 0; i < 4; i++)
                s.old_dist[i] = 0;
            s.old_dist_index = 0;
            s.last_dist = 0;
            s.last_len = 0;
            s.write_pos = 0;
            s.flush_pos = 0;
            for (int k = 0; k < 256; k++) {
                s.ByteRanks[k] = uint16_t(k * 256);
                s.LongDistRanks[k] = uint16_t(k * 256);
                s.FlagRanks[k] = uint16_t(((256 - k) % 256) * 256);
                s.ShortDistRanks[k] = uint8_t(k);
                s.ByteRankSlots[k] = 0;
                s.LongDistSlots[k] = 0;
                s.FlagSlots[k] = 0;
            }
            // The other counted tables start with counts of 0; this one starts with the counts 7
            // down to 0 in blocks of 32 ranks.
            Ref::renorm(s.LongDistRanks.data(), s.LongDistSlots.data());
            for (int i = 0; i < 65536; i++)
                window[i] = 0;
        }
        s.output_left = s.RemainingOutput;
        if (s.RemainingOutput == 0)
            return 0;
        s.steps_past_end = 0;
        int got = read(context, s.input.data(), 4096);
        d.after_callback();
        if (got < 0)
            return 0;
        s.in_valid = uint16_t(got > 4096 ? 4096 : got);
        s.write_pos = s.flush_pos;
        // The first flag byte is read ahead of the first step, so all eight of its bits remain,
        // where a fetch inside flag leaves 7.
        d.fetch_flags();
        s.FlagBitsLeft = 8;
    }

    for (;;) {
        // The unread tail moves to the front and the read fills the rest. With 4085 bytes used, 11
        // are kept, and a read of 1000 makes in_valid 1011. A read of 0 only takes the used bytes
        // off in_valid.
        if (s.in_pos >= 4084) {
            int used = s.in_pos;
            std::memmove(s.input.data(), s.input.data() + used, size_t(4096 - used));
            s.in_pos = 0;
            int got = read(context, s.input.data() + 4096 - used, used);
            d.after_callback();
            if (got < 0)
                return 0;
            if (got > 0)
                s.in_valid = uint16_t(4096 - used + (got < used ? got : used));
            else
                s.in_valid = uint16_t(s.in_valid > used ? s.in_valid - used : 0);
        }
        // g is the room left before write_pos would run into bytes not yet written out; 0 means
        // nothing is pending. The longest match is 255 + 3 + 8 = 266 bytes, so flushing at 272 or
        // less keeps pending output from being overwritten.
        int g = uint16_t(s.flush_pos - s.write_pos);
        if (g >= 1 && g <= 272) {
            if (!d.flush(false))
                return 0;
            if (s.UnpackSuspended != 0)
                return 0;
        }
        // Past the valid input the decoder goes on with whatever the buffer holds. These steps are
        // counted over the whole file, and too many of them end it, though the final flush still
        // runs.
        if (s.in_pos >= s.in_valid) {
            s.steps_past_end++;
            if (s.steps_past_end > UNPACK15_STEPS_PAST_END) {
                s.RemainingOutput = 0;
                break;
            }
        }
        bool done;
        if (s.LiteralMode) {
            done = d.literal();
        } else if (d.flag() == 1) {
            // The heavier command gets the one-bit flag. With equal weights, as after a reset, a
            // first 1 is a literal and 01 a long match.
            if (s.MatchWeight > s.LiteralWeight) {
                d.long_match();
                done = true;
            } else {
                done = d.literal();
            }
        } else if (d.flag() == 1) {
            if (s.MatchWeight > s.LiteralWeight) {
                done = d.literal();
            } else {
                d.long_match();
                done = true;
            }
        } else {
            done = d.short_match();
        }
        // Leaving literal mode and switching the toggle yield no output and return false, so
        // neither ends the file even when nothing remains.
        if (done && s.RemainingOutput == 0)
            break;
    }
    d.flush(true);
    return 0;
}

} // namespace unpack15_testing
