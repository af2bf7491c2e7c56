// The toolkit in window mode against the cell buffer: windows, the printer's codes, boxes
// and shadows, choice bars by keyboard and mouse, dialogs, screen save and restore, direct
// video, and the colour-off mappings.
#include "ui_support.h"

#include "tests/support/test_support.h"

#include "frame/files.h"
#include "frame/options.h"
#include "frame/state.h"
#include "host/host.h"
#include "host/keyboard.h"
#include "host/screen.h"
#include "ui/message.h"
#include "ui/state.h"
#include "ui/toolkit.h"

#include <cstring>

namespace {

using testing_support::ScratchDir;

// ---- Windows ---------------------------------------------------------------------------------

TEST_F(WindowMode, WindowRectanglesOn25And50Rows)
{
    struct Rect {
        int n, left, top, right, bottom;
    };
    auto check = [](const Rect& e, const char* what) {
        int l, t, r, b;
        window_rect(e.n, l, t, r, b);
        EXPECT_EQ(l, e.left) << what << " window " << e.n;
        EXPECT_EQ(t, e.top) << what << " window " << e.n;
        EXPECT_EQ(r, e.right) << what << " window " << e.n;
        EXPECT_EQ(b, e.bottom) << what << " window " << e.n;
    };
    for (const Rect& e : {Rect{0, 1, 1, 80, 25}, Rect{1, 3, 22, 39, 24}, Rect{2, 3, 3, 79, 16}, Rect{3, 2, 18, 39, 20},
                          Rect{4, 43, 18, 79, 20}, Rect{5, 43, 22, 80, 24}})
        check(e, "25 rows");
    strcpy(CommandCode, "D");
    check(Rect{2, 3, 3, 79, 20}, "25 rows, D");

    restart(50);
    for (const Rect& e : {Rect{0, 1, 1, 80, 50}, Rect{1, 3, 47, 39, 49}, Rect{2, 3, 3, 79, 41}, Rect{3, 2, 43, 39, 45},
                          Rect{4, 43, 43, 79, 45}, Rect{5, 43, 47, 80, 49}})
        check(e, "50 rows");
    for (const char* cmd : {"D", "R", "S", "C", "K", "N"}) {
        strcpy(CommandCode, cmd);
        check(Rect{2, 3, 3, 79, 45}, cmd);
    }
    strcpy(CommandCode, "X");
    check(Rect{2, 3, 3, 79, 41}, "X");
}

TEST_F(WindowMode, SelectingWindowsPlacesTheCursor)
{
    select_window(1);
    EXPECT_EQ(current_window(), 1);
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), 3);
    EXPECT_EQ(cursor_column(), 3);
    EXPECT_EQ(cursor_row(), 24);
    select_window(2);
    EXPECT_EQ(where_y(), 14);  // its last row
    EXPECT_EQ(cursor_row(), 16);
    // Windows 0, 3, 4 and 5 keep the cursor where it is (kept inside the window).
    select_window(0);
    goto_xy(10, 19);
    select_window(3);
    EXPECT_EQ(cursor_column(), 10);
    EXPECT_EQ(cursor_row(), 19);
    select_window(0);
    EXPECT_EQ(cursor_column(), 10);
    EXPECT_EQ(cursor_row(), 19);
}

TEST_F(WindowMode, TextWrapsAndScrollsInsideItsWindow)
{
    message_printf("%wsABC");
    EXPECT_EQ(cells(24, 3, 5), "ABC");
    EXPECT_EQ(ch(2, 24), ' ');
    message_printf("\nDEF");
    EXPECT_EQ(cells(23, 3, 5), "ABC");  // scrolled up inside window 1
    EXPECT_EQ(cells(24, 3, 5), "DEF");
    // Window 1 is 37 columns wide: the 38th character goes to the next line.
    message_printf("%ws\n%s", std::string(38, 'x'));
    EXPECT_EQ(cells(23, 3, 39), std::string(37, 'x'));
    EXPECT_EQ(cells(24, 3, 4), "x ");
    EXPECT_EQ(ch(40, 23), ' ');  // nothing outside the window
    // The rows above the window did not move.
    EXPECT_EQ(ch(3, 21), ' ');

    message_printf("%wfFILE");
    EXPECT_EQ(cells(16, 3, 6), "FILE");
}

// ---- The printer's codes in window mode ----------------------------------------------------

TEST_F(WindowMode, CursorCodeCountsFromTheMiddleAndTheBottom)
{
    struct Case {
        int row_argument, row;
    };
    for (const Case& c : {Case{-1, 24}, Case{0, 25}, Case{200, 12}, Case{201, 13}, Case{199, 11}, Case{5, 5}}) {
        message_printf("%`X", 7, c.row_argument);
        EXPECT_EQ(ch(7, c.row), 'X') << c.row_argument;
        EXPECT_EQ(cursor_row(), c.row) << c.row_argument;
    }
    restart(50);
    message_printf("%`M%`B", 7, 200, 9, -1);
    EXPECT_EQ(ch(7, 25), 'M');
    EXPECT_EQ(ch(9, 49), 'B');
}

TEST_F(WindowMode, CursorCodeOutsideTheWindowIsIgnored)
{
    message_printf("%`A", 10, 10);
    message_printf("%wf%`B", 78, 1);  // window 2 is 77 columns wide
    EXPECT_EQ(ch(80, 3), ' ');
    EXPECT_EQ(ch(3, 16), 'B');  // written where the window put the cursor
}

