// The name lists seen from the command line: archive-name wildcards of the list command,
// masks from list files, and the failures of list files.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

using namespace testing_support;

namespace {

class CliNames : public ::testing::Test {
protected:
    ScratchDir dir;
    void SetUp() override
    {
        for (const char* n : {"MIXED-M2-SOLID.VEX", "REFILL-M1-SOLID.VEX", "THREE-M3.VEX", "THREE-M5-SOLID.VEX"})
            write_bytes(dir / n, read_bytes(data_path(std::string("golden/archives/") + n)));
        mkdir((dir / "sub").c_str(), 0777);
        write_bytes(dir / "sub/STORED-M0.VEX", read_bytes(data_path("golden/archives/STORED-M0.VEX")));
    }
    // Positions of the archive headings in the output, in the order given.
    static std::vector<size_t> order(const std::string& out, std::initializer_list<const char*> names)
    {
        std::vector<size_t> at;
        for (const char* n : names)
            at.push_back(out.find(std::string(" ") + n + "\n"));
        return at;
    }
};

bool ascending(const std::vector<size_t>& v)
{
    for (size_t i = 0; i < v.size(); i++)
        if (v[i] == std::string::npos || (i && v[i] <= v[i - 1]))
            return false;
    return true;
}

TEST_F(CliNames, ArchiveWildcardListsInReverseOrderOfFinding)
{
    auto r = run_vex({"l", "*.VEX"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(ascending(order(r.out, {"THREE-M5-SOLID.VEX", "THREE-M3.VEX", "REFILL-M1-SOLID.VEX",
                                        "MIXED-M2-SOLID.VEX"})))
        << r.out;
    EXPECT_EQ(r.out.find("STORED-M0.VEX"), std::string::npos);
    // With -r the subdirectories are searched too; "sub" sorts after the files beside it,
    // so it is found last and listed first.
    r = run_vex({"l", "-r", "three*.vex"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(ascending(order(r.out, {"THREE-M5-SOLID.VEX", "THREE-M3.VEX"}))) << r.out;
    r = run_vex({"l", "-r", "*.vex"}, dir.path());
    EXPECT_TRUE(ascending(order(r.out, {"sub\\STORED-M0.VEX", "THREE-M5-SOLID.VEX", "MIXED-M2-SOLID.VEX"})))
        << r.out;
}

TEST_F(CliNames, MasksFromAListFile)
{
    // An entry of 200 characters is a mask like any other; one of 1100 is too long.
    write_text(dir / "L.LST", "PLAY.TXT\r\n" + std::string(200, 'Y') + "\r\n" + std::string(1100, 'X') +
                                  "\r\nTINY.TXT\r\n");
    auto r = run_vex({"l", "THREE-M3.VEX", "@L.LST"}, dir.path());
    EXPECT_NE(r.out.find("PLAY.TXT"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("TINY.TXT"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("PAGE.HTML"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("名字太长, 已忽略: " + std::string(1023, 'X') + "..."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("名字太长, 已忽略: Y"), std::string::npos) << r.out;
    EXPECT_EQ(r.code, 1);  // the entry that was too long
}

TEST_F(CliNames, ExclusionsFromTheCommandLine)
{
    auto r = run_vex({"l", "-x*.HTML", "THREE-M3.VEX"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find("PAGE.HTML"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PLAY.TXT"), std::string::npos) << r.out;
}

TEST_F(CliNames, ListFilesThatCannotBeOpened)
{
    auto r = run_vex({"l", "-x@NONE.LST", "THREE-M3.VEX"}, dir.path());
    EXPECT_EQ(r.code, 6) << r.out;
    EXPECT_NE(r.out.find("无法打开    NONE.LST"), std::string::npos) << r.out;
    r = run_vex({"l", "THREE-M3.VEX", "@NONE.LST"}, dir.path());
    EXPECT_EQ(r.code, 6) << r.out;
    // Nothing is left behind in the directory.
    for (const auto& n : dir.list())
        EXPECT_NE(n.rfind("$VEX$_", 0), 0u) << n;
}

TEST_F(CliNames, ManyMasksSpillWithASmallWorkArea)
{
    std::string list;
    for (int i = 0; i < 300; i++)
        list += "NOPE" + std::to_string(i) + ".TXT\n";
    list += "TINY.TXT\n";
    write_text(dir / "M.LST", list);
    auto r = run_vex({"l", "THREE-M3.VEX", "@M.LST"}, dir.path(), {"VEX_WORK_AREA=75000"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("TINY.TXT"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("PLAY.TXT"), std::string::npos) << r.out;
    for (const auto& n : dir.list())
        EXPECT_NE(n.rfind("$VEX$_", 0), 0u) << n;
    // The spill file cannot be written: the write error, and again nothing left.
    r = run_vex({"l", "THREE-M3.VEX", "@M.LST"}, dir.path(), {"VEX_WORK_AREA=75000", "VEX_FAULT=write:2:ENOSPC"});
    EXPECT_EQ(r.code, 5) << r.out;
    EXPECT_NE(r.out.find("磁盘写错误"), std::string::npos) << r.out;
    for (const auto& n : dir.list())
        EXPECT_NE(n.rfind("$VEX$_", 0), 0u) << n;
}

} // namespace
