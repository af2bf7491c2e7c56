// Round trips through the 1.5-method writer and the decoder: real and random data, every
// command form, the code-set switches, literal mode, the repeat count, rank renormalisation,
// the distance ranges of each form, files of size 0 and solid chains. Every file must decode
// to the writer's output with the decoder's record equal to the writer's model of it; the
// plain reference decoder must agree with both.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "support/test_support.h"
#include "reference/unpack15_reference.h"
#include "reference/unpack15_walker.h"
#include "reference/unpack15_writer.h"

using namespace unpack15_testing;

namespace {

// A decoder's side of a stream: its record and window, kept from file to file.
struct Decoding {
    Unpack15State st;
    std::vector<uint8_t> window = std::vector<uint8_t>(UNPACK15_WINDOW_SIZE, 0);
    Unpack15State ref_st;
    std::vector<uint8_t> ref_window = std::vector<uint8_t>(UNPACK15_WINDOW_SIZE, 0);
    bool reference = true;  // also run the reference decoder
    int files = 0;

    // Decodes one file of the writer's stream and checks it against the writer.
    void file(const Unpack15Writer& w, const std::vector<uint8_t>& packed, bool solid, const std::string& what)
    {
        SCOPED_TRACE(what);
        uint32_t size = uint32_t(w.output().size());
        MemoryChannels ch;
        ch.set_input(packed);
        ch.state = &st;
        st.RemainingOutput = size;
        st.UnpackSuspended = 0;
        Unpack15(window.data(), st, memory_read, memory_write, &ch, solid ? 1 : 0);
        ASSERT_EQ(ch.out.size(), w.output().size());
        EXPECT_TRUE(ch.out == w.output()) << "first difference at " << first_difference(ch.out, w.output());
        EXPECT_EQ(model_difference(w.model(), st), "") << "the decoder's record differs from the model";
        EXPECT_TRUE(window == w.window()) << "windows differ";
        EXPECT_EQ(st.RemainingOutput, 0u) << "the file is complete";
        if (size == 0) {
            EXPECT_EQ(ch.reads, 0) << "a file of size 0 reads nothing";
        }
        if (reference) {
            MemoryChannels rc;
            rc.set_input(packed);
            rc.state = &ref_st;
            ref_st.RemainingOutput = size;
            ref_st.UnpackSuspended = 0;
            reference_unpack15(ref_window.data(), ref_st, memory_read, memory_write, &rc, solid ? 1 : 0);
            EXPECT_TRUE(rc.out == ch.out) << "the reference decoder's output differs";
            EXPECT_EQ(model_difference(w.model(), ref_st), "") << "the reference decoder's record differs";
        }
        files++;
    }

    static size_t first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
    {
        size_t i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i])
            i++;
        return i;
    }
};

// Packs data as one fresh file, decodes it and returns the writer for its statistics.
Unpack15Writer round_trip(const std::vector<uint8_t>& data, const std::string& what, uint32_t max_match = 0,
                          bool reference = true)
{
    Unpack15Writer w;
    w.max_match = max_match;
    w.begin_file(false);
    w.pack(data.data(), data.size());
    std::vector<uint8_t> packed = w.end_file();
    EXPECT_TRUE(w.output() == data) << what;
    Decoding d;
    d.reference = reference;
    d.file(w, packed, false, what);
    return w;
}

std::vector<uint8_t> random_bytes(std::mt19937& rng, size_t n, uint32_t alphabet = 256)
{
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(rng() % alphabet);
    return v;
}

// Text-like data: words from a small vocabulary, so matches of every length and distance.
std::vector<uint8_t> words(std::mt19937& rng, size_t n)
{
    static const char* const vocabulary[] = {"the ", "of ", "and ", "archive ", "window ", "rank ", "table ",
                                             "literal ", "match ", "distance ", "\n", "1.5 ", "stream ",
                                             "flag ", "byte ", "x", "zz ", "old ", "format "};
    std::vector<uint8_t> v;
    while (v.size() < n) {
        const char* w = vocabulary[rng() % (sizeof vocabulary / sizeof vocabulary[0])];
        v.insert(v.end(), w, w + std::strlen(w));
    }
    v.resize(n);
    return v;
}