TEST_F(WindowMode, LineFeedIsFollowedByCarriageReturn)
{
    message_printf("%`ab\ncd", 10, 5);
    EXPECT_EQ(cells(5, 10, 11), "ab");
    EXPECT_EQ(cells(6, 1, 2), "cd");
    // Inside a window the carriage return goes to the window's first column.
    message_printf("%ws%`ab\ncd", 5, 2);
    EXPECT_EQ(cells(23, 7, 8), "ab");
    EXPECT_EQ(cells(24, 3, 4), "cd");
}

// A string argument is text from outside the program (a stored name): its control bytes
// are cells showing their glyphs; none moves the cursor, sounds or clears.
TEST_F(WindowMode, ControlBytesOfStringArgumentsAreCellsInWindowMode)
{
    const std::string name = std::string("a\x1b[2Jb\x07") + "c\rd\ne\x7f" + "f\tg\bh\xc2\x9b" + "i";
    message_printf("%`%s|", 5, 3, name);
    const std::string want = std::string("a\x1b[2Jb\x07") + "c\rd\ne\x7f" + "f\tg\bh?i|";
    EXPECT_EQ(cells(3, 5, 4 + int(want.size())), want);
    for (int c : {6, 11, 13, 15, 17, 19, 21})
        EXPECT_TRUE(graphic(c, 3)) << c;
    EXPECT_FALSE(graphic(5, 3));
    EXPECT_EQ(cursor_row(), 3);
    EXPECT_EQ(cursor_column(), 5 + int(want.size()));
    EXPECT_EQ(row_text(4), std::string(80, ' '));
    // The program's own line feed still returns.
    message_printf("%`%s\n%s", 5, 10, "x\ny", "z");
    EXPECT_EQ(cells(10, 5, 7), "x\ny");
    EXPECT_EQ(cells(11, 1, 1), "z");
    // Centring counts every cell of the name.
    message_printf("%`%^%s", 1, 12, "\x1b\x1b\x1b\x1b");
    EXPECT_EQ(cells(12, 39, 42), "\x1b\x1b\x1b\x1b");
    // A name put into a format shows the same way; format_message keeps arguments as given.
    message_printf((std::string("%`") + escape_percent("p%\rq\xc2\x85")).c_str(), 1, 14);
    EXPECT_EQ(cells(14, 1, 5), "p%\rq?");
    EXPECT_TRUE(graphic(3, 14));
    EXPECT_EQ(format_message("%s|\n", {"ab\ncd"}), "ab\ncd|\n");
}

// The glyphs reach the terminal, never the controls: the renderer's output holds no BEL,
// CR, LF, TAB, BS or DEL and no escape sequence of the name.
TEST_F(WindowMode, ControlBytesOfNamesReachTheTerminalAsGlyphs)
{
    host_screen_take_output();
    message_printf("%`%s", 5, 3, std::string("A\x1b[2JB\x07") + "C\rD\nE\x7f" + "F\tG\bH");
    ui_refresh();
    std::string out = host_screen_take_output();
    for (char c : std::string("\x07\r\n\t\b\x7f"))
        EXPECT_EQ(out.find(c), std::string::npos) << int(c);
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
    EXPECT_NE(out.find("A\u2190[2JB\u2022C\u266aD\u25d9E\u2302F\u25cbG\u25d8H"), std::string::npos) << out;
}

TEST_F(WindowMode, CentringCountsTheBytesThatAreNoControls)
{
    message_printf("%`%^Hello\n", 1, 5);
    EXPECT_EQ(cells(5, 39, 43), "Hello");  // 41 - 5 / 2
    message_printf("%`%^%#h%s", 1, 7, gb("压缩文件"));  // 8 bytes
    EXPECT_EQ(cells(7, 37, 44), gb("压缩文件"));
    EXPECT_EQ(attr(37, 7), 0x1E);
    // Only the final flush of the call is centred.
    message_printf("%`%^%#nabc\n%#hxy", 1, 9);
    EXPECT_EQ(cells(9, 1, 3), "abc");
    EXPECT_EQ(cells(10, 40, 41), "xy");
}

TEST_F(WindowMode, BelIsShownAsItsGlyph)
{
    message_printf("%`a%cb", 10, 7, 7);
    EXPECT_EQ(ch(10, 7), 'a');
    EXPECT_EQ(ch(11, 7), 7);
    EXPECT_TRUE(graphic(11, 7));
    EXPECT_EQ(attr(11, 7), 0x1B);
    EXPECT_EQ(ch(12, 7), 'b');
    EXPECT_FALSE(graphic(12, 7));
}

TEST_F(WindowMode, RepeatCodeAndColours)
{
    message_printf("%`%$", 1, 3, '-', 78);
    EXPECT_EQ(cells(3, 1, 78), std::string(78, '-'));
    EXPECT_EQ(ch(79, 3), ' ');
    EXPECT_EQ(attr(1, 3), 0x1B);  // default: light cyan on blue
    struct Case {
        const char* code;
        uint8_t colour, plain;
    };
    const Case cases[] = {
        {"%#b", 0x07, 0x07}, {"%#e", 0x4F, 0x0F}, {"%#g", 0x1A, 0x07}, {"%#h", 0x1E, 0x0F}, {"%#i", 0x30, 0x07},
        {"%#I", 0x30, 0x70}, {"%#n", 0x1B, 0x07}, {"%#r", 0x70, 0x70}, {"%#w", 0x1C, 0x0F},
    };
    for (bool colour : {true, false}) {
        color_on = colour;
        int row = 5;
        for (const Case& c : cases) {
            message_printf((std::string("%`") + c.code + "Z").c_str(), 1, row);
            EXPECT_EQ(attr(1, row), colour ? c.colour : c.plain) << c.code << " colour " << colour;
            row++;
        }
    }
    color_on = false;
    message_printf("%`Q", 1, 20);
    EXPECT_EQ(attr(1, 20), 0x07);  // default without colour: light grey on black
}

