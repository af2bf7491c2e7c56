// The text screen buffer, its renderer and the terminal session.
#include "host/screen.h"
#include "host/host.h"
#include "host/keyboard.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iconv.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// ---- State -------------------------------------------------------------------------------

ScreenCell cells[SCREEN_MAX_ROWS][SCREEN_WIDTH];
// Rows in use, 1 to SCREEN_MAX_ROWS; the cells below them are neither readable nor writable
// through the host functions.
int rows = 25;

// What the terminal shows: the cells as last drawn and, for each cell, the length of the
// glyph drawn from it (1, 2 for a wide pair, 0 for the second cell of a pair, -1 unknown).
ScreenCell shown[SCREEN_MAX_ROWS][SCREEN_WIDTH];
int8_t shown_len[SCREEN_MAX_ROWS][SCREEN_WIDTH];
int shown_attr = -1;             // colours of the terminal's pen, -1 unknown

int cursor_column = 1, cursor_row = 1;
CursorShape cursor_shape = CURSOR_HIDDEN;
// The shown values are what the terminal was last told, -1 for unknown; the refresh sends only
// what differs from them.
int shown_cursor_shape = -1;
int shown_cursor_column = -1, shown_cursor_row = -1;
// Wanted is set by callers at any time; the refresh sends the change and copies it to
// tracking_shown.
bool tracking_wanted = false;
bool tracking_shown = false;

bool session_open = false;
// In fake mode the output is gathered in fake_output as UTF-8 and the terminal is left alone.
bool fake_console = false;
std::string fake_output;
int term_rows = 25, term_columns = 80;
bool truecolor = false;
bool gb_terminal = false;
// Set by a refresh that found the terminal too small; the close then adds a message about the size
// needed.
bool clipped_once = false;

// Set by the signal handlers and cleared by the next refresh, which does the actual redrawing
// outside the handler.
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t continued = 0;

