// The viewer. Pages are read with positioned reads (the file position is never moved) and
// only up to the bytes available; each page is laid out into cells and written straight
// into the screen.
#include "shell/viewer.h"
#include "frame/fatal.h"
#include "host/host.h"
#include "host/keyboard.h"
#include "ui/line_editor.h"
#include "ui/message.h"
#include "ui/state.h"
#include "ui/toolkit.h"

#include <algorithm>
#include <cstring>

// Outlives a call of view_file: during an extraction the viewer returns when it lacks bytes and
// goes on from here at the next call. top is the file offset of the first row shown; go_to_end and
// search_active are requests that stay pending until enough bytes have come.
ViewerState viewer;

void reset_viewer_state() { viewer = ViewerState{}; }

namespace {

constexpr uint8_t TEXT_ATTR = 0x1B;

// line_end 0 means the pair CR LF, 1 a lone CR, 2 a lone LF. In mode 0 a single CR or LF is
// ordinary data, and so is a CR that is the last byte read. length is written only when the result
// is true.
bool is_line_end_at(const uint8_t* data, size_t n, size_t i, int line_end, size_t* length)
{
    if (i >= n)
        return false;
    if (line_end == 0) {
        if (data[i] == 13 && i + 1 < n && data[i + 1] == 10) {
            *length = 2;
            return true;
        }
        return false;
    }
    if (data[i] == (line_end == 1 ? 13 : 10)) {
        *length = 1;
        return true;
    }
    return false;
}

// The bytes just before index j end a line.
bool line_end_before(const uint8_t* data, size_t j, int line_end)
{
    if (line_end == 0)
        return j >= 2 && data[j - 2] == 13 && data[j - 1] == 10;
    return j >= 1 && data[j - 1] == (line_end == 1 ? 13 : 10);
}

uint32_t byte_cell(uint8_t b, uint8_t attr)
{
    uint32_t cell = video_cell(b, attr);
    // A control of the file is shown as its glyph, never sent to the terminal.
    if (b < 0x20 || b == 0x7F)
        cell |= CELL_GRAPHIC;
    return cell;
}

// The viewing in progress.
struct Viewing {
    int handle = 0;
    uint64_t available = 0;
    uint64_t total = 0;
    bool complete() const { return available >= total; }
};

// Reads up to count bytes from offset, never beyond the bytes available.
size_t read_view(const Viewing& v, int64_t offset, uint8_t* buffer, size_t count)
{
    // An offset at or behind the available bytes gives 0, not an error. Callers take a short count
    // as the sign that the bytes ran out.
    if (offset < 0 || uint64_t(offset) >= v.available)
        return 0;
    uint64_t room = v.available - uint64_t(offset);
    if (count > room)
        count = size_t(room);
    long got = host_read_at(v.handle, buffer, count, offset);
    if (got < 0)
        fatal_exit(ERR_READ, EXIT_FATAL);  // the file layer's disk read error

    return size_t(got);
}

void put_row(int row, const uint32_t* cells)
{
    screen_goto(1, row);
    for (int c = 0; c < 80; c++)
        screen_put(cells[c]);
}

// Program text (GB2312) straight into cells: used for the rows whose last cell is the
// screen's last one, which the printer would scroll.
void put_text(int column, int row, const char* text, uint8_t attr)
{
    // One byte is one cell, and a GB2312 character is two bytes in two cells, so counting bytes
    // keeps the column right and stops the text after column 80.
    screen_goto(column, row);
    for (const char* p = text; *p && column <= 80; p++, column++)
        screen_put(video_cell(uint8_t(*p), attr));
}

void viewer_draw_key_bar()
{
    int r = screen_rows;
    uint8_t bar = color_on ? 0x30 : 0x70;
    screen_goto(1, r);
    screen_fill(video_cell(' ', bar), 80);
    // Each label names the mode its key leads to, not the present one. With line_end 0 (CR LF) it
    // reads CR, because F6 goes on to 1; with wrap 0, where rows break at 80 cells, F2 offers not
    // wrapping.
    std::string line = std::string(gb("帮  助")) + "  " + (viewer.wrap == 0 ? gb("不换行") : gb("换  行")) +
                       "          " + (viewer.hex == 0 ? gb("16进制") : gb("文本  ")) + "          " +
                       (viewer.line_end == 0   ? "CR    "
                        : viewer.line_end == 1 ? "LF    "
                                               : "CR/LF ") +
                       "  " + gb("查  找") + "                   " + gb("返  回");
    put_text(2, r, line.c_str(), bar);
    for (int i = 0; i < 10; i++) {
        std::string digits = std::to_string(i + 1);
        put_text(8 * i + 1, r, digits.c_str(), 0x07);
        if (i > 0)
            put_text(8 * i, r, " ", 0x07);
    }
    ui_refresh();
}

void draw_column()
{
    message_printf(gb("%#I%`列  %-3d"), 60, 1, viewer.column);
}

// Scrolls by n logical rows (negative: up).
void viewer_scroll(const Viewing& v, int n)
{
    // Moving drops the match, so code that wants to keep one must set it after the scroll, as
    // viewer_search does.
    viewer.has_match = false;
    if (viewer.hex) {
        // top may come unaligned from text mode, so it is cut to a multiple of 16 after the move:
        // from 37, one row down gives 53 and then 48.
        int64_t t = viewer.top + 16 * int64_t(n);
        t = std::clamp<int64_t>(t, 0, int64_t(v.total));
        viewer.top = t - t % 16;
        return;
    }
    if (n > 0) {
        // 320 bytes a row are enough: text_row uses at most 240 characters and a two-byte line
        // end, since each character or tab moves it on by at least one cell.
        viewer.page.resize(size_t(n) * 320);
        size_t m = read_view(v, viewer.top, viewer.page.data(), viewer.page.size());
        size_t at = 0;
        for (int k = 0; k < n && at < m; k++) {
            bool past;
            at = text_row(viewer.page.data(), m, at, viewer.wrap, viewer.line_end, 0, &past);
        }
        viewer.top += int64_t(std::min(at, m));
        return;
    }
    // Room for the 320 characters previous_row_start looks back over, plus the two bytes of a CR
    // LF standing just before top.
    uint8_t back[322];
    for (int k = 0; k < -n && viewer.top > 0; k++) {
        size_t m = size_t(std::min<int64_t>(viewer.top, int64_t(sizeof back)));
        size_t got = read_view(v, viewer.top - int64_t(m), back, m);
        if (got < m) {
            // The bytes before top are there: a short read is the file changing under us.
            viewer.top = std::max<int64_t>(0, viewer.top - 240);
            continue;
        }
        // When top equals m the block begins at offset 0 of the file, so its first byte surely
        // starts a line; otherwise it may lie in the middle of one.
        viewer.top = previous_row_start(back, m, viewer.top, viewer.top == int64_t(m), viewer.wrap, viewer.line_end);
    }
}

// Draws rows 2..R-1 from top; true when the page ran past the bytes read.
bool viewer_draw_page(const Viewing& v)
{
    int rows = screen_rows - 2;
    size_t want = size_t(viewer.wrap ? 240 : 80) * size_t(screen_rows);
    viewer.page.resize(std::max(want, size_t(16) * size_t(rows)));
    size_t m = read_view(v, viewer.top, viewer.page.data(), want);
    const uint8_t* data = viewer.page.data();
    // The choice is made once per file and waits for 500 bytes unless the file is complete. CR and
    // LF both present give 0, CR alone 1, LF alone 2; with neither, the setting carried over from
    // the file before stays.
    if (viewer.detect_line_ends && (m >= 500 || v.complete())) {
        viewer.detect_line_ends = false;
        size_t look = std::min<size_t>(m, 500);
        bool cr = memchr(data, 13, look) != nullptr, lf = memchr(data, 10, look) != nullptr;
        if (cr)
            viewer.line_end = lf ? 0 : 1;
        else if (lf)
            viewer.line_end = 2;
        viewer_draw_key_bar();
    }
    // Without a match both ends are 0, and the half-open range from 0 to 0 marks nothing.
    int64_t match_from = viewer.has_match ? viewer.match_position : 0;
    int64_t match_to = viewer.has_match ? viewer.match_position + viewer.match_length : 0;
    uint32_t cells[80];
    bool ran_past = false;
    int64_t after_last;
    if (viewer.hex) {
        for (int r = 0; r < rows; r++) {
            size_t from = size_t(16) * size_t(r);
            size_t here = from < m ? std::min<size_t>(16, m - from) : 0;
            // Rows behind the bytes read are still drawn, with a count of 0, so that they wipe
            // what the last page left there. The min keeps the pointer inside the buffer.
            hex_row(data + std::min(from, m), here, viewer.top + int64_t(from), v.total, cells, match_from, match_to,
                    color_on);
            put_row(r + 2, cells);
        }
        ran_past = m < size_t(16) * size_t(rows);
        after_last = viewer.top + int64_t(std::min(m, size_t(16) * size_t(rows)));
    } else {
        size_t at = 0;
        uint8_t match_attr = color_on ? 0x30 : 0x70;
        for (int r = 0; r < rows; r++) {
            bool past = false;
            // Each row starts at the index the one before returned. Once the bytes are used up, at
            // stays put and the remaining rows come out blank.
            at = text_row(data, m, at, viewer.wrap, viewer.line_end, viewer.column, &past, cells, viewer.top,
                          match_from, match_to, match_attr);
            ran_past = ran_past || past;
            put_row(r + 2, cells);
        }
        after_last = viewer.top + int64_t(std::min(at, m));
    }
    message_printf("%#I%`%3u%%", 75, 1, view_percent(viewer.top, after_last, v.total));
    // Kept for viewer_act, which refuses to scroll down from a page that shows the end. The same
    // value is returned so that view_file can go back for more bytes.
    viewer.page_reached_end = ran_past;
    ui_refresh();
    return ran_past;
}

// Folds ASCII letters only. The bytes of a GB2312 character are 0xA1 or higher and pass unchanged.
uint8_t upper(uint8_t b) { return b >= 'a' && b <= 'z' ? uint8_t(b - 32) : b; }

// Looks for the search text from the match remembered, else from where an earlier search
// stopped, else from top. 1 on a match; 0 when the bytes ran out (the search stays active).
int viewer_search(const Viewing& v)
{
    const std::string& text = viewer.search_text;
    size_t len = text.size();
    // After a match the search starts behind its last byte, so matches do not overlap: "aa" in
    // "aaaa" is found at 0 and then at 2.
    int64_t at = viewer.has_match ? viewer.match_position + viewer.match_length
                 : viewer.search_resume >= 0 ? viewer.search_resume
                                             : viewer.top;
    viewer.page.resize(10001);
    // The text must not be empty here; view_file clears search_active for an empty text before it
    // calls.
    uint8_t first = upper(uint8_t(text[0]));
    for (;;) {
        size_t n = read_view(v, at, viewer.page.data(), 10000);
        const uint8_t* block = viewer.page.data();
        // Fewer bytes than the text are left, so no match can start here yet. The place is
        // remembered, and a later call with more bytes goes on from it without reading the earlier
        // part again.
        if (n < len) {
            viewer.search_resume = at;
            return 0;
        }
        for (size_t i = 0; i + len <= n; i++) {
            if (upper(block[i]) != first)
                continue;
            size_t k = 1;
            while (k < len && upper(block[i + k]) == upper(uint8_t(text[k])))
                k++;
            if (k < len)
                continue;
            viewer.search_active = false;
            viewer.search_resume = -1;
            viewer.top = at + int64_t(i);
            viewer_scroll(v, -1);  // the match on the second text row
            viewer.has_match = true;
            viewer.match_position = at + int64_t(i);
            viewer.match_length = int(len);
            return 1;
        }
        // The next block overlaps this one, so that a text across the boundary is found.
        at += int64_t(n - len + 1);
    }
}

void help_box()
{
    draw_box(9, 6, 71, 20, 3, gb("帮助"));
    message_printf(gb("%#i%`%^VEX 浏览器"), 1, 8);
    message_printf(gb("%#i%`光标移动方法   "), 15, 10);
    message_printf(gb("%#i%`有关的功能键 "), 41, 10);
    struct Line {
        const char* text;
        int arrow;
    };
    const Line left[] = {{"%#i上一行        ", 0x18}, {"%#i下一行        ", 0x19}, {"%#i字符左边      ", 0x1B},
                         {"%#i字符右边      ", 0x1A}, {"%#i上一页        PgUp", 0},  {"%#i下一页        PgDn", 0},
                         {"%#i文件头        Home", 0},  {"%#i文件尾        End", 0}};
    // The labels fill 14 cells from column 16, so an arrow at column 30 lines up with key names
    // such as PgUp. The arrow codes lie in the control range and are put as glyphs instead of
    // text.
    for (int i = 0; i < 8; i++) {
        message_printf((std::string("%`") + gb(left[i].text)).c_str(), 16, 11 + i);
        if (left[i].arrow) {
            screen_goto(30, 11 + i);
            screen_put(pc_glyph(left[i].arrow, 0x30));
        }
    }
    const char* right[] = {"%#iF1     帮助",
                           "%#iF2     切换 换行/不换行  ",
                           "%#iF4     切换文本/16进制",
                           "%#iF6     选择行尾显示当时   ",
                           "%#iF7     查找字符串   ",
                           "%#iShift-F7  继续查找字符串 ",
                           "%#iF10    返  回"};
    for (int i = 0; i < 7; i++)
        message_printf((std::string("%`") + gb(right[i])).c_str(), 42, 11 + i);
    wait_for_key(0);
}

// F7: the search text in the layout of the input dialog, stored only on Enter.
bool edit_search_text()
{
    save_screen();
    centred_box(64, 2, 7, gb("查  找"));
    message_printf("%`", 11, 200);
    std::string edited;
    int r = line_editor(edited, viewer.search_text, 60, 0, 3, nullptr, 79);
    restore_screen();
    if (r != EDIT_ACCEPTED)
        return false;
    viewer.search_text = edited;
    return true;
}

// Waits for a key, or turns the mouse into one (0 when nothing is to be done).
int viewer_key()
{
    static uint32_t last_repeat = 0;
    for (;;) {
        ui_refresh();
        if ((host_mouse_state().buttons & 7) == 0)
            viewer.mouse_released = true;
        // With a mouse the wait is short, so that the button is polled often enough to repeat
        // while it is held. A waiting key goes before the mouse.
        if (host_key_waiting(mouse_present ? 25 : 200))
            return read_key();
        if (!mouse_present)
            continue;
        int x, y;
        int buttons = mouse_position(x, y);
        int px, py;
        int presses = mouse_pressed(0, px, py);
        if (buttons == 0 && presses == 0) {
            viewer.mouse_released = true;
            continue;
        }
        // A new press counts at the position reported with it, not where the pointer is now, and
        // it skips the repeat delay.
        if (presses > 0) {
            x = px;
            y = py;
        } else if (!(buttons & 1) || clock_ms() - last_repeat < 50) {
            continue;  // a held button repeats at most every 50 ms
        }
        last_repeat = clock_ms();
        int r = screen_rows;
        // Mouse rows count from 0, so r - 1 is the key bar drawn at row r. Columns 0 to 7 give F1,
        // 8 to 15 F2, and so on. Only a new press counts here; a button held over the bar would
        // otherwise switch a mode back and forth.
        if (y == r - 1) {
            if (!viewer.mouse_released || presses == 0)
                continue;
            mouse_wait_release();
            viewer.mouse_released = true;
            return KEY_F1 + std::min(x / 8, 9);
        }
        // The rest of the screen acts as arrow keys. With 25 rows, rows 0 to 8 scroll up and 16 to
        // 24 down; in between, the left and right parts shift the text, and the middle does
        // nothing.
        if (y < r / 2 - 3)
            return KEY_UP;
        if (y > r / 2 + 3)
            return KEY_DOWN;
        if (x <= 29)
            return KEY_LEFT;
        if (x >= 61)
            return KEY_RIGHT;
    }
}

// Carries out a key; false when the user leaves.
bool viewer_act(const Viewing& v, int key)
{
    // One row less than the page shows, so that a row of the old page stays in view: 22 of 23 on a
    // 25-row screen.
    int page = screen_rows - 3;
    switch (key) {
    case KEY_ESC:
    case KEY_F1 + 9:
    case KEY_END_OF_INPUT:
    case KEY_CTRL_C: return false;
    case KEY_ALT_J:
        if (dos_shell_hook)
            dos_shell_hook();
        break;
    case KEY_F1: help_box(); break;
    case KEY_F1 + 1:
        viewer.wrap = 1 - viewer.wrap;
        viewer_draw_key_bar();
        break;
    case KEY_F1 + 3:
        viewer.hex = 1 - viewer.hex;
        viewer_draw_key_bar();
        break;
    case KEY_F1 + 5:
        viewer.line_end = viewer.line_end >= 2 ? 0 : viewer.line_end + 1;
        viewer_draw_key_bar();
        break;
    case KEY_F1 + 6:
        if (!edit_search_text())
            break;
        [[fallthrough]];
    case KEY_SHIFT_F1 + 6:
        // F7 and Shift-F7 only set up the search; view_file runs it on its next round.
        // search_start keeps the present top, to which the view returns if nothing is found.
        viewer.search_active = !viewer.search_text.empty();
        viewer.search_start = viewer.top;
        viewer.search_resume = -1;
        break;
    case KEY_HOME:
    case KEY_CTRL_HOME:
    case KEY_CTRL_PGUP:
        // Home does not go through viewer_scroll, so it must drop the match itself. The next
        // search then begins at the top instead of behind the old match.
        viewer.top = 0;
        viewer.has_match = false;
        break;
    case KEY_UP: viewer_scroll(v, -1); break;
    case KEY_PGUP: viewer_scroll(v, -page); break;
    case KEY_DOWN:
        if (!viewer.page_reached_end)
            viewer_scroll(v, 1);
        break;
    case KEY_PGDN:
        if (!viewer.page_reached_end)
            viewer_scroll(v, page);
        break;
    case KEY_END:
    case KEY_CTRL_END:
    // Only a request: the end can be laid out once the whole file is there, so view_file carries
    // it out then.
    case KEY_CTRL_PGDN: viewer.go_to_end = true; break;
    case KEY_LEFT:
        if (!viewer.hex && viewer.column > 0)
            viewer.column--;
        break;
    case KEY_RIGHT:
        if (!viewer.hex && viewer.column < 120)
            viewer.column++;
        break;
    // Steps of 40 held within 0 to 120: 100 goes to 60, 20 and 0; rightwards, 80 goes to 120.
    case KEY_CTRL_LEFT: viewer.column = viewer.column < 41 ? 0 : viewer.column - 40; break;
    case KEY_CTRL_RIGHT: viewer.column = viewer.column > 79 ? 120 : viewer.column + 40; break;
    default: break;
    }
    return true;
}

} // namespace