TEST_F(WindowMode, ClearScreenClearsTheCurrentWindow)
{
    message_printf("%`%$", 1, 23, 'x', 80);
    message_printf("%`%$", 1, 24, 'y', 80);
    select_window(1);
    clear_screen();
    EXPECT_EQ(cells(24, 1, 2), "yy");
    EXPECT_EQ(cells(24, 3, 39), std::string(37, ' '));
    EXPECT_EQ(cells(24, 40, 41), "yy");
    EXPECT_EQ(cells(23, 3, 3), " ");
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), 1);
}

// ---- Boxes ---------------------------------------------------------------------------------

TEST_F(WindowMode, CentredBoxGeometryFrameTitleAndShadow)
{
    centred_box(20, 2, 4, "T");
    // left 31, right 50, top 11, bottom 13.
    EXPECT_EQ(ch(31, 11), 201);
    EXPECT_EQ(ch(50, 11), 187);
    EXPECT_EQ(ch(31, 13), 200);
    EXPECT_EQ(ch(50, 13), 188);
    EXPECT_EQ(ch(31, 12), 186);
    EXPECT_EQ(ch(50, 12), 186);
    EXPECT_EQ(ch(32, 13), 205);
    EXPECT_EQ(ch(49, 13), 205);
    for (int c = 31; c <= 50; c++) {
        EXPECT_TRUE(c >= 40 && c <= 42 ? !graphic(c, 11) : graphic(c, 11)) << c;
        EXPECT_TRUE(graphic(c, 13)) << c;
        EXPECT_EQ(attr(c, 13), 0x4F) << c;  // white on red: the box table for red
    }
    // The title with a blank on each side, from column 31 + (50 - 31 - 1) / 2.
    EXPECT_EQ(cells(11, 40, 42), " T ");
    EXPECT_EQ(ch(39, 11), 205);
    EXPECT_EQ(ch(43, 11), 205);
    // The cleared area reaches three columns out and one row out.
    EXPECT_EQ(attr(28, 10), 0x4F);
    EXPECT_EQ(attr(53, 14), 0x4F);
    EXPECT_EQ(attr(27, 10), 0x07);
    EXPECT_EQ(attr(28, 9), 0x07);
    // The shadow: row bottom + 2 from left to right + 5, columns right + 4 and + 5 from top
    // to bottom + 1.
    for (int c = 31; c <= 55; c++)
        EXPECT_EQ(attr(c, 15), 0x08) << c;
    EXPECT_EQ(attr(30, 15), 0x07);
    EXPECT_EQ(attr(56, 15), 0x07);
    for (int r = 11; r <= 14; r++) {
        EXPECT_EQ(attr(54, r), 0x08) << r;
        EXPECT_EQ(attr(55, r), 0x08) << r;
        EXPECT_EQ(attr(56, r), 0x07) << r;
    }
    EXPECT_EQ(attr(54, 10), 0x07);
    EXPECT_EQ(attr(53, 12), 0x4F);
    // The cursor waits inside, at the left column of the second row; default colours.
    EXPECT_EQ(current_window(), 0);
    EXPECT_EQ(cursor_column(), 31);
    EXPECT_EQ(cursor_row(), 12);
    EXPECT_EQ(text_foreground, 11);
    EXPECT_EQ(text_background, 1);
}

TEST_F(WindowMode, ShadowKeepsTheCharactersUnderIt)
{
    message_printf("%`%s", 30, 15, "SHADOWED");
    centred_box(20, 2, 1, "");
    EXPECT_EQ(cells(15, 30, 37), "SHADOWED");
    EXPECT_EQ(attr(30, 15), 0x1B);
    EXPECT_EQ(attr(31, 15), 0x08);
}

TEST_F(WindowMode, CentredBoxOn50Rows)
{
    restart(50);
    centred_box(10, 2, 1, "");
    // top ((50 | 1) - 2) / 2 = 24, bottom (51 + 2) / 2 = 26.
    EXPECT_EQ(ch(36, 24), 201);
    EXPECT_EQ(ch(45, 26), 188);
    EXPECT_EQ(attr(37, 25), 0x1B);  // inside: light cyan on blue
}

TEST_F(WindowMode, BoxSidesAreLimitedAndTheShadowStaysOnTheScreen)
{
    draw_box(1, 20, 80, 24, 1, "");
    EXPECT_EQ(ch(4, 20), 201);
    EXPECT_EQ(ch(77, 20), 187);
    EXPECT_EQ(ch(77, 24), 188);
    EXPECT_EQ(attr(80, 21), 0x1B);  // cleared to right + 3; the shadow columns are off the screen
    EXPECT_EQ(attr(3, 20), 0x1B);   // cleared from left - 3
    EXPECT_EQ(attr(4, 25), 0x1B);   // the shadow row is off the screen too
}

TEST_F(WindowMode, WithoutColourBoxesHaveNoShadowAndAGreyFrame)
{
    color_on = false;
    centred_box(20, 2, 4, "T");
    EXPECT_EQ(ch(31, 11), 201);
    EXPECT_EQ(attr(31, 11), 0x07);
    EXPECT_EQ(attr(40, 12), 0x07);
    EXPECT_EQ(attr(55, 15), 0x07);
    EXPECT_EQ(attr(54, 12), 0x07);
    EXPECT_EQ(text_foreground, 7);
    EXPECT_EQ(text_background, 0);
}

