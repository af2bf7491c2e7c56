// Hand-built streams that pin the rules of the 2.0 decoder: the table header and its run
// codes, every symbol kind with its length adjustments and the old-distance ring, the keep
// flag, table switches, audio mode, solid continuation and the end-of-file lookahead.
// Every stream is also decoded by the plain decoder of reference20.cpp (see Chain).
#include "reference/test_streams.h"

#include <gtest/gtest.h>

#include <string>

using namespace testing_unpack;

namespace {

std::string text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A table whose only codes are 1 bit long: `a` is "0" and 269 (new table) is "1" when a < 269.
std::vector<uint8_t> two_symbol_lengths(int a)
{
    std::vector<uint8_t> l(374);
    l[size_t(a)] = 1;
    l[269] = 1;
    return l;
}

} // namespace

// The smallest complete stream, every field written out.
TEST(Unpack20Stream, LiteralsFromHandWrittenHeader)
{
    BitWriter w;
    w.put(0, 1); // LZ mode
    w.put(0, 1); // keep flag clear: the previous lengths start from zero
    // Bit-length alphabet, 19 fields of 4 bits: symbol 1 gets a 1-bit code, 17 and 18 get
    // 2-bit codes, the rest none. Canonical codes: 1 = "0", 17 = "10", 18 = "11".
    for (int k = 0; k < 19; k++) w.put(k == 1 ? 1 : (k == 17 || k == 18) ? 2 : 0, 4);
    w.put(0b11, 2);      // 18: a run of zeros,
    w.put(65 - 11, 7);   //     65 of them: symbols 0..64 unused
    w.put(0b0, 1);       // 1: symbol 65 ('A') has length 1
    w.put(0b11, 2);      // 18:
    w.put(138 - 11, 7);  //     138 zeros: 66..203
    w.put(0b11, 2);      // 18:
    w.put(65 - 11, 7);   //     65 zeros: 204..268
    w.put(0b0, 1);       // 1: symbol 269 (new table) has length 1
    w.put(0b11, 2);      // 18:
    w.put(104 - 11, 7);  //     104 zeros: 270..373, the table is full
    // Main codes: 'A' = "0", 269 = "1".
    w.put(0b000, 3); // three literals 'A'
    EXPECT_EQ(text(decode_one(w.bytes(), 3)), "AAA");
}

// A run that passes the table size is cut there, and the stream goes on right after its
// field; likewise a repeat (16).
TEST(Unpack20Stream, RunCodesAreCutAtTheTableSize)
{
    for (int last : {17, 18, 16}) {
        SCOPED_TRACE(last);
        BitWriter w;
        w.put(0, 2); // LZ mode, keep clear
        // Bit-length codes: 1 = "00", 16 = "01", 17 = "10", 18 = "11".
        for (int k = 0; k < 19; k++) w.put(k == 1 || k >= 16 ? 2 : 0, 4);
        w.put(0b11, 2);
        w.put(65 - 11, 7); // 0..64 zero
        w.put(0b00, 2);    // 65 ('A') length 1
        w.put(0b11, 2);
        w.put(138 - 11, 7); // 66..203 zero
        w.put(0b11, 2);
        w.put(65 - 11, 7); // 204..268 zero
        w.put(0b00, 2);    // 269 length 1
        if (last == 16) {
            w.put(0b11, 2);
            w.put(102 - 11, 7); // 270..371 zero, two places left
            w.put(0b01, 2);     // 16: repeat the length before (0) ...
            w.put(3, 2);        // ... 6 times: cut after 372 and 373
        } else if (last == 17) {
            w.put(0b11, 2);
            w.put(102 - 11, 7); // 270..371 zero
            w.put(0b10, 2);     // 17: zeros ...
            w.put(7, 3);        // ... 10 of them: cut after 372 and 373
        } else {
            w.put(0b11, 2);
            w.put(138 - 11, 7); // 138 zeros where 104 are left: cut at 373
        }
        w.put(0b0100, 4); // 'A', new table ("1"), then the next header starts: LZ, keep clear
        // That header: bit-length code 1 = "0", 18 = "1"; 'B' (66) and 269 of length 1.
        for (int k = 0; k < 19; k++) w.put(k == 1 || k == 18 ? 1 : 0, 4);
        w.put(0b1, 1);
        w.put(66 - 11, 7); // 0..65 zero
        w.put(0b0, 1);     // 66 length 1
        w.put(0b1, 1);
        w.put(138 - 11, 7); // 67..204
        w.put(0b1, 1);
        w.put(64 - 11, 7); // 205..268
        w.put(0b0, 1);     // 269 length 1
        w.put(0b1, 1);
        w.put(104 - 11, 7); // 270..373
        w.put(0b00, 2);     // "BB"
        EXPECT_EQ(text(decode_one(w.bytes(), 3)), "ABB");
    }
}

