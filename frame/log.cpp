// The error log VEX.LOG in the program directory.
#include "frame/log.h"
#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/state.h"
#include "host/host.h"
#include "ui/message.h"

#include <cstring>
#include <string>

// Appends one entry per call to the log, does nothing while the log setting is off, and ends the
// program when the file cannot be opened. The entry is put together in memory from an optional
// archive heading, the time, an optional file name and the caller's text. The archive last given a
// heading is remembered between calls, so a run of errors in one archive shares one heading.
char log_current_file[HOST_PATH_MAX + 1];

namespace {
char last_heading_archive[HOST_PATH_MAX + 1];
const char* const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
} // namespace

void log_error(int kinds, const char* text)
{
    if (!options.log_errors)
        return;
    // Appended, never truncated, and each entry in one write: several processes logging at
    // once each keep their lines.
    int h = host_open_append(log_path);
    if (h < 0) {
        host_make_program_dir();
        h = host_open_append(log_path);
    }
    if (h < 0) {
        std::string text = format_message(gb("程序无法创建: %s"), {escape_percent(log_path)});
        message_box(gb("错 误"), text.c_str(), 4);
        fatal_exit(ERR_NONE, EXIT_FATAL);
    }
    DosTime t = host_local_time();
    std::string out;
    if ((kinds & 1) && strcmp(archive_name, last_heading_archive) != 0) {
        // Month 1 gives 12 % 12 = 0, "Jan"; a month of 0 would still index inside the table, at
        // 11.
        out += format_message(gb("\r\n\r\n--------  %2d %s %d, 压缩包: %s\r\n"),
                              {t.day, month_names[(t.month + 11) % 12], t.year, archive_name});
        snprintf(last_heading_archive, sizeof last_heading_archive, "%s", archive_name);
    }
    out += format_message("\r\n%02d:%02d:%02d  ", {t.hour, t.minute, t.second});
    if (kinds & 2)
        out += format_message("%-12s ", {log_current_file});
    out += text;
    write_or_die(h, out.data(), out.size());
    close_or_die(h);
}
