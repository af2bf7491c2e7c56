// The help pages: their lines, the page keys, the mouse and the screen put back.
#include "shell_support.h"

#include "shell/help.h"

namespace {

using namespace keys;

TEST_F(ShellWindow, HelpPagesSwitchAndLeave)
{
    struct Case {
        std::string input;
        int last_page;
    } cases[] = {
        {"\x1b", 1},
        {F(1) + "\x1b", 2},
        {F(1) + F(1) + ENTER, 1},
        {PGDN + PGDN + "q", 1},  // PgDn on page 2 goes back to page 1
        {DOWN + UP + UP + "x", 2},
        {PGUP + " ", 2},
        {click(10, 10) + "\x1b", 2},  // the left button turns the page
        {click(10, 10) + click(10, 10, 2), 2},  // the right button leaves
        {click(10, 10, 2), 1},
        {F(1), 2},  // the end of input leaves
    };
    for (const Case& c : cases) {
        host_reset_input();
        paint();
        auto before = snapshot();
        push(c.input);
        EXPECT_EQ(show_help(), c.last_page) << c.input;
        EXPECT_EQ(snapshot(), before) << c.input;
    }
}

TEST_F(ShellWindow, HelpPageLines)
{
    for (int rows : {25, 50}) {
        restart(rows);
        int r = screen_rows;
        draw_help_frame();
        draw_help_page(1);
        EXPECT_EQ(ch(1, 1), 201);
        EXPECT_EQ(ch(80, r), 188);  // the frame follows the screen height
        EXPECT_EQ(ch(1, 3), 0xC7);
        EXPECT_EQ(ch(2, 3), 0xC4);
        EXPECT_TRUE(graphic(2, 3));  // rules as PC graphics, never GB2312 pairs
        EXPECT_EQ(ch(80, 3), 0xB6);
        EXPECT_EQ(ch(1, r - 2), 0xC7);
        EXPECT_EQ(ch(80, r - 2), 0xB6);
        EXPECT_NE(row_text(1).find(gb(" 帮助 ")), std::string::npos);
        EXPECT_NE(row_text(r - 1).find(gb(" 运行 VEX -? 可以得到命令行帮助 ")), std::string::npos);
        EXPECT_NE(row_text(r).find(gb(" 页号 1 之 2 ")), std::string::npos);
        EXPECT_EQ(cells(4, 9, 9 + 13), gb(" 文件操作功能 "));
        EXPECT_EQ(cells(6, 5, 13), gb("F1   帮助"));
        EXPECT_EQ(cells(22, 5, 13), "Alt-F9   ");
        EXPECT_EQ(cells(7, 45, 45 + 22), gb("F2   测试压缩包的完整性"));
        EXPECT_EQ(cells(19, 45, 53), "Alt-F7   ");
        EXPECT_EQ(attr(5, 6), 0x1B);

        draw_help_page(2);
        EXPECT_NE(row_text(r).find(gb(" 页号 2 之 2 ")), std::string::npos);
        EXPECT_NE(row_text(4).find(gb("本程序通用功能键")), std::string::npos);
        EXPECT_EQ(cells(22, 5, 14), std::string(10, ' '));  // page 1's lines are gone
        EXPECT_EQ(cells(6, 5, 9), "Alt-C");
        EXPECT_EQ(cells(12, 5, 9), "Alt-W");
        EXPECT_EQ(cells(10, 45, 49), "Enter");
        EXPECT_EQ(ch(46, 11), 0x1B);
        EXPECT_TRUE(graphic(46, 11));
        EXPECT_EQ(ch(46, 12), 0x1A);
        EXPECT_EQ(cells(11, 57, 72), gb("进入上一个压缩卷"));
    }
}

} // namespace
