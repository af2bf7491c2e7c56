// The host layer: what the program takes from DOS, the BIOS and the PC, mapped onto Linux.
// It translates and holds no archive logic. Every file operation of the program goes
// through it, which is what makes fault injection and the critical-error path possible.
//
// Paths inside the program are DOS paths (`\` between directories, optional `X:` drive);
// host_path() is the one place that turns them into host paths.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---- Console text --------------------------------------------------------------------

// The program's own texts are GB2312 bytes. gb() converts a UTF-8 literal of the source
// once and keeps the result for the life of the program (keyed by the literal's address).
const char* gb(const char* utf8);
std::string utf8_to_gb2312(std::string_view utf8);
// Bytes that form GB2312 pairs become UTF-8 characters; other bytes of 0x80 and above are
// shown as the PC's code page 437 glyphs.
std::string gb2312_to_utf8(std::string_view bytes);
// The Unicode character of a code page 437 byte.
char32_t cp437_char(uint8_t byte);
void append_utf8(std::string& out, char32_t c);

// Writes console text to the console in one write, converted to the terminal's
// character set (UTF-8 unless the locale names GB2312, GBK or GB18030, or VEX_RAW_OUTPUT is
// set). marks (or nullptr): one byte per byte of the text, nonzero for text from outside
// the program (names, paths, comments), which is not converted: its bytes pass as host
// bytes (under a GB locale, valid UTF-8 is shown in the locale's character set with `?`
// for a character it lacks), except that its bytes below 0x20 and 0x7F are shown as their
// code page 437 glyphs instead of acting on the terminal. Returns false when the
// reader has gone away (broken pipe) or on another error. While host_console_muted
// (host/state.h) is set, the text is dropped.
bool host_console_write(const char* bytes, size_t count, const char* marks = nullptr);
// The console is standard output, or standard error while the print command keeps
// standard output for the file data alone.
void host_console_use_stderr(bool on);
int host_console_fd();
// Writes bytes to standard output unchanged (file data of the print command). Returns the
// count written, or -1 (errno kept; EPIPE for a reader that went away).
long host_stdout_write_raw(const void* bytes, size_t count);
// True when standard output is a terminal (the console device).
bool host_stdout_is_console();
bool host_stdin_is_console();

// ---- Names ---------------------------------------------------------------------------

// Names are host bytes (UTF-8 under a UTF-8 locale) and are shown as they are; only the
// program's own texts are GB2312.
//
// True for well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text);
// A name stored in an archive as the host name it stands for: valid UTF-8 as it is; any
// other (an archive written under DOS holds GB2312 or code page 437 bytes) in UTF-8, with
// GB2312 pairs as their characters and other bytes of 0x80 and above as code page 437.
std::string host_name_of_stored(std::string_view stored);
// Text from outside the program in the GB2312 of the cell buffer: each character of valid
// UTF-8 as its GB2312 pair, `?` for one that GB2312 lacks; other text as it is.
std::string gb2312_shown(std::string_view text);
// The terminal columns that text from outside the program takes on the console: for valid
// UTF-8 two for each wide character and one for every other, else one for each byte.
size_t host_text_columns(std::string_view text);

// ---- Time and sound --------------------------------------------------------------------

uint32_t host_clock_ms();                     // monotonic milliseconds
struct DosTime {
    int year, month, day, hour, minute, second, hundredths;
};
DosTime host_local_time();
// DOS packed date (high 16 bits) and time (low 16 bits) of a host time; times before 1980
// become 1980-01-01 00:00:00.
uint32_t host_dos_datetime(int64_t unix_seconds);
int64_t host_unix_time(uint32_t dos_datetime);
void host_bell();

// ---- Environment -----------------------------------------------------------------------

// The program directory as a DOS path ending in `\`: $VEX_HOME, else
// $XDG_CONFIG_HOME/vex, else ~/.config/vex.
std::string host_program_dir();
// Creates the program directory when missing (before a file is written there).
void host_make_program_dir();
const char* host_getenv(const char* name);

// Puts the controlling terminal (/dev/tty) in place of standard input and of standard
// output where they are redirected, for the full-screen shell. False when there is no
// controlling terminal.
bool host_use_controlling_terminal();

