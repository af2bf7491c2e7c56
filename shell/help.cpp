// The help pages: fixed text in a double frame over the whole screen.
#include "shell/help.h"
#include "host/host.h"
#include "host/keyboard.h"
#include "ui/message.h"
#include "ui/state.h"
#include "ui/toolkit.h"

#include <cstring>

namespace {

// Shows a two-page help screen and runs the loop that flips between its pages. show_help saves the
// screen, draws the frame once and then has draw_help_page repaint just the body and the page
// number, so the frame must be there before a page is drawn. Line glyphs need the PC graphics
// mode, which is switched on around them and then put back to its former state, since the Chinese
// text is printed outside that mode.
void separator(int row)
{
    bool old = set_pc_graphics(true);
    message_printf("%~%`%c%$%c", 11, 1, 1, row, 0xC7, 0xC4, 78, 0xB6);
    set_pc_graphics(old);
}

// A list of lines from (column, row 6) down, one line each: the page's rows never scroll.
void print_list(int column, const char* const* items, int count)
{
    // With 25 rows the longest list, 17 lines, takes rows 6 to 22 and ends just above the
    // separator on row 23.
    for (int i = 0; i < count && 6 + i <= screen_rows - 1; i++)
        message_printf((std::string("%~%`") + gb(items[i])).c_str(), 11, 1, column, 6 + i);
}

} // namespace

void draw_help_frame()
{
    int r = screen_rows;
    clear_area(0);
    draw_frame(1, 1, 80, r, 11, 1, true);
    separator(3);
    separator(r - 2);
    message_printf(gb("%~%`%^ 帮助 "), 11, 1, 1, 1);
    // The terminal's forms of the keys: the held Alt key where the terminal reports it,
    // else the Alt latch; the Alt digits, Ctrl-J.
    if (host_key_events_on())
        message_printf(gb("%~%`%^按住 Alt 或 F12 锁定   Alt-1..Alt-0 = Alt-F1..Alt-F10   Ctrl-J: 代码 10"), 11, 1, 1, 2);
    else
        message_printf(gb("%~%`%^F12: 锁定 Alt 键   Alt-1..Alt-0 = Alt-F1..Alt-F10   Ctrl-J: 代码 10"), 11, 1, 1, 2);
    message_printf(gb("%~%`%^ 运行 VEX -? 可以得到命令行帮助 "), 11, 1, 1, r - 1);
}

void draw_help_page(int page)
{
    int r = screen_rows;
    // The page number sits in the bottom border, outside the body cleared below, so it is
    // rewritten for each page.
    message_printf(gb("%~%`%^ 页号 %d 之 2 "), 11, 1, 1, r, page);
    // Blanks columns 2 to 79 between the two separators; otherwise the longer lists of page 1
    // would show through under page 2.
    for (int row = 4; row <= r - 3; row++) {
        screen_goto(2, row);
        screen_fill(video_cell(' ', 0x1B), 78);
    }
    if (page == 1) {
        message_printf(gb("%~%` 文件操作功能 "), 11, 1, 9, 4);
        message_printf(gb("%~%`  文件压缩功能   "), 11, 1, 49, 4);
        static const char* const left[] = {
            "F1   帮助", "F2   压缩文件            ", "F3   显示文件  ", "F4   更新压缩包 ", "F5   分卷压缩      ",
            "F6   将文件移动到压缩包中 ", "F7   追加更新压缩", "F8   删除DOS下文件和目录         ",
            "F9   改变配置      ", "F10  退出", "Alt-F2   压缩产生紧密压缩包  ", "Alt-F4   压缩产生自解压缩包",
            "Alt-F5   建立分卷压缩包    ", "Alt-F6   产生紧密分卷压缩包  ", "Alt-F7   建立紧密自解分卷压缩包  ",
            "Alt-F8   修复压缩包    ", "Alt-F9   建立紧密自解压缩包      "};
        static const char* const right[] = {
            "F1   帮助", "F2   测试压缩包的完整性", "F3   显示压缩包中的文件", "F4   带全路径展开压缩包    ",
            "F5   添加压缩包注释     ", "F6   展开文件到当前目录          ", "F7   将压缩包转换为自解文件",
            "F8   删除压缩包中的文件 ", "F9   改变配置      ", "F10  退出", "Alt-F4   展开到指定目录 ",
            "Alt-F5   添加文件注释     ", "Alt-F6   添加修复信息       ", "Alt-F7   锁定压缩包  "};
        // The counts must match the array lengths: a larger one would read past the end, a smaller
        // one drops lines.
        print_list(5, left, 17);
        print_list(45, right, 14);
    } else {
        message_printf(gb("%~%`%^本程序通用功能键"), 11, 1, 1, 4);
        static const char* const left[] = {"Alt-C   改变颜色    ", "Alt-D   改变驱动器  ", "Alt-J   临时退出",
                                           "Alt-M   选择压缩级别            ", "Alt-P   输入口令      ",
                                           "Alt-S   保存设置  ", "Alt-W   设置程序工作目录     "};
        static const char* const right[] = {"SPACE,INS   选择文件   ", "'+'         选择文件组  ",
                                            "'-'         不选择的文件组", "'*'         转换选择        ",
                                            "Enter       进入压缩包      "};
        print_list(5, left, 7);
        print_list(45, right, 5);
        // The arrows of the volume keys are PC glyphs.
        const char* volumes[] = {"          进入上一个压缩卷     ", "          进入下一个压缩卷 "};
        // The five lines of the right list fill rows 6 to 10, so these two follow on rows 11 and
        // 12.
        for (int i = 0; i < 2 && 11 + i <= r - 1; i++) {
            message_printf("%~%` ", 11, 1, 45, 11 + i);
            bool old = set_pc_graphics(true);
            message_printf("%~%c", 11, 1, i == 0 ? 0x1B : 0x1A);
            set_pc_graphics(old);
            message_printf(gb(volumes[i]));
        }
    }
    ui_refresh();
}

int show_help()
{
    save_screen();
    draw_help_frame();
    int page = 1;
    for (;;) {
        draw_help_page(page);
        int key = 0;
        bool mouse_was = mouse_shown;
        mouse_show();
        // Presses counted before the page was up are dropped, so an old click cannot turn it.
        for (int b = 0; b < 3; b++)
            host_mouse_state().presses[b] = 0;
        while (key == 0) {
            ui_refresh();
            // A key goes before the mouse: the buttons are looked at when no key came within the
            // wait.
            if (host_key_waiting(50)) {
                key = read_key();
                break;
            }
            if (!mouse_present)
                continue;
            int x, y;
            mouse_position(x, y);
            // Buttons are turned into keys, so one test below serves both devices: left acts as
            // F1, right as Esc.
            if (mouse_pressed(0, x, y) > 0)
                key = KEY_F1;
            else if (mouse_pressed(1, x, y) > 0)
                key = KEY_ESC;
            // Waiting for the release keeps one click from also acting on the next page or on the
            // screen below.
            if (key)
                mouse_wait_release();
        }
        if (!mouse_was)
            mouse_hide();
        if (key == KEY_F1 || key == KEY_UP || key == KEY_PGUP || key == KEY_DOWN || key == KEY_PGDN) {
            // 1 becomes 2 and 2 becomes 1; with two pages, up and down lead to the same place.
            page = 3 - page;
            continue;
        }
        break;
    }
    restore_screen();
    return page;
}