TEST_F(WindowMode, ShadowSettingOff)
{
    box_shadows = false;
    message_printf("%`%$", 1, 10, '.', 80);
    centred_box(20, 2, 4, "");
    EXPECT_EQ(ch(30, 10), '.');  // nothing cleared around the box
    EXPECT_EQ(attr(54, 12), 0x07);
}

TEST_F(WindowMode, FrameCountsRowsFromTheBottom)
{
    draw_frame(1, -5, 80, 0, 7, 0, false);
    EXPECT_EQ(ch(1, 20), 218);
    EXPECT_EQ(ch(80, 20), 191);
    EXPECT_EQ(ch(1, 25), 192);
    EXPECT_EQ(ch(40, 25), 196);
    EXPECT_EQ(ch(1, 22), 179);
    EXPECT_EQ(ch(80, 22), 179);
    // The last cell of the screen is drawn without scrolling it.
    EXPECT_EQ(ch(80, 25), 217);
    EXPECT_EQ(ch(1, 20), 218);
    // A frame over the whole screen draws its last cell without scrolling.
    draw_frame(1, 1, 80, 25, 7, 0, true);
    EXPECT_EQ(ch(80, 25), 188);
    EXPECT_EQ(ch(1, 1), 201);
    EXPECT_EQ(ch(80, 1), 187);
}

// ---- Choice bars -------------------------------------------------------------------------------

const char* overwrite_choices() { return gb("_是 _不_全 _改  名_退出"); }

TEST_F(WindowMode, ChoiceBarCellsAndColumns)
{
    goto_xy(1, 13);
    push_key(KEY_ENTER);
    EXPECT_EQ(choice_bar(overwrite_choices()), 1);
    EXPECT_EQ(last_choice, 1);
    // Five choices start at column 42 - 25 = 17, ten columns each.
    EXPECT_EQ(cells(13, 17, 26), std::string("[ ") + gb("是") + "   ]  ");
    EXPECT_EQ(cells(13, 27, 36), std::string("[  ") + gb("不") + "  ]  ");
    EXPECT_EQ(cells(13, 37, 46), std::string("[ ") + gb("全") + "   ]  ");
    EXPECT_EQ(cells(13, 47, 56), std::string("[") + gb("改  名") + "]  ");
    EXPECT_EQ(cells(13, 57, 66), std::string("[ ") + gb("退出") + " ]  ");
    EXPECT_EQ(ch(16, 13), ' ');
    EXPECT_EQ(attr(16, 13), 0x07);
    for (int c = 17; c <= 24; c++)
        EXPECT_EQ(attr(c, 13), 0x30) << c;  // the selected choice: black on cyan
    for (int c = 25; c <= 66; c++)
        EXPECT_EQ(attr(c, 13), 0x70) << c;  // the others and the gaps: black on grey
    EXPECT_EQ(cursor_column(), 25);         // just behind the selected choice's "]"
    EXPECT_FALSE(graphic(17, 13));

    // Three choices start at column 27.
    goto_xy(1, 5);
    push_key(KEY_ESC);
    EXPECT_EQ(choice_bar("_A_B_C"), -1);
    EXPECT_EQ(cells(5, 27, 34), "[  A   ]");
    EXPECT_EQ(last_choice, -1);
}

TEST_F(WindowMode, ChoiceBarSelectionMovesAndWraps)
{
    struct Case {
        const char* name;
        std::vector<int> keys;
        int result;
        int cursor;  // column of the cursor after the bar
    };
    const Case cases[] = {
        {"enter", {KEY_ENTER}, 1, 25},
        {"right twice", {KEY_RIGHT, KEY_RIGHT, KEY_ENTER}, 3, 45},
        {"tab", {KEY_TAB, KEY_ENTER}, 2, 35},
        {"left wraps to the last", {KEY_LEFT, KEY_ENTER}, 5, 65},
        {"shift-tab wraps to the last", {KEY_SHIFT_TAB, KEY_ENTER}, 5, 65},
        {"right wraps to the first", {KEY_LEFT, KEY_RIGHT, KEY_ENTER}, 1, 25},
        {"a key without a choice waits", {'x', KEY_F1, KEY_RIGHT, KEY_ENTER}, 2, 35},
        {"esc", {KEY_RIGHT, KEY_ESC}, -1, 35},
        {"ctrl-c", {KEY_CTRL_C}, -1, 25},
        {"end of input", {}, -1, 25},
    };
    for (const Case& c : cases) {
        goto_xy(1, 13);
        for (int k : c.keys)
            push_key(k);
        EXPECT_EQ(choice_bar(overwrite_choices()), c.result) << c.name;
        EXPECT_EQ(cursor_column(), c.cursor) << c.name;
        host_reset_input();
    }
}

TEST_F(WindowMode, ChoiceBarShowsTheSelectionWhereItMoved)
{
    goto_xy(1, 13);
    push_key(KEY_RIGHT);
    push_key(KEY_RIGHT);
    push_key(KEY_ESC);
    choice_bar(overwrite_choices());
    EXPECT_EQ(attr(37, 13), 0x30);
    EXPECT_EQ(attr(17, 13), 0x70);
}

TEST_F(WindowMode, ChoiceBarHotKeys)
{
    goto_xy(1, 13);
    push("全");  // typed UTF-8: the lead byte is the hot key, the trail byte is consumed
    EXPECT_EQ(choice_bar(overwrite_choices()), 3);
    EXPECT_TRUE(host_input_at_end());

    // Letters are upper-cased; with two equal hot keys the later choice wins.
    goto_xy(1, 13);
    push("b");
    EXPECT_EQ(choice_bar("_Abc_Bcd_Bxy"), 3);
}

