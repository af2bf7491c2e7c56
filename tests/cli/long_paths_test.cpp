// Long paths end to end: paths, stored names, archive names, destinations and list
// entries of up to 1023 bytes through every command; longer ones are refused or left out
// and counted, never cut.
#include "support/archive_builder.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

void set_time(const std::string& path, time_t t)
{
    timespec ts[2];
    ts[0].tv_sec = t;
    ts[0].tv_nsec = 0;
    ts[1] = ts[0];
    utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

std::string dos(std::string path)
{
    for (auto& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// A relative path of exactly n bytes below top: directories of 200 fill characters, then
// a file name of fill characters ending in ".TXT". Upper case throughout, so the stored
// name is the path itself.
std::string path_of(const std::string& top, size_t n, char fill)
{
    std::string p = top;
    while (p.size() + 1 + 200 + 1 + 5 <= n)
        p += "/" + std::string(200, fill);
    return p + "/" + std::string(n - p.size() - 1 - 4, fill) + ".TXT";
}

// Creates the directories of a relative path below root, and the file with its contents.
void put_file(const ScratchDir& root, const std::string& rel, const std::string& contents)
{
    fs::create_directories(fs::path(root / rel).parent_path());
    write_text(root / rel, contents);
}

struct Sized {
    size_t length;
    char fill;
    bool fits;
};
const Sized sizes[] = {{100, 'A', true},   {500, 'B', true},   {1000, 'C', true},
                       {1023, 'D', true},  {1024, 'E', false}, {1500, 'F', false}};

std::string contents_of(const Sized& s) { return "the file of " + std::to_string(s.length) + " bytes"; }

// The tree T: one file of each length.
void deep_tree(const ScratchDir& dir)
{
    for (const auto& s : sizes) {
        std::string p = path_of("T", s.length, s.fill);
        ASSERT_EQ(p.size(), s.length);
        put_file(dir, p, contents_of(s));
        set_time(dir / p, 1600000000);
    }
}

TEST(LongPaths, ADeepTreeThroughEveryCommand)
{
    ScratchDir dir;
    deep_tree(dir);

    // a: the paths that fit are stored whole; the file of 1024 bytes and the directory
    // beyond 1023 that holds the one of 1500 are reported and counted, and the warning for
    // names a DOS-era reader cannot take comes once.
    auto r = run_vex({"a", "-r", "ARC", "T"}, dir.path());
    EXPECT_EQ(r.code, 1) << r.out.substr(0, 4000);
    EXPECT_EQ(occurrences(r.out, " 名字太长    "), 2u) << r.out.substr(0, 4000);
    EXPECT_NE(r.out.find("名字太长    " + dos(path_of("T", 1024, 'E')).substr(0, 1023) + "..."), std::string::npos);
    EXPECT_NE(r.out.find(" 警  告!:  无法打开    2 文件"), std::string::npos) << r.out.substr(r.out.size() - 500);
    EXPECT_EQ(occurrences(r.out, "注  意!:  名字超过 79 字节的文件在 DOS 下无法解压"), 1u) << r.out.substr(0, 4000);

    // l shows the final names, v the whole stored names.
    r = run_vex({"l", "ARC"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    r = run_vex({"v", "ARC"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    for (const auto& s : sizes) {
        std::string line = "\n " + dos(path_of("T", s.length, s.fill)) + "\n";
        EXPECT_EQ(r.out.find(line) != std::string::npos, s.fits) << s.length;
    }

    r = run_vex({"t", "ARC"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out.substr(0, 4000);
    EXPECT_NE(r.out.find("全通过"), std::string::npos);

    // x into the current directory: every path that fits comes back.
    {
        ScratchDir out;
        r = run_vex({"x", dir / "ARC.VEX"}, out.path());
        EXPECT_EQ(r.code, 0) << r.out.substr(0, 4000);
        for (const auto& s : sizes) {
            std::string p = path_of("T", s.length, s.fill);
            EXPECT_EQ(file_exists(out / p), s.fits) << s.length;
            if (s.fits) {
                EXPECT_EQ(read_text(out / p), contents_of(s)) << s.length;
            }
        }
        // Over the files now there: each new one is written under a temporary name beside
        // it, which takes the name when complete.
        write_text(out / path_of("T", 1023, 'D'), "old");
        r = run_vex({"x", "-o+", dir / "ARC.VEX"}, out.path());
        EXPECT_EQ(r.code, 0) << r.out.substr(0, 4000);
        EXPECT_EQ(read_text(out / path_of("T", 1023, 'D')), contents_of(sizes[3]));
        for (const auto& e : fs::recursive_directory_iterator(out.path()))
            EXPECT_EQ(e.path().filename().string().rfind("$VEX$_", 0), std::string::npos) << e.path();
    }
    // x into OUT/: the path of 1027 bytes cannot be made; it is reported like a file that
    // cannot be created, counted, and the rest come out.
    {
        ScratchDir out;
        r = run_vex({"x", dir / "ARC.VEX", "OUT/"}, out.path());
        EXPECT_EQ(r.code, 1) << r.out.substr(0, 4000);
        EXPECT_NE(r.out.find("无法进行创建: OUT\\" + dos(path_of("T", 1023, 'D'))), std::string::npos)
            << r.out.substr(0, 4000);
        EXPECT_NE(r.out.find("总共发现错误: 1"), std::string::npos) << r.out.substr(r.out.size() - 300);
        EXPECT_FALSE(file_exists(out / ("OUT/" + path_of("T", 1023, 'D'))));
        EXPECT_EQ(read_text(out / ("OUT/" + path_of("T", 1000, 'C'))), contents_of(sizes[2]));
    }

    // u replaces the entry of 1023 bytes in its place; the others stay.
    std::string p1023 = path_of("T", 1023, 'D');
    write_text(dir / p1023, "newer contents");
    set_time(dir / p1023, 1700000000);
    r = run_vex({"u", "-r", "ARC", "T"}, dir.path());
    EXPECT_EQ(r.code, 1) << r.out.substr(0, 4000);
    EXPECT_NE(r.out.find("正在更新  " + dos(p1023)), std::string::npos) << r.out.substr(0, 4000);
    EXPECT_NE(r.out.find(" 警  告!:  无法打开    2 文件"), std::string::npos);
    {
        ScratchDir out;
        r = run_vex({"x", dir / "ARC.VEX"}, out.path());
        EXPECT_EQ(r.code, 0) << r.out.substr(0, 4000);
        EXPECT_EQ(read_text(out / p1023), "newer contents");
        EXPECT_EQ(read_text(out / path_of("T", 1000, 'C')), contents_of(sizes[2]));
    }

    // m moves what it stored; the files it left out stay on the disk.
    r = run_vex({"m", "-r", "MOVED", "T"}, dir.path());
    EXPECT_EQ(r.code, 1) << r.out.substr(0, 4000);
    for (const auto& s : sizes)
        EXPECT_EQ(file_exists(dir / path_of("T", s.length, s.fill)), !s.fits) << s.length;
    {
        ScratchDir out;
        r = run_vex({"x", dir / "MOVED.VEX"}, out.path());
        EXPECT_EQ(r.code, 0) << r.out.substr(0, 4000);
        EXPECT_EQ(read_text(out / p1023), "newer contents");
        EXPECT_EQ(read_text(out / path_of("T", 500, 'B')), contents_of(sizes[1]));
    }
}

// -ep1 takes off the mask's directory, here 404 bytes long: the rest is stored.
TEST(LongPaths, StoredNameWithoutALongMaskDirectory)
{
    ScratchDir dir;
    deep_tree(dir);
    std::string c = path_of("T", 1000, 'C');
    std::string mask_dir = "T/" + std::string(200, 'C') + "/" + std::string(200, 'C') + "/";
    ASSERT_EQ(c.compare(0, mask_dir.size(), mask_dir), 0);
    auto r = run_vex({"a", "-r", "-ep1", "ARC", mask_dir + "*.*"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out.substr(0, 4000);
    r = run_vex({"v", "ARC"}, dir.path());
    EXPECT_NE(r.out.find("\n " + dos(c.substr(mask_dir.size())) + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\n T\\"), std::string::npos) << r.out;
}

// An archive name and a destination of 1023 bytes work (the temporary archive of an update
// goes beside the archive); a byte more is refused on the command line.
TEST(LongPaths, ArchiveNamesAndDestinations)
{
    ScratchDir dir;
    std::string deep = "W";
    for (int i = 0; i < 4; i++)
        deep += "/" + std::string(200, 'W');
    fs::create_directories(dir / deep);
    std::string archive = deep + "/" + std::string(213, 'Y') + ".VEX";
    ASSERT_EQ(archive.size(), 1023u);
    write_text(dir / "S.TXT", "short");
    write_text(dir / "S2.TXT", "second");
    auto entries = [&](const std::string& d) {
        return std::distance(fs::directory_iterator(dir / d), fs::directory_iterator());
    };

    auto r = run_vex({"a", archive, "S.TXT"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    r = run_vex({"a", archive, "S2.TXT"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(entries(deep), 1);
    r = run_vex({"l", archive}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("S2.TXT"), std::string::npos) << r.out;

    // The destination of 1018 bytes holds S.TXT (1023) but not S2.TXT (1024).
    std::string dest = "D/" + std::string(200, 'D') + "/" + std::string(200, 'D') + "/" + std::string(200, 'D') +
                       "/" + std::string(200, 'D') + "/" + std::string(211, 'D') + "/";
    ASSERT_EQ(dest.size(), 1018u);
    r = run_vex({"x", archive, dest}, dir.path());
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(read_text(dir / (dest + "S.TXT")), "short");
    EXPECT_FALSE(file_exists(dir / (dest + "S2.TXT")));
    EXPECT_NE(r.out.find("无法进行创建: " + dos(dest) + "S2.TXT"), std::string::npos) << r.out;

    // One byte more: refused with exit code 7, nothing made.
    std::string over = "E" + dest.substr(1, dest.size() - 2) + "DDDDDD/";
    ASSERT_EQ(over.size(), 1024u);
    struct Case {
        const char* what;
        std::vector<std::string> args;
    } refused[] = {
        {"archive", {"a", deep + "/" + std::string(214, 'Y') + ".VEX", "S.TXT"}},
        {"archive without extension", {"a", deep + "/" + std::string(214, 'Y'), "S.TXT"}},
        {"destination", {"x", archive, over}},
        {"file", {"a", "B", std::string(1024, 'F')}},
    };
    for (const auto& c : refused) {
        r = run_vex(c.args, dir.path());
        EXPECT_EQ(r.code, 7) << c.what << r.out;
        EXPECT_NE(r.out.find("名字太长: "), std::string::npos) << c.what << r.out;
    }
    EXPECT_EQ(entries(deep), 1);
    EXPECT_FALSE(file_exists(dir / "E"));
    EXPECT_FALSE(file_exists(dir / "B.VEX"));
}

// List files name long paths as the command line does; an entry of more than 1023 bytes
// is reported and ignored. With many masks and a small work area the list spills into
// its file of records, which hold the long masks whole.
TEST(LongPaths, ListFilesAndTheSpilledList)
{
    ScratchDir dir;
    deep_tree(dir);
    std::string list;
    list += path_of("T", 1000, 'C') + "\r\n" + path_of("T", 1023, 'D') + "\r\n" + std::string(1100, 'Q') + "\r\n";
    write_text(dir / "L.LST", list);
    auto r = run_vex({"a", "ARC", "@L.LST"}, dir.path());
    EXPECT_EQ(r.code, 1) << r.out.substr(0, 4000);
    EXPECT_NE(r.out.find("名字太长, 已忽略: " + std::string(1023, 'Q') + "..."), std::string::npos);
    r = run_vex({"v", "ARC"}, dir.path());
    EXPECT_NE(r.out.find("\n " + dos(path_of("T", 1000, 'C')) + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n " + dos(path_of("T", 1023, 'D')) + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n    2 "), std::string::npos) << r.out;

    // Sixty masks of more than 800 bytes that match nothing, then the two long paths: far
    // more than the list's area of 2000 bytes.
    std::string many;
    for (int i = 0; i < 60; i++)
        many += path_of("T", 800, 'N').substr(0, 800 - 6) + "/" + std::to_string(i) + ".TXT\n";
    many += path_of("T", 500, 'B') + "\n" + path_of("T", 1023, 'D') + "\n";
    write_text(dir / "M.LST", many);
    const std::string small = "VEX_WORK_AREA=" + std::to_string(0x30100 + 2000);
    // The spill file is the first file the command creates: failing it shows the spill.
    r = run_vex({"a", "SPILL", "@M.LST"}, dir.path(), {small, "VEX_FAULT=create:1:EIO"});
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find("程序无法创建: $VEX$_AA.AAA"), std::string::npos) << r.out;
    r = run_vex({"a", "SPILL", "@M.LST"}, dir.path(), {small});
    EXPECT_EQ(r.code, 0) << r.out.substr(0, 4000);
    r = run_vex({"v", "SPILL"}, dir.path());
    EXPECT_NE(r.out.find("\n " + dos(path_of("T", 500, 'B')) + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n " + dos(path_of("T", 1023, 'D')) + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n    2 "), std::string::npos) << r.out;

    // Extraction matches the stored names against the spilled masks (its area is the work
    // size less 0x12120 bytes).
    const std::string smaller = "VEX_WORK_AREA=" + std::to_string(0x12120 + 2000);
    ScratchDir out;
    r = run_vex({"x", dir / "ARC.VEX", "@" + (dir / "M.LST")}, out.path(), {smaller, "VEX_FAULT=create:1:EIO"});
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find("$VEX$_AA.AAA"), std::string::npos) << r.out;
    r = run_vex({"x", dir / "ARC.VEX", "@" + (dir / "M.LST")}, out.path(), {smaller});
    EXPECT_EQ(r.code, 0) << r.out.substr(0, 4000);
    EXPECT_EQ(read_text(out / path_of("T", 1023, 'D')), contents_of(sizes[3]));
    EXPECT_FALSE(file_exists(out / path_of("T", 1000, 'C')));
    for (const auto& n : out.list())
        EXPECT_EQ(n.rfind("$VEX$_", 0), std::string::npos) << n;
    for (const auto& n : dir.list())
        EXPECT_EQ(n.rfind("$VEX$_", 0), std::string::npos) << n;
}

// An archive from elsewhere may hold a name longer than this host takes: it is checked over
// all its bytes and tested, never made into an output path, and an update keeps it (and a
// name with a NUL byte) exactly as stored.
TEST(LongPaths, StoredNamesLongerThanTheHostHolds)
{
    std::string longer = "G";
    for (int i = 0; i < 7; i++)
        longer += "/" + std::string(200, 'G');
    longer += "/X.TXT";
    ASSERT_GT(longer.size(), 1023u);
    ArchiveBuilder b;
    b.marker();
    b.main_header(0);
    b.file(ArchiveBuilder::stored("KEEP.TXT", "kept"));
    size_t long_start = b.bytes.size();
    b.file(ArchiveBuilder::stored(longer, "the long one"));
    size_t nul_start = b.bytes.size();
    b.file(ArchiveBuilder::stored(std::string("NUL\0NAME.TXT", 12), "after a nul"));
    size_t end = b.bytes.size();
    std::vector<uint8_t> long_block(b.bytes.begin() + long(long_start), b.bytes.begin() + long(nul_start));
    std::vector<uint8_t> nul_block(b.bytes.begin() + long(nul_start), b.bytes.begin() + long(end));
    ScratchDir dir;
    write_bytes(dir / "ARC.VEX", b.bytes);

    auto r = run_vex({"t", "ARC"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("全通过"), std::string::npos) << r.out;
    r = run_vex({"v", "ARC"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("\n " + longer.substr(0, 1023) + "\n"), std::string::npos) << r.out;

    ScratchDir out;
    r = run_vex({"x", dir / "ARC.VEX"}, out.path());
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("无法进行创建: " + dos(longer).substr(0, 1023)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("总共发现错误: 1"), std::string::npos) << r.out;
    EXPECT_EQ(read_text(out / "KEEP.TXT"), "kept");
    EXPECT_FALSE(file_exists(out / "G"));

    write_text(dir / "NEW.TXT", "new");
    r = run_vex({"a", "ARC", "NEW.TXT"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    auto now = read_bytes(dir / "ARC.VEX");
    EXPECT_NE(std::search(now.begin(), now.end(), long_block.begin(), long_block.end()), now.end());
    EXPECT_NE(std::search(now.begin(), now.end(), nul_block.begin(), nul_block.end()), now.end());
    r = run_vex({"t", "ARC"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
}

} // namespace
