// The global state of the full-screen shell: the shell's memory between commands
// (`shell_state`), the panel's entry table and archive statistics, the hook through which
// the shell hands a set-up command to the dispatcher, and the reset.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

// Entry flags: bit 7 selected, bit 6 encrypted (archive mode), bits 0..5 the DOS attributes.
constexpr uint8_t ENTRY_SELECTED = 0x80;
constexpr uint8_t ENTRY_ENCRYPTED = 0x40;
constexpr uint8_t ENTRY_ATTR_MASK = 0x3F;
// Split marks in bits 6 and 7 of the first date character (archive mode).
constexpr uint8_t DATE_SPLIT_BEFORE = 0x40;
constexpr uint8_t DATE_SPLIT_AFTER = 0x80;

// One panel line. The name is the exact host name (directory mode) or the exact stored
// component (archive mode): every action takes it as it is. What the panel shows (the
// 12-column form and the case rule) is made from it when a row is drawn.
struct PanelEntry {
    std::string name;
    uint64_t size = 0;     // 0 for directories and the way back
    uint64_t packed = 0;   // archive mode
    uint8_t flags = 0;
    char date[10] = {};    // DDMMYYHHMM, or a marker: blanks, "----------", "**********"
    std::string shown;     // the displayed name (case rule applied, GB2312 cells): the sort key
};

// Foreign archive types (ArchiveInfo::foreign).
constexpr int FOREIGN_ZIP = 1, FOREIGN_ARJ = 2, FOREIGN_LZH = 3;

struct ShellState {
    uint8_t archive_mode = 0;   // 0 directory mode, 1 archive mode (the dispatcher reads it)
    int32_t count = 0;          // entries in the panel
    int32_t cursor = 0;
    int32_t top = 0;
    int32_t selected = 0;       // selected entries
    int32_t selected_dirs = 0;  // selected directories among them
    uint64_t selected_size = 0; // total size of the selected entries
    bool selection_kept = false;// the selection is put aside in the bitmap over a view command
    uint8_t depth = 64;         // directory depth: index of the cursor stack
    int32_t cursor_stack[128] = {};
    int32_t saved_top = 0;
    std::string saved_archive;  // the archive to reopen after a command
    std::string archive_path;   // path inside the archive: `\` between parts, no outer `\`
    int esc_behaviour = -1;     // 1: Esc in the archive named at start ends the program
    bool first_entry_done = false;
    bool reopen_archive = false;
    bool show_comment = false;  // show the archive comment once when the archive is entered
    bool force_redraw = false;  // set by the temporary exit: re-read and redraw once
    bool whole_level = false;   // the command concerns every entry of the level ("*.*")
    int list_file = 0;          // the ListFile of a command on a foreign archive
    std::string list_file_name;
    std::string view_name;      // the file to view: name and size
    uint64_t view_size = 0;
    bool volume_move = false;   // the shell restarts to open another volume
    char alt_latched = 0;       // F12 latch: the Alt key bar and overlay are up
};

extern ShellState shell_state;
// The command's solid flag (the add command's -s): the settings dialog sets it on OK; the
// main loop sets it from the record on every entry; the dispatcher puts it in place of the
// record's `solid` for the time of the command.
extern bool command_solid;

// The panel: entries and the statistics of the last full read of an archive (panel.cpp).
extern std::vector<PanelEntry> panel;
struct ArchiveStats {
    uint32_t files = 0;
    uint64_t total = 0;
    uint64_t packed = 0;
    int version = 0;
    int dictionary = 0;     // largest dictionary field (0x00..0x80)
    int host = -2;          // -2 none yet, -1 more than one, else the host code
    bool encrypted = false;
    bool file_comment = false;
    uint16_t main_flags = 0;
};
extern ArchiveStats archive_stats;
extern std::vector<uint8_t> selection_bitmap;  // one bit per entry (save_selection)

// The shell runs a command it has set up through this hook; the program's top sets it to
// its dispatcher. It returns false when the command is not one this build can run (the
// shell then says so and stays).
extern bool (*shell_run_command)();

// Every global of this floor back to its start-up value.
void reset_shell_state();

// ---- Dialogs and menus (dialogs.cpp) ------------------------------------------------------

extern std::string remembered_mask;  // the mask accepted last by mask_dialog ("*.*")

// ---- Settings (settings.cpp) ----------------------------------------------------------------

extern int options_menu_item;      // the F9 menu's item chosen last (1 at first, and after Esc)
// The standard-output setting as the record holds it (item 1 of the settings dialog and
// VEX.CFG): while the shell runs, the windows stay whatever it says. -1: the record's value
// is that of options.std_output.
extern int record_std_output;

// ---- Outside archivers (external.cpp) -----------------------------------------------------

// What stands around an outside program. Unset, the full screen is left before it runs
// and taken back (and drawn again) afterwards, and the program has the terminal. Tests
// replace the terminal parts and give the program other standard streams.
struct ExternalHooks {
    bool (*leave_terminal)() = nullptr;   // returns whether the terminal was handed over
    void (*take_terminal)() = nullptr;
    int child_stdin = -1;                 // a descriptor for the program's standard input
    int child_stdout = -1;                //   and output (and error); -1: the program's own
    // Stands in for the built-in viewer on the extracted file (its path).
    void (*view)(const std::string& path) = nullptr;
};
extern ExternalHooks external_hooks;
