// The message printer: printf conversions plus the program's own codes for colours,
// cursor positions, centring, repeated characters and windows. In standard-output mode
// the codes leave no trace and each flush is one write; in window mode the text goes into
// the current window of the full-screen interface.
#include "ui/message.h"
#include "host/host.h"
#include "ui/state.h"
#include "ui/toolkit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

bool color_on = true;
uint8_t text_foreground = 7;
uint8_t text_background = 0;
const uint8_t box_foreground[8] = {7, 11, 11, 0, 15, 15, 11, 0};

void (*window_write_hook)(const char*, size_t, bool, const char*) = nullptr;
void (*window_goto_hook)(int, int) = nullptr;
void (*window_select_hook)(int) = nullptr;
void (*window_bel_hook)() = nullptr;

bool std_output_mode() { return ui_options->std_output != 0 || window_write_hook == nullptr; }

namespace {

struct ColourPair {
    char code;
    uint8_t fg, bg;
};
constexpr ColourPair colour_table[] = {
    {'b', 7, 0}, {'e', 15, 4}, {'g', 10, 1}, {'h', 14, 1}, {'i', 0, 3},
    {'I', 0, 3}, {'n', 11, 1}, {'r', 0, 7},  {'w', 12, 1},
};

void set_colours(uint8_t fg, uint8_t bg, bool std_mode)
{
    if (!color_on || std_mode) {
        if (bg == 15 || bg == 7) {
            if (bg == 15 || (fg == 0 && bg == 7)) {
                fg = 0;
                bg = 7;
            } else {
                fg = (fg == 15 || fg == 14 || fg == 12) ? 15 : 7;
                bg = 0;
            }
        } else {
            fg = (fg == 15 || fg == 14 || fg == 12) ? 15 : 7;
            bg = 0;
        }
    }
    text_foreground = fg;
    text_background = bg;
}

struct Printer {
    bool std_mode;
    bool centre = false;
    std::string buffer;
    // One byte per byte of the buffer (empty while none is set): nonzero for text from
    // outside the program, whose control bytes are shown as glyphs and never act.
    std::string marks;
    std::string* capture = nullptr;  // format_message collects here instead of writing

    // Text of a name, a path or another text from outside the program.
    void put_shown(std::string_view text)
    {
        marks.resize(buffer.size(), 0);
        buffer += text;
        marks.append(text.size(), 1);
    }