std::vector<uint8_t> corpus(const char* name)
{
    return testing_support::read_bytes(testing_support::data_path(std::string("corpus/") + name));
}

} // namespace

// ---------------------------------------------------------------------------------------
// Real and random data

TEST(Unpack15Writer, CorpusFilesRoundTrip)
{
    for (const char* name : {"alice29.txt", "cp.html", "fields.c", "grammar.lsp", "sum", "xargs.1"}) {
        std::vector<uint8_t> data = corpus(name);
        ASSERT_FALSE(data.empty()) << name;
        Unpack15Writer w = round_trip(data, name);
        EXPECT_GT(w.stats().long_matches + w.stats().short_matches, 0u) << name;
        // Short matches only (every match cut to 10 bytes): the second short code set and
        // the repeat commands get their share.
        round_trip(data, std::string(name) + " with short matches", 10);
    }
}

TEST(Unpack15Writer, RandomDataRoundTrip)
{
    std::mt19937 rng(1505);
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
    };
    std::vector<Case> cases;
    cases.push_back({"random bytes", random_bytes(rng, 50000)});
    cases.push_back({"four letters", random_bytes(rng, 50000, 4)});
    cases.push_back({"two letters", random_bytes(rng, 20000, 2)});
    cases.push_back({"words", words(rng, 120000)});
    cases.push_back({"zeros", std::vector<uint8_t>(70000, 0)});
    cases.push_back({"one byte", std::vector<uint8_t>(1, 0x5A)});
    std::vector<uint8_t> mixed;
    for (int i = 0; i < 40; i++) {
        auto part = rng() % 2 ? random_bytes(rng, 1 + rng() % 3000) : words(rng, 1 + rng() % 3000);
        mixed.insert(mixed.end(), part.begin(), part.end());
        if (mixed.size() > 5000 && rng() % 3 == 0) {
            // A copy of something far back: long and far distances.
            size_t from = rng() % (mixed.size() - 2000);
            std::vector<uint8_t> copy(mixed.begin() + long(from), mixed.begin() + long(from + 300 + rng() % 1500));
            mixed.insert(mixed.end(), copy.begin(), copy.end());
        }
    }
    cases.push_back({"mixed", mixed});
    for (const Case& c : cases)
        round_trip(c.data, c.what);
}

// ---------------------------------------------------------------------------------------
// Commands pinned one by one

namespace {

// A writer on a fresh stream that starts with `n` random bytes (so that matches have bytes
// to refer to), and the decoding side.
struct Script {
    Unpack15Writer w;
    Decoding d;
    std::mt19937 rng{77};
    bool solid = false;

    explicit Script(size_t n = 0)
    {
        w.begin_file(false);
        if (n) {
            std::vector<uint8_t> start = random_bytes(rng, n);
            w.pack(start.data(), start.size());
        }
    }
    void ok(bool sent) { ASSERT_TRUE(sent) << w.last_error(); }
    void literals(size_t n)
    {
        for (size_t i = 0; i < n; i++)
            ok(w.literal(uint8_t(rng())));
    }
    // Ends the file, decodes it and starts the next file of the stream (solid).
    void check(const std::string& what)
    {
        std::vector<uint8_t> packed = w.end_file();
        d.file(w, packed, solid, what);
        solid = true;
        w.begin_file(true);
    }
};

} // namespace

