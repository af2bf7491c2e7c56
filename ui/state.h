// The global state of the toolkit and the message printer: every global this floor owns,
// who else writes it, and the reset that puts all of it back to its start-up values.
#pragma once
#include <cstddef>
#include <cstdint>

// The switches the toolkit and the printer honour. The program frame's `Options` record
// (frame/options.h) extends this one, so they are set where every switch is set: by the
// configuration record, the switches and the commands.
struct UiOptions {
    uint8_t std_output = 0;   // standard-output mode: plain lines, no windows (-std, VEX.CFG)
    uint8_t sound = 0;        // beeps sound (VEX.CFG)
    uint8_t mouse = 1;        // the mouse is used in window mode (VEX.CFG)
    bool assume_yes = false;  // -y: a choice bar takes its "是" choice at once
};
// The record the toolkit reads: the frame points it at its `options` before main runs;
// without the frame (tests of this floor alone) it is a record of defaults.
extern UiOptions* ui_options;

// ---- Screen and toolkit (toolkit.cpp) ---------------------------------------------------

extern int screen_rows;        // 25 to 60; read_screen_info, and tests
extern int screen_columns;     // 80
extern bool monochrome;        // a monochrome display: -col has no effect
extern int last_choice;        // the answer of the last choice bar: 1..n, or -1 for Esc,
                               // Ctrl-C or the end of input
extern bool box_shadows;       // the shell's shadow setting (boxes get shadows with colour on)
extern bool mouse_present;     // mouse_init found a mouse
extern bool mouse_shown;       // the pointer is shown (mouse_show, mouse_hide)
extern bool output_redirected; // standard output is no terminal: set at start-up (app/)
extern uint32_t break_polled_at; // clock_ms of the last look for a break key (break_poll_due)
// Alt-J in a choice bar or a wait: the temporary exit to the command processor (set by the
// memory layer; nothing happens while it is unset).
extern void (*dos_shell_hook)();
// Whether the command in progress leaves out the two windows of figures (3 and 4) below
// the file window, which then reaches further down (window 2 ends 5 rows above the bottom
// instead of 9). The frame answers from the command code; unset, the figures are shown.
extern bool (*figures_left_out_hook)();

// ---- Message printer (message.cpp) ------------------------------------------------------

extern bool color_on;            // colour display: VEX.CFG, -bw, -col
extern uint8_t text_foreground;  // current colours of the printer; the toolkit sets them
extern uint8_t text_background;  // for its boxes
// While the screen is up, the printer hands its text to the toolkit through these
// (ui_enter_screen sets them, ui_leave_screen clears them). centre: the flush is the final
// one of a call marked for centring. marks (or nullptr): one byte per byte, nonzero for
// text from outside the program, whose controls are cells.
extern void (*window_write_hook)(const char* bytes, size_t count, bool centre, const char* marks);
extern void (*window_goto_hook)(int column, int row);  // the printer's cursor code %`
extern void (*window_select_hook)(int window);         // %ws and %wf
extern void (*window_bel_hook)();                      // puts the BEL glyph at the cursor

// Leaves window mode when it is on, then puts every global of this floor back to its
// start-up value (the hooks of the floors above are kept: they are set once, at start-up).
void reset_ui_state();