// Sent when the session ends, whichever way: pen reset, mouse reports off, cursor shape
// and visibility back, wrapping on, the normal screen back.
constexpr char leave_sequence[] = "\x1b[0m\x1b[?1006l\x1b[?1002l\x1b[?1000l\x1b[0 q\x1b[?25h\x1b[?7h\x1b[?1049l";
// Sent when it starts: alternate screen, no wrapping at the right margin (so the last
// cell can be written), cursor hidden, the screen cleared.
constexpr char enter_sequence[] = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[0m\x1b[H\x1b[2J";

// Goes on after short writes and interrupted calls; any other error drops the rest without a
// report.
void write_all(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += w;
        n -= size_t(w);
    }
}

// ---- Characters -------------------------------------------------------------------------

bool is_lead(uint8_t b) { return b >= 0xA1 && b <= 0xF7; }
// The trail range holds the whole lead range, so a byte alone does not tell which half of a pair
// it is. Rows must therefore be walked from column 0, one unit at a time.
bool is_trail(uint8_t b) { return b >= 0xA1 && b <= 0xFE; }

// First code point of UTF-8 text and its length.
char32_t decode_utf8(const std::string& s, size_t& len)
{
    uint8_t b = uint8_t(s[0]);
    if (b < 0x80) {
        len = 1;
        return b;
    }
    // The mask 0x7F >> n keeps the payload bits of the first byte. With E5 95 8A, n is 3 and c
    // goes 0x5, 0x155, 0x554A.
    int n = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
    char32_t c = b & (0x7F >> n);
    for (int i = 1; i < n && size_t(i) < s.size(); i++)
        c = (c << 6) | (uint8_t(s[size_t(i)]) & 0x3F);
    // The length comes from the first byte alone and may exceed a string that is cut short.
    len = size_t(n);
    return c;
}

// Code points of the pairs, built on the first call: 87 lead values (0xA1 to 0xF7) by 94 trail
// values (0xA1 to 0xFE), with 0 for a pair that is no character.
const char32_t* pair_table()
{
    static char32_t table[87 * 94];
    static bool built = false;
    if (!built) {
        for (int r = 0; r < 87; r++)
            for (int c = 0; c < 94; c++) {
                char in[2] = {char(0xA1 + r), char(0xA1 + c)};
                std::string u = gb2312_to_utf8(std::string_view(in, 2));
                size_t len = 0;
                char32_t cp = decode_utf8(u, len);
                // Two glyphs come back for bytes that are no character.
                table[r * 94 + c] = len == u.size() ? cp : 0;
            }
        built = true;
    }
    return table;
}

// Appends the colour sequence for a PC attribute: the low four bits are the foreground, the high
// four the background. It starts with a reset, so nothing of the earlier pen carries over.
void append_sgr(std::string& out, uint8_t attr)
{
    // PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to ANSI order.
    static constexpr int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    static constexpr uint32_t palette[16] = {
        0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
        0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
    };
    int fg = attr & 15;
    int bg = attr >> 4;
    char buf[64];
    if (truecolor) {
        uint32_t f = palette[fg], b = palette[bg];
        snprintf(buf, sizeof buf, "\x1b[0;38;2;%u;%u;%u;48;2;%u;%u;%um", f >> 16, (f >> 8) & 255, f & 255, b >> 16,
                 (b >> 8) & 255, b & 255);
    } else {
        // Attribute 0x1E has foreground 14 and background 1: 14 - 8 = 6 maps to 3, giving 93, and
        // 1 maps to 4, giving 44, so the sequence is 0;93;44.
        snprintf(buf, sizeof buf, "\x1b[0;%d;%dm", fg < 8 ? 30 + ansi[fg] : 90 + ansi[fg - 8],
                 bg < 8 ? 40 + ansi[bg] : 100 + ansi[bg - 8]);
    }
    out += buf;
}

// Length of the glyph that starts at column c (0-based) of a row: 2 for a GB2312 pair of
// text cells, else 1.
int unit_length(const ScreenCell* row, int c)
{
    // The last column has no right neighbour, so a lead byte there counts as a single cell.
    if (c + 1 >= SCREEN_WIDTH)
        return 1;
    const ScreenCell& a = row[c];
    const ScreenCell& b = row[c + 1];
    // One graphic cell is enough to break the pair: line-drawing bytes can fall in the same ranges
    // as GB2312 bytes.
    if ((a.flags | b.flags) & CELL_PC_GRAPHIC)
        return 1;
    if (!is_lead(a.ch) || !is_trail(b.ch))
        return 1;
    return host_gb_pair_char(a.ch, b.ch) ? 2 : 1;
}

// Appends the glyph of a unit; room is the number of terminal columns left for it.
void append_unit(std::string& out, const ScreenCell* row, int c, int len, int room)
{
    // A len of 2 comes from unit_length, so the pair is known to have a character here.
    if (len == 2) {
        char32_t cp = host_gb_pair_char(row[c].ch, row[c + 1].ch);
        if (host_wide_char(cp)) {
            if (room >= 2)
                append_utf8(out, cp);
            else
                out += ' ';
        } else {
            // A pair whose character is narrow on the terminal (Greek, pinyin, some
            // symbols) takes its two cells as the character and a blank.
            append_utf8(out, cp);
            // With one column left the blank is dropped, or it would overprint the character at
            // the margin, as wrapping is off.
            if (room >= 2)
                out += ' ';
        }
        return;
    }
    uint8_t ch = row[c].ch;
    append_utf8(out, ch == 0 || ch == ' ' ? U' ' : cp437_char(ch));
}

// Converts to GB18030 for a terminal in a GB locale, else returns the text as it is, also when
// iconv has no such conversion.
std::string to_terminal_charset(const std::string& utf8)
{
    if (!gb_terminal)
        return utf8;
    iconv_t cd = iconv_open("GB18030", "UTF-8");
    if (cd == iconv_t(-1))
        return utf8;
    // Twice the input is enough: GB18030 needs at most 4 bytes for a character, and those of one
    // byte in UTF-8 stay one byte.
    std::string out(utf8.size() * 2 + 16, '\0');
    char* src = const_cast<char*>(utf8.data());
    size_t left = utf8.size();
    char* dst = out.data();
    size_t room = out.size();
    while (left > 0) {
        if (iconv(cd, &src, &left, &dst, &room) == size_t(-1)) {
            if (errno == E2BIG)
                break;
            // A byte that cannot be converted is skipped and shown as a question mark, so the loop
            // always moves on.
            src++;
            left--;
            if (room > 0) {
                *dst++ = '?';
                room--;
            }
        }
    }
    iconv_close(cd);
    // room is what was left unused, so this cuts the string to the bytes written.
    out.resize(out.size() - room);
    return out;
}

void emit(const std::string& bytes)
{
    if (bytes.empty())
        return;
    if (fake_console) {
        fake_output += bytes;
        return;
    }
    std::string out = to_terminal_charset(bytes);
    write_all(1, out.data(), out.size());
}

// Keeps the earlier size when the call fails or reports zero, and in fake mode the size given to
// host_screen_fake.
void read_terminal_size()
{
    if (fake_console)
        return;
    winsize ws{};
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        term_rows = ws.ws_row;
        term_columns = ws.ws_col;
    }
}

// ---- Restoring the terminal on every way out ---------------------------------------------

struct sigaction previous_actions[65];
bool handlers_installed = false;
constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGTRAP};
// Signals that end the program unless it handles them itself (the break handler does).
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};
// Which of the ending signals were taken, so that remove_handlers leaves the others alone.
bool ending_taken[65];

