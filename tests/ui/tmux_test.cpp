// The toolkit in a real terminal: tmux runs this test program in a pane (the UiDemo test,
// which does nothing unless VEX_UI_DEMO names a scene), sends keys and reads the pane back.
// Also a run of the vex program itself in a pane. The demo doubles as a manual check:
//
//   VEX_UI_DEMO=overwrite build/tests/test_ui --gtest_filter=UiDemo.Run
//
// shows a progress-like screen, a message box and the overwrite prompt; "keys" shows the
// code of every key pressed (F10 ends it); "wait" waits for keys forever; "crash" aborts
// with the screen up.
#include "frame/state.h"
#include "host/host.h"
#include "host/keyboard.h"
#include "ui/message.h"
#include "ui/state.h"
#include "ui/toolkit.h"

#include "tests/support/archive_builder.h"
#include "tests/support/test_support.h"
#include "tests/support/tmux_pane.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using testing_support::quote;
using testing_support::run_output;
using testing_support::TmuxPane;

// ---- The scenes ------------------------------------------------------------------------------

void draw_background()
{
    clear_area(0);
    draw_frame(1, 1, 80, screen_rows, 11, 1, true);
    // 196 is 0xC4, and two such cells side by side would read as a GB2312 character pair in text
    // mode. The rule is therefore drawn with the graphics flag on, and the flag goes off again
    // before the Chinese labels that follow.
    set_pc_graphics(true);
    message_printf("%~%`%$", 11, 1, 2, screen_rows - 4, 196, 78);
    set_pc_graphics(false);
    message_printf(gb("%#g%` 文件  %#h%`名字"), 4, 1, 16, 2);
    message_printf(gb("%#g%` 状  态 %#g%`     统计   "), 4, screen_rows - 4, 45, screen_rows - 4);
    message_printf(gb("%ws%#n正在解压  README.TXT"));
    clear_area(3);
    screen_goto(4, screen_rows - 5);
    screen_fill(pc_glyph(0xDB, 0x1E), 12);
}

// Draws the background, then the prompt over it between save_screen and restore_screen, so that
// the screen left behind shows no prompt. The result counts the buttons from 1: Right, Right,
// Enter moves from the first to the third and gives 3.
int scene_overwrite()
{
    draw_background();
    timed_message_box(gb("提示"), gb("%^%#n屏幕测试   "), 1, 300);
    save_screen();
    // The text is formatted twice. This pass puts in the name and turns each %% into %, so the
    // line still carries its %^ and %#r codes when dialog gets it.
    std::string line = format_message(gb("%%^%%#r覆盖文件  %s ?"), {"C:\\DOCS\\README.TXT"});
    // An underscore opens each button, so this one string makes the five buttons that the pane
    // shows as [ 是   ] to [ 退出 ].
    dialog(4, gb("文件已经存在       "), {line.c_str(), gb("_是 _不_全 _改  名_退出")});
    restore_screen();
    return last_choice;
}

// Shows the code of each key until F10 or the end of the input and returns the last code before
// that. The ending key is tested before it is stored, so F10 never becomes the answer.
int scene_keys()
{
    draw_background();
    centred_box(40, 2, 3, "keys");
    int last = 0;
    for (;;) {
        int k = read_key();
        // The function keys are numbered in a row from F1, so KEY_F1 + 9 is F10.
        if (k == KEY_END_OF_INPUT || k == KEY_F1 + 9)
            break;
        last = k;
        // The width of five keeps the text the same length for every code, so a short number fully
        // covers a longer one before it. The expected strings in KeysFromTheTerminal depend on
        // this padding: 27 appears as "key    27".
        message_printf("%`%#r key %5d ", 34, 200, k);
    }
    return last;
}

// Keeps the screen up and ignores every key; it returns only when the input ends.
// TerminalRestoredWhenKilled needs a program that is still running, with the full screen on, when
// its signal arrives.
int scene_wait()
{
    draw_background();
    message_box("wait", "%^%#n waiting \n", 1);
    for (;;)
        if (read_key() == KEY_END_OF_INPUT)
            return 0;
}

