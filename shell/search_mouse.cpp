// Quick search and the shell's mouse.
#include "shell/search_mouse.h"
#include "host/host.h"
#include "host/keyboard.h"
#include "shell/panel.h"
#include "shell/state.h"
#include "ui/message.h"
#include "ui/state.h"
#include "ui/toolkit.h"

#include <string>

namespace {

// An empty text matches every name. The casts to uint8_t keep bytes of 0x80 and above, as in
// GB2312 names, from reaching upper_key as negative numbers.
bool starts_with_nocase(const std::string& name, const std::string& text)
{
    if (name.size() < text.size())
        return false;
    for (size_t i = 0; i < text.size(); i++)
        if (upper_key(uint8_t(name[i])) != upper_key(uint8_t(text[i])))
            return false;
    return true;
}

// The first entry from `from` on (wrapping round to stop before it when wrap) whose shown
// name begins with the text; -1 for none.
int32_t find_from(const std::string& text, int32_t from, bool wrap)
{
    // The loop visits at most n entries, so it ends even when nothing matches. A start just past
    // the end is valid: with 5 entries, from = 5 and wrap set, the order is 0, 1, 2, 3, 4. Without
    // wrap the same start gives -1.
    int32_t n = int32_t(panel.size());
    for (int32_t k = 0; k < n; k++) {
        int32_t i = from + k;
        if (i >= n) {
            if (!wrap)
                return -1;
            i -= n;
        }
        if (starts_with_nocase(panel[size_t(i)].shown, text))
            return i;
    }
    return -1;
}

void show_text(const std::string& text)
{
    // The cursor is put within bounds before the rows are drawn, since the search may just have
    // moved it.
    int R = screen_rows;
    message_printf("%#h%`%s", 4, R - 2, program_text(text.c_str()));
    clamp_cursor();
    draw_panel_rows();
}

// What the mouse handling keeps between calls.
struct MouseMemory {
    // True at the start, so the very first press counts as a fresh one.
    bool left_released = true;
    int last_row = -1;
    uint32_t last_press = 0;   // when the left button was last seen down
    int right_row = -1;
    bool right_released = true;
    uint32_t last_repeat = 0;
};
MouseMemory mm;

// A held button repeats its action at most once every 50 ms.
bool repeat_due()
{
    // A true result uses up the current interval, so callers ask only when they are ready to act.
    // The unsigned difference stays right when the clock wraps round.
    uint32_t now = clock_ms();
    if (now - mm.last_repeat < 50)
        return false;
    mm.last_repeat = now;
    return true;
}

} // namespace

int quick_search(int key)
{
    if (key < 32 || key > 255)
        return 0;
    int R = screen_rows;
    select_window(0);
    message_printf("%#r%`%^  正在查找文件  ", 1, R - 3);
    message_printf("%~%`%s", 11, 1, 4, R - 2, std::string(65, ' '));
    std::string text;
    // The first pass handles the key passed in; later passes read their own.
    for (bool first = true;; first = false) {
        if (!first) {
            key = read_key();
            if (key == KEY_END_OF_INPUT)
                return 0;
        }
        if (key == KEY_BACKSPACE) {
            // Deleting a character leaves the cursor where it is. The field is blanked because the
            // shorter text would not cover the old last character.
            if (!text.empty()) {
                text.pop_back();
                message_printf("%~%`%s", 11, 1, 4, R - 2, std::string(15, ' '));
            }
        } else if (key == 10) {
            // The search starts behind the cursor and wraps, so repeating the key cycles through
            // the matches; a sole match finds itself again.
            int32_t at = find_from(text, shell_state.cursor + 1, true);
            if (at >= 0)
                shell_state.cursor = at;
        } else if (key == KEY_ESC) {
            return 0;
        } else if (key < 32 || key > 255) {
            return key;
        } else if (text.size() < 13) {
            // The character is added on trial and taken back when no entry matches, so the text
            // stays a prefix of some shown name. The search restarts at entry 0, which can move
            // the cursor back up.
            text += char(upper_key(key));
            int32_t at = find_from(text, 0, false);
            if (at >= 0)
                shell_state.cursor = at;
            else
                text.pop_back();
        }
        show_text(text);
    }
}

void reset_shell_mouse() { mm = MouseMemory{}; }