// Latin initials answer a bar that holds the matching choice; the bar's own hot keys come
// first.
TEST_F(WindowMode, ChoiceBarLatinInitials)
{
    struct Case {
        const char* bar;  // UTF-8
        std::string keys;  // \x1b: Esc
        int result;
    };
    const Case cases[] = {
        {"_是 _不_全 _改  名_退出", "y", 1}, {"_是 _不_全 _改  名_退出", "Y", 1},
        {"_是 _不_全 _改  名_退出", "n", 2}, {"_是 _不_全 _改  名_退出", "a", 3},
        {"_是 _不_全 _改  名_退出", "r", 4}, {"_是 _不_全 _改  名_退出", "q", 5},
        {"_是 _不_全 _改  名_退出", "Q", 5}, {"_是 _不_全 _改  名_退出", "xz\x1b", -1},
        {"_是 _不_全 ", "A", 3},             {"_是 _不", "n", 2},
        {"_好_ 放弃 ", "q", 2},              {"_保存_ 放弃 ", "Q", 2},
        {"_是_否", "n", 2},
        // No matching choice: the initial leaves the bar waiting.
        {"_好_ 放弃 ", "yna\x1b", -1},      {"_是 _终 止", "q\x1b", -1},
        // The bar's own hot key wins.
        {"_Quit_退出", "q", 1},              {"_No_是 _不", "n", 1},
        {"_Yes_No_是 ", "y", 1},
    };
    for (const Case& c : cases) {
        goto_xy(1, 13);
        for (char k : c.keys)
            push_key(uint8_t(k));
        EXPECT_EQ(choice_bar(gb(c.bar)), c.result) << c.bar << " " << c.keys;
        host_reset_input();
    }
}

TEST_F(WindowMode, AssumeYesAnswersWithoutShowingTheBar)
{
    options.assume_yes = true;
    goto_xy(1, 13);
    EXPECT_EQ(choice_bar(overwrite_choices()), 1);
    EXPECT_TRUE(screen_blank());
    EXPECT_EQ(choice_bar(gb("_不_是 ")), 2);
    EXPECT_TRUE(screen_blank());
    // A bar without the yes choice is shown and answered as usual.
    push_key(KEY_RIGHT);
    push_key(KEY_ENTER);
    EXPECT_EQ(choice_bar(gb("_好_ 放弃 ")), 2);
    EXPECT_FALSE(screen_blank());
    EXPECT_EQ(cells(13, 32, 39), std::string("[  ") + gb("好") + "  ]");
}

// A dialog whose bar -y answers is not shown at all: neither its box nor its question.
TEST_F(WindowMode, AssumeYesAnswersADialogWithoutShowingIt)
{
    options.assume_yes = true;
    last_choice = 0;
    dialog(4, gb("被加密了的文件"), {gb("%^%#rA.TXT - 您使用正确的密码了吗 ?"), gb("_是 _不_全 ")});
    EXPECT_EQ(last_choice, 1);
    EXPECT_TRUE(screen_blank());
    push_key(KEY_ENTER);
    dialog(4, gb("下一个分卷 "), {gb("%^%#r在软驱中插入磁盘 A.VEX"), gb("_好_ 放弃 ")});
    EXPECT_EQ(last_choice, 1);
    EXPECT_FALSE(screen_blank());
}

TEST_F(WindowMode, ChoiceBarByMouse)
{
    // A left press on the bar's row selects (x + 5n - 40) / 10 and acts as Enter.
    struct Case {
        int x;  // mouse column, from 0
        int result;
    };
    for (const Case& c : {Case{16, 1}, Case{23, 1}, Case{26, 2}, Case{36, 3}, Case{50, 4}, Case{64, 5}}) {
        goto_xy(1, 13);
        std::string at = std::to_string(c.x + 1) + ";13";
        push("\x1b[<0;" + at + "M\x1b[<0;" + at + "m");
        EXPECT_EQ(choice_bar(overwrite_choices()), c.result) << c.x;
        EXPECT_EQ(host_mouse_state().buttons, 0);  // waited for the release
        host_reset_input();
    }
    // Presses elsewhere: another row, the right button, beyond the last choice.
    goto_xy(1, 13);
    push("\x1b[<0;37;12M\x1b[<0;37;12m\x1b[<2;37;13M\x1b[<2;37;13m\x1b[<0;80;13M\x1b[<0;80;13m\x1b");
    EXPECT_EQ(choice_bar(overwrite_choices()), -1);
    // The mouse is hidden again after the bar.
    EXPECT_FALSE(mouse_shown);
}

TEST_F(WindowMode, ChoiceBarWithoutColour)
{
    color_on = false;
    goto_xy(1, 13);
    push_key(KEY_RIGHT);
    push_key(KEY_ESC);
    choice_bar(overwrite_choices());
    EXPECT_EQ(attr(27, 13), 0x70);  // selected: black on light grey
    EXPECT_EQ(attr(17, 13), 0x07);  // the others: light grey on black
    EXPECT_EQ(attr(25, 13), 0x07);
}

// ---- Dialogs and message boxes --------------------------------------------------------------

