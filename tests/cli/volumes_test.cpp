// Reading multi-volume sets: a stored file split over three volumes is extracted once with
// its checksum over all parts; listings walk the volumes with -v; a missing volume stops
// the file.
#include "support/archive_builder.h"
#include "support/test_support.h"
#include "archive/checksum.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

void write_set(ScratchDir& dir, const std::string& content)
{
    const char* names[] = {"SET.VEX", "SET.V00", "SET.V01"};
    size_t third = content.size() / 3;
    uint32_t crc = ~checksum(0xFFFFFFFFu, content.data(), content.size(), CHECKSUM_CRC32);
    for (int i = 0; i < 3; i++) {
        ArchiveBuilder b;
        b.marker();
        b.main_header(0x01);
        size_t from = i * third, to = i == 2 ? content.size() : from + third;
        ArchiveBuilder::File f = ArchiveBuilder::stored("BIG.TXT", content.substr(from, to - from));
        f.unp_size = uint32_t(content.size());
        f.flags = uint16_t(0x8000 | (i > 0 ? 0x01 : 0) | (i < 2 ? 0x02 : 0));
        f.crc = i == 2 ? crc : 0xFFFFFFFFu;
        b.file(f);
        if (i == 2)
            b.file(ArchiveBuilder::stored("AFTER.TXT", "tail file"));
        write_bytes(dir / names[i], b.bytes);
    }
}

std::string sample()
{
    std::string s;
    for (int i = 0; i < 3000; i++)
        s += "line " + std::to_string(i) + "\n";
    return s;
}

TEST(Volumes, ExtractAcrossThreeVolumes)
{
    ScratchDir dir;
    write_set(dir, sample());
    auto r = run_vex({"x", "SET.VEX"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_text(dir / "BIG.TXT"), sample());
    EXPECT_EQ(read_text(dir / "AFTER.TXT"), "tail file");
    EXPECT_NE(r.out.find("正在解压文件,从 SET.V00"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("正在解压文件,从 SET.V01"), std::string::npos) << r.out;
}

TEST(Volumes, ListingWalksVolumesOnlyWithSwitch)
{
    ScratchDir dir;
    write_set(dir, sample());
    auto r = run_vex({"l", "SET.VEX"}, dir.path());
    EXPECT_EQ(r.out.find("AFTER.TXT"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 分  卷 SET.VEX"), std::string::npos) << r.out;
    r = run_vex({"l", "-v", "SET.VEX"}, dir.path());
    EXPECT_NE(r.out.find("AFTER.TXT"), std::string::npos) << r.out;
}

TEST(Volumes, MissingVolumeStopsTheFile)
{
    ScratchDir dir;
    write_set(dir, sample());
    std::remove((dir / "SET.V01").c_str());
    auto r = run_vex({"x", "SET.VEX"}, dir.path());
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("无法发现分卷压缩包 SET.V01"), std::string::npos) << r.out;
    EXPECT_FALSE(file_exists(dir / "BIG.TXT"));
}

} // namespace

namespace {

TEST(Volumes, RemovableDriveAsksForTheDisk)
{
    ScratchDir dir;
    write_set(dir, sample());
    std::remove((dir / "SET.V01").c_str());
    // On a drive mapped as removable the program asks for the next disk; the end of input
    // gives up (exit 255) and the partial file is gone.
    auto r = run_vex({"x", "A:SET.VEX"}, dir.path(), {"VEX_DRIVES=A=" + dir.path() + ",removable"});
    EXPECT_EQ(r.code, 255) << r.out;
    EXPECT_NE(r.out.find("在软驱中插入磁盘 A:SET.V01"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("好/ 放弃"), std::string::npos) << r.out;
    EXPECT_FALSE(file_exists(dir / "BIG.TXT"));
    // With the whole set on the drive nothing is asked.
    write_set(dir, sample());
    std::remove((dir / "BIG.TXT").c_str());
    r = run_vex({"x", "A:SET.VEX"}, dir.path(), {"VEX_DRIVES=A=" + dir.path() + ",removable"});
    EXPECT_EQ(r.code, 0) << r.out;
}

TEST(Add, FeaturesNotYetBuiltAreRefusedCleanly)
{
    ScratchDir dir;
    write_text(dir / "A.TXT", "a");
    for (const char* sw : {"-v100", "-sfx", "-rr", "-zNOTES"}) {
        auto r = run_vex({"a", sw, "N", "A.TXT"}, dir.path());
        EXPECT_EQ(r.code, 7) << sw << r.out;
        EXPECT_NE(r.out.find("本版本尚不支持此功能"), std::string::npos) << sw;
        EXPECT_FALSE(file_exists(dir / "N.VEX")) << sw;
        EXPECT_FALSE(file_exists(dir / "N.EXE")) << sw;
    }
}

} // namespace

namespace {

// Every -v form that switches volumes on makes L follow the set to its last volume; the
// others list the named volume alone.
TEST(Volumes, ListingFollowsEveryVolumeSwitch)
{
    ScratchDir dir;
    write_set(dir, sample());
    struct Case {
        std::vector<std::string> switches;
        bool all;
    };
    const Case cases[] = {
        {{}, false},           {{"-v"}, true},          {{"-v0"}, true},         {{"-v1"}, true},
        {{"-v100"}, true},     {{"-v1k"}, true},        {{"-V1K"}, true},        {{"-v1000b"}, true},
        {{"-v4294968"}, true}, {{"-v3000000k"}, true},  {{"-v99999999999"}, true},
        {{"-v4294967296b"}, true}, {{"-v100b"}, false}, {{"-v999b"}, false},     {{"-vd"}, false},
    };
    for (const Case& c : cases) {
        for (const char* command : {"l", "v"}) {
            std::vector<std::string> args = {command};
            args.insert(args.end(), c.switches.begin(), c.switches.end());
            args.push_back("SET.VEX");
            auto r = run_vex(args, dir.path());
            std::string what = std::string(command) + (c.switches.empty() ? "" : " " + c.switches[0]);
            EXPECT_EQ(r.code, 0) << what << r.out;
            EXPECT_EQ(r.out.find("AFTER.TXT") != std::string::npos, c.all) << what << r.out;
            EXPECT_EQ(r.out.find("分  卷 SET.V01") != std::string::npos, c.all) << what << r.out;
        }
    }
}

// The add command turns volumes off for a size of 2^31 bytes or more: the archive is an
// ordinary one.
TEST(Volumes, AddWithAVolumeSizeOfTwoGigabytesOrMoreWritesOneArchive)
{
    ScratchDir dir;
    write_text(dir / "A.TXT", "some text to add");
    for (const char* sw : {"-v3000000k", "-v4294968", "-v2147483648b"}) {
        std::remove((dir / "N.VEX").c_str());
        auto r = run_vex({"a", sw, "N", "A.TXT"}, dir.path());
        EXPECT_EQ(r.code, 0) << sw << r.out;
        auto b = read_bytes(dir / "N.VEX");
        ASSERT_GE(b.size(), 20u) << sw;
        EXPECT_EQ(b[10] & 0x01, 0) << sw;  // main flags: no volume
        r = run_vex({"t", "N"}, dir.path());
        EXPECT_EQ(r.code, 0) << sw << r.out;
    }
}

} // namespace
