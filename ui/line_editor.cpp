// The one-line text editor. In window mode the field is drawn straight into the screen's
// cells at the cursor; in standard-output mode the text is echoed on the console with
// backspaces, as a terminal line would be.
#include "ui/line_editor.h"
#include "host/host.h"
#include "host/keyboard.h"
#include "ui/message.h"
#include "ui/state.h"
#include "ui/toolkit.h"

#include <algorithm>
#include <cstdint>

int click_memory_x = -1;
int click_memory_y = -1;
bool password_echo = false;
int editor_exit_key = 0;

void reset_line_editor_state()
{
    click_memory_x = -1;
    click_memory_y = -1;
    password_echo = false;
    editor_exit_key = 0;
}

namespace {

bool lead_byte(int b) { return b >= 0xA1 && b <= 0xF7; }
bool trail_byte(int b) { return b >= 0xA1 && b <= 0xFE; }

// Length of the character that starts at byte i.
size_t char_length(const std::string& s, size_t i)
{
    if (i + 1 < s.size() && lead_byte(uint8_t(s[i])) && trail_byte(uint8_t(s[i + 1])))
        return 2;
    return 1;
}

// Cuts text to at most capacity bytes without splitting a pair.
void cut_to(std::string& text, size_t capacity)
{
    if (text.size() <= capacity)
        return;
    size_t p = 0;
    while (p < text.size() && p + char_length(text, p) <= capacity)
        p += char_length(text, p);
    text.resize(p);
}

bool is_exit_key(const int* exit_keys, int key)
{
    for (const int* k = exit_keys; k && *k; k++)
        if (*k == key)
            return true;
    return false;
}

struct Editor {
    std::string& text;
    size_t capacity;
    int width;
    size_t c = 0;         // the cursor, a byte index at a character start
    size_t first = 0;     // the first byte shown in the field
    bool fresh = true;    // the proposal is untouched
    bool insert = true;
    bool window = false;  // window mode: the field is drawn in cells
    bool echo = false;    // standard-output mode: echo on the console
    int column = 1, row = 1;  // the field's first cell, whole screen
    int shown_width = 0;      // the cells of the field on the screen
    uint8_t fresh_attr = 0x30, typing_attr = 0x07, rest_attr = 0x07;
    std::string echoed;       // standard-output mode: what the console line shows
    size_t echo_cursor = 0;   // and where its cursor stands

    Editor(std::string& t, size_t cap, int w) : text(t), capacity(cap), width(w) {}

    // The farthest the cursor may stand from the first byte shown: when the whole text
    // fits, just behind the last cell; else on the last cell.
    size_t reach() const { return capacity <= size_t(width) ? size_t(width) : size_t(width > 1 ? width - 1 : 1); }

    void keep_cursor_shown()
    {
        if (capacity <= size_t(width)) {
            first = 0;
            return;
        }
        if (c < first)
            first = c;
        while (c - first > reach())
            first += char_length(text, first);
    }

    char shown_byte(size_t i) const { return password_echo ? '*' : text[i]; }