TEST_F(WindowMode, OverwriteDialogLayout)
{
    std::string line = format_message(gb("%%^%%#r覆盖文件  %s ?"), {"A.TXT"});
    push_key(KEY_RIGHT);
    push_key(KEY_ENTER);
    dialog(4, gb("文件已经存在       "), {line.c_str(), overwrite_choices()});
    EXPECT_EQ(last_choice, 2);
    // Width 50 + 5 = 55, height 3: columns 14 to 67, rows 11 to 14.
    EXPECT_EQ(ch(14, 11), 201);
    EXPECT_EQ(ch(67, 11), 187);
    EXPECT_EQ(ch(14, 14), 200);
    EXPECT_EQ(ch(67, 14), 188);
    // The title centred in the top line.
    EXPECT_EQ(cells(11, 31, 51), std::string(" ") + gb("文件已经存在       ") + " ");
    // The question centred on row 12 in black on grey.
    std::string question = std::string(gb("覆盖文件  ")) + "A.TXT ?";
    EXPECT_EQ(cells(12, 33, 32 + int(question.size())), question);
    EXPECT_EQ(attr(33, 12), 0x70);
    // The bar on the next row.
    EXPECT_EQ(cells(13, 17, 24), std::string("[ ") + gb("是") + "   ]");
    EXPECT_EQ(attr(27, 13), 0x30);
}

// A name put into a question (with its `%` and control bytes behind their codes) makes
// the box as wide as any name of as many bytes, and is shown byte for byte.
TEST_F(WindowMode, DialogMeasuresANameWithPercentAndControlsByItsBytes)
{
    auto left_corner = [&] {
        for (int c = 1; c <= 80; c++)
            if (ch(c, 11) == 201)
                return c;
        return 0;
    };
    const std::string plain(40, 'x');
    const std::string odd = std::string("%\x1b\r") + std::string(37, 'x');
    int corners[2];
    for (int i = 0; i < 2; i++) {
        const std::string& name = i ? odd : plain;
        std::string line = format_message(gb("%%^%%#r覆盖文件  %s ?"), {escape_percent(name)});
        push_key(KEY_ESC);
        dialog(4, gb("文件已经存在       "), {line.c_str(), overwrite_choices()});
        corners[i] = left_corner();
        if (i) {
            std::string question = std::string(gb("覆盖文件  ")) + odd + " ?";
            int start = 41 - int(question.size()) / 2;
            EXPECT_EQ(cells(12, start, start + int(question.size()) - 1), question);
        }
        restart(25);
    }
    EXPECT_NE(corners[0], 0);
    EXPECT_EQ(corners[1], corners[0]);
}

// Names are UTF-8 host text; the cells hold GB2312, so a name is shown there in GB2312, a
// character that GB2312 lacks as `?`. Widths, centring and boxes count the cells it takes.
TEST_F(WindowMode, NamesShowInGb2312CountedByTheirCells)
{
    const std::string ni_hao = "\xc4\xe3\xba\xc3";  // 你好 in GB2312
    message_printf("%`%s|", 1, 5, "你好😀café");
    EXPECT_EQ(cells(5, 1, 11), ni_hao + "?caf\xa8\xa6|");
    EXPECT_FALSE(graphic(1, 5));
    message_printf("%`%-12s|%12s|", 1, 6, "你好.TXT", "你好.TXT");
    EXPECT_EQ(cells(6, 1, 26), ni_hao + ".TXT    |    " + ni_hao + ".TXT|");
    message_printf("%`%^%s", 1, 7, "你好世界");
    EXPECT_EQ(cells(7, 37, 44), ni_hao + "\xca\xc0\xbd\xe7");
    // Put into a format, with a control byte among its characters.
    message_printf((std::string("%`") + escape_percent("目录\\你\x1b好.TXT")).c_str(), 1, 8);
    EXPECT_EQ(cells(8, 1, 12), "\xc4\xbf\xc2\xbc\\\xc4\xe3\x1b\xba\xc3.T");
    EXPECT_TRUE(graphic(8, 8));
    // The program's own text given as an argument stays GB2312 as it is.
    message_printf("%`%s|", 1, 9, program_text(gb("文件")));
    EXPECT_EQ(cells(9, 1, 5), std::string(gb("文件")) + "|");
    ui_refresh();
    std::string out = host_screen_take_output();
    EXPECT_NE(out.find("你好?caf"), std::string::npos) << out;
    EXPECT_NE(out.find("目录\\你\u2190好.T"), std::string::npos) << out;

    // A name in a box's title.
    restart(25);
    std::string title = std::string(gb(" 请输入密码   ")) + " for " + escape_percent("你好.TXT");
    centred_box(40, 2, 7, title.c_str());
    std::string want = std::string(gb(" 请输入密码   ")) + " for " + ni_hao + ".TXT";
    EXPECT_NE(row_text(11).find(want), std::string::npos) << row_text(11);

    // A question with a UTF-8 name is as wide as one with a name of as many cells.
    auto left_corner = [&] {
        for (int c = 1; c <= 80; c++)
            if (ch(c, 11) == 201)
                return c;
        return 0;
    };
    std::string wide;
    for (int i = 0; i < 20; i++)
        wide += "世";
    int corners[2];
    for (int i = 0; i < 2; i++) {
        restart(25);
        const std::string name = i ? wide : std::string(40, 'x');
        std::string line = format_message(gb("%%^%%#r覆盖文件  %s ?"), {escape_percent(name)});
        push_key(KEY_ESC);
        dialog(4, gb("文件已经存在       "), {line.c_str(), overwrite_choices()});
        corners[i] = left_corner();
        if (i) {
            std::string shown;
            for (int k = 0; k < 20; k++)
                shown += "\xca\xc0";
            std::string question = std::string(gb("覆盖文件  ")) + shown + " ?";
            int start = 41 - int(question.size()) / 2;
            EXPECT_EQ(cells(12, start, start + int(question.size()) - 1), question);
        }
    }
    EXPECT_NE(corners[0], 0);
    EXPECT_EQ(corners[1], corners[0]);
}

