// Keyboard and mouse from the terminal or from a non-terminal standard input. Keys are the
// PC's codes: ASCII, or 500 plus the BIOS scan code of an extended key. Typed UTF-8 becomes
// GB2312 codes (one byte at a time); CR, LF and CR LF are one Enter each.
//
// A terminal sends escape sequences for the extended keys and, with mouse tracking on, the
// xterm SGR mouse reports; both are decoded here. A pipe or file on standard input is read
// as plain text: an ESC byte there is the Esc key.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// ---- Key codes -------------------------------------------------------------------------

// The codes host_read_key delivers (and the toolkit's read_key passes on): ASCII, or 500
// plus the BIOS scan code of an extended key.
constexpr int KEY_ESC = 27;
constexpr int KEY_ENTER = 13;
constexpr int KEY_TAB = 9;
constexpr int KEY_BACKSPACE = 8;
constexpr int KEY_CTRL_C = 3;
constexpr int KEY_SHIFT_TAB = 515;
constexpr int KEY_ALT_J = 536;
constexpr int KEY_F1 = 559;        // F1..F10: 559..568
constexpr int KEY_SHIFT_F1 = 584;  // Shift-F1..F10: 584..593
constexpr int KEY_CTRL_F1 = 594;   // Ctrl-F1..F10: 594..603
constexpr int KEY_ALT_F1 = 604;    // Alt-F1..F10: 604..613
constexpr int KEY_HOME = 571;
constexpr int KEY_UP = 572;
constexpr int KEY_PGUP = 573;
constexpr int KEY_LEFT = 575;
constexpr int KEY_RIGHT = 577;
constexpr int KEY_END = 579;
constexpr int KEY_DOWN = 580;
constexpr int KEY_PGDN = 581;
constexpr int KEY_INS = 582;
constexpr int KEY_DEL = 583;
constexpr int KEY_CTRL_LEFT = 615;
constexpr int KEY_CTRL_RIGHT = 616;
constexpr int KEY_CTRL_END = 617;
constexpr int KEY_CTRL_PGDN = 618;
constexpr int KEY_CTRL_HOME = 619;
constexpr int KEY_CTRL_PGUP = 632;
constexpr int KEY_END_OF_INPUT = -1;  // standard input is at its end

// ---- Reading keys ------------------------------------------------------------------------

// Waits for a key and returns it; -1 at the end of standard input.
int host_read_key();
// True when a key can be read within timeout_ms milliseconds (0: only what is there now).
// A mouse report that arrives meanwhile ends the wait early (with false, unless a key is
// also there), so that the caller sees each button change in the mouse state.
bool host_key_waiting(int timeout_ms);
inline bool key_waiting_for(int timeout_ms) { return host_key_waiting(timeout_ms); }
// True once standard input has reached its end and every typed key was taken.
bool host_input_at_end();
// Drops the trail byte of a GB2312 pair whose lead byte was just read as a key.
void drop_trail_byte();
void host_screen_size(int& rows, int& columns);

// For tests: key codes (bytes, GB2312 as it is) to deliver before standard input is read.
void host_push_keys(const char* bytes, int count);
// For tests: one key code, such as an extended key (500 plus the scan code).
void host_push_key_code(int code);
// For tests: bytes as a terminal would send them (escape sequences, UTF-8, mouse reports);
// they are decoded like terminal input. Each push is a whole burst: a lone ESC at its end
// is the Esc key rather than the start of a sequence still on its way.
void host_push_input(const char* bytes, int count);
// Drops every pending key, pushed input and mouse report (for tests).
void host_reset_input();
// For tests: while on, standard input is never read; once the pushed keys are used up the
// input is at its end.
void host_keyboard_fake(bool on);

// ---- Terminal decoding -----------------------------------------------------------------

// One mouse report of the xterm SGR protocol: ESC [ < b ; x ; y M (press, motion) or m
// (release). Columns and rows are counted from 0.
struct MouseReport {
    int button = 0;       // 0 left, 1 middle, 2 right
    int column = 0;
    int row = 0;
    bool press = false;   // a button went down
    bool release = false; // a button went up
    bool motion = false;  // the pointer moved (with a button held)
    bool wheel = false;   // the wheel turned (ignored by the program)
};

