// Failing disks and interrupted runs lose nothing: every injected failure of a file call
// ends the command with its documented exit code, the old archive byte for byte as it was
// and no temporary file left behind.
#include "support/archive_builder.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testing_support;

namespace {

void make_sources(ScratchDir& dir)
{
    for (const char* f : {"alice29.txt", "fields.c", "cp.html"})
        write_bytes(dir / f, read_bytes(data_path(std::string("corpus/") + f)));
}

TEST(Reliability, UpdateUnderInjectedFaultsKeepsTheOldArchive)
{
    ScratchDir dir;
    make_sources(dir);
    auto r = run_vex({"a", "KEEP", "fields.c"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    const auto original = read_bytes(dir / "KEEP.VEX");
    const auto names_before = dir.list();
    for (const char* op : {"write", "read", "seek", "create", "close", "rename", "fsync", "open"}) {
        for (int n = 1; n <= 12; n++) {
            std::string spec = std::string("VEX_FAULT=") + op + ":" + std::to_string(n) + ":EIO";
            r = run_vex({"a", "KEEP", "alice29.txt", "cp.html"}, dir.path(), {spec});
            EXPECT_EQ(dir.list(), names_before) << spec << r.out;
            if (r.code > 1) {
                // The command failed: the archive is the old one, or (for a failure after
                // the replacement, such as closing the work list) the complete new one.
                auto now = read_bytes(dir / "KEEP.VEX");
                if (now != original) {
                    auto t = run_vex({"t", "KEEP.VEX"}, dir.path());
                    EXPECT_EQ(t.code, 0) << spec << r.out << t.out;
                    EXPECT_NE(t.out.find("CP.HTML"), std::string::npos) << spec;
                }
            }
            // Start again from the original archive.
            write_bytes(dir / "KEEP.VEX", original);
        }
    }
}

TEST(Reliability, NewArchiveUnderWriteFaultIsRemoved)
{
    ScratchDir dir;
    make_sources(dir);
    const auto names_before = dir.list();
    auto r = run_vex({"a", "NEW", "alice29.txt"}, dir.path(), {"VEX_FAULT=write:2:ENOSPC"});
    EXPECT_EQ(r.code, 5) << r.out;
    EXPECT_NE(r.out.find("磁盘写错误"), std::string::npos);
    EXPECT_EQ(dir.list(), names_before);
}

TEST(Reliability, ExtractionUnderWriteFaultLeavesNoPartialFile)
{
    ScratchDir dir;
    make_sources(dir);
    ASSERT_EQ(run_vex({"a", "X", "alice29.txt"}, dir.path()).code, 0);
    ScratchDir out;
    auto r = run_vex({"x", dir / "X.VEX"}, out.path(), {"VEX_FAULT=write:3:ENOSPC"});
    EXPECT_EQ(r.code, 5) << r.out;
    EXPECT_TRUE(out.list().empty()) << r.out;
    // Over an existing file: the old contents stay.
    write_text(out / "ALICE29.TXT", "old contents");
    r = run_vex({"x", "-o+", dir / "X.VEX"}, out.path(), {"VEX_FAULT=write:3:ENOSPC"});
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(read_text(out / "ALICE29.TXT"), "old contents");
    EXPECT_EQ(out.list(), (std::vector<std::string>{"ALICE29.TXT"}));
}

// Extraction over existing files under a failure of any file call: each file is its old
// self or the whole new one, never a part; no temporary name is left; a run that reports
// success replaced them all.
TEST(Reliability, ExtractionOverExistingFilesUnderInjectedFaults)
{
    ScratchDir dir;
    make_sources(dir);
    const char* names[] = {"alice29.txt", "cp.html", "fields.c"};
    ASSERT_EQ(run_vex({"a", "X", "alice29.txt", "cp.html", "fields.c"}, dir.path()).code, 0);
    for (const char* op : {"write", "read", "seek", "create", "close", "rename", "fsync", "open", "stat"}) {
        for (int n = 1; n <= 12; n++) {
            std::string spec = std::string("VEX_FAULT=") + op + ":" + std::to_string(n) + ":EIO";
            ScratchDir out;
            for (const char* f : names)
                write_text(out / f, "old contents");
            auto r = run_vex({"x", "-o+", dir / "X.VEX"}, out.path(), {spec});
            EXPECT_EQ(out.list(), (std::vector<std::string>{names, names + 3})) << spec << r.out;
            int replaced = 0;
            for (const char* f : names) {
                std::string now = read_text(out / f);
                bool fresh = now == read_text(dir / f);
                EXPECT_TRUE(fresh || now == "old contents") << spec << " " << f;
                replaced += fresh;
            }
            if (r.code == 0) {
                EXPECT_EQ(replaced, 3) << spec << r.out;
            } else {
                EXPECT_TRUE(r.code == 1 || r.code == 2 || r.code == 5) << spec << r.out;
            }
        }
    }
}

// A file that replaces an existing one reaches the disk before it takes the name: when the
// flush fails, the old file stays, the new contents go, and the command ends with a write
// error.
TEST(Reliability, ReplacedFileIsFlushedBeforeItTakesTheName)
{
    ScratchDir dir;
    make_sources(dir);
    ASSERT_EQ(run_vex({"a", "X", "alice29.txt", "fields.c"}, dir.path()).code, 0);
    ScratchDir out;
    write_text(out / "fields.c", "old contents");
    // alice29.txt is new and needs no flush; fields.c replaces a file and fails its flush.
    auto r = run_vex({"x", "-o+", dir / "X.VEX"}, out.path(), {"VEX_FAULT=fsync:1:EIO"});
    EXPECT_EQ(r.code, 5) << r.out;
    EXPECT_NE(r.out.find("磁盘写错误"), std::string::npos) << r.out;
    EXPECT_EQ(read_text(out / "fields.c"), "old contents");
    EXPECT_EQ(read_bytes(out / "alice29.txt"), read_bytes(dir / "alice29.txt"));
    EXPECT_EQ(out.list(), (std::vector<std::string>{"alice29.txt", "fields.c"}));
    r = run_vex({"x", "-o+", dir / "X.VEX"}, out.path(), {"VEX_FAULT=fsync:3:EIO"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_bytes(out / "fields.c"), read_bytes(dir / "fields.c"));
}

// An update whose final rename fails falls back to a copy beside the archive; when that
// fails too, every temporary file still goes (the work list, the temporary archive and the
// copy) and the archive is the old one; when anything fails after the new archive took
// the name, the command does not report a failure it did not have. With -b the backup is
// there whenever the archive was replaced; with m the sources go only then.
TEST(Reliability, FailedUpdatesLeaveNoTemporaryFileAndTellWhatHappened)
{
    ScratchDir dir;
    write_bytes(dir / "fields.c", read_bytes(data_path("corpus/fields.c")));
    auto r = run_vex({"a", "KEEP", "fields.c"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    const auto original = read_bytes(dir / "KEEP.VEX");
    const char* sources[] = {"grammar.lsp", "xargs.1"};
    struct Variant {
        std::vector<std::string> args;
        bool backup, move;
    };
    const Variant variants[] = {
        {{"a", "KEEP", "grammar.lsp", "xargs.1"}, false, false},
        {{"a", "-b", "KEEP", "grammar.lsp", "xargs.1"}, true, false},
        {{"m", "KEEP", "grammar.lsp", "xargs.1"}, false, true},
    };
    // Each call as far as the update makes it.
    const std::pair<const char*, int> calls[] = {{"rename", 3}, {"write", 18}, {"create", 6},
                                                 {"close", 8},  {"fsync", 3},  {"open", 8}};
    for (const auto& v : variants) {
        for (const char* first : {"", "rename:1:EXDEV,"}) {
            for (const auto& [op, last] : calls) {
                for (int n = 1; n <= last; n++) {
                    std::string spec = std::string("VEX_FAULT=") + first + op + ":" + std::to_string(n) + ":EIO";
                    std::string what = spec + " " + v.args[0] + (v.backup ? " -b" : "");
                    write_bytes(dir / "KEEP.VEX", original);
                    for (const char* f : sources)
                        write_bytes(dir / f, read_bytes(data_path(std::string("corpus/") + f)));
                    r = run_vex(v.args, dir.path(), {spec});
                    for (auto& name : dir.list())
                        EXPECT_EQ(name.find("$VEX$"), std::string::npos) << what << r.out;
                    bool replaced = read_bytes(dir / "KEEP.VEX") != original;
                    if (!replaced) {
                        // The old archive, and a failure said so; nothing was moved.
                        EXPECT_GE(r.code, 2) << what << r.out;
                        for (const char* f : sources)
                            EXPECT_TRUE(file_exists(dir / f)) << what << f;
                    } else {
                        // The complete new archive: it tests clean, and a file that is not
                        // in it was reported (a warning); moved sources are gone.
                        auto t = run_vex({"t", "KEEP.VEX"}, dir.path());
                        EXPECT_EQ(t.code, 0) << what << r.out << t.out;
                        EXPECT_LE(r.code, 1) << what << r.out;
                        for (const char* f : sources) {
                            bool in = t.out.find(f) != std::string::npos;
                            if (!in) {
                                EXPECT_EQ(r.code, 1) << what << r.out;
                            }
                            if (v.move) {
                                EXPECT_EQ(file_exists(dir / f), !in) << what << f << r.out;
                            }
                        }
                        if (v.backup) {
                            EXPECT_EQ(read_bytes(dir / "KEEP.BAK"), original) << what;
                        }
                    }
                    std::remove((dir / "KEEP.BAK").c_str());
                }
            }
        }
    }
}

// A new archive under a failure of any file call: it is complete, or it is not there.
TEST(Reliability, NewArchiveIsCompleteOrAbsent)
{
    ScratchDir dir;
    make_sources(dir);
    const auto names_before = dir.list();
    for (const char* op : {"write", "read", "seek", "create", "close", "rename", "fsync", "open"}) {
        for (int n = 1; n <= 12; n++) {
            std::string spec = std::string("VEX_FAULT=") + op + ":" + std::to_string(n) + ":EIO";
            auto r = run_vex({"a", "NEW", "alice29.txt", "cp.html"}, dir.path(), {spec});
            if (r.code <= 1) {
                auto t = run_vex({"t", "NEW.VEX"}, dir.path());
                EXPECT_EQ(t.code, 0) << spec << r.out << t.out;
                std::remove((dir / "NEW.VEX").c_str());
            }
            EXPECT_EQ(dir.list(), names_before) << spec << r.out;
        }
    }
}

// The commands reach the disk only through the host layer, so an injected failure of a
// directory's creation, of a name's look-up or of a directory's removal arrives where the
// command meets it.
TEST(Reliability, FaultsReachTheDirectoryCallsOfTheCommands)
{
    ArchiveBuilder b;
    b.marker();
    b.main_header(0);
    auto d = ArchiveBuilder::directory("DIR");
    b.file(d);
    b.file(ArchiveBuilder::stored("DIR\\A.TXT", "alpha"));
    b.file(ArchiveBuilder::stored("B.TXT", "beta"));
    {
        // No directory can be made: the entry and the file inside it are reported.
        ScratchDir dir;
        write_bytes(dir / "D.VEX", b.bytes);
        auto r = run_vex({"x", "D.VEX"}, dir.path(), {"VEX_FAULT=mkdir:1+:EACCES"});
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find("无法创建指定的子目录,为  DIR"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("无法进行创建: DIR\\A.TXT"), std::string::npos) << r.out;
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"B.TXT", "D.VEX"}));
    }
    {
        // The directories of a stored path cannot be examined: nothing shows that the path
        // stays inside the destination, so the file is refused.
        ScratchDir dir;
        write_bytes(dir / "D.VEX", b.bytes);
        auto r = run_vex({"x", "D.VEX"}, dir.path(), {"VEX_FAULT=stat:1+:EIO"});
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find("无法进行创建: DIR\\A.TXT"), std::string::npos) << r.out;
        EXPECT_FALSE(file_exists(dir / "DIR/A.TXT"));
        EXPECT_EQ(read_text(dir / "B.TXT"), "beta");
    }
    {
        // Moving a tree: the directory that cannot be removed stays.
        ScratchDir dir;
        std::filesystem::create_directory(dir / "SUB");
        write_text(dir / "SUB/ONE.TXT", "one");
        auto r = run_vex({"m", "-r", "MV", "SUB"}, dir.path(), {"VEX_FAULT=rmdir:1+:EBUSY"});
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_FALSE(file_exists(dir / "SUB/ONE.TXT"));
        EXPECT_TRUE(std::filesystem::is_directory(dir / "SUB"));
        r = run_vex({"m", "-r", "MV", "SUB"}, dir.path());
        EXPECT_FALSE(file_exists(dir / "SUB"));
    }
}

TEST(Reliability, InterruptDuringUpdateKeepsTheOldArchive)
{
    ScratchDir dir;
    // Enough data that the update is still running when the signal arrives.
    std::vector<uint8_t> big;
    auto text = read_bytes(data_path("corpus/alice29.txt"));
    for (int i = 0; i < 40; i++) {
        big.insert(big.end(), text.begin(), text.end());
        big.push_back(uint8_t(i));
    }
    write_bytes(dir / "BIG.TXT", big);
    write_bytes(dir / "SMALL.C", read_bytes(data_path("corpus/fields.c")));
    ASSERT_EQ(run_vex({"a", "ARC", "SMALL.C"}, dir.path()).code, 0);
    const auto original = read_bytes(dir / "ARC.VEX");
    pid_t pid = spawn_vex({"a", "-m5", "ARC", "BIG.TXT"}, dir.path());
    usleep(150 * 1000);
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 255) {
        EXPECT_EQ(read_bytes(dir / "ARC.VEX"), original);
    }
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"ARC.VEX", "BIG.TXT", "SMALL.C"}));
}

