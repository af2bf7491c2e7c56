// Program frame: start-up, command line, dispatch, the fatal-error path and exit codes;
// options and the configuration record; the message printer; the error log. The file
// routines, name lists and the text UI toolkit have headers of their own in this folder
// (frame/files.h, frame/names.h, frame/ui.h), included here.
#pragma once
#include <array>
#include <cstdarg>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

// ---- Exit codes, error kinds, the fatal path ------------------------------------------

// Texts of the error box by kind: 2 write, 3 read, 4 open, 5 create, 6 close, 7 seek,
// 8 memory, 9 damaged archive; -1, 0 and 1 have no text.
enum ErrorKind : int16_t {
    ERR_NONE = -1,
    ERR_WRITE = 2,
    ERR_READ = 3,
    ERR_OPEN = 4,
    ERR_CREATE = 5,
    ERR_CLOSE = 6,
    ERR_SEEK = 7,
    ERR_MEMORY = 8,
    ERR_DAMAGED = 9,
};

enum ExitCode : uint16_t {
    EXIT_OK = 0,
    EXIT_WARNING = 1,
    EXIT_FATAL = 2,
    EXIT_CRC = 3,
    EXIT_LOCKED = 4,
    EXIT_WRITE = 5,
    EXIT_OPEN = 6,
    EXIT_USER = 7,
    EXIT_MEMORY = 8,
    EXIT_BREAK = 255,
    EXIT_ALWAYS_FATAL = 0x8000,  // bit 15: ends the program even inside the shell
};

// Thrown by fatal_exit after the clean-up; caught by main, by the shell loop (its return
// point), by tests and by fuzz targets.
struct FatalExit {
    int16_t kind;
    uint16_t code;
};

[[noreturn]] void fatal_exit(int kind, unsigned code);

enum CleanupFlags { CLEAN_SCREEN = 1, CLEAN_MEMORY = 2, CLEAN_FILES = 4 };
void cleanup(int flags);
void break_handler();
// Break handling is off while an updated archive replaces the old one; a break that
// arrives meanwhile is held and taken when handling is switched on again.
void set_break_enabled(bool enabled);

// ---- Program-wide state of the spine --------------------------------------------------

// Internal command codes set by the shell for viewing.
constexpr char CMD_VIEW_EXTRACTED = 1;
constexpr char CMD_VIEW_FILE = 2;

extern char CommandCode[80];        // upper-cased command word; byte 0 selects the command
extern char archive_name[80];       // at most 79 characters, upper-cased
extern char destination_path[80];   // empty: the current directory
extern char comment_file_name[78];  // "\x01": from standard input
extern char sfx_module_name[80];
extern char program_path[80];       // program directory plus name, for the derived paths
extern char config_path[160];
extern char log_path[160];
extern char temp_directory[80];     // where temporary files go
extern char archive_drive;          // drive letter of the archive
extern char work_drive;             // drive letter of the temporary directory
extern uint16_t exit_status;        // 0, 1 or 3: raised, never lowered (raise_exit_status)
extern bool shell_mode;
extern bool open_in_shell;
extern bool output_redirected;
extern bool return_point_set;
extern bool with_paths;             // extraction keeps stored paths (X, T, P)

void raise_exit_status(uint16_t status);

// The five handle slots: 0 when no file is open in the slot.
enum HandleSlot { SLOT_ARCHIVE, SLOT_TEMP_ARCHIVE, SLOT_DATA, SLOT_SPILL, SLOT_SPARE, SLOT_COUNT };
extern int handle_slots[SLOT_COUNT];

// Names removed or restored by the clean-up.
struct CleanupNames {
    std::string partial_output;   // removed only for E and X
    std::string rename_back;      // a backup name to give the archive its name back
    std::string temp_archive[2];  // the temporary archive and a copy of it beside the archive
    std::string further_temp;
    std::string viewer_temp;      // the external viewer's temporary file
    std::string viewer_temp_dir;
};
extern CleanupNames cleanup_names;

void reset_command_state();
void parse_command_line(int argc, char** argv);
void dispatch_command();
int vex_main(int argc, char** argv);
// Clears all state of the spine to its start-up values (for tests and fuzz targets).
void reset_frame_state();

// ---- Options and the configuration record ---------------------------------------------

constexpr int CONFIG_RECORD_SIZE = 361;

struct Options {
    // Persistent part: the configuration record.
    uint8_t color = 1;
    uint8_t level = 5;
    char work_dir[65] = {};
    uint8_t mouse = 1;
    uint8_t attr_mask = 0x27;
    uint8_t skip_empty_dirs = 0;
    uint8_t panel_sort = 0;
    uint8_t backup = 0;
    uint8_t std_output = 0;
    uint8_t sound = 0;
    uint8_t log_errors = 0;
    uint8_t solid = 0;
    uint8_t use_ems = 1;
    uint8_t fast_crc = 0;
    uint8_t recovery = 0;
    uint8_t multimedia = 1;
    char comment_file[80] = {};
    char viewer[80] = {};
    uint8_t authenticity = 1;

