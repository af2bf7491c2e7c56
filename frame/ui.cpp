// The text UI toolkit, standard-output forms: boxes are new lines, choice bars print their
// choices as text and read keys from standard input.
#include "frame/frame.h"
#include "host/host.h"
#include "host/keyboard.h"

#include <cstring>
#include <string>
#include <vector>

// Asks questions and shows boxes through plain text output and key reads, while frames, screen
// saving and the cursor are empty stubs. A dialog measures its lines, opens a centred box, then
// prints each line or hands it to the choice bar, which leaves its answer in last_choice. Line,
// password and box input share one reader that works key by key. The screen size globals hold
// defaults until read_screen_info replaces them, and centred_box depends on the row count.
int screen_rows = 25;
int screen_columns = 80;
bool monochrome = false;
int last_choice = 0;

void read_screen_info()
{
    host_screen_size(screen_rows, screen_columns);
    if (screen_rows > 60)
        screen_rows = 60;
    if (screen_rows < 25)
        screen_rows = 25;
}

void select_window(int n)
{
    if (!std_output_mode() && window_select_hook)
        window_select_hook(n);
}

void clear_area(int kind) {}
void draw_frame(int, int, int, int, int, int, bool) {}

void draw_box(int left, int top, int right, int bottom, int colour, const char* title)
{
    if (std_output_mode())
        message_printf("\n");
}

void centred_box(int width, int height, int colour, const char* title)
{
    // Width 20 and height 4 on 25 rows give columns 31 to 50 and rows 10 to 14; an even row count
    // is raised by one first.
    draw_box(41 - width / 2, ((screen_rows | 1) - height) / 2, 40 + width / 2, ((screen_rows | 1) + height) / 2,
             colour, title);
}

namespace {

// Each underscore opens an item, so "_Yes_No" gives "Yes" and "No". Text before the first
// underscore is skipped, and bytes past the ninth of an item are dropped.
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

} // namespace

int choice_bar(const char* choices)
{
    last_choice = 0;
    std::vector<std::string> items = split_choices(choices);
    int n = int(items.size());
    if (options.assume_yes) {
        // The item equal to this word, trailing blanks aside, is chosen without a key; a bar that
        // lacks it still waits for one.
        const std::string yes = gb("是");
        for (int i = 0; i < n; i++)
            if (trim_right(items[i]) == yes) {
                last_choice = i + 1;
                return last_choice;
            }
    }
    uint32_t start = clock_ms();
    bool chimed = false;
    if (std_output_mode()) {
        std::string line = "   ";
        for (int i = 0; i < n; i++) {
            if (i)
                line += "/";
            line += items[i];
        }
        message_printf("%s", line);
    }
    int result = 0;
    while (result == 0) {
        while (!key_waiting_for(100)) {
            // Sounds one beep when the bar is still unanswered after five seconds; the 100 ms
            // polls keep this check running.
            if (!chimed && clock_ms() - start > 5000) {
                beep(0);
                chimed = true;
            }
        }
        int key = upper_key(read_key());
        if (key == KEY_END_OF_INPUT || key == KEY_ESC || key == KEY_CTRL_C) {
            result = -1;
            break;
        }
        if (key == KEY_ALT_J)
            continue;
        // The loop does not stop at a match, so of two items with the same first byte the later
        // one wins. The cast keeps bytes above 0x7F from comparing as negative numbers.
        for (int i = 0; i < n; i++)
            if (!items[i].empty() && uint8_t(items[i][0]) == key)
                result = i + 1;
        // A bar whose hot key is a lead byte of a GB2312 pair consumes the trail byte.
        if (result > 0 && key >= 0xA1 && key <= 0xF7)
            drop_trail_byte();
    }
    last_choice = result;
    return result;
}

void dialog(int colour, const char* title, std::initializer_list<const char*> lines)
{
    int width = int(strlen(title)) + 4;
    int height = 0;
    for (const char* line : lines) {
        height++;
        // Measuring starts after the last % and the character that follows it, so earlier text
        // does not widen the box.
        const char* pct = strrchr(line, '%');
        const char* measured = pct ? pct + 2 : line;
        int w = 0;
        if (measured[0] == '_') {
            for (const char* p = measured; *p; p++)
                if (*p == '_')
                    w += 10;
        } else {
            w = int(strlen(measured));
        }
        if (w > width)
            width = w;
    }
    centred_box(width + 5, height + 1, colour, title);
    for (const char* line : lines) {
        if (line[0] == '_') {
            if (!std_output_mode())
                message_printf("\n");
            choice_bar(line);
        } else {
            message_printf(line);
        }
    }
}

