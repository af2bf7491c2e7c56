// The vex binary end to end: usage, exit codes, argument classification and listings.
#include "support/test_support.h"
#include "host/host.h"

#include <gtest/gtest.h>

#include <string>

using namespace testing_support;

namespace {


TEST(SpineCli, UsageAndExitCodes)
{
    ScratchDir dir;
    auto r = run_vex({"-?"}, dir.path());
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("用法:     VEX <命令> -<开关 1> -<开关 N> <压缩包> <文件...>"), std::string::npos);
    EXPECT_NE(r.out.find("  dh            禁止文件共享        "), std::string::npos);
    // Redirected output: no pause.
    EXPECT_EQ(r.out.find("请您按下任意键"), std::string::npos);

    struct Case {
        std::vector<std::string> args;
        int code;
    };
    const Case cases[] = {
        {{"-q"}, 7},
        {{"q", "A.VEX"}, 7},
        {{"l", "-m9", "A.VEX"}, 7},
        {{"l", "-eq", "A.VEX"}, 7},
        {{"zz", "A.VEX", "B"}, 7},
    };
    for (const auto& c : cases) {
        auto rc = run_vex(c.args, dir.path());
        EXPECT_EQ(rc.code, c.code) << c.args[0];
        EXPECT_NE(rc.out.find("用法:"), std::string::npos) << c.args[0];
    }
}

// -h and --help show the usage page as -? does, followed by the notes on this host;
// --version prints the banner's title line; other long forms are bad switches.
TEST(SpineCli, HelpAndVersion)
{
    ScratchDir dir;
    auto usage = run_vex({"-?"}, dir.path());
    ASSERT_EQ(usage.code, 0);
    ASSERT_GT(usage.out.size(), 2u);
    // The usage page without the clean-up's last line feed.
    std::string page = usage.out.substr(0, usage.out.size() - 1);
    const char* notes[] = {
        "\n\n<Linux 说明>",
        "只匹配没有扩展名的文件名;  *.*  匹配所有的文件",
        "/ 和 \\        都可以分隔目录",
        "文件名保持大小写; 通配符和键入的名字不区分大小写",
        "不保存文件的执行权限和 Unix 文件所有者",
        "路径和名字最长 1023 字节; 名字超过 79 字节的文件在 DOS 下无法解压",
    };
    EXPECT_EQ(usage.out.find("Linux"), std::string::npos);  // -? shows the usage text alone
    for (const char* help : {"-h", "--help", "-H", "--HELP"}) {
        auto r = run_vex({help}, dir.path());
        EXPECT_EQ(r.code, 0) << help;
        EXPECT_EQ(r.out.compare(0, page.size(), page), 0) << help << r.out;
        for (const char* note : notes)
            EXPECT_NE(r.out.find(note, page.size()), std::string::npos) << help << ": " << note;
    }
    // In front of an archive command too: the page, and nothing is done.
    auto r = run_vex({"a", "--help", "NEW", "*.*"}, dir.path());
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(file_exists(dir / "NEW.VEX"));

    r = run_vex({"--version"}, dir.path());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "VEX 2.00  文件压缩管理程序\n");

    for (const char* bad : {"--", "--helpx", "--versions", "-hx", "-help"}) {
        r = run_vex({bad}, dir.path());
        EXPECT_EQ(r.code, 7) << bad;
        EXPECT_EQ(r.out.compare(0, page.size(), page), 0) << bad << r.out;
        EXPECT_EQ(r.out.find("Linux"), std::string::npos) << bad;
    }
}

TEST(SpineCli, ListingOfGoldenArchive)
{
    ScratchDir dir;
    auto r = run_vex({"l", data_path("golden/archives/STORED-M0.VEX")}, dir.path());
    EXPECT_EQ(r.code, 0);
    const std::string want =
        "\n 名字             长度   压缩包  比率    日期   时间  属性   CRC-32  Meth Ver\n" + std::string(78, '-') +
        "\n TINY.TXT            5        5  100%  06-15-20 12:34 .....A 6694B983  m0  2.0"
        "\n RUNS.BIN         1303     1303  100%  06-15-20 12:34 .....A CD2FC530  m0  2.0"
        "\n" + std::string(78, '-') +
        "\n    2             1308     1308  100%\n";
    EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
}

TEST(SpineCli, ListingMissingAndForeignArchives)
{
    ScratchDir dir;
    write_text(dir / "NOTES.TXT", "hello, not an archive");
    auto r = run_vex({"l", "NOTES.TXT"}, dir.path());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("不是 VEX 的压缩包!"), std::string::npos) << r.out;

    r = run_vex({"v", "MISSING"}, dir.path());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("无法打开"), std::string::npos) << r.out;
}

TEST(SpineCli, ArchiveWildcardsListInReverseOrderOfFinding)
{
    ScratchDir dir;
    for (const char* n : {"A.VEX", "B.VEX", "C.VEX"})
        write_bytes(dir / n, read_bytes(data_path("golden/archives/STORED-M0.VEX")));
    write_text(dir / "D.VEX", "not an archive either");
    auto r = run_vex({"l", "*.VEX"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    size_t c = r.out.find(" C.VEX"), b = r.out.find(" B.VEX"), a = r.out.find(" A.VEX");
    ASSERT_NE(c, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(c, b);
    EXPECT_LT(b, a);
    // A wildcard that also matches a non-archive prints nothing for it.
    EXPECT_EQ(r.out.find("不是"), std::string::npos);
}

TEST(SpineCli, ConfigurationAndEnvironment)
{
    ScratchDir dir;
    // A bad switch in the environment variable is a bad switch; -cfg- suppresses it.
    auto r = run_vex({"l", "A.VEX"}, dir.path(), {"VEX=-q"});
    EXPECT_EQ(r.code, 7);
    r = run_vex({"l", "-cfg-", data_path("golden/archives/STORED-M0.VEX")}, dir.path(), {"VEX=-q"});
    EXPECT_EQ(r.code, 0) << r.out;
}

} // namespace