TEST(Unpack15Writer, ToggleAndCommand14)
{
    Script s(40000);
    EXPECT_FALSE(s.w.match(5, 40000, MatchForm::Far)) << "command 14 needs the toggle";
    s.ok(s.w.toggle());
    EXPECT_EQ(s.w.model().ShortCodeToggle, 1);
    for (uint32_t d : {32768u, 39999u, 40000u})
        for (uint32_t len : {5u, 6u, 36u, 260u})
            s.ok(s.w.match(len, d, MatchForm::Far));
    EXPECT_FALSE(s.w.match(4, 33000, MatchForm::Far));
    EXPECT_FALSE(s.w.match(261, 33000, MatchForm::Far));
    EXPECT_FALSE(s.w.match(5, 32767, MatchForm::Far));
    // With the toggle set, the set-1 command 1 is sent as 1010; the set-2 command 3 as well.
    s.ok(s.w.match(3, 7, MatchForm::Short));
    for (int i = 0; i < 20; i++)
        s.ok(s.w.match(10, 3, MatchForm::Short));  // AvgShortLen climbs past 37
    EXPECT_GE(s.w.model().AvgShortLen, 37);
    s.ok(s.w.match(5, 9, MatchForm::Short));
    s.ok(s.w.toggle());                             // and back
    EXPECT_EQ(s.w.model().ShortCodeToggle, 0);
    s.ok(s.w.match(5, 9, MatchForm::Short));
    s.literals(3);
    EXPECT_EQ(s.w.stats().toggles, 2u);
    EXPECT_EQ(s.w.stats().far_matches, 12u);
    EXPECT_GT(s.w.stats().second_short_set, 0u);
    s.check("toggle");
    // A far match in Auto form sets the toggle itself; the toggle survives into the next
    // solid file.
    s.ok(s.w.match(100, 50000));
    EXPECT_EQ(s.w.model().ShortCodeToggle, 1);
    s.check("auto far");
    s.ok(s.w.match(20, 65535, MatchForm::Far));
    s.check("toggle kept");
}

TEST(Unpack15Writer, RepeatCount)
{
    Script s(1000);
    s.ok(s.w.match(4, 100, MatchForm::Short));
    s.ok(s.w.repeat());                    // command 9: RepeatCount 1
    s.ok(s.w.repeat());                    // 2
    EXPECT_EQ(s.w.model().RepeatCount, 2);
    s.ok(s.w.repeat());                    // the repeat bit 1
    s.ok(s.w.repeat());
    EXPECT_EQ(s.w.model().RepeatCount, 2);
    s.ok(s.w.repeat(true));                // bit 0, then command 9: 3
    EXPECT_EQ(s.w.model().RepeatCount, 3);
    s.ok(s.w.repeat());                    // no repeat bits from 3 on: command 9, 4
    EXPECT_EQ(s.w.model().RepeatCount, 4);
    s.ok(s.w.match(6, 30, MatchForm::Short));
    EXPECT_EQ(s.w.model().RepeatCount, 0);
    // Every other short command at RepeatCount 2 starts with the repeat bit 0.
    struct After {
        const char* what;
        std::function<bool(Unpack15Writer&)> send;
    };
    const After afters[] = {
        {"short", [](Unpack15Writer& w) { return w.match(3, 200, MatchForm::Short); }},
        {"ring", [](Unpack15Writer& w) { return w.match(7, 30, MatchForm::Ring); }},
        {"toggle", [](Unpack15Writer& w) { return w.toggle(); }},
        {"far", [](Unpack15Writer& w) { return w.match(9, 40000, MatchForm::Far); }},
        {"toggle back", [](Unpack15Writer& w) { return w.toggle(); }},
        {"long", [](Unpack15Writer& w) { return w.match(20, 500, MatchForm::Long); }},
        {"literal", [](Unpack15Writer& w) { return w.literal('q'); }},
    };
    for (const After& a : afters) {
        s.ok(s.w.repeat());
        s.ok(s.w.repeat());
        ASSERT_EQ(s.w.model().RepeatCount, 2) << a.what;
        ASSERT_TRUE(a.send(s.w)) << a.what << ": " << s.w.last_error();
    }
    EXPECT_EQ(s.w.model().RepeatCount, 2) << "long matches and literals keep the count";
    // Literal mode between: literals, escape matches and the way out keep the count.
    s.ok(s.w.repeat());
    ASSERT_EQ(s.w.model().RepeatCount, 2);
    for (int i = 0; i < 100 && !s.w.model().LiteralMode; i++)
        s.literals(1);
    ASSERT_EQ(s.w.model().LiteralMode, 1);
    s.ok(s.w.match(4, 77, MatchForm::Escape));
    s.ok(s.w.leave_literal_mode());
    EXPECT_EQ(s.w.model().RepeatCount, 2);
    uint64_t by_bit = s.w.stats().repeats_by_bit;
    s.ok(s.w.repeat());
    EXPECT_EQ(s.w.stats().repeats_by_bit, by_bit + 1);
    // The count is 8 bits wide: from 3, 253 more commands 9 wrap it to 0, and two more
    // bring back the repeat bit.
    s.ok(s.w.repeat(true));
    ASSERT_EQ(s.w.model().RepeatCount, 3);
    for (int i = 0; i < 255; i++)
        s.ok(s.w.repeat());
    EXPECT_EQ(s.w.model().RepeatCount, 2);
    s.ok(s.w.repeat());
    EXPECT_EQ(s.w.stats().repeats_by_bit, by_bit + 2);
    s.ok(s.w.match(3, 3, MatchForm::Short));
    EXPECT_GE(s.w.stats().repeat_bits_zero, 5u);
    EXPECT_EQ(s.w.stats().repeats_by_bit, 7u);
    s.check("repeat count");
    // RepeatCount does not survive into the next file; the last match does.
    EXPECT_EQ(s.w.model().RepeatCount, 0);
    s.ok(s.w.repeat());
    s.ok(s.w.repeat());
    s.ok(s.w.repeat());
    s.check("repeat into the next file");
}

