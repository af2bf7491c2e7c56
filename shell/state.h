// The global state of the full-screen shell, and its reset.
#pragma once
#include <cstdint>
#include <string>

// Puts every global of this floor back to its start-up value.
void reset_shell_state();

// ---- Dialogs and menus (dialogs.cpp) ------------------------------------------------------

extern std::string remembered_mask;  // the mask accepted last by mask_dialog ("*.*")

// ---- Settings (settings.cpp) ----------------------------------------------------------------

extern int options_menu_item;      // the F9 menu's item chosen last (1 at first, and after Esc)
// The command's solid flag (the add command's -s): item 4 of the settings dialog sets it on
// OK; the main loop sets it from the record on every entry.
extern bool command_solid;
// The standard-output setting as the record holds it (item 1 of the settings dialog and
// VEX.CFG): while the shell runs, the windows stay whatever it says. -1: the record's value
// is that of options.std_output.
extern int record_std_output;