// The short way out for signal handlers, exit and terminate: no screen text is kept and no string
// is built here. Does nothing without an open session, so it is harmless after a normal close.
void restore_now()
{
    if (!session_open || fake_console)
        return;
    // Key events off first: the terminal keeps them for the alternate screen.
    host_key_events_end_now();
    write_all(1, leave_sequence, sizeof leave_sequence - 1);
    host_terminal_mode_restore_now();
}

void on_fatal_signal(int sig)
{
    restore_now();
    // Keeps at_exit_restore from sending the leave sequence a second time if the earlier action
    // ends in exit.
    session_open = false;
    // The earlier action is put back before the raise, so the signal then has its usual effect,
    // such as a core dump, instead of coming back here.
    sigaction(sig, &previous_actions[sig], nullptr);
    raise(sig);
}

volatile sig_atomic_t resize_count = 0;
void on_resize(int)
{
    resized = 1;
    // Unlike resized this is not cleared by a refresh, so it can serve as a running count.
    resize_count = resize_count + 1;
}

// Ctrl-Z from another process (the keyboard's Ctrl-Z is a key): give the terminal back
// while stopped, take it again on continuing.
void on_stop(int sig)
{
    // The handler can run between a failed call and the check of its errno, so the value is put
    // back at the end.
    int saved_errno = errno;
    bool was_open = session_open;
    restore_now();
    signal(sig, SIG_DFL);
    raise(sig);
    // Continued.
    signal(sig, on_stop);
    if (was_open) {
        host_terminal_raw_begin();
        write_all(1, enter_sequence, sizeof enter_sequence - 1);
        host_key_events_resume_now();
        continued = 1;
    }
    errno = saved_errno;
}

void at_exit_restore() { restore_now(); }

// Restores the terminal before the earlier terminate handler runs, so its message lands on the
// normal screen.
std::terminate_handler previous_terminate = nullptr;
void on_terminate()
{
    restore_now();
    // The abort that follows raises SIGABRT, whose handler calls restore_now again; with the
    // session marked closed that does nothing.
    session_open = false;
    if (previous_terminate)
        previous_terminate();
    std::abort();
}

// Called on each real open and undone by remove_handlers on close.
void install_handlers()
{
    // The exit and terminate hooks stay for the life of the process, so they are registered once,
    // however many sessions are opened.
    static bool once = false;
    if (!once) {
        once = true;
        atexit(at_exit_restore);
        previous_terminate = std::set_terminate(on_terminate);
    }
    if (handlers_installed)
        return;
    struct sigaction sa{};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    // Without SA_NODEFER the signal would be blocked inside its own handler, and the raise there
    // would take effect only after it returned.
    sa.sa_flags = SA_NODEFER;
    for (int s : fatal_signals)
        sigaction(s, &sa, &previous_actions[s]);
    for (int s : ending_signals) {
        struct sigaction now{};
        sigaction(s, nullptr, &now);
        // Only a signal still at its default is taken: a handler of the program or an ignored
        // signal stays. With SA_SIGINFO the handler is in the other field, so SIG_DFL alone would
        // not prove the default.
        ending_taken[s] = now.sa_handler == SIG_DFL && !(now.sa_flags & SA_SIGINFO);
        if (ending_taken[s])
            sigaction(s, &sa, &previous_actions[s]);
    }
    struct sigaction winch{};
    winch.sa_handler = on_resize;
    sigemptyset(&winch.sa_mask);
    // System calls that can be restarted go on after a resize instead of failing with EINTR.
    winch.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &winch, &previous_actions[SIGWINCH]);
    struct sigaction stop{};
    stop.sa_handler = on_stop;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &stop, &previous_actions[SIGTSTP]);
    handlers_installed = true;
}

