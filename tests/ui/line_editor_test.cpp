// The line editor driven by terminal input through the toolkit's key reader: editing keys,
// the proposal, GB2312 pairs typed as UTF-8, the exit keys and results, the field on the
// screen, the mouse, and the echo of standard-output mode.
#include "ui_support.h"

#include "host/host.h"
#include "ui/line_editor.h"

#include <string>
#include <vector>

namespace {

// Terminal sequences of the keys.
const std::string LEFT = "\x1b[D", RIGHT = "\x1b[C", HOME = "\x1b[H", END = "\x1b[F", UP = "\x1b[A", DOWN = "\x1b[B";
const std::string DEL = "\x1b[3~", INS = "\x1b[2~", F10 = "\x1b[21~", BACKSPACE = "\x7f", ENTER = "\r";

struct EditCase {
    const char* what;
    std::string initial;   // UTF-8, converted to GB2312 as the editor holds it
    int width;
    size_t capacity;
    std::string input;     // terminal bytes (a lone ESC may only come last)
    std::vector<int> exit_keys;
    int result;
    std::string text;      // UTF-8
    int exit_key = 0;
};

TEST_F(WindowMode, LineEditorKeysAndResults)
{
    const std::vector<int> none;
    const std::vector<int> tab_up_down = {KEY_TAB, KEY_UP, KEY_DOWN};
    const EditCase cases[] = {
        {"Enter keeps the proposal", "ABC", 10, 0, ENTER, none, 1, "ABC"},
        {"a character replaces the proposal", "ABC", 10, 0, "xy" + ENTER, none, 1, "xy"},
        {"End first, then typing appends", "ABC", 10, 0, END + "xy" + ENTER, none, 1, "ABCxy"},
        {"Home inserts at the start", "ABC", 10, 0, HOME + "Z" + ENTER, none, 1, "ZABC"},
        {"Left then Backspace", "ABC", 10, 0, LEFT + BACKSPACE + ENTER, none, 1, "AC"},
        {"Backspace at the start does nothing", "ABC", 10, 0, HOME + BACKSPACE + ENTER, none, 1, "ABC"},
        {"Home then Del", "ABC", 10, 0, HOME + DEL + ENTER, none, 1, "BC"},
        {"Del at the end does nothing", "ABC", 10, 0, END + DEL + ENTER, none, 1, "ABC"},
        {"Right stops at the end", "AB", 10, 0, HOME + RIGHT + RIGHT + RIGHT + "x" + ENTER, none, 1, "ABx"},
        {"Ins overwrites", "ABC", 10, 0, HOME + INS + "xy" + ENTER, none, 1, "xyC"},
        {"Ins twice inserts again", "ABC", 10, 0, HOME + INS + INS + "x" + ENTER, none, 1, "xABC"},
        {"overwriting past the end appends", "AB", 10, 0, END + INS + "xy" + ENTER, none, 1, "ABxy"},
        {"the width limits the text", "", 5, 0, "abcdefg" + ENTER, none, 1, "abcde"},
        {"a full text: typing replaces the character at the cursor", "ABC", 3, 0, HOME + "x" + ENTER, none, 1,
         "xBC"},
        {"a full text: nothing at the end", "ABC", 3, 0, END + "x" + ENTER, none, 1, "ABC"},
        {"a proposal longer than the text is cut", "ABCDEFG", 4, 0, ENTER, none, 1, "ABCD"},
        {"UTF-8 typing becomes GB2312 pairs", "", 10, 0, "中文" + ENTER, none, 1, "中文"},
        {"Backspace deletes a pair", "", 10, 0, "中文" + BACKSPACE + ENTER, none, 1, "中"},
        {"Left steps over a pair", "", 10, 0, "中文" + LEFT + "a" + ENTER, none, 1, "中a文"},
        {"Right steps over a pair", "中文", 10, 0, HOME + RIGHT + DEL + ENTER, none, 1, "中"},
        {"Del deletes a pair", "中文", 10, 0, HOME + DEL + ENTER, none, 1, "文"},
        {"overwriting a pair with a letter", "中文", 10, 0, HOME + INS + "a" + ENTER, none, 1, "a文"},
        {"a pair that does not fit is not split", "ab", 3, 0, END + "中" + ENTER, none, 1, "ab"},
        {"a pair fits into the last two bytes", "a", 3, 0, END + "中" + ENTER, none, 1, "a中"},
        {"Esc cancels (the buffer holds the typing)", "ABC", 10, 0, "x\x1b", none, 0, "x"},
        {"Ctrl-C cancels", "ABC", 10, 0, END + "d\x03", none, 0, "ABCd"},
        {"the end of input cancels", "", 10, 0, "ab", none, 0, "ab"},
        {"Tab as an exit key", "", 10, 0, "ab\t", tab_up_down, 2, "ab", KEY_TAB},
        {"Up as an exit key", "N", 10, 0, UP, tab_up_down, 2, "N", KEY_UP},
        {"Down as an exit key", "N", 10, 0, END + "x" + DOWN, tab_up_down, 2, "Nx", KEY_DOWN},
        {"F10 as an exit key", "", 80, 0, "line" + F10, std::vector<int>{KEY_F1 + 9}, 2, "line", KEY_F1 + 9},
        {"Tab that is no exit key does nothing", "", 10, 0, "a\tb" + ENTER, none, 1, "ab"},
        {"the capacity beyond the field", "", 5, 20, "abcdefghij" + ENTER, none, 1, "abcdefghij"},
        {"the capacity beyond the field, edited at the start", "abcdefghij", 5, 20, HOME + DEL + "X" + ENTER, none,
         1, "Xbcdefghij"},
    };
    for (const EditCase& c : cases) {
        host_reset_input();
        select_window(0);
        goto_xy(10, 12);
        push(c.input);
        std::vector<int> keys = c.exit_keys;
        keys.push_back(0);
        std::string buffer = "junk";
        int r = line_editor(buffer, utf8_to_gb2312(c.initial), c.width, 0, 3, c.exit_keys.empty() ? nullptr : keys.data(),
                            c.capacity);
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(gb2312_to_utf8(buffer), c.text) << c.what;
        EXPECT_EQ(editor_exit_key, c.exit_key) << c.what;
        EXPECT_EQ(click_memory_x, -1) << c.what;
    }
}

TEST_F(WindowMode, LineEditorInitialMayBeTheBuffer)
{
    std::string name = "DOCS";
    goto_xy(5, 5);
    push(END + ".VEX" + ENTER);
    EXPECT_EQ(line_editor(name, name, 20, 0, 3), 1);
    EXPECT_EQ(name, "DOCS.VEX");
}

TEST_F(WindowMode, LineEditorDrawsTheFieldAtTheCursor)
{
    // Black typing colour on grey: the field is painted black on light cyan, the proposal
    // black on cyan.
    std::string buffer;
    goto_xy(11, 12);
    push("\x03");
    EXPECT_EQ(line_editor(buffer, "NAME", 8, 0, 7), 0);
    EXPECT_EQ(cells(12, 11, 18), "NAME    ");
    EXPECT_EQ(attr(11, 12), 0x30);  // the proposal, untouched
    EXPECT_EQ(attr(15, 12), 0xB0);  // the painted field
    EXPECT_EQ(ch(19, 12), ' ');
    EXPECT_EQ(attr(19, 12), 0x07);  // nothing beyond the field

    goto_xy(11, 12);
    push(LEFT + "\x03");
    EXPECT_EQ(line_editor(buffer, "NAME", 8, 0, 7), 0);
    EXPECT_EQ(attr(11, 12), 0x70);  // rewritten in the typing colour
    EXPECT_EQ(attr(15, 12), 0xB0);
    EXPECT_EQ(cursor_column(), 14);  // on the E, one to the left of the end

    // A typing colour other than black: no painted field.
    goto_xy(11, 14);
    push("ab\x03");
    EXPECT_EQ(line_editor(buffer, "", 6, 15, 0), 0);
    EXPECT_EQ(cells(14, 11, 16), "ab    ");
    EXPECT_EQ(attr(11, 14), 0x0F);
    EXPECT_EQ(attr(14, 14), 0x0F);
    EXPECT_EQ(cursor_column(), 13);

    // Without colour every part is grey on black.
    color_on = false;
    goto_xy(11, 16);
    push("\x03");
    EXPECT_EQ(line_editor(buffer, "XY", 6, 0, 3), 0);
    EXPECT_EQ(attr(11, 16), 0x07);
    EXPECT_EQ(attr(14, 16), 0x07);
}

TEST_F(WindowMode, LineEditorHidesTheCursorAtTheEnd)
{
    goto_xy(5, 5);
    push(INS + "\x03");
    std::string buffer;
    EXPECT_EQ(line_editor(buffer, "", 10, 0, 3), 0);
    EXPECT_EQ(host_screen_cursor_shape(), CURSOR_HIDDEN);
}

TEST_F(WindowMode, LineEditorScrollsALongTextInsideItsField)
{
    goto_xy(10, 12);
    push("abcdefghij\x03");
    std::string buffer;
    EXPECT_EQ(line_editor(buffer, "", 5, 15, 0, nullptr, 20), 0);
    EXPECT_EQ(buffer, "abcdefghij");
    // The cursor stays on the field's last cell, behind the last character shown.
    EXPECT_EQ(cells(12, 10, 14), "ghij ");
    EXPECT_EQ(cursor_column(), 14);
    EXPECT_EQ(ch(15, 12), ' ');  // nothing written past the field

    goto_xy(10, 12);
    push(HOME + "\x03");
    EXPECT_EQ(line_editor(buffer, "abcdefghij", 5, 15, 0, nullptr, 20), 0);
    EXPECT_EQ(cells(12, 10, 14), "abcde");
    EXPECT_EQ(cursor_column(), 10);

    // A pair cut by the field's end is shown as a blank, never halved.
    goto_xy(10, 12);
    push(HOME + "\x03");
    std::string text = std::string("abcd") + gb("中") + "x";
    EXPECT_EQ(line_editor(buffer, text, 5, 15, 0, nullptr, 20), 0);
    EXPECT_EQ(cells(12, 10, 14), "abcd ");
}

TEST_F(WindowMode, LineEditorEchoesStarsForPasswords)
{
    password_echo = true;
    goto_xy(10, 12);
    push("se" + std::string("中") + ENTER);
    std::string buffer;
    EXPECT_EQ(line_editor(buffer, "", 20, 0, 3), 1);
    password_echo = false;
    EXPECT_EQ(buffer, std::string("se") + gb("中"));
    EXPECT_EQ(cells(12, 10, 14), "**** ");
}

TEST_F(WindowMode, LineEditorMouse)
{
    std::string buffer;
    // A left click elsewhere ends as Esc and is remembered (cells counted from 0).
    goto_xy(10, 12);
    push("ab\x1b[<0;40;3M\x1b[<0;40;3m");
    EXPECT_EQ(line_editor(buffer, "", 20, 0, 3), 0);
    EXPECT_EQ(buffer, "ab");
    EXPECT_EQ(click_memory_x, 39);
    EXPECT_EQ(click_memory_y, 2);

    // A right click accepts.
    goto_xy(10, 12);
    push("cd\x1b[<2;40;3M\x1b[<2;40;3m");
    EXPECT_EQ(line_editor(buffer, "", 20, 0, 3), 1);
    EXPECT_EQ(buffer, "cd");
    EXPECT_EQ(click_memory_x, -1);

    // A left click on the field moves the cursor to the clicked character.
    goto_xy(10, 12);
    push("\x1b[<0;11;12M\x1b[<0;11;12m");
    push("X" + ENTER);
    EXPECT_EQ(line_editor(buffer, "abcd", 20, 0, 3), 1);
    EXPECT_EQ(buffer, "aXbcd");
}

TEST_F(WindowMode, LineEditorLeadByteWithoutTrail)
{
    // Raw bytes: a lead byte followed by a letter is two characters.
    const char raw[] = {char(0xB0), 'a', 13};
    host_push_keys(raw, 3);
    goto_xy(10, 12);
    std::string buffer;
    EXPECT_EQ(line_editor(buffer, "", 10, 0, 3), 1);
    EXPECT_EQ(buffer, std::string("\xB0") + "a");
}

// Standard-output mode: the editor reads keys the same way and prints the proposal.
TEST(LineEditorPlain, EditsWithoutWindows)
{
    reset_ui_state();
    reset_host_state();
    host_keyboard_fake(true);
    ASSERT_TRUE(std_output_mode());
    const char keys[] = "abc\x08" "d\r";
    host_push_keys(keys, int(sizeof keys - 1));
    std::string buffer;
    EXPECT_EQ(line_editor(buffer, "", 80, 0, 3), 1);
    EXPECT_EQ(buffer, "abd");
    host_push_key_code(KEY_F1 + 9);
    const int exit_keys[] = {KEY_F1 + 9, 0};
    EXPECT_EQ(line_editor(buffer, "", 80, 0, 3, exit_keys), 2);
    EXPECT_EQ(line_editor(buffer, "", 80, 0, 3), 0);  // the end of input
    reset_host_state();
    reset_ui_state();
}

} // namespace
