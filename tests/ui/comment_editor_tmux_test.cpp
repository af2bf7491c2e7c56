// Comments typed in a real terminal: the comment editor of c and cf (lines, F10, Esc, typed
// Chinese text) and the comment typed for -z at the terminal (Ctrl-Z and Enter end it).
// tmux runs vex in a pane, sends the keys and reads the pane back.
#include "tests/support/archive_builder.h"
#include "tests/support/test_support.h"
#include "tests/support/tmux_pane.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

using namespace testing_support;

namespace {

class CommentPane : public TmuxPane {
protected:
    // vex with the arguments in a pane of 80 x 25; the exit status and a marker follow.
    // input: a shell command whose output is piped into vex (empty: the terminal).
    void start_vex(const std::string& args, const std::string& input = "")
    {
        open_pane("cd " + dir_.path() + " && " + (input.empty() ? "" : input + " | ") + "VEX_HOME=.vexhome " +
                  quote(VEX_BINARY) + " " + args + run_end(false));
    }
    std::string comment_of(const std::string& archive)
    {
        std::remove((dir_ / "CW.OUT").c_str());
        run_vex({"cw", archive, "CW.OUT"}, dir_.path());
        return file_exists(dir_ / "CW.OUT") ? read_text(dir_ / "CW.OUT") : "(none)";
    }
    // An archive of two stored files without comments.
    std::vector<uint8_t> make_archive()
    {
        ArchiveBuilder b;
        b.marker();
        b.main_header(0);
        b.file(ArchiveBuilder::stored("A.TXT", "first file\n"));
        b.file(ArchiveBuilder::stored("B.TXT", "second file\n"));
        write_bytes(dir_ / "T.VEX", b.bytes);
        return b.bytes;
    }