// Lays out one row from start and returns the index where the next begins. With cells null it only
// measures, so scrolling and drawing share the same rules for where rows break.
size_t text_row(const uint8_t* data, size_t n, size_t start, int wrap, int line_end, int column, bool* ran_past,
                uint32_t* cells, int64_t base, int64_t match_from, int64_t match_to, uint8_t match_attr)
{
    const int width = wrap ? 240 : 80;
    if (cells)
        for (int c = 0; c < 80; c++)
            cells[c] = video_cell(' ', TEXT_ATTR);
    *ran_past = false;
    size_t i = start;
    int p = 0;
    for (;;) {
        if (i >= n) {
            *ran_past = true;  // past the bytes read everything is blank
            return i;
        }
        // Tested before the width, so that a line of exactly 80 characters takes its line end
        // along and leaves no empty row behind it.
        size_t le = 0;
        if (is_line_end_at(data, n, i, line_end, &le))
            return i + le;
        if (p >= width)
            return i;  // the row is full: the line goes on in the next one
        uint8_t b = data[i];
        if (b == 9) {
            // A tab moves to the next multiple of 8, from 5 to 8 and from 8 to 16, but not beyond
            // the row. The cells it passes keep their blanks.
            p = std::min((p / 8 + 1) * 8, width);
            i++;
            continue;
        }
        // p counts from the left edge of the row, whatever the sideways shift: with column 40, the
        // character at p 45 lands in cell 5.
        int sc = p - column;
        if (cells && sc >= 0 && sc < 80) {
            int64_t offset = base + int64_t(i);
            bool in_match = offset >= match_from && offset < match_to;
            cells[sc] = byte_cell(b, in_match ? match_attr : TEXT_ATTR);
        }
        p++;
        i++;
    }
}

