// Packing the files of a non-solid archive on several threads writes the archive, the
// messages and the outcome of one file packed after the other: every run here is made with
// VEX_THREADS=1 and with several threads and compared byte for byte.
#include "support/test_support.h"
#include "cli/parallel_sets.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>
#include <random>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> THREAD_COUNTS = {"VEX_THREADS=2", "VEX_THREADS=5", "VEX_THREADS=16"};

struct Outcome {
    int code;
    std::string out;
    std::vector<uint8_t> archive;
    std::vector<std::string> names;
};

// Runs the command in a fresh copy of the set (prepared by prepare, when given) and takes
// what it left.
Outcome run_in_copy(const fs::path& set, const std::vector<std::string>& args, const std::string& threads,
                    const std::vector<std::string>& env = {})
{
    ScratchDir dir;
    for (const auto& e : fs::directory_iterator(set)) {
        fs::path to = fs::path(dir.path()) / e.path().filename();
        fs::copy_file(e.path(), to);
        fs::last_write_time(to, fs::last_write_time(e.path()));
    }
    std::vector<std::string> all = env;
    all.push_back(threads);
    auto r = run_vex(args, dir.path(), all);
    Outcome o{r.code, r.out, {}, dir.list()};
    for (const auto& name : o.names)
        if (name.size() > 4 && name.substr(name.size() - 4) == ".VEX")
            o.archive = read_bytes(dir / name);
    return o;
}