    ScratchDir dir_;
};

TEST_F(CommentPane, TypedArchiveCommentEndsWithF10)
{
    make_archive();
    start_vex("c T");
    ASSERT_TRUE(wait_for("请输入文件注释,给 T.VEX. F10 - 完成. Esc - 放  弃."));
    keys("'first line' Enter");
    keys("-l '第二行 text'");
    keys("F10");
    ASSERT_TRUE(wait_for("EXIT="));
    EXPECT_NE(capture().find("EXIT=0"), std::string::npos) << capture();
    // CR LF after each line but the last; the typed characters in GB2312.
    EXPECT_EQ(comment_of("T"), "first line\r\n\xb5\xda\xb6\xfe\xd0\xd0 text");
    // Editing keys: Backspace and Left before typing on.
    TearDown();
    SetUp();
    start_vex("c -c- T");
    ASSERT_TRUE(wait_for("F10 - 完成"));
    keys("'abcd' BSpace Left X F10");
    ASSERT_TRUE(wait_for("EXIT=0"));
    EXPECT_EQ(comment_of("T"), "abXc");
}

TEST_F(CommentPane, F10OnAnEmptyLineRemovesTheCommentAndEscKeepsIt)
{
    make_archive();
    write_text(dir_ / "NOTE.TXT", "old comment");
    ASSERT_EQ(run_vex({"c", "T", "-zNOTE.TXT"}, dir_.path()).code, 0);
    const auto commented = read_bytes(dir_ / "T.VEX");
    // Esc after typing: the archive as it was, nothing more said of it.
    start_vex("c -c- T");
    ASSERT_TRUE(wait_for("F10 - 完成"));
    keys("'typed text' Enter 'more'");
    keys("Escape");
    ASSERT_TRUE(wait_for("EXIT="));
    EXPECT_NE(capture().find("EXIT=0"), std::string::npos) << capture();
    EXPECT_EQ(capture().find("正在加入文件注释"), std::string::npos) << capture();
    EXPECT_EQ(read_bytes(dir_ / "T.VEX"), commented);
    // F10 on the empty first line: the comment goes.
    TearDown();
    SetUp();
    start_vex("c -c- T");
    ASSERT_TRUE(wait_for("F10 - 完成"));
    keys("F10");
    ASSERT_TRUE(wait_for("EXIT="));
    EXPECT_NE(capture().find("正在删除文件的注释,从 T.VEX"), std::string::npos) << capture();
    auto now = read_bytes(dir_ / "T.VEX");
    EXPECT_EQ(now[10] & 0x02, 0);
    EXPECT_EQ(now[12] | now[13] << 8, 13);
    EXPECT_EQ(comment_of("T"), "(none)");
}

TEST_F(CommentPane, FileCommentsOneFileAfterTheOther)
{
    make_archive();
    start_vex("cf T");
    ASSERT_TRUE(wait_for("请输入文件注释,给 T.VEX:A.TXT. F10 - 完成. Esc - 放  弃."));
    keys("'about A' F10");
    ASSERT_TRUE(wait_for("请输入文件注释,给 T.VEX:B.TXT."));
    keys("'about B' Enter 'second line' F10");
    ASSERT_TRUE(wait_for("EXIT="));
    EXPECT_NE(capture().find("EXIT=0"), std::string::npos) << capture();
    RunResult v = run_vex({"v", "T"}, dir_.path());
    EXPECT_NE(v.out.find("A.TXT\nabout A\n"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("B.TXT\nabout B\nsecond line\n"), std::string::npos) << v.out;
    // Esc for A, F10 on an empty line for B: A keeps its comment, B loses it.
    TearDown();
    SetUp();
    start_vex("cf T");
    ASSERT_TRUE(wait_for("给 T.VEX:A.TXT."));
    keys("'not kept' Escape");
    ASSERT_TRUE(wait_for("给 T.VEX:B.TXT."));
    keys("F10");
    ASSERT_TRUE(wait_for("EXIT=0"));
    v = run_vex({"v", "T"}, dir_.path());
    EXPECT_NE(v.out.find("A.TXT\nabout A\n"), std::string::npos) << v.out;
    EXPECT_EQ(v.out.find("about B"), std::string::npos) << v.out;
    EXPECT_EQ(v.out.find("not kept"), std::string::npos) << v.out;
    EXPECT_EQ(run_vex({"t", "T"}, dir_.path()).code, 0);
}

TEST_F(CommentPane, CommentTypedForMinusZEndsAtCtrlZ)
{
    make_archive();
    start_vex("c -z T");
    ASSERT_TRUE(wait_for("当完成时按Ctrl-Z和回车键"));
    keys("'typed at the terminal' Enter 'second' Enter");
    // Ctrl-Z is text here, not the suspend key: the comment ends before it.
    keys("C-z Enter");
    ASSERT_TRUE(wait_for("EXIT="));
    EXPECT_NE(capture().find("EXIT=0"), std::string::npos) << capture();
    EXPECT_EQ(comment_of("T"), "typed at the terminal\r\nsecond\r\n");
}

TEST_F(CommentPane, PipedCommentWithTheWindowsUp)
{
    // The old comment's screen waits for a key: the piped text is read before it.
    make_archive();
    write_text(dir_ / "NOTE.TXT", "old comment");
    ASSERT_EQ(run_vex({"c", "T", "-zNOTE.TXT"}, dir_.path()).code, 0);
    start_vex("c -z T", "printf 'piped text\\n'");
    ASSERT_TRUE(wait_for("EXIT="));
    EXPECT_NE(capture().find("EXIT=0"), std::string::npos) << capture();
    EXPECT_EQ(comment_of("T"), "piped text\n");
}

// An update of an archive with a comment shows that comment first (the screen under it comes
// back afterwards); a new comment piped in for -z is read before the comment's screen waits
// for a key.
TEST_F(CommentPane, AddShowsTheOldCommentAndTakesThePipedOneWhole)
{
    make_archive();
    write_text(dir_ / "NOTE.TXT", "the old comment");
    ASSERT_EQ(run_vex({"c", "T", "-zNOTE.TXT"}, dir_.path()).code, 0);
    write_text(dir_ / "C.TXT", "third file\n");
    start_vex("a -z T C.TXT", "printf 'piped text\n'");
    ASSERT_TRUE(wait_for("EXIT="));
    std::string screen = capture();
    EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
    EXPECT_EQ(comment_of("T"), "piped text\n");
    auto r = run_vex({"t", "T"}, dir_.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("C.TXT"), std::string::npos) << r.out;
}

} // namespace
