// Hand-assembled 1.5-method streams, each pinning one rule of the decoder, and the life
// cycle of a call: unpacked size 0, flushing, suspension, abort, failing channels, stale
// input bytes and the bound past the end of the packed data.
//
// Most streams start from a crafted record: a size-0 non-solid call resets the tables, the
// test then sets the fields it needs and decodes with solid = 1, which keeps them. Every
// stream is also decoded by the plain reference decoder, whose output and final record
// must agree with Unpack15's.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "reference/unpack15_bits.h"
#include "reference/unpack15_reference.h"
#include "reference/unpack15_walker.h"

using namespace unpack15_testing;

namespace {

struct Bench {
    Unpack15State st;
    std::vector<uint8_t> window = std::vector<uint8_t>(UNPACK15_WINDOW_SIZE, 0);
    MemoryChannels ch;
    std::vector<int> write_sizes;

    // Fresh tables (a non-solid call of size 0), a window holding window[i] = i * 7 + 3 and
    // the stream position at pos: the next file decodes with solid = 1 from there.
    void craft(uint16_t pos)
    {
        MemoryChannels none;
        st.RemainingOutput = 0;
        Unpack15(window.data(), st, memory_read, memory_write, &none, 0);
        for (size_t i = 0; i < window.size(); i++)
            window[i] = uint8_t(i * 7 + 3);
        st.flush_pos = pos;
        st.write_pos = pos;
    }

    uint8_t at(uint32_t pos) const { return window[pos & 0xFFFF]; }

    // Decodes with both decoders from copies of the current record and window; checks that
    // they agree, keeps Unpack15's result and returns its output.
    std::vector<uint8_t> run(const std::vector<uint8_t>& packed, uint32_t size, uint8_t solid)
    {
        Unpack15State ref_state = st;
        std::vector<uint8_t> ref_window = window;
        MemoryChannels ref_ch = ch;
        ref_ch.set_input(packed);
        ref_state.RemainingOutput = size;
        ref_ch.state = &ref_state;
        reference_unpack15(ref_window.data(), ref_state, memory_read, memory_write, &ref_ch, solid);

        ch.set_input(packed);
        ch.state = &st;
        st.RemainingOutput = size;
        Unpack15(window.data(), st, memory_read, memory_write, &ch, solid);
        EXPECT_EQ(ch.out, ref_ch.out) << "reference output differs";
        EXPECT_EQ(state_difference(st, ref_state), "");
        EXPECT_TRUE(window == ref_window) << "reference window differs";
        return ch.out;
    }
};

std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

} // namespace

// ---------------------------------------------------------------------------------------
// Start of a file

TEST(Unpack15Start, UnpackedSizeZero)
{
    for (uint8_t solid : {0, 1}) {
        Bench b;
        b.craft(0x1234);
        std::fill(b.window.begin(), b.window.end(), 0xAA);
        b.st.AvgByteRank = 0x1111;
        b.st.ByteRanks[5] = 0x4242;
        std::vector<uint8_t> stream = Bits().range(RefH2, 1).range(RefH1, 'A').bytes();
        b.run(stream, 0, solid);
        EXPECT_EQ(b.ch.reads, 0) << "no packed data is read";
        EXPECT_EQ(b.ch.writes, 0) << "and nothing is written";
        EXPECT_EQ(b.st.RemainingOutput, 0u);
        if (solid) {
            EXPECT_EQ(b.window[100], 0xAA);
            EXPECT_EQ(b.st.AvgByteRank, 0x1111);
            EXPECT_EQ(b.st.flush_pos, 0x1234);
        } else {
            // A non-solid file of size 0 still resets the tables and zeroes the window.
            EXPECT_TRUE(std::all_of(b.window.begin(), b.window.end(), [](uint8_t v) { return v == 0; }));
            EXPECT_EQ(b.st.AvgByteRank, 0x3500);
            EXPECT_EQ(b.st.ByteRanks[5], 0x0500);
            EXPECT_EQ(b.st.FlagRanks[1], 0xFF00);
            EXPECT_EQ(b.st.LongDistRanks[40], (40 << 8) | 6) << "LongDistRanks start renormalised";
            EXPECT_EQ(b.st.LongDistSlots[0], 224);
            EXPECT_EQ(b.st.flush_pos, 0);
        }
    }
}

TEST(Unpack15Start, OneLiteral)
{
    Bench b;
    std::vector<uint8_t> stream = Bits()
                                      .range(RefH2, 1)     // flag byte of rank 1: 0xFF (FlagRanks[1] = 255 << 8)
                                      .range(RefH1, 0x41)  // flag 1, equal weights: a literal; AvgByteRank
                                                           // 0x3500 picks RangeH1; rank 0x41 is 'A'
                                      .bytes();
    EXPECT_EQ(b.run(stream, 1, 0), text("A"));
    EXPECT_EQ(b.ch.reads, 1);
    EXPECT_EQ(b.ch.writes, 1);
    EXPECT_EQ(b.st.ByteRanks[0], 0x4101) << "'A' moved to rank 0 with counter 1";
    EXPECT_EQ(b.st.ByteRanks[0x41], 0x0000);
    EXPECT_EQ(b.st.AvgByteRank, 0x350C);
    EXPECT_EQ(b.st.LiteralWeight, 0x90);
    EXPECT_EQ(b.st.LiteralRun, 1);
}

