// The shell's main loop: run_shell shows the panel and reacts to keys until the user quits
// (0) or has set up a command (nonzero) for the dispatcher; shell_main_loop is the shell's
// return point around it, which runs each command through shell_run_command and comes
// back after a command's error, break or fatal exit.
#pragma once
#include <cstdint>

int run_shell();
// The whole interactive session: takes the screen, loops over run_shell and the commands,
// gives the screen back. Returns the exit status the commands raised (2 without a
// terminal, 7 on a terminal smaller than 80 x 25).
int shell_main_loop();
// Rewrites archive_name to the previous volume's name, or empties it.
void previous_volume_name();

// The key codes of the shell beyond the keyboard's own.
constexpr int CODE_REDRAW = 1;
constexpr int CODE_COMMENT_FILE = 800;
constexpr int CODE_VIEWER_PROGRAM = 801;
constexpr int CODE_REREAD = 1000;

// Maps a key as read from the terminal to the code the key table runs: Alt-1..Alt-0 are
// Alt-F1..Alt-F10, Backspace is Ctrl-PgUp; while the Alt latch is on, F1..F10 are
// Alt-F1..Alt-F10. Returns 0 for a key that only works the latch (F12, Alt-F1, and Esc
// while latched). latched is updated.
int shell_translate_key(int key, bool& latched);