// The last lines of the output that hold anything: the message a failed run ends with.
std::vector<std::string> last_lines(const std::string& out, size_t count)
{
    std::vector<std::string> lines;
    size_t end = out.size();
    while (lines.size() < count && end > 0) {
        size_t start = out.rfind('\n', end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        if (start < end)
            lines.push_back(out.substr(start, end - start));
        end = start > 0 ? start - 1 : 0;
    }
    return lines;
}

// A run that ends on a failure ends it with the same message; a run that gets through
// shows every message as with one thread. (The files are read ahead of the one being
// written, so that the nth call of an operation is not always that of the same file:
// a run that fails may have shown fewer files before.)
// The running percentages of standard-output mode ("\b\b\b\b%3d%%") are left out: they
// are drawn at most every 100 ms, so which of them appear depends on the time each read
// takes, with one thread as with several.
std::string without_percentages(const std::string& out)
{
    std::string s;
    for (size_t i = 0; i < out.size();) {
        if (out.compare(i, 4, "\b\b\b\b") == 0 && i + 8 <= out.size() && out[i + 7] == '%') {
            i += 8;
            continue;
        }
        s += out[i++];
    }
    return s;
}

void expect_same(const Outcome& serial, const Outcome& parallel, const std::string& what)
{
    EXPECT_EQ(parallel.code, serial.code) << what << "\n" << parallel.out;
    std::string p = without_percentages(parallel.out), q = without_percentages(serial.out);
    if (serial.code <= 1)
        EXPECT_EQ(p, q) << what;
    else
        EXPECT_EQ(last_lines(p, 2), last_lines(q, 2)) << what << "\n" << q << "\n" << p;
    EXPECT_EQ(parallel.names, serial.names) << what;
    EXPECT_TRUE(parallel.archive == serial.archive) << what << ": the archives differ ("
                                                    << serial.archive.size() << " and " << parallel.archive.size()
                                                    << " bytes)";
}

void compare_runs(const fs::path& set, const std::vector<std::string>& args, const std::vector<std::string>& env = {})
{
    std::string what;
    for (const auto& a : args)
        what += a + " ";
    for (const auto& e : env)
        what += e + " ";
    Outcome serial = run_in_copy(set, args, "VEX_THREADS=1", env);
    for (const auto& t : THREAD_COUNTS)
        expect_same(serial, run_in_copy(set, args, t, env), what + t);
}

class ParallelPack : public ::testing::Test {
protected:
    void SetUp() override { make_set(set.path(), 1u << 20); }
    ScratchDir set;
};

TEST_F(ParallelPack, NewArchivesAreThoseOfOneFileAfterTheOther)
{
    const std::vector<std::vector<std::string>> cases = {
        {"a", "OUT", "*"},
        {"a", "-m1", "OUT", "*"},
        {"a", "-m3", "OUT", "*"},
        {"a", "-m5", "OUT", "*"},
        {"a", "-psecret", "OUT", "*"},
        {"a", "-mm", "OUT", "*"},
        {"a", "-mmf", "OUT", "*"},
        {"a", "-mm-", "-m4", "OUT", "*"},
        {"a", "-m0", "OUT", "*"},
        {"a", "-s", "OUT", "*"},
        {"m", "OUT", "*"},
    };
    for (const auto& args : cases)
        compare_runs(set.path(), args);
}

TEST_F(ParallelPack, WholeCorpusPlain)
{
    std::error_code ec;
    if (!fs::is_directory(VEX_CORPUS, ec))
        GTEST_SKIP() << "no corpus at " << VEX_CORPUS;
    ScratchDir all;
    make_set(all.path(), size_t(1) << 40);
    compare_runs(all.path(), {"a", "OUT", "*"});
}

// A file of random bytes packs larger than it is and is stored instead; the method byte of
// its header (offset 25 of the header after the 7-byte marker and the 13-byte main
// header, first entry) says so.
TEST_F(ParallelPack, StoredFallbackOfAGrowingFile)
{
    ScratchDir only;
    write_bytes(only / "a.txt", read_bytes(data_path("corpus/alice29.txt")));
    write_bytes(only / "b.bin", random_bytes(100000, 7));
    write_bytes(only / "c.txt", read_bytes(data_path("corpus/fields.c")));
    Outcome serial = run_in_copy(only.path(), {"a", "-ds", "OUT", "b.bin"}, "VEX_THREADS=1");
    ASSERT_EQ(serial.code, 0) << serial.out;
    ASSERT_GT(serial.archive.size(), 20u + 26u);
    EXPECT_EQ(serial.archive[20 + 25], '0');
    compare_runs(only.path(), {"a", "OUT", "*"});
    compare_runs(only.path(), {"a", "-p1", "OUT", "*"});
}

// A file that cannot be opened or read in the middle of the set: left out with its
// warning, or the command ends on the read error, as with one thread.
TEST_F(ParallelPack, FilesThatCannotBeOpenedOrRead)
{
    for (int n : {1, 3, 7, 12})
        compare_runs(set.path(), {"a", "OUT", "*"}, {"VEX_FAULT=open:" + std::to_string(n) + ":EACCES"});
    for (int n : {1, 2, 5, 40})
        compare_runs(set.path(), {"a", "OUT", "*"}, {"VEX_FAULT=read:" + std::to_string(n) + ":EIO"});
}

// An existing archive updated: old entries kept, replaced, and new files after them.
TEST_F(ParallelPack, UpdatesOfAnExistingArchive)
{
    ScratchDir base;
    for (const auto& e : fs::directory_iterator(set.path()))
        fs::copy_file(e.path(), fs::path(base.path()) / e.path().filename());
    ASSERT_EQ(run_vex({"a", "-m2", "OUT", "*.txt", "sum", "empty"}, base.path(), {"VEX_THREADS=1"}).code, 0);
    // Newer contents for some of them (dated later), and the rest new.
    write_text(base / "lines.txt", "changed\n");
    write_bytes(base / "sum", read_bytes(data_path("corpus/cp.html")));
    auto later = fs::file_time_type::clock::now() + std::chrono::hours(48);
    fs::last_write_time(fs::path(base.path()) / "lines.txt", later);
    fs::last_write_time(fs::path(base.path()) / "sum", later);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"a", "OUT", "*"}, {"u", "OUT", "*"}, {"f", "OUT", "*"}, {"a", "-m5", "OUT", "*.c", "*.txt"},
             {"m", "OUT", "*.1", "*.wav", "noise*"}})
        compare_runs(base.path(), args);
}

