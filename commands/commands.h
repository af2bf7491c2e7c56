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
