// Decoding the files of a non-solid archive on several threads tests and extracts as one
// file after the other does: every run here is made with VEX_THREADS=1 and with several
// threads, and the exit code, standard output, standard error and the tree left behind
// are compared byte for byte.
#include "support/test_support.h"
#include "cli/parallel_sets.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> THREAD_COUNTS = {"VEX_THREADS=2", "VEX_THREADS=4", "VEX_THREADS=16"};

// Every file below root with its bytes and its mode, directories as such.
using Tree = std::map<std::string, std::pair<std::vector<uint8_t>, unsigned>>;

Tree tree_of(const std::string& root)
{
    Tree t;
    for (const auto& name : tree_below(root)) {
        std::string path = root + "/" + name;
        struct stat st{};
        lstat(path.c_str(), &st);
        std::vector<uint8_t> bytes;
        if (S_ISREG(st.st_mode))
            bytes = read_bytes(path);
        t[name] = {bytes, unsigned(st.st_mode & 07777)};
    }
    return t;
}

struct Outcome {
    int code = 0;
    std::string out, err;
    Tree tree;
};

// The running percentages of standard-output mode ("\b\b\b\b%3d%%") are drawn by the
// clock, so which of them appear depends on the time the files take, with one thread as
// with several: they are left out.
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

// A run of the command in a fresh copy of the directory `work` (which holds the archives
// and whatever the destination holds before).
Outcome run_in_copy(const fs::path& work, const std::vector<std::string>& args, const std::string& threads,
                    const std::vector<std::string>& env, const std::string& input)
{
    ScratchDir dir;
    fs::copy(work, dir.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    for (const auto& e : fs::recursive_directory_iterator(work)) {
        fs::path to = fs::path(dir.path()) / fs::relative(e.path(), work);
        if (!e.is_symlink()) {
            fs::last_write_time(to, fs::last_write_time(e.path()));
            fs::permissions(to, fs::status(e.path()).permissions());
        }
    }
    std::vector<std::string> all = env;
    all.push_back(threads);
    auto r = run_vex_split(args, dir.path(), all, input);
    // Read-only files of the tree are made writable again for the scratch directory's
    // removal only after the tree is taken.
    Outcome o{r.code, without_percentages(r.out), without_percentages(r.err), tree_of(dir.path())};
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        if (!e.is_symlink())
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
    return o;
}

void compare_runs(const fs::path& work, const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                  const std::string& input = "")
{
    std::string what;
    for (const auto& a : args)
        what += a + " ";
    for (const auto& e : env)
        what += e + " ";
    Outcome serial = run_in_copy(work, args, "VEX_THREADS=1", env, input);
    for (const auto& t : THREAD_COUNTS) {
        Outcome parallel = run_in_copy(work, args, t, env, input);
        EXPECT_EQ(parallel.code, serial.code) << what << t << "\n" << parallel.out << parallel.err;
        EXPECT_EQ(parallel.out, serial.out) << what << t;
        EXPECT_EQ(parallel.err, serial.err) << what << t;
        EXPECT_EQ(parallel.tree.size(), serial.tree.size()) << what << t;
        for (const auto& [name, entry] : serial.tree) {
            auto at = parallel.tree.find(name);
            if (at == parallel.tree.end()) {
                ADD_FAILURE() << what << t << ": " << name << " is missing";
                continue;
            }
            EXPECT_TRUE(at->second.first == entry.first) << what << t << ": " << name << " differs";
            EXPECT_EQ(at->second.second, entry.second) << what << t << ": the mode of " << name;
        }
    }
}

// The file blocks of an archive of the 2.0 format without comments: where each file's
// packed data lies.
struct FileBlock {
    size_t data = 0;
    uint32_t pack_size = 0;
};

std::vector<FileBlock> file_blocks(const std::vector<uint8_t>& a)
{
    auto le16 = [&](size_t at) { return uint32_t(a[at] | a[at + 1] << 8); };
    auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
    std::vector<FileBlock> blocks;
    size_t at = 7 + le16(7 + 5);
    while (at + 11 <= a.size()) {
        uint32_t size = le16(at + 5), flags = le16(at + 3);
        uint32_t add = (flags & 0x8000) ? le32(at + 7) : 0;
        if (size < 7)
            break;
        if (a[at + 2] == 0x74)
            blocks.push_back(FileBlock{at + size, add});
        at += size + add;
    }
    return blocks;
}

class ParallelExtract : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(files());
        make_set(files(), 1u << 20);
        fs::create_directory(work());
    }
    fs::path files() const { return fs::path(root.path()) / "in"; }
    fs::path work() const { return fs::path(root.path()) / "work"; }
    // An archive of the set made with one thread, in the work directory.
    std::vector<uint8_t> make_archive(const std::string& name, std::vector<std::string> switches,
                                      const std::vector<std::string>& names = {"*.*"})
    {
        std::vector<std::string> args = {"a"};
        args.insert(args.end(), switches.begin(), switches.end());
        args.push_back((work() / name).string());
        args.insert(args.end(), names.begin(), names.end());
        auto r = run_vex(args, files().string(), {"VEX_THREADS=1"});
        EXPECT_EQ(r.code, 0) << r.out;
        return read_bytes((work() / (name + ".VEX")).string());
    }
    ScratchDir root;
};