// data holds the n bytes just before offset s. Tabs and row breaks can be counted only forwards,
// so this walks back to the start of the line and then lays out its rows until the last one before
// s.
int64_t previous_row_start(const uint8_t* data, size_t n, int64_t s, bool at_file_start, int wrap, int line_end)
{
    if (s <= 0 || n == 0)
        return 0;
    size_t i = n;
    // Step back over the line end that ends the line before.
    if (line_end_before(data, i, line_end))
        i -= line_end == 0 ? 2 : 1;
    size_t limit = i > 320 ? i - 320 : 0;
    size_t j = i;
    bool found = false;
    while (j > limit) {
        if (line_end_before(data, j, line_end)) {
            found = true;
            break;
        }
        j--;
    }
    if (!found && j == 0 && at_file_start)
        found = true;
    if (!found)
        return std::max<int64_t>(0, s - 240);  // a line longer than 320 characters
    // The last logical row of that line that starts before s.
    size_t row = j, last = j;
    // Example: a 200-character line with CR LF, 80 cells wide, s right behind it and n 202. Rows
    // start at 0, 80 and 160, the next at 202, so last is 160 and the result is s - 42.
    while (row < n) {
        last = row;
        bool past;
        row = text_row(data, n, row, wrap, line_end, 0, &past);
    }
    return s - int64_t(n) + int64_t(last);
}

