// How output leaves the window: the compact decoder's flushes below 270 bytes of room, the
// paged decoder's 32 KB halves of each 64 KB pass, suspension in capture mode and its
// resumption, the abort, failing channels, the bound on steps without output, and counters
// of files of 2 GiB and more.
#include "reference/test_streams.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace testing_unpack;

namespace {

// n literals 'A', each a 1-bit code.
std::vector<uint8_t> literal_run(uint32_t n)
{
    BitWriter w;
    std::vector<uint8_t> l(374);
    l['A'] = 1;
    l[269] = 1;
    put_table_header(w, false, 1, false, l, {}, true);
    for (uint32_t i = 0; i < n; i++) w.put(0, 1);
    return w.bytes();
}

constexpr uint32_t kRun = 200000;

} // namespace

// The first flush comes when the room before the unflushed bytes drops below 270: at
// position 65267. Later flushes are split at the end of the window.
TEST(Unpack20Flush, CompactFlushesBelow270BytesOfRoom)
{
    auto st = std::make_unique<Unpack20State>();
    MemoryChannels ch;
    ch.start(literal_run(kRun), kRun);
    EXPECT_EQ(Unpack20Compact(*st, ch.io, false), UnpackStatus::Done);
    EXPECT_EQ(ch.write_sizes, (std::vector<size_t>{65267, 269, 64998, 538, 64729, 807, 3392}));
    EXPECT_EQ(ch.out, std::vector<uint8_t>(kRun, 'A'));
    EXPECT_EQ(ch.io.RemainingOutput, 0u);
    EXPECT_TRUE(st->window_holds_data);
    EXPECT_TRUE(st->window_wrapped);
    EXPECT_EQ(st->flush_pos, st->write_pos);
}

TEST(Unpack20Flush, PagedFlushesEachPassInHalves)
{
    auto st = std::make_unique<Unpack20State>();
    MemoryChannels ch;
    ch.start(literal_run(kRun), kRun);
    EXPECT_EQ(Unpack20Paged(*st, ch.io, false), UnpackStatus::Done);
    EXPECT_EQ(ch.write_sizes, (std::vector<size_t>{32768, 32768, 32768, 32768, 32768, 32768, 3392}));
    EXPECT_EQ(ch.out, std::vector<uint8_t>(kRun, 'A'));
    EXPECT_EQ(ch.io.RemainingOutput, 0u);
}

// A flush that comes due right after the window wraps: the first file leaves the flush and
// write positions at 270; the second wraps the window to 0, where 270 bytes of room are left
// (no flush yet), and must flush at the next step, before any unflushed byte is overwritten.
TEST(Unpack20Flush, FlushDueJustAfterTheWrap)
{
    FlatStream a;
    a.lz_header();
    Expect e;
    for (int i = 0; i < 270; i++) {
        a.literal(uint8_t(i));
        e.literal(uint8_t(i));
    }
    FlatStream b;
    for (int i = 0; i < 70000; i++) {
        b.literal(uint8_t(i * 7 + i / 256));
        e.literal(uint8_t(i * 7 + i / 256));
    }
    auto st = std::make_unique<Unpack20State>();
    EXPECT_EQ(unpack_file(*st, false, false, 270, a.bytes()), std::vector<uint8_t>(e.out.begin(), e.out.begin() + 270));
    ASSERT_EQ(st->flush_pos, 270);
    MemoryChannels ch;
    ch.start(b.bytes(), 70000);
    EXPECT_EQ(Unpack20Compact(*st, ch.io, true), UnpackStatus::Done);
    EXPECT_EQ(ch.write_sizes[0], 65266u); // 270..65535, at write position 1
    EXPECT_EQ(ch.write_sizes[1], 1u);
    EXPECT_TRUE(ch.out == std::vector<uint8_t>(e.out.begin() + 270, e.out.end()));
}