void save_screen() {}
void restore_screen() {}

int read_key() { return host_read_key(); }
bool key_waiting() { return host_key_waiting(0); }
// Only a to z change; bytes of GB2312 pairs and codes from 500 up pass through, so the choice bar
// can compare them directly.
int upper_key(int code) { return (code >= 'a' && code <= 'z') ? code - 32 : code; }

int wait_for_key(uint32_t timeout_ms)
{
    // A timed wait ends at once with redirected or standard output; a zero timeout still blocks
    // until a key or the end of input.
    if (timeout_ms != 0 && (output_redirected || std_output_mode()))
        return 1;
    uint32_t start = clock_ms();
    for (;;) {
        if (key_waiting_for(50)) {
            int key = read_key();
            if (key == KEY_END_OF_INPUT)
                return 1;
            return 2;
        }
        if (timeout_ms != 0 && clock_ms() - start >= timeout_ms)
            return 1;
    }
}

namespace {

bool read_line_echo(std::string& out, size_t max_length, char mask)
{
    out.clear();
    bool echo = host_stdin_is_console();
    for (;;) {
        int key = read_key();
        // A last line without Enter still counts when it holds text; an empty one reports failure.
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
                    host_console_write("\b \b", 3);
            }
            continue;
        }
        // Bytes beyond max_length are swallowed without echo, and Enter is still needed to finish.
        if (key >= 32 && key < 256 && out.size() < max_length) {
            out += char(key);
            if (echo) {
                char c = mask ? mask : char(key);
                host_console_write(&c, 1);
            }
        }
    }
}

} // namespace

bool read_line(std::string& out, size_t max_length) { return read_line_echo(out, max_length, 0); }
bool read_secret(std::string& out, size_t max_length) { return read_line_echo(out, max_length, '*'); }
bool input_at_end() { return host_input_at_end(); }

int password_dialog(int mode, const char* file_name)
{
    std::string title = gb(" 请输入密码   ");
    if (mode == 1 && file_name) {
        title += " for ";
        title += name_part(file_name);
    }
    std::string first, second;
    int result;
    if (std_output_mode())
        message_printf("\n %s: ", title);
    bool ok = std_output_mode() ? read_secret(first, 77) : input_box(title.c_str(), "", first, 77);
    // An empty first entry cancels just as Esc does, and the stored password is wiped.
    if (!ok || first.empty()) {
        memset(options.password, 0, sizeof options.password);
        result = -1;
    } else if (mode == 1) {
        snprintf(options.password, sizeof options.password, "%s", first.c_str());
        result = 1;
    } else {
        if (std_output_mode())
            message_printf(gb("\n  请重新输入密码 : "));
        bool ok2 = std_output_mode() ? read_secret(second, 77) : input_box(gb(" 请重新输入密码 "), "", second, 77);
        if (!ok2) {
            memset(options.password, 0, sizeof options.password);
            result = -1;
        } else if (first != second) {
            // An empty second entry lands here too, since Enter alone returns true; the result 0
            // lets the caller tell a mismatch from a cancel.
            memset(options.password, 0, sizeof options.password);
            timed_message_box(gb("错误!"), gb("此密码与上次输入不同! "), 4, 1000);
            result = 0;
        } else {
            snprintf(options.password, sizeof options.password, "%s", first.c_str());
            result = 1;
        }
    }
    std::fill(first.begin(), first.end(), 0);
    std::fill(second.begin(), second.end(), 0);
    return result;
}

bool input_box(const char* title, const std::string& initial, std::string& out, size_t max_length)
{
    message_printf("\n%s: ", title);
    return read_line(out, max_length);
}

const char* format_number_field(uint32_t value)
{
    // The buffer is shared, so the next call overwrites the text. Ten digits hold the largest
    // value, 4294967295, and the eleventh byte is the terminator.
    static char field[11];
    snprintf(field, sizeof field, "%10u", value);
    return field;
}

void ui_leave_screen() {}
void ui_cursor_up(int rows) {}
int cursor_row() { return 0; }
void mouse_hide() {}
void mouse_show() {}
