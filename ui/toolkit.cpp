// The text UI toolkit. In window mode the screen is the cell buffer of host/screen.h and
// text goes into the current window with the console's rules; in standard-output mode
// boxes are new lines, choice bars print their choices as text and read keys from standard
// input.
#include "ui/toolkit.h"
#include "host/host.h"
#include "host/keyboard.h"
#include "host/screen.h"
#include "ui/line_editor.h"
#include "ui/message.h"
#include "ui/state.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {
UiOptions default_ui_options;
} // namespace

UiOptions* ui_options = &default_ui_options;
int screen_rows = 25;
int screen_columns = 80;
bool monochrome = false;
int last_choice = 0;
bool box_shadows = true;
bool mouse_present = false;
bool mouse_shown = false;
bool output_redirected = false;
uint32_t break_polled_at = 0;
void (*dos_shell_hook)() = nullptr;
bool (*figures_left_out_hook)() = nullptr;

namespace {

// ---- The console: the current window, the cursor, the pen --------------------------------

struct Console {
    int window = 0;
    int left = 1, top = 1, right = 80, bottom = 25;  // the current window, whole-screen cells
    int x = 1, y = 1;                                // the cursor, whole-screen cells
    bool scroll = true;    // writing past the bottom row scrolls the window
    bool graphics = false; // text is written as PC graphics
};

Console con;
bool screen_active = false;
int batch_depth = 0;       // drawing in progress: the refresh waits for its end
int video_offset = 0;      // direct video: cell index into the screen
bool mouse_probed = false;
uint32_t mouse_reports_seen = 0;

// The screen-save buffer: every cell and the console state.
struct SavedScreen {
    bool valid = false;
    std::vector<ScreenCell> cells;
    Console console;
    CursorShape shape = CURSOR_HIDDEN;
};
SavedScreen saved_screen;

bool window_mode() { return screen_active && !std_output_mode(); }

uint8_t text_attr() { return uint8_t((text_foreground & 0x0F) | ((text_background & 0x07) << 4)); }

void set_default_colours()
{
    bool colour = color_on && !std_output_mode();
    text_foreground = colour ? 11 : 7;
    text_background = colour ? 1 : 0;
}

// Monochrome form of a colour pair for cells the toolkit colours itself: a background of
// 15 becomes black on light grey; any other pair black background with foreground 15 when
// the foreground was 15, 14 or 12, else 7.
uint8_t mono_attr(int fg, int bg)
{
    if (bg == 15)
        return 0x70;
    return (fg == 15 || fg == 14 || fg == 12) ? 0x0F : 0x07;
}

struct Batch {
    Batch() { batch_depth++; }
    ~Batch()
    {
        if (--batch_depth == 0)
            ui_refresh();
    }
};

void scroll_window_up()
{
    for (int r = con.top; r < con.bottom; r++)
        for (int c = con.left; c <= con.right; c++)
            host_screen_set_cell(c, r, host_screen_cell(c, r + 1));
    ScreenCell blank{' ', text_attr(), 0};
    for (int c = con.left; c <= con.right; c++)
        host_screen_set_cell(c, con.bottom, blank);
}

// One byte of console output at the cursor: BEL sounds, BS steps back, LF moves down, CR
// goes to the first column, TAB to the next multiple of eight; anything else is written
// and the cursor advances, wrapping at the right edge and scrolling at the bottom.
void put_byte(uint8_t ch, bool glyph = false)
{
    switch (ch) {
    case 7:
        if (!glyph) {
            host_bell();
            return;
        }
        break;
    case 8:
        if (!glyph) {
            if (con.x > con.left)
                con.x--;
            return;
        }
        break;
    case 10:
        if (!glyph) {
            con.y++;
            if (con.y > con.bottom) {
                if (con.scroll)
                    scroll_window_up();
                con.y = con.bottom;
            }
            return;
        }
        break;
    case 13:
        if (!glyph) {
            con.x = con.left;
            return;
        }
        break;
    case 9:
        if (!glyph) {
            do
                put_byte(' ');
            while ((con.x - con.left) % 8 != 0 && con.x != con.left);
            return;
        }
        break;
    default:
        break;
    }
    host_screen_set_cell(con.x, con.y, ScreenCell{ch, text_attr(), uint8_t(con.graphics || glyph ? CELL_PC_GRAPHIC : 0)});
    con.x++;
    if (con.x > con.right) {
        con.x = con.left;
        con.y++;
    }
    if (con.y > con.bottom) {
        if (con.scroll)
            scroll_window_up();
        con.y = con.bottom;
    }
}

void set_window(int left, int top, int right, int bottom)
{
    left = std::clamp(left, 1, screen_columns);
    right = std::clamp(right, left, screen_columns);
    top = std::clamp(top, 1, screen_rows);
    bottom = std::clamp(bottom, top, screen_rows);
    con.left = left;
    con.top = top;
    con.right = right;
    con.bottom = bottom;
    con.x = std::clamp(con.x, left, right);
    con.y = std::clamp(con.y, top, bottom);
}

void clear_window_cells()
{
    ScreenCell blank{' ', text_attr(), 0};
    for (int r = con.top; r <= con.bottom; r++)
        for (int c = con.left; c <= con.right; c++)
            host_screen_set_cell(c, r, blank);
    con.x = con.left;
    con.y = con.top;
}

// Writes text at a position of the whole screen with one attribute, not moving the cursor.
void put_text_at(int column, int row, const std::string& text, uint8_t attr)
{
    for (size_t i = 0; i < text.size(); i++)
        host_screen_set_cell(column + int(i), row, ScreenCell{uint8_t(text[i]), attr, 0});
}

// ---- Hooks of the message printer -------------------------------------------------------------

void hook_write(const char* bytes, size_t count, bool centre, const char* marks)
{
    ui_write_text(bytes, count, centre, marks);
}
void hook_goto(int x, int y) { goto_xy(x, y); }
void hook_select(int n) { select_window(n); }
void hook_bel()
{
    // The BEL character is shown, not sounded: its glyph at the cursor in the current
    // colours.
    put_byte(7, true);
}

// ---- Choices ---------------------------------------------------------------------------------

std::vector<std::string> split_choices(const char* choices)
{
    std::vector<std::string> out;
    const char* p = choices;
    while (*p) {
        if (*p != '_') {
            p++;
            continue;
        }
        p++;
        std::string c;
        while (*p && *p != '_') {
            if (c.size() < 9)
                c += *p;
            p++;
        }
        out.push_back(c);
    }
    return out;
}

std::string trim_right(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// The number of the yes choice ("是", trailing blanks aside) of a bar, or 0.
int yes_choice(const std::vector<std::string>& items)
{
    const std::string yes = gb("是");
    for (size_t i = 0; i < items.size(); i++)
        if (trim_right(items[i]) == yes)
            return int(i) + 1;
    return 0;
}

// The Latin initials answer a bar as well: Y 是, N 不 or 否, A 全, R 改 (改  名), Q 退出 or
// 放弃, each where the bar holds a choice whose text (without blanks around it) begins with
// that word. 0 when the key is no such initial or the bar holds no such choice.
int latin_answer(const std::vector<std::string>& items, int key)
{
    static const struct {
        int letter;
        const char* words[2];
    } initials[] = {
        {'Y', {"是", nullptr}}, {'N', {"不", "否"}},       {'A', {"全", nullptr}},
        {'R', {"改", nullptr}}, {'Q', {"退出", "放弃"}},
    };
    for (const auto& initial : initials) {
        if (initial.letter != key)
            continue;
        for (const char* word : initial.words) {
            if (!word)
                continue;
            std::string w = gb(word);
            for (size_t i = 0; i < items.size(); i++) {
                std::string text = trim_right(items[i]);
                text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
                if (text.compare(0, w.size(), w) == 0)
                    return int(i) + 1;
            }
        }
    }
    return 0;
}

// Draws the bar on a row of the whole screen: each choice is a cell of ten columns, the
// text in brackets (8 columns) and two blanks.
void draw_choice_bar(const std::vector<std::string>& items, int selected, int row)
{
    int n = int(items.size());
    uint8_t chosen = color_on ? 0x30 : mono_attr(0, 15);
    uint8_t other = color_on ? 0x70 : mono_attr(0, 7);
    uint8_t gap = color_on ? 0x70 : mono_attr(0, 7);
    int column = 42 - 5 * n;
    for (int i = 0; i < n; i++) {
        int len = int(items[i].size());
        int before = (8 - len) / 2 - 1;
        int after = 7 - len - (8 - len) / 2;
        std::string cell = "[";
        cell.append(size_t(std::max(before, 0)), ' ');
        cell += items[i];
        cell.append(size_t(std::max(after, 0)), ' ');
        cell += ']';
        put_text_at(column, row, cell, i == selected ? chosen : other);
        put_text_at(column + int(cell.size()), row, "  ", gap);
        column += 10;
    }
    con.x = std::clamp(50 - 5 * n + 10 * selected, 1, screen_columns);
    con.y = row;
}

// ---- Line editing ----------------------------------------------------------------------------

// Start of the character that ends at byte i (a GB2312 pair counts as one character).
size_t char_start_before(const std::string& s, size_t i)
{
    size_t p = 0, last = 0;
    while (p < i) {
        last = p;
        bool pair = uint8_t(s[p]) >= 0xA1 && p + 1 < s.size() && uint8_t(s[p + 1]) >= 0xA1;
        p += pair ? 2 : 1;
    }
    return last;
}

size_t char_end_after(const std::string& s, size_t i)
{
    size_t p = 0;
    while (p <= i && p < s.size()) {
        bool pair = uint8_t(s[p]) >= 0xA1 && p + 1 < s.size() && uint8_t(s[p + 1]) >= 0xA1;
        size_t next = p + (pair ? 2 : 1);
        if (next > i)
            return next;
        p = next;
    }
    return s.size();
}

// A one-line editor on a row of the whole screen: printable bytes are inserted, Backspace
// and Del remove a character, Left, Right, Home and End move; Enter accepts, Esc and the
// end of input cancel. mask: shown in place of every byte.
bool edit_line(int column, int row, int width, std::string& text, size_t max_length, char mask)
{
    uint8_t attr = color_on ? 0x30 : 0x70;
    size_t pos = text.size();
    CursorShape shape = host_screen_cursor_shape();
    cursor_normal();
    bool accepted = false;
    for (;;) {
        size_t first = pos > size_t(width - 1) ? pos - size_t(width - 1) : 0;
        std::string shown = text.substr(first, size_t(width));
        if (mask)
            shown.assign(shown.size(), mask);
        shown.resize(size_t(width), ' ');
        put_text_at(column, row, shown, attr);
        con.x = column + int(pos - first);
        con.y = row;
        int key = read_key();
        if (key == KEY_END_OF_INPUT || key == KEY_ESC || key == KEY_CTRL_C)
            break;
        if (key == KEY_ENTER) {
            accepted = true;
            break;
        }
        if (key == KEY_BACKSPACE) {
            if (pos > 0) {
                size_t start = char_start_before(text, pos);
                text.erase(start, pos - start);
                pos = start;
            }
        } else if (key == KEY_DEL) {
            if (pos < text.size())
                text.erase(pos, char_end_after(text, pos) - pos);
        } else if (key == KEY_LEFT) {
            if (pos > 0)
                pos = char_start_before(text, pos);
        } else if (key == KEY_RIGHT) {
            if (pos < text.size())
                pos = char_end_after(text, pos);
        } else if (key == KEY_HOME) {
            pos = 0;
        } else if (key == KEY_END) {
            pos = text.size();
        } else if (key >= 32 && key < 256 && key != 127 && text.size() < max_length) {
            text.insert(pos, 1, char(key));
            pos++;
        }
    }
    host_screen_set_cursor_shape(shape);
    return accepted;
}

} // namespace

bool window_input_box(const char* title, const std::string& initial, std::string& out, size_t max_length, char mask)
{
    save_screen();
    int title_len = shown_length(title);
    int field = int(std::min<size_t>(max_length, 60));
    field = std::max(field, 20);
    int width = std::max(field + 6, title_len + 8);
    width = std::min(width, 72);
    field = width - 6;
    centred_box(width, 2, 7, title);
    int left = std::max(41 - width / 2, 4);
    int row = ((screen_rows | 1) - 2) / 2 + 1;
    out = initial;
    bool ok = edit_line(left + 3, row, field, out, max_length, mask);
    restore_screen();
    return ok;
}

namespace {

bool read_line_echo(std::string& out, size_t max_length, char mask)
{
    out.clear();
    bool in_window = window_mode();
    bool echo = in_window || host_stdin_is_console();
    auto show = [&](const char* s, size_t n) {
        if (in_window) {
            ui_write_text(s, n, false);
            ui_refresh();
        } else {
            host_console_write(s, n);
        }
    };
    for (;;) {
        int key = read_key();
        if (key == KEY_END_OF_INPUT)
            return !out.empty();
        if (key == KEY_ENTER)
            return true;
        if (key == KEY_ESC)
            return false;
        if (key == 8 || key == 127) {
            if (!out.empty()) {
                out.pop_back();
                if (echo)
                    show("\b \b", 3);
            }
            continue;
        }
        if (key >= 32 && key < 256 && out.size() < max_length) {
            out += char(key);
            if (echo) {
                char c = mask ? mask : char(key);
                show(&c, 1);
            }
        }
    }
}

} // namespace

// ---- Session ---------------------------------------------------------------------------------

bool ui_enter_screen()
{
    if (screen_active)
        return true;
    if (ui_options->std_output)
        return false;
    // A terminal smaller than 80 x 25 gets no windows: the command runs in standard-output
    // mode.
    if (ui_terminal_too_small())
        return false;
    if (!host_screen_open())
        return false;
    screen_columns = 80;
    host_screen_setup(screen_rows);
    con = Console{};
    con.right = screen_columns;
    con.bottom = screen_rows;
    saved_screen = SavedScreen{};
    mouse_probed = false;
    mouse_present = false;
    mouse_shown = false;
    host_screen_set_cursor_shape(CURSOR_HIDDEN);
    window_write_hook = hook_write;
    window_goto_hook = hook_goto;
    window_select_hook = hook_select;
    window_bel_hook = hook_bel;
    screen_active = true;
    ui_refresh();
    return true;
}

void ui_leave_screen()
{
    if (!screen_active)
        return;
    mouse_hide();
    select_window(0);
    text_foreground = 7;
    text_background = 0;
    host_screen_set_cursor_shape(CURSOR_NORMAL);
    host_screen_set_cursor(con.x, con.y);
    host_screen_refresh();
    host_screen_close(true);
    window_write_hook = nullptr;
    window_goto_hook = nullptr;
    window_select_hook = nullptr;
    window_bel_hook = nullptr;
    screen_active = false;
    batch_depth = 0;
}

bool ui_screen_active() { return screen_active; }

bool ui_terminal_too_small() { return host_terminal_smaller_than(25, 80); }

void reset_ui_state()
{
    ui_leave_screen();
    screen_rows = 25;
    screen_columns = 80;
    monochrome = false;
    last_choice = 0;
    box_shadows = true;
    mouse_present = false;
    mouse_shown = false;
    output_redirected = false;
    break_polled_at = 0;
    con = Console{};
    saved_screen = SavedScreen{};
    video_offset = 0;
    mouse_probed = false;
    mouse_reports_seen = 0;
    color_on = true;
    text_foreground = 7;
    text_background = 0;
    reset_line_editor_state();
}

void ui_refresh()
{
    if (!screen_active || batch_depth > 0)
        return;
    host_screen_set_cursor(con.x, con.y);
    host_screen_mouse_tracking(mouse_present && mouse_shown);
    host_screen_refresh();
    if (!(mouse_present && mouse_shown))
        host_mouse_state().buttons = 0;
}

void ui_cursor_up(int rows)
{
    if (!screen_active)
        return;
    con.y = std::max(con.top, con.y - rows);
}

// ---- Screen, windows ---------------------------------------------------------------------------

void read_screen_info()
{
    host_screen_size(screen_rows, screen_columns);
    if (screen_rows > 60)
        screen_rows = 60;
    if (screen_rows < 25)
        screen_rows = 25;
    // The program's screen is 80 columns wide whatever the terminal's width.
    screen_columns = 80;
}

void window_rect(int n, int& left, int& top, int& right, int& bottom)
{
    int r = screen_rows;
    switch (n) {
    case 1: left = 3, top = r - 3, right = 39, bottom = r - 1; break;
    case 2:
        left = 3, top = 3, right = 79;
        bottom = figures_left_out_hook && figures_left_out_hook() ? r - 5 : r - 9;
        break;
    case 3: left = 2, top = r - 7, right = 39, bottom = r - 5; break;
    case 4: left = 43, top = r - 7, right = 79, bottom = r - 5; break;
    case 5: left = 43, top = r - 3, right = 80, bottom = r - 1; break;
    default: left = 1, top = 1, right = 80, bottom = r; break;
    }
}

void select_window(int n)
{
    if (!window_mode() || n < 0 || n > 5)
        return;
    int l, t, r, b;
    window_rect(n, l, t, r, b);
    set_window(l, t, r, b);
    con.window = n;
    if (n == 1) {
        con.x = con.left;
        con.y = std::min(con.top + 2, con.bottom);
    } else if (n == 2) {
        con.x = con.left;
        con.y = con.bottom;
    }
}

int current_window() { return con.window; }
int where_x() { return con.x - con.left + 1; }
int where_y() { return con.y - con.top + 1; }
int cursor_row() { return window_mode() ? where_y() : 0; }

void goto_xy(int x, int y)
{
    if (x < 1 || y < 1 || x > con.right - con.left + 1 || y > con.bottom - con.top + 1)
        return;
    con.x = con.left + x - 1;
    con.y = con.top + y - 1;
}

void ui_write_text(const char* bytes, size_t count, bool centre, const char* marks)
{
    if (!screen_active)
        return;
    // Text from outside the program (marked) is shown in GB2312 where it is valid UTF-8;
    // a marked byte takes a cell even when it is a control.
    std::string text;
    std::string outside;
    if (marks) {
        size_t i = 0;
        while (i < count) {
            size_t end = i + 1;
            while (end < count && (marks[end] != 0) == (marks[i] != 0))
                end++;
            std::string_view run(bytes + i, end - i);
            std::string shown = marks[i] ? gb2312_shown(run) : std::string(run);
            text += shown;
            outside.append(shown.size(), marks[i] ? 1 : 0);
            i = end;
        }
    } else {
        text.assign(bytes, count);
    }
    auto marked = [&](size_t i) { return marks && outside[i]; };
    if (centre) {
        int n = 0;
        for (size_t i = 0; i < text.size(); i++)
            if (uint8_t(text[i]) >= 0x20 || marked(i))
                n++;
        goto_xy(41 - n / 2, where_y());
    }
    for (size_t i = 0; i < text.size(); i++) {
        uint8_t b = uint8_t(text[i]);
        put_byte(b, marked(i) && (b < 0x20 || b == 0x7F));
    }
}

void ui_clear_window()
{
    if (!window_mode())
        return;
    clear_window_cells();
    ui_refresh();
}

bool set_pc_graphics(bool on)
{
    bool old = con.graphics;
    con.graphics = on;
    return old;
}

void clear_area(int kind)
{
    set_default_colours();
    if (!window_mode())
        return;
    Batch batch;
    if (kind == 3) {
        select_window(3);
        screen_goto(4, screen_rows - 5);
        screen_fill(pc_glyph(0xB1, 0x1E), 35);
        return;
    }
    select_window(kind >= 0 && kind <= 5 ? kind : 0);
    clear_window_cells();
}

void draw_frame(int left, int top, int right, int bottom, int fg, int bg, bool double_line)
{
    if (!window_mode())
        return;
    if (top <= 0)
        top = screen_rows + top;
    if (bottom <= 0)
        bottom = screen_rows + bottom;
    const int h = double_line ? 205 : 196, v = double_line ? 186 : 179;
    const int tl = double_line ? 201 : 218, tr = double_line ? 187 : 191;
    const int bl = double_line ? 200 : 192, br = double_line ? 188 : 217;
    Batch batch;
    bool old_scroll = con.scroll;
    bool old_graphics = set_pc_graphics(true);
    con.scroll = false;
    message_printf("%~%`%c%$%c", fg, bg, left, top, tl, h, right - left - 1, tr);
    for (int y = top + 1; y < bottom; y++)
        message_printf("%~%`%c%`%c", fg, bg, left, y, v, right, y, v);
    message_printf("%~%`%c%$%c", fg, bg, left, bottom, bl, h, right - left - 1, br);
    con.scroll = old_scroll;
    set_pc_graphics(old_graphics);
}

void draw_box(int left, int top, int right, int bottom, int colour, const char* title)
{
    if (!window_mode()) {
        if (std_output_mode())
            message_printf("\n");
        return;
    }
    Batch batch;
    bool mouse_was = mouse_shown;
    if (mouse_was)
        mouse_hide();
    left = std::max(left, 4);
    right = std::min(right, 77);
    int bg = color_on ? colour : 0;
    bool shadow = box_shadows && color_on;
    if (shadow)
        set_window(left - 3, top - 1, right + 3, bottom + 1);
    else
        set_window(left, top, right, bottom);
    text_foreground = box_foreground[bg & 7];
    text_background = uint8_t(bg & 7);
    clear_window_cells();
    select_window(0);
    draw_frame(left, top, right, bottom, box_foreground[bg & 7], bg, true);
    if (title && *title) {
        // The title is the program's text, a name in it put there by escape_percent.
        int len = shown_length(title);
        int column = left + (right - left - len) / 2;
        if (column < 2)
            column = 1;
        message_printf((std::string("%~%` ") + title + " ").c_str(), box_foreground[bg & 7], bg, column, top);
    }
    if (shadow) {
        auto darken = [](int c, int r) {
            ScreenCell cell = host_screen_cell(c, r);
            if (c < 1 || c > 80 || r < 1 || r > screen_rows)
                return;
            cell.attr = 0x08;
            host_screen_set_cell(c, r, cell);
        };
        for (int c = left; c <= right + 5; c++)
            darken(c, bottom + 2);
        for (int r = top; r <= bottom + 1; r++) {
            darken(right + 4, r);
            darken(right + 5, r);
        }
    }
    con.x = left;
    con.y = std::min(top + 1, screen_rows);
    set_default_colours();
    if (mouse_was)
        mouse_show();
}

void centred_box(int width, int height, int colour, const char* title)
{
    draw_box(41 - width / 2, ((screen_rows | 1) - height) / 2, 40 + width / 2, ((screen_rows | 1) + height) / 2,
             colour, title);
}

int choice_bar(const char* choices)
{
    mouse_wait_release();
    last_choice = 0;
    std::vector<std::string> items = split_choices(choices);
    int n = int(items.size());
    if (ui_options->assume_yes && yes_choice(items)) {
        last_choice = yes_choice(items);
        return last_choice;
    }
    uint32_t start = clock_ms();
    bool chimed = false;
    bool any_key = false;
    bool in_window = window_mode();
    int bar_row = con.y;
    if (!in_window) {
        std::string line = "   ";
        for (int i = 0; i < n; i++) {
            if (i)
                line += "/";
            line += items[i];
        }
        message_printf("%s", program_text(line.c_str()));
    }
    bool mouse_was = mouse_shown;
    if (in_window)
        mouse_show();
    int selected = 0;
    int result = 0;
    bool redraw = true;
    while (result == 0) {
        if (in_window && redraw) {
            draw_choice_bar(items, selected, bar_row);
            ui_refresh();
            redraw = false;
        }
        if (!key_waiting_for(100)) {
            if (in_window && mouse_present) {
                int column, row;
                int buttons = mouse_position(column, row);
                if (buttons == 1 && row + 1 == bar_row) {
                    int choice = (column + 5 * n - 40) / 10;
                    if (choice >= 0 && choice < n) {
                        selected = choice;
                        draw_choice_bar(items, selected, bar_row);
                        ui_refresh();
                        result = choice + 1;
                        break;
                    }
                }
            }
            if (!any_key && !chimed && clock_ms() - start > 5000) {
                beep(0);
                chimed = true;
            }
            if (in_window)
                ui_refresh();  // a resized terminal is drawn again while the bar waits
            continue;
        }
        int key = upper_key(read_key());
        any_key = true;
        if (key == KEY_END_OF_INPUT || key == KEY_ESC || key == KEY_CTRL_C) {
            result = -1;
            break;
        }
        if (key == KEY_ALT_J) {
            if (dos_shell_hook)
                dos_shell_hook();
            redraw = true;
            continue;
        }
        if (in_window && n > 0) {
            if (key == KEY_TAB || key == KEY_RIGHT) {
                selected = (selected + 1) % n;
                redraw = true;
                continue;
            }
            if (key == KEY_SHIFT_TAB || key == KEY_LEFT) {
                selected = (selected + n - 1) % n;
                redraw = true;
                continue;
            }
            if (key == KEY_ENTER) {
                result = selected + 1;
                break;
            }
        }
        for (int i = 0; i < n; i++)
            if (!items[i].empty() && uint8_t(items[i][0]) == key)
                result = i + 1;
        // A bar whose hot key is a lead byte of a GB2312 pair consumes the trail byte.
        if (result > 0 && key >= 0xA1 && key <= 0xF7)
            drop_trail_byte();
        // The bar's own hot keys come first; else a Latin initial may answer it.
        if (result == 0)
            result = latin_answer(items, key);
        if (result > 0 && in_window) {
            selected = result - 1;
            draw_choice_bar(items, selected, bar_row);
            ui_refresh();
        }
    }
    if (in_window) {
        mouse_wait_release();
        if (!mouse_was)
            mouse_hide();
        ui_refresh();
    }
    last_choice = result;
    return result;
}

void dialog(int colour, const char* title, std::initializer_list<const char*> lines)
{
    // Each line's width: the text measured starts two characters after its last `%` (or
    // at its start); a choice line is 10 columns per choice. A line of width 0 ends the
    // list. The `%%` of a name put into the line (escape_percent) is one column of its text,
    // its `%@x` codes the cells their bytes take, not codes.
    std::vector<const char*> taken;
    int width = int(strlen(title)) + 4;
    for (const char* line : lines) {
        const char* measured = line;
        for (const char* p = line; *p; p++) {
            if (*p != '%')
                continue;
            if (p[1] == '%' || p[1] == '@') {
                p += p[1] == '@' && p[2] ? 2 : 1;
                continue;
            }
            measured = p[1] ? p + 2 : p + 1;
            if (!p[1])
                break;
        }
        int w = 0;
        if (measured[0] == '_') {
            for (const char* p = measured; *p; p++)
                if (*p == '_')
                    w += 10;
        } else {
            for (const char* p = measured; *p;) {
                if (p[0] == '%' && p[1] == '@' && p[2]) {
                    w += shown_code_run(p, &p);
                    continue;
                }
                p += p[0] == '%' && p[1] == '%' ? 2 : 1;
                w++;
            }
        }
        if (w == 0)
            break;
        taken.push_back(line);
        if (w > width)
            width = w;
    }
    // With -y a dialog whose bar offers the yes choice takes it without being shown: no
    // box, no question, no bar.
    if (ui_options->assume_yes)
        for (const char* line : taken)
            if (line[0] == '_' && yes_choice(split_choices(line))) {
                last_choice = yes_choice(split_choices(line));
                return;
            }
    centred_box(width + 5, int(taken.size()) + 1, colour, title);
    for (const char* line : taken) {
        if (line[0] == '_') {
            if (!std_output_mode())
                message_printf("\n");
            choice_bar(line);
        } else {
            message_printf(line);
        }
    }
}

void save_screen()
{
    if (!window_mode())
        return;
    saved_screen.valid = true;
    saved_screen.cells.resize(size_t(screen_rows) * 80);
    for (int r = 1; r <= screen_rows; r++)
        for (int c = 1; c <= 80; c++)
            saved_screen.cells[size_t(r - 1) * 80 + size_t(c - 1)] = host_screen_cell(c, r);
    saved_screen.console = con;
    saved_screen.shape = host_screen_cursor_shape();
}

void restore_screen()
{
    if (!window_mode() || !saved_screen.valid)
        return;
    for (int r = 1; r <= screen_rows; r++)
        for (int c = 1; c <= 80; c++)
            host_screen_set_cell(c, r, saved_screen.cells[size_t(r - 1) * 80 + size_t(c - 1)]);
    con = saved_screen.console;
    host_screen_set_cursor_shape(saved_screen.shape);
    ui_refresh();
}

void cursor_hide() { host_screen_set_cursor_shape(CURSOR_HIDDEN); }
void cursor_normal() { host_screen_set_cursor_shape(CURSOR_NORMAL); }
void cursor_block() { host_screen_set_cursor_shape(CURSOR_BLOCK); }

// ---- Keys and waiting ---------------------------------------------------------------------------

int read_key()
{
    if (window_mode()) {
        // Waiting in slices keeps the screen drawn (a resized terminal is drawn again).
        ui_refresh();
        while (!host_key_waiting(200))
            ui_refresh();
    }
    return host_read_key();
}

bool break_poll_due()
{
    // A look at the keyboard refreshes the screen and costs system calls; long work calls
    // this for every buffer it reads, so it looks at most every 40 ms.
    uint32_t now = clock_ms();
    if (break_polled_at != 0 && now - break_polled_at < 40)
        return false;
    break_polled_at = now == 0 ? 1 : now;
    return true;
}

bool key_waiting()
{
    ui_refresh();
    return host_key_waiting(0);
}

int upper_key(int code) { return (code >= 'a' && code <= 'z') ? code - 32 : code; }

int wait_for_key(uint32_t timeout_ms)
{
    if (timeout_ms != 0 && (output_redirected || std_output_mode()))
        return 1;
    uint32_t start = clock_ms();
    ui_refresh();
    uint16_t presses_before[3];
    for (int b = 0; b < 3; b++)
        presses_before[b] = host_mouse_state().presses[b];
    for (;;) {
        if (key_waiting_for(50)) {
            int key = read_key();
            if (key == KEY_END_OF_INPUT)
                return 1;
            if (key == KEY_ALT_J && dos_shell_hook)
                dos_shell_hook();
            return 2;
        }
        if (mouse_present) {
            int column, row;
            mouse_position(column, row);
            for (int b = 0; b < 3; b++)
                if (host_mouse_state().presses[b] != presses_before[b])
                    return 2;
        }
        if (timeout_ms != 0 && clock_ms() - start >= timeout_ms)
            return 1;
        ui_refresh();
    }
}

bool read_line(std::string& out, size_t max_length) { return read_line_echo(out, max_length, 0); }
bool read_secret(std::string& out, size_t max_length) { return read_line_echo(out, max_length, '*'); }
bool input_at_end() { return host_input_at_end(); }

bool input_box(const char* title, const std::string& initial, std::string& out, size_t max_length)
{
    if (window_mode())
        return window_input_box(title, initial, out, max_length, 0);
    message_printf((std::string("\n") + title + ": ").c_str());
    return read_line(out, max_length);
}

const char* format_number_field(uint32_t value)
{
    static char field[11];
    snprintf(field, sizeof field, "%10u", value);
    return field;
}

// ---- Mouse -------------------------------------------------------------------------------------

bool mouse_init()
{
    mouse_probed = true;
    // Terminals report the mouse on the keyboard's input: a terminal there is needed.
    mouse_present = ui_options->mouse && window_mode() && (host_screen_is_fake() || host_stdin_is_console());
    host_mouse_state() = HostMouseState{};
    mouse_reports_seen = 0;
    return mouse_present;
}

void mouse_show()
{
    if (!mouse_probed)
        mouse_init();
    if (mouse_present)
        mouse_shown = true;
}

void mouse_hide() { mouse_shown = false; }

int mouse_position(int& column, int& row)
{
    // Each report is seen once: a report the key routines took in is looked at first;
    // otherwise what arrived is taken in, up to one report.
    HostMouseState& m = host_mouse_state();
    if (m.reports == mouse_reports_seen) {
        for (int i = 0; i < 64; i++)
            if (host_poll_input(0) != 1)
                break;
    }
    mouse_reports_seen = m.reports;
    // The driver keeps the pointer inside the screen (rows 0 to R - 1).
    column = std::clamp(m.column, 0, screen_columns - 1);
    row = std::clamp(m.row, 0, screen_rows - 1);
    return m.buttons;
}

void mouse_set(int column, int row)
{
    HostMouseState& m = host_mouse_state();
    m.column = column;
    m.row = row;
}

int mouse_pressed(int button, int& column, int& row)
{
    int c, r;
    mouse_position(c, r);
    HostMouseState& m = host_mouse_state();
    if (button < 0 || button > 2) {
        column = row = 0;
        return 0;
    }
    int count = m.presses[button];
    m.presses[button] = 0;
    column = m.press_column[button];
    row = m.press_row[button];
    return count;
}

void mouse_wait_release()
{
    if (!mouse_present)
        return;
    uint32_t last_report = clock_ms();
    for (;;) {
        if ((host_mouse_state().buttons & 7) == 0)
            return;
        int r = host_poll_input(20);
        if (r == 2)
            last_report = clock_ms();
        // A release that never comes (the terminal lost it) does not hold the program.
        if (host_input_at_end() || clock_ms() - last_report > 5000) {
            host_mouse_state().buttons = 0;
            return;
        }
    }
}

// ---- Direct video -------------------------------------------------------------------------------

void screen_goto(int column, int row) { video_offset = column + (row - 1) * screen_columns - 1; }

namespace {
void video_write(uint32_t cell)
{
    uint8_t attr = uint8_t(cell >> 8);
    // Without colour every attribute but inverse (0x70) is light grey on black.
    if (!color_on && attr != 0x70)
        attr = 0x07;
    if (video_offset >= 0 && video_offset < screen_rows * screen_columns)
        host_screen_set_cell(video_offset % screen_columns + 1, video_offset / screen_columns + 1,
                             ScreenCell{uint8_t(cell), attr, uint8_t(cell & CELL_GRAPHIC ? CELL_PC_GRAPHIC : 0)});
    video_offset++;
}
} // namespace

void screen_put(uint32_t cell) { video_write(cell); }

uint32_t screen_get()
{
    if (video_offset < 0 || video_offset >= screen_rows * screen_columns)
        return video_cell(' ', 0x07);
    ScreenCell c = host_screen_cell(video_offset % screen_columns + 1, video_offset / screen_columns + 1);
    return video_cell(c.ch, c.attr) | (c.flags & CELL_PC_GRAPHIC ? CELL_GRAPHIC : 0);
}

void screen_fill(uint32_t cell, int count)
{
    for (int i = 0; i < count; i++)
        video_write(cell);
}