    void flush(bool final_flush)
    {
        if (buffer.empty())
            return;
        const char* m = nullptr;
        if (!marks.empty()) {
            marks.resize(buffer.size(), 0);
            m = marks.data();
        }
        if (capture) {
            *capture += buffer;
        } else if (std_mode) {
            host_console_write(buffer.data(), buffer.size(), m);
        } else if (window_write_hook) {
            window_write_hook(buffer.data(), buffer.size(), final_flush && centre, m);
        }
        buffer.clear();
        marks.clear();
    }
};

const PrintArg* next_arg(std::initializer_list<PrintArg> args, size_t& index)
{
    static const PrintArg none(0);
    if (index >= args.size())
        return &none;
    return args.begin() + index++;
}

void run_printer(Printer& pr, const char* format, std::initializer_list<PrintArg> args)
{
    size_t ai = 0;
    const char* p = format;
    set_colours(color_on && !pr.std_mode ? 11 : 7, color_on && !pr.std_mode ? 1 : 0, pr.std_mode);
    while (*p) {
        if (*p != '%') {
            pr.buffer += *p;
            if (*p == '\n' && !pr.std_mode && !pr.capture)
                pr.buffer += '\r';
            p++;
            continue;
        }
        char next = p[1];
        if (!pr.buffer.empty() && (next == '~' || next == '#' || next == '`' || next == 'w'))
            pr.flush(false);
        switch (next) {
        case '#': {
            char code = p[2];
            for (const auto& c : colour_table)
                if (c.code == code) {
                    uint8_t bg = c.bg;
                    if (code == 'I' && !color_on)
                        bg = 15;
                    set_colours(c.fg, bg, pr.std_mode);
                }
            p += code ? 3 : 2;
            continue;
        }
        case '~': {
            int fg = int(next_arg(args, ai)->number);
            int bg = int(next_arg(args, ai)->number);
            set_colours(uint8_t(fg), uint8_t(bg), pr.std_mode);
            p += 2;
            continue;
        }
        case '`': {
            int x = int16_t(next_arg(args, ai)->number);
            int y = int16_t(next_arg(args, ai)->number);
            if (y > 180)
                y = y + screen_rows / 2 - 200;
            if (y <= 0)
                y = screen_rows + y;
            if (!pr.std_mode && !pr.capture && window_goto_hook)
                window_goto_hook(x, y);
            p += 2;
            continue;
        }
        case '^':
            pr.centre = true;
            p += 2;
            continue;
        case '$': {
            int ch = int(next_arg(args, ai)->number) & 0xFF;
            int count = int16_t(next_arg(args, ai)->number);
            if (count > 0)
                pr.buffer.append(size_t(count), char(ch));
            p += 2;
            continue;
        }
        case 'w': {
            char which = p[2];
            if (!pr.std_mode && !pr.capture && window_select_hook) {
                if (which == 's')
                    window_select_hook(1);
                else if (which == 'f')
                    window_select_hook(2);
            }
            p += which ? 3 : 2;
            continue;
        }
        case '%':
            pr.buffer += '%';
            p += 2;
            continue;
        case '@':
            // One byte of a name put into a format (escape_percent): shown, never acting.
            if (p[2]) {
                if (pr.capture)
                    pr.buffer += p[2];
                else
                    pr.put_shown(std::string_view(p + 2, 1));
            }
            p += p[2] ? 3 : 2;
            continue;
        case 0:
            p++;
            continue;
        default:
            break;
        }
        // A printf conversion: up to and including the first of d u x X s c.
        const char* q = p + 1;
        while (*q && !strchr("duxXsc", *q))
            q++;
        if (!*q) {
            pr.buffer += p;
            break;
        }
        std::string spec(p, size_t(q - p + 1));
        bool is_long = q > p + 1 && q[-1] == 'l';
        bool is_long_long = is_long && q > p + 2 && q[-2] == 'l';
        char conv = *q;
        const PrintArg* a = next_arg(args, ai);
        char out[512];
        if (conv == 's') {
            // The text of a string argument is a name, a path or another text from outside
            // the program: it is shown as it is, but none of its bytes acts on the terminal.
            // The program's own text (program_text) is written as the format is.
            // format_message keeps it exactly (its result becomes a format or a log line).
            // A name of any length comes out whole.
            const char* text = a->text ? a->text : "";
            auto formatted = [&](const char* t) {
                int need = snprintf(nullptr, 0, spec.c_str(), t);
                std::string r(need > 0 ? size_t(need) : 0, '\0');
                if (need > 0)
                    snprintf(r.data(), r.size() + 1, spec.c_str(), t);
                return r;
            };
            if (pr.capture || a->own) {
                pr.buffer += formatted(text);
            } else if (spec.find_first_of(".*") != std::string::npos) {
                pr.put_shown(formatted(shown_text(text).c_str()));
            } else {
                // A field width counts the columns the text takes where it is shown (a
                // UTF-8 name has more bytes than columns).
                std::string t = shown_text(text);
                size_t width = size_t(atoi(spec.c_str() + spec.find_first_of("123456789s")));
                size_t columns = pr.std_mode ? host_text_columns(t) : gb2312_shown(t).size();
                std::string pad(width > columns ? width - columns : 0, ' ');
                bool left = spec.find('-') != std::string::npos;
                if (!left)
                    pr.buffer += pad;
                pr.put_shown(t);
                if (left)
                    pr.buffer += pad;
            }
            p = q + 1;
            continue;
        } else if (conv == 'c') {
            int byte = int(a->number) & 0xFF;
            if (byte == 7 && !pr.std_mode && !pr.capture) {
                pr.flush(false);
                if (window_bel_hook)
                    window_bel_hook();
                p = q + 1;
                continue;
            }
            snprintf(out, sizeof out, spec.c_str(), byte);
        } else {
            // Re-form the conversion with a 64-bit length so every value fits.
            std::string s = spec.substr(0, spec.size() - 1);
            if (is_long)
                s.pop_back();
            if (is_long_long)
                s.pop_back();
            s += "ll";
            s += conv;
            long long v;
            if (is_long_long)
                v = a->number;  // 64-bit totals
            else if (conv == 'd')
                v = is_long ? int32_t(a->number) : int16_t(a->number);
            else
                v = is_long ? (long long)uint32_t(a->number) : (long long)uint16_t(a->number);
            snprintf(out, sizeof out, s.c_str(), v);
        }
        pr.buffer += out;
        p = q + 1;
    }
}

} // namespace

