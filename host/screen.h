// The text screen: an 80 x R buffer of cells (character byte and attribute byte, like the
// PC's video memory) and a renderer that turns it into terminal output.
//
// The renderer keeps a copy of what the terminal shows and sends only the cells that
// changed. The attribute's low nibble is the foreground and the high nibble the background
// of the 16 PC colours (the top bit, blink on the PC, is shown as a bright background). Two
// neighbouring text cells that form a GB2312 pair are one wide character; every other byte
// of 0x80 and above, and every cell marked as PC graphics, is the code page 437 glyph (box
// lines, shades, arrows, marks). The full-screen session uses the terminal's alternate
// screen and gives the terminal back as it was on every way out: a normal close, a signal
// that ends the program, a crash, an exit from anywhere.
#pragma once
#include <cstdint>
#include <string>

constexpr int SCREEN_WIDTH = 80;
constexpr int SCREEN_MAX_ROWS = 60;

// Cell flags.
constexpr uint8_t CELL_PC_GRAPHIC = 1;  // show the byte as its code page 437 glyph

struct ScreenCell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
    uint8_t flags = 0;
    bool operator==(const ScreenCell&) const = default;
};

// Sizes the buffer (1 to 60 rows of 80 cells) and blanks it in light grey on black.
void host_screen_setup(int rows);
int host_screen_rows();
// Cells by column and row, counted from 1. Reading outside gives a blank; writing outside
// does nothing.
ScreenCell host_screen_cell(int column, int row);
void host_screen_set_cell(int column, int row, ScreenCell cell);

enum CursorShape { CURSOR_HIDDEN, CURSOR_NORMAL, CURSOR_BLOCK };
// The hardware cursor: position (column, row from 1) and shape.
void host_screen_set_cursor(int column, int row);
void host_screen_set_cursor_shape(CursorShape shape);
CursorShape host_screen_cursor_shape();

// The terminal reports mouse buttons and motion while this is on (xterm SGR protocol).
void host_screen_mouse_tracking(bool on);

// Takes the terminal for the full-screen session: raw keyboard, alternate screen, cursor
// hidden, the restoring handlers installed. False when standard output is not a terminal
// (in the fake console it always succeeds and writes nothing to the terminal).
bool host_screen_open();
// Gives the terminal back. keep: afterwards write the last screen's rows into the normal
// screen, so what the program showed stays readable above the prompt.
void host_screen_close(bool keep);
bool host_screen_is_open();
// Sends the changed cells, the cursor and the mouse mode to the terminal.
void host_screen_refresh();
// Counts the terminal's size changes (SIGWINCH) since the program started: a reader that
// sees it change reads the geometry again.
unsigned host_screen_resize_count();
// The next refresh redraws every cell.
void host_screen_invalidate();
// The terminal is narrower than 80 columns or shorter than the screen: what was not shown.
bool host_screen_clipped();
// True when the terminal on standard output (or the fake console) has fewer rows or
// columns than asked; false when standard output is no terminal.
bool host_terminal_smaller_than(int rows, int columns);

// Tests: the fake console. No terminal is touched; what the terminal would have received is
// collected (host_screen_take_output). term_rows and term_columns are the terminal's size.
void host_screen_fake(bool on, int term_rows = 25, int term_columns = 80);
std::string host_screen_take_output();
bool host_screen_is_fake();
// Colour forms of the renderer: 16 ANSI colours, or the exact PC palette as 24-bit colour
// (chosen from COLORTERM when the session opens).
void host_screen_truecolor(bool on);

// The rows of the screen as text lines with colours (what host_screen_close(true) writes):
// trailing blanks on black and trailing empty rows are left out.
std::string host_screen_text_dump(bool colours);
// The Unicode character shown for a cell pair (lead, trail), 0 when it is no GB2312 pair.
char32_t host_gb_pair_char(uint8_t lead, uint8_t trail);
// True for a character that a terminal shows two columns wide.
bool host_wide_char(char32_t c);

// True when the locale named by the environment (LC_ALL, LC_CTYPE, LANG) is surely of no GB
// character set: none named, C, POSIX, or a UTF-8 codeset in the name. The terminal's
// character set is then known without loading the locale (setlocale reads and maps its
// files, a good part of the start-up of a short command).
bool host_locale_name_rules_out_gb();
