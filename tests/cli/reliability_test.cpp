// Failing disks and interrupted runs lose nothing: every injected failure of a file call
// ends the command with its documented exit code, the old archive byte for byte as it was
// and no temporary file left behind.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <csignal>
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