void hex_row(const uint8_t* data, size_t n, int64_t o, uint64_t total, uint32_t* cells, int64_t match_from,
             int64_t match_to, bool colour)
{
    static const char digits[] = "0123456789ABCDEF";
    for (int c = 0; c < 80; c++)
        cells[c] = video_cell(' ', TEXT_ATTR);
    // With up to eight offset digits, the offset and colon take cells 0 to 8, the hex pairs start
    // at 11, the bar stands at 35 and the characters fill 63 to 78. Longer offsets can push the
    // row to the right; put then drops what passes cell 79.
    int at = 0;
    auto put = [&](uint32_t cell) {
        if (at < 80)
            cells[at] = cell;
        at++;
    };
    if (o >= 0 && uint64_t(o) < total) {
        char hex[17];
        int len = 0;
        uint64_t value = uint64_t(o);
        // Digits come out lowest first, are padded to eight and then written backwards: 0x1A0
        // becomes 000001A0. The do loop gives offset 0 its one digit.
        do {
            hex[len++] = digits[value & 15];
            value >>= 4;
        } while (value);
        while (len < 8)
            hex[len++] = '0';
        for (int k = len - 1; k >= 0; k--)
            put(video_cell(hex[k], TEXT_ATTR));
        put(video_cell(':', TEXT_ATTR));
        while (at < 11)
            put(video_cell(' ', TEXT_ATTR));
    } else {
        at = 11;
    }
    uint8_t hex_match = colour ? 0x30 : 0x70;
    auto matched = [&](size_t k) {
        int64_t offset = o + int64_t(k);
        return offset >= match_from && offset < match_to;
    };
    for (size_t k = 0; k < 16; k++) {
        if (k < n) {
            uint8_t attr = matched(k) ? hex_match : TEXT_ATTR;
            put(video_cell(digits[data[k] >> 4], attr));
            put(video_cell(digits[data[k] & 15], attr));
        } else {
            // Missing bytes still move at on, so the character column stays in place on a short
            // last row.
            at += 2;
        }
        at++;
        if (k == 7) {
            if (n > 7)
                put(pc_glyph(0xB3, TEXT_ATTR));
            else
                at++;
            at++;
        }
    }
    at += 2;
    for (size_t k = 0; k < 16; k++) {
        if (k < n)
            put(byte_cell(data[k], matched(k) ? 0x30 : TEXT_ATTR));
        else
            at++;
    }
}

