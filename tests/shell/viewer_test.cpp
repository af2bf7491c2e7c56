// The viewer on files of a scratch directory, driven by terminal keys on the fake console:
// line ends, wrapping, tabs, hex rows, the search, the percentage, scrolling, a file that
// is still being written, and only regular files opened.
#include "shell_support.h"

#include "tests/support/test_support.h"

#include "host/host.h"
#include "shell/viewer.h"

#include <fstream>
#include <sys/stat.h>

namespace {

using namespace keys;
using testing_support::ScratchDir;

class Viewer : public ShellWindow {
protected:
    std::string write(const std::string& name, const std::string& bytes)
    {
        std::string path = dir_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Views the file with the keys (the end of input leaves the viewer); returns what the
    // last viewing call returned.
    int view(const std::string& bytes, const std::string& input, uint64_t available = UINT64_MAX)
    {
        std::string path = write("f", bytes);
        int h = host_open_regular(path);
        EXPECT_GT(h, 0);
        view_file(0, 0, 0, 1);
        push(input);
        uint64_t total = bytes.size();
        int r = view_file(h, std::min<uint64_t>(available, total), total, 0);
        host_close(h);
        return r;
    }
    // A row of text cells from column 1 to the last one that is not blank.
    static std::string text(int row)
    {
        std::string s = row_text(row);
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    }
    std::string key_bar() const { return row_text(screen_rows); }
    ScratchDir dir_;
};

std::string lines(int count, const char* eol)
{
    std::string s;
    for (int i = 0; i < count; i++)
        s += "line " + std::to_string(i) + eol;
    return s;
}

// ---- Line ends and the key bar --------------------------------------------------------------

TEST_F(Viewer, LineEndsAreDetectedFromTheFirstBytes)
{
    struct Case {
        const char* what;
        std::string bytes;
        int before, after;
        const char* label;  // the label over F6: the next mode
    } cases[] = {
        {"LF", "one\ntwo\n", 0, 2, "CR/LF "},
        {"CR LF", "one\r\ntwo\r\n", 2, 0, "CR    "},
        {"CR", "one\rtwo\r", 0, 1, "LF    "},
        {"neither keeps the mode", "one two", 1, 1, "LF    "},
        {"only the first 500 bytes count", std::string(600, 'x') + "\n", 1, 1, "LF    "},
    };
    for (const Case& c : cases) {
        host_reset_input();
        viewer.line_end = c.before;
        EXPECT_EQ(view(c.bytes, ""), -1) << c.what;
        EXPECT_EQ(viewer.line_end, c.after) << c.what;
        EXPECT_EQ(cells(screen_rows, 42, 47), c.label) << c.what;
    }
    // The modes carry over to the next viewing; F6 steps through them.
    host_reset_input();
    EXPECT_EQ(view("abc", F(6)), -1);
    EXPECT_EQ(viewer.line_end, 2);
    EXPECT_EQ(cells(screen_rows, 42, 47), "CR/LF ");
}

TEST_F(Viewer, KeyBarAndTitleBar)
{
    view("abc", "");
    std::string bar = key_bar();
    EXPECT_EQ(bar.substr(0, 1), "1");
    EXPECT_EQ(bar.substr(1, 6), gb("帮  助"));
    EXPECT_EQ(bar.substr(8, 1), "2");
    EXPECT_EQ(bar.substr(9, 6), gb("不换行"));
    EXPECT_EQ(bar.substr(72, 2), "10");
    EXPECT_EQ(bar.substr(74, 6), gb("返  回"));  // into the screen's last cell, no scrolling
    EXPECT_EQ(attr(2, screen_rows), 0x30);
    EXPECT_EQ(attr(1, screen_rows), 0x07);
    EXPECT_EQ(text(2), "abc");                    // row 2 not scrolled away
    EXPECT_EQ(cells(1, 60, 66), gb("列  0  "));
    host_reset_input();
    view("abc", F(2) + F(4));
    EXPECT_EQ(key_bar().substr(9, 6), gb("换  行"));
    EXPECT_EQ(key_bar().substr(25, 6), gb("文本  "));
    reset_viewer_state();
}

// ---- Text layout -----------------------------------------------------------------------------------

TEST_F(Viewer, LongLinesWrapAtTheRowWidth)
{
    std::string line;
    for (int i = 0; i < 300; i++)
        line += char('a' + i % 26);
    std::string bytes = line + "\r\nnext\r\n";
    view(bytes, "");
    EXPECT_EQ(text(2), line.substr(0, 80));
    EXPECT_EQ(text(3), line.substr(80, 80));
    EXPECT_EQ(text(4), line.substr(160, 80));
    EXPECT_EQ(text(5), line.substr(240, 60));
    EXPECT_EQ(text(6), "next");

    host_reset_input();
    view(bytes, F(2));  // logical rows of 240
    EXPECT_EQ(text(2), line.substr(0, 80));
    EXPECT_EQ(text(3), line.substr(240, 60));
    EXPECT_EQ(text(4), "next");
    // Right moves the columns shown, up to 120.
    host_reset_input();
    std::string right;
    for (int i = 0; i < 130; i++)
        right += RIGHT;
    view(bytes, right);
    EXPECT_EQ(viewer.column, 120);
    EXPECT_EQ(text(2), line.substr(120, 80));
    EXPECT_EQ(cells(1, 60, 66), gb("列  120"));
    host_reset_input();
    view(bytes, right.substr(0, 100 * RIGHT.size()) + "\x1b[1;5D");  // Ctrl-Left
    EXPECT_EQ(viewer.column, 60);
    host_reset_input();
    view(bytes, right.substr(0, 30 * RIGHT.size()) + "\x1b[1;5C");  // Ctrl-Right
    EXPECT_EQ(viewer.column, 70);
    host_reset_input();
    view(bytes, right.substr(0, 80 * RIGHT.size()) + "\x1b[1;5C");
    EXPECT_EQ(viewer.column, 120);
    reset_viewer_state();
}

TEST_F(Viewer, TabsControlsAndLineEndsOfOtherModes)
{
    view("abcde\tX\r\n\x01\x1b" "z\rq\n", "");
    EXPECT_EQ(text(2), "abcde   X");  // the TAB at 5 moves X to 8
    EXPECT_EQ(ch(1, 3), 0x01);        // controls are cells showing their glyphs
    EXPECT_TRUE(graphic(1, 3));
    EXPECT_EQ(ch(2, 3), 0x1B);
    EXPECT_TRUE(graphic(2, 3));
    // In CR LF mode a lone CR or LF is a byte of the line.
    EXPECT_EQ(ch(4, 3), 13);
    EXPECT_EQ(attr(1, 2), 0x1B);
    EXPECT_EQ(attr(70, 2), 0x1B);

    // GB2312 text stays as stored: a pair of cells.
    host_reset_input();
    view(std::string(gb("中文")) + "\n", "");
    EXPECT_EQ(cells(2, 1, 4), gb("中文"));
}

// ---- Hex mode ------------------------------------------------------------------------------------

TEST_F(Viewer, HexRows)
{
    std::string bytes;
    for (int i = 0; i < 20; i++)
        bytes += char(0x41 + i);
    bytes[3] = 0x07;
    view(bytes, F(4));
    EXPECT_EQ(cells(2, 1, 11), "00000000:  ");
    EXPECT_EQ(cells(2, 12, 35), "41 42 43 07 45 46 47 48 ");
    EXPECT_EQ(ch(36, 2), 0xB3);
    EXPECT_TRUE(graphic(36, 2));
    EXPECT_EQ(cells(2, 38, 61), "49 4A 4B 4C 4D 4E 4F 50 ");
    EXPECT_EQ(cells(2, 62, 63), "  ");
    EXPECT_EQ(cells(2, 64, 79), "ABC\x07" "EFGHIJKLMNOP");
    EXPECT_TRUE(graphic(67, 2));
    EXPECT_EQ(cells(3, 1, 11), "00000010:  ");
    EXPECT_EQ(cells(3, 12, 23), "51 52 53 54 ");
    EXPECT_EQ(cells(3, 24, 61), std::string(38, ' '));  // five blanks for the eighth byte and its bar
    EXPECT_EQ(cells(3, 64, 67), "QRST");
    EXPECT_EQ(text(4), "");  // no offset beyond the end
    EXPECT_EQ(viewer.hex, 1);
    reset_viewer_state();
}

TEST(ViewerLayout, HexOffsetsOf64Bits)
{
    uint32_t cells[80];
    uint8_t data[16] = {0xFF};
    hex_row(data, 1, int64_t(0x123456789), 0x200000000ull, cells, 0, 0, true);
    std::string s;
    for (uint32_t c : cells)
        s += char(c & 0xFF);
    EXPECT_EQ(s.substr(0, 13), "123456789: FF");
    hex_row(data, 16, int64_t(0xFFFFFFF0ull), 0x100000000ull, cells, int64_t(0xFFFFFFF2ull), int64_t(0xFFFFFFF4ull),
            true);
    s.clear();
    for (uint32_t c : cells)
        s += char(c & 0xFF);
    EXPECT_EQ(s.substr(0, 11), "FFFFFFF0:  ");
    EXPECT_EQ((cells[17] >> 8) & 0xFF, 0x30u);  // the third byte is inside the match
    EXPECT_EQ((cells[14] >> 8) & 0xFF, 0x1Bu);
}

TEST(ViewerLayout, Percentages)
{
    struct Case {
        int64_t top, after;
        uint64_t total;
        unsigned percent;
    } cases[] = {
        {0, 500, 1000, 0},       {100, 500, 1000, 50},  {1, 1000, 1000, 100},   {5, 9000, 0, 0},
        {100, 20000, 40000, 50}, {1, 20050, 20099, 100}, {10, 5000000000LL, 10000000000ULL, 50},
        {1, INT64_MAX / 2, uint64_t(INT64_MAX), 50}, {1, INT64_MAX / 3, uint64_t(INT64_MAX), 33},
    };
    for (const Case& c : cases)
        EXPECT_EQ(view_percent(c.top, c.after, c.total), c.percent) << c.top << " " << c.after << " " << c.total;
}

TEST(ViewerLayout, ScrollingBackFindsTheRowStarts)
{
    // Back from the start of "two": the start of "one".
    std::string s = "zero\none\ntwo";
    const uint8_t* d = reinterpret_cast<const uint8_t*>(s.data());
    EXPECT_EQ(previous_row_start(d, 9, 9, true, 0, 2), 5);
    EXPECT_EQ(previous_row_start(d, 5, 5, true, 0, 2), 0);
    // An empty line.
    s = "a\n\n";
    d = reinterpret_cast<const uint8_t*>(s.data());
    EXPECT_EQ(previous_row_start(d, 3, 3, true, 0, 2), 2);
    // A line of 200 characters: the start of its last row of 80 (160), then of 80.
    s = std::string(200, 'x') + "\n";
    d = reinterpret_cast<const uint8_t*>(s.data());
    EXPECT_EQ(previous_row_start(d, 201, 201, true, 0, 2), 160);
    EXPECT_EQ(previous_row_start(d, 160, 160, true, 0, 2), 80);
    EXPECT_EQ(previous_row_start(d, 201, 201, true, 1, 2), 0);
    // A line longer than 320 characters: 240 back, in both wrap modes.
    s = std::string(322, 'y');
    d = reinterpret_cast<const uint8_t*>(s.data());
    EXPECT_EQ(previous_row_start(d, 322, 1000, false, 0, 2), 760);
    EXPECT_EQ(previous_row_start(d, 322, 1000, false, 1, 2), 760);
}

// ---- Scrolling and the percentage ------------------------------------------------------------------

TEST_F(Viewer, ScrollingKeys)
{
    std::string bytes = lines(100, "\n");
    // The offset of line k, and the percentage of a page whose first line is k: the
    // offset after its 23 rows over the 790 bytes.
    auto offset = [](int k) { return k <= 10 ? 7 * k : 70 + 8 * (k - 10); };
    auto percent = [&](int first) {
        if (first == 0)
            return std::string("  0%");
        int after = first + 23 >= 100 ? 790 : offset(first + 23);
        char s[16];
        snprintf(s, sizeof s, "%3d%%", after * 100 / 790);
        return std::string(s);
    };
    struct Case {
        std::string input;
        int first;  // the line on row 2
    } cases[] = {
        {"", 0},
        {DOWN, 1},
        {DOWN + DOWN + UP, 1},
        {PGDN, 22},
        {PGDN + PGUP, 0},
        {PGDN + PGDN + HOME, 0},
        {"\x1b[1;5H", 0},  // Ctrl-Home
        {END, 78},
        {END + DOWN, 78},  // Down at the end does nothing
        {END + PGDN, 78},
        {"\x1b[1;5F", 78},  // Ctrl-End
        {UP, 0},
    };
    for (const Case& c : cases) {
        host_reset_input();
        view(bytes, c.input);
        EXPECT_EQ(text(2), "line " + std::to_string(c.first)) << c.input;
        EXPECT_EQ(viewer.top, offset(c.first)) << c.input;
        EXPECT_EQ(cells(1, 75, 78), percent(c.first)) << c.input;
    }
    // A file shorter than a screen: PgDn does nothing.
    host_reset_input();
    view("short\nfile\n", PGDN);
    EXPECT_EQ(text(2), "short");
    EXPECT_EQ(viewer.top, 0);
    // Hex mode scrolls by 16 bytes.
    host_reset_input();
    view(std::string(2000, 'h'), F(4) + DOWN + DOWN);
    EXPECT_EQ(viewer.top, 32);
    EXPECT_EQ(cells(2, 1, 9), "00000020:");
    host_reset_input();
    reset_viewer_state();
    view(std::string(2000, 'h'), F(4) + END);
    EXPECT_EQ(viewer.top, 1648);  // 2000 less 22 rows of 16, rounded down to 16
    reset_viewer_state();
}

TEST_F(Viewer, ScrollingBackOverALongLine)
{
    std::string bytes = "top\n" + std::string(5000, 'L') + "\nend\n";
    // Within 320 characters of the line's start: the start of the row before.
    view(bytes, DOWN + DOWN + DOWN + DOWN + UP);
    EXPECT_EQ(viewer.top, 4 + 80 * 2);
    // Farther: 240 characters back.
    host_reset_input();
    view(bytes, DOWN + DOWN + DOWN + DOWN + DOWN + DOWN + UP);
    EXPECT_EQ(viewer.top, 4 + 80 * 5 - 240);
}

// ---- The search --------------------------------------------------------------------------------------

TEST_F(Viewer, SearchIgnoresCaseAndGoesOn)
{
    std::string bytes = "first\nxx abc\nABC\naBc\n" + lines(60, "\n");
    view(bytes, F(7) + "abc" + ENTER);
    EXPECT_TRUE(viewer.has_match);
    EXPECT_EQ(viewer.match_position, 9);
    // One row up from the match: the start of its line.
    EXPECT_EQ(text(2), "xx abc");
    EXPECT_EQ(attr(4, 2), 0x30);
    EXPECT_EQ(attr(6, 2), 0x30);
    EXPECT_EQ(attr(3, 2), 0x1B);
    EXPECT_EQ(attr(7, 2), 0x1B);
    EXPECT_EQ(viewer.search_text, "abc");

    host_reset_input();
    view(bytes, F(7) + ENTER + "\x1b[18;2~");  // F7 Enter, then Shift-F7
    EXPECT_EQ(viewer.match_position, 13);
    host_reset_input();
    view(bytes, F(7) + ENTER + "\x1b[18;2~" + "\x1b[18;2~");
    EXPECT_EQ(viewer.match_position, 17);
    EXPECT_EQ(text(3), "aBc");
    // After scrolling the search starts at the top of the screen again.
    host_reset_input();
    view(bytes, F(7) + ENTER + "\x1b[18;2~" + DOWN + "\x1b[18;2~");
    EXPECT_EQ(viewer.match_position, 13);
    // Esc in the field changes nothing.
    host_reset_input();
    view(bytes, F(7) + "zzz\x1b" "\x1b[18;2~");
    EXPECT_EQ(viewer.search_text, "abc");
    reset_viewer_state();
}

TEST_F(Viewer, SearchWithoutAMatch)
{
    std::string bytes = lines(100, "\r\n");
    view(bytes, PGDN + F(7) + "nowhere" + ENTER + "k");
    EXPECT_FALSE(viewer.has_match);
    EXPECT_FALSE(viewer.search_active);
    EXPECT_EQ(text(2), "line 22");  // back where the search started
    // A text across the 10000-byte blocks is found.
    std::string big = std::string(9998, '.') + "NEEDLE" + std::string(100, '.');
    host_reset_input();
    view(big, F(7) + "needle" + ENTER);
    EXPECT_TRUE(viewer.has_match);
    EXPECT_EQ(viewer.match_position, 9998);
    // An empty search text does nothing.
    host_reset_input();
    viewer.search_text.clear();
    view(bytes, "\x1b[18;2~");
    EXPECT_FALSE(viewer.search_active);
    reset_viewer_state();
}

// ---- A file still being written ------------------------------------------------------------------

TEST_F(Viewer, AGrowingFileIsAskedForMoreBytes)
{
    std::string bytes = lines(400, "\n");
    std::string path = write("g", bytes);
    int h = host_open_regular(path);
    ASSERT_GT(h, 0);
    view_file(0, 0, 0, 1);
    // A page past the bytes there: more needed at once.
    EXPECT_EQ(view_file(h, 100, bytes.size(), 0), 0);
    EXPECT_NE(row_text(11).find(gb("等待")), std::string::npos);
    // End waits until the whole file is there.
    push(END);
    EXPECT_EQ(view_file(h, 3000, bytes.size(), 0), 0);
    EXPECT_TRUE(viewer.go_to_end);
    push("");
    EXPECT_EQ(view_file(h, bytes.size(), bytes.size(), 0), -1);
    EXPECT_EQ(text(2), "line 378");
    host_close(h);
}

TEST_F(Viewer, ASearchGoesOnWhenMoreBytesCome)
{
    std::string bytes = std::string(30000, '-') + "\nneedle\n";
    std::string path = write("s", bytes);
    int h = host_open_regular(path);
    ASSERT_GT(h, 0);
    view_file(0, 0, 0, 1);
    push(F(7) + "needle" + ENTER);
    EXPECT_EQ(view_file(h, 20000, bytes.size(), 0), 0);
    EXPECT_TRUE(viewer.search_active);
    EXPECT_GE(viewer.search_resume, 19000);
    EXPECT_EQ(view_file(h, bytes.size(), bytes.size(), 0), -1);
    EXPECT_TRUE(viewer.has_match);
    EXPECT_EQ(viewer.match_position, 30001);
    host_close(h);
    reset_viewer_state();
}

// ---- Files on disk ----------------------------------------------------------------------------------

TEST_F(Viewer, OnlyRegularFilesAreOpened)
{
    std::string fifo = dir_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(view_disk_file(fifo, gb("%#I%`显示  %s")), -1);  // never waits for a writer
    EXPECT_EQ(view_disk_file(dir_.path(), gb("%#I%`显示  %s")), -1);
    EXPECT_EQ(view_disk_file(dir_ / "missing", gb("%#I%`显示  %s")), -1);
    std::string file = write("plain.txt", "hello\n");
    EXPECT_EQ(view_disk_file(file, gb("%#I%`显示  %s")), 0);
    EXPECT_EQ(text(2), "hello");
    EXPECT_EQ(cells(1, 3, 8), gb("显示  "));
    // A long name ends before the column indicator.
    std::string longer = write(std::string(100, 'n'), "x");
    EXPECT_EQ(view_disk_file(longer, gb("%#I%`显示  %s")), 0);
    EXPECT_EQ(cells(1, 60, 63), gb("列  "));
}

TEST_F(Viewer, MouseOnTheKeyBarAndTheScreen)
{
    std::string bytes = lines(100, "\n");
    // A click on the key bar under F4 (columns 24..31): hex mode.
    view(bytes, click(26, 24));
    EXPECT_EQ(viewer.hex, 1);
    host_reset_input();
    view(bytes, click(26, 24));
    EXPECT_EQ(viewer.hex, 0);
    // The lower part of the screen scrolls down, the upper up.
    host_reset_input();
    view(bytes, click(40, 20) + click(40, 20));
    EXPECT_EQ(text(2), "line 2");
    host_reset_input();
    view(bytes, click(40, 20) + click(40, 2));
    EXPECT_EQ(text(2), "line 0");
    reset_viewer_state();
}

TEST_F(Viewer, HelpBox)
{
    view("abc", F(1) + "k");
    // The next page drew over the box after the key.
    EXPECT_EQ(text(2), "abc");
}

} // namespace