// ---- Outside programs --------------------------------------------------------------------

// Runs a program with its arguments (no shell interprets them) and waits for it; SIGINT
// and SIGQUIT are ignored meanwhile, so that the break key goes to the program alone.
// Returns its exit status, or -1 when it could not be started.
int host_run_program(const std::vector<std::string>& argv);

// ---- Paths -----------------------------------------------------------------------------

// The longest path, stored name or list entry the program holds: 1023 bytes (buffers of
// HOST_PATH_MAX + 1). A longer one is refused, never cut. A stored name longer than 79
// bytes is more than a DOS-era reader of the format can take.
constexpr size_t HOST_PATH_MAX = 1023;
constexpr size_t DOS_NAME_MAX = 79;

// DOS path to host path: `\` becomes `/`; `C:` is the root drive whose current directory
// is the process's; other drive letters come from VEX_DRIVES. Names keep their case: the
// host path names exactly the entries the DOS path spells.
std::string host_path(std::string_view dos_path);
// A name the user typed (or derived from one) as it exists: each component that does not
// exist with its exact spelling becomes the one entry of its directory that matches it
// without regard to case (ASCII letters). Where there is no such entry, or more than one,
// or a component holds `*` or `?`, the rest stays as given. Separators stay as given.
std::string host_resolve_case(std::string_view dos_path);
// Names (without separators) in the directory dir (ending in a separator), each as
// host_resolve_case(dir + name) gives it; the directory's path is walked once and listed
// at most once for all of them.
std::vector<std::string> host_resolve_case_in(std::string_view dir, const std::vector<std::string>& names);
// Command-line arguments: `/` becomes `\`.
std::string dos_path_from_arg(std::string_view arg);
char host_current_drive();  // 'C'
// The process's current directory as a host path, and changing it (a DOS path, `..`
// included). 0, or -1 with host_errno() set.
std::string host_current_directory();
int host_change_directory(std::string_view dos_path);
// The host directory a drive letter stands for ("/" for C:, VEX_DRIVES for the others);
// empty for a letter that is not mapped.
std::string host_drive_root(char drive);
// The drive letters that exist: C and those of VEX_DRIVES.
std::string host_drive_letters();
// True for a drive that VEX_DRIVES maps with ",removable".
bool host_drive_is_removable(char drive);
// The drive letter of a DOS path: its own; else that of the mapped drive whose directory
// holds it (links resolved); else C:.
char host_drive_of(std::string_view dos_path);
// The free space VEX_DRIVES gives the drive with free=BYTES, or -1 for none.
int64_t host_drive_set_free(char drive);
// True for the drives that exist: C: and those VEX_DRIVES maps.
bool host_drive_exists(char drive);

// ---- Files -----------------------------------------------------------------------------

// Open modes.
enum HostOpenMode {
    OPEN_READ = 0,          // read, deny write (a shared lock)
    OPEN_READ_WRITE = 2,    // read and write, deny write (an exclusive lock)
    OPEN_READ_SHARED = 0x40 // read, deny none (no lock)
};

// Handles are small numbers of our own, 5 and above (0 means none; 0..4 are the standard
// DOS handles and are never closed). Functions return -1 on failure with host_errno() set.
int host_open(std::string_view dos_path, int mode);
// Creates or truncates. The old entry is removed first so that no write goes through a
// symbolic link. attributes: DOS attribute byte (0x01 read-only).
int host_create(std::string_view dos_path, int attributes);
// Creates a new file; fails with EEXIST when the name exists.
int host_create_new(std::string_view dos_path, int attributes);
// Opens a log for appending, creating it when missing and never truncating it: every write
// lands at the end, whatever other processes append at the same time. No lock is taken.
int host_open_append(std::string_view dos_path);
long host_read(int handle, void* buffer, size_t count);
long host_write(int handle, const void* buffer, size_t count);
// Reads count bytes from offset without moving the file position (fewer at the end).
long host_read_at(int handle, void* buffer, size_t count, int64_t offset);
// The same for reading ahead of the program's own reads: no injected fault counts it or
// hits it, and host_errno stays as it was.
long host_read_ahead(int handle, void* buffer, size_t count, int64_t offset);
// Opens a regular file for reading, without a lock and without ever blocking: a FIFO, a
// device or a directory is refused (-1).
int host_open_regular(std::string_view dos_path);
int64_t host_seek(int handle, int64_t offset, int whence);  // SEEK_SET, SEEK_CUR, SEEK_END
int host_close(int handle);
int host_fsync(int handle);
int host_truncate(int handle);  // at the current position
int64_t host_file_size(int handle);
int host_remove(std::string_view dos_path);
int host_rename(std::string_view from, std::string_view to);
int host_errno();
bool host_file_exists(std::string_view dos_path);      // a regular file (or anything) exists
bool host_entry_exists(std::string_view dos_path);     // any entry, a dangling link too
bool host_is_directory(std::string_view dos_path);
bool host_is_regular_file(std::string_view dos_path);  // a regular file, through a link too