enum InputKind {
    INPUT_INCOMPLETE,  // the bytes start a sequence whose end has not come yet
    INPUT_KEYS,        // codes[0 .. count-1] are keys
    INPUT_MOUSE,       // mouse holds a report
    INPUT_IGNORED,     // a sequence the program has no use for (consumed)
};

struct DecodedInput {
    InputKind kind = INPUT_INCOMPLETE;
    int used = 0;       // bytes consumed
    int count = 0;
    int codes[8] = {};
    MouseReport mouse;
    // What a key event tells of the Alt keys: -1 nothing, 0 released, 1 held.
    int8_t left_alt = -1;
    int8_t right_alt = -1;
    // The key is Ctrl-C as a key event: a terminal that sends key events sends no break
    // character, so the reader raises the break itself.
    bool interrupt = false;
};

// Decodes the first key or mouse report of terminal bytes. complete: no more bytes follow
// for now (a lone ESC is then Esc, and a cut sequence gives up its bytes as keys).
// key_events: the terminal sends key events (the kitty keyboard protocol): ESC [ code ;
// modifiers : event ; text u and the functional keys with modifiers and event types are
// decoded into the same codes as the terminal's plain forms; releases give no key; the
// Alt keys' presses and releases are reported in left_alt and right_alt.
DecodedInput decode_terminal_input(const uint8_t* bytes, size_t count, bool complete, bool key_events = false);

// ---- Key events (kitty keyboard protocol) -------------------------------------------

// Asks the terminal on standard input and output whether it reports key events (ESC [ ? u,
// followed by the device attributes query ESC [ c, whose answer ends the wait), once per
// run; where it does, turns on the reports of key releases and of every key as an escape
// code. Never waits longer than a short while. True when the reports are on.
bool host_key_events_begin();
// Turns the reports off again (when they were turned on).
void host_key_events_end();
// The same at once, safe inside a signal handler; host_key_events_resume_now turns them
// back on after the program was continued (when they were on before).
void host_key_events_end_now();
void host_key_events_resume_now();
// True while the terminal reports key events (or the test switch below is on).
bool host_key_events_on();
// True while an Alt key is held as the terminal reported it; right_only: only the right
// one counts. Always false without key events.
bool host_alt_held(bool right_only);
// For tests: pushed input is decoded as key events, as from a terminal that grants them.
void host_key_events_fake(bool on);
// For tests: how long the terminal's answer to the query is waited for, in milliseconds.
void host_key_events_answer_wait(int ms);

// ---- Terminal mode ---------------------------------------------------------------------

// Puts the terminal of standard input in raw mode for the whole full-screen session: no
// echo, no line editing, no flow control, Ctrl-\ and Ctrl-Z arrive as keys; Ctrl-C stays
// the break signal. Returns false when standard input is not a terminal.
bool host_terminal_raw_begin();
void host_terminal_raw_end();
// Restores the saved terminal mode at once; safe inside a signal handler.
void host_terminal_mode_restore_now();
// Reads one line typed at the terminal on standard input in the terminal's own line mode
// (its echo and line editing, the suspend character off, so that Ctrl-Z is text), up to
// and with its line feed; the terminal mode is put back afterwards. False at the end of
// input with nothing read.
bool host_read_typed_line(std::string& line);

// ---- Mouse (the INT 33h view) ----------------------------------------------------------

struct HostMouseState {
    int buttons = 0;          // bit 0 left, bit 1 right, bit 2 middle
    int column = 0;           // text cell, counted from 0
    int row = 0;
    uint16_t presses[3] = {}; // presses since last asked, by INT 33h button number
    int press_column[3] = {};
    int press_row[3] = {};
    uint16_t releases[3] = {};
    int release_column[3] = {};
    int release_row[3] = {};
    uint32_t reports = 0;     // reports taken in so far
};
HostMouseState& host_mouse_state();
// Takes a report into the mouse state (the decoder's reports go here; tests may call it).
void host_mouse_report(const MouseReport& report);
// Reads and decodes one item of input that comes within timeout_ms: keys are queued, a
// mouse report goes into the mouse state. Returns 0 when nothing came, 1 for keys (or a
// sequence of no use), 2 for a mouse report.
int host_poll_input(int timeout_ms);
