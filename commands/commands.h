// The reading commands: listing (L, V) and extract, test and print (E, X, T, P).
#pragma once
#include <cstdint>
#include <string>

void list_command();
// The scaled ratio part * scale / whole of listings and the progress display, for sizes
// and totals of any width.
int16_t ratio_percent(uint64_t part, uint64_t whole, int16_t scale);
// The five two-digit fields of an entry's date and time: the date in the locale's order,
// then hour and minute.
std::string format_file_date(uint32_t ftime);
// 0 month-day-year, 2 year-month-day, 1 day-month-year.
int country_date_order();

void extract_files();

// The viewer fed while a file is extracted for viewing (the shell's internal code 1, which
// extracts one file into a new temporary directory of the work directory). The shell sets
// it; without it the file is extracted and removed unseen.
struct ViewFeed {
    // The file's output (path: a DOS path) is created and empty, total bytes to come: the
    // viewer opens with its title. False when it cannot be shown.
    bool (*begin)(const std::string& path, const char* archive, const char* stored, uint64_t total) = nullptr;
    // After each write: the bytes written so far; true when the user left the viewer. The
    // channel's callback.
    bool (*written)(void* context, uint64_t written) = nullptr;
    // The file is complete (or stopped): the viewer once more unless it was left, then closed.
    void (*end)() = nullptr;
};
extern ViewFeed view_feed;
