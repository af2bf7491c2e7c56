// Differential archives of the 1.5 method (2.0-format archives whose entries have unpack
// version 15): every file must decode to the unpacked size and CRC-32 stored in its header
// by an independent decoder. In the solid archive every file after the first continues the
// stream of the one before it; some of its files end inside a match, one goes on over the
// stale bytes past its packed data, one has size 0.
#include <gtest/gtest.h>

#include "archive/checksum.h"
#include "support/test_support.h"
#include "reference/unpack15_walker.h"

using namespace unpack15_testing;

namespace {

WalkedArchive load(const char* name)
{
    return walk_archive(testing_support::read_bytes(testing_support::data_path(name)));
}

// Decodes every file of the archive on one record and window, as extraction does (solid
// when the archive is solid and the file is not the first). With `capture`, the write
// channel suspends the decoder at every flush and the file is resumed until it is done.
std::vector<std::vector<uint8_t>> decode_all(const WalkedArchive& a, bool capture, int* total_calls = nullptr)
{
    Unpack15State st;
    std::vector<uint8_t> window(UNPACK15_WINDOW_SIZE);
    std::vector<std::vector<uint8_t>> outs;
    for (size_t i = 0; i < a.files.size(); i++) {
        const WalkedFile& f = a.files[i];
        bool solid = a.solid() && i > 0;
        uint16_t start = st.flush_pos;
        MemoryChannels ch;
        ch.set_input(f.packed);
        ch.state = &st;
        ch.suspend = capture;
        st.RemainingOutput = f.unp_size;
        st.UnpackSuspended = 0;
        int calls = 0;
        do {
            Unpack15(window.data(), st, memory_read, memory_write, &ch, solid ? 1 : 0);
            calls++;
            if (total_calls)
                ++*total_calls;
        } while (capture && st.RemainingOutput > 0 && calls < 1000);
        EXPECT_EQ(st.RemainingOutput, 0u) << f.name;
        // The stream goes on from the flush position: the window holds this file's bytes
        // just before it (the next file of a solid stream, or a packer, continues there).
        if (!solid)
            start = 0;
        for (size_t k = 0; k < ch.out.size() && k < UNPACK15_WINDOW_SIZE; k++)
            if (window[(start + k) & 0xFFFF] != ch.out[k]) {
                ADD_FAILURE() << f.name << ": window and output differ at " << k;
                break;
            }
        outs.push_back(std::move(ch.out));
    }
    return outs;
}

void check_archive(const char* name, bool want_solid)
{
    WalkedArchive a = load(name);
    ASSERT_EQ(a.format, 2) << name << " is in the 2.0 archive format";
    ASSERT_EQ(a.solid(), want_solid);
    ASSERT_EQ(a.files.size(), 40u);
    std::vector<std::vector<uint8_t>> outs = decode_all(a, false);
    for (size_t i = 0; i < a.files.size(); i++) {
        const WalkedFile& f = a.files[i];
        EXPECT_EQ(f.unp_ver, 15) << f.name;
        EXPECT_EQ(a.solid() && i > 0, (f.flags & 0x10) != 0) << f.name << ": solid flag";
        EXPECT_EQ(outs[i].size(), f.unp_size) << f.name;
        EXPECT_EQ(crc32_of(outs[i].data(), outs[i].size()), f.file_crc) << f.name;
    }
}

} // namespace

TEST(Unpack15Golden, PlainArchive) { check_archive("golden/random/rnd-plain15.vex", false); }
TEST(Unpack15Golden, SolidArchive) { check_archive("golden/random/rnd-solid15.vex", true); }

TEST(Unpack15Golden, CaptureModeGivesTheSameBytes)
{
    // No file of the chain reaches 65264 bytes, so only final flushes run (and they do not
    // suspend); the write channel's flag, set by every final flush, is cleared before each
    // file. Suspension inside a file is pinned by the hand-built streams.
    WalkedArchive a = load("golden/random/rnd-solid15.vex");
    int calls = 0;
    EXPECT_EQ(decode_all(a, true, &calls), decode_all(a, false));
    EXPECT_EQ(calls, 40);
}

TEST(Unpack15Golden, OldFormatArchive)
{
    // The same packed data in a 1.x-format archive: version byte 2 gives unpack version 13,
    // decoded by the same decoder; the 16-bit checksum of the output is the stored one.
    WalkedArchive src = load("golden/random/rnd-plain15.vex");
    std::vector<std::vector<uint8_t>> outs = decode_all(src, false);
    std::vector<WalkedFile> files;
    for (size_t i : {0, 1, 3, 4, 9}) {
        WalkedFile f = src.files[i];
        f.flags = 0;
        f.file_crc = checksum(0, outs[i].data(), outs[i].size(), CHECKSUM_OLD);
        files.push_back(f);
    }
    WalkedArchive old = walk_archive(build_old_archive(files, 0));
    ASSERT_EQ(old.format, 1);
    ASSERT_EQ(old.files.size(), files.size());
    std::vector<std::vector<uint8_t>> got = decode_all(old, false);
    for (size_t i = 0; i < files.size(); i++) {
        EXPECT_EQ(old.files[i].name, files[i].name);
        EXPECT_EQ(old.files[i].unp_ver, 13);
        EXPECT_EQ(old.files[i].method, '3');
        EXPECT_EQ(got[i].size(), old.files[i].unp_size);
        EXPECT_EQ(checksum(0, got[i].data(), got[i].size(), CHECKSUM_OLD), old.files[i].file_crc) << files[i].name;
    }
}
