// The progress display (see progress.h).
#include "services/progress.h"
#include "host/host.h"
#include "ui/message.h"
#include "ui/state.h"
#include "ui/toolkit.h"

#include <algorithm>

// Keeps one shared set of counters and draws the bars, times and statistics of a running command.
// show_file_progress adds what was read to the byte count, and show_time_progress compares that
// count with the grand total to estimate the whole time. progress_reset clears everything, the
// screen kind included, so it has to come before setup_progress_screen and the totals. The bars
// need an active screen outside standard-output mode, and the drawing calls put back the window
// that was selected before them.
void (*progress_break_check)() = nullptr;

namespace {

constexpr uint8_t BAR_ATTR = 0x1E;   // yellow on blue
constexpr int FILE_BAR_CELLS = 35;
constexpr int TOTAL_BAR_CELLS = 34;
constexpr uint32_t FILE_UPDATE_MS = 100;

struct Progress {
    uint32_t start_ms = 0;
    uint64_t grand_total = 0;
    uint64_t bytes_read = 0;
    uint32_t file_update_ms = 0;
    // False lets the next update through whatever the clock says, since file_update_ms means
    // nothing before the first one.
    bool file_updated = false;
    // Holds the elapsed tenths plus one, so the cleared value 0 matches no real time and the first
    // call always draws.
    uint64_t last_tenths = 0;
    bool on = false;
    int kind = -1;  // the screen drawn by setup_progress_screen
};

Progress progress;

void look_for_break()
{
    // Without an installed check this does nothing, so the display also works alone.
    if (progress_break_check)
        progress_break_check();
}

bool drawing() { return ui_screen_active() && !std_output_mode(); }

// A bar of `done` cells out of `cells` at (column, row) of the whole screen.
void draw_bar(int column, int row, int done, int cells)
{
    screen_goto(column, row);
    screen_fill(pc_glyph(0xDB, BAR_ATTR), done);
    screen_fill(pc_glyph(0xB1, BAR_ATTR), cells - done);
}

void draw_file_bar(uint64_t done, uint64_t size)
{
    int window = current_window();
    select_window(3);
    // The bar is placed in whole-screen coordinates, while the percentage below is printed through
    // window 3.
    draw_bar(4, screen_rows - 5, progress_ratio(done, size, FILE_BAR_CELLS), FILE_BAR_CELLS);
    message_printf("%#h%`%3d%%", 33, 2, progress_ratio(done, size, 100));
    select_window(window);
}

void rule(int row)
{
    message_printf("%~%`%c%$%c", 11, 1, 1, row, 199, 196, 78, 182);
}

// The text is itself the format string, and its directives consume column and row.
void heading(const char* text, int column, int row) { message_printf(text, column, row); }

} // namespace

int progress_ratio(uint64_t part, uint64_t whole, int scale)
{
    // Scaling down keeps the product below small: 20000 of 50000 on 35 cells becomes 200 * 35 /
    // 500 = 14.
    if (part > 10000) {
        part /= 100;
        whole /= 100;
    }
    // Tested after the division, because a whole below 100 may just have become 0.
    if (whole == 0)
        return 0;
    if (part >= whole)
        return scale;
    return int(part * uint64_t(scale) / whole);
}

void progress_clock(uint64_t seconds, unsigned& h, unsigned& m, unsigned& s)
{
    // The cap keeps each field at two digits. Below it, 3725 seconds give 1, 2 and 5.
    if (seconds >= 180000) {
        h = m = s = 50;
        return;
    }
    h = unsigned(seconds / 3600);
    m = unsigned(seconds % 3600 / 60);
    s = unsigned(seconds % 60);
}

void progress_reset()
{
    // This also sets kind to -1 and clears the on flag, so no bar is drawn at the start of a file
    // until a screen has been set up.
    progress = Progress{};
    progress.start_ms = clock_ms();
}

void progress_start() { progress.start_ms = clock_ms(); }
void progress_add_total(uint64_t bytes) { progress.grand_total += bytes; }
void progress_file(bool on)
{
    progress.on = on;
    // A new file's first update must not be held back by the time of the previous file's last one.
    progress.file_updated = false;
    if (on && drawing() && progress.kind >= 0 && progress.kind <= 1)
        draw_file_bar(0, 1);
}
uint64_t progress_bytes_read() { return progress.bytes_read; }
uint64_t progress_grand_total() { return progress.grand_total; }

void setup_progress_screen(int kind)
{
    // Stored before the early return, so the kind is known even when nothing can be drawn.
    progress.kind = kind;
    if (!drawing() || kind < 0 || kind > 2)
        return;
    int r = screen_rows;
    int window = current_window();
    clear_area(0);
    draw_frame(1, 1, 80, r, 11, 1, true);
    // The line glyphs below need graphics mode; the old setting is put back before the headings
    // are printed.
    bool old_graphics = set_pc_graphics(true);
    if (kind != 2) {
        rule(r - 8);
        message_printf("%~%`%c", 11, 1, 41, r - 8, 194);
        for (int y = r - 7; y < r - 4; y++)
            message_printf("%~%`%c", 11, 1, 41, y, 179);
    }
    rule(r - 4);
    // For kind 2 no column divider comes down from above this rule, so the junction glyph differs
    // from the crossing used by the other kinds.
    message_printf("%~%`%c", 11, 1, 41, r - 4, kind != 2 ? 197 : 194);
    for (int y = r - 3; y < r; y++)
        message_printf("%~%`%c", 11, 1, 41, y, 179);
    message_printf("%~%`%c", 11, 1, 41, r, 207);
    set_pc_graphics(old_graphics);
    heading(gb("%#g%` 文件  "), 4, 1);
    heading(gb("%#h%`名字"), kind == 2 ? 14 : 16, 2);
    if (kind != 2) {
        heading(gb("%#g%` 当  前  "), 4, r - 8);
        heading(gb("%#g%` 总 计 "), 45, r - 8);
        clear_area(3);
        select_window(0);
        if (kind == 0)
            draw_bar(44, r - 5, 0, TOTAL_BAR_CELLS);
    }
    heading(gb("%#g%` 状  态 "), 4, r - 4);
    heading(gb("%#g%`     统计   "), 45, r - 4);
    // Leaves window 2 selected if the whole screen was current, otherwise the caller's own window.
    select_window(window == 0 ? 2 : window);
}

