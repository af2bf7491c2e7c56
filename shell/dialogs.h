// The shell's dialogs and menus: the input dialog, the archive name with its move-files
// check box, the destination, the select and unselect masks, the compression method, the
// volume size, the drives, the delete question and the vertical menu they are built from.
// Every dialog saves the screen behind it and puts it back when it closes. Esc, Ctrl-C,
// the end of input and a click outside cancel and change nothing.
//
// Texts that name files (archive names, directories, masks, programs) are host text
// (UTF-8); the fields show and edit them as GB2312, and what is typed is stored as UTF-8.
// A proposal that is accepted unchanged keeps its bytes exactly.
//
// The password dialog of the shell (Alt-P) is the one of the program frame,
// password_dialog(2, nullptr) in frame/options.h.
#pragma once
#include <array>
#include <cstddef>
#include <string>

// The centred box 64 x 2 in colour 7 with the title and a 60-column field in the middle
// row, editing a copy of initial; on Enter the text goes to destination (at most
// capacity - 1 bytes, ended by a NUL). Returns the line editor's result (1 Enter, 0
// cancelled). names_file: the text is a file or directory name (stored as UTF-8).
int input_dialog(char* destination, size_t capacity, const char* initial, const char* title, bool names_file = true);
template <size_t N>
int input_dialog(char (&destination)[N], const char* initial, const char* title, bool names_file = true)
{
    return input_dialog(destination, N, initial, title, names_file);
}

// The archive name of an add or move (and of repair): edits archive_name starting from the
// proposal; Tab, Up and Down go to the move-files check box and back (Space there switches
// the command between A and M). On Enter a name without an extension gets ".EXE" for a
// self-extracting archive, else ".VEX". The edits made before a change of focus stay.
// Returns 1 accepted, 0 cancelled.
int archive_name_dialog(const std::string& proposal);

// The destination directory of an extraction, offered as the archive name without its
// extension; the accepted text ends in `\` (when it fits). Returns 1 accepted, 0 cancelled.
int destination_dialog();

// The mask of the panel's + (select) and - (unselect, unselect set) keys, offered as the
// mask accepted last ("*.*" at first); unselect nonzero for `-`. Returns the line
// editor's result; on 1 the mask is in buffer.
int mask_dialog(std::string& buffer, int unselect);

// The compression method menu: level of the record from the item chosen; Esc keeps it.
void method_menu();

// The volume size: two fields (units of 1000 and of 1024 bytes) and the list of disk
// sizes. Sets volume_size (0 and volume_auto for the automatic size, also for an empty or
// non-numeric field) and returns 1; 0 when cancelled.
int volume_size_dialog();

// The drives that exist: C: and those of VEX_DRIVES.
std::array<bool, 26> scan_drives();
// Picks one of the drives marked in the table (scan_drives() when nullptr), starting at
// current (0: the current drive). Returns 0..25, or -1 for Esc and when no drive is shown.
int drive_picker(const std::array<bool, 26>* drives = nullptr, char current = 0);
// Automatic volume sizes with the archive on the drive of the temporary directory: the
// archive is moved to a drive the user picks (nothing when there is no other drive).
// Returns 1 when the archive name was changed.
int target_drive_dialog();

// The delete question for the selected entries (1 when none is selected); always shown,
// whatever -y says. Returns 1 for yes.
int confirm_delete(int selected = 0);

// A vertical menu of count items at (x, y) (0 or less: centred), item preselect selected; with a
// preselect outside 1..count it is only drawn and -1 returned. Returns the item chosen
// (1..count), -1 for Esc, Ctrl-C, the end of input or a click outside (remembered in
// click_memory_x, click_memory_y), or -2 for the extra key (0: none).
int menu_select(const char* const* items, int count, int preselect, int x, int y, int extra_key, const char* title);

// Field texts for host names: a name as the GB2312 the field shows, and the field's text
// back as the name (the name itself when the text is the one it was shown as).
std::string field_text_of_name(const std::string& name);
std::string name_of_field_text(const std::string& field, const std::string& original_name);