// ---------------------------------------------------------------------------------------
// Short matches

TEST(Unpack15Short, MatchesRepeatsAndTheRepeatBit)
{
    Bench b;
    Bits s;
    s.range(RefH2, 64);          // flag byte 0xC0 (rank 64): literal, literal, short, short, short
    s.range(RefH1, 0x41);        // 'A'
    s.range(RefH1, 0x42);        // 'B' (still rank 0x42)
    s.code("0").range(RefH2, 1); // k = 0: length 2; ShortDistRanks[1] = 1: distance 2, ranks 0 and 1 swap
    s.code("1100");              // k = 9: repeat (2, 2), RepeatCount 1
    s.code("1100");              // k = 9: RepeatCount 2
    s.range(RefH2, 64);          // flag byte 0x00 (the first fetch moved 0x00 to rank 64): four shorts
    s.code("0").code("1100");    // repeat bit 0, then k = 9: RepeatCount 3, repeat
    s.code("0").range(RefH2, 0); // no repeat bit at RepeatCount 3; k = 0, rank 0 is now distance 2
    s.code("1100");              // k = 9: RepeatCount 1
    s.code("1100");              // k = 9: RepeatCount 2
    s.range(RefH2, 1);           // flag byte 0x00, now at rank 1
    s.code("1");                 // repeat bit 1: repeat without a code
    s.code("1");                 // and again
    EXPECT_EQ(b.run(s.bytes(), 20, 0), text("ABABABABABABABABABAB"));
    EXPECT_EQ(b.st.RepeatCount, 2) << "a repeat bit of 1 keeps RepeatCount";
    EXPECT_EQ(b.st.old_dist_index, 2) << "only the two k = 0 matches enter the ring";
    EXPECT_EQ(b.st.old_dist[0], 2);
    EXPECT_EQ(b.st.old_dist[1], 2);
    EXPECT_EQ(b.st.last_len, 2);
    EXPECT_EQ(b.st.last_dist, 2);
    EXPECT_EQ(b.st.ShortDistRanks[0], 1);
    EXPECT_EQ(b.st.ShortDistRanks[1], 0);
}

TEST(Unpack15Short, RingMatchesAndTheirLengths)
{
    // Ring {300, 5, 0x2001, 7} with the index at 0: k = 10 takes the newest (slot 3), k = 13
    // the oldest (slot 0). The length is the range value + 2 formed in 8 bits, plus 1 above
    // distance 256 and 1 at or above FarThreshold (0x2001).
    struct Case {
        const char* code;
        int k;
        uint32_t value;
        uint32_t length;
        uint32_t distance;
    };
    const Case cases[] = {
        {"1000", 10, 0, 2, 7},          {"1000", 10, 254, 0, 7},   {"10010", 11, 3, 7, 0x2001},
        {"10010", 11, 255, 3, 0x2001},  {"100110", 12, 1, 3, 5},   {"100111", 13, 0, 3, 300},
        {"100111", 13, 254, 1, 300},    {"100111", 13, 253, 256, 300},
    };
    for (const Case& c : cases) {
        Bench b;
        b.craft(0x9000);
        b.st.old_dist = {300, 5, 0x2001, 7};
        std::vector<uint8_t> stream = Bits()
                                          .range(RefH2, 0)  // flag byte 0x00: short matches
                                          .code(c.code)     // ring command k
                                          .range(RefL1, c.value)
                                          .bytes(4);        // then zero bits: a k = 0 match
                                                            // of 2 bytes at distance 1
        std::vector<uint8_t> want;
        for (uint32_t i = 0; i < c.length; i++)
            want.push_back(i < c.distance ? b.at(0x9000 - c.distance + i) : want[i - c.distance]);
        uint8_t last = want.empty() ? b.at(0x8FFF) : want.back();
        want.push_back(last);
        want.push_back(last);
        SCOPED_TRACE(c.k);
        SCOPED_TRACE(c.value);
        EXPECT_EQ(b.run(stream, int32_t(want.size()), 1), want);
        EXPECT_EQ(b.st.old_dist[0], c.distance) << "the match enters the ring at the index";
        EXPECT_EQ(b.st.old_dist[1], 1);
        EXPECT_EQ(b.st.old_dist_index, 2);
        EXPECT_EQ(b.st.AvgShortLen, 0) << "ring commands leave AvgShortLen alone";
    }
}

TEST(Unpack15Short, RingLengthThresholds)
{
    // k = 10 with range value 0: length 2, plus 1 above 256, plus 1 at or above FarThreshold.
    const struct {
        uint16_t distance, far_threshold;
        uint32_t length;
    } cases[] = {{256, 0x2001, 2},    {257, 0x2001, 3},    {0x2000, 0x2001, 3},
                 {0x2001, 0x2001, 4}, {0x7EFF, 0x7F00, 3}, {0x7F00, 0x7F00, 4}};
    for (const auto& c : cases) {
        Bench b;
        b.craft(0x9000);
        b.st.old_dist = {0, 0, 0, c.distance};
        b.st.FarThreshold = c.far_threshold;
        b.run(Bits().range(RefH2, 0).code("1000").range(RefL1, 0).bytes(4), 1, 1);
        EXPECT_EQ(b.st.last_len, c.length) << c.distance << " " << c.far_threshold;
        EXPECT_EQ(b.st.last_dist, c.distance);
    }
}

