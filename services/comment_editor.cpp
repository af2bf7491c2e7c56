// The comment editor and the comment sources.
#include "services/comment_editor.h"

#include "frame/files.h"
#include "frame/state.h"
#include "host/host.h"
#include "host/keyboard.h"
#include "host/screen.h"
#include "services/state.h"
#include "ui/line_editor.h"
#include "ui/message.h"
#include "ui/toolkit.h"

#include <algorithm>
#include <string>

namespace {

void append(std::vector<uint8_t>& text, const std::string& bytes) { text.insert(text.end(), bytes.begin(), bytes.end()); }

// Typed at the terminal: each line as the terminal's line mode delivers it, with CR LF at
// its end, up to the line with a Ctrl-Z (the text ends before it) or the end of input.
// Text typed as UTF-8 is stored in GB2312, as in the editor.
std::vector<uint8_t> read_typed_source()
{
    std::vector<uint8_t> text;
    std::string line;
    while (text.size() < COMMENT_SOURCE_LIMIT && host_read_typed_line(line)) {
        size_t z = line.find('\x1a');
        bool last = z != std::string::npos;
        if (last)
            line.resize(z);
        bool ended = !last && !line.empty() && line.back() == '\n';
        if (ended)
            line.pop_back();
        if (valid_utf8(line))
            line = utf8_to_gb2312(line);
        if (ended)
            line += "\r\n";
        append(text, line);
        if (last)
            break;
    }
    // The terminal echoed the typing over the screen: it is drawn again.
    if (ui_screen_active()) {
        host_screen_invalidate();
        ui_refresh();
    }
    if (text.size() > COMMENT_SOURCE_LIMIT)
        text.resize(COMMENT_SOURCE_LIMIT);
    return text;
}

// Reads up to COMMENT_SOURCE_LIMIT bytes of the handle.
std::vector<uint8_t> read_limited(int handle)
{
    std::vector<uint8_t> text(COMMENT_SOURCE_LIMIT);
    size_t done = 0;
    while (done < text.size()) {
        long n = read_or_die(handle, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    text.resize(done);
    return text;
}

} // namespace

bool comment_source_is_stdin(const char* name) { return name[0] == '\x01' && name[1] == 0; }

bool read_comment_source(const char* name, std::vector<uint8_t>& text)
{
    if (comment_source_is_stdin(name)) {
        if (!stdin_comment_read) {
            stdin_comment_read = true;
            if (host_stdin_is_console()) {
                message_printf(gb("\n%`%#h 当完成时按Ctrl-Z和回车键        \n"), 1, cursor_row() + 1);
                cursor_normal();
                stdin_comment = read_typed_source();
                if (!std_output_mode())
                    cursor_hide();
            } else {
                stdin_comment = read_limited(0);
            }
        }
        text = stdin_comment;
        return true;
    }
    int h = host_open(name, OPEN_READ_SHARED);
    if (h < 0)
        return false;
    handle_slots[SLOT_DATA] = h;
    text = read_limited(h);
    host_close(h);
    handle_slots[SLOT_DATA] = 0;
    return true;
}

int edit_comment(std::vector<uint8_t>& text)
{
    static const int exit_keys[] = {KEY_F1 + 9, 0};  // F10
    text.clear();
    cursor_normal();
    int result = -1;
    bool typed = false;  // a character or an Enter in this call
    for (;;) {
        // The field reaches to the window's right edge; a longer line scrolls inside it.
        int width = COMMENT_LINE_WIDTH;
        if (ui_screen_active()) {
            int left, top, right, bottom;
            window_rect(current_window(), left, top, right, bottom);
            width = std::clamp(right - left + 2 - where_x(), 1, COMMENT_LINE_WIDTH);
        }
        std::string line;
        int r = line_editor(line, "", width, 7, 0, exit_keys, COMMENT_LINE_WIDTH);
        // The next line starts at column 1 of the next row (the window scrolls at its end).
        message_printf("\n");
        if (r == EDIT_ACCEPTED) {
            typed = true;
            append(text, line + "\r\n");
            if (text.size() >= COMMENT_TYPED_LIMIT) {
                result = int(text.size());
                break;
            }
            continue;
        }
        if (r == EDIT_EXIT_KEY) {
            append(text, line);
            result = int(text.size());
            break;
        }
        // The end of input ends the text as F10 does, unless nothing was typed; Esc gives up.
        typed |= !line.empty();
        if (input_at_end() && typed) {
            append(text, line);
            result = int(text.size());
        } else {
            append(text, line + "\r\n");
        }
        break;
    }
    if (!std_output_mode())
        cursor_hide();
    return result;
}