TEST(Reliability, KilledUpdatesLeaveACompleteArchive)
{
    ScratchDir dir;
    auto text = read_bytes(data_path("corpus/alice29.txt"));
    std::vector<uint8_t> big;
    for (int i = 0; i < 12; i++)
        big.insert(big.end(), text.begin(), text.end());
    write_bytes(dir / "BIG.TXT", big);
    write_bytes(dir / "SMALL.C", read_bytes(data_path("corpus/fields.c")));
    ASSERT_EQ(run_vex({"a", "ARC", "SMALL.C"}, dir.path()).code, 0);
    const auto original = read_bytes(dir / "ARC.VEX");
    for (int round = 0; round < 8; round++) {
        pid_t pid = spawn_vex({"a", "-m3", "ARC", "BIG.TXT"}, dir.path());
        usleep(useconds_t(20000 + round * 30000));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        auto r = run_vex({"t", "ARC.VEX"}, dir.path());
        EXPECT_EQ(r.code, 0) << "round " << round << r.out;
        bool is_old = read_bytes(dir / "ARC.VEX") == original;
        bool has_big = r.out.find("BIG.TXT") != std::string::npos;
        EXPECT_TRUE(is_old || has_big) << "round " << round;
        write_bytes(dir / "ARC.VEX", original);
    }
}

