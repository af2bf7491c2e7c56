// The text UI toolkit: screen description, windows, boxes, the choice bar, dialogs, screen
// save and restore, keys and waiting. In standard-output mode every drawing primitive does
// nothing, boxes become plain lines and choices are printed as text.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

extern int screen_rows;      // 25 to 60
extern int screen_columns;
extern bool monochrome;
extern int last_choice;      // 1..n, or -1 for Esc / Ctrl-C / end of input

// Key codes: ASCII, or 500 plus the BIOS scan code of an extended key.
constexpr int KEY_ESC = 27;
constexpr int KEY_ENTER = 13;
constexpr int KEY_TAB = 9;
constexpr int KEY_CTRL_C = 3;
constexpr int KEY_SHIFT_TAB = 515;
constexpr int KEY_ALT_J = 536;
constexpr int KEY_LEFT = 575;
constexpr int KEY_RIGHT = 577;
constexpr int KEY_END_OF_INPUT = -1;  // standard input is at its end

void read_screen_info();
void select_window(int n);
void clear_area(int kind);
void draw_frame(int left, int top, int right, int bottom, int fg, int bg, bool double_line);
void draw_box(int left, int top, int right, int bottom, int colour, const char* title);
void centred_box(int width, int height, int colour, const char* title);
int choice_bar(const char* choices);
// A centred box with the lines; a line beginning with `_` is a choice bar. The answer is
// in last_choice.
void dialog(int colour, const char* title, std::initializer_list<const char*> lines);
void save_screen();
void restore_screen();
int read_key();
bool key_waiting();
int upper_key(int code);
int wait_for_key(uint32_t timeout_ms);
// Reads a line of at most max_length bytes (GB2312) from the keyboard in standard-output
// mode; false at the end of input or on Esc.
bool read_line(std::string& out, size_t max_length);
// The input box of the dialogs: a titled box with a line editor starting from initial.
bool input_box(const char* title, const std::string& initial, std::string& out, size_t max_length);
// Like read_line, echoing '*' for each character on a terminal.
bool read_secret(std::string& out, size_t max_length);
// True once standard input has reached its end.
bool input_at_end();
// The password prompt: mode 1 asks for the password of one file (file_name), mode 2 sets
// it with entry and confirmation. Returns 1 accepted, 0 mismatch, -1 cancelled.
int password_dialog(int mode, const char* file_name);
// An unsigned value as 10 decimal digits with leading zeros as blanks (0 shows as "0").
const char* format_number_field(uint32_t value);
// Leaves the full-screen interface so the prompt comes back on the last row.
void ui_leave_screen();
void ui_cursor_up(int rows);
// The cursor row of the whole screen (1-based); 0 in standard-output mode.
int cursor_row();
void mouse_hide();
void mouse_show();
