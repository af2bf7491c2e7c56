// Listings of hand-assembled archives: recognition, flags, damage and cut archives.
#include "commands/commands.h"
#include "support/archive_builder.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace testing_support;

namespace {

RunResult list(ScratchDir& dir, const std::vector<uint8_t>& bytes, const char* command = "l",
               std::vector<std::string> extra = {})
{
    write_bytes(dir / "T.VEX", bytes);
    std::vector<std::string> args = {command};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("T.VEX");
    return run_vex(args, dir.path());
}

TEST(Listing, FlagsAndColumns)
{
    ScratchDir dir;
    ArchiveBuilder b;
    b.marker();
    b.main_header(0x08);
    auto enc = ArchiveBuilder::stored("SECRET.TXT", "abc");
    enc.flags |= 0x04;
    b.file(enc);
    auto d = ArchiveBuilder::directory("DIR");
    b.file(d);
    auto split = ArchiveBuilder::stored("BIG.BIN", "0123456789");
    split.flags |= 0x02;
    b.file(split);
    auto big = ArchiveBuilder::stored("SUB\\LONGER-NAME.TEXT", std::string(20000, 'x'));
    big.unp_size = 50;  // packed above 10000, unpacked below 100: ratio 0
    b.file(big);
    auto r = list(dir, b.bytes);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find(" 固  体压缩包! T.VEX\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n*SECRET.TXT          3        3  100% "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n DIR                 0        0    0%  06-15-20 12:34 .D...."), std::string::npos);
    EXPECT_NE(r.out.find("\n BIG.BIN            10       10  分离 "), std::string::npos);
    EXPECT_NE(r.out.find("\n LONGER-NAME.TEXT       50    20000    0% "), std::string::npos) << r.out;
    // The split file still counts here (it starts in this volume).
    EXPECT_NE(r.out.find("\n    4               63    20013    0%"), std::string::npos) << r.out;

    r = list(dir, b.bytes, "v");
    EXPECT_NE(r.out.find("\n SUB\\LONGER-NAME.TEXT\n                    50    20000    0% "), std::string::npos)
        << r.out;
}

TEST(Listing, EmptyAndUnmatched)
{
    ScratchDir dir;
    ArchiveBuilder b;
    b.marker();
    b.main_header(0);
    auto r = list(dir, b.bytes);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find(" 压缩包  T.VEX\n 0 个文件\n"), std::string::npos) << r.out;
    b.file(ArchiveBuilder::stored("A.TXT", "x"));
    write_bytes(dir / "T.VEX", b.bytes);
    r = run_vex({"l", "T.VEX", "*.C"}, dir.path());
    EXPECT_NE(r.out.find(" 0 个文件\n"), std::string::npos) << r.out;
}

TEST(Listing, OldFormatAndSelfExtracting)
{
    ScratchDir dir;
    ArchiveBuilder old;
    old.old_main(0);
    old.old_file("OLD.TXT", "hello");
    auto r = list(dir, old.bytes);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("\n OLD.TXT             5        5  100%  06-15-20 00:00 .....A 0000" ), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("m0  1.3"), std::string::npos) << r.out;

    ArchiveBuilder sfx;
    sfx.sfx_prefix(5000);
    sfx.marker();
    sfx.main_header(0x01);  // a self-extracting volume is a volume
    sfx.file(ArchiveBuilder::stored("IN.TXT", "data"));
    r = list(dir, sfx.bytes);
    EXPECT_NE(r.out.find(" 自解分  卷 T.VEX"), std::string::npos) << r.out;

    // A marker beyond the scan window is not found.
    ArchiveBuilder far;
    far.sfx_prefix(39 + 0x7FF0 - 3);
    far.marker();
    far.main_header(0);
    r = list(dir, far.bytes);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("不是 VEX 的压缩包!"), std::string::npos);

    // A file starting with "PK" is another archiver's.
    r = list(dir, std::vector<uint8_t>{'P', 'K', 3, 4, 0, 0, 0, 0});
    EXPECT_EQ(r.code, 1);
}