std::string shown_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        uint8_t b = uint8_t(text[i]);
        if (b == 0xC2 && i + 1 < text.size() && uint8_t(text[i + 1]) >= 0x80 && uint8_t(text[i + 1]) <= 0x9F) {
            out += '?';
            i++;
            continue;
        }
        out += char(b);
    }
    return out;
}

void message_printf_args(const char* format, std::initializer_list<PrintArg> args)
{
    // Standard-output mode switched on while the screen is up (the report of a memory
    // shortage): give the terminal back first, so the plain lines land on the normal screen.
    if (ui_options->std_output && ui_screen_active())
        ui_leave_screen();
    bool std_mode = std_output_mode();
    bool mouse_was = !std_mode && mouse_shown;
    if (mouse_was)
        mouse_hide();
    Printer pr{std_mode};
    run_printer(pr, format, args);
    pr.flush(true);
    if (mouse_was)
        mouse_show();
    if (!std_mode)
        ui_refresh();
}

std::string format_message(const char* format, std::initializer_list<PrintArg> args)
{
    std::string out;
    Printer pr{true};
    pr.capture = &out;
    run_printer(pr, format, args);
    pr.flush(true);
    return out;
}

// ---- Beep, clock, boxes ------------------------------------------------------------------

namespace {
int last_beep_kind = -1;
uint32_t last_beep_time = 0;
} // namespace

void beep(int kind)
{
    if (!ui_options->sound)
        return;
    uint32_t now = clock_ms();
    if (kind == 0 || kind == 1)
        host_bell();
    last_beep_kind = kind;
    last_beep_time = now;
}

uint32_t clock_ms() { return host_clock_ms(); }

int shown_code_run(const char* p, const char** end)
{
    std::string run;
    while (p[0] == '%' && p[1] == '@' && p[2]) {
        run += p[2];
        p += 3;
    }
    *end = p;
    return int(gb2312_shown(shown_text(run)).size());
}

int shown_length(const char* text)
{
    int len = 0;
    for (const char* p = text; *p;) {
        if (p[0] == '%' && p[1] == '@' && p[2]) {
            len += shown_code_run(p, &p);
            continue;
        }
        p += p[0] == '%' && p[1] == '%' ? 2 : 1;
        len++;
    }
    return len;
}

void message_box(const char* title, const char* text, int colour)
{
    if (std_output_mode()) {
        // The text holds printer codes of its own (colours, centring).
        message_printf("\n");
        message_printf(text);
        return;
    }
    // The bytes of the text, a name put into it (escape_percent) counted by its cells.
    int len = 0;
    for (const char* p = text; *p;) {
        if (p[0] == '%' && p[1] == '@' && p[2]) {
            len += shown_code_run(p, &p);
        } else if (p[0] == '%' && p[1] == '%') {
            len += 2;
            p += 2;
        } else {
            len++;
            p++;
        }
    }
    centred_box((len & ~1) + 6, 2, colour % 1000, title);
    std::string format = std::string("%~%`") + text;
    message_printf(format.c_str(), box_foreground[(colour % 1000) & 7], colour % 1000, 41 - len / 2, 200);
}

void timed_message_box(const char* title, const char* text, int colour, uint32_t wait_ms)
{
    bool save = colour < 1000;
    if (save)
        save_screen();
    message_box(title, text, colour);
    wait_for_key(wait_ms);
    if (save)
        restore_screen();
}

void clear_screen()
{
    if (!std_output_mode())
        ui_clear_window();
}
