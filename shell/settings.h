// The F9 menu, the settings dialog and the saving of the settings to VEX.CFG.
#pragma once

// The F9 menu: returns the key code the shell runs next: 1000 after the settings dialog
// (everything is drawn again), 525 password (Alt-P), 517 work directory (Alt-W), 800 the
// default comment file, 801 the external viewer, 532 drive (Alt-D), 531 save (Alt-S), or
// 0 for Esc.
int options_menu();

// The settings dialog on a copy of the record: OK puts the copy into the record (and turns
// the mouse on or off, sets the screen's colour and the command's solid flag); Cancel and
// Esc change nothing. Returns 1 for OK, 0 for Cancel.
int settings_dialog();

// Writes the record to VEX.CFG (asking first when ask is 1) with the colour in effect on
// the screen, under a temporary name that replaces the old file only once it is complete
// and on the disk. Failures end the command through the file layer, the old file kept.
// Returns 1 when the settings were written, 0 when the user declined.
int save_settings(int ask);