void show_file_progress(uint32_t count, uint64_t done, uint64_t size)
{
    if (!progress.on) {
        look_for_break();
        return;
    }
    look_for_break();
    // Counted before the throttle below, so skipped redraws lose no bytes and the overall estimate
    // stays right.
    progress.bytes_read += count;
    uint32_t now = clock_ms();
    // The unsigned difference stays correct when the millisecond clock wraps. The last update of a
    // file, with done equal to size, always passes.
    if (progress.file_updated && now - progress.file_update_ms < FILE_UPDATE_MS && done != size)
        return;
    progress.file_updated = true;
    progress.file_update_ms = now;
    int p = progress_ratio(done, size, 100);
    if (std_output_mode()) {
        // Four backspaces take back exactly the four characters of the previous percentage, from "
        // 0%" to "100%".
        message_printf("\b\b\b\b%3d%%", p);
        return;
    }
    if (drawing())
        draw_file_bar(done, size);
}

void show_time_progress()
{
    look_for_break();
    if (!progress.on || std_output_mode() || !drawing())
        return;
    uint64_t e = uint64_t(clock_ms() - progress.start_ms) / 100;
    bool finished = progress.bytes_read >= progress.grand_total;
    // At most one redraw per tenth of a second, but once everything is read each call draws, so
    // the final state is shown.
    if (e + 1 == progress.last_tenths && !finished)
        return;
    // Counting from 1 keeps the division by f below from dividing by zero.
    uint64_t f = e + 1;
    progress.last_tenths = f;
    // Speed is in bytes per tenth, at least 50, which avoids a zero divisor. With 1000000 of
    // 4000000 bytes read at e = 99, f is 100, speed 10000 and m 300, giving 10 seconds used and 40
    // expected in total.
    uint64_t speed = std::max<uint64_t>(progress.bytes_read / f, 50);
    uint64_t left = finished ? 0 : progress.grand_total - progress.bytes_read;
    uint64_t m = left / speed;
    unsigned eh, em, es, th, tm, ts;
    progress_clock(f / 10, eh, em, es);
    progress_clock((e + m + 1) / 10, th, tm, ts);
    int colour = finished ? 14 : 11;
    int window = current_window();
    select_window(4);
    message_printf(gb("%`已使用时间      %~%02u:%02u:%02u"), 2, 1, colour, 1, eh, em, es);
    message_printf(gb("%`预计使用时间    %~%02u:%02u:%02u%`%3d%%"), 2, 2, colour, 1, th, tm, ts, 32, 2,
                   progress_ratio(progress.bytes_read, progress.grand_total, 100));
    if (progress.kind == 0)
        draw_bar(44, screen_rows - 5, progress_ratio(progress.bytes_read, progress.grand_total, TOTAL_BAR_CELLS),
                 TOTAL_BAR_CELLS);
    select_window(window);
}

// Unlike the packing calls this ignores the on flag and adds nothing to bytes_read. It shares the
// throttle fields with show_file_progress and needs a start time set beforehand.
void show_extract_progress(uint64_t done, uint64_t size)
{
    look_for_break();
    if (std_output_mode() || !drawing())
        return;
    uint32_t now = clock_ms();
    if (progress.file_updated && now - progress.file_update_ms < FILE_UPDATE_MS && done < size)
        return;
    progress.file_updated = true;
    progress.file_update_ms = now;
    draw_file_bar(done, size);
    unsigned h, m, s;
    progress_clock(uint64_t(now - progress.start_ms) / 1000, h, m, s);
    int window = current_window();
    select_window(4);
    message_printf(gb("%#n"));
    message_printf(gb("%`已使用时间      %02u:%02u:%02u"), 2, 2, h, m, s);
    select_window(window);
}

void show_statistics(int kind, uint64_t a, uint64_t b, uint64_t c, uint64_t g, uint64_t h)
{
    if (std_output_mode() || !drawing())
        return;
    int window = current_window();
    select_window(5);
    if (kind == 0) {
        message_printf(gb("%#n"));
        // The last figure is the packed size as a percentage of the unpacked size: 400 from 1000
        // gives 40. It is 0 when nothing was unpacked and stops at 100.
        message_printf(gb("%`文件        %3lld%`子目录      %3lld%`压缩包      %3lld%`原大小 %8lld%`压缩后 %8lld%`压缩比    %4d%%"),
                       2, 1, (long long)a, 2, 2, (long long)b, 2, 3, (long long)c, 21, 1, (long long)g, 21, 2,
                       (long long)h, 21, 3, progress_ratio(h, g, 100));
    } else if (kind == 1) {
        message_printf(gb("%#n"));
        message_printf(gb("  总 计 %lld%`转换      %lld"), (long long)a, 20, 1, (long long)b);
    } else if (kind == 2) {
        message_printf(gb("%#n"));
        message_printf(gb("  总 计 %lld%`注释      %lld"), (long long)a, 20, 1, (long long)b);
    }
    select_window(window);
}