TEST(Listing, DamageIsReportedNeverFatal)
{
    ScratchDir dir;
    ArchiveBuilder b;
    b.marker();
    b.main_header(0);
    auto bad = ArchiveBuilder::stored("BAD.TXT", "abc");
    bad.wrong_crc = true;
    b.file(bad);
    b.file(ArchiveBuilder::stored("GOOD.TXT", "defg"));
    auto r = list(dir, b.bytes);
    EXPECT_NE(r.out.find(" BAD.TXT: 文件头信息已被破坏\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("GOOD.TXT"), std::string::npos);

    // A cut archive reports its end once.
    auto cut = b.bytes;
    cut.resize(cut.size() - 2);
    r = list(dir, cut);
    size_t first = r.out.find("压缩包文件尾部信息异常");
    EXPECT_NE(first, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("压缩包文件尾部信息异常", first + 1), std::string::npos);

    // Long names are checked whole: 100 and 1023 bytes are listed as they are, a name
    // longer than the host holds passes its check too (the listing shows its first 1023
    // bytes), and a long name whose header is damaged is reported; the walk goes on.
    ArchiveBuilder l;
    l.marker();
    l.main_header(0);
    l.file(ArchiveBuilder::stored(std::string(100, 'N'), "z"));
    l.file(ArchiveBuilder::stored(std::string(1023, 'M'), "z"));
    l.file(ArchiveBuilder::stored(std::string(1022, 'L') + "\\" + std::string(600, 'K'), "z"));
    auto damaged = ArchiveBuilder::stored(std::string(500, 'D'), "z");
    damaged.wrong_crc = true;
    l.file(damaged);
    l.file(ArchiveBuilder::stored("AFTER.TXT", "q"));
    r = list(dir, l.bytes, "v");
    EXPECT_NE(r.out.find("\n " + std::string(100, 'N') + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n " + std::string(1023, 'M') + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n " + std::string(1022, 'L') + "\\\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string(500, 'D') + ": 文件头信息已被破坏"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("文件头信息已被破坏"), r.out.find(std::string(500, 'D') + ": ") + 502) << r.out;
    EXPECT_NE(r.out.find("AFTER.TXT"), std::string::npos);
    EXPECT_NE(r.out.find("\n    5 "), std::string::npos) << r.out;

    // A block whose head_size is below 7 ends the walk.
    ArchiveBuilder s;
    s.marker();
    s.main_header(0);
    s.u16(0);
    s.u8(0x74);
    s.u16(0x8000);
    s.u16(3);
    r = list(dir, s.bytes);
    EXPECT_NE(r.out.find(" 0 个文件"), std::string::npos) << r.out;
}

// Sizes of 2 GiB and more are unsigned and the totals 64-bit. The last entry's packed
// data is a hole at the end of the archive file, so the test takes no disk space.
TEST(Listing, SizesOf2GiBAndMore)
{
    ScratchDir dir;
    ArchiveBuilder b;
    b.marker();
    b.main_header(0);
    auto huge = ArchiveBuilder::stored("HUGE.TXT", std::string(1000, 'h'));
    huge.unp_size = 3000000000u;
    huge.method = '5';
    b.file(huge);
    auto full = ArchiveBuilder::stored("FULL.BIN", "");
    full.unp_size = 0xFFFFFFFFu;
    full.pack_size = 3000000000u;
    b.file(full);
    write_bytes(dir / "T.VEX", b.bytes);
    ASSERT_EQ(truncate((dir / "T.VEX").c_str(), off_t(b.bytes.size()) + 3000000000), 0);
    for (const char* command : {"l", "v"}) {
        auto r = run_vex({command, "T.VEX"}, dir.path());
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find(" 3000000000     1000    0%  06-15-20 12:34 .....A"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" 4294967295 3000000000   69% "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\n    2       7294967295 3000001000   41%\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("压缩包文件尾部信息异常"), std::string::npos) << r.out;
    }
}

// The ratio of listings and the progress display, for every size and for 64-bit totals.
TEST(Listing, RatioOfEverySize)
{
    struct Case {
        uint64_t part, whole;
        int16_t scale, want;
    };
    const Case cases[] = {
        {0, 0, 100, 0},
        {5, 0, 100, 0},
        {3, 3, 100, 100},
        {4, 3, 100, 100},            // packed above unpacked
        {20000, 50, 100, 0},         // both divided by 100: the whole becomes 0
        {9000, 10000, 100, 90},
        {1000, 3000000000u, 100, 0},
        {0x80000000u, 0xFFFFFFFFu, 100, 50},
        {3000000000u, 0xFFFFFFFFu, 100, 69},
        {3000000000u, 0xFFFFFFFFu, 35, 24},
        {3000000000u, 0xFFFFFFFFu, 34, 23},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 100, 100},
        {0xFFFFFFFFu, 0x80000000u, 100, 100},
        {3000001000ull, 7294967295ull, 100, 41},
        {7294967295ull, 3000001000ull, 100, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ratio_percent(c.part, c.whole, c.scale), c.want) << c.part << " / " << c.whole << " x " << c.scale;
}

// Positions in an archive are 32-bit: a block whose next position would pass 4 GiB ends
// the walk as a damaged archive, in both formats. Listing reports it; testing reports it,
// counts an error and ends with exit status 3.
TEST(Listing, BlockEndingPast4GiBEndsTheWalkAsDamage)
{
    ArchiveBuilder now;
    now.marker();
    now.main_header(0);
    now.file(ArchiveBuilder::stored("FIRST.TXT", "first"));
    auto wraps = ArchiveBuilder::stored("WRAPS.TXT", "x");
    wraps.pack_size = 0xFFFFFFF0u;
    now.file(wraps);
    now.file(ArchiveBuilder::stored("AFTER.TXT", "after"));

    ArchiveBuilder old;
    old.old_main(0);
    old.old_file("FIRST.TXT", "first");
    size_t at = old.bytes.size();
    old.old_file("WRAPS.TXT", "x");
    const uint8_t pack_size[4] = {0xF0, 0xFF, 0xFF, 0xFF};  // 0xFFFFFFF0
    std::copy(pack_size, pack_size + 4, old.bytes.begin() + long(at));
    old.old_file("AFTER.TXT", "after");

    for (const ArchiveBuilder* b : {&now, &old}) {
        ScratchDir dir;
        auto r = list(dir, b->bytes);
        EXPECT_NE(r.out.find("FIRST.TXT"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("AFTER.TXT"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("压缩包文件尾部信息异常"), std::string::npos) << r.out;
        r = run_vex({"t", "T.VEX"}, dir.path());
        EXPECT_EQ(r.code, 3) << r.out;
        EXPECT_NE(r.out.find("压缩包文件尾部信息异常"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("全通过"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("总共发现错误: 1"), std::string::npos) << r.out;
    }
}

TEST(Listing, DamagedMainHeaderStillLists)
{
    ScratchDir dir;
    ArchiveBuilder b;
    b.marker();
    b.main_header(0, {}, true);
    b.file(ArchiveBuilder::stored("A.TXT", "x"));
    auto r = list(dir, b.bytes);
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_NE(r.out.find("压缩包的文件头被损坏!"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("A.TXT"), std::string::npos);
}

} // namespace