// Matches of each kind against a byte-at-a-time model.
TEST(Unpack20Stream, MatchKinds)
{
    FlatStream s;
    Expect e;
    s.lz_header();
    for (char c : std::string("abcdefgh")) {
        s.literal(uint8_t(c));
        e.literal(uint8_t(c));
    }
    s.short_match(0, 0); // 261: distance 0 + 1 + 0 = 1, length 2: repeats the last byte
    e.copy(2, 1);
    s.short_match(7, 63); // 268: distance 192 + 1 + 63 = 256, before the start: zero bytes
    e.copy(2, 256);
    s.match(0, 0, 0, 0); // 270: length 0 + 3, distance slot 0: 1
    e.copy(3, 1);
    s.match(8, 1, 4, 1); // 278: length 8 + 3 + 1 = 12, slot 4: 4 + 1 + 1 = 6 (overlapping)
    e.copy(12, 6);
    s.match(27, 31, 9, 7); // 297: length 224 + 3 + 31 = 258, slot 9: 24 + 1 + 7 = 32
    e.copy(258, 32);
    s.literal('z');
    e.literal('z');
    EXPECT_EQ(decode_one(s.bytes(), uint32_t(e.out.size())), e.out);
}

// Symbols 257..260 take the distance 1..4 matches back; every match, also these and 256,
// pushes its distance again.
TEST(Unpack20Stream, OldDistanceRing)
{
    FlatStream s;
    Expect e;
    s.lz_header();
    e.literals("abcdefgh");
    for (char c : std::string("abcdefgh")) s.literal(uint8_t(c));
    s.short_match(0, 1); // distance 2           ring 2 . . .
    e.copy(2, 2);
    s.short_match(1, 0); // distance 4 + 1 = 5   ring 2 5 . .
    e.copy(2, 5);
    s.match(0, 0, 5, 0); // distance 6 + 1 = 7   ring 2 5 7 .
    e.copy(3, 7);
    s.match(0, 0, 2, 0); // distance 3           ring 2 5 7 3
    e.copy(3, 3);
    s.old_distance(4, 1, 0); // 260: 4 back = 2, length 1 + 2     ring 2 5 7 3 2
    e.copy(3, 2);
    s.old_distance(3, 0, 0); // 259: 3 back = 7, length 2         ring ... 3 2 7
    e.copy(2, 7);
    s.old_distance(2, 2, 0); // 258: 2 back = 2, length 4         ring ... 2 7 2
    e.copy(4, 2);
    s.old_distance(1, 0, 0); // 257: the newest, 2, length 2      ring ... 7 2 2
    e.copy(2, 2);
    s.old_distance(3, 0, 0); // 259: 3 back = 7                   ring ... 2 2 7
    e.copy(2, 7);
    s.sym(256); // the last match again: length 2, distance 7     ring ... 2 7 7
    e.copy(2, 7);
    s.old_distance(2, 3, 0); // 258: 2 back = 7, length 3 + 2 = 5
    e.copy(5, 7);
    s.literal('z');
    e.literal('z');
    EXPECT_EQ(decode_one(s.bytes(), uint32_t(e.out.size())), e.out);
}