unsigned view_percent(int64_t top, int64_t after_last, uint64_t total)
{
    // At the top of the file the result is 0, even when the whole file fits on the page.
    if (top <= 0 || total == 0)
        return 0;
    uint64_t a = uint64_t(std::max<int64_t>(after_last, 0)), t = total;
    // Cutting both numbers first keeps a * 100 from exceeding the original a, so it cannot
    // overflow. For 1234567 of 2000000 this gives 1234500 / 20000, which is 61.
    if (a > 10000) {
        a /= 100;
        t /= 100;
    }
    if (t == 0)
        return 0;
    uint64_t p = a * 100 / t;
    return unsigned(std::min<uint64_t>(p, 100));
}

// With prepare 1 it resets the view, draws the empty frame and returns. Otherwise it handles keys
// until the user leaves (-1) or it needs bytes not yet available (0); a complete file therefore
// never returns 0.
int view_file(int handle, uint64_t available, uint64_t total, int prepare)
{
    if (prepare == 1) {
        // The modes and the search text carry over to the next file; position, match and pending
        // requests start afresh.
        int wrap = viewer.wrap, hex = viewer.hex, line_end = viewer.line_end;
        std::string text = viewer.search_text;
        viewer = ViewerState{};
        viewer.wrap = wrap;
        viewer.hex = hex;
        viewer.line_end = line_end;
        viewer.search_text = text;
        select_window(0);
        clear_area(0);
        message_printf("%#I%`%80s", 1, 1, "");
        draw_column();
        viewer_draw_key_bar();
        mouse_wait_release();
        return 0;
    }
    Viewing v{handle, std::min(available, total), total};
    select_window(0);
    mouse_show();
    for (;;) {
        if (viewer.go_to_end && v.complete()) {
            // The last page is found from behind: top goes to the end of the file and is scrolled
            // back by one page of rows.
            viewer.top = int64_t(v.total);
            viewer_scroll(v, -(screen_rows - 3));
            viewer.go_to_end = false;
        }
        if (viewer.go_to_end)
            break;  // the end is not there yet
        if (viewer.search_active && viewer.search_text.empty())
            viewer.search_active = false;
        // An unfinished search returns to the caller for more bytes and stays active. On a
        // complete file it falls through to the not-found branch below.
        if (viewer.search_active && !viewer_search(v) && !v.complete())
            break;
        if (!viewer.search_active && viewer_draw_page(v) && !v.complete())
            break;
        // A failed search takes two rounds: the first puts top back and sets not_found, the second
        // draws that page and shows the message over it. One more round draws the page again.
        if (viewer.not_found) {
            viewer.not_found = false;
            timed_message_box(gb("查  找"), gb("查找的字符串没有发现   "), 1007, 2000);
            continue;
        }
        if (v.complete() && viewer.search_active) {
            viewer.search_active = false;
            viewer.search_resume = -1;
            viewer.top = viewer.search_start;
            viewer.not_found = true;
            continue;
        }
        if (!viewer_act(v, viewer_key()))
            return -1;
        draw_column();
    }
    message_box(gb("等待"), "Extracting", 7);
    ui_refresh();
    return 0;
}