// In capture mode the write channel sets UnpackSuspended; the compact decoder returns after
// each flush inside the loop, with its counter in RemainingOutput, and resumes when called
// again. The final flush does not suspend.
TEST(Unpack20Flush, SuspensionAndResumption)
{
    auto st = std::make_unique<Unpack20State>();
    MemoryChannels ch;
    ch.start(literal_run(kRun), kRun);
    ch.capture = true;
    std::vector<UnpackStatus> results;
    std::vector<uint32_t> remaining;
    std::vector<size_t> pieces_per_call;
    for (int call = 0; call < 10; call++) {
        size_t before = ch.write_sizes.size();
        UnpackStatus s = Unpack20Compact(*st, ch.io, false);
        results.push_back(s);
        remaining.push_back(ch.io.RemainingOutput);
        pieces_per_call.push_back(ch.write_sizes.size() - before);
        if (s != UnpackStatus::Suspended) break;
    }
    EXPECT_EQ(results, (std::vector<UnpackStatus>{UnpackStatus::Suspended, UnpackStatus::Suspended,
                                                   UnpackStatus::Suspended, UnpackStatus::Done}));
    // The counter after n bytes is size - n.
    EXPECT_EQ(remaining, (std::vector<uint32_t>{kRun - 65267, kRun - 130534, kRun - 195801, 0}));
    EXPECT_EQ(pieces_per_call, (std::vector<size_t>{1, 2, 2, 2}));
    EXPECT_EQ(ch.out, std::vector<uint8_t>(kRun, 'A'));
    // The pieces lie in the window itself, where the consumer reads them in place.
    ASSERT_EQ(ch.pieces.size(), 7u);
    EXPECT_EQ(ch.pieces[0], st->window);
    EXPECT_EQ(ch.pieces[1], st->window + 65267);
    EXPECT_EQ(ch.pieces[2], st->window);
}

// A capture-mode consumer may resume a solid chain: suspended calls of file after file give
// the same bytes as plain calls.
TEST(Unpack20Flush, SuspensionInsideASolidChain)
{
    FlatStream a;
    a.lz_header();
    uint32_t x = 7;
    for (int i = 0; i < 30000; i++) {
        x = x * 69069 + 1;
        if (x >> 30) a.literal(uint8_t(x >> 22));
        else a.match(int((x >> 8) % 28), 0, int((x >> 12) % 30), 0);
    }
    std::vector<uint8_t> first = a.bytes();
    std::vector<uint8_t> second(first.begin() + 100, first.end()); // any bits decode
    uint32_t sizes[2] = {150000, 90000};
    std::vector<uint8_t> files[2] = {first, second};

    auto plain = std::make_unique<Unpack20State>();
    auto captured = std::make_unique<Unpack20State>();
    for (int f = 0; f < 2; f++) {
        std::vector<uint8_t> want = unpack_file(*plain, false, f > 0, sizes[f], files[f]);
        MemoryChannels ch;
        ch.start(files[f], sizes[f]);
        ch.capture = true;
        int calls = 0;
        while (Unpack20Compact(*captured, ch.io, f > 0) == UnpackStatus::Suspended) calls++;
        EXPECT_GT(calls, 0);
        EXPECT_EQ(ch.out, want) << f;
    }
}

// The progress display sets UnpackAborted during a write: the compact decoder returns after
// that flush; the paged one ends its loop at the next test and runs the end-of-file steps.
// Either way the file is over: the counter is 0.
TEST(Unpack20Flush, Abort)
{
    {
        auto st = std::make_unique<Unpack20State>();
        MemoryChannels ch;
        ch.start(literal_run(kRun), kRun);
        ch.abort_after = 0;
        EXPECT_EQ(Unpack20Compact(*st, ch.io, false), UnpackStatus::Aborted);
        EXPECT_EQ(ch.out.size(), 65267u);
        EXPECT_EQ(ch.io.RemainingOutput, 0u);
    }
    {
        auto st = std::make_unique<Unpack20State>();
        MemoryChannels ch;
        ch.start(literal_run(kRun), kRun);
        ch.abort_after = 0;
        EXPECT_EQ(Unpack20Paged(*st, ch.io, false), UnpackStatus::Aborted);
        EXPECT_EQ(ch.write_sizes, (std::vector<size_t>{32768, 32768}));
        EXPECT_EQ(ch.io.RemainingOutput, 0u);
    }
}