// Length adjustments at their thresholds. The stream is a literal, one or two matches and a
// literal 'z'; the unpacked size ends at the 'z', so 'z' lands at the expected place only
// when every length is right.
TEST(Unpack20Stream, LengthAdjustmentsAtTheirThresholds)
{
    struct Case {
        bool paged;
        int slot;
        uint32_t extra;
        uint32_t distance;
        uint32_t match_length;  // symbol 270 with length slot 0 (3 before adjustments)
        uint32_t repeat_length; // then symbol 257 with repeat slot 0 (2 before), 0: none
    };
    const Case cases[] = {
        {false, 0, 0, 1, 3, 2},
        {false, 15, 63, 256, 3, 2},      // 257..260 gain 1 from 257, not at 256
        {false, 16, 0, 257, 3, 3},
        {false, 25, 2046, 8191, 3, 3},   // 270..297 gain 1 from 8192, not at 8191
        {false, 25, 2047, 8192, 4, 4},
        {false, 26, 0, 8193, 4, 4},
        {true, 25, 2047, 8192, 4, 4},
        {true, 35, 65534, 262143, 4, 4}, // a second 1 from 262144
        {true, 35, 65535, 262144, 5, 5},
        {true, 47, 65535, 1048576, 5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.distance);
        FlatStream s;
        Expect e;
        s.lz_header();
        s.literal('x');
        e.literal('x');
        s.match(0, 0, c.slot, c.extra);
        e.copy(c.match_length, c.distance);
        if (c.repeat_length) {
            s.old_distance(1, 0, 0);
            e.copy(c.repeat_length, c.distance);
        }
        s.literal('z');
        e.literal('z');
        EXPECT_EQ(decode_one(s.bytes(), uint32_t(e.out.size()), c.paged), e.out);
    }
}

// The keep flag adds the new lengths to the previous ones (mod 16); without it the previous
// lengths are cleared first. Both headers here give 'B' and 269 1-bit codes.
TEST(Unpack20Stream, KeepFlagAndTableSwitch)
{
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        FlatStream s;
        s.lz_header();
        s.literal('A');
        s.sym(269);
        auto lb = two_symbol_lengths('B');
        put_table_header(s.w, false, 1, keep, lb, s.previous, true);
        s.w.put(0b00, 2); // "BB"
        EXPECT_EQ(text(decode_one(s.bytes(), 3)), "ABB");
    }
    // The same differences read without the keep flag give another table.
    FlatStream s;
    s.lz_header();
    s.literal('A');
    s.sym(269);
    std::vector<uint8_t> differences(374);
    auto lb = two_symbol_lengths('B');
    for (size_t i = 0; i < 374; i++) differences[i] = uint8_t((lb[i] - s.previous[i]) & 15);
    put_table_header(s.w, false, 1, false, differences, {}, false);
    s.w.put(0b00, 2);
    EXPECT_NE(text(decode_one(s.bytes(), 3)), "ABB");
}

// A header with the keep flag clear sets every previous length to zero, also the audio
// positions an LZ header does not fill; a header with it set leaves positions past its
// table size as they were.
TEST(Unpack20Stream, KeepFlagAcrossModes)
{
    FlatStream s;
    Expect e;
    s.audio_header(4); // all 1028 lengths 9
    s.sym(7);
    e.literal(uint8_t(0 - 7));
    s.sym(256);
    s.lz_header(); // keep clear: 0..373 become 9, 374..1027 become 0
    s.literal('q');
    e.literal('q');
    s.sym(269);
    // Audio, 3 channels, keep set: positions 0..373 add to the LZ lengths, 374..770 to 0.
    std::vector<uint8_t> prev = flat_lz_lengths();
    prev.resize(1028);
    put_table_header(s.w, true, 3, true, flat_audio_lengths(3), prev, false);
    s.sym(5); // channel 1 (the channel went on from 0 to 1 with the first audio byte)
    e.literal(uint8_t(0 - 5));
    EXPECT_EQ(decode_one(s.bytes(), uint32_t(e.out.size())), e.out);
}

