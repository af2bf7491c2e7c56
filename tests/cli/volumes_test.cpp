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

} // namespace

#include "support/volume_cutter.h"

#include <sys/resource.h>
#include <unistd.h>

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

// A command that would run for ever is stopped by a limit of CPU seconds that the child
// inherits.
struct CpuLimit {
    rlimit saved{};
    explicit CpuLimit(rlim_t seconds)
    {
        getrlimit(RLIMIT_CPU, &saved);
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        rlimit l = saved;
        l.rlim_cur = rlim_t(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + seconds;
        if (saved.rlim_max != RLIM_INFINITY && l.rlim_cur > saved.rlim_max)
            l.rlim_cur = saved.rlim_max;
        setrlimit(RLIMIT_CPU, &l);
    }
    ~CpuLimit() { setrlimit(RLIMIT_CPU, &saved); }
};

bool holds(const std::string& path, const std::string& content) { return file_exists(path) && read_text(path) == content; }

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// A solid archive of three files cut into three volumes, the first file split over all of
// them: returns the volumes' bytes.
std::vector<std::vector<uint8_t>> solid_set(ScratchDir& dir)
{
    write_text(dir / "ONE.TXT", sample());
    write_text(dir / "TWO.TXT", "the second file, after the split one");
    auto r = run_vex({"a", "-s", "-ds", "WHOLE", "ONE.TXT", "TWO.TXT"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    auto whole = read_bytes(dir / "WHOLE.VEX");
    uint32_t size = cutter_layout(whole).files[0].pack_size;
    std::remove((dir / "WHOLE.VEX").c_str());
    std::remove((dir / "ONE.TXT").c_str());
    std::remove((dir / "TWO.TXT").c_str());
    return cut_into_volumes(whole, {{0, size / 3}, {0, 2 * size / 3}});
}

// Extraction named at a later volume of a solid set looks for the first volume by its .VEX
// and .EXE names: it never takes the volume it came from, restarts at most once, and
// otherwise ends with the box and exit code 2.
TEST(Volumes, SolidSetNamedAtALaterVolume)
{
    const std::string box = "固体的压缩包 : 第一个压缩分卷被修复!";
    CpuLimit limit(30);
    {
        // The first volume is found by its .VEX name and the set extracts from there.
        ScratchDir dir;
        auto v = solid_set(dir);
        write_bytes(dir / "L.VEX", v[0]);
        write_bytes(dir / "L.V00", v[1]);
        write_bytes(dir / "L.V01", v[2]);
        auto r = run_vex({"x", "L.V00"}, dir.path());
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_TRUE(holds(dir / "ONE.TXT", sample()));
        EXPECT_NE(r.out.find("正在解压文件,从 L.VEX"), std::string::npos) << r.out;
    }
    {
        // ... or by its .EXE name.
        ScratchDir dir;
        auto v = solid_set(dir);
        write_bytes(dir / "L.EXE", v[0]);
        write_bytes(dir / "L.V00", v[1]);
        write_bytes(dir / "L.V01", v[2]);
        auto r = run_vex({"x", "L.V00"}, dir.path());
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_TRUE(holds(dir / "TWO.TXT", "the second file, after the split one"));
    }
    {
        // A later volume named .EXE whose .VEX form does not exist: its own name is no
        // candidate.
        ScratchDir dir;
        auto v = solid_set(dir);
        write_bytes(dir / "L.EXE", v[1]);
        auto r = run_vex({"x", "L.EXE"}, dir.path());
        EXPECT_EQ(r.code, 2) << r.out.substr(0, 3000);
        EXPECT_NE(r.out.find(box), std::string::npos) << r.out.substr(0, 3000);
        EXPECT_EQ(occurrences(r.out, "正在解压文件,从 L.EXE"), 1u) << r.out.substr(0, 3000);
    }
    {
        // The .EXE candidate is itself a later volume: one restart, then the box.
        ScratchDir dir;
        auto v = solid_set(dir);
        write_bytes(dir / "L.V00", v[1]);
        write_bytes(dir / "L.EXE", v[2]);
        auto r = run_vex({"x", "L.V00"}, dir.path());
        EXPECT_EQ(r.code, 2) << r.out.substr(0, 3000);
        EXPECT_NE(r.out.find(box), std::string::npos) << r.out.substr(0, 3000);
        EXPECT_EQ(occurrences(r.out, "正在解压文件,从 L.EXE"), 1u) << r.out.substr(0, 3000);
        EXPECT_FALSE(file_exists(dir / "ONE.TXT"));
    }
    {
        // The .VEX name is the same file under another name.
        ScratchDir dir;
        auto v = solid_set(dir);
        write_bytes(dir / "L.V00", v[1]);
        ASSERT_EQ(symlink("L.V00", (dir / "L.VEX").c_str()), 0);
        auto r = run_vex({"t", "L.V00"}, dir.path());
        EXPECT_EQ(r.code, 2) << r.out.substr(0, 3000);
        EXPECT_EQ(occurrences(r.out, "正在测试压缩包: L.V00"), 1u) << r.out.substr(0, 3000);
        EXPECT_EQ(r.out.find("正在测试压缩包: L.VEX"), std::string::npos) << r.out.substr(0, 3000);
    }
}

// A next volume that is the volume just read under another name does not count: the file
// stops there instead of reading the same part twice.
TEST(Volumes, TheVolumeJustReadIsNoNextVolume)
{
    ScratchDir dir;
    auto v = solid_set(dir);
    write_bytes(dir / "L.VEX", v[0]);
    write_bytes(dir / "L.V00", v[1]);
    ASSERT_EQ(symlink("L.V00", (dir / "L.V01").c_str()), 0);
    write_bytes(dir / "L.V02", v[2]);
    auto r = run_vex({"x", "L.VEX"}, dir.path());
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("无法发现分卷压缩包 L.V01"), std::string::npos) << r.out;
    EXPECT_FALSE(file_exists(dir / "ONE.TXT"));
}

// A volume cut short reports the end of the archive; that counts as an error even though
// the walk goes on into the next volume.
TEST(Volumes, AVolumeCutShortCountsAsAnError)
{
    ScratchDir dir;
    write_set(dir, sample());
    auto first = read_bytes(dir / "SET.VEX");
    first.resize(first.size() - 100);
    write_bytes(dir / "SET.VEX", first);
    auto r = run_vex({"x", "SET.VEX", "AFTER.TXT"}, dir.path());
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_NE(r.out.find("压缩包文件尾部信息异常"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("全通过"), std::string::npos) << r.out;
    EXPECT_TRUE(holds(dir / "AFTER.TXT", "tail file")) << r.out;
    EXPECT_FALSE(file_exists(dir / "BIG.TXT"));
}

// A next volume counts only when its first file goes on with the split one: an archive of
// another set in its place is not walked into, by extraction that passes over the split
// file or by the listing.
TEST(Volumes, AnArchiveThatDoesNotContinueTheFileIsNoNextVolume)
{
    ScratchDir dir;
    write_set(dir, sample());
    ArchiveBuilder other;
    other.marker();
    other.main_header(0x01);
    other.file(ArchiveBuilder::stored("OTHER.TXT", "of another set"));
    write_bytes(dir / "SET.V00", other.bytes);
    auto r = run_vex({"x", "SET.VEX", "*.TXT"}, dir.path());
    EXPECT_NE(r.out.find("无法发现分卷压缩包 SET.V00"), std::string::npos) << r.out;
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_FALSE(file_exists(dir / "OTHER.TXT"));
    EXPECT_FALSE(file_exists(dir / "BIG.TXT"));
    r = run_vex({"x", "SET.VEX", "OTHER.TXT"}, dir.path());
    EXPECT_FALSE(file_exists(dir / "OTHER.TXT")) << r.out;
    r = run_vex({"l", "-v", "SET.VEX"}, dir.path());
    EXPECT_EQ(r.out.find("OTHER.TXT"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("无法发现分卷压缩包 SET.V00"), std::string::npos) << r.out;
}

} // namespace