TEST(Unpack15Short, ToggleAndCommand14)
{
    Bench b;
    b.craft(0x9000);
    Bits s;
    s.range(RefH2, 0);                  // flag byte 0x00: short matches
    s.code("1000").range(RefL1, 255);   // k = 10 with value 255: ShortCodeToggle := 1, no output
    s.code("1011");                     // with the toggle set, 1011 is command 14
    s.range(RefL2, 0);                  // length 0 + 5
    s.put(0x0123, 15);                  // distance 0x8000 + 0x123
    std::vector<uint8_t> out = b.run(s.bytes(4), 5, 1);
    ASSERT_EQ(out.size(), 5u);
    for (uint32_t i = 0; i < 5; i++)
        EXPECT_EQ(out[i], b.at(0x9000 - 0x8123 + i));
    EXPECT_EQ(b.st.ShortCodeToggle, 1);
    EXPECT_EQ(b.st.last_len, 5);
    EXPECT_EQ(b.st.last_dist, 0x8123);
    EXPECT_EQ(b.st.old_dist_index, 0) << "command 14 leaves the ring alone";
    EXPECT_EQ(b.st.old_dist, (std::array<uint16_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(b.st.LiteralRun, 0);
}

TEST(Unpack15Short, WithoutToggle1011IsCommand1)
{
    // The bits 1011 0000000 with the toggle clear: 101 is command 1 (length 3) and the
    // distance rank comes from 10000000: RangeH2 gives 53, so the distance is 54.
    Bench b;
    b.craft(0x9000);
    std::vector<uint8_t> stream = Bits().range(RefH2, 0).code("1011").code("0000000").bytes(4);
    std::vector<uint8_t> out = b.run(stream, 3, 1);
    ASSERT_EQ(out.size(), 3u);
    for (uint32_t i = 0; i < 3; i++)
        EXPECT_EQ(out[i], b.at(0x9000 - 54 + i));
    EXPECT_EQ(b.st.AvgShortLen, 1);
    EXPECT_EQ(b.st.last_dist, 54);
}

TEST(Unpack15Short, SecondCodeSet)
{
    // AvgShortLen at 37 or above selects ShortCodes2: 00 is command 0, 010 command 1.
    Bench b;
    b.craft(0x9000);
    b.st.AvgShortLen = 37;
    std::vector<uint8_t> stream = Bits()
                                      .range(RefH2, 0)            // flag byte 0x00
                                      .code("010").range(RefH2, 4) // k = 1: length 3, distance 5
                                      .bytes(4);
    std::vector<uint8_t> out = b.run(stream, 3, 1);
    ASSERT_EQ(out.size(), 3u);
    for (uint32_t i = 0; i < 3; i++)
        EXPECT_EQ(out[i], b.at(0x9000 - 5 + i));
    EXPECT_EQ(b.st.AvgShortLen, 38 - (38 >> 4));
    EXPECT_EQ(b.st.ShortDistRanks[3], 4) << "rank 4 moved up by one";
}

// ---------------------------------------------------------------------------------------
// Long matches and the flag weights

TEST(Unpack15Long, LengthsDistancesAndWeights)
{
    Bench b;
    b.craft(0x9000);
    Bits s;
    s.range(RefH2, 152);      // flag byte 0x68 = 01 1 01 000
    // Flags 01 with equal weights: a long match. AvgLongLen 0: the length code is the
    // number of zero bits before a 1, here "1": n = 0. AvgLongDistRank 0 picks RangeH0.
    s.code("1").range(RefH0, 0);
    s.code("0000101");        // 7 bits of the 8-bit field: distance (0 * 256 + 0000101x) >> 1 = 5
    // length 0 + 3, + 8 for a distance up to 256 = 11. FarStat 1; FarThreshold becomes
    // 0x7F00 (AvgByteRank 0x3500 >= 0x2A00 with AvgLongLen below 0x40).
    // Flag 1, MatchWeight 0x90 > LiteralWeight 0x80: a long match. "01": n = 1 (the x
    // above is this 0).
    s.code("01").range(RefH0, 0x50);
    s.code("0000001");        // distance (0x50 * 256 + 0000001x) >> 1 = 0x2801, with the
                              // value ranked 0x50 taken before its update; length 1 + 3
    // Flags 01 with MatchWeight above LiteralWeight: now a literal ('A', RangeH1).
    s.range(RefH1, 0x41);
    std::vector<uint8_t> out = b.run(s.bytes(4), 16, 1);
    ASSERT_EQ(out.size(), 16u);
    for (uint32_t i = 0; i < 11; i++)
        EXPECT_EQ(out[i], b.at(0x9000 - 5 + i % 5)) << i;
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(out[11 + i], b.at(0x900B - 0x2801 + i)) << i;
    EXPECT_EQ(out[15], 'A');
    EXPECT_EQ(b.st.FarStat, 1);
    EXPECT_EQ(b.st.FarThreshold, 0x7F00);
    EXPECT_EQ(b.st.AvgLongLen, 1);
    EXPECT_EQ(b.st.AvgLongDistRank, 0x50);
    EXPECT_EQ(b.st.MatchWeight, 0xA0);
    EXPECT_EQ(b.st.old_dist, (std::array<uint16_t, 4>{5, 0x2801, 0, 0}));
    EXPECT_EQ(b.st.LongDistRanks[64], (0x50 << 8) | 6) << "0x50 moved to the front of its group";
    EXPECT_EQ(b.st.LongDistRanks[0x50], (64 << 8) | 5);
}

TEST(Unpack15Long, MatchWeightOverflow)
{
    const struct {
        uint8_t match, literal, match_after, literal_after;
    } cases[] = {{0xF0, 0x60, 0x90, 0x30}, {0xEF, 0x60, 0xFF, 0x60}};
    for (const auto& c : cases) {
        Bench b;
        b.craft(0x9000);
        b.st.MatchWeight = c.match;
        b.st.LiteralWeight = c.literal;
        // Flag 1 with MatchWeight above LiteralWeight: a long match (n 0, rank 0).
        b.run(Bits().range(RefH2, 1).code("1").range(RefH0, 0).code("0000000").bytes(4), 1, 1);
        EXPECT_EQ(b.st.MatchWeight, c.match_after) << int(c.match);
        EXPECT_EQ(b.st.LiteralWeight, c.literal_after) << int(c.match);
        EXPECT_EQ(b.st.last_len, 11) << "it was a long match";
    }
}

TEST(Unpack15Long, LengthCodeSets)
{
    // AvgLongLen picks the length code: below 64 the leading-zero code (with v < 256 taking
    // the whole peek as n), from 64 RangeL1, from 122 RangeL2.
    auto build = [](uint16_t avg, uint32_t n) {
        Bits s;
        s.range(RefH2, 160); // flag byte 0x60: flags 01, a long match
        if (avg >= 122)
            s.range(RefL2, n);
        else if (avg >= 64)
            s.range(RefL1, n);
        else if (n >= 8)
            s.put(n, 16); // v < 256: n is the peek itself
        else
            s.put(1, int(n) + 1);
        s.range(RefH0, 0).code("0000000"); // rank 0, distance 0
        return s.bytes(4);
    };
    const std::pair<uint16_t, uint32_t> cases[] = {{0, 0}, {0, 7}, {0, 8}, {0, 200}, {63, 3},
                                                   {64, 0}, {64, 100}, {121, 255}, {122, 0}, {122, 255}};
    for (auto [avg, n] : cases) {
        Bench b;
        b.craft(0x9000);
        b.st.AvgLongLen = avg;
        b.run(build(avg, n), 1, 1);
        SCOPED_TRACE(avg);
        SCOPED_TRACE(n);
        // Distance 0 is at most 256 and below FarThreshold: length n + 3 + 8.
        EXPECT_EQ(b.st.last_len, n + 11);
        EXPECT_EQ(b.st.AvgLongLen, uint16_t((avg + n) - ((avg + n) >> 5)));
    }
}

TEST(Unpack15Long, FarStatisticsThresholdsAndDistanceSets)
{
    // One long match from a crafted record. The distance is r * 128 + the 7-bit field (the
    // value ranked r is r in the renormalised start table). AvgByteRank 0x2000 unless
    // noted, so that FarThreshold follows FarStat alone.
    struct Case {
        const char* what;
        uint16_t avg_len, avg_dist, far_stat, far_threshold, avg_byte;
        uint32_t n, r, field;
        uint32_t length, distance;
        uint16_t far_stat_after, far_threshold_after;
    };
    const Case cases[] = {
        {"n 0 at FarThreshold: FarStat up", 0, 0, 5, 0x2001, 0x2000, 0, 0x40, 1, 4, 0x2001, 6, 0x2001},
        {"n 0 above FarThreshold: FarStat down", 0, 0, 5, 0x2001, 0x2000, 0, 0x40, 2, 4, 0x2002, 4, 0x2001},
        {"n 4 leaves FarStat", 0, 0, 5, 0x2001, 0x2000, 4, 0, 100, 15, 100, 5, 0x2001},
        {"n 1 leaves FarStat", 0, 0, 5, 0x2001, 0x2000, 1, 0, 100, 12, 100, 5, 0x2001},
        {"FarStat stays at 0; 256 gets 8 more", 0, 0, 0, 0x2001, 0x2000, 2, 2, 0, 13, 256, 0, 0x2001},
        {"257 gets no 8", 0, 0, 5, 0x2001, 0x2000, 2, 2, 1, 5, 257, 4, 0x2001},
        {"FarStat 0xB0 is not above 0xB0", 0, 0, 0xB0, 0x2001, 0x2000, 4, 0, 0, 15, 0, 0xB0, 0x2001},
        {"FarStat 0xB1", 0, 0, 0xB1, 0x2001, 0x2000, 4, 0, 0, 15, 0, 0xB1, 0x7F00},
        {"AvgByteRank 0x2A00 with AvgLongLen 0x3F", 0x3F, 0, 5, 0x2001, 0x2A00, 3, 0, 0, 14, 0, 4, 0x7F00},
        {"AvgByteRank 0x29FF", 0x3F, 0, 5, 0x2001, 0x29FF, 3, 0, 0, 14, 0, 4, 0x2001},
        {"AvgLongLen 0x40", 0x40, 0, 5, 0x2001, 0x2A00, 3, 0, 0, 14, 0, 4, 0x2001},
        {"AvgLongDistRank 0x06FF: RangeH0", 0, 0x06FF, 5, 0x2001, 0x2000, 4, 0x50, 0, 8, 0x2800, 5, 0x2001},
        {"AvgLongDistRank 0x0700: RangeH1", 0, 0x0700, 5, 0x2001, 0x2000, 4, 0x50, 0, 8, 0x2800, 5, 0x2001},
        {"AvgLongDistRank 0x28FF: RangeH1", 0, 0x28FF, 5, 0x2001, 0x2000, 4, 0x50, 0, 8, 0x2800, 5, 0x2001},
        {"AvgLongDistRank 0x2900: RangeH2", 0, 0x2900, 5, 0x2001, 0x2000, 4, 0x50, 0, 8, 0x2800, 5, 0x2001},
        {"distance at FarThreshold 0x7F00", 0, 0, 5, 0x7F00, 0x2000, 4, 0xFE, 0, 8, 0x7F00, 5, 0x2001},
        {"distance below FarThreshold 0x7F00", 0, 0, 5, 0x7F00, 0x2000, 4, 0xFD, 0x7F, 7, 0x7EFF, 5, 0x2001},
    };
    for (const Case& c : cases) {
        Bench b;
        b.craft(0x9000);
        b.st.AvgLongLen = c.avg_len;
        b.st.AvgLongDistRank = c.avg_dist;
        b.st.FarStat = c.far_stat;
        b.st.FarThreshold = c.far_threshold;
        b.st.AvgByteRank = c.avg_byte;
        Bits s;
        s.range(RefH2, 160); // flag byte 0x60: flags 01, a long match
        if (c.avg_len >= 122)
            s.range(RefL2, c.n);
        else if (c.avg_len >= 64)
            s.range(RefL1, c.n);
        else
            s.put(1, int(c.n) + 1); // n zero bits, then a 1
        s.range(c.avg_dist > 0x28FF ? RefH2 : c.avg_dist > 0x06FF ? RefH1 : RefH0, c.r);
        s.put(c.field, 7);
        b.run(s.bytes(4), 1, 1);
        EXPECT_EQ(b.st.last_len, c.length) << c.what;
        EXPECT_EQ(b.st.last_dist, c.distance) << c.what;
        EXPECT_EQ(b.st.FarStat, c.far_stat_after) << c.what;
        EXPECT_EQ(b.st.FarThreshold, c.far_threshold_after) << c.what;
    }
}

// ---------------------------------------------------------------------------------------
// Literal mode

TEST(Unpack15Literal, ModeEntryValuesAndEscapes)
{
    Bench b;
    b.craft(0x9000);
    b.st.LiteralRun = 16;
    uint16_t avg = 0x3500;
    Bits s;
    s.range(RefH2, 1); // flag byte 0xFF: eight literals
    for (uint32_t i = 0; i < 8; i++) {
        s.range(literal_set(avg), 0x61 + i); // 'a' .. 'h'; the eighth takes the last flag bit
        avg = next_avg(avg, 0x61 + i);       // with LiteralRun >= 16: literal mode begins
    }
    s.range(literal_set(avg), 1);            // literal mode: value 1 is rank 0, 'a'
    avg = next_avg(avg, 0);
    s.range(literal_set(avg), 256);          // value 256 is rank 255: byte 0xFF
    avg = next_avg(avg, 255);
    s.range(literal_set(avg), 0);            // escape,
    s.code("0").code("1");                   //   a match of length 4
    s.range(RefH2, 0).put(3, 5);             //   at distance 0 * 32 + 3
    s.range(literal_set(avg), 0).code("1");  // escape 1: back to normal mode
    s.range(RefH2, 0);                       // the next flag bit fetches a flag byte: 0xFF
    s.range(literal_set(avg), 256);          // normal mode: 256 modulo 256 is rank 0, 'a'
    std::vector<uint8_t> out = b.run(s.bytes(4), 15, 1);
    EXPECT_EQ(out, text(std::string("abcdefgha\xFFha\xFFh", 14) + "a"));
    EXPECT_EQ(b.st.LiteralMode, 0);
    EXPECT_EQ(b.st.LiteralRun, 1);
    EXPECT_EQ(b.st.old_dist_index, 0) << "escape matches leave the ring alone";
    EXPECT_EQ(b.st.last_len, 0);
}

TEST(Unpack15Literal, NoModeBeforeSixteenLiterals)
{
    // LiteralRun 8: the eighth literal of the flag byte sees LiteralRun 15.
    Bench b;
    b.craft(0x9000);
    b.st.LiteralRun = 8;
    uint16_t avg = 0x3500;
    Bits s;
    s.range(RefH2, 1);
    for (uint32_t i = 0; i < 8; i++) {
        s.range(literal_set(avg), 0x30 + i);
        avg = next_avg(avg, 0x30 + i);
    }
    EXPECT_EQ(b.run(s.bytes(4), 8, 1), text("01234567"));
    EXPECT_EQ(b.st.LiteralMode, 0);
    EXPECT_EQ(b.st.LiteralRun, 16);
}

TEST(Unpack15Literal, CodeSetsFollowAvgByteRank)
{
    // The high byte of AvgByteRank picks the set: below 0x0E RangeH0, 0x36 RangeH1,
    // 0x5E RangeH2, 0x76 RangeH3, else RangeH4.
    const std::pair<uint16_t, const RefRange*> cases[] = {
        {0x0DFF, &RefH0}, {0x0E00, &RefH1}, {0x35FF, &RefH1}, {0x3600, &RefH2},
        {0x5DFF, &RefH2}, {0x5E00, &RefH3}, {0x75FF, &RefH3}, {0x7600, &RefH4},
    };
    for (auto [avg, set] : cases) {
        Bench b;
        b.craft(0x9000);
        b.st.AvgByteRank = avg;
        std::vector<uint8_t> stream = Bits().range(RefH2, 1).range(*set, 0xF0).bytes(4);
        EXPECT_EQ(b.run(stream, 1, 1), std::vector<uint8_t>{0xF0}) << std::hex << avg;
        EXPECT_EQ(b.st.AvgByteRank, next_avg(avg, 0xF0));
    }
}

TEST(Unpack15Literal, WeightsOverflow)
{
    // LiteralWeight + 16 above 255: it becomes 0x90 and MatchWeight is halved; 255 itself
    // does not pass.
    const struct {
        uint8_t literal, match, literal_after, match_after;
    } cases[] = {{0xF0, 0x60, 0x90, 0x30}, {0xEF, 0x60, 0xFF, 0x60}, {0x80, 0x80, 0x90, 0x80}};
    for (const auto& c : cases) {
        Bench b;
        b.craft(0x9000);
        b.st.LiteralWeight = c.literal;
        b.st.MatchWeight = c.match;
        b.run(Bits().range(RefH2, 1).range(RefH1, 0x41).bytes(4), 1, 1);
        EXPECT_EQ(b.st.LiteralWeight, c.literal_after) << int(c.literal);
        EXPECT_EQ(b.st.MatchWeight, c.match_after) << int(c.literal);
    }
}

// ---------------------------------------------------------------------------------------
// Rank tables

TEST(Unpack15Ranks, ByteRanksRenormalisePast161)
{
    for (uint8_t counter : {160, 161}) {
        Bench b;
        b.craft(0x9000);
        b.st.ByteRanks[5] = uint16_t(0x4100 | counter);
        EXPECT_EQ(b.run(Bits().range(RefH2, 1).range(RefH1, 5).bytes(4), 1, 1), text("A"));
        if (counter == 160) {
            // 161 is allowed: no renormalisation; 'A' goes to slot[160] = 0.
            EXPECT_EQ(b.st.ByteRanks[0], 0x4100 | 161);
            EXPECT_EQ(b.st.ByteRanks[5], 0x0000);
            EXPECT_EQ(b.st.ByteRankSlots[160], 1);
        } else {
            // 162 would pass the limit: counters become 7 - k / 32, then the update runs.
            EXPECT_EQ(b.st.ByteRanks[0], 0x4108);
            EXPECT_EQ(b.st.ByteRanks[5], 0x0007);
            EXPECT_EQ(b.st.ByteRanks[40], (40 << 8) | 6);
            EXPECT_EQ(b.st.ByteRanks[255], (255 << 8) | 0);
            EXPECT_EQ(b.st.ByteRankSlots[7], 1);
            EXPECT_EQ(b.st.ByteRankSlots[6], 32);
            EXPECT_EQ(b.st.ByteRankSlots[0], 224);
        }
    }
}

TEST(Unpack15Ranks, FlagRanksRenormaliseOnWrap)
{
    Bench b;
    b.craft(0x9000);
    b.st.FlagRanks[1] = 0xFF00 | 255; // the next use would wrap the counter
    EXPECT_EQ(b.run(Bits().range(RefH2, 1).range(RefH1, 0x41).bytes(4), 1, 1), text("A"));
    EXPECT_EQ(b.st.FlagRanks[0], 0xFF08);
    EXPECT_EQ(b.st.FlagRanks[1], 0x0007);
    EXPECT_EQ(b.st.FlagSlots[7], 1);
    EXPECT_EQ(b.st.FlagSlots[0], 224);
}

TEST(Unpack15Ranks, LongDistRanksRenormaliseOnWrap)
{
    Bench b;
    b.craft(0x9000);
    b.st.LongDistRanks[0] = 0x1200 | 255;
    Bits s;
    s.range(RefH2, 160).code("1").range(RefH0, 0).code("0000000"); // long: n 0, rank 0
    b.run(s.bytes(4), 1, 1);
    EXPECT_EQ(b.st.last_dist, 0x1200 >> 1) << "the value is taken before the renormalisation";
    EXPECT_EQ(b.st.LongDistRanks[0], 0x1208);
    EXPECT_EQ(b.st.LongDistSlots[7], 1);
}

// ---------------------------------------------------------------------------------------
// Flushing, suspension and abort

namespace {

// A stream of zero bits: every flag byte is 0x00 (rank 0 keeps the value 0) and every step
// a short match of command 0 (code 0) at rank 0 (00000): 2 bytes at distance 1.
// `steps` such steps, then `tail`.
std::vector<uint8_t> zero_steps(size_t steps, const Bits& tail = Bits())
{
    Bits s;
    s.zeros(steps * 6 + ((steps + 3) / 4) * 5); // a flag byte fetch (5 bits) every 4 steps
    s.append(tail);
    return s.bytes(16);
}

// Channels over a Bench that also record the size of every write.
int record_read(void* context, uint8_t* buffer, int count)
{
    return memory_read(&static_cast<Bench*>(context)->ch, buffer, count);
}
int record_write(void* context, const uint8_t* buffer, int count)
{
    auto* b = static_cast<Bench*>(context);
    b->write_sizes.push_back(count);
    return memory_write(&b->ch, buffer, count);
}

} // namespace

TEST(Unpack15Flush, OutputLeavesWhenFewerThan273BytesOfRoom)
{
    Bench b;
    std::vector<uint8_t> packed = zero_steps(40000);
    b.ch.set_input(packed);
    b.st.RemainingOutput = 65300;
    Unpack15(b.window.data(), b.st, record_read, record_write, &b, 0);
    // The step that starts with 272 bytes of room flushes: 65536 - 65264 = 272.
    EXPECT_EQ(b.write_sizes, (std::vector<int>{65264, 36}));
    EXPECT_EQ(b.st.flush_pos, 65300);

    // The next solid file wraps the window: its final flush comes in two pieces.
    b.write_sizes.clear();
    b.ch.out.clear();
    b.ch.set_input(packed);
    b.st.RemainingOutput = 1000;
    Unpack15(b.window.data(), b.st, record_read, record_write, &b, 1);
    EXPECT_EQ(b.write_sizes, (std::vector<int>{236, 764}));
    EXPECT_EQ(b.st.flush_pos, 764);
    EXPECT_EQ(b.ch.out.size(), 1000u);
}

TEST(Unpack15Flush, AbortEndsAtTheNextCopyAndTheFinalFlushMayBeEmpty)
{
    // 32632 steps fill 65264 bytes; the next step flushes them and the write channel sets
    // UnpackAborted. The loop ends after the next literal or copy, even a copy of nothing
    // (a ring match, k = 11 "10010", with range value 254: length 0 in 8 bits); a toggle is
    // neither, so the k = 0 match after it still reaches the final flush. The final flush
    // calls write even with nothing to hand over.
    struct Case {
        const char* what;
        Bits tail;
        int last_write;
    };
    Case cases[] = {{"copy of nothing", Bits(), 0}, {"toggle, then a match", Bits(), 2}};
    cases[0].tail.range(RefH2, 0).code("10010").range(RefL1, 254); // new flag byte 0x00, k = 11
    cases[1].tail.range(RefH2, 0).code("1000").range(RefL1, 255).code("0").range(RefH2, 0);
    for (const Case& c : cases) {
        std::vector<uint8_t> packed = zero_steps(32632, c.tail);
        Bench b;
        b.ch.set_input(packed);
        b.ch.state = &b.st;
        b.ch.abort_at_write = 0;
        b.st.RemainingOutput = 100000;
        Unpack15(b.window.data(), b.st, record_read, record_write, &b, 0);
        EXPECT_EQ(b.write_sizes, (std::vector<int>{65264, c.last_write})) << c.what;
        EXPECT_EQ(b.st.RemainingOutput, 0u) << c.what << ": the file is over";
        EXPECT_EQ(b.st.UnpackAborted, 1) << c.what;
    }
}

// Files of 2 GiB and more: the counter is unsigned, so such a file decodes like any other
// (a signed one would have ended it before its first byte). In capture mode the counter
// counts down from the size; an abort then ends the file.
TEST(Unpack15Flush, SizesOf2GiBAndMore)
{
    std::vector<uint8_t> packed = zero_steps(70000);
    for (uint32_t size : {0x80000000u, 3000000000u, 0xFFFFFFFFu}) {
        Bench b;
        b.ch.set_input(packed);
        b.ch.state = &b.st;
        b.ch.suspend = true;
        b.st.RemainingOutput = size;
        Unpack15(b.window.data(), b.st, record_read, record_write, &b, 0);
        EXPECT_EQ(b.write_sizes, (std::vector<int>{65264})) << size;
        EXPECT_EQ(b.st.RemainingOutput, size - 65264) << size;
        // Resumed, the decoder suspends again after the next flush, whose first piece
        // brings the abort: the file is over.
        b.ch.abort_at_write = 1;
        Unpack15(b.window.data(), b.st, record_read, record_write, &b, 0);
        EXPECT_EQ(b.write_sizes, (std::vector<int>{65264, 272, 64992})) << size;
        EXPECT_EQ(b.st.RemainingOutput, 0u) << size;
        EXPECT_EQ(b.ch.out, std::vector<uint8_t>(65264 + 272 + 64992, 0)) << size;
    }
}

TEST(Unpack15Flush, SuspendAndResume)
{
    std::vector<uint8_t> packed = zero_steps(40000);
    Bench whole;
    whole.ch.set_input(packed);
    whole.st.RemainingOutput = 70001;
    Unpack15(whole.window.data(), whole.st, memory_read, memory_write, &whole.ch, 0);
    ASSERT_EQ(whole.ch.out.size(), 70001u);

    // Capture mode: every write sets UnpackSuspended; the decoder returns after each flush
    // in the loop and goes on when called again with the flag still set. The final flush
    // does not suspend: the file is done when RemainingOutput is 0.
    Bench b;
    b.ch.set_input(packed);
    b.ch.state = &b.st;
    b.ch.suspend = true;
    b.st.RemainingOutput = 70001;
    b.st.UnpackSuspended = 0;
    int calls = 0;
    do {
        Unpack15(b.window.data(), b.st, memory_read, memory_write, &b.ch, 0);
        calls++;
        if (calls == 1) {
            EXPECT_EQ(b.ch.out.size(), 65264u);
            EXPECT_EQ(b.st.RemainingOutput, 70001u - 65264);
            EXPECT_EQ(b.st.UnpackSuspended, 1);
        }
    } while (b.st.RemainingOutput > 0 && calls < 10);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(b.ch.out, whole.ch.out);
    EXPECT_EQ(state_difference(b.st, whole.st), "UnpackSuspended");
}

// ---------------------------------------------------------------------------------------
// Channels

TEST(Unpack15Channels, FailingCallbacks)
{
    std::vector<uint8_t> packed = zero_steps(40000);
    struct Case {
        const char* what;
        int fail_read, fail_write;
        int writes;                // write calls made
        size_t out;                // bytes handed over
        uint16_t flush_pos;
    };
    const Case cases[] = {
        {"first read", 0, -1, 0, 0, 0},
        {"a refill", 1, -1, 0, 0, 0},              // returns without the final flush
        {"the loop's flush", -1, 0, 1, 0, 0},      // the flush position is not advanced
        {"the final flush", -1, 1, 2, 65264, 65264},
    };
    for (const Case& c : cases) {
        Bench b;
        b.ch.fail_read_at = c.fail_read;
        b.ch.fail_write_at = c.fail_write;
        b.run(packed, 70000, 0);
        EXPECT_EQ(b.ch.writes, c.writes) << c.what;
        EXPECT_EQ(b.ch.out.size(), c.out) << c.what;
        EXPECT_EQ(b.st.flush_pos, c.flush_pos) << c.what;
    }
}

TEST(Unpack15Channels, RefillAsksForTheBytesUsed)
{
    std::vector<uint8_t> packed = zero_steps(40000);
    struct Asks {
        MemoryChannels ch;
        std::vector<int> asked;
    } a;
    a.ch.set_input(packed);
    Unpack15State st;
    std::vector<uint8_t> window(UNPACK15_WINDOW_SIZE);
    st.RemainingOutput = 80000;
    auto rd = [](void* c, uint8_t* buf, int n) {
        auto* x = static_cast<Asks*>(c);
        x->asked.push_back(n);
        return memory_read(&x->ch, buf, n);
    };
    auto wr = [](void* c, const uint8_t* buf, int n) { return memory_write(&static_cast<Asks*>(c)->ch, buf, n); };
    Unpack15(window.data(), st, rd, wr, &a, 0);
    ASSERT_GT(a.asked.size(), 3u);
    EXPECT_EQ(a.asked[0], 4096);
    for (size_t i = 1; i < a.asked.size(); i++) {
        EXPECT_GE(a.asked[i], 4084);
        EXPECT_LE(a.asked[i], 4096);
    }
    EXPECT_EQ(a.ch.out.size(), 80000u);
}

TEST(Unpack15Channels, ShortReadsLeaveStaleBytes)
{
    // The count a read returns is not used: bytes already in the buffer are decoded as if
    // they had just been read.
    std::vector<uint8_t> stream = Bits().range(RefH2, 1).range(RefH1, 0x41).range(RefH1, 0x42).bytes();
    Bench b;
    std::copy(stream.begin(), stream.end(), b.st.input.begin());
    EXPECT_EQ(b.run({}, 2, 0), text("AB"));
    EXPECT_EQ(b.st.in_valid, 0);
}

TEST(Unpack15Channels, BoundedPastTheEndOfThePackedData)
{
    // Nothing to read and a large unpacked size: the zero buffer decodes to matches, and the
    // file ends after UNPACK15_STEPS_PAST_END steps past the end.
    Bench b;
    b.run({}, 100000000, 0);
    EXPECT_LT(b.ch.out.size(), size_t(100000000));
    EXPECT_EQ(b.st.steps_past_end, UNPACK15_STEPS_PAST_END + 1);
    EXPECT_EQ(b.st.RemainingOutput, 0u) << "the file counts as complete";
}

TEST(Unpack15Channels, OutputIsCappedAtTheUnpackedSize)
{
    // A long match of 11 bytes in a file of 3 bytes: only 3 reach the write channel, the
    // window holds all 11.
    Bench b;
    b.craft(0x9000);
    Bits s;
    s.range(RefH2, 160).code("1").range(RefH0, 0).code("0000101");
    std::vector<uint8_t> out = b.run(s.bytes(4), 3, 1);
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(b.st.write_pos, 0x9000 + 11);
    EXPECT_EQ(b.st.flush_pos, 0x9000 + 11);
    EXPECT_EQ(b.st.RemainingOutput, 0u) << "a last match past the size leaves 0";
}