// DOS date and time of an open file, and setting it on a name.
uint32_t host_file_dos_time(int handle);
int host_set_file_dos_time(std::string_view dos_path, uint32_t dos_datetime);
int host_set_file_dos_time_handle(int handle, uint32_t dos_datetime);
// Clears the write permission bits (the read-only attribute).
int host_make_read_only(std::string_view dos_path);
// Gives the file a second name: a hard link, or a copy where links fail.
int host_link_or_copy(std::string_view from, std::string_view to);

// What the directory knows of a file: DOS attributes (read-only = a file without write
// permission for the owner, hidden = the name begins with `.`, archive = every regular
// file, directory),
// the DOS date and time, the size and the identity (device and inode). A symbolic link is
// described by its target; `link` says that the name itself is a link.
struct HostFileInfo {
    uint8_t attr = 0;
    uint32_t dos_time = 0;  // DOS date in the high 16 bits, time in the low 16
    uint64_t size = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool link = false;
};
// DOS attribute bits.
constexpr uint8_t ATTR_READ_ONLY = 0x01;
constexpr uint8_t ATTR_HIDDEN = 0x02;
constexpr uint8_t ATTR_SYSTEM = 0x04;
constexpr uint8_t ATTR_LABEL = 0x08;
constexpr uint8_t ATTR_DIRECTORY = 0x10;
constexpr uint8_t ATTR_ARCHIVE = 0x20;

// Follows symbolic links. 0, or -1 with host_errno() set.
int host_file_info(std::string_view dos_path, HostFileInfo& info);
// The entry itself, a symbolic link not followed: for a link, `link` is set and the rest
// describes the link. 0, or -1 with host_errno() set (ENOENT when there is no entry).
int host_entry_info(std::string_view dos_path, HostFileInfo& info);
int host_handle_info(int handle, HostFileInfo& info);
inline bool same_file(const HostFileInfo& a, const HostFileInfo& b)
{
    return a.device == b.device && a.inode == b.inode;
}

// Makes one directory. 0, or -1 with host_errno() set (EEXIST when it exists).
int host_mkdir(std::string_view dos_path);
// Removes an empty directory. 0, or -1 with host_errno() set.
int host_rmdir(std::string_view dos_path);
// Free space of the file system holding the path, for an unprivileged user, clamped to
// 32 bits; 0 when it cannot be found out. On a drive mapped with free=BYTES: those bytes
// less what files created there since have grown by.
uint32_t host_free_bytes(std::string_view dos_path);
// Volume labels do not exist on this host: always false.
bool host_volume_label(char drive, std::string& label);

// ---- Directory search (find-first / find-next) ------------------------------------------