// T, X and E of archives made at each level, with multimedia packing, with a password and
// stored, and of a solid archive (which stays one file after the other).
TEST_F(ParallelExtract, TestAndExtractAsOneFileAfterTheOther)
{
    const std::vector<std::pair<std::string, std::vector<std::string>>> archives = {
        {"M1", {"-m1"}}, {"M3", {"-m3"}}, {"M5", {"-m5"}}, {"MM", {"-mm"}},
        {"M0", {"-m0"}}, {"PW", {"-psecret"}}, {"SOLID", {"-s"}}, {"MMF", {"-mmf", "-m4"}},
    };
    for (const auto& [name, switches] : archives)
        make_archive(name, switches);
    for (const auto& [name, switches] : archives) {
        std::vector<std::string> pass;
        if (name == "PW")
            pass.push_back("-psecret");
        auto with = [&](std::vector<std::string> args) {
            args.insert(args.begin() + 1, pass.begin(), pass.end());
            return args;
        };
        compare_runs(work(), with({"t", name}));
        compare_runs(work(), with({"x", name, "OUT\\"}));
        compare_runs(work(), with({"e", name, "OUT\\"}));
        compare_runs(work(), with({"x", name, "OUT\\", "*.txt", "c_x*"}));
        compare_runs(work(), with({"e", "-x*.wav", name, "OUT\\"}));
    }
}

// The whole corpus, its files larger than what a worker takes among them.
TEST_F(ParallelExtract, WholeCorpusWithLargeFiles)
{
    std::error_code ec;
    if (!fs::is_directory(VEX_CORPUS, ec))
        GTEST_SKIP() << "no corpus at " << VEX_CORPUS;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(VEX_CORPUS))
        if (e.is_regular_file())
            names.push_back(e.path().string());
    std::vector<uint8_t> big = random_bytes(3000000, 4);
    for (size_t i = 0; i < big.size(); i++)
        big[i] = uint8_t(big[i] % 7 + 'a');
    std::vector<uint8_t> bigger;
    for (int i = 0; i < 6; i++)  // 18 MB: more than a worker takes
        bigger.insert(bigger.end(), big.begin(), big.end());
    write_bytes((files() / "bigger").string(), bigger);
    names.push_back("bigger");
    names.push_back("*.txt");
    std::vector<std::string> args = {"a", "-m3", "-ep", (work() / "ALL").string()};
    args.insert(args.end(), names.begin(), names.end());
    ASSERT_EQ(run_vex(args, files().string(), {"VEX_THREADS=1"}).code, 0);
    compare_runs(work(), {"t", "ALL"});
    compare_runs(work(), {"x", "ALL", "OUT\\"});
}

// Passwords: right, wrong (CRC errors), asked for at the first enciphered file, and an
// archive of plain and enciphered files.
TEST_F(ParallelExtract, Passwords)
{
    make_archive("PW", {"-psecret"});
    make_archive("MIX", {}, {"*.txt"});
    auto r = run_vex({"a", "-psecret", (work() / "MIX").string(), "c_*.*", "noise1"}, files().string(), {"VEX_THREADS=1"});
    ASSERT_EQ(r.code, 0) << r.out;
    r = run_vex({"a", (work() / "MIX").string(), "wave.wav", "three"}, files().string(), {"VEX_THREADS=1"});
    ASSERT_EQ(r.code, 0) << r.out;
    for (const char* a : {"PW", "MIX"}) {
        compare_runs(work(), {"t", "-psecret", a});
        compare_runs(work(), {"t", "-pwrong", a});
        compare_runs(work(), {"x", "-pwrong", a, "OUT\\"});
        compare_runs(work(), {"t", a}, {}, "secret\n");
        compare_runs(work(), {"x", a, "OUT\\"}, {}, "secret\n");
        compare_runs(work(), {"x", "-p", a, "OUT\\"}, {}, "secret\nsecret\n");
        compare_runs(work(), {"t", "-p", a}, {}, "bad\nbad\n");
    }
}