    void draw()
    {
        if (window) {
            keep_cursor_shown();
            uint8_t attr = fresh ? fresh_attr : typing_attr;
            screen_goto(column, row);
            for (int k = 0; k < shown_width; k++) {
                size_t i = first + size_t(k);
                if (i < text.size()) {
                    size_t len = password_echo ? 1 : char_length(text, i);
                    // A pair cut by the end of the field is not shown halved.
                    if (len == 2 && k + 1 >= shown_width) {
                        screen_put(video_cell(' ', attr));
                        continue;
                    }
                    for (size_t b = 0; b < len; b++) {
                        uint8_t ch = uint8_t(shown_byte(i + b));
                        uint32_t cell = video_cell(ch, attr);
                        if (ch < 0x20 || ch == 0x7F)
                            cell |= CELL_GRAPHIC;  // a control is shown as its glyph
                        screen_put(cell);
                    }
                    k += int(len) - 1;
                } else {
                    screen_put(video_cell(' ', rest_attr));
                }
            }
            int l, t, r, b;
            window_rect(current_window(), l, t, r, b);
            goto_xy(column + int(c - first) - l + 1, row - t + 1);
            ui_refresh();
        } else if (echo) {
            std::string now = password_echo ? std::string(text.size(), '*') : text;
            size_t same = 0;
            while (same < now.size() && same < echoed.size() && now[same] == echoed[same])
                same++;
            // From the console's cursor to the first change, then the changed rest, blanks
            // over what is gone, and back to the editor's cursor.
            std::string out;
            if (echo_cursor > same)
                out.append(echo_cursor - same, '\b');
            else
                out.append(echoed, echo_cursor, same - echo_cursor);
            out.append(now, same, std::string::npos);
            size_t at = now.size();
            if (echoed.size() > now.size()) {
                out.append(echoed.size() - now.size(), ' ');
                at = echoed.size();
            }
            out.append(at - c, '\b');
            if (!out.empty())
                host_console_write(out.data(), out.size());
            echoed = now;
            echo_cursor = c;
        }
    }

    // Ends the fresh state; erase: the proposal is replaced.
    void end_fresh(bool erase)
    {
        if (!fresh)
            return;
        fresh = false;
        if (erase) {
            text.clear();
            c = 0;
            first = 0;
        }
    }

    void put_char(const std::string& ch)
    {
        if (fresh)
            end_fresh(true);
        else if (c >= capacity)
            return;
        if (insert && text.size() + ch.size() <= capacity) {
            text.insert(c, ch);
        } else {
            // Overwriting, or inserting into a full text: the character at the cursor is
            // replaced when the new one fits in its place.
            size_t old = c < text.size() ? char_length(text, c) : 0;
            if (text.size() - old + ch.size() > capacity)
                return;
            text.replace(c, old, ch);
        }
        c += ch.size();
    }
};

} // namespace

size_t editor_char_start_before(const std::string& text, size_t i)
{
    size_t p = 0, last = 0;
    while (p < i && p < text.size()) {
        last = p;
        p += char_length(text, p);
    }
    return last;
}

size_t editor_char_end_after(const std::string& text, size_t i)
{
    if (i >= text.size())
        return text.size();
    size_t p = 0;
    while (p < text.size()) {
        size_t next = p + char_length(text, p);
        if (next > i)
            return next;
        p = next;
    }
    return text.size();
}