TEST(Unpack20Stream, AudioChannels)
{
    // Two channels, fresh predictors: the first prediction is 0, then the channel's last
    // byte while the weights are 0.
    FlatStream s;
    s.audio_header(2);
    for (int d : {1, 2, 1, 2}) s.sym(uint32_t(d));
    EXPECT_EQ(decode_one(s.bytes(), 4), (std::vector<uint8_t>{255, 254, 254, 252}));

    // Fewer channels than the current channel number: back to channel 0.
    FlatStream t;
    t.audio_header(3);
    t.sym(10); // channel 0: 0 - 10 = 246
    t.sym(0);  // channel 1: 0
    t.sym(256);
    t.audio_header(2); // the current channel was 2
    t.sym(0);          // channel 0 again: predicts 246
    t.sym(0);          // channel 1: 0
    t.sym(0);          // channel 0
    EXPECT_EQ(decode_one(t.bytes(), 5), (std::vector<uint8_t>{246, 0, 246, 0, 246}));
}

// Table headers leave the ring alone: after an audio block, 257 refers to the LZ distance
// before it.
TEST(Unpack20Stream, AudioBlockKeepsTheRing)
{
    FlatStream s;
    Expect e;
    s.lz_header();
    e.literals("abcd");
    for (char c : std::string("abcd")) s.literal(uint8_t(c));
    s.short_match(0, 2); // distance 3
    e.copy(2, 3);
    s.sym(269);
    s.audio_header(1);
    s.sym(0);
    e.literal(0);
    s.sym(256);
    s.lz_header();
    s.old_distance(1, 0, 0); // distance 3 again, length 2
    e.copy(2, 3);
    s.literal('z');
    e.literal('z');
    EXPECT_EQ(decode_one(s.bytes(), uint32_t(e.out.size())), e.out);
}

// Long audio runs adapt the weights; compare with the plain decoder for 1 to 4 channels.
TEST(Unpack20Stream, AudioPredictorAdapts)
{
    for (int channels = 1; channels <= 4; channels++) {
        FlatStream s;
        s.audio_header(channels);
        uint32_t n = 5000;
        uint32_t x = 12345;
        for (uint32_t i = 0; i < n; i++) {
            x = x * 1103515245 + 12345;
            // Small prediction errors around 0, as real sound gives.
            int d = int((x >> 16) % 9) - 4;
            s.sym(uint32_t(d & 0xFF));
        }
        std::vector<uint8_t> out = decode_one(s.bytes(), n);
        EXPECT_EQ(out.size(), n);
    }
}

// Audio split into solid files of many sizes: runs of the fast part end and start again at
// every place of a weight period and at every channel, and the bytes equal those of the same
// codes as one file.
TEST(Unpack20Stream, AudioRunsEndAnywhereInAPeriod)
{
    const std::vector<uint32_t> sizes = {1, 2, 3, 40, 77, 5, 129, 33, 300, 64, 31, 1000, 17, 250};
    for (int channels = 1; channels <= 4; channels++) {
        SCOPED_TRACE(channels);
        std::vector<uint32_t> errors;
        uint32_t x = 777;
        for (uint32_t size : sizes)
            for (uint32_t i = 0; i < size; i++) {
                x = x * 1103515245 + 12345;
                errors.push_back(uint32_t(int((x >> 16) % 15) - 7) & 0xFF);
            }
        FlatStream whole;
        whole.audio_header(channels);
        for (uint32_t d : errors) whole.sym(d);
        std::vector<uint8_t> expected = decode_one(whole.bytes(), uint32_t(errors.size()));

        Chain chain;
        std::vector<uint8_t> out;
        size_t at = 0;
        for (size_t f = 0; f < sizes.size(); f++) {
            FlatStream part;
            if (f == 0) part.audio_header(channels);
            for (uint32_t i = 0; i < sizes[f]; i++) part.sym(errors[at + i]);
            at += sizes[f];
            std::vector<uint8_t> piece = chain.file(part.bytes(), sizes[f], f > 0);
            out.insert(out.end(), piece.begin(), piece.end());
        }
        EXPECT_TRUE(out == expected);
    }
}

