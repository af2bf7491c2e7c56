// Directories and volume labels beside files, end to end: what X, E, T and P print for each
// entry, in order, what they create, and what a solid archive says of the entries it only
// passes through on the way to a selected file.
#include "support/archive_builder.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testing_support;

namespace {

// DIR (a directory), DIR\A.TXT, LABEL (a volume label), DL (a label that carries the
// directory bit as well), B.TXT.
std::vector<uint8_t> entries_archive(bool solid)
{
    ArchiveBuilder b;
    b.marker();
    b.main_header(solid ? 0x08 : 0);
    auto dir = ArchiveBuilder::directory("DIR");
    b.file(dir);
    b.file(ArchiveBuilder::stored("DIR\\A.TXT", "alpha"));
    auto label = ArchiveBuilder::stored("LABEL", "");
    label.attr = 0x08;
    b.file(label);
    auto both = ArchiveBuilder::stored("DL", "");
    both.attr = 0x18;
    b.file(both);
    b.file(ArchiveBuilder::stored("B.TXT", "beta"));
    return b.bytes;
}

const std::string title = "\nVEX 2.00  文件压缩管理程序\n请键入 VEX -? 获得帮助\n\n";

struct EntriesCase {
    const char* what;
    bool solid;
    std::vector<std::string> args;
    std::string out;                // standard output (and, but for P, standard error)
    std::vector<std::string> files; // what is in the directory afterwards
};

TEST(Entries, EachCommandOnDirectoriesAndLabels)
{
    const std::string extracting = title + " 正在解压文件,从 D.VEX\n";
    const std::string testing = title + " 正在测试压缩包: D.VEX\n";
    const std::string created = "\n 正在创建    DIR                                                     ";
    const std::string a_done = "\n 正在解压缩  DIR\\A.TXT                                                完";
    const std::string b_done = "\n 正在解压缩  B.TXT                                                    完";
    const std::string passed = "\n 全通过\n";
    const EntriesCase cases[] = {
        // X creates the directory; labels are passed over without a word unless -$ asks.
        {"X", false, {"x", "D.VEX"}, extracting + created + a_done + b_done + passed, {"B.TXT", "D.VEX", "DIR"}},
        {"X -$", false, {"x", "-$", "D.VEX"},
         extracting + created + a_done + "\n 卷标 LABEL 无法在本系统上建立" + "\n 卷标 DL 无法在本系统上建立" + b_done + passed,
         {"B.TXT", "D.VEX", "DIR"}},
        // E passes directories over and takes no paths.
        {"E", false, {"e", "D.VEX"},
         extracting + "\n 正在解压缩  A.TXT                                                    完" + b_done + passed,
         {"A.TXT", "B.TXT", "D.VEX"}},
        // T ends the line of every directory and label with Ok.
        {"T", false, {"t", "D.VEX"},
         testing + "\n 正在测试    DIR                                                      Ok" +
             "\n 正在测试    DIR\\A.TXT                                                完" +
             "\n 正在测试    LABEL                                                    Ok" +
             "\n 正在测试    DL                                                       Ok" +
             "\n 正在测试    B.TXT                                                    完" + passed,
         {"D.VEX"}},
        {"T solid", true, {"t", "D.VEX"},
         testing + "\n 正在测试    DIR                                                      Ok" +
             "\n 正在测试    DIR\\A.TXT                                                完" +
             "\n 正在测试    LABEL                                                    Ok" +
             "\n 正在测试    DL                                                       Ok" +
             "\n 正在测试    B.TXT                                                    完" + passed,
         {"D.VEX"}},
        // Outside a solid archive the entries before the selected file are not mentioned;
        // in a solid one each is named as ignored, directories and labels too.
        {"X one file", false, {"x", "D.VEX", "B.TXT"}, extracting + b_done + passed, {"B.TXT", "D.VEX"}},
        {"X one file, solid", true, {"x", "D.VEX", "B.TXT"},
         extracting + "\n 忽略文件    DIR                                                     " +
             "\n 忽略文件    DIR\\A.TXT                                               " +
             "\n 忽略文件    LABEL                                                   " +
             "\n 忽略文件    DL                                                      " + b_done + passed,
         {"B.TXT", "D.VEX"}},
    };
    for (const EntriesCase& c : cases) {
        ScratchDir dir;
        write_bytes(dir / "D.VEX", entries_archive(c.solid));
        auto r = run_vex(c.args, dir.path());
        EXPECT_EQ(r.code, 0) << c.what << r.out;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(dir.list(), c.files) << c.what;
    }
}

// P prints the files alone: directories and labels give no line.
TEST(Entries, PrintPassesDirectoriesAndLabelsOver)
{
    for (bool solid : {false, true}) {
        ScratchDir dir;
        write_bytes(dir / "D.VEX", entries_archive(solid));
        auto r = run_vex_split({"p", "D.VEX"}, dir.path());
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "alphabeta");
        EXPECT_EQ(r.err, title + " ------ 正在打印 DIR\\A.TXT\n\n\n ------ 正在打印 B.TXT\n\n\n 全通过\n") << solid;
    }
}

} // namespace