TEST(Unpack15Writer, LiteralModeEntryEscapesAndExit)
{
    Script s(10000);
    // Leave whatever mode the start left, then count literals: the mode begins at a literal
    // that takes the last bit of a flag byte with LiteralRun >= 16.
    if (s.w.model().LiteralMode)
        s.ok(s.w.leave_literal_mode());
    s.ok(s.w.match(4, 10, MatchForm::Short));
    EXPECT_FALSE(s.w.leave_literal_mode());
    uint64_t entries = s.w.stats().mode_entries;
    int n = 0;
    while (!s.w.model().LiteralMode && n < 100) {
        bool before = s.w.model().LiteralRun >= 16 && s.w.model().FlagBitsLeft <= 2;
        s.literals(1);
        n++;
        if (s.w.model().LiteralMode) {
            EXPECT_TRUE(before);
        }
    }
    EXPECT_GE(n, 17);
    EXPECT_EQ(s.w.stats().mode_entries, entries + 1);
    EXPECT_EQ(s.w.model().FlagBitsLeft, 0);
    uint8_t run = s.w.model().LiteralRun;
    // Literal mode: literals, the byte of rank 255 (range value 256), escape matches of 3
    // and 4 bytes over the whole distance range.
    s.literals(30);
    uint8_t last_rank = uint8_t(s.w.model().ByteRanks[255] >> 8);
    s.ok(s.w.literal(last_rank));
    for (uint32_t d : {1u, 2u, 31u, 32u, 33u, 1000u, 8191u}) {
        s.ok(s.w.match(3, d, MatchForm::Escape));
        s.ok(s.w.match(4, d, MatchForm::Escape));
    }
    EXPECT_FALSE(s.w.match(5, 100, MatchForm::Escape));
    EXPECT_FALSE(s.w.match(3, 8192, MatchForm::Escape));
    EXPECT_EQ(s.w.model().LiteralRun, run) << "literal mode leaves LiteralRun alone";
    EXPECT_EQ(s.w.model().last_dist, 10) << "escape matches leave the last match alone";
    s.literals(5);
    s.check("ends in literal mode");
    // The next file starts in normal mode.
    EXPECT_EQ(s.w.model().LiteralMode, 0);
    s.literals(40);
    s.ok(s.w.match(3, 50));                 // Auto: an escape match while in literal mode
    EXPECT_EQ(s.w.model().LiteralMode, 1);
    s.ok(s.w.match(40, 50));                // Auto: leaves literal mode for a long match
    EXPECT_EQ(s.w.model().LiteralMode, 0);
    EXPECT_EQ(s.w.model().LiteralRun, 0);
    s.literals(40);
    s.ok(s.w.leave_literal_mode());
    s.ok(s.w.repeat());
    s.literals(40);
    s.ok(s.w.toggle());                     // leaves literal mode first
    s.literals(2);
    EXPECT_GE(s.w.stats().mode_exits, 3u);
    s.check("escapes and exits");
}

