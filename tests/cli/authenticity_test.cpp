// Authenticity blocks end to end: written by every command that writes an archive when an
// identity is set, checked by the reading commands, and every damage reported without
// changing the exit status.
#include "frame/options.h"
#include "host/host.h"
#include "support/archive_builder.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b.at(at) | b.at(at + 1) << 8); }
uint32_t le32(const std::vector<uint8_t>& b, size_t at) { return le16(b, at) | uint32_t(le16(b, at + 2)) << 16; }

const std::string ME = "VEX_AV=王小明";

void make_sources(ScratchDir& dir)
{
    for (const char* f : {"alice29.txt", "fields.c", "cp.html"})
        write_bytes(dir / f, read_bytes(data_path(std::string("corpus/") + f)));
}

bool has_block(const std::vector<uint8_t>& b) { return le16(b, 10) & 0x20; }

// Each writer leaves a valid block saying whether it created or changed the archive.
TEST(Authenticity, EveryWriterLeavesAValidBlock)
{
    struct Step {
        std::vector<std::string> args;
        const char* how;
    };
    const Step steps[] = {
        {{"a", "ARC", "fields.c"}, "建  立 "},
        {{"a", "ARC", "cp.html"}, "被修改  "},
        {{"u", "ARC", "new.txt"}, "被修改  "},
        {{"m", "ARC", "moved.txt"}, "被修改  "},
        {{"d", "ARC", "cp.html"}, "被修改  "},
        {{"k", "ARC"}, "被修改  "},
    };
    ScratchDir dir;
    make_sources(dir);
    write_text(dir / "moved.txt", "moved");
    write_text(dir / "new.txt", "new");
    for (const auto& s : steps) {
        auto r = run_vex(s.args, dir.path(), {ME});
        ASSERT_EQ(r.code, 0) << s.args[0] << r.out;
        EXPECT_NE(r.out.find("正在给压缩包加入数据恢复信息"), std::string::npos) << s.args[0] << r.out;
        auto b = read_bytes(dir / "ARC.VEX");
        ASSERT_TRUE(has_block(b)) << s.args[0];
        uint32_t av_pos = le32(b, 16);
        ASSERT_EQ(b.at(av_pos + 2), 0x76) << s.args[0];
        EXPECT_EQ(b.at(av_pos + 8), 0x34) << s.args[0];  // packed
        EXPECT_EQ(av_pos + le16(b, av_pos + 5), b.size()) << s.args[0];
        for (const char* reader : {"t", "l", "v", "x"}) {
            ScratchDir out;
            r = run_vex({reader, dir / "ARC.VEX"}, out.path());
            EXPECT_EQ(r.code, 0) << reader << r.out;
            EXPECT_NE(r.out.find("\n\n 正在校验文件正确性信息的正确性........  Ok\n"), std::string::npos)
                << s.args[0] << reader << r.out;
            EXPECT_NE(r.out.find(std::string("\n 压缩包  ARC.VEX\n ") + s.how + " 在 "), std::string::npos)
                << s.args[0] << reader << r.out;
            EXPECT_NE(r.out.find("\n by 王小明\n"), std::string::npos) << s.args[0] << reader << r.out;
        }
    }
    // av- neither makes nor reports blocks.
    auto r = run_vex({"t", "-av-", "ARC"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find("正在校验"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("王小明"), std::string::npos) << r.out;
    r = run_vex({"a", "-av-", "OTHER", "cp.html"}, dir.path(), {ME});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_FALSE(has_block(read_bytes(dir / "OTHER.VEX")));
}

// The identity: VEX_AV when not empty, else the first line of VEX.AV in the program
// directory; one that is empty, longer than 159 GB2312 bytes or not convertible gives no
// block.
TEST(Authenticity, IdentitySources)
{
    struct Case {
        const char* what;
        std::vector<std::string> env;
        std::string file;       // VEX.AV, when not empty
        const char* shown;      // nullptr: no block
    };
    const std::string longest(159, 'n');
    std::string many_han;
    for (int i = 0; i < 70; i++)
        many_han += "汉";
    const Case cases[] = {
        {"variable", {"VEX_AV=Ann"}, "", "Ann"},
        {"variable first", {"VEX_AV=Ann"}, "Bob\n", "Ann"},
        {"file", {}, "李四\r\nsecond line\n", "李四"},
        {"empty variable", {"VEX_AV="}, "Bob", "Bob"},
        {"none", {}, "", nullptr},
        {"empty line", {}, "\nBob\n", nullptr},
        {"longest", {"VEX_AV=" + longest}, "", longest.c_str()},
        {"too long", {"VEX_AV=" + longest + "n"}, "", nullptr},
        {"too long in GB2312", {"VEX_AV=" + std::string(158, 'n') + "汉"}, "", nullptr},
        {"short in GB2312", {"VEX_AV=" + many_han}, "", many_han.c_str()},
        {"not GB2312", {"VEX_AV=smile \xF0\x9F\x98\x80"}, "", nullptr},
        {"not UTF-8", {"VEX_AV=bad \xFF"}, "", nullptr},
        // Control bytes reach the terminal as glyphs only.
        {"controls", {"VEX_AV=a\x1b[2Jb\x07"}, "", "a←[2Jb•"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        write_text(dir / "A.TXT", "a");
        std::filesystem::create_directories(dir / ".vexhome");
        if (!c.file.empty())
            write_text(dir / ".vexhome/VEX.AV", c.file);
        auto r = run_vex({"a", "ARC", "A.TXT"}, dir.path(), c.env);
        ASSERT_EQ(r.code, 0) << c.what << r.out;
        EXPECT_EQ(has_block(read_bytes(dir / "ARC.VEX")), c.shown != nullptr) << c.what;
        if (!c.shown)
            continue;
        r = run_vex({"t", "ARC"}, dir.path());
        EXPECT_NE(r.out.find(std::string("\n by ") + c.shown + "\n"), std::string::npos) << c.what << r.out;
    }
}

// A small archive with a block, and the results of testing it.
struct Damage {
    int code;
    std::string out;
};

TEST(Authenticity, DamageByteByByteIsReportedAndNeverChangesTheExitStatus)
{
    ScratchDir dir;
    write_text(dir / "A.TXT", "a short text, a short text");
    ASSERT_EQ(run_vex({"a", "ARC", "A.TXT"}, dir.path(), {"VEX_AV=me"}).code, 0);
    const auto good = read_bytes(dir / "ARC.VEX");
    const uint32_t av_pos = le32(good, 16);
    ASSERT_LT(av_pos, good.size());
    for (size_t i = 0; i < good.size(); i++) {
        auto bad = good;
        bad[i] ^= 0x41;
        write_bytes(dir / "ARC.VEX", bad);
        auto r = run_vex({"t", "ARC"}, dir.path());
        auto plain = run_vex({"t", "-av-", "ARC"}, dir.path());
        EXPECT_EQ(r.code, plain.code) << i << r.out << plain.out;
        if (i < 20)
            continue;  // the marker and the main header: its flags and av_pos find the block
        if (i < av_pos) {
            EXPECT_NE(r.out.find("........  失  败\n"), std::string::npos) << i << r.out;
            // The closing display still names the creator.
            EXPECT_NE(r.out.find("\n by me\n"), std::string::npos) << i << r.out;
        } else {
            bool reported = r.out.find("用来确定文件正确性信息是正确的") != std::string::npos ||
                            r.out.find("不知道的文件正确性信息格式") != std::string::npos;
            EXPECT_TRUE(reported) << i << r.out;
            EXPECT_EQ(r.out.find(" Ok\n"), std::string::npos) << i << r.out;
            EXPECT_EQ(r.out.find("\n by me\n"), std::string::npos) << i << r.out;
        }
    }
    // The version and unpack version of the block decide its format first.
    for (size_t field : {7u, 9u}) {
        auto bad = good;
        bad[av_pos + field] = 21;
        write_bytes(dir / "ARC.VEX", bad);
        auto r = run_vex({"t", "ARC"}, dir.path());
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find(" 不知道的文件正确性信息格式"), std::string::npos) << field << r.out;
    }
    // Bytes appended behind the block (a recovery record) leave it valid.
    auto longer = good;
    ArchiveBuilder rec;
    rec.u16(0);
    rec.u8(0x78);
    rec.u16(0x8000);
    rec.u16(11);
    rec.u32(512);
    rec.raw(std::vector<uint8_t>(512, 0x5A));
    longer.insert(longer.end(), rec.bytes.begin(), rec.bytes.end());
    write_bytes(dir / "ARC.VEX", longer);
    auto r = run_vex({"t", "ARC"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find(" Ok\n"), std::string::npos) << r.out;
}

// A damaged block is logged once, with the text of its warning.
TEST(Authenticity, DamagedBlockIsLoggedOnce)
{
    ScratchDir dir;
    write_text(dir / "A.TXT", "alpha");
    ASSERT_EQ(run_vex({"a", "ARC", "A.TXT"}, dir.path(), {"VEX_AV=me"}).code, 0);
    auto b = read_bytes(dir / "ARC.VEX");
    b.at(le32(b, 16) + 3) ^= 1;  // the block's flags: its header CRC fails
    write_bytes(dir / "ARC.VEX", b);
    Options o;
    o.log_errors = 1;
    auto rec = encode_config(o);
    std::filesystem::create_directories(dir / ".vexhome");
    write_bytes(dir / ".vexhome/VEX.CFG", std::vector<uint8_t>(rec.begin(), rec.end()));
    auto r = run_vex({"t", "ARC"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    const std::string log = gb2312_to_utf8(read_text(dir / ".vexhome/VEX.LOG"));
    const std::string text = "用来确定文件正确性信息是正确的";
    size_t count = 0;
    for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1))
        count++;
    EXPECT_EQ(count, 1u) << log;
}

// Hostile positions and sizes are damage, never trusted.
TEST(Authenticity, HostileFieldsAreReportedAsDamage)
{
    ScratchDir dir;
    write_text(dir / "A.TXT", "alpha");
    ASSERT_EQ(run_vex({"a", "ARC", "A.TXT"}, dir.path(), {"VEX_AV=me"}).code, 0);
    const auto good = read_bytes(dir / "ARC.VEX");
    const uint32_t av_pos = le32(good, 16);
    auto with_main = [&](uint32_t pos) {
        ArchiveBuilder b;
        b.bytes = good;
        b.bytes[16] = uint8_t(pos);
        b.bytes[17] = uint8_t(pos >> 8);
        b.bytes[18] = uint8_t(pos >> 16);
        b.bytes[19] = uint8_t(pos >> 24);
        b.seal(7, 9, 20);
        return b.bytes;
    };
    auto with_size = [&](uint16_t size) {
        ArchiveBuilder b;
        b.bytes = good;
        b.bytes[av_pos + 5] = uint8_t(size);
        b.bytes[av_pos + 6] = uint8_t(size >> 8);
        b.seal(av_pos, av_pos + 2, av_pos + 14);
        return b.bytes;
    };
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"position 0", with_main(0)},
        {"position in the main header", with_main(19)},
        {"position past the end", with_main(uint32_t(good.size()))},
        {"position at the last bytes", with_main(uint32_t(good.size() - 13))},
        {"position far out", with_main(0xFFFFFFF0u)},
        {"size below the header", with_size(13)},
        {"size past the end", with_size(uint16_t(good.size() - av_pos + 1))},
        {"size of the header alone", with_size(14)},
    };
    for (const auto& [what, bytes] : cases) {
        write_bytes(dir / "ARC.VEX", bytes);
        for (const char* cmd : {"t", "l", "x"}) {
            ScratchDir out;
            auto r = run_vex({cmd, dir / "ARC.VEX"}, out.path());
            // A block size that misleads the walk is the walk's damage as well.
            ScratchDir out2;
            auto plain = run_vex({cmd, "-av-", dir / "ARC.VEX"}, out2.path());
            EXPECT_EQ(r.code, plain.code) << what << cmd << r.out;
            EXPECT_NE(r.out.find("用来确定文件正确性信息是正确的"), std::string::npos) << what << cmd << r.out;
        }
    }
}

// Volumes carry stored blocks of 319 bytes: the header and the 305 bytes, whose last one
// is not enciphered.
TEST(Authenticity, VolumesCarryStoredBlocks)
{
    ScratchDir dir;
    make_sources(dir);
    auto r = run_vex({"a", "-v15k", "SET", "alice29.txt"}, dir.path(), {"VEX_AV=me"});
    ASSERT_EQ(r.code, 0) << r.out;
    int volumes = 0;
    for (const auto& name : dir.list()) {
        if (name.rfind("SET.", 0) != 0)
            continue;
        volumes++;
        auto b = read_bytes(dir / name);
        EXPECT_LE(b.size(), 15360u) << name;
        ASSERT_TRUE(has_block(b)) << name;
        uint32_t av_pos = le32(b, 16);
        EXPECT_EQ(av_pos + 319, b.size()) << name;
        EXPECT_EQ(le16(b, av_pos + 5), 319) << name;
        EXPECT_EQ(b[av_pos + 7], 20) << name;
        EXPECT_EQ(b[av_pos + 8], 0x30) << name;
        EXPECT_EQ(b[av_pos + 9], 20) << name;
        EXPECT_EQ(b.back(), 0) << name;  // the end of the creator field, plain
    }
    EXPECT_GE(volumes, 4);
    ScratchDir out;
    r = run_vex({"x", dir / "SET.VEX"}, out.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_bytes(out / "alice29.txt"), read_bytes(dir / "alice29.txt"));
    size_t oks = 0;
    for (size_t p = r.out.find(" Ok\n"); p != std::string::npos; p = r.out.find(" Ok\n", p + 1))
        oks++;
    EXPECT_EQ(oks, size_t(volumes)) << r.out;
    EXPECT_NE(r.out.find("\n 压缩包  SET.V00\n"), std::string::npos) << r.out;
    r = run_vex({"l", "-v", "SET"}, dir.path());
    EXPECT_NE(r.out.find("\n 压缩包  SET.V01\n"), std::string::npos) << r.out;
}

// The stored name is the file name without its directory, cut to 80 bytes.
TEST(Authenticity, LongArchiveNameIsCut)
{
    ScratchDir dir;
    write_text(dir / "A.TXT", "a");
    std::filesystem::create_directories(dir / "sub");
    const std::string name = std::string(86, 'L') + ".VEX";
    auto r = run_vex({"a", "sub/" + name, "A.TXT"}, dir.path(), {"VEX_AV=me"});
    ASSERT_EQ(r.code, 0) << r.out;
    r = run_vex({"t", "sub/" + name}, dir.path());
    EXPECT_NE(r.out.find("\n 压缩包  " + name.substr(0, 80) + "\n"), std::string::npos) << r.out;
}

} // namespace
