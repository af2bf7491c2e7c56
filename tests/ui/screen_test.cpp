// The renderer: what the terminal receives for the cells of the screen buffer.
#include "host/screen.h"
#include "host/state.h"

#include <gtest/gtest.h>
#include <string>

namespace {

class Renderer : public ::testing::Test {
protected:
    void SetUp() override { open(25, 80); }
    void TearDown() override { reset_host_state(); }
    void open(int term_rows, int term_columns)
    {
        host_screen_close(false);
        host_screen_fake(true, term_rows, term_columns);
        ASSERT_TRUE(host_screen_open());
        host_screen_setup(25);
        host_screen_refresh();
        host_screen_take_output();
    }
    static void put(int column, int row, const std::string& bytes, uint8_t attr = 0x07, uint8_t flags = 0)
    {
        for (size_t i = 0; i < bytes.size(); i++)
            host_screen_set_cell(column + int(i), row, ScreenCell{uint8_t(bytes[i]), attr, flags});
    }
    static std::string frame()
    {
        host_screen_refresh();
        return host_screen_take_output();
    }
};

TEST_F(Renderer, FirstFrameDrawsEveryCellThenOnlyChanges)
{
    host_screen_invalidate();
    std::string full = frame();
    EXPECT_NE(full.find("\x1b[1;1H"), std::string::npos);
    EXPECT_NE(full.find("\x1b[25;1H"), std::string::npos);
    EXPECT_EQ(frame(), "");  // nothing changed
    put(10, 3, "A");
    EXPECT_EQ(frame(), "\x1b[3;10HA");  // the pen colours are known: no colour sequence
    put(10, 3, "A", 0x1E);
    EXPECT_EQ(frame(), "\x1b[3;10H\x1b[0;93;44mA");
    put(11, 3, "BC", 0x1E);
    EXPECT_EQ(frame(), "\x1b[3;11HBC");  // adjacent cells in one run
    put(1, 3, "x", 0x1E);
    put(20, 3, "y", 0x1E);
    EXPECT_EQ(frame(), "\x1b[3;1Hx\x1b[3;20Hy");
}

TEST_F(Renderer, SixteenPcColours)
{
    struct Case {
        uint8_t attr;
        const char* sgr;
    };
    const Case cases[] = {
        {0x07, "\x1b[0;37;40m"}, {0x1B, "\x1b[0;96;44m"}, {0x4F, "\x1b[0;97;41m"}, {0x08, "\x1b[0;90;40m"},
        {0x30, "\x1b[0;30;46m"}, {0x70, "\x1b[0;30;47m"}, {0x1A, "\x1b[0;92;44m"}, {0x1C, "\x1b[0;91;44m"},
        {0x56, "\x1b[0;33;45m"}, {0x2D, "\x1b[0;95;42m"}, {0xF0, "\x1b[0;30;107m"}, {0x9E, "\x1b[0;93;104m"},
    };
    put(1, 1, "Q", 0x00);
    frame();
    for (const Case& c : cases) {
        put(1, 1, "Q", c.attr);
        std::string out = frame();
        EXPECT_NE(out.find(c.sgr), std::string::npos) << int(c.attr) << " " << testing::PrintToString(out);
        put(1, 1, "Q", 0x00);
        frame();
    }
    host_screen_truecolor(true);
    put(1, 1, "Q", 0x6E);  // yellow on brown: the PC's own brown
    EXPECT_NE(frame().find("\x1b[0;38;2;255;255;85;48;2;170;85;0m"), std::string::npos);
    host_screen_truecolor(false);
}

TEST_F(Renderer, Gb2312PairsAreWideCharactersGraphicsAreGlyphs)
{
    // 0xCA 0xC7 is the character for "yes"; the same bytes as graphics are two frame glyphs.
    put(1, 2, "\xca\xc7");
    EXPECT_EQ(frame(), "\x1b[2;1H\xe6\x98\xaf");
    put(1, 2, "\xca\xc7", 0x07, CELL_PC_GRAPHIC);
    EXPECT_EQ(frame(), "\x1b[2;1H\xe2\x95\xa9\xe2\x95\x9f");  // U+2569 U+255F
    // A rule of 0xC4 cells: as graphics a line, as text a row of GB2312 characters.
    put(1, 4, "\xc4\xc4\xc4\xc4", 0x07, CELL_PC_GRAPHIC);
    EXPECT_EQ(frame(), "\x1b[4;1H\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80");
    // Shades: 0xB1 as graphics.
    put(1, 5, "\xb1", 0x07, CELL_PC_GRAPHIC);
    EXPECT_EQ(frame(), "\x1b[5;1H\xe2\x96\x92");
    // A lone high byte of text is its code page 437 glyph; so are the control glyphs.
    put(1, 6, "\xfb\x10\x11");
    EXPECT_EQ(frame(), "\x1b[6;1H\xe2\x88\x9a\xe2\x96\xba\xe2\x97\x84");
}

TEST_F(Renderer, NarrowGb2312CharactersKeepTheirTwoCells)
{
    // Greek alpha (0xA6 0xC1) is one column wide on a terminal: a blank fills the second cell.
    put(1, 7, "\xa6\xc1Z");
    EXPECT_EQ(frame(), "\x1b[7;1H\xce\xb1 Z");
}

TEST_F(Renderer, BreakingAPairRedrawsBothCells)
{
    put(5, 8, "\xca\xc7");
    frame();
    put(5, 8, "A");
    // The lead cell is now 'A'; the trail byte alone shows as its glyph.
    EXPECT_EQ(frame(), "\x1b[8;5HA\xe2\x95\x9f");
    // Forming a pair again over the two cells.
    put(5, 8, "\xca");
    EXPECT_EQ(frame(), "\x1b[8;5H\xe6\x98\xaf");
    // A pair that moves one cell to the right.
    put(4, 8, "\xb2\xbb\xc7", 0x07);
    std::string out = frame();
    EXPECT_EQ(out, "\x1b[8;4H\xe4\xb8\x8d\xe2\x95\x9f");
}

TEST_F(Renderer, CursorShapesAndPosition)
{
    host_screen_set_cursor(12, 5);
    host_screen_set_cursor_shape(CURSOR_NORMAL);
    EXPECT_EQ(frame(), "\x1b[3 q\x1b[?25h\x1b[5;12H");
    EXPECT_EQ(frame(), "");
    host_screen_set_cursor(13, 5);
    EXPECT_EQ(frame(), "\x1b[5;13H");
    host_screen_set_cursor_shape(CURSOR_BLOCK);
    EXPECT_EQ(frame(), "\x1b[1 q\x1b[?25h\x1b[5;13H");
    host_screen_set_cursor_shape(CURSOR_HIDDEN);
    EXPECT_EQ(frame(), "\x1b[?25l");
}

TEST_F(Renderer, MouseTracking)
{
    host_screen_mouse_tracking(true);
    EXPECT_EQ(frame(), "\x1b[?1000h\x1b[?1002h\x1b[?1006h");
    EXPECT_EQ(frame(), "");
    host_screen_mouse_tracking(false);
    EXPECT_EQ(frame(), "\x1b[?1006l\x1b[?1002l\x1b[?1000l");
}

TEST_F(Renderer, NarrowTerminalShowsTheColumnsThatFit)
{
    open(20, 60);
    put(59, 1, "ABC");
    put(1, 22, "hidden row");
    std::string out = frame();
    EXPECT_EQ(out, "\x1b[1;59HAB");
    EXPECT_TRUE(host_screen_clipped());
    // A wide character in the last column does not fit: a blank stands there.
    put(60, 2, "\xca\xc7");
    EXPECT_EQ(frame(), "\x1b[2;60H ");
    host_screen_close(false);
    EXPECT_NE(host_screen_take_output().find("80"), std::string::npos);  // said once at the end
}

TEST_F(Renderer, TextDumpOfTheLastScreen)
{
    put(3, 2, "Done", 0x1E);
    put(1, 4, "\xca\xc7", 0x07);
    EXPECT_EQ(host_screen_text_dump(false), "\n  Done\n\n\xe6\x98\xaf\n");
    EXPECT_EQ(host_screen_text_dump(true),
              "\n\x1b[0;37;40m  \x1b[0;93;44mDone\x1b[0m\n\n\x1b[0;37;40m\xe6\x98\xaf\x1b[0m\n");
    // Blanks on a coloured background are kept.
    put(1, 6, "  ", 0x10);
    EXPECT_EQ(host_screen_text_dump(false), "\n  Done\n\n\xe6\x98\xaf\n\n  \n");
}

TEST_F(Renderer, CloseSendsTheLeaveSequence)
{
    host_screen_close(false);
    EXPECT_FALSE(host_screen_is_open());
    std::string out = host_screen_take_output();
    for (const char* part : {"\x1b[0m", "\x1b[?1000l", "\x1b[?25h", "\x1b[?7h", "\x1b[?1049l"})
        EXPECT_NE(out.find(part), std::string::npos) << part + 1;
}

TEST(WideCharacters, Ranges)
{
    EXPECT_TRUE(host_wide_char(U'是'));
    EXPECT_TRUE(host_wide_char(U'，'));
    EXPECT_TRUE(host_wide_char(U'　'));
    EXPECT_TRUE(host_wide_char(U'あ'));
    EXPECT_FALSE(host_wide_char(U'α'));
    EXPECT_FALSE(host_wide_char(U'─'));
    EXPECT_FALSE(host_wide_char(U'A'));
    EXPECT_EQ(host_gb_pair_char(0xCA, 0xC7), U'是');
    EXPECT_EQ(host_gb_pair_char(0xA1, 0xA1), U'　');
    EXPECT_EQ(host_gb_pair_char(0xAA, 0xA1), 0u);  // an empty row of the code
    EXPECT_EQ(host_gb_pair_char(0x41, 0xC7), 0u);
}

} // namespace