TEST(Unpack15Writer, RankRenormalisation)
{
    Script s;
    // ByteRanks: one byte used past counter 161.
    for (int i = 0; i < 400; i++)
        s.ok(s.w.literal(i % 7 == 0 ? 'b' : 'a'));
    EXPECT_GE(s.w.stats().byte_renormalisations, 2u);
    // FlagRanks: more than 255 fetches of the same flag byte (00 00 00 00: short matches).
    for (int i = 0; i < 1200; i++)
        s.ok(s.w.match(2 + i % 3, 1 + i % 5, MatchForm::Short));
    EXPECT_GE(s.w.stats().flag_renormalisations, 1u);
    // LongDistRanks: more than 255 uses of one high part.
    for (int i = 0; i < 700; i++)
        s.ok(s.w.match(12 + i % 50, 1000 + i % 100, MatchForm::Long));
    EXPECT_GE(s.w.stats().long_dist_renormalisations, 2u);
    s.check("renormalisation");
}

TEST(Unpack15Writer, DistanceRangesOfEachForm)
{
    Script s(66000);
    std::mt19937 rng(3);
    // Long matches: every high part, the +8 up to 256 and the FarThreshold boundaries.
    auto long_adjust = [&](uint32_t d) { return (d >= s.w.model().FarThreshold ? 1u : 0u) + (d <= 256 ? 8u : 0u); };
    auto ring_adjust = [&](uint32_t d) { return (d > 256 ? 1u : 0u) + (d >= s.w.model().FarThreshold ? 1u : 0u); };
    const uint32_t edges[] = {1, 2, 127, 128, 255, 256, 257, 0x1FFF, 0x2000, 0x2001, 0x2002, 0x7EFF, 0x7F00, 0x7F01, 32767};
    for (int round = 0; round < 3; round++) {
        for (uint32_t d : edges) {
            s.ok(s.w.match(3 + long_adjust(d), d, MatchForm::Long));
            s.ok(s.w.match(3 + long_adjust(d) + rng() % 256, d, MatchForm::Long));
            EXPECT_FALSE(s.w.match(2 + long_adjust(d), d, MatchForm::Long));
            EXPECT_FALSE(s.w.match(259 + long_adjust(d), d, MatchForm::Long));
        }
        for (int i = 0; i < 300; i++)
            s.ok(s.w.match(20 + rng() % 200, 1 + rng() % 32767, MatchForm::Long));
        s.literals(50);
    }
    EXPECT_FALSE(s.w.match(20, 32768, MatchForm::Long));
    // Short matches: 1..256.
    for (uint32_t d : {1u, 2u, 100u, 255u, 256u})
        for (uint32_t len = 2; len <= 10; len++)
            s.ok(s.w.match(len, d, MatchForm::Short));
    EXPECT_FALSE(s.w.match(2, 257, MatchForm::Short));
    EXPECT_FALSE(s.w.match(11, 5, MatchForm::Short));
    // Ring matches: every slot, both length adjustments, the shortest and longest lengths.
    for (uint32_t d : {5u, 256u, 257u, 0x2000u, 0x2001u, 0x7F00u, 32767u, 40000u}) {
        if (d < 32768)
            s.ok(s.w.match(30, d, MatchForm::Long));
        else
            s.ok(s.w.match(30, d));              // through the toggle and command 14: no ring
        s.ok(s.w.match(11, 3, MatchForm::Long));
        s.ok(s.w.match(4, 9, MatchForm::Short));
        s.ok(s.w.match(5, 10, MatchForm::Short));
        if (d >= 32768) {
            EXPECT_FALSE(s.w.match(10, d, MatchForm::Ring)) << "command 14 leaves the ring alone";
            continue;
        }
        // The ring, newest first: 10, 9, 3, d.
        s.ok(s.w.match(2 + ring_adjust(d), d, MatchForm::Ring));             // command 13
        s.ok(s.w.match(255 + ring_adjust(d), d, MatchForm::Ring));           // 10: d, d, 10, 9
        s.ok(s.w.match(7, 10, MatchForm::Ring));                             // 12: 10, d, d, 9
        s.ok(s.w.match(2 + ring_adjust(d) + rng() % 254, d, MatchForm::Ring)); // 11
        EXPECT_FALSE(s.w.match(256 + ring_adjust(d), d, MatchForm::Ring));
        EXPECT_FALSE(s.w.match(1 + ring_adjust(d), d, MatchForm::Ring));
    }
    EXPECT_FALSE(s.w.match(5, 12345, MatchForm::Ring));
    for (int j = 0; j < 4; j++)
        EXPECT_GT(s.w.stats().ring_matches[j], 0u) << "command " << 10 + j;
    for (int set = 0; set < 3; set++)
        EXPECT_GT(s.w.stats().long_by_set[set], 0u) << "distance rank set " << set;
    for (int set = 0; set < 3; set++)
        EXPECT_GT(s.w.stats().long_length_sets[set], 0u) << "length code set " << set;
    EXPECT_GT(s.w.stats().long_far_threshold, 0u);
    s.literals(1);
    s.check("distance ranges");
}