// Files of 2 GiB and more: the counter is unsigned, so such a file decodes like any other
// (a signed counter would have ended it before its first byte). The compact decoder counts
// down from the size in capture mode; the abort ends both forms.
TEST(Unpack20Flush, SizesOf2GiBAndMore)
{
    for (uint32_t size : {0x80000000u, 3000000000u, 0xFFFFFFFFu}) {
        {
            auto st = std::make_unique<Unpack20State>();
            MemoryChannels ch;
            ch.start(literal_run(kRun), size);
            ch.capture = true;
            EXPECT_EQ(Unpack20Compact(*st, ch.io, false), UnpackStatus::Suspended) << size;
            EXPECT_EQ(ch.io.RemainingOutput, size - 65267) << size;
            EXPECT_EQ(Unpack20Compact(*st, ch.io, false), UnpackStatus::Suspended) << size;
            EXPECT_EQ(ch.io.RemainingOutput, size - 130534) << size;
            ch.abort_after = 0;
            EXPECT_EQ(Unpack20Compact(*st, ch.io, false), UnpackStatus::Aborted) << size;
            EXPECT_EQ(ch.io.RemainingOutput, 0u);
            EXPECT_EQ(ch.out, std::vector<uint8_t>(195801, 'A')) << size;
        }
        {
            auto st = std::make_unique<Unpack20State>();
            MemoryChannels ch;
            ch.start(literal_run(kRun), size);
            ch.abort_after = 3;
            EXPECT_EQ(Unpack20Paged(*st, ch.io, false), UnpackStatus::Aborted) << size;
            EXPECT_EQ(ch.write_sizes, (std::vector<size_t>{32768, 32768, 32768, 32768})) << size;
            EXPECT_EQ(ch.out, std::vector<uint8_t>(131072, 'A')) << size;
        }
    }
}

// An unpacked size of exactly 2 GB starts the decoders' inner counter without overflow:
// the file decodes like any long one until the abort, which leaves the count at 0.
TEST(Unpack20Flush, UnpackedSizeOfTwoGigabytes)
{
    for (bool paged : {false, true}) {
        SCOPED_TRACE(paged);
        auto st = std::make_unique<Unpack20State>();
        MemoryChannels ch;
        ch.start(literal_run(kRun), 0x80000000u);
        ch.abort_after = 0;
        UnpackStatus s = paged ? Unpack20Paged(*st, ch.io, false) : Unpack20Compact(*st, ch.io, false);
        EXPECT_EQ(s, UnpackStatus::Aborted);
        EXPECT_EQ(ch.out, std::vector<uint8_t>(paged ? 65536 : 65267, 'A'));
        EXPECT_EQ(ch.io.RemainingOutput, 0u);
    }
}

TEST(Unpack20Flush, FailingChannelsStopTheFile)
{
    struct Case {
        bool paged;
        int fail_read_after;
        int fail_write_after;
        UnpackStatus want;
        size_t bytes_out;
    };
    const Case cases[] = {
        {false, 0, -1, UnpackStatus::ReadFailed, 0},  // the first fill fails
        {true, 0, -1, UnpackStatus::ReadFailed, 0},
        {false, 1, -1, UnpackStatus::ReadFailed, 0},  // the first refill fails
        {false, -1, 0, UnpackStatus::WriteFailed, 0},
        {false, -1, 1, UnpackStatus::WriteFailed, 65267},
        {true, -1, 1, UnpackStatus::WriteFailed, 32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.paged << " " << c.fail_read_after << " " << c.fail_write_after);
        auto st = std::make_unique<Unpack20State>();
        MemoryChannels ch;
        ch.start(literal_run(kRun), kRun);
        ch.fail_read_after = c.fail_read_after;
        ch.fail_write_after = c.fail_write_after;
        UnpackStatus s = c.paged ? Unpack20Paged(*st, ch.io, false) : Unpack20Compact(*st, ch.io, false);
        EXPECT_EQ(s, c.want);
        EXPECT_EQ(ch.out.size(), c.bytes_out);
    }
}

// Past the end of the data, a stream that only switches tables would never produce a byte:
// zero bytes decode as a header whose tables send every symbol back to the stale first
// symbol of the main list, 269. The file ends after a bounded number of such steps.
TEST(Unpack20Flush, StepsWithoutOutputPastTheEndAreBounded)
{
    for (bool paged : {false, true}) {
        SCOPED_TRACE(paged);
        BitWriter w;
        std::vector<uint8_t> l(374);
        l[269] = 1; // the only main symbol
        put_table_header(w, false, 1, false, l, {}, true);
        w.put(0, 1); // 269
        Chain chain;
        chain.paged = paged;
        UnpackStatus s;
        std::vector<uint8_t> out = chain.file(w.bytes(), 1000000, false, &s);
        EXPECT_EQ(s, UnpackStatus::Stalled);
        EXPECT_TRUE(out.empty());
    }
}