int shell_mouse_event(bool& drag, int& direction)
{
    if (!mouse_present)
        return 0;
    int x, y;
    int buttons = mouse_position(x, y);
    int R = screen_rows;
    ShellState& s = shell_state;
    int code = 0;
    uint32_t now = clock_ms();
    // Releases are noticed only by a call made while the button is up, so this has to be polled
    // without a press too.
    if (!(buttons & 1))
        mm.left_released = true;
    if (!(buttons & 2)) {
        mm.right_released = true;
        mm.right_row = -1;
    }
    if (buttons & 1) {
        bool fresh = mm.left_released;
        if (y == 0 && x > 30 && x < 50) {
            // Waiting for the release makes one click give one code; the flag is set by hand
            // because no later call will see that release.
            mouse_wait_release();
            mm.left_released = true;
            return 500 + 0x20;  // Alt-D
        }
        if (!s.archive_mode && x > 41 && y < R - 4 && y >= R - 12) {
            mouse_wait_release();
            mm.left_released = true;
            switch (y - R) {
            case -12: return 525;  // Alt-P
            case -11: return 550;  // Alt-M
            case -5: return 800;   // the default comment file
            default: return 0;
            }
        }
        // last_press is renewed while the button is held, so the 299 ms run from the last sighting
        // of the earlier press, not from its start.
        bool dbl = fresh && y == mm.last_row && now - mm.last_press <= 299;
        if (y == R - 1) {
            if (fresh) {
                // Each key label is 8 columns wide: x = 17 gives 2, hence F3, or Alt-F3 when
                // latched. The latch serves one click.
                code = (s.alt_latched ? KEY_ALT_F1 : KEY_F1) + x / 8;
                s.alt_latched = 0;
                mouse_wait_release();
                mm.left_released = true;
                return code;
            }
        } else if (y == 1 || y == 2 || (y == 0 && !fresh)) {
            if (fresh || repeat_due())
                code = KEY_UP;
        } else if (y >= R - 4 && (y < 24 || !fresh)) {
            if (fresh || repeat_due())
                code = KEY_DOWN;
        } else if (y > 2 && y < R - 4) {
            // The list begins at screen row 3: with top = 10, a click on row 5 means entry 12. A
            // target past the last entry is corrected by clamp_cursor at the end.
            int32_t target = s.top + y - 3;
            bool beyond = target >= s.count;
            // The same row may show another entry after scrolling, so a double click also needs
            // the cursor to be on the target already.
            if (target != s.cursor)
                dbl = false;
            s.cursor = target;
            if (dbl && !beyond)
                code = KEY_ENTER;
            else if (y != mm.last_row)
                code = 1;
        }
        mm.last_row = y;
        mm.last_press = now;
        mm.left_released = false;
    } else if ((buttons & 2) && x < 41) {
        bool fresh = mm.right_released;
        int32_t n = std::min<int32_t>(s.count - s.top, R - 7);
        if (y > 2 && y < R - 4 && y < 3 + n) {
            if (fresh || y != mm.right_row) {
                int row = y;
                // A fast drag is held to one row per step so that no entry is skipped: from row 5
                // a jump to row 9 becomes row 6, and the pointer is put back there.
                if (!fresh && mm.right_row >= 0) {
                    if (row > mm.right_row + 1)
                        row = mm.right_row + 1;
                    if (row < mm.right_row - 1)
                        row = mm.right_row - 1;
                    mouse_set(x, row);
                }
                if (fresh || repeat_due()) {
                    s.cursor = s.top + row - 3;
                    drag = true;
                    code = ' ';
                    mm.right_row = row;
                }
            }
        } else if (y == 1 || y == 2 || (y == 0 && !fresh)) {
            if (fresh || repeat_due()) {
                drag = true;
                code = KEY_UP;
            }
        } else if (y >= R - 4 || y >= 3 + n) {
            if ((y <= R - 2 || !fresh) && (fresh || repeat_due())) {
                drag = true;
                code = KEY_DOWN;
            }
        }
        // This marks the first step of a drag. drag is only ever set here, not cleared, so the
        // caller resets it.
        if (fresh && drag)
            direction = -1;
        mm.right_released = false;
    }
    clamp_cursor();
    return code;
}