TEST(Unpack15Writer, FarThresholdFollowsFarStat)
{
    // Long matches of length code 0 within FarThreshold raise FarStat; past 0xB0 the
    // threshold becomes 0x7F00 whatever the other statistics say. Literals of rank 0 keep
    // AvgByteRank low, so only FarStat can set it.
    Script s(300);
    for (int i = 0; i < 3000; i++)
        s.ok(s.w.literal('e'));
    ASSERT_LT(s.w.model().AvgByteRank, 0x2A00);
    s.ok(s.w.match(13, 200, MatchForm::Long));
    EXPECT_EQ(s.w.model().FarThreshold, 0x2001);
    for (int i = 0; i < 400; i++) {
        uint32_t d = 257 + uint32_t(i) % 3000;
        uint32_t adj = d >= s.w.model().FarThreshold ? 1 : 0;
        s.ok(s.w.match(3 + adj, d, MatchForm::Long));
    }
    EXPECT_GT(s.w.model().FarStat, 0xB0);
    EXPECT_EQ(s.w.model().FarThreshold, 0x7F00);
    // Other length codes (but 1 and 4) wear it down again.
    for (int i = 0; i < 400; i++)
        s.ok(s.w.match(3 + 2 + 8, 100, MatchForm::Long));
    EXPECT_LT(s.w.model().FarStat, 0xB0);
    s.check("far statistic");
}

TEST(Unpack15Writer, FarStatAtItsBoundaries)
{
    // Long matches of length code 0 at exactly FarThreshold count as within it (FarStat
    // goes up); FarStat 0xB0 is not above 0xB0, 0xB1 is. Literals of rank 0 keep
    // AvgByteRank below 0x2A00 so that FarStat alone sets the threshold.
    Script s(33000);
    for (int i = 0; i < 3000; i++)
        s.ok(s.w.literal('e'));
    s.ok(s.w.match(13, 200, MatchForm::Long)); // length code 2 at distance 200: FarStat stays 0
    ASSERT_EQ(s.w.model().FarThreshold, 0x2001);
    ASSERT_EQ(s.w.model().FarStat, 0);
    for (int i = 1; i <= 177; i++) {
        s.ok(s.w.match(4, 0x2001, MatchForm::Long)); // 3 + 1 at the threshold: code 0
        ASSERT_EQ(s.w.model().FarStat, i);
        ASSERT_EQ(s.w.model().FarThreshold, 0x2001) << "FarStat before this match: " << i - 1;
    }
    s.ok(s.w.match(4, 0x2001, MatchForm::Long)); // FarStat was 0xB1
    EXPECT_EQ(s.w.model().FarThreshold, 0x7F00);
    uint16_t far = s.w.model().FarStat;
    s.ok(s.w.match(4, 0x7F00, MatchForm::Long)); // at the new threshold: up
    EXPECT_EQ(s.w.model().FarStat, far + 1);
    s.ok(s.w.match(4, 0x7F01, MatchForm::Long)); // above it: down
    EXPECT_EQ(s.w.model().FarStat, far);
    s.ok(s.w.match(3, 0x7EFF, MatchForm::Long)); // below it: no extra length, up
    EXPECT_EQ(s.w.model().FarStat, far + 1);
    s.check("FarStat boundaries");
}

