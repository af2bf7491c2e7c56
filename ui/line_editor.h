// The one-line text editor of every input field: the dialogs of the shell, the comment
// entry, the password prompts and the new-name prompt. It edits GB2312 text (a typed
// UTF-8 character arrives as the two key codes of its GB2312 pair, which the editor keeps
// together as one character) at the cursor of the current window.
#pragma once
#include <cstddef>
#include <string>

// Where the left click that ended the last edit (or menu) as Esc was, in text cells counted
// from 0; -1 when there was none. The dialogs move the focus to what was clicked.
extern int click_memory_x;
extern int click_memory_y;
// While set, the editor shows `*` for every typed byte.
extern bool password_echo;
// The exit key that ended the last edit with 2 (0 otherwise).
extern int editor_exit_key;

// The editor's results.
constexpr int EDIT_CANCELLED = 0;  // Esc, Ctrl-C, a left click outside the field, the end of input
constexpr int EDIT_ACCEPTED = 1;   // Enter, or a right click
constexpr int EDIT_EXIT_KEY = 2;   // one of the exit keys

// Edits buffer, starting from initial (which may be buffer itself), in a field of width
// cells at the cursor. The text holds at most capacity bytes (0: width); a text longer
// than the field scrolls inside it. fg and bg are the typing colours (7 on 0 without
// colour); with fg 0 and colour on the field is first painted black on light cyan. The
// proposal is shown in black on cyan until the first key: a character replaces it, any
// other key edits it. exit_keys: a list of key codes ended by 0, or nullptr.
//
// Keys: Left, Right, Home, End move; Backspace and Del delete; Ins switches between
// inserting (normal cursor) and overwriting (block cursor); Enter accepts; Esc and Ctrl-C
// cancel. A left click on the field moves the cursor to the clicked character; elsewhere
// it cancels and is remembered in click_memory_x and click_memory_y.
//
// The buffer holds what was typed whatever the result. In standard-output mode the text
// is echoed on the console when the keys come from a terminal.
int line_editor(std::string& buffer, const std::string& initial, int width, int fg, int bg,
                const int* exit_keys = nullptr, size_t capacity = 0);

// Byte positions of the characters of GB2312 text (a pair is one character).
size_t editor_char_start_before(const std::string& text, size_t i);
size_t editor_char_end_after(const std::string& text, size_t i);

// Puts the editor's globals back to their start-up values.
void reset_line_editor_state();
