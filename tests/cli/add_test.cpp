// Add, update, freshen and move end to end.
#include "support/archive_builder.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testing_support;

namespace {

void set_time(const std::string& path, time_t t)
{
    timespec ts[2];
    ts[0].tv_sec = t;
    ts[0].tv_nsec = 0;
    ts[1] = ts[0];
    utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

std::string listing(ScratchDir& dir, const char* archive)
{
    return run_vex({"v", archive}, dir.path()).out;
}

// A local date and time as the host's clock and as a DOS date-time (date in the high half).
time_t local_time(int year, int month, int day, int hour, int minute)
{
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    return mktime(&t);
}
uint32_t dos_time(int year, int month, int day, int hour, int minute)
{
    return uint32_t(year - 1980) << 25 | uint32_t(month) << 21 | uint32_t(day) << 16 | uint32_t(hour) << 11 |
           uint32_t(minute) << 5;
}

TEST(Add, NothingMatchedDeletesTheNewArchive)
{
    ScratchDir dir;
    auto r = run_vex({"a", "EMPTY", "*.none"}, dir.path());
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("警  告!:  没有文件"), std::string::npos);
    EXPECT_FALSE(file_exists(dir / "EMPTY.VEX"));
}

TEST(Add, UpdateAndFreshenRules)
{
    ScratchDir dir;
    write_text(dir / "A.TXT", "first a");
    write_text(dir / "B.TXT", "first b");
    set_time(dir / "A.TXT", 1600000000);
    set_time(dir / "B.TXT", 1600000000);
    ASSERT_EQ(run_vex({"a", "U", "A.TXT", "B.TXT"}, dir.path()).code, 0);
    // An older or equally old disk file leaves the archived copy; a newer one replaces it
    // in its place; F never adds a new file, U does.
    write_text(dir / "A.TXT", "second a");
    set_time(dir / "A.TXT", 1600000000);
    write_text(dir / "B.TXT", "second b");
    set_time(dir / "B.TXT", 1700000000);
    write_text(dir / "C.TXT", "new c");
    auto r = run_vex({"f", "U", "*.TXT"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    std::string l = listing(dir, "U.VEX");
    EXPECT_EQ(l.find("C.TXT"), std::string::npos) << l;
    r = run_vex({"u", "U", "*.TXT"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    ScratchDir out;
    ASSERT_EQ(run_vex({"x", dir / "U.VEX"}, out.path()).code, 0);
    EXPECT_EQ(read_text(out / "A.TXT"), "first a");
    EXPECT_EQ(read_text(out / "B.TXT"), "second b");
    EXPECT_EQ(read_text(out / "C.TXT"), "new c");
    l = listing(dir, "U.VEX");
    size_t a = l.find("A.TXT"), b = l.find("B.TXT"), c = l.find("C.TXT");
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
}

// DOS date-times compare unsigned, so dates from 2044 on are newer than earlier ones: an
// entry dated 2050 stays against a disk file dated 2030, and a disk file dated 2050
// replaces an entry dated 2030. With -tl the archive takes the latest date, 2050.
TEST(Add, UpdateAndFreshenCompareDatesAcross2044)
{
    ArchiveBuilder b;
    b.marker();
    b.main_header(0);
    auto early = ArchiveBuilder::stored("EARLY.TXT", "archived early");
    early.ftime = dos_time(2030, 3, 1, 8, 0);
    b.file(early);
    auto late = ArchiveBuilder::stored("LATE.TXT", "archived late");
    late.ftime = dos_time(2050, 6, 15, 12, 34);
    b.file(late);
    auto kept = ArchiveBuilder::stored("KEPT.TXT", "kept");
    kept.ftime = dos_time(2031, 1, 1, 0, 0);
    b.file(kept);

    const std::vector<std::vector<std::string>> commands = {{"u"}, {"f"}, {"a", "-u"}, {"a", "-f"}};
    for (const auto& command : commands) {
        std::string what = command[0] + (command.size() > 1 ? " " + command[1] : "");
        ScratchDir dir;
        write_bytes(dir / "D.VEX", b.bytes);
        write_text(dir / "EARLY.TXT", "disk early");
        set_time(dir / "EARLY.TXT", local_time(2049, 1, 2, 3, 4));
        write_text(dir / "LATE.TXT", "disk late");
        set_time(dir / "LATE.TXT", local_time(2030, 1, 1, 10, 0));
        std::vector<std::string> args = command;
        args.insert(args.end(), {"-tl", "D", "EARLY.TXT", "LATE.TXT"});
        auto r = run_vex(args, dir.path());
        EXPECT_EQ(r.code, 0) << what << "\n" << r.out;
        EXPECT_NE(r.out.find("正在更新  EARLY.TXT"), std::string::npos) << what << "\n" << r.out;
        EXPECT_EQ(r.out.find("LATE.TXT  "), std::string::npos) << what << "\n" << r.out;

        ScratchDir out;
        ASSERT_EQ(run_vex({"x", dir / "D.VEX"}, out.path()).code, 0) << what;
        EXPECT_EQ(read_text(out / "EARLY.TXT"), "disk early") << what;
        EXPECT_EQ(read_text(out / "LATE.TXT"), "archived late") << what;
        EXPECT_EQ(read_text(out / "KEPT.TXT"), "kept") << what;
        struct stat st;
        ASSERT_EQ(stat((dir / "D.VEX").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, local_time(2050, 6, 15, 12, 34)) << what;
    }
}

// Sizes are 32-bit: a file of 4 GiB or more cannot be added and is left out like a file
// that cannot be opened (a sparse file: no data is read or written).
TEST(Add, FileOf4GiBIsLeftOut)
{
    ScratchDir dir;
    write_text(dir / "SMALL.TXT", "small");
    int fd = open((dir / "HUGE.BIN").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(0x100000000)), 0);
    close(fd);
    auto r = run_vex({"a", "A", "HUGE.BIN", "SMALL.TXT"}, dir.path());
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("无法打开    HUGE.BIN"), std::string::npos) << r.out;
    std::string l = listing(dir, "A.VEX");
    EXPECT_EQ(l.find("HUGE.BIN"), std::string::npos) << l;
    EXPECT_NE(l.find("SMALL.TXT"), std::string::npos) << l;
}

// A move that cannot add one of its files leaves that file on disk and the archive's older
// copy of it in place, and moves the others. The file left out is the tenth entry of the
// old archive, so its mark in the work list falls in the second group of records read.
TEST(Add, MoveLeavesAFileItCannotAddAndItsOldEntry)
{
    ScratchDir dir;
    std::vector<std::string> old_names;
    for (int i = 1; i <= 9; i++) {
        old_names.push_back("F0" + std::to_string(i) + ".TXT");
        write_text(dir / old_names.back(), "old " + old_names.back());
    }
    ASSERT_EQ(run_vex({"a", "ARC", "F0*.TXT"}, dir.path()).code, 0);
    write_text(dir / "HUGE.BIN", "the archived copy");
    ASSERT_EQ(run_vex({"a", "ARC", "HUGE.BIN"}, dir.path()).code, 0);

    for (const auto& n : old_names)
        write_text(dir / n, "new " + n);
    write_text(dir / "NEW1.TXT", "new one");
    write_text(dir / "NEW2.TXT", "new two");
    // 4 GiB: too large to add (sparse: nothing is read or written).
    ASSERT_EQ(truncate((dir / "HUGE.BIN").c_str(), off_t(0x100000000)), 0);
    auto r = run_vex({"m", "ARC", "*.*"}, dir.path());
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("无法打开    HUGE.BIN"), std::string::npos) << r.out;

    struct stat st;
    ASSERT_EQ(stat((dir / "HUGE.BIN").c_str(), &st), 0) << r.out;
    EXPECT_EQ(uint64_t(st.st_size), 0x100000000ull);
    for (const auto& n : old_names)
        EXPECT_FALSE(file_exists(dir / n)) << n;
    EXPECT_FALSE(file_exists(dir / "NEW1.TXT"));
    EXPECT_FALSE(file_exists(dir / "NEW2.TXT"));

    ScratchDir out;
    ASSERT_EQ(run_vex({"x", dir / "ARC.VEX"}, out.path()).code, 0);
    EXPECT_EQ(read_text(out / "HUGE.BIN"), "the archived copy");
    for (const auto& n : old_names)
        EXPECT_EQ(read_text(out / n), "new " + n);
    EXPECT_EQ(read_text(out / "NEW2.TXT"), "new two");
}

// `a -r ARC DIR` adds the directory DIR and its tree, and nothing named DIR elsewhere.
TEST(Add, ANamedDirectoryIsThatTree)
{
    ScratchDir dir;
    for (const char* d : {"DIR", "DIR/SUB", "SRC", "SRC/DIR", "OTHER"})
        mkdir((dir / d).c_str(), 0777);
    write_text(dir / "DIR/A.TXT", "a");
    write_text(dir / "DIR/SUB/B.TXT", "b");
    write_text(dir / "DIR/DIR", "a file named DIR inside DIR");
    write_text(dir / "SRC/DIR/C.TXT", "c");
    write_text(dir / "OTHER/DIR", "a file named DIR elsewhere");
    auto r = run_vex({"a", "-r", "ARC", "DIR"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    std::string l = listing(dir, "ARC.VEX");
    for (const char* name : {" DIR\n", " DIR\\A.TXT\n", " DIR\\DIR\n", " DIR\\SUB\n", " DIR\\SUB\\B.TXT\n"}) {
        size_t at = l.find(name);
        EXPECT_NE(at, std::string::npos) << name << l;
        EXPECT_EQ(l.find(name, at + 1), std::string::npos) << "twice: " << name << l;
    }
    EXPECT_EQ(l.find("SRC"), std::string::npos) << l;
    EXPECT_EQ(l.find("OTHER"), std::string::npos) << l;
    EXPECT_NE(l.find("\n    5 "), std::string::npos) << l;  // five entries in all

    // A name that is no directory is still looked for in every subdirectory.
    r = run_vex({"a", "-r", "NAMED", "C.TXT"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(listing(dir, "NAMED.VEX").find(" SRC\\DIR\\C.TXT\n"), std::string::npos);
}

// List files take `/` between directories as the command line does: the list that find
// writes adds its files, the leading `./` dropped from the stored names; -x masks and the
// entries of -x@ lists too.
TEST(Add, ListFilesTakeSlashes)
{
    ScratchDir dir;
    for (const char* d : {"A", "A/D", "B"})
        mkdir((dir / d).c_str(), 0777);
    for (const char* f : {"C.C", "A/B.C", "A/D/E.C", "B/F.C", "B/G.H"})
        write_text(dir / f, f);
    ASSERT_EQ(system(("cd '" + dir.path() + "' && find . -name '*.C' | sort > list").c_str()), 0);
    ASSERT_EQ(read_text(dir / "list"), "./A/B.C\n./A/D/E.C\n./B/F.C\n./C.C\n");
    auto r = run_vex({"a", "ARC", "@list"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    std::string l = listing(dir, "ARC.VEX");
    for (const char* name : {" A\\B.C\n", " A\\D\\E.C\n", " B\\F.C\n", " C.C\n"})
        EXPECT_NE(l.find(name), std::string::npos) << name << l;
    EXPECT_EQ(l.find(".\\"), std::string::npos) << l;
    EXPECT_NE(l.find("\n    4 "), std::string::npos) << l;

    // The same names typed on the command line give the same archive entries.
    r = run_vex({"a", "CMD", "./A/B.C", "./A/D/E.C", "./B/F.C", "./C.C"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    std::string typed = listing(dir, "CMD.VEX");
    const std::string rule(78, '-');
    ASSERT_NE(typed.find(rule), std::string::npos) << typed;
    EXPECT_EQ(typed.substr(typed.find(rule)), l.substr(l.find(rule)));

    // DOS line ends, absolute paths and a list of masks to leave out.
    write_text(dir / "dos.lst", "A/D/*.C\r\nB/*.*\r\n" + dir.path() + "/C.C\r\n");
    write_text(dir / "ex.lst", "B/G.H\r\n");
    r = run_vex({"a", "-x@ex.lst", "-xA/D/E.C", "MORE", "@dos.lst", "A/*.C"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    l = listing(dir, "MORE.VEX");
    EXPECT_NE(l.find(" A\\B.C\n"), std::string::npos) << l;
    EXPECT_NE(l.find(" B\\F.C\n"), std::string::npos) << l;
    EXPECT_NE(l.find("\\C.C\n"), std::string::npos) << l;
    EXPECT_EQ(l.find("E.C"), std::string::npos) << l;
    EXPECT_EQ(l.find("G.H"), std::string::npos) << l;
    EXPECT_NE(l.find("\n    3 "), std::string::npos) << l;
}

TEST(Add, StoredNamesAndPaths)
{
    ScratchDir dir;
    mkdir((dir / "SUB").c_str(), 0777);
    write_text(dir / "SUB/IN.TXT", "inner");
    auto r = run_vex({"a", "P", "SUB\\IN.TXT"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(listing(dir, "P.VEX").find(" SUB\\IN.TXT\n"), std::string::npos);
    r = run_vex({"a", "-ep", "Q", "SUB\\IN.TXT"}, dir.path());
    EXPECT_NE(listing(dir, "Q.VEX").find(" IN.TXT\n"), std::string::npos);
    r = run_vex({"a", "R", "..\\" + dir.path().substr(dir.path().rfind('/') + 1) + "\\SUB\\IN.TXT"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    std::string l = listing(dir, "R.VEX");
    // "..\" components are dropped from the stored name.
    EXPECT_EQ(l.find("\n ..\\"), std::string::npos) << l;
    EXPECT_NE(l.find("\\SUB\\IN.TXT\n"), std::string::npos) << l;
}

TEST(Add, IncompressibleDataIsStored)
{
    ScratchDir dir;
    write_bytes(dir / "RANDOM.BIN", read_bytes(data_path("golden/in/random.bin")));
    auto r = run_vex({"a", "S", "RANDOM.BIN"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    std::string l = listing(dir, "S.VEX");
    EXPECT_NE(l.find("  5000     5000  100%"), std::string::npos) << l;
    EXPECT_NE(l.find("m0  2.0"), std::string::npos) << l;
    ScratchDir out;
    ASSERT_EQ(run_vex({"x", dir / "S.VEX"}, out.path()).code, 0);
    EXPECT_EQ(read_bytes(out / "RANDOM.BIN"), read_bytes(data_path("golden/in/random.bin")));
}

TEST(Add, MoveDeletesTheSources)
{
    ScratchDir dir;
    write_text(dir / "M1.TXT", "one");
    write_text(dir / "M2.TXT", "two");
    auto r = run_vex({"m", "MV", "M*.TXT"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_FALSE(file_exists(dir / "M1.TXT"));
    EXPECT_FALSE(file_exists(dir / "M2.TXT"));
    ScratchDir out;
    ASSERT_EQ(run_vex({"x", dir / "MV.VEX"}, out.path()).code, 0);
    EXPECT_EQ(read_text(out / "M2.TXT"), "two");
}

TEST(Add, BackupKeepsTheOldArchive)
{
    ScratchDir dir;
    write_text(dir / "A.TXT", "a");
    ASSERT_EQ(run_vex({"a", "ARC", "A.TXT"}, dir.path()).code, 0);
    auto before = read_bytes(dir / "ARC.VEX");
    write_text(dir / "B.TXT", "b");
    auto r = run_vex({"a", "-b", "ARC", "B.TXT"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_bytes(dir / "ARC.BAK"), before);
    EXPECT_NE(r.out.find("保持 ARC.BAK"), std::string::npos) << r.out;
    // An archive named .BAK is backed up as .$BK.
    ASSERT_EQ(run_vex({"a", "OLD.BAK", "A.TXT"}, dir.path()).code, 0);
    r = run_vex({"a", "-b", "OLD.BAK", "B.TXT"}, dir.path());
    EXPECT_TRUE(file_exists(dir / "OLD.$BK")) << r.out;
}

TEST(Add, ArchiveTimeSwitches)
{
    ScratchDir dir;
    write_text(dir / "A.TXT", "a");
    set_time(dir / "A.TXT", 1500000000);
    ASSERT_EQ(run_vex({"a", "-tl", "T", "A.TXT"}, dir.path()).code, 0);
    struct stat st;
    stat((dir / "T.VEX").c_str(), &st);
    EXPECT_NEAR(double(st.st_mtime), 1500000000.0, 2.0);
    write_text(dir / "B.TXT", "b");
    set_time(dir / "T.VEX", 1400000000);
    ASSERT_EQ(run_vex({"a", "-tk", "T", "B.TXT"}, dir.path()).code, 0);
    stat((dir / "T.VEX").c_str(), &st);
    EXPECT_NEAR(double(st.st_mtime), 1400000000.0, 2.0);
}

TEST(Add, RefusesLockedAndOldFormatArchives)
{
    ScratchDir dir;
    write_text(dir / "A.TXT", "a");
    // A 1.x archive.
    std::vector<uint8_t> old = {'Q', 'X', '~', '^', 7, 0, 0};
    write_bytes(dir / "OLD.VEX", old);
    auto r = run_vex({"a", "OLD", "A.TXT"}, dir.path());
    EXPECT_EQ(r.code, 4) << r.out;
    EXPECT_EQ(read_bytes(dir / "OLD.VEX"), old);
    EXPECT_NE(r.out.find("程序无法修改旧的格式的压缩包文件"), std::string::npos) << r.out;
}

} // namespace