TEST(Unpack15Writer, LiteralCodeSetsFollowAvgByteRank)
{
    // Rank-0 literals take AvgByteRank down to RangeH0, random ones up to RangeH4.
    Script s;
    for (int i = 0; i < 3000; i++)
        s.ok(s.w.literal('z'));
    s.literals(5000);
    s.ok(s.w.match(50, 40, MatchForm::Long));
    for (int set = 0; set < 5; set++)
        EXPECT_GT(s.w.stats().literal_sets[set], 0u) << "literal set " << set;
    s.check("literal code sets");
}

TEST(Unpack15Writer, FilesOfSizeZero)
{
    Script s;
    s.check("size 0, fresh");
    EXPECT_EQ(s.d.st.FlagRanks[1], 0xFF00) << "no flag byte was fetched";
    s.literals(100);
    s.check("after size 0");
    s.check("size 0, solid");
    s.ok(s.w.repeat());
    s.literals(1);
    s.check("after a solid size 0");
    // A fresh file of size 0 after others resets the record and the window.
    s.w.begin_file(false);
    s.solid = false;
    s.check("size 0, fresh again");
    EXPECT_EQ(s.d.st.AvgByteRank, 0x3500);
}

TEST(Unpack15Writer, SolidChainOfFiles)
{
    // Corpus files and generated ones packed as one stream; each file is decoded on the
    // record and window the previous one left. Matches reach back into earlier files.
    std::mt19937 rng(9);
    std::vector<std::vector<uint8_t>> files = {corpus("fields.c"), corpus("grammar.lsp"), {}, corpus("xargs.1"),
                                               words(rng, 30000), random_bytes(rng, 70000), corpus("fields.c"),
                                               std::vector<uint8_t>(5, 'a'), corpus("cp.html")};
    Unpack15Writer w;
    Decoding d;
    for (size_t i = 0; i < files.size(); i++) {
        w.begin_file(i > 0);
        w.pack(files[i].data(), files[i].size());
        std::vector<uint8_t> packed = w.end_file();
        d.file(w, packed, i > 0, "file " + std::to_string(i));
        EXPECT_TRUE(w.output() == files[i]);
    }
    EXPECT_GT(w.stats().far_matches, 0u) << "the second fields.c copies the first, over 65536 bytes back";
    EXPECT_EQ(d.files, int(files.size()));
}

TEST(Unpack15Writer, SuspensionInsideLargeFiles)
{
    // Capture mode on files of more than 65264 bytes: every flush inside the loop suspends
    // the decoder, which resumes where it stopped; the bytes and the record come out as in
    // one call. The second file continues the stream across the window's wrap.
    std::mt19937 rng(21);
    std::vector<std::vector<uint8_t>> files = {corpus("alice29.txt"), words(rng, 200000)};
    Unpack15Writer w;
    Unpack15State st;
    std::vector<uint8_t> window(UNPACK15_WINDOW_SIZE);
    for (size_t i = 0; i < files.size(); i++) {
        w.begin_file(i > 0);
        w.pack(files[i].data(), files[i].size());
        std::vector<uint8_t> packed = w.end_file();
        MemoryChannels ch;
        ch.set_input(packed);
        ch.state = &st;
        ch.suspend = true;
        st.RemainingOutput = uint32_t(files[i].size());
        st.UnpackSuspended = 0;
        int calls = 0;
        do {
            Unpack15(window.data(), st, memory_read, memory_write, &ch, i > 0 ? 1 : 0);
            calls++;
        } while (st.RemainingOutput > 0 && calls < 100);
        EXPECT_EQ(calls, int(files[i].size() / 65264) + 1) << i;
        EXPECT_TRUE(ch.out == files[i]) << i;
        st.UnpackSuspended = 0;
        EXPECT_EQ(model_difference(w.model(), st), "") << i;
    }
}
