// The print command in pipes: standard output carries the file data alone, every message
// of P goes to standard error; the other commands keep their messages on standard output.
#include "support/archive_builder.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/wait.h>

using namespace testing_support;

namespace {

// Builds small archives in memory and runs the vex binary on them, checking its two output streams
// separately. The builder below makes a sound archive, or one whose B.TXT carries a wrong data
// CRC; the first two tests write both into a fresh scratch directory for each command line and
// capture the streams with run_vex_split. The corpus test instead packs real files with the add
// command and goes through a shell, so that an actual pipe and an actual redirection carry the
// bytes.
std::vector<uint8_t> two_file_archive(bool bad_crc_on_b)
{
    ArchiveBuilder b;
    b.marker();
    b.main_header(0);
    b.file(ArchiveBuilder::stored("DIR\\A.TXT", "alpha\n"));
    auto f = ArchiveBuilder::stored("B.TXT", "beta\n");
    if (bad_crc_on_b)
        f.crc ^= 1;
    b.file(f);
    return b.bytes;
}

TEST(Print, FileDataAloneOnStandardOutput)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        int code;
        std::string out;                 // standard output, exactly
        std::vector<std::string> err;    // texts standard error holds
    };
    // The damaged entry still has its data printed in full: the failure shows only in exit code 3
    // and on standard error. In the last case the two input lines answer the password prompt and
    // its repetition.
    const Case cases[] = {
        {"one file", {"p", "D.VEX", "B.TXT"}, "", 0, "beta\n",
         {"VEX 2.00", " ------ 正在打印 B.TXT\n\n", " 全通过"}},
        {"every file", {"p", "D.VEX"}, "", 0, "alpha\nbeta\n",
         {" ------ 正在打印 DIR\\A.TXT\n\n", " ------ 正在打印 B.TXT\n\n", " 全通过"}},
        {"a CRC failure", {"p", "BAD.VEX"}, "", 3, "alpha\nbeta\n", {"B.TXT", "CRC 失败了", "总共发现错误: 1"}},
        {"no such archive", {"p", "NONE.VEX", "B.TXT"}, "", 1, "", {"没有文件"}},
        {"no such file", {"p", "D.VEX", "C.TXT"}, "", 1, "", {"没有文件"}},
        {"the password asked by -p", {"p", "-p", "D.VEX", "B.TXT"}, "pw\npw\n", 0, "beta\n",
         {"请输入密码", "请重新输入密码", " 全通过"}},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        write_bytes(dir / "D.VEX", two_file_archive(false));
        write_bytes(dir / "BAD.VEX", two_file_archive(true));
        auto r = run_vex_split(c.args, dir.path(), {}, c.input);
        EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.err;
        // Compared whole, so a single stray message byte fails the case; standard error is only
        // searched for the listed texts.
        EXPECT_EQ(r.out, c.out) << c.what;
        for (const auto& text : c.err)
            EXPECT_NE(r.err.find(text), std::string::npos) << c.what << ": " << text << "\n" << r.err;
    }
}

TEST(Print, OtherCommandsKeepTheirMessagesOnStandardOutput)
{
    // Failing runs belong here too: the CRC error of BAD.VEX and the absent NONE.VEX must also
    // leave standard error empty.
    const std::vector<std::vector<std::string>> commands = {
        {"l", "D.VEX"}, {"v", "D.VEX"}, {"t", "D.VEX"}, {"x", "D.VEX", "OUT\\"}, {"t", "BAD.VEX"},
        {"a", "NEW", "B.TXT"}, {"l", "NONE.VEX"}, {"-q"},
    };
    for (const auto& args : commands) {
        ScratchDir dir;
        write_bytes(dir / "D.VEX", two_file_archive(false));
        write_bytes(dir / "BAD.VEX", two_file_archive(true));
        write_text(dir / "B.TXT", "beta\n");
        auto r = run_vex_split(args, dir.path());
        EXPECT_EQ(r.err, "") << args[0];
        EXPECT_NE(r.out.find("VEX 2.00"), std::string::npos) << args[0] << r.out;
    }
}

// Every file of the corpus, packed by our add command, comes back through a pipe and
// through a redirection byte for byte.
TEST(Print, EveryCorpusFileThroughAPipe)
{
    namespace fs = std::filesystem;
    std::string corpus = VEX_CORPUS;
    if (!fs::is_directory(corpus))
        GTEST_SKIP() << "no corpus at " << corpus;
    ScratchDir dir;
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(corpus))
        if (e.is_regular_file() && e.path().filename() != "MANIFEST.txt")
            names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order; sorting makes the add order and the file taken by
    // names.front() repeatable.
    std::sort(names.begin(), names.end());
    // With no names the loop below would check nothing and names.front() would be undefined.
    ASSERT_FALSE(names.empty());
    std::vector<std::string> add = {"a", "C.VEX"};
    for (auto& n : names) {
        fs::copy_file(fs::path(corpus) / n, dir / n);
        add.push_back(n);
    }
    auto r = run_vex(add, dir.path());
    ASSERT_EQ(r.code, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    std::string vex = "LANG=C.UTF-8 VEX_HOME=.vexhome '" + std::string(VEX_BINARY) + "'";
    for (auto& n : names) {
        // A pipeline normally returns the status of its last command, here cmp; pipefail makes a
        // failing print command count even when the bytes match.
        std::string cmd = "cd '" + dir.path() + "' && bash -c 'set -o pipefail; " + vex + " p C.VEX \"" + n +
                          "\" 2> messages | cmp - \"" + n + "\"'";
        int status = system(cmd.c_str());
        // WEXITSTATUS means something only for a shell that exited normally.
        ASSERT_TRUE(WIFEXITED(status)) << n;
        EXPECT_EQ(WEXITSTATUS(status), 0) << n << "\n" << read_text(dir / "messages");
        EXPECT_NE(read_text(dir / "messages").find("正在打印"), std::string::npos) << n;
    }
    // A redirection gives the file.
    std::string cmd = "cd '" + dir.path() + "' && " + vex + " p C.VEX '" + names.front() + "' > printed 2> messages";
    ASSERT_EQ(system(cmd.c_str()), 0);
    EXPECT_EQ(read_bytes(dir / "printed"), read_bytes(dir / names.front()));
}

} // namespace