void remove_handlers()
{
    if (!handlers_installed)
        return;
    for (int s : fatal_signals)
        sigaction(s, &previous_actions[s], nullptr);
    for (int s : ending_signals)
        if (ending_taken[s])
            sigaction(s, &previous_actions[s], nullptr);
    sigaction(SIGWINCH, &previous_actions[SIGWINCH], nullptr);
    sigaction(SIGTSTP, &previous_actions[SIGTSTP], nullptr);
    handlers_installed = false;
}

// VEX_RAW_OUTPUT wins over the locale whatever its value, even an empty one.
bool locale_is_gb()
{
    if (getenv("VEX_RAW_OUTPUT"))
        return true;
    if (host_locale_name_rules_out_gb())
        return false;
    // Without this the codeset reported would be that of the C locale every program starts in.
    setlocale(LC_CTYPE, "");
    const char* cs = nl_langinfo(CODESET);
    std::string s = cs ? cs : "";
    for (auto& ch : s)
        ch = char(toupper(static_cast<unsigned char>(ch)));
    // The name is in upper case by now, so gbk and GBK both match; EUC-CN must match as a whole.
    return s.find("GB2312") != std::string::npos || s.find("GBK") != std::string::npos ||
           s.find("GB18030") != std::string::npos || s == "EUC-CN";
}

} // namespace

// ---- Buffer --------------------------------------------------------------------------------

void host_screen_setup(int n)
{
    // Clamped, since rows bounds every index into cells: 0 becomes 1, and a number above
    // SCREEN_MAX_ROWS becomes that maximum.
    rows = n < 1 ? 1 : n > SCREEN_MAX_ROWS ? SCREEN_MAX_ROWS : n;
    for (auto& row : cells)
        for (auto& c : row)
            c = ScreenCell{};
    // Marks everything for redrawing but sends nothing; the next refresh does that.
    host_screen_invalidate();
}

int host_screen_rows() { return rows; }

// Columns and rows count from 1; a position outside the screen reads as a default cell.
ScreenCell host_screen_cell(int column, int row)
{
    if (column < 1 || column > SCREEN_WIDTH || row < 1 || row > rows)
        return ScreenCell{};
    return cells[row - 1][column - 1];
}

// Changes the buffer only; the terminal follows at the next refresh. A position outside the screen
// is ignored.
void host_screen_set_cell(int column, int row, ScreenCell cell)
{
    if (column < 1 || column > SCREEN_WIDTH || row < 1 || row > rows)
        return;
    cells[row - 1][column - 1] = cell;
}

// Stored as given, even outside the screen; the refresh clamps it to the visible part.
void host_screen_set_cursor(int column, int row)
{
    cursor_column = column;
    cursor_row = row;
}

void host_screen_set_cursor_shape(CursorShape shape) { cursor_shape = shape; }
CursorShape host_screen_cursor_shape() { return cursor_shape; }

void host_screen_mouse_tracking(bool on) { tracking_wanted = on; }

// ---- Characters ----------------------------------------------------------------------------

char32_t host_gb_pair_char(uint8_t lead, uint8_t trail)
{
    if (!is_lead(lead) || !is_trail(trail))
        return 0;
    // The table is laid out by lead, then trail: B0 A1 is entry 15 * 94 + 0 = 1410. The check
    // above keeps the index inside it.
    return pair_table()[(lead - 0xA1) * 94 + (trail - 0xA1)];
}