// Boxes and questions that carry a name of 1023 bytes are drawn within the screen's cells
// (the frame is cut at the screen's edges, the text wraps in its window) and answered.
TEST_F(WindowMode, BoxesOfLongNamesStayOnTheScreen)
{
    const std::string name(1023, 'N');
    std::string text = format_message(gb("   无法打开  %s "), {escape_percent(name)});
    message_box(gb("错 误"), text.c_str(), 4);
    EXPECT_NE(row_text(12).find("NNNN"), std::string::npos) << row_text(12);
    restart(25);
    std::string line = format_message(gb("%%^%%#r覆盖文件  %s ?"), {escape_percent(name)});
    push_key(KEY_RIGHT);
    push_key(KEY_ENTER);
    dialog(4, gb("文件已经存在       "), {line.c_str(), overwrite_choices()});
    EXPECT_EQ(last_choice, 2);
}

TEST_F(WindowMode, DialogWithoutAChoiceLine)
{
    dialog(1, "Info", {"%^first\n", "%^second"});
    // Width: "Info" + 4 = 8 against 6 and 6, plus 5 = 13; height 3.
    EXPECT_EQ(ch(35, 11), 201);
    EXPECT_EQ(ch(46, 14), 188);
    EXPECT_EQ(cells(12, 39, 43), "first");
    EXPECT_EQ(cells(13, 38, 43), "second");
}

TEST_F(WindowMode, OverwritePromptIsABoxWithAChoiceBar)
{
    ScratchDir dir;
    testing_support::write_text(dir / "old.txt", "old");
    std::string path = dos_path_from_arg(dir / "old.txt");
    message_printf("%`before", 1, 1);
    host_screen_take_output();
    push_key(KEY_RIGHT);
    push_key(KEY_ENTER);
    int h = create_output(path, 0, 0);
    EXPECT_EQ(h, -2);  // answered "no"
    // The terminal saw the box and the bar; the screen is back as it was.
    std::string shown = host_screen_take_output();
    EXPECT_NE(shown.find("覆盖文件"), std::string::npos);
    EXPECT_NE(shown.find("[改  名]"), std::string::npos);
    EXPECT_NE(shown.find("╔"), std::string::npos);
    EXPECT_EQ(cells(1, 1, 6), "before");
    EXPECT_EQ(ch(14, 11), ' ');
    EXPECT_EQ(testing_support::read_text(dir / "old.txt"), "old");
}

TEST_F(WindowMode, TimedMessageBoxRestoresTheScreenUnlessColourPlus1000)
{
    message_printf("%`under", 30, 12);
    timed_message_box(gb("错 误"), gb("%^%#e磁盘写错误 \n"), 4, 10);
    EXPECT_EQ(cells(12, 30, 34), "under");
    EXPECT_EQ(ch(30, 11), ' ');
    timed_message_box(gb("错 误"), "%^%#eTEXT\n", 1004, 10);
    // len 11: width 10 + 6 = 16, left 33, rows 11 to 13; the text centred on row 12.
    EXPECT_EQ(ch(33, 11), 201);
    EXPECT_EQ(cells(12, 39, 42), "TEXT");
    EXPECT_EQ(attr(39, 12), 0x4F);
}

TEST_F(WindowMode, MessageBoxPlacesTheTextInTheMiddleRow)
{
    message_box("T", "Hello", 1);
    // width 4 + 6 = 10: columns 36 to 45; text at column 41 - 2 of row 12.
    EXPECT_EQ(ch(36, 11), 201);
    EXPECT_EQ(ch(45, 13), 188);
    EXPECT_EQ(cells(12, 39, 43), "Hello");
    EXPECT_EQ(attr(39, 12), 0x1B);  // the box table's foreground for blue
}

// ---- Screen save and restore, direct video -------------------------------------------------------

TEST_F(WindowMode, SaveAndRestoreTheWholeScreenAndTheWindowState)
{
    message_printf("%`%$", 1, 1, '#', 80);
    select_window(1);
    message_printf("status");
    int x = where_x(), y = where_y();
    save_screen();
    clear_area(0);
    message_printf("%`other", 1, 1);
    EXPECT_EQ(current_window(), 0);
    restore_screen();
    EXPECT_EQ(cells(1, 1, 80), std::string(80, '#'));
    EXPECT_EQ(cells(24, 3, 8), "status");
    EXPECT_EQ(current_window(), 1);
    EXPECT_EQ(where_x(), x);
    EXPECT_EQ(where_y(), y);
}

TEST_F(WindowMode, DirectVideo)
{
    screen_goto(80, 1);
    screen_put(video_cell('A', 0x1E));
    screen_put(video_cell('B', 0x1E));
    EXPECT_EQ(ch(80, 1), 'A');
    EXPECT_EQ(ch(1, 2), 'B');  // the offset runs on into the next row
    EXPECT_EQ(attr(1, 2), 0x1E);
    screen_goto(1, 2);
    EXPECT_EQ(screen_get(), video_cell('B', 0x1E));
    EXPECT_EQ(screen_get(), video_cell('B', 0x1E));  // reading does not advance
    screen_goto(5, 3);
    screen_fill(pc_glyph(0xB3, 0x1B), 3);
    EXPECT_EQ(cells(3, 5, 7), "\xB3\xB3\xB3");
    EXPECT_TRUE(graphic(6, 3));
    screen_goto(5, 3);
    EXPECT_EQ(screen_get(), pc_glyph(0xB3, 0x1B));
    // Writes beyond the screen go nowhere.
    screen_goto(80, 25);
    screen_fill(video_cell('Z', 7), 5);
    EXPECT_EQ(ch(80, 25), 'Z');

    // Without colour every attribute but 0x70 is written as 0x07.
    color_on = false;
    screen_goto(1, 10);
    screen_put(video_cell('a', 0x1E));
    screen_put(video_cell('b', 0x70));
    screen_put(video_cell('c', 0x3E));
    EXPECT_EQ(attr(1, 10), 0x07);
    EXPECT_EQ(attr(2, 10), 0x70);
    EXPECT_EQ(attr(3, 10), 0x07);
}