// Runs one scene inside the real toolkit. Without the variable it skips, so a normal run of the
// test program leaves the terminal alone. A scene name that matches nothing draws no scene and
// prints ANSWER=0.
TEST(UiDemo, Run)
{
    const char* scene = getenv("VEX_UI_DEMO");
    if (!scene)
        GTEST_SKIP() << "a scene for a terminal: set VEX_UI_DEMO";
    reset_frame_state();
    read_screen_info();
    ASSERT_TRUE(ui_enter_screen());
    int answer = 0;
    if (strcmp(scene, "overwrite") == 0)
        answer = scene_overwrite();
    else if (strcmp(scene, "keys") == 0)
        answer = scene_keys();
    else if (strcmp(scene, "wait") == 0)
        answer = scene_wait();
    else if (strcmp(scene, "crash") == 0) {
        draw_background();
        // The drawing calls change the screen buffer, and a refresh sends it to the terminal. The
        // abort then skips ui_leave_screen below, so the terminal has to be restored by some other
        // path.
        ui_refresh();
        abort();
    }
    // The full screen must be left before the answer is printed; the line then lands on the normal
    // screen, where the tests read it together with EXIT=.
    ui_leave_screen();
    printf("ANSWER=%d\n", answer);
}

// ---- tmux ----------------------------------------------------------------------------------------

class Tmux : public TmuxPane {
protected:
    // Starts a pane of the size running the shell command; afterwards the pane shows the
    // exit status and the terminal mode, and stays.
    void start(const std::string& command, int rows = 25, int columns = 80)
    {
        // The command runs inside the scratch directory, which is why the tests can pass bare
        // names such as TWO.VEX and why a program given here needs an absolute path or one found
        // from there.
        open_pane("cd " + scratch_.path() + " && " + command + run_end(true), rows, columns);
    }
    // This test program, run in the pane for a scene of the demo.
    static std::string demo(const std::string& scene)
    {
        char buf[4096];
        // readlink writes no terminating zero, so the string is built from the returned length. A
        // failure returns -1 and gives an empty path. The link yields an absolute path, which
        // still works after the cd in start.
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        std::string self(buf, n > 0 ? size_t(n) : 0);
        return "VEX_UI_DEMO=" + scene + " " + quote(self) + " --gtest_filter=UiDemo.Run --gtest_brief=1";
    }

    // Belongs to the fixture object, not to the pane: a TearDown and SetUp within a test give a
    // new pane but keep the files made so far.
    testing_support::ScratchDir scratch_;
};

TEST_F(Tmux, OverwritePromptAnsweredWithArrowKeys)
{
    start(demo("overwrite"));
    ASSERT_TRUE(wait_for("[改  名]"));
    std::string screen = capture();
    EXPECT_TRUE(alternate_screen_on());
    EXPECT_NE(screen.find("文件已经存在"), std::string::npos) << screen;
    EXPECT_NE(screen.find("覆盖文件  C:\\DOCS\\README.TXT ?"), std::string::npos) << screen;
    EXPECT_NE(screen.find("[ 是   ]  [  不  ]  [ 全   ]  [改  名]  [ 退出 ]"), std::string::npos) << screen;
    EXPECT_NE(screen.find("╔"), std::string::npos) << screen;
    EXPECT_NE(screen.find("正在解压  README.TXT"), std::string::npos) << screen;
    EXPECT_NE(screen.find("▒▒▒"), std::string::npos) << screen;
    // The first button has the focus when the prompt opens, so two steps to the right reach 全, the
    // third, and the scene reports 3.
    keys("Right Right Enter");
    ASSERT_TRUE(wait_for("EXIT="));
    screen = capture();
    EXPECT_NE(screen.find("ANSWER=3"), std::string::npos) << screen;
    EXPECT_FALSE(alternate_screen_on());
    // The newline ties the match to the start of a line. stty writes a mode that is off with a
    // minus in front, so "-echo" would not match here.
    EXPECT_NE(screen.find("\necho icanon"), std::string::npos) << screen;  // the terminal mode is back
}