bool host_wide_char(char32_t c)
{
    // East Asian wide and full-width ranges and the pictographs (what terminals draw in
    // two columns).
    static constexpr char32_t ranges[][2] = {
        {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
        {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFF60},
        {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
        {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
    };
    for (const auto& r : ranges)
        if (c >= r[0] && c <= r[1])
            return true;
    return false;
}

// ---- Renderer ------------------------------------------------------------------------------

void host_screen_invalidate()
{
    // -1 differs from both lengths unit_length can return, so each glyph counts as changed.
    for (auto& row : shown_len)
        for (auto& l : row)
            l = -1;
    shown_attr = -1;
    shown_cursor_shape = -1;
    shown_cursor_column = shown_cursor_row = -1;
}

bool host_screen_clipped() { return term_columns < SCREEN_WIDTH || term_rows < rows; }

// Reads the size afresh and stores it for the renderer as well; false when stdout is no console,
// as there is no size to compare.
bool host_terminal_smaller_than(int want_rows, int want_columns)
{
    if (!fake_console && !host_stdout_is_console())
        return false;
    read_terminal_size();
    return term_rows < want_rows || term_columns < want_columns;
}

unsigned host_screen_resize_count() { return unsigned(resize_count); }

// Sends the terminal the difference between cells and shown, gathered in one string and written at
// the end. Does nothing without an open session, so the buffer may be filled beforehand.
void host_screen_refresh()
{
    if (!session_open)
        return;
    std::string out;
    if (continued) {
        continued = 0;
        host_screen_invalidate();
        // The leave sequence sent before the stop turned mouse reports off, so they must be asked
        // for again if wanted.
        tracking_shown = false;
    }
    if (resized) {
        // Cleared before the size is read: a resize that arrives after this sets the flag again
        // and is handled by the next refresh.
        resized = 0;
        read_terminal_size();
        host_screen_invalidate();
        // The pen is reset before clearing, since many terminals fill the cleared screen with the
        // current background.
        out += "\x1b[0m\x1b[2J";
    }
    if (host_screen_clipped())
        clipped_once = true;
    int visible_rows = rows < term_rows ? rows : term_rows;
    int visible_columns = term_columns < SCREEN_WIDTH ? term_columns : SCREEN_WIDTH;
    bool drew = false;
    for (int r = 0; r < visible_rows; r++) {
        // A new row starts with the terminal cursor elsewhere, so its first changed glyph is
        // always preceded by a move.
        const ScreenCell* row = cells[r];
        int pen_column = -1;  // where the terminal cursor is after the last glyph drawn
        int c = 0;
        while (c < SCREEN_WIDTH) {
            int len = unit_length(row, c);
            // The length is compared too, as a glyph can change through its neighbour. When a pair
            // gives way to two single characters, the stored lengths 2 and 0 both differ from 1,
            // so both cells are redrawn.
            bool dirty = shown_len[r][c] != len;
            for (int k = 0; k < len && !dirty; k++)
                dirty = !(shown[r][c + k] == row[c + k]);
            // Columns beyond the right edge are not drawn but still recorded as shown; a resize
            // invalidates everything, so they are drawn once there is room.
            if (dirty && c < visible_columns) {
                // Changed glyphs side by side need no move between them, as the terminal cursor is
                // already there.
                if (pen_column != c) {
                    char buf[24];
                    snprintf(buf, sizeof buf, "\x1b[%d;%dH", r + 1, c + 1);
                    out += buf;
                }
                if (row[c].attr != shown_attr) {
                    append_sgr(out, row[c].attr);
                    shown_attr = row[c].attr;
                }
                append_unit(out, row, c, len, visible_columns - c);
                pen_column = c + len;
                drew = true;
            }
            if (dirty) {
                for (int k = 0; k < len; k++)
                    shown[r][c + k] = row[c + k];
                shown_len[r][c] = int8_t(len);
                if (len == 2)
                    shown_len[r][c + 1] = 0;
            }
            c += len;
        }
    }
    if (tracking_wanted != tracking_shown) {
        out += tracking_wanted ? "\x1b[?1000h\x1b[?1002h\x1b[?1006h" : "\x1b[?1006l\x1b[?1002l\x1b[?1000l";
        tracking_shown = tracking_wanted;
    }
    if (cursor_shape != shown_cursor_shape) {
        switch (cursor_shape) {
        case CURSOR_HIDDEN: out += "\x1b[?25l"; break;
        case CURSOR_NORMAL: out += "\x1b[3 q\x1b[?25h"; break;
        case CURSOR_BLOCK: out += "\x1b[1 q\x1b[?25h"; break;
        }
        shown_cursor_shape = cursor_shape;
        // Forces the move below: while the cursor was hidden its position was not kept up to date.
        drew = true;
    }
    // Drawing glyphs moves the terminal cursor, so a visible one is put back after any drawing,
    // even when its own position has not changed.
    if (cursor_shape != CURSOR_HIDDEN &&
        (drew || cursor_column != shown_cursor_column || cursor_row != shown_cursor_row)) {
        int cc = cursor_column < 1 ? 1 : cursor_column > visible_columns ? visible_columns : cursor_column;
        int cr = cursor_row < 1 ? 1 : cursor_row > visible_rows ? visible_rows : cursor_row;
        char buf[24];
        snprintf(buf, sizeof buf, "\x1b[%d;%dH", cr, cc);
        out += buf;
        // The requested position is stored, not the clamped one, because that is what the next
        // refresh compares with.
        shown_cursor_column = cursor_column;
        shown_cursor_row = cursor_row;
    }
    emit(out);
}

// The screen as lines of UTF-8 text, without the empty rows at the bottom and the blanks at the
// end of each row. Empty rows between others stay as empty lines.
std::string host_screen_text_dump(bool colours)
{
    std::string out;
    int last = 0;
    // The foreground does not matter for a blank, but a coloured background is visible and keeps
    // the cell.
    auto blank = [](const ScreenCell& c) { return (c.ch == ' ' || c.ch == 0) && (c.attr & 0xF0) == 0; };
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < SCREEN_WIDTH; c++)
            if (!blank(cells[r][c]))
                last = r + 1;
    int width = term_columns < SCREEN_WIDTH ? term_columns : SCREEN_WIDTH;
    for (int r = 0; r < last; r++) {
        const ScreenCell* row = cells[r];
        int end = width;
        while (end > 0 && blank(row[end - 1]))
            end--;
        // Starts unknown in each row, because a coloured row ends with a reset that returns the
        // pen to the default.
        int attr = -1;
        int c = 0;
        while (c < end) {
            int len = unit_length(row, c);
            if (colours && row[c].attr != attr) {
                append_sgr(out, row[c].attr);
                attr = row[c].attr;
            }
            append_unit(out, row, c, len, width - c);
            c += len;
        }
        out += colours && attr >= 0 ? "\x1b[0m\n" : "\n";
    }
    return out;
}

// ---- Session -------------------------------------------------------------------------------

bool host_screen_open()
{
    if (session_open)
        return true;
    if (!fake_console) {
        if (!host_stdout_is_console())
            return false;
        gb_terminal = locale_is_gb();
        const char* ct = getenv("COLORTERM");
        truecolor = ct && (strcmp(ct, "truecolor") == 0 || strcmp(ct, "24bit") == 0);
        read_terminal_size();
        // Before raw mode, so that the handlers are in place by the time the terminal is changed.
        install_handlers();
        host_terminal_raw_begin();
        write_all(1, enter_sequence, sizeof enter_sequence - 1);
        // Key events (for the held Alt key) where the terminal grants them, asked for on
        // the alternate screen, which keeps them apart from the normal one.
        host_key_events_begin();
    }
    session_open = true;
    tracking_shown = false;
    clipped_once = false;
    // The alternate screen has just been cleared, so nothing recorded from an earlier session
    // holds.
    host_screen_invalidate();
    return true;
}

// Ends the session; with keep the last screen is left as text on the normal screen. Mouse tracking
// and the cursor shape are reset, so they must be set again for the next session.
void host_screen_close(bool keep)
{
    if (!session_open)
        return;
    tracking_wanted = false;
    // The leave sequence comes first, so the text after it goes to the normal screen and stays
    // there.
    std::string out = leave_sequence;
    if (keep)
        out += host_screen_text_dump(true);
    if (clipped_once)
        out += "VEX 的全屏界面需要 80 列 25 行的终端.\n";
    if (fake_console) {
        fake_output += out;
    } else {
        // Before the leave sequence is written, as the terminal keeps the key events for the
        // alternate screen.
        host_key_events_end();
        std::string bytes = to_terminal_charset(out);
        write_all(1, bytes.data(), bytes.size());
        host_terminal_raw_end();
        // Last, so a signal during the steps above still meets the handlers.
        remove_handlers();
    }
    session_open = false;
    cursor_shape = CURSOR_HIDDEN;
}

bool host_screen_is_open() { return session_open; }

void host_screen_fake(bool on, int t_rows, int t_columns)
{
    // A real session is closed while fake_console is still false, so its leave sequence reaches
    // the terminal and not fake_output.
    if (session_open && !fake_console)
        host_screen_close(false);
    fake_console = on;
    fake_output.clear();
    if (on) {
        term_rows = t_rows;
        term_columns = t_columns;
        // Fixed values, so the gathered output does not depend on an earlier real session;
        // host_screen_truecolor can turn colours on afterwards.
        truecolor = false;
        gb_terminal = false;
    }
}

// Hands over what was gathered since the last call and leaves the store empty.
std::string host_screen_take_output()
{
    std::string s;
    s.swap(fake_output);
    return s;
}

bool host_screen_is_fake() { return fake_console; }

// Holds until the next real open, which sets it again from COLORTERM, or the next switch to fake
// mode, which turns it off.
void host_screen_truecolor(bool on) { truecolor = on; }