// Damaged packed data in the middle of the archive, a cut archive and a damaged header.
TEST_F(ParallelExtract, DamagedAndCutArchives)
{
    std::vector<uint8_t> a = make_archive("GOOD", {"-m3"});
    auto blocks = file_blocks(a);
    ASSERT_GT(blocks.size(), 6u);
    const FileBlock& mid = blocks[blocks.size() / 2];
    std::vector<uint8_t> bad = a;
    for (size_t i = mid.data + mid.pack_size / 3; i < mid.data + mid.pack_size / 3 + 4 && i < mid.data + mid.pack_size; i++)
        bad[i] ^= 0x5A;
    write_bytes((work() / "BAD.VEX").string(), bad);
    std::vector<uint8_t> cut(a.begin(), a.begin() + long(mid.data + mid.pack_size / 2));
    write_bytes((work() / "CUT.VEX").string(), cut);
    std::vector<uint8_t> head = a;
    head[mid.data - 10] ^= 1;  // in the stored name: the header check fails
    write_bytes((work() / "HEAD.VEX").string(), head);
    // Every block's data damaged at its start.
    std::vector<uint8_t> all = a;
    for (const auto& b : blocks)
        if (b.pack_size > 8)
            all[b.data + 3] ^= 0xFF;
    write_bytes((work() / "ALL.VEX").string(), all);
    for (const char* name : {"BAD", "CUT", "HEAD", "ALL"}) {
        compare_runs(work(), {"t", name});
        compare_runs(work(), {"x", name, "OUT\\"});
    }
    // A damaged file replaces no file already there.
    fs::create_directory(work() / "OUT");
    for (const auto& e : fs::directory_iterator(files()))
        write_text((work() / "OUT" / e.path().filename()).string(), "old\n");
    compare_runs(work(), {"x", "-y", "BAD", "OUT\\"});
}

// Files already at the destination: the overwrite question answered through standard
// input, -y, -o-, names renamed, a quit in the middle, a read-only file and a destination
// file that is a directory.
TEST_F(ParallelExtract, ExistingFilesAndTheirQuestions)
{
    make_archive("A", {"-m3"}, {"*.txt", "c_*.*", "wave.wav", "three"});
    fs::create_directory(work() / "OUT");
    int k = 0;
    for (const auto& e : fs::directory_iterator(files())) {
        std::string n = e.path().filename().string();
        if (k++ % 2 == 0)
            write_text((work() / "OUT" / n).string(), "old " + n);
    }
    write_text((work() / "OUT" / "lines.txt").string(), "read-only\n");
    fs::permissions(work() / "OUT" / "lines.txt", fs::perms::owner_read | fs::perms::group_read);
    fs::remove(work() / "OUT" / "three");
    fs::create_directory(work() / "OUT" / "three");
    const std::vector<std::string> inputs = {
        "", "y\ny\ny\ny\ny\ny\ny\ny\ny\ny\ny\ny\ny\n", "n\ny\nn\ny\nn\ny\nn\ny\nn\ny\n", "a\n",
        "y\nq\n", "r\nRENAMED\ny\nn\na\n", "y\ny\ny\nq\n",
    };
    for (const auto& in : inputs)
        compare_runs(work(), {"x", "A", "OUT\\"}, {}, in);
    compare_runs(work(), {"x", "-y", "A", "OUT\\"});
    compare_runs(work(), {"x", "-o-", "A", "OUT\\"});
    compare_runs(work(), {"e", "-y", "A", "OUT\\"});
    compare_runs(work(), {"x", "-u", "-y", "A", "OUT\\"});
    compare_runs(work(), {"x", "-f", "-y", "A", "OUT\\"});
}

// Injected failures of the file calls: each ends the run where it ends with one thread,
// leaving the same files.
TEST_F(ParallelExtract, InjectedFaultsEndTheRunAsWithOneThread)
{
    make_archive("A", {"-m3"}, {"*.txt", "c_*.*", "wave.wav", "noise1"});
    for (const char* op : {"read", "write", "seek", "create", "close", "open", "stat", "rename"})
        for (int n : {1, 2, 3, 5, 8, 13, 21, 40, 90}) {
            std::string fault = std::string("VEX_FAULT=") + op + ":" + std::to_string(n) + ":EIO";
            compare_runs(work(), {"x", "A", "OUT\\"}, {fault});
            if (std::string(op) == "read" || std::string(op) == "seek")
                compare_runs(work(), {"t", "A"}, {fault});
        }
    for (int n : {1, 4, 30})
        compare_runs(work(), {"x", "A", "OUT\\"}, {"VEX_FAULT=write:" + std::to_string(n) + "+:ENOSPC"});
}

