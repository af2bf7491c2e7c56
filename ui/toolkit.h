// The text UI toolkit: windows, boxes, the choice bar, dialogs, screen save and restore,
// keys and waiting, line input, the mouse and direct video. In standard-output mode every
// drawing primitive does nothing, boxes become plain lines and choices are printed as
// text.
//
// Window mode is the full-screen session on a terminal (ui_enter_screen): the screen is a
// buffer of 80 x screen_rows cells drawn on the terminal's alternate screen; text goes
// into the current window with the console's rules (line feed, carriage return, wrapping
// at the right edge, scrolling at the bottom).
//
// The toolkit's settings and screen description are in ui/state.h; the key codes in
// host/keyboard.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

// ---- The full-screen session ------------------------------------------------------------

// Starts window mode when standard output is a terminal of at least 80 x 25 and
// standard-output mode is off: takes the terminal (alternate screen, raw keyboard, cursor
// hidden) and routes the message printer into the windows. Returns whether window mode is
// on. Called once the command line is parsed, before a command or the shell runs.
bool ui_enter_screen();
// Leaves window mode (the CLEAN_SCREEN step of the clean-up): whole screen, colours 7 on
// 0, normal cursor; the terminal is given back and the last screen is written into the
// normal screen so the prompt comes below it. Nothing when window mode is off.
void ui_leave_screen();
bool ui_screen_active();
// True when standard output is a terminal smaller than 80 x 25: it gets no windows.
bool ui_terminal_too_small();
// Shows what was drawn (the printer and the key routines do this themselves).
void ui_refresh();
// Moves the cursor of the current window up (not above its first row).
void ui_cursor_up(int rows);

// ---- Screen, windows, boxes ----------------------------------------------------------------

void read_screen_info();
void select_window(int n);
// The rectangle of window n (columns and rows of the whole screen).
void window_rect(int n, int& left, int& top, int& right, int& bottom);
int current_window();
// The cursor, relative to the current window (column, row from 1), and moving it; a
// position outside the window is ignored.
int where_x();
int where_y();
// The cursor row in the current window for the printer's cursor code (0 in standard-output
// mode, where the code does nothing).
int cursor_row();
void goto_xy(int x, int y);
// Writes console text at the cursor of the current window (what the printer's flushes do).
// centre: first move to column 41 - n / 2 of the row, n the cells that are no controls.
// marks (or nullptr): nonzero for the bytes of text from outside the program, which is
// written in GB2312 where it is valid UTF-8 (gb2312_shown) and whose controls are written
// as cells showing their glyphs, never acting.
void ui_write_text(const char* bytes, size_t count, bool centre, const char* marks = nullptr);
// Clears the current window in the current colours; the cursor goes to its first cell.
void ui_clear_window();
// While on, the text written (by the printer too) is PC graphics: frames, rules, shades
// and marks shown as their code page 437 glyphs, never as GB2312 pairs. Returns the old
// setting.
bool set_pc_graphics(bool on);

void clear_area(int kind);
void draw_frame(int left, int top, int right, int bottom, int fg, int bg, bool double_line);
// The titles of boxes, dialogs and input boxes are the program's own text; a name in one is
// put there by escape_percent.
void draw_box(int left, int top, int right, int bottom, int colour, const char* title);
void centred_box(int width, int height, int colour, const char* title);
int choice_bar(const char* choices);
// A centred box with the lines; a line beginning with `_` is a choice bar. The answer is
// in last_choice.
void dialog(int colour, const char* title, std::initializer_list<const char*> lines);
void save_screen();
void restore_screen();

// Cursor shapes (the text cursor is hidden while window mode is on, unless a line editor
// shows it).
void cursor_hide();
void cursor_normal();
void cursor_block();

// ---- Keys and waiting --------------------------------------------------------------------

int read_key();
bool key_waiting();
// For the break checks of long work: true at most once every 40 ms (the first call always),
// when the keyboard is worth a look.
bool break_poll_due();
int upper_key(int code);
int wait_for_key(uint32_t timeout_ms);
// Reads a line of at most max_length bytes (GB2312) from the keyboard, echoing at the
// cursor; false at the end of input or on Esc.
bool read_line(std::string& out, size_t max_length);
// The input box of the dialogs: a titled box with a line editor starting from initial.
bool input_box(const char* title, const std::string& initial, std::string& out, size_t max_length);
// Like read_line, echoing '*' for each character.
bool read_secret(std::string& out, size_t max_length);
// The input box in window mode: a titled box over the saved screen with a line editor
// starting from initial; mask, when not 0, is shown in place of every byte. False on Esc
// and at the end of input.
bool window_input_box(const char* title, const std::string& initial, std::string& out, size_t max_length, char mask);
// True once standard input has reached its end.
bool input_at_end();
// An unsigned value as 10 decimal digits with leading zeros as blanks (0 shows as "0").
const char* format_number_field(uint32_t value);

// ---- Mouse (the mouse driver's view: buttons bit 0 left, bit 1 right, bit 2 middle;
// positions in text cells counted from 0) ----------------------------------------------------

bool mouse_init();
void mouse_show();
void mouse_hide();
// Returns the buttons held down.
int mouse_position(int& column, int& row);
void mouse_set(int column, int row);
// Presses of the button (0 left, 1 right, 2 middle) since the last call, with the
// position of the last one.
int mouse_pressed(int button, int& column, int& row);
void mouse_wait_release();

// ---- Direct video ----------------------------------------------------------------------------

// A cell: character in bits 0-7, attribute in bits 8-15; CELL_GRAPHIC marks a cell drawn as
// a PC graphics glyph (frames, rules, bars, marks).
constexpr uint32_t CELL_GRAPHIC = 0x10000;
constexpr uint32_t video_cell(int ch, int attr) { return uint32_t(uint8_t(ch)) | uint32_t(uint8_t(attr)) << 8; }
constexpr uint32_t pc_glyph(int ch, int attr) { return video_cell(ch, attr) | CELL_GRAPHIC; }
void screen_goto(int column, int row);
void screen_put(uint32_t cell);  // writes and advances
uint32_t screen_get();           // reads the cell at the position
void screen_fill(uint32_t cell, int count);