// A distance of 65536: the compact decoder computes it in 16 bits (0) and copies the bytes a
// whole window back without a length adjustment; the paged one adds 1 (from 8192).
TEST(Unpack20Stream, Distance65536)
{
    for (bool paged : {false, true}) {
        SCOPED_TRACE(paged);
        FlatStream s;
        Expect e;
        s.lz_header();
        for (int b = 0; b < 256; b++) {
            s.literal(uint8_t(b * 7 + 3));
            e.literal(uint8_t(b * 7 + 3));
        }
        for (int k = 0; k < 254; k++) {
            s.match(27, 31, 15, 63); // length 258, distance 256
            e.copy(258, 256);
        }
        s.literal('q');
        e.literal('q');
        s.match(0, 0, 31, 16383); // distance 49152 + 1 + 16383 = 65536
        e.copy(paged ? 4 : 3, 65536);
        s.literal('z');
        e.literal('z');
        EXPECT_EQ(decode_one(s.bytes(), uint32_t(e.out.size()), paged), e.out);
    }
}

// Matches whose source wraps round the 64 KB circle at every offset the word copies treat
// apart: a source just ahead of the write position (distances 65516..65536, 0 in 16 bits for
// the compact form), a source that crosses the end of the window, and lengths on both sides
// of 16, against the byte-at-a-time model. The window is first filled with bytes of no
// period, so that every wrong source shows.
TEST(Unpack20Stream, WrappedSourcesAtEveryGap)
{
    // Slot and extra bits for a length or distance: base[i + 1] = base[i] + 2^extra[i].
    auto slot = [](auto extras, uint32_t value, int& slot_out, uint32_t& extra_out) {
        uint32_t base = 0;
        for (size_t i = 0; i < extras.size(); i++) {
            uint32_t next = base + (1u << extras[i]);
            if (value < next) {
                slot_out = int(i);
                extra_out = value - base;
                return;
            }
            base = next;
        }
        FAIL() << "no slot for " << value;
    };
    for (bool paged : {false, true}) {
        SCOPED_TRACE(paged);
        FlatStream s;
        Expect e;
        s.lz_header();
        uint32_t x = 7;
        for (int k = 0; k < 70000; k++) {
            x = x * 1103515245u + 12345u;
            uint8_t b = uint8_t(x >> 24);
            s.literal(b);
            e.literal(b);
        }
        auto match = [&](uint32_t len, uint32_t dist) {
            // The stream carries the length without the adjustments its distance brings.
            uint32_t seen = paged ? dist : dist & 0xFFFF;
            uint32_t adjust = uint32_t(seen >= 8192) + uint32_t(seen >= 262144);
            int j = 0, t = 0;
            uint32_t length_extra = 0, distance_extra = 0;
            slot(kLengthExtra, len - 3 - adjust, j, length_extra);
            slot(kDistanceExtra, dist - 1, t, distance_extra);
            s.match(j, length_extra, t, distance_extra);
            e.copy(len, dist);
        };
        const uint32_t lengths[] = {4, 16, 17, 40, 258};
        for (uint32_t gap = 0; gap <= 20; gap++)
            for (uint32_t len : lengths) {
                match(len, 65536 - gap);
                s.literal('.');
                e.literal('.');
            }
        // Sources that cross the end of the window: the write position is w, the distance
        // w + 10 starts the source 10 bytes before the end.
        for (uint32_t len : lengths) {
            uint32_t w = uint32_t(e.out.size()) & 0xFFFF;
            match(len, w + 10);
        }
        EXPECT_EQ(decode_one(s.bytes(), uint32_t(e.out.size()), paged), e.out);
    }
}

