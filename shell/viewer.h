// The viewer: a file on the whole screen as text (wrapped at 80 or 240 columns, with a
// choice of line ends) or as a hexadecimal dump, with a forward search and a help box. It
// is called with an open handle and the count of bytes there so far; while a file is
// still being written (available below total) it returns whenever it needs bytes that
// are not there yet, and the caller calls again with more.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ViewerState {
    // Kept from one viewing to the next.
    int wrap = 0;       // W: 0 logical rows of 80 columns (long lines go on below), 1 of 240
    int hex = 0;        // H: 0 text, 1 hexadecimal
    int line_end = 0;   // E: 0 CR LF, 1 CR, 2 LF; chosen from the first bytes of each viewing
    std::string search_text;  // as typed (GB2312)
    // One viewing.
    bool search_active = false;
    bool not_found = false;     // the last search reached the end of the file without a match
    bool has_match = false;     // a match is remembered (match_position, match_length)
    int64_t match_position = 0;
    int match_length = 0;
    int column = 0;             // the first column shown of a logical row, 0..120
    int64_t top = 0;            // the offset of the first byte shown
    int64_t search_start = 0;   // top when the search started
    int64_t search_resume = -1; // where a search that ran out of bytes goes on (-1: none)
    bool go_to_end = false;
    bool detect_line_ends = true;
    bool mouse_released = false;
    bool page_reached_end = false;  // the last page drawn reached the end of the data
    std::vector<uint8_t> page;      // the page and search buffer
};
extern ViewerState viewer;

// Puts the viewer's state back to its start-up value (the modes and the search too).
void reset_viewer_state();

// prepare 1: the preparing call (the other arguments are ignored): the state of a viewing
// reset, the screen cleared, the title bar, the column and the key bar drawn; returns 0.
// The caller then prints its title at column 3 of row 1.
// Otherwise: shows the file until the user leaves (-1), or until it needs bytes beyond
// available while available is below total (0, after the box "等待" / "Extracting"). The
// file position is left where it was.
int view_file(int handle, uint64_t available, uint64_t total, int prepare);

// Views a file on disk: only a regular file (a FIFO or a device is never opened, never
// waited on), its size when opened. title_format is "%#I%`显示  %s" or the like, printed at
// column 3 of row 1 with the name, cut to end before column 60. Returns -1 when the file
// cannot be opened, else 0 once the user has left the viewer.
int view_disk_file(const std::string& path, const char* title_format);
// Prints a viewer's title at column 3 of row 1: format with the name (host text), the name
// cut so that the title ends before the column indicator at column 60. prefix_cells: the
// cells the format puts before the name ("显示  ": 6).
void view_title(const char* format, const std::string& name, int prefix_cells = 6);

// ---- The layout (exposed for the tests and the fuzz target) -------------------------------

// One screen row of text mode from byte start of data (the bytes from top on, n of them):
// the byte index where the next row starts; ran_past: the row went past the end of the
// bytes. cells (or nullptr): the 80 cells of the row, for the column shown, with the
// attribute 0x1B, or match_attr for bytes at offsets inside [match_from, match_to) (offset
// = base + index).
size_t text_row(const uint8_t* data, size_t n, size_t start, int wrap, int line_end, int column, bool* ran_past,
                uint32_t* cells = nullptr, int64_t base = 0, int64_t match_from = 0, int64_t match_to = 0,
                uint8_t match_attr = 0x30);
// The start of the logical row before the row that starts at offset s, from the bytes
// data[0 .. n) that end at s (n up to 322). at_file_start: data begins at offset 0.
int64_t previous_row_start(const uint8_t* data, size_t n, int64_t s, bool at_file_start, int wrap, int line_end);
// One row of hex mode: 16 bytes from offset o (data holds those present, n of them).
void hex_row(const uint8_t* data, size_t n, int64_t o, uint64_t total, uint32_t* cells, int64_t match_from,
             int64_t match_to, bool colour);
// The percentage of the title bar.
unsigned view_percent(int64_t top, int64_t after_last, uint64_t total);
