// Updating an existing archive into a set of volumes (a, u, f, m with -v): the kept entries
// count against the volume space and are cut like packed data, no volume is larger than its
// size, the set is the archive of the same update without volumes, cut; every failure
// leaves the old archive byte for byte and no volume. Also the headers no volume can hold,
// -vd on a removable disk and -$ when adding.
#include "support/archive_builder.h"
#include "support/test_support.h"
#include "support/volume_cutter.h"
#include "support/volume_sets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace testing_support;

namespace {

// A file with a fixed modification time (seconds after 2020-01-01), so that two
// directories set up alike hold the same archives.
void put_file(const std::string& path, const std::string& text, int at)
{
    write_text(path, text);
    struct utimbuf t{};
    t.actime = t.modtime = 1577836800 + at;
    utime(path.c_str(), &t);
}

// The directories too: their times are stored in their entries.
void fix_directory_times(const std::string& dir)
{
    for (const char* d : {"/src", "/src/d1", "/src/d1/d2"}) {
        struct utimbuf t{};
        t.actime = t.modtime = 1577836800 + 50;
        utime((dir + d).c_str(), &t);
    }
}

std::string corpus(const char* name) { return read_text(data_path(std::string("corpus/") + name)); }

// dir/src as the old archive holds it.
void write_old_sources(const std::string& dir)
{
    mkdir((dir + "/src").c_str(), 0755);
    mkdir((dir + "/src/d1").c_str(), 0755);
    mkdir((dir + "/src/d1/d2").c_str(), 0755);
    put_file(dir + "/src/alice29.txt", corpus("alice29.txt"), 100);
    put_file(dir + "/src/cp.html", corpus("cp.html"), 100);
    put_file(dir + "/src/d1/inner.txt", std::string(3000, 'q') + "end", 100);
    fix_directory_times(dir);
}

// Then cp.html newer, and two new files.
void write_new_sources(const std::string& dir)
{
    put_file(dir + "/src/cp.html", corpus("cp.html") + "<!-- changed -->", 5000);
    put_file(dir + "/src/fields.c", corpus("fields.c"), 200);
    put_file(dir + "/src/sum", corpus("sum"), 200);
    fix_directory_times(dir);
}

// dir/src: the files of the old archive, made into OLD.VEX with the switches given; then
// the changes of write_new_sources.
void make_old_archive(const std::string& dir, const std::vector<std::string>& switches)
{
    write_old_sources(dir);
    std::vector<std::string> args = {"a", "-r"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.insert(args.end(), {"OLD", "src"});
    auto r = run_vex(args, dir);
    ASSERT_EQ(r.code, 0) << r.out;
    write_new_sources(dir);
}

// The files the archive holds after the command, under src/.
std::map<std::string, std::string> expected_files(const std::string& command)
{
    std::map<std::string, std::string> files = {
        {"alice29.txt", corpus("alice29.txt")},
        {"cp.html", corpus("cp.html") + "<!-- changed -->"},
        {"d1/inner.txt", std::string(3000, 'q') + "end"},
    };
    if (command != "f") {
        files["fields.c"] = corpus("fields.c");
        files["sum"] = corpus("sum");
    }
    return files;
}

std::vector<std::string> with_password(const std::vector<std::string>& switches, std::vector<std::string> args)
{
    for (const auto& s : switches)
        if (s.rfind("-p", 0) == 0)
            args.insert(args.begin() + 1, s);
    return args;
}

TEST(VolumeUpdate, EveryCommandIntoVolumesIsTheUpdateWithoutVolumesCut)
{
    const std::vector<std::vector<std::string>> modes = {{}, {"-m0"}, {"-psecret"}, {"-m1", "-psecret"}};
    for (const char* command : {"a", "u", "f", "m"})
        for (const auto& mode : modes)
            for (uint32_t size : {1000u, 1777u, 6000u, 40960u, 1000000u}) {
                std::string what = std::string(command) + " " + std::to_string(size);
                for (const auto& s : mode)
                    what += " " + s;
                SCOPED_TRACE(what);
                ScratchDir with, without;
                make_old_archive(with.path(), mode);
                make_old_archive(without.path(), mode);
                std::vector<std::string> args = {command, "-r"};
                args.insert(args.end(), mode.begin(), mode.end());
                std::vector<std::string> plain_args = args;
                args.push_back("-v" + std::to_string(size) + "b");
                args.insert(args.end(), {"OLD", "src"});
                plain_args.insert(plain_args.end(), {"OLD", "src"});
                auto p = run_vex(plain_args, without.path());
                ASSERT_EQ(p.code, 0) << p.out;
                auto r = run_vex(args, with.path());
                ASSERT_EQ(r.code, 0) << r.out;
                EXPECT_NE(r.out.find(" 正在更新 压缩包: OLD.VEX"), std::string::npos) << r.out;

                std::vector<std::string> names;
                auto set = read_set(with.path(), "OLD", &names);
                auto plain = read_bytes(without / "OLD.VEX");
                ASSERT_FALSE(set.empty());
                for (size_t i = 0; i < set.size(); i++) {
                    EXPECT_LE(set[i].size(), size) << names[i];
                    if (i > 0) {
                        EXPECT_NE(r.out.find(" 正在建立 压缩包: " + names[i]), std::string::npos) << names[i];
                    }
                }
                if (set.size() == 1) {
                    EXPECT_EQ(set[0], plain);
                } else {
                    auto expected = cut_into_volumes(plain, cuts_of(set));
                    ASSERT_EQ(expected.size(), set.size());
                    for (size_t i = 0; i < set.size(); i++)
                        EXPECT_EQ(expected[i], set[i]) << names[i];
                }
                // The update leaves no temporary archive behind.
                for (const auto& n : with.list())
                    EXPECT_EQ(n.find("$VEX$"), std::string::npos) << n;

                r = run_vex(with_password(mode, {"t", "OLD"}), with.path());
                EXPECT_EQ(r.code, 0) << r.out;
                r = run_vex(with_password(mode, {"x", "OLD", "out/"}), with.path());
                EXPECT_EQ(r.code, 0) << r.out;
                for (const auto& [name, text] : expected_files(command))
                    EXPECT_EQ(read_text(with / ("out/src/" + name)), text) << name;
                EXPECT_TRUE(file_exists(with / "out/src/d1/d2"));
                EXPECT_EQ(file_exists(with / "src/sum"), std::string(command) != "m");
            }
}

// Runs the command in a fresh directory (setup) with the N-th call of op failing, for
// N = 1, 2 ... until ten runs in a row end well (the fault comes after the last such call,
// or hits one the command may survive); check judges each run.
void fault_sweep(const char* op, const std::function<void(const std::string&)>& setup,
                 const std::vector<std::string>& args,
                 const std::function<void(const std::string&, const RunResult&, const std::set<std::string>&)>& check)
{
    int good_in_a_row = 0;
    for (int n = 1; good_in_a_row < 10; n++) {
        ASSERT_LT(n, 2000) << op;
        std::string fault = std::string(op) + ":" + std::to_string(n) + ":ENOSPC";
        SCOPED_TRACE(fault);
        ScratchDir dir;
        setup(dir.path());
        auto before = tree_below(dir.path());
        auto r = run_vex(args, dir.path(), {"VEX_FAULT=" + fault});
        good_in_a_row = r.code == 0 ? good_in_a_row + 1 : 0;
        check(dir.path(), r, before);
    }
}

// A fault at any write, close, rename, create, sync, open or seek of the update ends it
// with the old archive as it was and no volume or temporary file left; a run the fault
// does not stop writes a good set (a source that cannot be opened is left out, with a
// warning).
TEST(VolumeUpdate, AFaultAnywhereLeavesTheOldArchive)
{
    ScratchDir model;
    make_old_archive(model.path(), {});
    const auto old = read_bytes(model / "OLD.VEX");
    auto setup = [&](const std::string& dir) {
        write_old_sources(dir);
        write_new_sources(dir);
        write_bytes(dir + "/OLD.VEX", old);
    };
    for (const char* op : {"write", "close", "rename", "create", "fsync", "open", "seek", "read"})
        fault_sweep(op, setup, {"a", "-r", "-v5000b", "OLD", "src"},
                    [&](const std::string& dir, const RunResult& r, const std::set<std::string>& before) {
                        if (r.code <= 1) {
                            EXPECT_TRUE(file_exists(dir + "/OLD.V00")) << r.out;
                            EXPECT_EQ(run_vex({"t", "OLD"}, dir).code, 0);
                            return;
                        }
                        EXPECT_EQ(read_bytes(dir + "/OLD.VEX"), old) << r.out;
                        EXPECT_EQ(tree_below(dir), before) << r.out;
                    });
}

// The same for a new set: a fault anywhere leaves nothing behind.
TEST(VolumeUpdate, AFaultAnywhereInANewSetLeavesNoVolume)
{
    auto setup = [](const std::string& dir) {
        write_old_sources(dir);
        write_new_sources(dir);
    };
    for (const char* op : {"write", "close", "rename", "create", "fsync", "open", "seek"})
        fault_sweep(op, setup, {"a", "-r", "-v5000b", "SET", "src"},
                    [&](const std::string& dir, const RunResult& r, const std::set<std::string>& before) {
                        if (r.code <= 1) {
                            EXPECT_EQ(run_vex({"t", "SET"}, dir).code, 0);
                            return;
                        }
                        EXPECT_EQ(tree_below(dir), before) << r.out;
                    });
}

// On a removable drive the disks would be changed under the old archive: an update into
// volumes is refused before any work. Without volumes the update goes ahead.
TEST(VolumeUpdate, RefusedOnARemovableDrive)
{
    ScratchDir dir;
    mkdir((dir / "floppy").c_str(), 0755);
    const std::string drives = "VEX_DRIVES=A=" + dir.path() + "/floppy,removable";
    write_text(dir / "A.TXT", corpus("alice29.txt"));
    write_text(dir / "B.TXT", corpus("cp.html"));
    auto r = run_vex({"a", "A:OLD", "A.TXT"}, dir.path(), {drives});
    ASSERT_EQ(r.code, 0) << r.out;
    auto before = tree_below(dir.path());
    auto old = read_bytes(dir / "floppy/OLD.VEX");
    r = run_vex({"a", "-v10k", "A:OLD", "B.TXT"}, dir.path(), {drives, "TMPDIR=" + dir.path()}, "y\ny\ny\n");
    EXPECT_EQ(r.code, 7) << r.out;
    EXPECT_NE(r.out.find("\n 无法在可移动磁盘上以分卷方式更新压缩包: A:OLD.VEX\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_bytes(dir / "floppy/OLD.VEX"), old);
    EXPECT_EQ(tree_below(dir.path()), before);
    r = run_vex({"a", "A:OLD", "B.TXT"}, dir.path(), {drives});
    EXPECT_EQ(r.code, 0) << r.out;
    r = run_vex({"t", "A:OLD"}, dir.path(), {drives});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("B.TXT"), std::string::npos) << r.out;
}

// A next volume's name that is the old archive under another name (a hard link) is a
// create failure, even when the user would have it replaced: the old archive stays.
TEST(VolumeUpdate, NoVolumeTakesThePlaceOfTheOldArchive)
{
    ScratchDir dir;
    make_old_archive(dir.path(), {});
    auto old = read_bytes(dir / "OLD.VEX");
    ASSERT_EQ(link((dir / "OLD.VEX").c_str(), (dir / "OLD.V00").c_str()), 0);
    auto r = run_vex({"a", "-r", "-y", "-v5000b", "OLD", "src"}, dir.path());
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find("文件建立发生错误 "), std::string::npos) << r.out;
    EXPECT_EQ(read_bytes(dir / "OLD.VEX"), old);
    EXPECT_EQ(read_bytes(dir / "OLD.V00"), old);
    EXPECT_FALSE(file_exists(dir / "OLD.V01"));
}

// A stored name of n bytes under nested directories (each component short enough for the
// file system).
std::string long_name(size_t n)
{
    std::string name;
    while (name.size() + 201 < n)
        name += std::string(200, 'd') + "/";
    name += std::string(n - name.size(), 'f');
    return name;
}

void make_parents(const std::string& dir, const std::string& name)
{
    for (size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 1))
        mkdir((dir + "/" + name.substr(0, at)).c_str(), 0755);
}

// A header no volume of the size can hold, beside the header that must open a volume: the
// command says so and ends with 7, and no volume (nor the new archive) is left; an old
// archive stays as it was. A header that fits is written as usual.
TEST(VolumeUpdate, HeadersNoVolumeCanHold)
{
    struct Case {
        const char* what;
        std::vector<size_t> names;  // lengths of the stored names, one file each
        size_t bytes;               // of each file
        int code_new;
        int code_update;            // the files kept, a small one added
    };
    const Case cases[] = {
        // 32 + 960 bytes: more than the 980 of a volume of 1000 bytes.
        {"one header too large", {960}, 10, 7, 7},
        // 32 + 948: fills a volume exactly, and its data can go nowhere.
        {"a header that fills the volume", {948}, 3000, 7, 7},
        // 532 + 532: the second header cannot go next to the first one's continuation.
        {"two headers", {500, 500}, 3000, 7, 7},
        // One of 432 bytes, 300 bytes of data in every volume.
        {"a header that fits", {400}, 3000, 0, 0},
        // Alone it fits; the file added after it cannot go next to its continuation.
        {"an empty file whose header fills the volume", {948}, 0, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool update : {false, true}) {
            SCOPED_TRACE(update ? "update" : "new");
            ScratchDir dir;
            std::vector<std::string> args = {"a", "-m0", "-v1000b", "SET"};
            std::string fill;
            for (size_t i = 0; i < c.bytes; i++)
                fill += char('a' + (i * 7 + i / 26) % 26);
            for (size_t i = 0; i < c.names.size(); i++) {
                std::string name = long_name(c.names[i]);
                name[name.size() - 1] = char('0' + i);
                make_parents(dir.path(), name);
                write_text(dir / name, fill);
                args.push_back(name);
            }
            std::vector<uint8_t> old;
            if (update) {
                // The long names are kept entries of the old archive.
                std::vector<std::string> make = {"a", "-m0", "SET"};
                make.insert(make.end(), args.begin() + 4, args.end());
                auto r = run_vex(make, dir.path());
                ASSERT_EQ(r.code, 0) << r.out;
                old = read_bytes(dir / "SET.VEX");
                write_text(dir / "NEW.TXT", "new");
                args.resize(4);
                args.push_back("NEW.TXT");
            }
            auto before = tree_below(dir.path());
            auto r = run_vex(args, dir.path());
            int code = update ? c.code_update : c.code_new;
            EXPECT_EQ(r.code, code) << r.out;
            if (code != 0) {
                EXPECT_NE(r.out.find("\n 分卷太小, 放不下文件头: "), std::string::npos) << r.out;
                EXPECT_EQ(tree_below(dir.path()), before) << r.out;
                if (update) {
                    EXPECT_EQ(read_bytes(dir / "SET.VEX"), old);
                }
                continue;
            }
            std::vector<std::string> names;
            auto set = read_set(dir.path(), "SET", &names);
            for (size_t i = 0; i < set.size(); i++)
                EXPECT_LE(set[i].size(), 1000u) << names[i];
            r = run_vex({"x", "SET", "out/"}, dir.path());
            EXPECT_EQ(r.code, 0) << r.out;
            for (size_t i = 0; i < c.names.size(); i++) {
                std::string name = long_name(c.names[i]);
                name[name.size() - 1] = char('0' + i);
                EXPECT_EQ(read_text(dir / ("out/" + name)), fill);
            }
        }
    }
}

// -vd empties the removable disk before the first volume: files, directories and links (a
// link itself, never what it points to), but not a file being added; before each next
// volume it deletes nothing while the disk still holds the set. Off a removable drive, or
// on the drive of the work directory, nothing is deleted.
TEST(VolumeUpdate, WipeTheRemovableDisk)
{
    ScratchDir dir;
    const std::string floppy = dir / "floppy";
    mkdir(floppy.c_str(), 0755);
    mkdir((dir / "tmp").c_str(), 0755);
    mkdir((dir / "outside").c_str(), 0755);
    write_text(dir / "outside/precious.txt", "precious");
    write_text(dir / "A.TXT", corpus("alice29.txt"));
    auto fill_disk = [&] {
        write_text(floppy + "/junk.txt", "junk");
        write_text(floppy + "/.hidden", "junk");
        mkdir((floppy + "/sub").c_str(), 0755);
        mkdir((floppy + "/sub/deeper").c_str(), 0755);
        write_text(floppy + "/sub/deeper/x", "junk");
        symlink((dir / "outside/precious.txt").c_str(), (floppy + "/file_link").c_str());
        symlink((dir / "outside").c_str(), (floppy + "/dir_link").c_str());
        write_text(floppy + "/keep.txt", "being added");
    };
    const std::string removable = "VEX_DRIVES=A=" + floppy + ",removable";
    const std::string tmpdir = "TMPDIR=" + dir.path() + "/tmp";

    fill_disk();
    auto r = run_vex({"a", "-m0", "-v20k", "-vd", "A:SET", "A.TXT", "A:keep.txt"}, dir.path(), {removable, tmpdir},
                     "a\n");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("\n\n 正在删除设备中的内容      A:\n"), std::string::npos) << r.out;
    std::set<std::string> left = tree_below(floppy);
    for (const char* gone : {"junk.txt", ".hidden", "sub/", "file_link@", "dir_link@"})
        EXPECT_EQ(left.count(gone), 0u) << gone;
    EXPECT_EQ(left.count("keep.txt"), 1u);
    EXPECT_EQ(read_text(dir / "outside/precious.txt"), "precious");
    auto set = read_set(floppy, "SET");
    EXPECT_GT(set.size(), 5u);
    r = run_vex({"x", "A:SET", "out/"}, dir.path(), {removable});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_text(dir / "out/A.TXT"), corpus("alice29.txt"));
    EXPECT_EQ(read_text(dir / "out/keep.txt"), "being added");

    // An archive the command may not change: refused before the disk is touched.
    auto full = tree_below(floppy);
    r = run_vex({"a", "-vd", "A:SET", "A.TXT"}, dir.path(), {removable});
    EXPECT_EQ(r.code, 4) << r.out;  // the first volume of a set cannot be changed
    EXPECT_EQ(tree_below(floppy), full);
    // An update on the disk (without volumes): the archive stays and takes the new file.
    for (const auto& n : tree_below(floppy))
        if (n != "keep.txt")
            std::remove((floppy + "/" + n).c_str());
    r = run_vex({"a", "A:OLD", "A.TXT"}, dir.path(), {removable});
    ASSERT_EQ(r.code, 0) << r.out;
    fill_disk();
    write_text(dir / "B.TXT", "b");
    r = run_vex({"a", "-vd", "A:OLD", "B.TXT"}, dir.path(), {removable});
    ASSERT_EQ(r.code, 0) << r.out;
    left = tree_below(floppy);
    EXPECT_EQ(left.count("junk.txt"), 0u);
    EXPECT_EQ(left.count("OLD.VEX"), 1u);
    r = run_vex({"t", "A:OLD"}, dir.path(), {removable});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("A.TXT"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("B.TXT"), std::string::npos) << r.out;

    // Not removable, or the drive of the work directory: nothing goes.
    struct Case {
        std::string drives;
        std::vector<std::string> switches;
    };
    const Case keep_cases[] = {
        {"VEX_DRIVES=A=" + floppy, {}},
        {removable, {"-wA:"}},
    };
    for (const Case& c : keep_cases) {
        SCOPED_TRACE(c.drives);
        fill_disk();
        full = tree_below(floppy);
        std::vector<std::string> args = {"a", "-v20k", "-vd"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        args.insert(args.end(), {"A:NEW", "B.TXT"});
        r = run_vex(args, dir.path(), {c.drives, tmpdir});
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.out.find("正在删除设备中的内容"), std::string::npos) << r.out;
        full.insert("NEW.VEX");
        EXPECT_EQ(tree_below(floppy), full);
        std::remove((floppy + "/NEW.VEX").c_str());
    }
}

