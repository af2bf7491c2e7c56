// Name lists and matching: the wildcard matcher, the FileList of masks (in memory, moved to
// a spill file when it outgrows its area), the ExcludeList, the ArchiveNameList from a
// wildcard archive name, and the directory scan that fills the FileTable and DirTable of
// the add command.
//
// Memory. The lists are measured against the work area W (host_work_area_size(), lowered
// with VEX_WORK_AREA) as they would lie in it:
//
//   0        0x8000           DirTable top                                  W
//   |        | FileTable ->  <- DirTable |     FileList area   | ... | <- ExcludeList,
//   |        | 21 bytes per entry        |  (by command)       |     |    ArchiveNameList
//
// The ExcludeList (80 bytes per mask) and the ArchiveNameList (each name and its
// terminator) take memory from the top; the FileList area ends 256 bytes below them (4 KB
// for D). The tables' top is 0x2F000, or the available memory when that is lower; with a
// work area beyond the 640 KB of a DOS machine the extra memory goes to the tables (their
// top and the add command's FileList area move up by it), so large trees scan.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// 1 when the name matches the mask. Mode 0 compares only the final names; mode 1 also
// requires equal directories; mode 2 lets the mask's directory be the start of the name's
// directory when the mask holds wildcards or -r is given outside the shell (else equal).
// A name whose base begins with "$VEX$_" never matches.
int match_wildcard(const char* mask, const char* name, int mode);

// ---- FileList ----------------------------------------------------------------------------

void file_list_init();
// A mask that begins with this byte is a literal name: it matches only the entry of exactly
// that name (the same bytes, `*` and `?` included) and is found on disk by that name alone.
// The shell puts the names it takes from its panel into the FileList this way.
constexpr char LITERAL_MASK = '\x01';
inline bool is_literal_mask(const char* mask) { return mask[0] == LITERAL_MASK; }
// Adds a mask (at most HOST_PATH_MAX bytes; a longer one is refused with exit code 7). A mask
// that does not fit the area moves the whole list to the spill file.
void file_list_add(const char* mask);
void file_list_rewind();
int file_list_next();   // copies the next mask into current_mask (frame/state.h); 0 at the end
void file_list_free();  // empties the list, closes and deletes the spill file
void file_list_spill(); // moves the list to the spill file (records of HOST_PATH_MAX + 1 bytes)
uint32_t file_list_count();
bool file_list_has_wildcards();
bool file_list_spilled();
std::string file_list_spill_name();  // empty when not spilled
uint32_t file_list_area_size();      // bytes for the command now in CommandCode

// Reads a list file: every entry (a run of characters above 0x20) is handed to add. An
// entry longer than HOST_PATH_MAX is reported and ignored. With nested (the lists of
// -x@), an entry beginning with `@` names a further list file; lists nest at most 8 deep
// and a list that names itself or an outer one is reported and not followed. A list that
// cannot be opened ends the program (exit code 6).
void read_list_file(const char* path, void (*add)(const char*), bool nested);

// A name given by the user that is longer than HOST_PATH_MAX: "名字太长: NAME" (the name
// cut for display) and exit code 7.
[[noreturn]] void refuse_long_name(std::string_view name);

// ---- Matching ----------------------------------------------------------------------------

int matches_name(const char* name, int mode);
int is_excluded(const char* path);
void exclude_add(const char* mask_or_list);  // a mask, or "@" and a list file
uint32_t exclude_count();
// The stop check of extraction: when no mask holds wildcards or letters, counts one found
// file and returns 1 once every mask has been found; else always 0 (a mask with a letter
// matches names that differ only in case, so it may select more than one entry).
int all_named_found();
void reset_found_count();

// ---- ArchiveNameList ---------------------------------------------------------------------

// Expands the archive name (a wildcard, or any name with -r outside the shell) into the
// ArchiveNameList; next_archive_name hands the names out in the reverse order of finding.
void expand_archive_names();
int next_archive_name();  // copies the next name into archive_name; 0 when none remain
uint32_t archive_names_found();
// Bytes the ExcludeList and the ArchiveNameList take from the top of the work memory.
uint32_t top_lists_bytes();

// ---- The scan of files to add --------------------------------------------------------------

// One file or directory found by scan_files. name: its final name (long host names kept
// whole); dir_index: its directory in DirTable; attr: DOS attributes (0x10 a directory,
// 0x08 the volume label); ftime: DOS time (low 16 bits) and date (high 16); size: the file
// size from the directory (64-bit, so the add command can refuse files of 4 GiB or more).
struct FileEntry {
    std::string name;
    uint32_t dir_index;
    uint8_t attr;
    uint32_t ftime;
    uint64_t size;
};
// One distinct directory: its path with a trailing `\` (empty for the current directory)
// and the length of the part of it that came from the mask (for -ep1).
struct DirEntry {
    std::string path;
    uint16_t mask_part;
};

// Fills the FileTable and DirTable from the FileList, then frees the FileList.
void scan_files();
// The disk path of an entry: its directory and its name.
std::string scan_entry_path(const FileEntry& entry);
// The name a disk file is stored under: with -ep its final name, with -ep1 the path after
// the mask's directory (mask_part characters), else the whole path; then without a drive
// prefix, leading `\` and whole `.` and `..` components (`..\..\X.TXT` gives X.TXT, `.\A`
// gives A, `.profile` stays). The host names keep their case: `README` and `readme` are
// stored as two names.
std::string stored_name(const std::string& disk_path, size_t mask_part);
// The path without a drive prefix, leading separators and whole `.` and `..` components,
// with `\` between the rest: a path that stays below whatever directory it is put under.
// `/` separates like `\` (it does on this host, in stored names too).
std::string relative_components(std::string_view path);
std::string scan_stored_name(const FileEntry& entry);
int covered_by_earlier_mask(const char* path);
// Entries of an archive are the same entry (updated, replaced in place, continued in the
// next volume) only when their names are the same bytes; matching by masks is what ignores
// case.
bool same_entry_name(std::string_view a, std::string_view b);
// Orders of names: without regard to case (0 for names that differ only in case), and that
// order with names equal that way ordered by their bytes. <0, 0 or >0.
int compare_names_nocase(std::string_view a, std::string_view b);
int compare_names(std::string_view a, std::string_view b);
void reset_name_lists();
