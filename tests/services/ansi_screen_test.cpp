// The ANSI renderer of comments: sequences drawn into an in-memory screen, compared cell by
// cell with what each sequence must leave.
#include "services/ansi_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Draws strings with escape sequences into an in-memory AnsiScreen and compares characters,
// attributes and cursor with expected values. render() makes a fresh screen, feeds it the whole
// text in one call and returns it, so no state passes from one case to the next. The large table
// covers single sequences; the tests after it cover scrolling, drawing without colour, oversized
// numbers and the detection of a sequence. Expected positions count from 0 while the H sequence
// counts from 1, so 3;5H means row 2, column 4.
AnsiScreen render(const std::string& text, int rows = 25, bool colour = true)
{
    AnsiScreen s(rows);
    // Set before drawing, because it decides which attributes the sequences leave in the cells.
    s.colour = colour;
    render_ansi_text(s, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return s;
}

// Gives one row as text with trailing blanks cut, so an 80-cell row compares with a short literal.
// A blank row gives an empty string, and spaces drawn at the end cannot be told from untouched
// cells.
std::string row_text(const AnsiScreen& s, int r)
{
    std::string t;
    for (int c = 0; c < AnsiScreen::COLUMNS; c++)
        t += char(s.at(r, c).ch);
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    return t;
}

// One expected cell, with row and column from 0. The low four bits of attr are the foreground with
// bright, the high four the background with blink: 32;45 gives 0x52, foreground 2 on background 5.
struct Cell {
    int row, column;
    char ch;
    int attr;
};

// Cells that a case does not list go unchecked, so a case that must prove something was left alone
// or blanked has to name that cell too.
struct Case {
    const char* what;
    std::string text;
    std::vector<Cell> cells;  // cells that must hold these
    int row, column;          // the cursor afterwards
    int attr;                 // the current attribute afterwards
};

TEST(AnsiRenderer, SequenceTable)
{
    // ANSI numbers red 1 and blue 4, the attribute red 4 and blue 1, so 31 expects 4 and 34
    // expects 1. Numbers wrap at 256 before use: 258;259H becomes 2;3H, cell 1,2. In a new case,
    // mind that a hex escape swallows any hex digits behind it; split the literal there.
    const Case cases[] = {
        {"plain text", "ab", {{0, 0, 'a', 7}, {0, 1, 'b', 7}, {0, 2, ' ', 7}}, 0, 2, 7},
        {"H with two numbers", "\x1b[3;5Hx", {{2, 4, 'x', 7}}, 2, 5, 7},
        {"f as H", "\x1b[2;2fx", {{1, 1, 'x', 7}}, 1, 2, 7},
        {"H alone homes", "abc\x1b[Hx", {{0, 0, 'x', 7}, {0, 1, 'b', 7}}, 0, 1, 7},
        {"H with 0 gives 0", "\x1b[5;5H\x1b[0;0Hx", {{0, 0, 'x', 7}}, 0, 1, 7},
        {"H clamps to the screen (the last cell written scrolls)", "\x1b[200;200Hx", {{23, 79, 'x', 7}, {24, 79, ' ', 7}}, 24, 0, 7},
        {"H number modulo 256", "\x1b[258;259Hx", {{1, 2, 'x', 7}}, 1, 3, 7},
        {"A up", "\x1b[5;1H\x1b[2Ax", {{2, 0, 'x', 7}}, 2, 1, 7},
        {"A stops at the top", "\x1b[2;1H\x1b[9Ax", {{0, 0, 'x', 7}}, 0, 1, 7},
        {"A without number is 1", "\x1b[3;1H\x1b[Ax", {{1, 0, 'x', 7}}, 1, 1, 7},
        {"B down", "\x1b[2Bx", {{2, 0, 'x', 7}}, 2, 1, 7},
        {"B stops at the bottom", "\x1b[99Bx", {{24, 0, 'x', 7}}, 24, 1, 7},
        {"C right", "\x1b[4Cx", {{0, 4, 'x', 7}}, 0, 5, 7},
        {"C stops at the last column", "\x1b[200C\x1b[Cx", {{0, 79, 'x', 7}}, 1, 0, 7},
        {"D left", "abcd\x1b[2Dx", {{0, 2, 'x', 7}, {0, 3, 'd', 7}}, 0, 3, 7},
        {"D stops at column 0", "ab\x1b[9Dx", {{0, 0, 'x', 7}}, 0, 1, 7},
        {"2J clears and homes", "\x1b[31mab\x1b[2Jx", {{0, 0, 'x', 4}, {0, 1, ' ', 7}}, 0, 1, 4},
        {"J does nothing", "ab\x1b[Jx", {{0, 0, 'a', 7}, {0, 2, 'x', 7}}, 0, 3, 7},
        {"1J does nothing", "ab\x1b[1Jx", {{0, 0, 'a', 7}, {0, 2, 'x', 7}}, 0, 3, 7},
        {"K blanks to the end of the line", "abcdef\x1b[4D\x1b[44m\x1b[K",
         {{0, 1, 'b', 7}, {0, 2, ' ', 0x17}, {0, 79, ' ', 0x17}, {1, 0, ' ', 7}}, 0, 2, 0x17},
        {"s and u", "\x1b[3;4H\x1b[s\x1b[10;10H\x1b[ux", {{2, 3, 'x', 7}}, 2, 4, 7},
        {"u without s goes home", "abc\x1b[ux", {{0, 0, 'x', 7}}, 0, 1, 7},
        {"m without numbers changes nothing", "\x1b[31m\x1b[mx", {{0, 0, 'x', 4}}, 0, 1, 4},
        {"0m resets", "\x1b[1;31m\x1b[0mx", {{0, 0, 'x', 7}}, 0, 1, 7},
        {"1m bright", "\x1b[1mx", {{0, 0, 'x', 0x0F}}, 0, 1, 0x0F},
        {"4m sets 1", "\x1b[1m\x1b[4mx", {{0, 0, 'x', 1}}, 0, 1, 1},
        {"5m blink", "\x1b[5mx", {{0, 0, 'x', 0x87}}, 0, 1, 0x87},
        {"7m reverse", "\x1b[7mx", {{0, 0, 'x', 0x70}}, 0, 1, 0x70},
        {"8m foreground from the high bits", "\x1b[5;44;8mx", {{0, 0, 'x', 0x94}}, 0, 1, 0x94},
        {"colours in order", "\x1b[32;45mx", {{0, 0, 'x', 0x52}}, 0, 1, 0x52},
        {"every foreground", "\x1b[30ma\x1b[31mb\x1b[33mc\x1b[34md\x1b[36me\x1b[37mf",
         {{0, 0, 'a', 0}, {0, 1, 'b', 4}, {0, 2, 'c', 6}, {0, 3, 'd', 1}, {0, 4, 'e', 3}, {0, 5, 'f', 7}}, 0, 6, 7},
        {"every background", "\x1b[40ma\x1b[41mb\x1b[42mc\x1b[46md\x1b[47me",
         {{0, 0, 'a', 0x07}, {0, 1, 'b', 0x47}, {0, 2, 'c', 0x27}, {0, 3, 'd', 0x37}, {0, 4, 'e', 0x77}}, 0, 5, 0x77},
        {"2, 3, 6, 9..29 reset", "\x1b[1;31;2mx\x1b[1;31;29my", {{0, 0, 'x', 7}, {0, 1, 'y', 7}}, 0, 2, 7},
        {"38, 39, 48 and more change nothing", "\x1b[31;38;39;48;255mx", {{0, 0, 'x', 4}}, 0, 1, 4},
        {"a tenth number is not stored", "\x1b[1;1;1;1;1;1;1;1;1;31mx", {{0, 0, 'x', 0x0F}}, 0, 1, 0x0F},
        {"unknown command ignored", "\x1b[5Zx", {{0, 0, 'x', 7}}, 0, 1, 7},
        {"number without digits ends the list", "\x1b[;5Hx", {{0, 0, '5', 7}, {0, 1, 'H', 7}, {0, 2, 'x', 7}}, 0, 3, 7},
        {"ESC without [ is a character", "\x1bx", {{0, 0, '\x1b', 7}, {0, 1, 'x', 7}}, 0, 2, 7},
        {"cut sequence dropped", "ab\x1b[12;", {{0, 2, ' ', 7}}, 0, 2, 7},
        {"ESC as the last byte", "a\x1b", {{0, 1, '\x1b', 7}}, 0, 2, 7},
        {"TAB to the next multiple of 8", "ab\tc", {{0, 2, ' ', 7}, {0, 8, 'c', 7}}, 0, 9, 7},
        {"CR to column 0", "abc\rx", {{0, 0, 'x', 7}, {0, 1, 'b', 7}}, 0, 1, 7},
        {"LF keeps the column", "ab\nx", {{1, 2, 'x', 7}}, 1, 3, 7},
        {"BS stops at column 0", "a\b\bx", {{0, 0, 'x', 7}}, 0, 1, 7},
        {"BEL writes nothing", "a\x07x", {{0, 1, 'x', 7}}, 0, 2, 7},
        {"wrap past column 79", std::string(80, 'a') + "b", {{0, 79, 'a', 7}, {1, 0, 'b', 7}}, 1, 1, 7},
        {"other controls are characters", std::string("\x01\x7f", 2), {{0, 0, 1, 7}, {0, 1, 0x7F, 7}}, 0, 2, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnsiScreen s = render(c.text);
        for (const Cell& e : c.cells) {
            // Going through uint8_t keeps a char of 0x80 or more from turning negative where char
            // is signed, and int makes a failure print numbers instead of raw control characters.
            EXPECT_EQ(int(s.at(e.row, e.column).ch), int(uint8_t(e.ch))) << e.row << "," << e.column;
            EXPECT_EQ(int(s.at(e.row, e.column).attr), e.attr) << e.row << "," << e.column;
        }
        // The cursor never rests past the last column: 80 characters and a "b" end at row 1,
        // column 1.
        EXPECT_EQ(s.row, c.row);
        EXPECT_EQ(s.column, c.column);
        // Checked apart from the cells because they can differ: after 31m and 2J the blanked cells
        // hold 7 while the current attribute is still 4.
        EXPECT_EQ(int(s.attr), c.attr);
    }
}

// Five lines on three rows push out two: the line feed after "three" drops "one", the one after
// "four" drops "two".
TEST(AnsiRenderer, ScrollingHandsOutTheTopRow)
{
    AnsiScreen s(3);
    std::vector<std::string> gone;
    // The row is copied into a string during the call, so the test does not depend on the pointer
    // staying valid afterwards.
    s.scrolled = [&](const AnsiCell* row) {
        std::string t;
        for (int c = 0; c < AnsiScreen::COLUMNS; c++)
            t += char(row[c].ch);
        while (!t.empty() && t.back() == ' ')
            t.pop_back();
        gone.push_back(t);
    };
    // The CR is needed, since LF keeps the column and "two" would otherwise start at column 3.
    std::string text = "\x1b[44mone\r\ntwo\r\nthree\r\nfour\r\nfive";
    render_ansi_text(s, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    EXPECT_EQ(gone, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(row_text(s, 0), "three");
    EXPECT_EQ(row_text(s, 2), "five");
    // The new bottom row is blank in attribute 7.
    EXPECT_EQ(int(s.at(2, 40).attr), 7);
    // The "f" was drawn under 44m, hence 0x17. Together with the 7 at column 40 this shows that
    // scrolling does not fill with the current attribute, unlike K.
    EXPECT_EQ(int(s.at(2, 0).attr), 0x17);
}

TEST(AnsiRenderer, WithoutColourOnlyBrightAndBlinkAreKept)
{
    // Colours and reverse fall back to 7, while bright after the default foreground gives 0x0F and
    // blink gives 0x87. The last case pins 30 followed by 1 to plain 7.
    struct {
        const char* seq;
        int attr;
    } cases[] = {
        {"\x1b[31;44m", 7}, {"\x1b[1;31;44m", 0x0F}, {"\x1b[5;32m", 0x87}, {"\x1b[7m", 7}, {"\x1b[30;1m", 7},
    };
    for (auto& c : cases) {
        // The x takes cell 0 and K blanks from column 1 on, so column 5 shows that erasing uses
        // the same reduced attribute as drawing.
        AnsiScreen s = render(std::string(c.seq) + "x\x1b[K", 25, false);
        EXPECT_EQ(int(s.at(0, 0).attr), c.attr) << c.seq;
        EXPECT_EQ(int(s.at(0, 5).attr), c.attr) << c.seq;
    }
}

TEST(AnsiRenderer, HugeAndEndlessInputStaysOnTheScreen)
{
    // A number of 100000 digits overflows any integer type, so the parser has to cope while it
    // reads the digits.
    std::string text = "\x1b[" + std::string(100000, '7') + "A";
    for (int i = 0; i < 1000; i++)
        text += "\x1b[" + std::to_string(i) + ";" + std::to_string(i * 7) + "H*\x1b[" + std::to_string(i) + "C";
    // With a single row the top is also the bottom, so each wrap scrolls; 60 rows goes beyond the
    // usual 25.
    for (int rows : {1, 25, 60}) {
        AnsiScreen s = render(text, rows);
        EXPECT_GE(s.row, 0);
        EXPECT_LT(s.row, rows);
        EXPECT_GE(s.column, 0);
        EXPECT_LT(s.column, AnsiScreen::COLUMNS);
    }
}

// A sequence counts as present once ESC is directly followed by "[", even if nothing comes after
// it. ESC at the end, ESC before another character, or the two in reverse order do not count.
TEST(AnsiRenderer, SequenceDetection)
{
    auto has = [](const std::string& t) {
        return has_ansi_sequence(reinterpret_cast<const uint8_t*>(t.data()), t.size());
    };
    EXPECT_TRUE(has("a\x1b[m"));
    EXPECT_TRUE(has("\x1b["));
    EXPECT_FALSE(has("a\x1b"));
    EXPECT_FALSE(has("\x1b]0;t\x07"));
    EXPECT_FALSE(has("[\x1b"));
}

}  // namespace
