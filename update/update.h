// The commands that write archives: add, move, update and freshen.
#pragma once

// A (add), M and MF (move), U (update), F (freshen), by CommandCode, the archive name, the
// options and the masks.
void add_command();

// Polls the keyboard during long operations: Esc asks whether to stop.
void check_user_break();