int view_disk_file(const std::string& path, const char* title_format)
{
    int h = host_open_regular(path);
    if (h < 0)
        return -1;
    HostFileInfo info;
    uint64_t size = host_handle_info(h, info) == 0 ? info.size : 0;
    // The preparing call blanks row 1, so the title must be written after it.
    view_file(0, 0, 0, 1);
    view_title(title_format, path);
    int r = view_file(h, size, size, 0);
    host_close(h);
    // view_file reports leaving as -1, but here -1 means that the file could not be opened, so
    // leaving becomes 0.
    return r < 0 ? 0 : r;
}

void view_title(const char* format, const std::string& name, int prefix_cells)
{
    // The title has columns 3 to 59, 57 cells, because the column display starts at 60.
    // prefix_cells is what the format's own text takes: with 5, the name gets 52.
    int room = 59 - 3 + 1 - prefix_cells;
    std::string cut;
    for (size_t i = 0; i < name.size();) {
        size_t len = 1;
        // Steps over whole UTF-8 characters, a lead byte with its continuation bytes, so that the
        // cut does not split one.
        if (uint8_t(name[i]) >= 0xC0)
            while (i + len < name.size() && (uint8_t(name[i + len]) & 0xC0) == 0x80)
                len++;
        std::string more = cut + name.substr(i, len);
        if (int(host_text_columns(more)) > room)
            break;
        cut = more;
        i += len;
    }
    message_printf(format, 3, 1, cut);
}