// The golden archives: the paged decoder of a large dictionary, files of the 1.5 method,
// solid ones, stored ones; each also damaged in the middle of its data and cut there.
TEST(ParallelExtractGolden, GoldenArchivesWholeAndDamaged)
{
    ScratchDir work;
    std::vector<std::string> names;
    for (const char* folder : {"golden/archives", "golden/random"})
        for (const auto& e : fs::directory_iterator(data_path(folder))) {
            std::string n = e.path().filename().string();
            if (n.size() < 4 || (n.substr(n.size() - 4) != ".VEX" && n.substr(n.size() - 4) != ".vex"))
                continue;
            std::string base = n.substr(0, n.size() - 4);
            std::vector<uint8_t> a = read_bytes(e.path().string());
            write_bytes(work / (base + ".VEX"), a);
            std::vector<uint8_t> bad = a;
            for (size_t i = a.size() / 2; i < a.size() && i < a.size() / 2 + 40; i += 7)
                bad[i] ^= 0xA7;
            write_bytes(work / (base + "-BAD.VEX"), bad);
            write_bytes(work / (base + "-CUT.VEX"), std::vector<uint8_t>(a.begin(), a.begin() + long(a.size() * 3 / 5)));
            for (const char* v : {"", "-BAD", "-CUT"})
                names.push_back(base + v);
        }
    ASSERT_FALSE(names.empty());
    for (const auto& n : names) {
        compare_runs(work.path(), {"t", n});
        compare_runs(work.path(), {"x", n, "OUT\\"});
    }
}

// A break in the middle of X: the run ends as a break, and what it leaves at the
// destination are complete files (an old file that was to be replaced stays whole, also
// when the break comes while its new contents go to the disk) and nothing else, with one
// thread as with several.
TEST(ParallelExtractBreak, BreakLeavesOnlyCompleteFiles)
{
    ScratchDir dir;
    fs::create_directory(dir / "IN");
    auto text = read_bytes(data_path("corpus/alice29.txt"));
    std::map<std::string, std::vector<uint8_t>> files;
    for (int i = 0; i < 48; i++) {
        std::vector<uint8_t> f;
        for (int k = 0; k < 2; k++)
            f.insert(f.end(), text.begin(), text.end());
        f.push_back(uint8_t(i));
        std::string name = "F" + std::to_string(i) + ".TXT";
        write_bytes(dir / ("IN/" + name), f);
        files[name] = f;
    }
    ASSERT_EQ(run_vex({"a", "-m5", dir / "ARC", "*.*"}, dir / "IN", {"VEX_THREADS=1"}).code, 0);
    for (const char* threads : {"VEX_THREADS=1", "VEX_THREADS=4"})
        for (int round = 0; round < 6; round++) {
            fs::remove_all(dir / "OUT");
            fs::create_directory(dir / "OUT");
            std::set<std::string> existed;
            for (int i = 0; i < 48; i += 5) {
                existed.insert("F" + std::to_string(i) + ".TXT");
                write_text(dir / ("OUT/F" + std::to_string(i) + ".TXT"), "old\n");
            }
            pid_t pid = spawn_vex({"x", "-y", "ARC", "OUT\\"}, dir.path(), {threads});
            usleep(useconds_t(15000 + round * 15000));
            kill(pid, SIGINT);
            int status = 0;
            waitpid(pid, &status, 0);
            // A signal that comes before the program has set up its handler ends it at once.
            if (WIFSIGNALED(status)) {
                EXPECT_EQ(WTERMSIG(status), SIGINT);
            } else {
                int code = WEXITSTATUS(status);
                EXPECT_TRUE(code == 0 || code == 255) << threads << " round " << round << ": exit " << code;
            }
            for (int i = 0; i < 48; i += 5)
                EXPECT_TRUE(fs::exists(dir / ("OUT/F" + std::to_string(i) + ".TXT")))
                    << threads << " round " << round << ": F" << i << ".TXT, there before, is gone";
            for (const auto& e : fs::directory_iterator(dir / "OUT")) {
                std::string name = e.path().filename().string();
                auto at = files.find(name);
                ASSERT_NE(at, files.end()) << threads << " round " << round << ": " << name << " left";
                auto got = read_bytes(e.path().string());
                const std::vector<uint8_t> old = {'o', 'l', 'd', '\n'};
                // A break that comes while a new file is created (no file of its name was
                // there) may leave it empty: the clean-up learns of it only after the call.
                EXPECT_TRUE(got == at->second || got == old || (got.empty() && !existed.count(name)))
                    << threads << " round " << round << ": " << name << " is not whole (" << got.size() << " bytes)";
            }
        }
}

} // namespace