// The entries of one directory whose names match the pattern's final name (`*` and `?`,
// with the base and extension rules of DOS names, ignoring case), in ascending byte order
// of the host names. Normal files are always returned; hidden, system and directory
// entries only when the search attributes hold their bit; a search for the label bit alone
// finds the volume label (never, on this host). The entries `.` and `..` are not returned;
// an entry that cannot be examined (a dangling link) is left out.
struct HostFindEntry : HostFileInfo {
    std::string name;
};
struct HostFind {
    std::string directory;            // the host directory searched
    std::string pattern;              // final name of the search pattern
    int attributes = 0;
    std::vector<std::string> names;   // every entry, sorted
    size_t next = 0;
};
// 0 with the first entry; -1 when there is none. host_errno() then tells why: ENOENT (no
// matching entry, or no such directory), ENOTDIR, or the error that kept the directory
// from being read (EACCES ...).
int host_find_first(std::string_view dos_pattern, int attributes, HostFind& find, HostFindEntry& entry);
// 0 with the next entry; -1 at the end.
int host_find_next(HostFind& find, HostFindEntry& entry);
// The DOS name rule of the search: base name and extension (split at the last dot of a
// name that does not begin with it), `?` one character or none at the end, `*` the rest
// of the part; letters without regard to case.
bool host_name_matches(std::string_view pattern, std::string_view name);
// One part (base name or extension) of that rule: characters are equal without regard to
// case or the mask has `?`; once the name has ended only `?` may follow in the mask; `*`
// ends the comparison with a match; a mask that ends before the name does not match. The
// name lists match their masks with it too.
bool host_name_part_matches(std::string_view mask, std::string_view name);

// ---- Memory ---------------------------------------------------------------------------------

// Size of the work area in bytes: VEX_WORK_AREA (decimal, or hexadecimal with 0x) when set,
// else a generous default, so that the tables of the scan and the lists grow with it.
uint32_t host_work_area_size();
constexpr uint32_t HOST_DEFAULT_WORK_AREA = 0x10000000;  // 256 MiB

// ---- Fault injection --------------------------------------------------------------------

// Fault injection for tests: VEX_FAULT=OP:N:ERRNO[,...] makes the N-th call of OP fail
// (OP one of read, write, seek, open, create, close, rename, fsync, mkdir, rmdir, stat,
// find; stat is the look-up of a name, host_file_info and host_entry_info; N counted
// from 1 per operation; several entries may name the same operation). `OP:N+:ERRNO` makes
// the N-th and every later call fail. Returns the errno to fail with, or 0.
int host_fault(const char* op);
// Reads VEX_FAULT again and restarts the counts (for tests that change it in-process).
void host_fault_reload();
// True when VEX_FAULT names any fault (callers then keep the calls that are counted).
bool host_faults_set();

// ---- Expanded memory ------------------------------------------------------------------------
// An emulated LIM EMS driver in host memory: absent unless VEX_EMS_PAGES=N gives it N pages
// of 16 KB. Handles own pages until released; the page frame maps four of a handle's pages.
constexpr uint32_t HOST_EMS_PAGE = 16384;
bool host_ems_present();
// The pages not yet allocated.
uint32_t host_ems_free_pages();
// A handle of `pages` pages (>= 0), or -1 when the driver is absent or has too few left.
int host_ems_allocate(uint32_t pages);
void host_ems_release(int handle);
// The page frame after mapping the handle's first four pages (64 KB), or nullptr for an
// unknown handle.
uint8_t* host_ems_map(int handle);
// Re-reads VEX_EMS_PAGES and drops every handle (tests).
void host_ems_reset();

// ---- Critical errors ------------------------------------------------------------------------
// A read, write, seek, open or create failing with EROFS, ENOMEDIUM, ENXIO, ENODEV or EIO (an
// injected fault too) asks the handler, as DOS asks its critical-error handler, unless the
// quiet flag is set. The handler gets the DOS error code (0 write-protected, 2 not ready, 10
// write fault, 11 read fault, 12 general failure), the drive letter of the path, whether
// the file is a character device other than the terminal, and the operation ('r', 'w',
// 's', 'o', 'c'); it answers HOST_CRITICAL_RETRY to repeat the call (a write: the part not
// yet written), HOST_CRITICAL_FAIL to let it fail with its error, HOST_CRITICAL_ABORT to let
// it fail and end the command: the caller's own error routine ends it, and a caller that
// goes on is ended at its next file operation through host_critical_abort_hook(op).
// Failures of the standard handles (the console, pipes) never ask.
enum { HOST_CRITICAL_FAIL = 0, HOST_CRITICAL_RETRY = 1, HOST_CRITICAL_ABORT = 2 };
using HostCriticalHandler = int (*)(int dos_code, char drive, bool device, char op);
extern HostCriticalHandler host_critical_handler;
extern void (*host_critical_abort_hook)(char op);
extern bool host_critical_quiet;
// The operation of an abort not yet carried out (0: none); the fatal path clears it.
extern char host_critical_abort_op;