// The paged decoder reaches 1 MB back, into the oldest of its 16 history pages, after more
// than 16 passes of the window (so page storage has been reused). The data start with a
// pattern of period 255, which no whole number of 64 KB pages repeats.
TEST(Unpack20Stream, PagedReachesOneMegabyte)
{
    FlatStream s;
    Expect e;
    s.lz_header();
    for (int b = 0; b < 255; b++) {
        s.literal(uint8_t(b));
        e.literal(uint8_t(b));
    }
    while (e.out.size() < 250000) {
        s.match(27, 31, 15, 62); // length 258, distance 192 + 1 + 62 = 255
        e.copy(258, 255);
    }
    s.literal('Q');
    e.literal('Q');
    while (e.out.size() < 1200000) {
        s.match(27, 31, 0, 0); // length 258, distance 1
        e.copy(258, 1);
    }
    // Both lengths gain 1 from 8192 and 1 from 262144.
    s.match(27, 31, 47, 65535); // distance 983040 + 1 + 65535 = 1048576
    e.copy(260, 1048576);
    s.match(0, 0, 47, 0); // distance 983041
    e.copy(5, 983041);
    s.literal('z');
    e.literal('z');
    std::vector<uint8_t> out = decode_one(s.bytes(), uint32_t(e.out.size()), true);
    ASSERT_EQ(out.size(), e.out.size());
    EXPECT_TRUE(out == e.out);
}

// A match that reaches before the start of the stream reads zero bytes, whole.
TEST(Unpack20Stream, MatchBeforeTheStartReadsZeros)
{
    for (bool paged : {false, true}) {
        FlatStream s;
        s.lz_header();
        s.literal('a');
        s.match(4, 0, 20, 0); // length 4 + 3 = 7, distance 1024 + 1
        s.literal('z');
        EXPECT_EQ(decode_one(s.bytes(), 9, paged), (std::vector<uint8_t>{'a', 0, 0, 0, 0, 0, 0, 0, 'z'}));
    }
}

// A new stream reads zeros before its start also after files that filled part of the
// window or went round it: the window is cleared as far as they wrote.
TEST(Unpack20Stream, MatchBeforeTheStartReadsZerosAfterEarlierFiles)
{
    for (bool paged : {false, true}) {
        SCOPED_TRACE(paged);
        Chain chain;
        chain.paged = paged;
        for (uint32_t size : {3000u, 40000u, 70000u}) {
            SCOPED_TRACE(size);
            FlatStream a;
            a.lz_header();
            a.literal('q');
            for (uint32_t n = 1; n < size; n += 258) a.match(27, 31, 0, 0); // 258 bytes, distance 1
            chain.file(a.bytes(), size, false);

            FlatStream b;
            b.lz_header();
            b.literal('a');
            b.match(4, 0, 20, 0);      // length 7, distance 1025
            b.match(4, 0, 30, 1000);   // length 7 + 1, distance 33769
            b.match(4, 0, 31, 15847);  // length 7 + 1, distance 65000
            b.literal('z');
            std::vector<uint8_t> expected(25, 0);
            expected[0] = 'a';
            expected[24] = 'z';
            EXPECT_EQ(chain.file(b.bytes(), 25, false), expected);
        }
    }
}

// Decoding stops after the step that reaches the unpacked size; a match that passes it is
// handed over whole (the caller's write channel caps the file).
TEST(Unpack20Stream, LastMatchIsHandedOverWhole)
{
    FlatStream s;
    s.lz_header();
    s.literal('a');
    s.match(27, 31, 0, 0); // length 258
    s.literal('z');
    std::vector<uint8_t> out = decode_one(s.bytes(), 10);
    EXPECT_EQ(out.size(), 259u);
}

// An unpacked size of 0 gives no output; a non-solid file still reads its table header, and
// a solid one still reads a table switch that follows through the lookahead.
TEST(Unpack20Solid, EmptyFilesCarryTables)
{
    Chain chain;
    BitWriter first;
    put_table_header(first, false, 1, false, two_symbol_lengths('B'), {}, true);
    std::vector<uint8_t> out = chain.file(first.bytes(), 0, false);
    EXPECT_TRUE(out.empty());

    BitWriter second;
    second.put(0b1, 1); // 269: a table switch as the only content of an empty solid file
    put_table_header(second, false, 1, false, two_symbol_lengths('C'), {}, true);
    out = chain.file(second.bytes(), 0, true);
    EXPECT_TRUE(out.empty());

    BitWriter third;
    third.put(0b000, 3);
    EXPECT_EQ(text(chain.file(third.bytes(), 3, true)), "CCC");
}

