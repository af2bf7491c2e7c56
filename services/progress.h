// The progress display of long work: the current file's bar and percentage, the elapsed
// and the estimated total time with the overall bar, and the statistics block. In
// standard-output mode only the running percentage "\b\b\b\b%3d%%" of the file being
// packed appears. Drawing is throttled by the clock (the current file at most every
// 100 ms, the times once per tenth of a second), except at the end of a file or of the
// work, so that it costs little beside the compression.
//
// A command that packs:
//
//   progress_reset();                      // counters cleared
//   setup_progress_screen(0);              // 0, 1 adding (0 with the overall bar), 2 deleting
//   progress_add_total(bytes);             // what the command will read, any number of times
//   progress_start();                      // the start time
//   progress_file(true);                   // a file's progress is to be shown
//   show_file_progress(count, done, size); // after each read of the source
//   show_time_progress();                  // after each write of packed data
//   progress_file(false);
//   show_statistics(0, files, dirs, volumes, unpacked, packed);
//
// The reading commands call show_extract_progress after each write of unpacked data.
#pragma once
#include <cstdint>

void progress_reset();
void progress_start();
void progress_add_total(uint64_t bytes);
// The progress flag: while it is clear the calls below only look for a break key.
void progress_file(bool on);
void setup_progress_screen(int kind);
void show_file_progress(uint32_t count, uint64_t done, uint64_t size);
void show_time_progress();
// done: bytes of the current file handed to the output, size: its unpacked size.
void show_extract_progress(uint64_t done, uint64_t size);
void show_statistics(int kind, uint64_t a, uint64_t b, uint64_t c = 0, uint64_t g = 0, uint64_t h = 0);

// The break check of long work (the frame points it at check_user_break).
extern void (*progress_break_check)();

// The display's counters, for tests.
uint64_t progress_bytes_read();
uint64_t progress_grand_total();
// Hours, minutes and seconds of a time in seconds; 50:50:50 from 180000 seconds (50 hours)
// on.
void progress_clock(uint64_t seconds, unsigned& h, unsigned& m, unsigned& s);
// The scaled ratio part * scale / whole: both divided by 100 first when part is above
// 10000; 0 for a whole of 0, scale when part reaches whole.
int progress_ratio(uint64_t part, uint64_t whole, int scale);