int line_editor(std::string& buffer, const std::string& initial, int width, int fg, int bg, const int* exit_keys,
                size_t capacity)
{
    std::string start = initial;  // initial may be the buffer itself
    click_memory_x = -1;
    click_memory_y = -1;
    editor_exit_key = 0;
    if (width < 1)
        width = 1;
    if (capacity == 0)
        capacity = size_t(width);
    bool std_mode = std_output_mode();
    Editor ed(buffer, capacity, width);
    buffer = start;
    cut_to(buffer, capacity);
    ed.c = buffer.size();
    ed.window = ui_screen_active() && !std_mode;

    if (ed.window) {
        mouse_show();
        // Presses taken in before the editor started are read off (without taking in
        // what is still to come).
        host_mouse_state().presses[0] = 0;
        host_mouse_state().presses[1] = 0;
        int l, t, r, b;
        window_rect(current_window(), l, t, r, b);
        ed.column = l + where_x() - 1;
        ed.row = t + where_y() - 1;
        ed.shown_width = std::min(width, 80 - ed.column + 1);
        ed.fresh_attr = color_on ? 0x30 : 0x07;
        ed.typing_attr = color_on ? uint8_t((fg & 0x0F) | ((bg & 0x07) << 4)) : 0x07;
        ed.rest_attr = color_on && fg == 0 ? 0xB0 : ed.typing_attr;
        cursor_normal();
    } else {
        // The proposal is printed; what is typed is echoed when a terminal types it.
        ed.echo = host_stdin_is_console();
        if (!buffer.empty()) {
            std::string shown = password_echo ? std::string(buffer.size(), '*') : buffer;
            host_console_write(shown.data(), shown.size());
        }
        ed.echoed = password_echo ? std::string(buffer.size(), '*') : buffer;
        ed.echo_cursor = buffer.size();
    }
    ed.draw();

    int result = EDIT_ACCEPTED;
    int lookahead = 0;  // a key read after a lead byte that was no trail byte
    for (;;) {
        int key;
        if (lookahead) {
            key = lookahead;
            lookahead = 0;
        } else {
            // While no key is waiting: a left press ends as Esc (or moves the cursor when
            // it is on the field), a right press as Enter.
            bool mouse_ended = false;
            while (!host_key_waiting(ed.window ? 50 : 200)) {
                if (!ed.window || !mouse_present)
                    continue;
                int x, y;
                mouse_position(x, y);
                if (mouse_pressed(1, x, y) > 0) {
                    result = EDIT_ACCEPTED;
                    mouse_ended = true;
                    break;
                }
                if (mouse_pressed(0, x, y) > 0) {
                    if (y + 1 == ed.row && x + 1 >= ed.column && x + 1 < ed.column + ed.shown_width) {
                        ed.end_fresh(false);
                        size_t want = ed.first + size_t(x + 1 - ed.column);
                        size_t p = 0;
                        while (p < buffer.size() && p + char_length(buffer, p) <= want)
                            p += char_length(buffer, p);
                        ed.c = p;
                        ed.draw();
                        continue;
                    }
                    click_memory_x = x;
                    click_memory_y = y;
                    result = EDIT_CANCELLED;
                    mouse_ended = true;
                    break;
                }
                ui_refresh();
            }
            if (mouse_ended)
                break;
            key = read_key();
        }
        if (key == KEY_END_OF_INPUT || key == KEY_ESC || key == KEY_CTRL_C) {
            result = EDIT_CANCELLED;
            break;
        }
        bool character = key >= 32 && key < 500;
        if (!character && ed.fresh) {
            ed.end_fresh(false);
            ed.draw();
        }
        if (key == KEY_INS) {
            ed.insert = !ed.insert;
            if (ed.window) {
                if (ed.insert)
                    cursor_normal();
                else
                    cursor_block();
            }
            continue;
        }
        if (is_exit_key(exit_keys, key)) {
            editor_exit_key = key;
            result = EDIT_EXIT_KEY;
            break;
        }
        if (key == KEY_ENTER) {
            result = EDIT_ACCEPTED;
            break;
        }
        if (key == KEY_LEFT) {
            if (ed.c > 0)
                ed.c = editor_char_start_before(buffer, ed.c);
        } else if (key == KEY_RIGHT) {
            if (ed.c < buffer.size())
                ed.c = editor_char_end_after(buffer, ed.c);
        } else if (key == KEY_HOME) {
            ed.c = 0;
        } else if (key == KEY_END) {
            ed.c = buffer.size();
        } else if (key == KEY_BACKSPACE) {
            if (ed.c > 0) {
                size_t s = editor_char_start_before(buffer, ed.c);
                buffer.erase(s, ed.c - s);
                ed.c = s;
            }
        } else if (key == KEY_DEL) {
            if (ed.c < buffer.size())
                buffer.erase(ed.c, char_length(buffer, ed.c));
        } else if (character && key < 256) {
            std::string ch(1, char(key));
            // A lead byte and the trail byte that comes with it are one character.
            if (lead_byte(key) && host_key_waiting(0)) {
                int next = read_key();
                if (trail_byte(next))
                    ch += char(next);
                else
                    lookahead = next;
            }
            ed.put_char(ch);
        } else {
            continue;  // a key of no use here
        }
        ed.draw();
    }

    if (ed.window) {
        cursor_hide();
        ui_refresh();
    } else if (ed.echo && ed.echo_cursor < ed.echoed.size()) {
        // The console's cursor goes behind the text.
        std::string rest = ed.echoed.substr(ed.echo_cursor);
        host_console_write(rest.data(), rest.size());
    }
    message_printf("%#n");
    return result;
}