    // Run-time part.
    bool recurse = false;
    bool assume_yes = false;
    uint8_t overwrite = 0;     // 0 ask, 1 overwrite, 2 never
    uint8_t path_mode = 0;     // 0 full paths, 1 no paths (-ep), 2 without base (-ep1)
    bool freshen = false;
    bool update = false;
    uint8_t archive_time = 0;  // 1 keep (-tk), 2 latest file (-tl)
    bool volumes = false;
    uint32_t volume_size = 0;
    bool volume_auto = false;
    bool volume_wipe = false;
    bool labels = false;
    char label_drive = 0;
    char password[80] = {};
    bool no_solid_sort = false;
    bool share_open = false;
    bool right_alt = false;
    bool no_comments = false;
    bool no_authenticity = false;
    bool sfx = false;
    char sfx_module[80] = {};
};
extern Options options;

// The 361-byte image of the persistent part; decode_config applies out-of-range values as
// their defaults and ends every string field at its last byte.
std::array<uint8_t, CONFIG_RECORD_SIZE> encode_config(const Options& o);
void decode_config(const uint8_t* record, Options& o);
int load_config(bool skip);
void save_config();
void parse_switches(const char* text, bool from_environment);
void apply_switch(const char* text);
void usage();
// The usage text followed by the notes on this host (-h, --help).
void help_page();
// The banner's title line alone (--version).
void print_version();
std::string resolve_sfx_module(const std::string& name);
// The signature at the start of VEX.CFG: "VEX 的设置" in GB2312.
const uint8_t* config_signature();

// ---- Message printer and console -------------------------------------------------------

// An argument of message_printf: a number or a string. Numbers are taken as 16-bit by %d,
// %u, %x, %X and %c, as 32-bit after an `l`, as 64-bit after `ll`.
struct PrintArg {
    int64_t number = 0;
    const char* text = nullptr;
    PrintArg(int v) : number(v) {}
    PrintArg(unsigned v) : number(v) {}
    PrintArg(long v) : number(v) {}
    PrintArg(unsigned long v) : number(int64_t(v)) {}
    PrintArg(long long v) : number(v) {}
    PrintArg(unsigned long long v) : number(int64_t(v)) {}
    PrintArg(char v) : number(uint8_t(v)) {}
    PrintArg(const char* s) : text(s ? s : "(null)") {}
    PrintArg(char* s) : text(s ? s : "(null)") {}
    PrintArg(const std::string& s) : text(s.c_str()) {}
};

// Formats GB2312 text with the printer's own codes (colours %#x, cursor %`, centring %^,
// repeat %$, windows %ws/%wf, colours from arguments %~) and writes it to standard output
// (standard-output mode, each flush one write) or into the current window.
//
// The format is the program's own text; a %s argument is text from outside it (a stored
// name, a path, an archive comment) and is shown through shown_text, with every byte
// below 0x20 and 0x7F as its code page 437 glyph: no control of an archive reaches the
// terminal, in standard-output mode and in the windows alike. Such text put into a format
// goes through escape_percent, whose `%@` code shows one byte the same way.
void message_printf_args(const char* format, std::initializer_list<PrintArg> args);
template <typename... A>
inline void message_printf(const char* format, A... args)
{
    message_printf_args(format, {PrintArg(args)...});
}
// The bytes message_printf would write in standard-output mode, with the %s arguments as
// they are given (the result is a format of a box or dialog, or a log line).
std::string format_message(const char* format, std::initializer_list<PrintArg> args);
// Text from outside the program as the printer shows it: UTF-8 C1 controls (U+0080 to
// U+009F) become `?`; the other bytes stay (the console shows the controls below 0x20
// and 0x7F as glyphs).
std::string shown_text(std::string_view text);

extern bool color_on;             // colour display
extern uint8_t text_foreground;   // current colours of the printer
extern uint8_t text_background;
extern const uint8_t box_foreground[8];
bool std_output_mode();           // Options.std_output

void beep(int kind);
uint32_t clock_ms();
void message_box(const char* title, const char* text, int colour);
void timed_message_box(const char* title, const char* text, int colour, uint32_t wait_ms);
void clear_screen();

// When the printer writes into windows, this sink receives each flush (the toolkit sets it).
// centre: the flush is the final one of a call marked for centring. marks (or nullptr):
// one byte per byte, nonzero for text from outside the program, whose controls are cells.
extern void (*window_write_hook)(const char* bytes, size_t count, bool centre, const char* marks);
// Cursor move for %` in window mode (the toolkit sets it).
extern void (*window_goto_hook)(int column, int row);
extern void (*window_select_hook)(int window);
extern void (*window_bel_hook)();  // puts the BEL glyph at the cursor

// ---- Error log ---------------------------------------------------------------------------

// kinds bit 0: an archive heading first when the archive changed; bit 1: the current file
// name before the text.
void log_error(int kinds, const char* text);
extern char log_current_file[80];

// ---- Subsystem parts with headers of their own --------------------------------------------
#include "frame/files.h"
#include "frame/names.h"
#include "frame/ui.h"
