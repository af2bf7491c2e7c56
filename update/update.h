// The commands that write archives: add, move, update, freshen and delete.
#pragma once

// A (add), M and MF (move), U (update), F (freshen), by CommandCode, the archive name, the
// options and the masks.
void add_command();
// D: the entries matching the masks deleted from the archive.
void delete_command();
// K: every archive the name matches locked.
void lock_command();
// S: every archive the name matches converted into a self-extracting one (NAME.EXE).
void sfx_convert_command();

// Polls the keyboard during long operations: Esc asks whether to stop.
void check_user_break();
