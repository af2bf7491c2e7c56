// The global state of the program frame: every global the frame owns, which file defines
// it and who else writes it, and the resets. Types of the records are in the topic headers
// (Options in frame/options.h, FileEntry and DirEntry in frame/names.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "frame/names.h"
#include "frame/options.h"
#include "host/host.h"

// ---- Command state (startup.cpp) ---------------------------------------------------------

// Internal command codes set by the shell for viewing.
constexpr char CMD_VIEW_EXTRACTED = 1;
constexpr char CMD_VIEW_FILE = 2;

extern char CommandCode[HOST_PATH_MAX + 1];  // upper-cased command word; byte 0 selects the
                                             // command (the command line, the shell)
// Paths hold up to HOST_PATH_MAX (host/host.h) bytes; a longer one is refused.
extern char archive_name[HOST_PATH_MAX + 1];       // upper-cased; the command line, the name
                                                   // lists (next_archive_name), volumes
extern char destination_path[HOST_PATH_MAX + 1];   // empty: the current directory
extern char comment_file_name[HOST_PATH_MAX + 1];  // "\x01": from standard input (-z)
extern char sfx_module_name[HOST_PATH_MAX + 1];
extern char program_path[HOST_PATH_MAX + 1];       // program directory plus name, for the
                                                   // derived paths
extern char config_path[HOST_PATH_MAX + 1];
extern char log_path[HOST_PATH_MAX + 1];
extern char temp_directory[HOST_PATH_MAX + 1];     // where temporary files go
extern char archive_drive;          // drive letter of the archive
extern char work_drive;             // drive letter of the temporary directory
extern uint16_t exit_status;        // 0, 1 or 3: raised, never lowered (raise_exit_status)
extern bool shell_mode;
extern bool open_in_shell;
extern bool return_point_set;       // the shell's return point catches fatal exits
extern bool with_paths;             // extraction keeps stored paths (X, T, P)

// The five handle slots: 0 when no file is open in the slot. The commands fill them; the
// clean-up closes what they hold.
enum HandleSlot { SLOT_ARCHIVE, SLOT_TEMP_ARCHIVE, SLOT_DATA, SLOT_SPILL, SLOT_SPARE, SLOT_COUNT };
extern int handle_slots[SLOT_COUNT];

// Names removed or restored by the clean-up; the commands and the archive writer set them.
struct CleanupNames {
    std::string partial_output;   // removed only for E and X
    std::string rename_back;      // a backup name to give the archive its name back
    std::string temp_archive[2];  // the temporary archive and a copy of it beside the archive
    std::string further_temp;
    std::vector<std::string> volumes;  // the volumes after the first that a command wrote
    std::string viewer_temp;      // the external viewer's temporary file
    std::string viewer_temp_dir;
};
extern CleanupNames cleanup_names;

// ---- Options (options.cpp) ---------------------------------------------------------------

// Every setting: VEX.CFG, the VEX variable, the switches; the commands set a few of them
// (-std for L, V and P, the password prompt). The toolkit reads its part (UiOptions).
extern Options options;

// ---- File routines (files.cpp) -----------------------------------------------------------

extern bool overwrite_all;  // the answer "all" of the overwrite prompt

// ---- Name lists (names.cpp) --------------------------------------------------------------

extern char current_mask[HOST_PATH_MAX + 1];  // file_list_next copies each mask here
extern std::vector<FileEntry> FileTable;  // scan_files fills both tables
extern std::vector<DirEntry> DirTable;
extern uint32_t scan_total_size;  // sum of the sizes found (stops at 0xFFFFFFFF)
// Entries the scan met but could not take: a directory that cannot be read, a path longer
// than HOST_PATH_MAX. Each was reported and raised the exit status to 1.
extern uint32_t scan_failures;

// ---- Error log (log.cpp) -----------------------------------------------------------------

extern char log_current_file[HOST_PATH_MAX + 1];  // the file name of a log line; the commands set it

// ---- Resets ------------------------------------------------------------------------------

// The start of every command: the clean-up names and handle slots of the last one are
// forgotten, -y and the "all" answer do not carry over.
void reset_command_state();
// Every global of the frame back to its start-up value, the name lists emptied (for tests,
// fuzz targets and a restart of the program).
void reset_frame_state();