TEST(Reliability, ConcurrentUpdatesLoseNothing)
{
    ScratchDir dir;
    write_bytes(dir / "BASE.C", read_bytes(data_path("corpus/fields.c")));
    ASSERT_EQ(run_vex({"a", "ARC", "BASE.C"}, dir.path()).code, 0);
    const int writers = 4;
    std::vector<pid_t> pids;
    for (int i = 0; i < writers; i++) {
        std::string name = "F" + std::to_string(i) + ".TXT";
        write_bytes(dir / name, read_bytes(data_path("corpus/alice29.txt")));
    }
    for (int i = 0; i < writers; i++)
        pids.push_back(spawn_vex({"a", "ARC", "F" + std::to_string(i) + ".TXT"}, dir.path()));
    std::vector<int> codes;
    for (pid_t p : pids) {
        int status = 0;
        waitpid(p, &status, 0);
        codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    auto l = run_vex({"l", "ARC.VEX"}, dir.path());
    EXPECT_NE(l.out.find("BASE.C"), std::string::npos) << l.out;
    // Every update that reported success is in the archive; the others failed to get
    // the archive and said so.
    for (int i = 0; i < writers; i++) {
        bool present = l.out.find("F" + std::to_string(i) + ".TXT") != std::string::npos;
        if (codes[size_t(i)] == 0)
            EXPECT_TRUE(present) << i << l.out;
        else
            EXPECT_EQ(codes[size_t(i)], 6) << i;
    }
}

} // namespace
