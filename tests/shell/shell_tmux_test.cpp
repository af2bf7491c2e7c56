// The full-screen shell in a real terminal: tmux runs vex in a pane, keys are sent and the
// pane is read back. After the run the pane shows the exit status and the terminal mode.
#include "tests/support/archive_builder.h"
#include "tests/support/test_support.h"
#include "tests/support/tmux_pane.h"

#include "frame/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing_support::quote;
using testing_support::run_output;
using testing_support::run_vex;
using testing_support::TmuxPane;
using testing_support::write_text;

class ShellTmux : public TmuxPane {
protected:
    // vex with args in the scratch directory, its program directory inside it.
    void start(const std::string& args, int rows = 25, int columns = 80, const std::string& env = "")
    {
        // vex runs in a process of its own whose number is kept, so that signals can reach it.
        std::string command = "sh -c " + quote("echo $$ > .vexhome/vex.pid; exec env " + env + " VEX_HOME=.vexhome " +
                                               quote(VEX_BINARY) + " " + args);
        open_pane("cd " + scratch_.path() + " && exec sh -c " + quote("mkdir -p .vexhome; " + command + run_end(true)), rows,
                  columns);
    }
    // A shell command in the pane as it is.
    void start_plain(const std::string& command)
    {
        open_pane("cd " + scratch_.path() + " && exec sh -c " + quote(command + run_end(false)));
    }
    // An archive of the named files with their texts, the files removed afterwards.
    void archive(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files,
                 const std::vector<std::string>& switches = {"-m0"})
    {
        std::vector<std::string> args = {"a"};
        args.insert(args.end(), switches.begin(), switches.end());
        args.push_back(name);
        for (auto& f : files) {
            write_text(scratch_ / f.first, f.second);
            args.push_back(f.first);
        }
        auto r = run_vex(args, scratch_.path());
        ASSERT_EQ(r.code, 0) << r.out;
        for (auto& f : files)
            std::remove((scratch_ / f.first).c_str());
    }

    testing_support::ScratchDir scratch_;
};

// The viewer's temporary directories ("$VEX$_...") in a directory, with the files in each.
std::vector<std::string> view_directories(const std::string& dir)
{
    std::vector<std::string> found;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind("$VEX$_", 0) == 0)
                found.push_back(e->d_name);
        closedir(d);
    }
    return found;
}
std::vector<std::string> files_in(const std::string& dir)
{
    std::vector<std::string> found;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                found.push_back(e->d_name);
        closedir(d);
    }
    return found;
}

