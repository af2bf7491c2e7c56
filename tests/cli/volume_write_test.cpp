// Writing a new archive as a set of volumes: every volume within its size, headers whole,
// packed data cut at the volume boundaries with the part flags and the CRC in the last
// part, the packed bytes those of the same command without volumes; each set read back by
// listing, test and extraction; failures leave no volume behind.
#include "support/test_support.h"
#include "support/volume_cutter.h"
#include "support/volume_sets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sys/stat.h>

using namespace testing_support;

namespace {

const char* const CORPUS[] = {"alice29.txt", "cp.html", "fields.c", "grammar.lsp", "sum", "xargs.1"};

uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t le32(const std::vector<uint8_t>& b, size_t at) { return le16(b, at) | uint32_t(le16(b, at + 2)) << 16; }

// The corpus texts, small files (empty, one byte, a few hundred bytes) and a tree of
// directories, some of them empty, in dir/src.
void make_sources(ScratchDir& dir, bool small_files)
{
    mkdir((dir / "src").c_str(), 0755);
    for (const char* f : CORPUS)
        write_bytes(dir / ("src/" + std::string(f)), read_bytes(data_path(std::string("corpus/") + f)));
    for (const char* d : {"src/d1", "src/d1/d2", "src/d1/d2/d3", "src/e1", "src/e2", "src/e3"})
        mkdir((dir / d).c_str(), 0755);
    write_text(dir / "src/d1/d2/inner.txt", std::string(3000, 'q') + "end");
    if (small_files) {
        write_text(dir / "src/empty", "");
        write_text(dir / "src/one", "1");
        std::string some;
        for (int i = 0; i < 40; i++)
            some += "row " + std::to_string(i) + "\n";
        write_text(dir / "src/d1/some.txt", some);
        // Bytes that do not compress: their packed data is longer than they are.
        std::mt19937 gen(7);
        std::vector<uint8_t> noise(5000);
        for (auto& b : noise)
            b = uint8_t(gen());
        write_bytes(dir / "src/noise.bin", noise);
    }
}

// The set SET written with the switches and volume size sw_size, read back and compared.
// same_bytes: the set must be the archive of the same command without volumes, cut.
void check_set(const std::vector<std::string>& switches, const std::string& volume, bool small_files,
               bool same_bytes)
{
    std::string what;
    for (const auto& s : switches)
        what += s + " ";
    what += volume + (small_files ? " small" : "");
    SCOPED_TRACE(what);
    ScratchDir dir;
    make_sources(dir, small_files);
    std::vector<std::string> args = {"a", "-r"};
    args.insert(args.end(), switches.begin(), switches.end());
    std::vector<std::string> plain_args = args;
    args.push_back(volume);
    args.insert(args.end(), {"SET", "src"});
    plain_args.insert(plain_args.end(), {"PLAIN", "src"});
    auto r = run_vex(args, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    std::vector<std::string> names;
    auto set = read_set(dir.path(), "SET", &names);
    ASSERT_FALSE(set.empty());
    uint64_t size = std::stoull(volume.substr(2, volume.size() - 3));
    size *= volume.back() == 'k' ? 1024 : 1;
    for (size_t i = 0; i < set.size(); i++) {
        EXPECT_LE(set[i].size(), size) << names[i];
        if (set.size() > 1) {
            EXPECT_EQ(set[i][10] & 0x01, 0x01) << names[i];  // main flag: a volume
            if (i > 0) {
                EXPECT_NE(r.out.find(" 正在建立 " + std::string(switches.size() && switches[0] == "-s" ? "紧密  " : "") +
                                     "压缩包: " + names[i]),
                          std::string::npos)
                    << names[i] << r.out;
            }
        }
    }

    if (same_bytes) {
        auto p = run_vex(plain_args, dir.path());
        ASSERT_EQ(p.code, 0) << p.out;
        auto plain = read_bytes(dir / "PLAIN.VEX");
        if (set.size() == 1) {
            EXPECT_EQ(set[0], plain);
        } else {
            auto expected = cut_into_volumes(plain, cuts_of(set));
            ASSERT_EQ(expected.size(), set.size());
            for (size_t i = 0; i < set.size(); i++)
                EXPECT_EQ(expected[i], set[i]) << names[i];
        }
    }

    std::vector<std::string> pw;
    for (const auto& s : switches)
        if (s.rfind("-p", 0) == 0)
            pw.push_back(s);
    std::vector<std::string> list = {"l", "-v"};
    list.insert(list.end(), pw.begin(), pw.end());
    list.push_back("SET");
    r = run_vex(list, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    for (const char* f : {"alice29.txt", "xargs.1", "inner.txt", "e3"})
        EXPECT_NE(r.out.find(f), std::string::npos) << f << r.out;
    std::vector<std::string> test = {"t"};
    test.insert(test.end(), pw.begin(), pw.end());
    test.push_back("SET");
    r = run_vex(test, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    std::vector<std::string> extract = {"x"};
    extract.insert(extract.end(), pw.begin(), pw.end());
    extract.insert(extract.end(), {"SET", "out/"});
    r = run_vex(extract, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    for (const char* f : CORPUS)
        EXPECT_EQ(read_bytes(dir / ("out/src/" + std::string(f))), read_bytes(dir / ("src/" + std::string(f)))) << f;
    EXPECT_EQ(read_text(dir / "out/src/d1/d2/inner.txt"), read_text(dir / "src/d1/d2/inner.txt"));
    struct stat st{};
    EXPECT_EQ(stat((dir / "out/src/e3").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    if (small_files) {
        for (const char* f : {"empty", "one", "d1/some.txt", "noise.bin"})
            EXPECT_EQ(read_bytes(dir / ("out/src/" + std::string(f))), read_bytes(dir / ("src/" + std::string(f)))) << f;
    }
}

TEST(VolumeWrite, SetsOfEverySizeAndModeReadBack)
{
    struct Case {
        std::vector<std::string> switches;
        bool small_files;
        bool same_bytes;
    };
    const Case cases[] = {
        {{}, false, true},
        {{"-m0"}, false, true},
        {{"-m5"}, false, true},
        {{"-s"}, false, true},
        {{"-psecret"}, false, true},
        {{"-s", "-psecret"}, false, true},
        {{"-s"}, true, true},
        {{"-psecret"}, true, true},
        {{}, true, false},
        {{"-m0"}, true, false},
    };
    for (const char* volume : {"-v1000b", "-v1100b", "-v4000b", "-v10k", "-v64k", "-v1457664b"})
        for (const Case& c : cases)
            check_set(c.switches, volume, c.small_files, c.same_bytes);
}

// Stored at the smallest size: more than a hundred volumes, past .V99 to .W00 and on.
TEST(VolumeWrite, MoreThanAHundredVolumes)
{
    check_set({"-m0"}, "-v1000b", false, true);
    ScratchDir dir;
    make_sources(dir, false);
    auto r = run_vex({"a", "-r", "-m0", "-v1000b", "SET", "src"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(file_exists(dir / "SET.V99"));
    EXPECT_TRUE(file_exists(dir / "SET.W00"));
}

// Only headers: directories and empty files end volumes, going on into the next with
// parts of no bytes.
TEST(VolumeWrite, DirectoriesEndingVolumes)
{
    ScratchDir dir;
    mkdir((dir / "tree").c_str(), 0755);
    std::vector<std::string> made;
    for (int i = 0; i < 40; i++) {
        std::string d = "tree/directory_with_a_long_name_" + std::to_string(i);
        mkdir((dir / d).c_str(), 0755);
        made.push_back(d);
        if (i % 3 == 0) {
            write_text(dir / (d + "/empty_file"), "");
            made.push_back(d + "/empty_file");
        }
    }
    auto r = run_vex({"a", "-r", "-v1000b", "SET", "tree"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    std::vector<std::string> names;
    auto set = read_set(dir.path(), "SET", &names);
    ASSERT_GT(set.size(), 2u);
    bool zero_part = false;
    for (size_t i = 0; i < set.size(); i++) {
        EXPECT_LE(set[i].size(), 1000u) << names[i];
        if (i > 0) {
            // Every later volume opens with the entry the one before it ended with.
            EXPECT_EQ(set[i][22], 0x74);
            EXPECT_EQ(le16(set[i], 23) & 0x03, 0x01) << names[i];
            zero_part |= le32(set[i], 27) == 0;
        }
    }
    EXPECT_TRUE(zero_part);
    r = run_vex({"t", "SET"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    r = run_vex({"x", "SET", "out/"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    for (const auto& m : made)
        EXPECT_TRUE(file_exists(dir / ("out/" + m))) << m;
}

// A failure anywhere (creating, writing or closing a volume) ends the command with no
// volume of the set left; a run the fault does not reach writes a good set.
TEST(VolumeWrite, FailuresLeaveNoVolume)
{
    std::vector<std::string> faults;
    for (int n : {1, 2, 3, 5})
        faults.push_back("create:" + std::to_string(n) + ":ENOSPC");
    for (int n : {1, 2, 5, 20, 60, 61, 200})
        faults.push_back("write:" + std::to_string(n) + ":ENOSPC");
    for (int n : {1, 2, 3, 4})
        faults.push_back("close:" + std::to_string(n) + ":EIO");
    faults.push_back("fsync:2:EIO");
    faults.push_back("write:30+:ENOSPC");
    for (const auto& f : faults) {
        SCOPED_TRACE(f);
        ScratchDir dir;
        for (const char* c : CORPUS)
            write_bytes(dir / c, read_bytes(data_path(std::string("corpus/") + c)));
        auto r = run_vex({"a", "-v4000b", "SET", "*.*"}, dir.path(), {"VEX_FAULT=" + f});
        auto set = read_set(dir.path(), "SET");
        if (r.code == 0) {
            EXPECT_FALSE(set.empty());
            EXPECT_EQ(run_vex({"t", "SET"}, dir.path()).code, 0);
            continue;
        }
        EXPECT_TRUE(set.empty()) << r.out;
        EXPECT_FALSE(file_exists(dir / "SET.V00")) << r.out;
        EXPECT_FALSE(file_exists(dir / "SET.V01")) << r.out;
    }
}

// The next volume's name: a file being added under that name, or an existing file the
// user will not have replaced, is a create failure and the set is gone; an existing file
// is replaced when the user says so.
TEST(VolumeWrite, NextVolumeNameTakenOrExisting)
{
    const std::string text = read_text(data_path("corpus/alice29.txt"));
    {
        ScratchDir dir;
        write_text(dir / "A.TXT", text);
        write_text(dir / "SET.V00", "a file being added");
        auto r = run_vex({"a", "-m0", "-v20k", "SET", "A.TXT", "SET.V00"}, dir.path());
        EXPECT_EQ(r.code, 2) << r.out;
        EXPECT_NE(r.out.find("文件建立发生错误 "), std::string::npos) << r.out;
        EXPECT_FALSE(file_exists(dir / "SET.VEX"));
        EXPECT_EQ(read_text(dir / "SET.V00"), "a file being added");
    }
    for (const char* how : {"-o-", "n"}) {
        SCOPED_TRACE(how);
        ScratchDir dir;
        write_text(dir / "A.TXT", text);
        write_text(dir / "SET.V00", "old");
        std::vector<std::string> args = {"a", "-m0", "-v20k", "SET", "A.TXT"};
        if (how[0] == '-')
            args.insert(args.begin() + 1, how);
        auto r = run_vex(args, dir.path(), {}, how[0] == '-' ? "" : "n\n");
        EXPECT_EQ(r.code, 2) << r.out;
        EXPECT_FALSE(file_exists(dir / "SET.VEX"));
        EXPECT_EQ(read_text(dir / "SET.V00"), "old");
    }
    for (const char* how : {"-o+", "-y", "y"}) {
        SCOPED_TRACE(how);
        ScratchDir dir;
        write_text(dir / "A.TXT", text);
        write_text(dir / "SET.V00", "old");
        std::vector<std::string> args = {"a", "-m0", "-v20k", "SET", "A.TXT"};
        if (how[0] == '-')
            args.insert(args.begin() + 1, how);
        auto r = run_vex(args, dir.path(), {}, how[0] == '-' ? "" : "y\n");
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_NE(read_text(dir / "SET.V00"), "old");
        r = run_vex({"x", "SET", "out/"}, dir.path());
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(read_text(dir / "out/A.TXT"), text);
    }
    {
        // At the end of input the question stops the command.
        ScratchDir dir;
        write_text(dir / "A.TXT", text);
        write_text(dir / "SET.V00", "old");
        auto r = run_vex({"a", "-m0", "-v20k", "SET", "A.TXT"}, dir.path());
        EXPECT_EQ(r.code, 255) << r.out;
        EXPECT_FALSE(file_exists(dir / "SET.VEX"));
        EXPECT_EQ(read_text(dir / "SET.V00"), "old");
    }
}

// -vd and an update into volumes on a fixed drive are no refusals: the disk is not
// removable, so nothing is wiped, and the old archive becomes the first volume of a set.
TEST(VolumeWrite, WipeAndUpdateOnAFixedDrive)
{
    ScratchDir dir;
    write_text(dir / "A.TXT", read_text(data_path("corpus/alice29.txt")));
    auto r = run_vex({"a", "OLD", "A.TXT"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    r = run_vex({"a", "-v10k", "OLD", "A.TXT"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(file_exists(dir / "OLD.V00"));
    EXPECT_EQ(run_vex({"t", "OLD"}, dir.path()).code, 0);
    for (const std::vector<std::string>& sw : std::vector<std::vector<std::string>>{{"-v10k", "-vd"}, {"-vd"}}) {
        std::vector<std::string> args = {"a"};
        args.insert(args.end(), sw.begin(), sw.end());
        args.insert(args.end(), {"N", "A.TXT"});
        r = run_vex(args, dir.path());
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.out.find("正在删除设备中的内容"), std::string::npos) << r.out;
        EXPECT_TRUE(file_exists(dir / "A.TXT"));
        EXPECT_EQ(run_vex({"t", "N"}, dir.path()).code, 0);
        std::remove((dir / "N.VEX").c_str());
        std::remove((dir / "N.V00").c_str());
        std::remove((dir / "N.V01").c_str());
    }
}

} // namespace

namespace {

// -v without a size: the volume takes the free space of the archive's drive (free=BYTES of
// VEX_DRIVES, less what the command has written there); a drive too full for the next
// volume asks for the next disk; the drive of the work directory cannot hold such a set.
TEST(VolumeWrite, SizeFromTheFreeSpaceOfTheDrive)
{
    ScratchDir dir;
    mkdir((dir / "d").c_str(), 0755);
    mkdir((dir / "src").c_str(), 0755);
    for (const char* c : CORPUS)
        write_bytes(dir / ("src/" + std::string(c)), read_bytes(data_path(std::string("corpus/") + c)));
    auto r = run_vex({"a", "PLAIN", "src"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    auto plain = read_bytes(dir / "PLAIN.VEX");

    const std::string roomy = "VEX_DRIVES=D=" + dir.path() + "/d,free=" + std::to_string(plain.size() + 100);
    r = run_vex({"a", "-v", "D:SET", "src"}, dir.path(), {roomy});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_bytes(dir / "d/SET.VEX"), plain);
    EXPECT_FALSE(file_exists(dir / "d/SET.V00"));

    // Half the room: the first volume fills it, and the drive has no room for the next.
    const std::string tight = "VEX_DRIVES=D=" + dir.path() + "/d,free=" + std::to_string(plain.size() / 2);
    std::remove((dir / "d/SET.VEX").c_str());
    r = run_vex({"a", "-v", "D:SET", "src"}, dir.path(), {tight}, "y\n");
    EXPECT_EQ(r.code, 255) << r.out;
    EXPECT_NE(r.out.find("磁盘满了!. 插入下一张 "), std::string::npos) << r.out;
    EXPECT_FALSE(file_exists(dir / "d/SET.VEX"));
    EXPECT_FALSE(file_exists(dir / "d/SET.V00"));

    // The same with a fixed size: the free space is checked before every next volume.
    r = run_vex({"a", "-v20k", "D:SET", "src"}, dir.path(), {tight});
    EXPECT_EQ(r.code, 255) << r.out;
    EXPECT_NE(r.out.find("磁盘满了!"), std::string::npos) << r.out;
    EXPECT_FALSE(file_exists(dir / "d/SET.VEX"));

    // On the drive of the work directory.
    r = run_vex({"a", "-v", "SET", "src"}, dir.path(), {roomy});
    EXPECT_EQ(r.code, 5) << r.out;
    EXPECT_NE(r.out.find("无法以自动检测磁盘空间方式建立压缩包的分卷   "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("-w<盘 号:路径>"), std::string::npos) << r.out;
    EXPECT_FALSE(file_exists(dir / "SET.VEX"));
    r = run_vex({"a", "-v", "-wD:", "D:SET", "src"}, dir.path(), {roomy});
    EXPECT_EQ(r.code, 5) << r.out;
    EXPECT_FALSE(file_exists(dir / "d/SET.VEX"));
    // With the work directory on another drive the archive's drive has the room.
    r = run_vex({"a", "-v", "-wD:", "SET", "src"}, dir.path(), {roomy});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_bytes(dir / "SET.VEX"), plain);
}

} // namespace

namespace {

// On a removable drive each next volume is asked for: "是" goes on, "全" stops asking, "不"
// and the end of input stop the command with no volume left. The WorkList stays off the
// disk.
TEST(VolumeWrite, NextVolumeQuestionOnARemovableDrive)
{
    const std::string text = read_text(data_path("corpus/alice29.txt"));
    struct Case {
        std::string input;
        int code;
        size_t questions;  // at least
    };
    std::string yes;
    for (int i = 0; i < 20; i++)
        yes += "y\n";
    const Case cases[] = {
        {yes, 0, 7},
        {"a\n", 0, 1},
        {"y\nn\n", 255, 2},
        {"", 255, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        ScratchDir dir;
        mkdir((dir / "floppy").c_str(), 0755);
        mkdir((dir / "tmp").c_str(), 0755);
        write_text(dir / "A.TXT", text);
        auto r = run_vex({"a", "-m0", "-v20k", "A:SET", "A.TXT"}, dir.path(),
                         {"VEX_DRIVES=A=" + dir.path() + "/floppy,removable", "TMPDIR=" + dir.path() + "/tmp"}, c.input);
        EXPECT_EQ(r.code, c.code) << r.out;
        size_t asked = 0;
        for (size_t at = r.out.find("建立下一分卷压缩包 ?"); at != std::string::npos;
             at = r.out.find("建立下一分卷压缩包 ?", at + 1))
            asked++;
        EXPECT_GE(asked, c.questions) << r.out;
        if (c.input == "a\n") {
            EXPECT_EQ(asked, 1u) << r.out;
        }
        auto set = read_set(dir / "floppy", "SET");
        if (c.code != 0) {
            EXPECT_TRUE(set.empty());
            EXPECT_FALSE(file_exists(dir / "floppy/SET.V00"));
            continue;
        }
        EXPECT_GT(set.size(), 6u);
        r = run_vex({"x", "A:SET", "out/"}, dir.path(), {"VEX_DRIVES=A=" + dir.path() + "/floppy,removable"});
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(read_text(dir / "out/A.TXT"), text);
    }
}

} // namespace