TEST_F(WindowMode, ClearAreaKinds)
{
    message_printf("%`%$", 1, 20, 'x', 80);
    clear_area(3);
    EXPECT_EQ(current_window(), 3);
    EXPECT_EQ(ch(3, 20), 'x');  // window 3 is not cleared
    for (int c = 4; c < 4 + 35; c++) {
        EXPECT_EQ(ch(c, 20), 0xB1) << c;
        EXPECT_EQ(attr(c, 20), 0x1E) << c;
        EXPECT_TRUE(graphic(c, 20)) << c;
    }
    EXPECT_EQ(ch(39, 20), 'x');
    clear_area(0);
    EXPECT_EQ(current_window(), 0);
    EXPECT_EQ(ch(4, 20), ' ');
    EXPECT_EQ(attr(4, 20), 0x1B);
    color_on = false;
    clear_area(3);
    EXPECT_EQ(attr(4, 20), 0x07);
    clear_area(0);
    EXPECT_EQ(attr(4, 20), 0x07);
}

TEST(FormatNumberField, LeadingZerosAreBlanks)
{
    EXPECT_STREQ(format_number_field(0), "         0");
    EXPECT_STREQ(format_number_field(42), "        42");
    EXPECT_STREQ(format_number_field(1234567890), "1234567890");
    EXPECT_STREQ(format_number_field(4294967295u), "4294967295");
}

// ---- Keys and waiting --------------------------------------------------------------------------

TEST_F(WindowMode, WaitForKeyOrClick)
{
    push("x");
    EXPECT_EQ(wait_for_key(0), 2);
    EXPECT_EQ(wait_for_key(5), 1);  // nothing more: the end of input
    mouse_show();
    push("\x1b[<0;5;5M\x1b[<0;5;5m");
    EXPECT_EQ(wait_for_key(0), 2);
}

TEST_F(WindowMode, InputBoxEditsALine)
{
    std::string out;
    push("ab\x1b[DX\x1b[F\x7f中\r");  // a, b, Left, X, End, Backspace, 中, Enter
    EXPECT_TRUE(input_box(gb("请输入新文件名"), "NAME", out, 55));
    EXPECT_EQ(out, std::string("NAMEaX") + gb("中"));
    EXPECT_TRUE(screen_blank());  // the box is gone again
    push("abc\x1b");
    EXPECT_FALSE(input_box("T", "", out, 55));
}

TEST_F(WindowMode, PasswordDialogMasksAndConfirms)
{
    push("secret\rsecret\r");
    EXPECT_EQ(password_dialog(2, nullptr), 1);
    EXPECT_STREQ(options.password, "secret");
    EXPECT_EQ(host_screen_take_output().find("secret"), std::string::npos);
    push("one\rtwo\r");
    EXPECT_EQ(password_dialog(2, nullptr), 0);
    EXPECT_STREQ(options.password, "");
}

// ---- Leaving the screen ----------------------------------------------------------------------------

TEST_F(WindowMode, LeavingGivesTheTerminalBackAndKeepsTheLastScreen)
{
    message_printf("%`%#hDone", 3, 2);
    host_screen_take_output();
    ui_leave_screen();
    EXPECT_FALSE(ui_screen_active());
    EXPECT_TRUE(std_output_mode());
    std::string out = host_screen_take_output();
    EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos);  // the normal screen back
    EXPECT_NE(out.find("\x1b[?25h"), std::string::npos);    // the cursor shown
    size_t after = out.find("\x1b[?1049l");
    // The last screen follows: an empty first row, then the text of the second row.
    EXPECT_NE(out.find("\n\x1b[0;37;40m  \x1b[0;93;44mDone\x1b[0m\n", after), std::string::npos);
    ui_leave_screen();  // a second time does nothing
    EXPECT_EQ(host_screen_take_output(), "");
}

TEST_F(WindowMode, StandardOutputForcedWhileTheScreenIsUp)
{
    options.std_output = 1;
    message_printf("");
    EXPECT_FALSE(ui_screen_active());
    EXPECT_NE(host_screen_take_output().find("\x1b[?1049l"), std::string::npos);
}

TEST(WindowModeOff, ATerminalSmallerThan80By25GetsNoWindows)
{
    struct Case {
        int rows, columns;
        bool windows;
    };
    for (Case c : {Case{20, 70, false}, Case{24, 80, false}, Case{25, 79, false}, Case{25, 80, true},
                   Case{60, 132, true}}) {
        reset_frame_state();
        host_screen_fake(true, c.rows, c.columns);
        EXPECT_EQ(ui_terminal_too_small(), !c.windows) << c.columns << "x" << c.rows;
        EXPECT_EQ(ui_enter_screen(), c.windows) << c.columns << "x" << c.rows;
        EXPECT_EQ(std_output_mode(), !c.windows);
        if (!c.windows) {
            EXPECT_EQ(host_screen_take_output(), "");  // the terminal is not touched
        }
        ui_leave_screen();
        host_screen_fake(false);
    }
    reset_frame_state();
}

TEST(WindowModeOff, StandardOutputModeDrawsNothing)
{
    reset_frame_state();
    host_screen_fake(true, 25, 80);
    options.std_output = 1;
    EXPECT_FALSE(ui_enter_screen());
    EXPECT_FALSE(ui_screen_active());
    EXPECT_EQ(host_screen_take_output(), "");
    host_screen_fake(false);
    reset_frame_state();
}

} // namespace