TEST_F(ShellTmux, OpenADirectoryEnterAnArchiveExtractASelectionAndQuit)
{
    archive("box.vex", {{"one.txt", "first\n"}, {"two.txt", "second\n"}, {"three.txt", "third\n"}});
    ASSERT_EQ(::mkdir((scratch_ / "sub").c_str(), 0755), 0);
    start("");
    ASSERT_TRUE(wait_for("退  出"));
    std::string screen = capture();
    EXPECT_TRUE(alternate_screen_on());
    EXPECT_NE(screen.find("box      vex"), std::string::npos) << screen;
    EXPECT_NE(screen.find("SUB         │►下级目录◄"), std::string::npos) << screen;
    EXPECT_NE(screen.find("中文 VEX 文件压缩程序"), std::string::npos) << screen;
    // Into the subdirectory and back: the cursor comes back on it.
    // The entries: .., .vexhome (the program directory of the run), box.vex, sub.
    keys("End Enter");
    ASSERT_TRUE(wait_for("sub ═"));
    keys("BSpace");
    ASSERT_TRUE(wait_gone("sub ═"));
    keys("Up Enter");
    ASSERT_TRUE(wait_for("压缩包  box.vex"));
    screen = capture();
    EXPECT_NE(screen.find("< 返回 >"), std::string::npos) << screen;
    EXPECT_NE(screen.find("文件                 3"), std::string::npos) << screen;
    // Select one.txt and three.txt (the order of the archive), extract them.
    keys("Down Space Down Space");
    ASSERT_TRUE(wait_for("已选择了"));
    keys("F4");
    ASSERT_TRUE(wait_for("压缩包  box.vex"));
    for (int i = 0; i < 100 && !testing_support::file_exists(scratch_ / "three.txt"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    keys("F10");
    ASSERT_TRUE(wait_for("EXIT=0"));
    expect_terminal_back();
    EXPECT_EQ(testing_support::read_text(scratch_ / "one.txt"), "first\n");
    EXPECT_EQ(testing_support::read_text(scratch_ / "three.txt"), "third\n");
    EXPECT_FALSE(testing_support::file_exists(scratch_ / "two.txt"));
}

// A ZIP archive made by zip: F6 on a directory of it extracts every file below that
// directory through unzip, and F4 with the paths; the shell comes back to the archive.
TEST_F(ShellTmux, AZipDirectoryIsExtractedThroughUnzip)
{
    if (system("command -v zip >/dev/null 2>&1 && command -v unzip >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "zip and unzip are not installed";
    testing_support::ScratchDir src;
    std::filesystem::create_directories(src / "sub");
    write_text(src / "a.txt", "alpha\n");
    write_text(src / "sub/b.txt", "beta\n");
    write_text(src / "sub/-c.txt", "gamma\n");
    ASSERT_EQ(system(("cd " + src.path() + " && zip -qr " + scratch_.path() + "/t.zip a.txt sub").c_str()), 0);
    start("t.zip");
    ASSERT_TRUE(wait_for("ZIP 压缩包  t.zip"));
    keys("Down Down");
    ASSERT_TRUE(wait_for("║  sub   "));
    keys("F6");
    for (int i = 0; i < 200 && !testing_support::file_exists(scratch_ / "-c.txt"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(wait_for("ZIP 压缩包  t.zip"));
    EXPECT_EQ(testing_support::read_text(scratch_ / "b.txt"), "beta\n");
    EXPECT_EQ(testing_support::read_text(scratch_ / "-c.txt"), "gamma\n");
    EXPECT_FALSE(testing_support::file_exists(scratch_ / "a.txt"));
    keys("F4");
    for (int i = 0; i < 200 && !testing_support::file_exists(scratch_ / "sub/b.txt"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(testing_support::read_text(scratch_ / "sub/b.txt"), "beta\n");
    keys("F10");
    ASSERT_TRUE(wait_for("EXIT=0"));
    expect_terminal_back();
}

// F3 with an external viewer set hands the file on disk to that program, started directly
// with the file's absolute path as one more argument (a name with a blank and a `;` stays
// one argument), and the shell comes back.
TEST_F(ShellTmux, F3RunsTheExternalViewerOnTheFile)
{
    write_text(scratch_ / "view.sh", "#!/bin/sh\necho \"$#\" > \"$(dirname \"$0\")/ARGS\"\ncp \"$2\" \"$(dirname \"$0\")/SEEN\"\n");
    ASSERT_EQ(chmod((scratch_ / "view.sh").c_str(), 0755), 0);
    write_text(scratch_ / "a b;c.txt", "the viewed text\n");
    Options o;
    snprintf(o.viewer, sizeof o.viewer, "%s -x", (scratch_ / "view.sh").c_str());
    auto record = encode_config(o);
    std::filesystem::create_directories(scratch_ / ".vexhome");
    testing_support::write_bytes(scratch_ / ".vexhome/VEX.CFG", std::vector<uint8_t>(record.begin(), record.end()));
    start("");
    ASSERT_TRUE(wait_for("退  出"));
    for (int i = 0; i < 4 && capture().find("║  a b;c.txt ") == std::string::npos; i++) {
        keys("Down");  // past the way up and .vexhome to the file
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    ASSERT_TRUE(wait_for("║  a b;c.txt "));
    keys("F3");
    for (int i = 0; i < 200 && !testing_support::file_exists(scratch_ / "SEEN"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(testing_support::read_text(scratch_ / "SEEN"), "the viewed text\n");
    EXPECT_EQ(testing_support::read_text(scratch_ / "ARGS"), "2\n");
    ASSERT_TRUE(wait_for("退  出"));
    keys("F10");
    ASSERT_TRUE(wait_for("EXIT=0"));
    expect_terminal_back();
}

TEST_F(ShellTmux, AnEntryIsExtractedByItsExactName)
{
    archive("odd.vex", {{"a*b", "star\n"}, {"aXb", "x\n"}, {"README", "upper\n"}, {"readme", "lower\n"}});
    start("odd.vex");
    ASSERT_TRUE(wait_for("压缩包  odd.vex"));
    keys("Down F4");  // a*b
    ASSERT_TRUE(wait_for("压缩包  odd.vex"));
    for (int i = 0; i < 100 && !testing_support::file_exists(scratch_ / "a*b"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    keys("Down Down F4");  // README
    for (int i = 0; i < 100 && !testing_support::file_exists(scratch_ / "README"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    keys("F10");
    ASSERT_TRUE(wait_for("EXIT=0"));
    EXPECT_EQ(testing_support::read_text(scratch_ / "a*b"), "star\n");
    EXPECT_EQ(testing_support::read_text(scratch_ / "README"), "upper\n");
    EXPECT_FALSE(testing_support::file_exists(scratch_ / "aXb"));
    EXPECT_FALSE(testing_support::file_exists(scratch_ / "readme"));
}

TEST_F(ShellTmux, ACommandThatFailsReturnsToTheShellAndTheStatusIsKept)
{
    // A stored file whose data does not match its CRC.
    testing_support::ArchiveBuilder b;
    b.marker();
    b.main_header(0);
    auto f = testing_support::ArchiveBuilder::stored("BAD.TXT", "some data");
    f.crc ^= 1;
    b.file(f);
    testing_support::write_bytes(scratch_ / "bad.vex", b.bytes);
    start("bad.vex");
    ASSERT_TRUE(wait_for("压缩包  bad.vex"));
    keys("Down F2");
    ASSERT_TRUE(wait_for("CRC 失败了"));
    keys("Space");   // the test waits for a key after its errors
    ASSERT_TRUE(wait_gone("CRC 失败了"));
    keys("Escape");  // an archive named at start: Esc ends the program
    ASSERT_TRUE(wait_for("EXIT=3"));
    expect_terminal_back();
}

TEST_F(ShellTmux, AFatalErrorOfACommandComesBackToTheShell)
{
    archive("box.vex", {{"one.txt", "first\n"}});
    start("box.vex", 25, 80, "VEX_FAULT=write:1:ENOSPC");
    ASSERT_TRUE(wait_for("压缩包  box.vex"));
    keys("Down F4");
    ASSERT_TRUE(wait_for("磁盘写错误"));
    ASSERT_TRUE(wait_gone("磁盘写错误"));
    ASSERT_TRUE(wait_for("压缩包  box.vex"));
    keys("F10");
    ASSERT_TRUE(wait_for("EXIT="));
    EXPECT_NE(capture().find("EXIT=5"), std::string::npos) << capture();
    expect_terminal_back();
    EXPECT_FALSE(testing_support::file_exists(scratch_ / "one.txt"));
}

TEST_F(ShellTmux, VolumeKeysMoveBetweenTheVolumes)
{
    std::string data;
    uint32_t x = 12345;
    for (int i = 0; i < 60000; i++) {
        x = x * 1103515245u + 12345u;
        data += char(x >> 24);
    }
    archive("set.vex", {{"noise.bin", data}}, {"-m0", "-v20000b"});
    ASSERT_TRUE(testing_support::file_exists(scratch_ / "set.v01"));
    start("set.vex");
    ASSERT_TRUE(wait_for("set.vex ═"));
    keys("Left");  // no volume before the first
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(capture().find("set.vex ═"), std::string::npos) << capture();
    keys("Right");
    ASSERT_TRUE(wait_for("set.v00 ═"));
    keys("Right");
    ASSERT_TRUE(wait_for("set.v01 ═"));
    keys("Left");
    ASSERT_TRUE(wait_for("set.v00 ═"));
    keys("Left");
    ASSERT_TRUE(wait_for("set.vex ═"));
    keys("F10");
    ASSERT_TRUE(wait_for("EXIT=0"));
    expect_terminal_back();
}

TEST_F(ShellTmux, TheAltLatchShowsTheOverlayAndTheAltKeyBar)
{
    start("");
    ASSERT_TRUE(wait_for("退  出"));
    std::string before = capture();
    keys("F12");
    ASSERT_TRUE(wait_for(" ALT "));
    std::string screen = capture();
    EXPECT_NE(screen.find("ALT-J   临时退出"), std::string::npos) << screen;
    EXPECT_NE(screen.find("紧密"), std::string::npos) << screen;   // the Alt key bar
    EXPECT_NE(screen.find("自紧卷"), std::string::npos) << screen;
    keys("F12");
    ASSERT_TRUE(wait_gone(" ALT "));
    EXPECT_EQ(capture(), before);  // the screen is back exactly
    keys("F10");
    ASSERT_TRUE(wait_for("EXIT=0"));
    expect_terminal_back();
}

TEST_F(ShellTmux, F7MakesASelfExtractingArchiveAndTheShellStays)
{
    archive("box.vex", {{"one.txt", "first\n"}});
    start("box.vex");
    ASSERT_TRUE(wait_for("压缩包  box.vex"));
    keys("F7");  // self-extracting conversion
    for (int i = 0; i < 200 && !testing_support::file_exists(scratch_ / "box.EXE"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(testing_support::file_exists(scratch_ / "box.EXE"));
    ASSERT_TRUE(wait_for("压缩包  box.vex"));
    keys("F10");
    ASSERT_TRUE(wait_for("EXIT=0"));
    expect_terminal_back();
}

TEST_F(ShellTmux, AResizedTerminalIsDrawnAgainAtItsNewSize)
{
    start("");
    ASSERT_TRUE(wait_for("退  出"));
    run_output(tmux() + " resize-window -t t -x 80 -y 32");
    // The frame's bottom line on row 31 of 32, the key bar below it.
    auto bottom_row = [](const std::string& pane) {
        size_t at = pane.find("╚");
        return at == std::string::npos ? -1L : long(std::count(pane.begin(), pane.begin() + long(at), '\n'));
    };
    for (int i = 0; i < 100 && bottom_row(capture()) != 30; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string pane = capture();
    ASSERT_NE(pane.find("╚"), std::string::npos) << pane;
    EXPECT_EQ(std::count(pane.begin(), pane.begin() + long(pane.find("╚")), '\n'), 30) << pane;
    keys("F10");
    ASSERT_TRUE(wait_for("EXIT=0"));
    expect_terminal_back();
}

TEST_F(ShellTmux, AltJRunsTheCommandProcessorAndComesBack)
{
    start("", 25, 80, "COMSPEC=/bin/sh PS1=PROMPT-HERE:");
    ASSERT_TRUE(wait_for("退  出"));
    keys("M-j");
    ASSERT_TRUE(wait_for("PROMPT-HERE:"));
    EXPECT_FALSE(alternate_screen_on());
    keys("'echo made > made.txt; exit' Enter");
    ASSERT_TRUE(wait_for("退  出"));
    EXPECT_TRUE(alternate_screen_on());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(capture().find("made     txt"), std::string::npos) << capture();  // the panel read again
    keys("F10");
    ASSERT_TRUE(wait_for("EXIT=0"));
    expect_terminal_back();
}

TEST_F(ShellTmux, RedirectedInputAndOutputUseTheTerminal)
{
    start("< /dev/null > out.txt");
    ASSERT_TRUE(wait_for("退  出"));
    keys("F10");
    ASSERT_TRUE(wait_for("EXIT=0"));
    expect_terminal_back();
}

TEST_F(ShellTmux, WithoutATerminalTheShellSaysSo)
{
    start_plain("setsid -w env VEX_HOME=.vexhome " + quote(VEX_BINARY) + " < /dev/null > out.txt 2>&1");
    ASSERT_TRUE(wait_for("EXIT=2"));
    EXPECT_NE(testing_support::read_text(scratch_ / "out.txt").find("VEX 的全屏界面需要一个终端"), std::string::npos);
}

TEST_F(ShellTmux, ASmallTerminalGetsNoShell)
{
    start("", 20, 70);
    ASSERT_TRUE(wait_for("EXIT=7"));
    EXPECT_NE(capture().find("VEX 的全屏界面需要 80 列 25 行的终端"), std::string::npos) << capture();
    expect_terminal_back();
}

TEST_F(ShellTmux, HangupEndsTheShellWithTheTerminalBack)
{
    start("");
    ASSERT_TRUE(wait_for("退  出"));
    std::string pid = testing_support::read_text(scratch_ / ".vexhome/vex.pid");
    ASSERT_EQ(system(("kill -HUP " + pid).c_str()), 0);
    ASSERT_TRUE(wait_for("EXIT=255"));
    expect_terminal_back();
}

TEST_F(ShellTmux, ABreakWhileTheShellWaitsIsAKey)
{
    start("");
    ASSERT_TRUE(wait_for("退  出"));
    std::string pid = testing_support::read_text(scratch_ / ".vexhome/vex.pid");
    ASSERT_EQ(system(("kill -INT " + pid).c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(alternate_screen_on());
    EXPECT_NE(capture().find("退  出"), std::string::npos) << capture();
    keys("F10");
    ASSERT_TRUE(wait_for("EXIT=0"));
    expect_terminal_back();
}

TEST_F(ShellTmux, ANamedArchiveThatDoesNotExist)
{
    start("nothere.vex");
    ASSERT_TRUE(wait_for("EXIT=2"));
    expect_terminal_back();
}

// F3 on a file of the archive: the file is extracted into a temporary directory of the
// work directory and shown; Esc comes back to the archive and nothing is left behind.
TEST_F(ShellTmux, F3ShowsAFileOfTheArchiveAndLeavesNothingBehind)
{
    archive("box.vex", {{"note.txt", "hello from the archive\r\nsecond line\r\n"}, {"other.txt", "other\n"}}, {"-m3"});
    start("box.vex");
    ASSERT_TRUE(wait_for("压缩包  box.vex"));
    keys("Down F3");
    ASSERT_TRUE(wait_for("hello from the archive"));
    std::string screen = capture();
    EXPECT_NE(screen.find("显示 box.vex:note.txt"), std::string::npos) << screen;
    EXPECT_NE(screen.find("second line"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("other"), std::string::npos) << screen;
    // While it is shown the file lies in its own directory of the work directory.
    auto dirs = view_directories(scratch_.path());
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(files_in(scratch_ / dirs[0]), std::vector<std::string>{"note.txt"});
    keys("Escape");
    ASSERT_TRUE(wait_for("压缩包  box.vex"));
    EXPECT_TRUE(view_directories(scratch_.path()).empty());
    // The next file, left with F10.
    keys("Down F3");
    ASSERT_TRUE(wait_for("显示 box.vex:other.txt"));
    keys("F10");
    ASSERT_TRUE(wait_for("压缩包  box.vex"));
    EXPECT_TRUE(view_directories(scratch_.path()).empty());
    keys("F10");
    ASSERT_TRUE(wait_for("EXIT=0"));
    expect_terminal_back();
}

// A large file shows while it is still being extracted, and leaving the viewer stops the
// extraction there.
TEST_F(ShellTmux, ALargeFileShowsBeforeItIsExtractedAndEscLeavesEarly)
{
    std::string text;
    for (int i = 0; text.size() < 6u * 1024 * 1024; i++) {
        char line[64];
        snprintf(line, sizeof line, "line %07d of the large file, %08x\n", i, unsigned(i) * 2654435761u);
        text += line;
    }
    archive("big.vex", {{"big.txt", text}}, {"-m1"});
    start("big.vex");
    ASSERT_TRUE(wait_for("压缩包  big.vex"));
    keys("Down F3");
    ASSERT_TRUE(wait_for("line 0000000 of the large file"));
    auto dirs = view_directories(scratch_.path());
    ASSERT_EQ(dirs.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat((scratch_ / (dirs[0] + "/big.txt")).c_str(), &st), 0);
    EXPECT_LT(uint64_t(st.st_size), text.size());
    keys("Escape");
    ASSERT_TRUE(wait_for("压缩包  big.vex"));
    EXPECT_TRUE(view_directories(scratch_.path()).empty());
    keys("F10");
    ASSERT_TRUE(wait_for("EXIT=0"));
}

// The viewer's keys work on a file of the archive: F4 shows it in hexadecimal; End waits
// for the whole file and shows its end.
TEST_F(ShellTmux, HexModeAndEndOnAFileOfTheArchive)
{
    std::string bytes;
    for (int i = 0; i < 256; i++)
        bytes += char(i);
    std::string tail;
    for (int i = 0; i < 20000; i++)
        tail += "filler " + std::to_string(i) + "\n";
    archive("bin.vex", {{"bytes.bin", bytes}, {"long.txt", tail + "THE LAST LINE\n"}}, {"-m3"});
    start("bin.vex");
    ASSERT_TRUE(wait_for("压缩包  bin.vex"));
    keys("Down F3");
    ASSERT_TRUE(wait_for("显示 bin.vex:bytes.bin"));
    keys("F4");
    ASSERT_TRUE(wait_for("00000000:  00 01 02 03 04 05 06 07"));
    EXPECT_NE(capture().find("00000010:  10 11 12 13"), std::string::npos) << capture();
    keys("F4 Escape");
    ASSERT_TRUE(wait_for("压缩包  bin.vex"));
    keys("Down F3");
    ASSERT_TRUE(wait_for("filler 0"));
    keys("End");
    ASSERT_TRUE(wait_for("THE LAST LINE"));
    keys("Escape");
    ASSERT_TRUE(wait_for("压缩包  bin.vex"));
    EXPECT_TRUE(view_directories(scratch_.path()).empty());
    keys("F10");
    ASSERT_TRUE(wait_for("EXIT=0"));
}

// A file that fails its checksum is shown as it came out and reported once the viewer is
// left; the status is kept.
TEST_F(ShellTmux, AFileThatFailsItsChecksumIsReportedAfterTheViewer)
{
    testing_support::ArchiveBuilder b;
    b.marker();
    b.main_header(0);
    auto f = testing_support::ArchiveBuilder::stored("BAD.TXT", "damaged text");
    f.crc ^= 1;
    b.file(f);
    testing_support::write_bytes(scratch_ / "bad.vex", b.bytes);
    start("bad.vex");
    ASSERT_TRUE(wait_for("压缩包  bad.vex"));
    keys("Down F3");
    ASSERT_TRUE(wait_for("damaged text"));
    keys("Escape");
    ASSERT_TRUE(wait_for("CRC 失败了"));
    keys("Space");
    ASSERT_TRUE(wait_for("压缩包  bad.vex"));
    EXPECT_TRUE(view_directories(scratch_.path()).empty());
    keys("F10");
    ASSERT_TRUE(wait_for("EXIT=3"));
}

// A stored name that climbs out with ".." is extracted inside the temporary directory
// under its last component.
TEST_F(ShellTmux, AStoredNameThatClimbsOutStaysInTheTemporaryDirectory)
{
    ASSERT_EQ(::mkdir((scratch_ / "work").c_str(), 0755), 0);
    testing_support::ArchiveBuilder b;
    b.marker();
    b.main_header(0);
    b.file(testing_support::ArchiveBuilder::stored("..\\ESCAPE.TXT", "climbing text"));
    testing_support::write_bytes(scratch_ / "work/up.vex", b.bytes);
    start("work/up.vex");
    // The panel shows the name's ".." as a directory of the archive.
    ASSERT_TRUE(wait_for("压缩包  up.vex"));
    keys("Down Enter");
    ASSERT_TRUE(wait_for("escape   txt"));
    keys("Down F3");
    ASSERT_TRUE(wait_for("climbing text"));
    auto dirs = view_directories(scratch_ / "work");
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(files_in(scratch_ / ("work/" + dirs[0])), std::vector<std::string>{"ESCAPE.TXT"});
    EXPECT_FALSE(testing_support::file_exists(scratch_ / "ESCAPE.TXT"));
    keys("Escape");
    ASSERT_TRUE(wait_gone("climbing text"));
    EXPECT_TRUE(view_directories(scratch_ / "work").empty());
    EXPECT_FALSE(testing_support::file_exists(scratch_ / "ESCAPE.TXT"));
    keys("F10");
    ASSERT_TRUE(wait_for("EXIT="));
}

// A termination while the viewer shows the file removes the file and its directory.
TEST_F(ShellTmux, ATerminationWhileViewingRemovesTheTemporaryDirectory)
{
    archive("box.vex", {{"note.txt", "shown until the end\n"}});
    start("box.vex");
    ASSERT_TRUE(wait_for("压缩包  box.vex"));
    keys("Down F3");
    ASSERT_TRUE(wait_for("shown until the end"));
    ASSERT_EQ(view_directories(scratch_.path()).size(), 1u);
    std::string pid = testing_support::read_text(scratch_ / ".vexhome/vex.pid");
    ASSERT_EQ(system(("kill -TERM " + pid).c_str()), 0);
    ASSERT_TRUE(wait_for("EXIT=255"));
    expect_terminal_back();
    EXPECT_TRUE(view_directories(scratch_.path()).empty());
}

// An enciphered file asks for the password as extraction does; with a wrong one the
// viewer shows what came out and the failed checksum is reported after it.
TEST_F(ShellTmux, AnEncipheredFileAsksForThePassword)
{
    archive("sec.vex", {{"secret.txt", "the secret text of the file\n"}}, {"-m3", "-psesame"});
    start("sec.vex");
    ASSERT_TRUE(wait_for("压缩包  sec.vex"));
    keys("Down F3");
    ASSERT_TRUE(wait_for("请输入密码"));
    keys("sesame Enter");
    ASSERT_TRUE(wait_for("the secret text of the file"));
    keys("Escape");
    ASSERT_TRUE(wait_for("压缩包  sec.vex"));
    EXPECT_EQ(capture().find("CRC"), std::string::npos) << capture();
    EXPECT_TRUE(view_directories(scratch_.path()).empty());
    // The password was asked for this command only: the next view asks again.
    keys("F3");
    ASSERT_TRUE(wait_for("请输入密码"));
    keys("wrong Enter");
    ASSERT_TRUE(wait_for("显示 sec.vex:secret.txt"));
    keys("Escape");
    ASSERT_TRUE(wait_for("CRC 检验失败在 secret.txt"));
    keys("Space");
    ASSERT_TRUE(wait_gone("CRC 检验失败"));
    EXPECT_TRUE(view_directories(scratch_.path()).empty());
    keys("F10");
    ASSERT_TRUE(wait_for("EXIT=3"));
}

} // namespace