// A solid file starts with a fresh input buffer on a byte boundary and decodes with the
// tables, window and ring left by the file before.
TEST(Unpack20Solid, ContinuesWindowTablesAndRing)
{
    for (bool paged : {false, true}) {
        SCOPED_TRACE(paged);
        Chain chain;
        chain.paged = paged;
        Expect e;
        FlatStream a;
        a.lz_header();
        e.literals("hello ");
        for (char c : std::string("hello ")) a.literal(uint8_t(c));
        a.short_match(0, 3); // distance 4, length 2
        e.copy(2, 4);
        a.w.put(0b1, 1); // stray bits at the end of the file are dropped
        EXPECT_EQ(chain.file(a.bytes(), 8, false), e.out);

        FlatStream b; // no header: the tables carry over
        b.old_distance(1, 0, 0); // 257: distance 4 from the file before, length 2
        e.copy(2, 4);
        b.match(2, 0, 5, 1); // length 2 + 3 = 5, distance 6 + 1 + 1 = 8
        e.copy(5, 8);
        std::vector<uint8_t> out = chain.file(b.bytes(), 7, true);
        EXPECT_EQ(out, std::vector<uint8_t>(e.out.begin() + 8, e.out.end()));
    }
}

// A table switch placed as the very last bits of a solid file, past the point where the
// input is refilled for the last symbol, must still be read by the end-of-file lookahead:
// the next file is coded with the new tables. The read top keeps the 32 bytes moved to the
// front of the buffer when the refill's read brings nothing.
TEST(Unpack20Solid, TableSwitchAsLastBitsAfterRefill)
{
    for (bool paged : {false, true}) {
        SCOPED_TRACE(paged);
        BitWriter w;
        put_table_header(w, false, 1, false, two_symbol_lengths('A'), {}, true);
        uint32_t count = 0;
        while (w.bits() < 8163 * 8) {
            w.put(0b0, 1); // 'A'
            count++;
        }
        w.put(0b0, 1); // the last 'A' starts past byte 8162: the buffer is refilled before it
        count++;
        w.put(0b1, 1); // 269, then the header of the next file's tables
        put_table_header(w, false, 1, false, two_symbol_lengths('B'), two_symbol_lengths('A'), true);
        ASSERT_LE(w.bytes().size(), 8192u);     // the refill's read returns nothing
        ASSERT_GE(w.bytes().size(), 8160u + 8); // the header lies in the bytes kept

        Chain chain;
        chain.paged = paged;
        std::vector<uint8_t> out = chain.file(w.bytes(), count, false);
        EXPECT_EQ(out.size(), count);
        EXPECT_EQ(text(chain.file({0x00}, 3, true)), "BBB");
    }
}

// Short reads: a read channel may deliver less than asked only at the end of the packed
// data. Both decoders see the same bytes whatever size the read channel's pieces have, as
// long as they are full.
TEST(Unpack20Stream, PackedDataLongerThanTheBuffer)
{
    FlatStream s;
    Expect e;
    s.lz_header();
    uint32_t x = 1;
    for (int i = 0; i < 40000; i++) {
        x = x * 69069 + 1;
        if (x >> 31) {
            s.literal(uint8_t(x >> 20));
            e.literal(uint8_t(x >> 20));
        } else {
            int slot = int((x >> 8) % 20);
            uint32_t extra = (x >> 12) & ((1u << kDistanceExtra[size_t(slot)]) - 1);
            s.match(3, 0, slot, extra);
            uint32_t base = 0;
            for (int t = 0; t < slot; t++) base += 1u << kDistanceExtra[size_t(t)];
            e.copy(6, base + 1 + extra);
        }
    }
    ASSERT_GT(s.bytes().size(), 3u * 8192);
    EXPECT_EQ(decode_one(s.bytes(), uint32_t(e.out.size())), e.out);
}