// Every injected failure of a file call during the run ends it as it ends with one thread.
TEST_F(ParallelPack, InjectedFaultsEndTheRunAsWithOneThread)
{
    ScratchDir few;
    for (const char* f : {"alice29.txt", "cp.html", "fields.c", "grammar.lsp", "sum", "xargs.1"})
        write_bytes(few / f, read_bytes(data_path(std::string("corpus/") + f)));
    write_bytes(few / "noise", random_bytes(20000, 3));
    ASSERT_EQ(run_vex({"a", "OLD", "fields.c", "sum"}, few.path(), {"VEX_THREADS=1"}).code, 0);
    for (const char* op : {"read", "write", "seek", "open", "close", "create", "fsync", "rename"})
        for (int n = 1; n <= 14; n++) {
            std::string fault = std::string("VEX_FAULT=") + op + ":" + std::to_string(n) + ":EIO";
            compare_runs(few.path(), {"a", "NEW", "*.txt", "*.html", "*.lsp", "noise", "xargs.1"}, {fault});
            compare_runs(few.path(), {"a", "OLD", "*"}, {fault});
        }
}

} // namespace

namespace {

// A file packed larger than it is is read again for its stored copy: a failure of that
// read ends the run as a read error (exit 2), not as a write error, with any thread count.
TEST(ParallelPackStored, ReadFailureOfTheStoredCopyIsAReadError)
{
    ScratchDir dir;
    write_bytes(dir / "noise.bin", random_bytes(20000, 9));
    for (const char* threads : {"VEX_THREADS=1", "VEX_THREADS=3"})
        for (int n = 1; n <= 8; n++) {
            std::string fault = "VEX_FAULT=read:" + std::to_string(n) + ":EIO";
            auto r = run_vex({"a", "O", "noise.bin"}, dir.path(), {threads, fault});
            EXPECT_EQ(r.code, 2) << threads << " " << fault << "\n" << r.out;
            EXPECT_NE(r.out.find("磁盘读错误"), std::string::npos) << threads << " " << fault << "\n" << r.out;
            EXPECT_EQ(r.out.find("磁盘写错误"), std::string::npos) << threads << " " << fault << "\n" << r.out;
            EXPECT_EQ(dir.list(), std::vector<std::string>{"noise.bin"}) << fault;
        }
}

} // namespace

namespace {

// A break (SIGINT) while files are being read ahead and packed by the workers ends the run
// with exit 255 and leaves the old archive as it was and nothing else; a run that was
// through before the break left the complete archive.
bool has_temporary(const ScratchDir& dir)
{
    for (const auto& name : dir.list())
        if (name.rfind("$VEX$", 0) == 0)
            return true;
    return false;
}

TEST(ParallelPackBreak, BreakWhilePackingKeepsTheOldArchive)
{
    ScratchDir dir;
    auto text = read_bytes(data_path("corpus/alice29.txt"));
    for (int i = 0; i < 12; i++) {
        std::vector<uint8_t> big;
        for (int k = 0; k <= i % 4; k++)
            big.insert(big.end(), text.begin(), text.end());
        big.push_back(uint8_t(i));
        write_bytes(dir / ("F" + std::to_string(i) + ".TXT"), big);
    }
    write_bytes(dir / "SMALL.C", read_bytes(data_path("corpus/fields.c")));
    ASSERT_EQ(run_vex({"a", "ARC", "SMALL.C"}, dir.path()).code, 0);
    const auto original = read_bytes(dir / "ARC.VEX");
    const auto names = dir.list();
    for (int round = 0; round < 6; round++) {
        pid_t pid = spawn_vex({"a", "-m5", "ARC", "*.TXT"}, dir.path(), {"VEX_THREADS=4"});
        // The break comes once the update has begun (its temporary archive is there, the
        // program's handlers long in place), a little later each round.
        for (int wait = 0; wait < 5000 && !has_temporary(dir); wait++)
            usleep(1000);
        usleep(useconds_t(round * 40000));
        kill(pid, SIGINT);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "round " << round;
        EXPECT_EQ(dir.list(), names) << "round " << round;
        if (WEXITSTATUS(status) == 255) {
            EXPECT_EQ(read_bytes(dir / "ARC.VEX"), original) << "round " << round;
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 0) << "round " << round;
            EXPECT_EQ(run_vex({"t", "ARC.VEX"}, dir.path()).code, 0) << "round " << round;
        }
        write_bytes(dir / "ARC.VEX", original);
    }
}

} // namespace