// A path without a drive letter inside the directory of a removable drive is on that
// drive: the next volume is asked for and -vd empties the disk.
TEST(VolumeUpdate, APathInsideARemovableDrivesDirectory)
{
    ScratchDir dir;
    mkdir((dir / "floppy").c_str(), 0755);
    mkdir((dir / "tmp").c_str(), 0755);
    write_text(dir / "floppy/junk.txt", "junk");
    write_text(dir / "A.TXT", corpus("alice29.txt"));
    auto r = run_vex({"a", "-m0", "-v20k", "-vd", "floppy/SET", "A.TXT"}, dir.path(),
                     {"VEX_DRIVES=A=" + dir.path() + "/floppy,removable", "TMPDIR=" + dir.path() + "/tmp"}, "a\n");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("建立下一分卷压缩包 ?"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("正在删除设备中的内容      A:"), std::string::npos) << r.out;
    EXPECT_FALSE(file_exists(dir / "floppy/junk.txt"));
    EXPECT_GT(read_set(dir / "floppy", "SET").size(), 5u);
    r = run_vex({"x", "floppy/SET", "out/"}, dir.path(), {"VEX_DRIVES=A=" + dir.path() + "/floppy,removable"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_text(dir / "out/A.TXT"), corpus("alice29.txt"));
    // A missing next volume on that drive is asked for as a disk.
    std::remove((dir / "floppy/SET.V03").c_str());
    r = run_vex({"t", "floppy/SET"}, dir.path(), {"VEX_DRIVES=A=" + dir.path() + "/floppy,removable"}, "q\n");
    EXPECT_NE(r.out.find("在软驱中插入磁盘"), std::string::npos) << r.out;
}

// This host has no volume labels: -$ says so, and the archive holds the files alone.
TEST(VolumeUpdate, LabelsWhenAdding)
{
    ScratchDir dir;
    write_text(dir / "A.TXT", "a");
    auto r = run_vex({"a", "-$", "N", "A.TXT"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("\n 卷标 C: 无法在本系统上读取"), std::string::npos) << r.out;
    r = run_vex({"a", "-$a", "M", "A.TXT"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("\n 卷标 A: 无法在本系统上读取"), std::string::npos) << r.out;
    r = run_vex({"l", "N"}, dir.path());
    EXPECT_NE(r.out.find("A.TXT"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n    1 "), std::string::npos) << r.out;
}

// A self-extracting archive with an archive comment, a file comment inside a file header
// and a block of its own, updated into volumes: the first volume keeps the name, the
// prefix and the comment, the next is .V00; the file comment goes with every part of its
// file; every volume within its size, and the set reads back.
TEST(VolumeUpdate, SelfExtractingArchiveWithCommentsIntoVolumes)
{
    std::string text;
    for (int i = 0; i < 300; i++)
        text += "line " + std::to_string(i) + "\n";
    ArchiveBuilder b;
    b.sfx_prefix(600);
    b.marker();
    b.main_header(0x02, ArchiveBuilder::comment_block("archive comment"));
    ArchiveBuilder::File a = ArchiveBuilder::stored("A.TXT", text);
    a.flags |= 0x08;
    a.comment = ArchiveBuilder::comment_block("file comment");
    b.file(a);
    b.file(ArchiveBuilder::stored("B.TXT", "bravo"));
    ScratchDir dir;
    write_bytes(dir / "ARC.EXE", b.bytes);
    write_text(dir / "C.TXT", text + text);
    auto r = run_vex({"a", "-c-", "-m0", "-v1000b", "ARC.EXE", "C.TXT"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    std::vector<std::vector<uint8_t>> set = {read_bytes(dir / "ARC.EXE")};
    std::vector<std::string> names = {"ARC.EXE"};
    for (std::string n = "ARC.V00"; file_exists(dir / n); n = next_set_name(n)) {
        set.push_back(read_bytes(dir / n));
        names.push_back(n);
    }
    ASSERT_GT(set.size(), 8u);
    EXPECT_TRUE(std::equal(b.bytes.begin(), b.bytes.begin() + 600, set[0].begin()));
    EXPECT_EQ(set[0][600 + 10] & 0x03, 0x03);  // a volume, with its comment
    for (size_t i = 0; i < set.size(); i++) {
        EXPECT_LE(set[i].size(), 1000u) << names[i];
        if (i > 0) {
            EXPECT_EQ(set[i][10] & 0x03, 0x01) << names[i];
        }
    }
    r = run_vex({"t", "ARC.EXE"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    r = run_vex({"x", "-c-", "ARC.EXE", "out/"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_text(dir / "out/A.TXT"), text);
    EXPECT_EQ(read_text(dir / "out/B.TXT"), "bravo");
    EXPECT_EQ(read_text(dir / "out/C.TXT"), text + text);
    // Every part of A.TXT carries its file comment.
    size_t parts = 0;
    const std::string comment = "file comment";
    for (const auto& v : set)
        for (size_t at = 0; at + 32 + 5 + comment.size() < v.size(); at++)
            if (v[at + 2] == 0x74 && std::string(v.begin() + long(at) + 32, v.begin() + long(at) + 37) == "A.TXT") {
                parts++;
                EXPECT_EQ(std::string(v.begin() + long(at) + 37 + 13, v.begin() + long(at) + 37 + 13 + long(comment.size())),
                          comment);
            }
    EXPECT_GT(parts, 2u);
}

// A block of its own (an unknown block, a subblock after a file) kept from the old archive
// counts against the volume space and is never cut; one larger than any volume is the
// "too small" refusal, the old archive as it was.
TEST(VolumeUpdate, KeptBlocksInVolumes)
{
    auto block = [](ArchiveBuilder& b, uint8_t type, const std::string& data) {
        b.u16(0);
        b.u8(type);
        b.u16(0x8000);
        b.u16(11);
        b.u32(uint32_t(data.size()));
        b.raw(data);
    };
    std::string text;
    for (int i = 0; i < 120; i++)
        text += "kept line " + std::to_string(i) + "\n";
    for (size_t big : {700u, 2000u}) {
        SCOPED_TRACE(big);
        ArchiveBuilder b;
        b.marker();
        b.main_header(0);
        b.file(ArchiveBuilder::stored("A.TXT", text));
        block(b, 0x77, "sub of A " + std::string(400, 's'));
        block(b, 0x79, "block " + std::string(big, 'k'));
        b.file(ArchiveBuilder::stored("B.TXT", text.substr(0, 800)));
        ScratchDir dir;
        write_bytes(dir / "OLD.VEX", b.bytes);
        write_text(dir / "C.TXT", "charlie");
        auto before = tree_below(dir.path());
        auto r = run_vex({"a", "-m0", "-v1000b", "OLD", "C.TXT"}, dir.path());
        if (big > 1000) {
            EXPECT_EQ(r.code, 7) << r.out;
            EXPECT_NE(r.out.find("\n 分卷太小, 放不下文件头: "), std::string::npos) << r.out;
            EXPECT_EQ(read_bytes(dir / "OLD.VEX"), b.bytes);
            EXPECT_EQ(tree_below(dir.path()), before);
            continue;
        }
        ASSERT_EQ(r.code, 0) << r.out;
        std::vector<std::string> names;
        auto set = read_set(dir.path(), "OLD", &names);
        ASSERT_GT(set.size(), 3u);
        size_t sub = 0, kept = 0;
        for (size_t i = 0; i < set.size(); i++) {
            EXPECT_LE(set[i].size(), 1000u) << names[i];
            std::string bytes(set[i].begin(), set[i].end());
            sub += bytes.find("sub of A " + std::string(400, 's')) != std::string::npos;
            kept += bytes.find("block " + std::string(big, 'k')) != std::string::npos;
        }
        EXPECT_EQ(sub, 1u);
        EXPECT_EQ(kept, 1u);
        r = run_vex({"t", "OLD"}, dir.path());
        EXPECT_EQ(r.code, 0) << r.out;
        r = run_vex({"x", "OLD", "out/"}, dir.path());
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(read_text(dir / "out/A.TXT"), text);
        EXPECT_EQ(read_text(dir / "out/B.TXT"), text.substr(0, 800));
        EXPECT_EQ(read_text(dir / "out/C.TXT"), "charlie");
    }
}

} // namespace