// Escape must close the prompt without a choice being made. The test looks at the screen that
// remains on the normal terminal, not at the answer.
TEST_F(Tmux, TheLastScreenStaysAboveThePrompt)
{
    start(demo("overwrite"));
    ASSERT_TRUE(wait_for("[改  名]"));
    keys("Escape");
    ASSERT_TRUE(wait_for("EXIT="));
    std::string screen = capture();
    // The prompt was removed again (the screen was saved around it); the background stays.
    EXPECT_NE(screen.find("正在解压  README.TXT"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("[改  名]"), std::string::npos) << screen;
    EXPECT_FALSE(alternate_screen_on());
}

TEST_F(Tmux, KeysFromTheTerminal)
{
    start(demo("keys"));
    ASSERT_TRUE(wait_for("keys"));
    struct Case {
        const char* keys;
        const char* shown;
    };
    // Plain keys give their character code: x is 120, Escape 27. The extended keys give 500 plus
    // the PC's extended key code: F1 is 59 and shows 559, Home is 71 and shows 571, Alt-J is 36
    // and shows 536.
    const Case cases[] = {
        {"F1", "key   559"}, {"C-PageUp", "key   632"}, {"BTab", "key   515"}, {"M-j", "key   536"},
        {"Home", "key   571"}, {"F12", "key   634"}, {"C-Left", "key   615"}, {"x", "key   120"},
        {"Escape", "key    27"}, {"BSpace", "key     8"}, {"Enter", "key    13"},
    };
    for (const Case& c : cases) {
        keys(c.keys);
        // Neighbouring entries have different codes, so each wait proves that this key arrived and
        // not that the one before it is still displayed. Keep that in mind when adding entries.
        EXPECT_TRUE(wait_for(c.shown)) << c.keys;
    }
    // With -l tmux sends the character itself instead of looking up a key name. The scene reads it
    // as two keys, 202 and then 199, and the second overwrites the first.
    keys("-l 是");
    EXPECT_TRUE(wait_for("key   199"));  // the trail byte of 0xCA 0xC7 comes last
    keys("F10");
    ASSERT_TRUE(wait_for("EXIT="));
    EXPECT_NE(capture().find("ANSWER=199"), std::string::npos);
}

TEST_F(Tmux, TerminalRestoredWhenKilled)
{
    start(demo("wait"));
    ASSERT_TRUE(wait_for("waiting"));
    EXPECT_TRUE(alternate_screen_on());
    // The pattern matches the full command line, -P limits the search to children of the pane's
    // shell and -n takes the newest. The signal thus reaches the demo, while the shell lives on to
    // print the exit status and the terminal mode.
    std::string pid = run_output("pgrep -f 'gtest_filter=UiDemo.Run' -n -P $(" + tmux() + " display -p -t t '#{pane_pid}')");
    ASSERT_FALSE(pid.empty());
    ASSERT_EQ(system(("kill -TERM " + pid).c_str()), 0);
    ASSERT_TRUE(wait_for("EXIT="));
    EXPECT_FALSE(alternate_screen_on());
    EXPECT_NE(capture().find("\necho icanon"), std::string::npos) << capture();
}

// The scene aborts with the full screen up, so the normal leave call is never reached. Both the
// alternate screen and the line mode must still be back when the shell prints its closing lines.
TEST_F(Tmux, TerminalRestoredAfterACrash)
{
    start(demo("crash"));
    ASSERT_TRUE(wait_for("EXIT="));
    EXPECT_FALSE(alternate_screen_on());
    EXPECT_NE(capture().find("\necho icanon"), std::string::npos) << capture();
}

TEST_F(Tmux, UsagePausesForAKeyOnAShortScreen)
{
    start(std::string("VEX_HOME=") + scratch_.path() + " " + VEX_BINARY + " -?");
    ASSERT_TRUE(wait_for("请您按下任意键继续您的操作...."));
    keys("Space");
    ASSERT_TRUE(wait_for("EXIT=0"));
    std::string screen = capture();
    EXPECT_EQ(screen.find("请您按下任意键"), std::string::npos) << screen;  // overwritten by the next lines
    EXPECT_NE(screen.find("禁止文件共享"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\necho icanon"), std::string::npos) << screen;
}

TEST_F(Tmux, HelpPausesAgainBeforeTheNotesOnAShortScreen)
{
    start(std::string("VEX_HOME=") + scratch_.path() + " " + VEX_BINARY + " --help");
    ASSERT_TRUE(wait_for("请您按下任意键继续您的操作...."));
    keys("Space");
    // Both pauses use the same prompt text, so waiting for the prompt alone could match the first
    // one. This line of the usage text comes after the first pause and shows that the output has
    // moved on.
    ASSERT_TRUE(wait_for("禁止文件共享"));
    ASSERT_TRUE(wait_for("请您按下任意键继续您的操作...."));
    // The notes must still be held back at the second pause; their heading contains this word.
    EXPECT_EQ(capture().find("Linux"), std::string::npos) << capture();
    keys("Space");
    ASSERT_TRUE(wait_for("EXIT=0"));
    std::string screen = capture();
    EXPECT_EQ(screen.find("请您按下任意键"), std::string::npos) << screen;
    EXPECT_NE(screen.find("<Linux 说明>"), std::string::npos) << screen;
    EXPECT_NE(screen.find("不保存文件的执行权限和 Unix 文件所有者"), std::string::npos) << screen;
}

} // namespace

// ---- The vex program itself in a terminal ---------------------------------------------------

namespace {

// The relative home directory resolves inside the scratch directory, because start changes to it
// before running the command.
std::string vex_command(const std::string& args)
{
    return std::string("VEX_HOME=.vexhome ") + quote(VEX_BINARY) + " " + args;
}

TEST_F(Tmux, VexOverwritePromptNoThenAll)
{
    // An archive of two files, and both files already on disk.
    auto r = testing_support::run_vex({"a", "-m0", "TWO", "ONE.TXT", "TWO.TXT"}, scratch_.path());
    (void)r;
    testing_support::write_text(scratch_ / "ONE.TXT", "first file\n");
    testing_support::write_text(scratch_ / "TWO.TXT", "second file\n");
    r = testing_support::run_vex({"a", "-m0", "TWO", "ONE.TXT", "TWO.TXT"}, scratch_.path());
    ASSERT_EQ(r.code, 0) << r.out;
    // The files on disk now differ from their archived versions, so their contents at the end tell
    // which were overwritten: "old one" means No was obeyed, "second file" means All was.
    testing_support::write_text(scratch_ / "ONE.TXT", "old one\n");
    testing_support::write_text(scratch_ / "TWO.TXT", "old two\n");
    start(vex_command("x TWO.VEX"));
    ASSERT_TRUE(wait_for("覆盖文件  ONE.TXT ?"));
    std::string screen = capture();
    EXPECT_TRUE(alternate_screen_on());
    EXPECT_NE(screen.find("文件已经存在"), std::string::npos) << screen;
    EXPECT_NE(screen.find("[ 是   ]  [  不  ]  [ 全   ]  [改  名]  [ 退出 ]"), std::string::npos) << screen;
    EXPECT_NE(screen.find("╔"), std::string::npos) << screen;
    EXPECT_NE(screen.find("╝"), std::string::npos) << screen;
    // No for the first file, then All for the second.
    keys("Right Enter");
    ASSERT_TRUE(wait_for("覆盖文件  TWO.TXT ?"));
    // The second prompt opens with the focus on the first button again, not on the 不 chosen
    // before. Two steps therefore reach 全; starting from the earlier choice they would reach 改  名.
    keys("Right Right Enter");
    ASSERT_TRUE(wait_for("EXIT="));
    screen = capture();
    EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
    EXPECT_NE(screen.find("全通过"), std::string::npos) << screen;
    // The terminal is back: cooked mode with echo, no alternate screen.
    EXPECT_FALSE(alternate_screen_on());
    EXPECT_NE(screen.find("echo icanon"), std::string::npos) << screen;
    EXPECT_EQ(testing_support::read_text(scratch_ / "ONE.TXT"), "old one\n");
    EXPECT_EQ(testing_support::read_text(scratch_ / "TWO.TXT"), "second file\n");
}

// Esc during a long add asks whether to go on: "是" goes on, "终止" ends the command with
// the break status and leaves no archive behind.
TEST_F(Tmux, VexAddAsksOnEscAndStopsOnTheSecondAnswer)
{
    std::string text = testing_support::read_text(testing_support::data_path("corpus/alice29.txt"));
    std::string big;
    // Two hundred copies of a text of about 150 kB make some 30 MB, enough work at -m5 for both
    // Escapes to arrive while the command is still packing. The number after each copy makes the
    // copies differ at their ends.
    for (int i = 0; i < 200; i++)
        big += text + std::to_string(i);
    testing_support::write_text(scratch_ / "BIG.TXT", big);
    start(vex_command("a -m5 BIG BIG.TXT"));
    ASSERT_TRUE(wait_for("BIG.TXT"));
    keys("Escape");
    ASSERT_TRUE(wait_for("继续压缩吗"));
    keys("Enter");  // 是: go on
    // The first question must be gone before Escape is sent again; otherwise the next wait_for
    // could match the old question and the answer keys would go astray. The loop gives up after
    // about five seconds.
    for (int i = 0; i < 100 && capture().find("继续压缩吗") != std::string::npos; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    keys("Escape");
    ASSERT_TRUE(wait_for("继续压缩吗"));
    keys("Right Enter");  // 终止
    ASSERT_TRUE(wait_for("EXIT="));
    std::string screen = capture();
    EXPECT_NE(screen.find("EXIT=255"), std::string::npos) << screen;
    // The listing must hold the source file alone: neither BIG.VEX nor a partly written temporary
    // file may remain.
    EXPECT_EQ(scratch_.list(), (std::vector<std::string>{"BIG.TXT"})) << screen;
}

// A letter answers at once, without Enter, and in either case: a small y accepts the first file
// and a capital N refuses the second. The file contents prove which answer went to which file.
TEST_F(Tmux, VexOverwritePromptAnsweredByLatinInitials)
{
    testing_support::write_text(scratch_ / "ONE.TXT", "first file\n");
    testing_support::write_text(scratch_ / "TWO.TXT", "second file\n");
    auto r = testing_support::run_vex({"a", "-m0", "TWO", "ONE.TXT", "TWO.TXT"}, scratch_.path());
    ASSERT_EQ(r.code, 0) << r.out;
    testing_support::write_text(scratch_ / "ONE.TXT", "old one\n");
    testing_support::write_text(scratch_ / "TWO.TXT", "old two\n");
    start(vex_command("x TWO.VEX"));
    ASSERT_TRUE(wait_for("覆盖文件  ONE.TXT ?"));
    EXPECT_TRUE(alternate_screen_on());
    keys("y");
    ASSERT_TRUE(wait_for("覆盖文件  TWO.TXT ?"));
    keys("N");
    ASSERT_TRUE(wait_for("EXIT="));
    std::string screen = capture();
    EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
    EXPECT_EQ(testing_support::read_text(scratch_ / "ONE.TXT"), "first file\n");
    EXPECT_EQ(testing_support::read_text(scratch_ / "TWO.TXT"), "old two\n");
}

// A terminal smaller than 80 x 25 gets no windows: the command runs with plain lines on
// the normal screen, and its questions are answered there.
TEST_F(Tmux, VexInASmallTerminalPrintsPlainLines)
{
    struct Size {
        int rows, columns;
    };
    // The last two sizes each miss the limit by one, in rows or in columns, so either dimension
    // alone must be enough to turn the windows off.
    for (Size size : {Size{20, 70}, Size{24, 80}, Size{25, 79}}) {
        // Each size needs a new pane. The calls stay paired with the test framework's own: this
        // TearDown ends the pane set up before, and the framework's final one ends the last.
        TearDown();
        SetUp();
        // The scratch directory survives the round, and the round before left ONE.TXT extracted
        // and TWO.TXT old. Both are written again so that the archive holds the same contents each
        // time.
        testing_support::write_text(scratch_ / "ONE.TXT", "first file\n");
        testing_support::write_text(scratch_ / "TWO.TXT", "second file\n");
        auto r = testing_support::run_vex({"a", "-m0", "TWO", "ONE.TXT", "TWO.TXT"}, scratch_.path());
        ASSERT_EQ(r.code, 0) << r.out;
        testing_support::write_text(scratch_ / "ONE.TXT", "old one\n");
        testing_support::write_text(scratch_ / "TWO.TXT", "old two\n");
        std::string at = std::to_string(size.columns) + "x" + std::to_string(size.rows);
        start(vex_command("x TWO.VEX"), size.rows, size.columns);
        ASSERT_TRUE(wait_for("覆盖文件  ONE.TXT ?")) << at;
        std::string screen = capture();
        EXPECT_FALSE(alternate_screen_on()) << at;
        EXPECT_NE(screen.find("正在解压文件,从 TWO.VEX"), std::string::npos) << at << screen;
        EXPECT_NE(screen.find("是 /不/全 /改  名/退出"), std::string::npos) << at << screen;
        EXPECT_EQ(screen.find("╔"), std::string::npos) << at << screen;  // no box
        keys("y");
        ASSERT_TRUE(wait_for("覆盖文件  TWO.TXT ?")) << at;
        keys("n");
        ASSERT_TRUE(wait_for("EXIT=")) << at;
        screen = capture();
        EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << at << screen;
        EXPECT_NE(screen.find("全通过"), std::string::npos) << at << screen;
        EXPECT_FALSE(alternate_screen_on()) << at;
        EXPECT_NE(screen.find("echo icanon"), std::string::npos) << at << screen;
        EXPECT_EQ(testing_support::read_text(scratch_ / "ONE.TXT"), "first file\n") << at;
        EXPECT_EQ(testing_support::read_text(scratch_ / "TWO.TXT"), "old two\n") << at;
    }
}

// The full-screen shell is not built yet; a terminal smaller than 80 x 25 could not hold it.
TEST_F(Tmux, VexWithoutArgumentsSaysWhatTheShellNeeds)
{
    struct Case {
        int rows, columns;
        const char* says;
    };
    const Case cases[] = {
        {20, 70, "VEX 的全屏界面需要 80 列 25 行的终端"},
        {24, 80, "VEX 的全屏界面需要 80 列 25 行的终端"},
    };
    // At 80 x 25 the shell opens: tests/shell/shell_tmux_test.cpp.
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        start(vex_command(""), c.rows, c.columns);
        ASSERT_TRUE(wait_for("EXIT="));
        std::string screen = capture();
        // Without the full-screen shell the command must stop with this status and an explanation,
        // not wait for a key.
        EXPECT_NE(screen.find("EXIT=7"), std::string::npos) << screen;
        EXPECT_NE(screen.find(c.says), std::string::npos) << c.columns << "x" << c.rows << screen;
        EXPECT_FALSE(alternate_screen_on());
    }
}

// In the windows a UTF-8 name is shown in GB2312: its Chinese characters and the pinyin é
// as themselves (é takes the two cells of its pair), an emoji, which GB2312 lacks, as `?`.
// The files are created under their own names.
TEST_F(Tmux, VexShowsNamesInTheWindows)
{
    testing_support::write_text(scratch_ / "你好世界.TXT", "chinese\n");
    testing_support::write_text(scratch_ / "CAFé.TXT", "accented\n");
    testing_support::write_text(scratch_ / "😀.TXT", "emoji\n");
    auto r = testing_support::run_vex({"a", "ARC", "你好世界.TXT", "CAFé.TXT", "😀.TXT"}, scratch_.path());
    ASSERT_EQ(r.code, 0) << r.out;
    // With these two gone, only the Chinese name is still on disk, so extraction asks exactly one
    // question. The other two are extracted without asking and their progress lines can be
    // checked.
    std::filesystem::remove(scratch_ / "CAFé.TXT");
    std::filesystem::remove(scratch_ / "😀.TXT");
    testing_support::write_text(scratch_ / "你好世界.TXT", "old\n");
    start(vex_command("x ARC"));
    ASSERT_TRUE(wait_for("覆盖文件  你好世界.TXT ?"));
    EXPECT_TRUE(alternate_screen_on());
    keys("n");
    ASSERT_TRUE(wait_for("EXIT="));
    std::string screen = capture();
    EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
    // The blank before the dot is the second cell of é: its GB2312 pair takes two cells, but the
    // terminal shows the letter in one column.
    EXPECT_NE(screen.find("正在解压缩  CAFé .TXT"), std::string::npos) << screen;
    EXPECT_NE(screen.find("正在解压缩  ?.TXT"), std::string::npos) << screen;
    EXPECT_EQ(testing_support::read_text(scratch_ / "你好世界.TXT"), "old\n");
    EXPECT_EQ(testing_support::read_text(scratch_ / "CAFé.TXT"), "accented\n");
    EXPECT_EQ(testing_support::read_text(scratch_ / "😀.TXT"), "emoji\n");

    // A name put into an error box.
    testing_support::write_text(scratch_ / "坏的.VEX", "this is not an archive at all");
    // A new pane also clears the old screen, whose EXIT= line would satisfy the next wait_for at
    // once. The files stay, so CAFé.TXT can be used as input again.
    TearDown();
    SetUp();
    start(vex_command("a 坏的 CAFé.TXT"));
    ASSERT_TRUE(wait_for("EXIT="));
    screen = capture();
    EXPECT_NE(screen.find("EXIT=2"), std::string::npos) << screen;
    // The command names the archive without an extension, and the box shows it with .VEX added.
    EXPECT_NE(screen.find("错误压缩包  坏的.VEX"), std::string::npos) << screen;
}

// Adding to a file that has the archive extension but other contents must fail with status 2. No
// key is sent, so the box must not wait for one.
TEST_F(Tmux, VexErrorBox)
{
    testing_support::write_text(scratch_ / "NOTARC.VEX", "this is not an archive at all");
    testing_support::write_text(scratch_ / "A.TXT", "a");
    start(vex_command("a NOTARC A.TXT"));
    ASSERT_TRUE(wait_for("EXIT="));
    std::string screen = capture();
    EXPECT_NE(screen.find("EXIT=2"), std::string::npos) << screen;
    // The box stays on the last screen, which is left above the prompt.
    EXPECT_NE(screen.find("错 误"), std::string::npos) << screen;
    EXPECT_NE(screen.find("错误压缩包  NOTARC.VEX"), std::string::npos) << screen;
    EXPECT_NE(screen.find("═"), std::string::npos) << screen;
    EXPECT_FALSE(alternate_screen_on());
    EXPECT_NE(screen.find("echo icanon"), std::string::npos) << screen;
}

TEST_F(Tmux, VexDrawsAnArchiveCommentOnTheScreen)
{
    // A comment with ANSI sequences, and controls that would retitle the window.
    std::string text = "\x1b]2;owned\x07\x1b[2J\x1b[5;10H\x1b[1;33;44mWindow comment\x1b[0m\r\n\x1b]2;again\x07next";
    // The archive is assembled block by block, so that the comment holds exactly these control
    // bytes.
    testing_support::ArchiveBuilder b;
    b.marker();
    b.main_header(0x02, testing_support::ArchiveBuilder::comment_block(text));
    b.file(testing_support::ArchiveBuilder::stored("A.TXT", "data\n"));
    testing_support::write_bytes(scratch_ / "T.VEX", b.bytes);
    start(vex_command("t T.VEX"));
    ASSERT_TRUE(wait_for("请您按任意键"));
    std::string screen = capture();
    std::vector<std::string> lines;
    std::istringstream in(screen);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    // Stops here if the screen is too short, since the next check indexes the fifth line.
    ASSERT_GT(lines.size(), 5u) << screen;
    // The sequence \x1b[5;10H puts the text in row 5, column 10: index 4 in the vector, after nine
    // blanks. Calling rfind with position 0 and comparing with 0 tests how the line begins.
    EXPECT_EQ(lines[4].rfind("         Window comment", 0), 0u) << screen;
    EXPECT_NE(screen.find("next"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("owned"), std::string::npos) << screen;
    // The pane title is what a terminal changes on the \x1b]2; sequence, so it is asked for
    // separately; the captured text would not show the change.
    EXPECT_EQ(run_output(tmux() + " display -p -t t '#{pane_title}'").find("owned"), std::string::npos);
    keys("Enter");
    ASSERT_TRUE(wait_for("EXIT="));
    screen = capture();
    EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
    // The screen under the comment came back, and the test went on on it.
    EXPECT_EQ(screen.find("Window comment"), std::string::npos) << screen;
    EXPECT_NE(screen.find("T.VEX"), std::string::npos) << screen;
    EXPECT_EQ(run_output(tmux() + " display -p -t t '#{pane_title}'").find("again"), std::string::npos);
}

TEST_F(Tmux, VexListsAnAnsiCommentInItsOwnColours)
{
    std::string text = "\x1b[1;33;44mYellow\x1b[0m plain \x1b[31mred\x1b]2;owned\x07\r\nnext";
    testing_support::ArchiveBuilder b;
    b.marker();
    b.main_header(0x02, testing_support::ArchiveBuilder::comment_block(text));
    b.file(testing_support::ArchiveBuilder::stored("A.TXT", "data\n"));
    testing_support::write_bytes(scratch_ / "T.VEX", b.bytes);
    start(vex_command("l T.VEX"));
    ASSERT_TRUE(wait_for("EXIT="));
    std::string screen = capture();
    // Colour sequences vanish from the text, while the escape that opens the title sequence
    // appears as its code page 437 glyph, ←, followed by the rest as ordinary characters. The
    // closing 0x07 leaves nothing visible.
    EXPECT_NE(screen.find("Yellow plain red←]2;owned\nnext\n"), std::string::npos) << screen;
    // With -e the capture keeps the colour sequences, which the plain capture drops.
    std::string coloured = run_output(tmux() + " capture-pane -e -p -t t");
    // Yellow is bright brown on blue, red red.
    EXPECT_NE(coloured.find("\x1b[44mYellow"), std::string::npos) << coloured;
    EXPECT_NE(coloured.find("\x1b[31mred"), std::string::npos) << coloured;
    EXPECT_EQ(run_output(tmux() + " display -p -t t '#{pane_title}'").find("owned"), std::string::npos);
}

TEST_F(Tmux, VexShowsAPlainArchiveCommentAsText)
{
    // The literal is split because a hex escape takes in every hex digit after it: "\x1bc" and
    // "\x9b2" would each be read as one longer number.
    std::string text = "\x1b]2;owned\x07plain comment\r\nsecond line\x1b" "c\x9b" "2J";
    testing_support::ArchiveBuilder b;
    b.marker();
    b.main_header(0x02, testing_support::ArchiveBuilder::comment_block(text));
    b.file(testing_support::ArchiveBuilder::stored("A.TXT", "data\n"));
    testing_support::write_bytes(scratch_ / "T.VEX", b.bytes);
    start(vex_command("t T.VEX"));
    ASSERT_TRUE(wait_for("请您按任意键"));
    std::string screen = capture();
    EXPECT_NE(screen.find("plain comment"), std::string::npos) << screen;
    // Escape followed by c would reset a terminal. Here the escape has to appear as a glyph with
    // the letter after it, and the text before it has to be still on the screen.
    EXPECT_NE(screen.find("second line←c"), std::string::npos) << screen;
    EXPECT_EQ(run_output(tmux() + " display -p -t t '#{pane_title}'").find("owned"), std::string::npos);
    keys("Enter");
    ASSERT_TRUE(wait_for("EXIT="));
    EXPECT_NE(capture().find("EXIT=0"), std::string::npos) << capture();
}

} // namespace
