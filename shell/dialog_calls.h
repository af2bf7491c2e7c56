// The dialogs, menus, settings, viewer and help the shell's main loop calls: the line
// editor and its dialogs, the option menu and the saving of the settings, the viewer and
// the help pages. Each returns what the loop acts on.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// The archive name of a command: edits archive_name (frame/state.h) starting from the
// proposal; may switch the command between A and M. Nonzero when accepted.
int archive_name_dialog(const std::string& proposal);
// A file mask for selecting (unselect 0) or unselecting (1); on acceptance the mask is in
// buffer. Nonzero when accepted.
int mask_dialog(std::string& buffer, int unselect);
// The volume size of a command (options.volume_size, volume_auto). Nonzero when chosen.
int volume_size_dialog();
// The delete question. Nonzero for yes.
int confirm_delete(int selected = 0);
// The destination of extract-to (destination_path). Nonzero when accepted.
int destination_dialog();
// The compression method menu (options.level).
void method_menu();
// A line of text edited in a box titled title, starting from initial; accepted text goes
// to destination (capacity bytes with the NUL). Nonzero when accepted.
int input_dialog(char* destination, size_t capacity, const char* initial, const char* title, bool names_file = true);
// The drives that exist, and the picker over them: a drive letter, or -1 for none.
std::array<bool, 26> scan_drives();
int drive_picker(const std::array<bool, 26>* drives = nullptr, char current = 0);
// Moves an archive of automatic volume size to another drive. Nonzero when accepted.
int target_drive_dialog();
// A vertical menu: the chosen item (1-based), -1 for Esc, -2 for the extra key.
int menu_select(const char* const* items, int count, int preselect, int x, int y, int extra_key, const char* title);
// The F9 menu: its result is the code the shell runs next (0 for none).
int options_menu();
// Writes the configuration record to VEX.CFG.
int save_settings(int ask);
// The viewer: prepare 1 sets it up for a file; prepare 0 shows available of total bytes
// from the handle. Returns when the user leaves it.
int view_file(int handle, uint64_t available, uint64_t total, int prepare);
// The help pages.
int show_help();
