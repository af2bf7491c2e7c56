// Name lists and matching: the wildcard matcher, the FileList of masks (in memory, moved to
// a spill file when it outgrows its area), the ExcludeList, the ArchiveNameList from a
// wildcard archive name, and the directory scan that fills the FileTable and DirTable of
// the add command.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

int match_wildcard(const char* mask, const char* name, int mode);

void file_list_init();
void file_list_add(const char* mask);
void file_list_rewind();
int file_list_next();   // copies the next mask into current_mask; 0 at the end
void file_list_free();
void file_list_spill();
uint32_t file_list_count();
bool file_list_has_wildcards();
extern char current_mask[80];

// Reads a list file: every entry (a run of characters above 0x20, at most 79) is handed to
// add. Nested lists (an entry beginning with `@` in an exclusion list) are followed when
// nested is set.
void read_list_file(const char* path, void (*add)(const char*), bool nested);

int matches_file_list(int mode);  // the current FileHeader name (archive_current_name)
int matches_name(const char* name, int mode);
int is_excluded(const char* path);
void exclude_add(const char* mask_or_list);
uint32_t exclude_count();
int all_named_found();
void reset_found_count();

void expand_archive_names();
int next_archive_name();
uint32_t archive_names_found();

// FileTable entries of the scan (for the add command).
struct FileEntry {
    std::string name;        // final name
    uint32_t dir_index;      // index into the DirTable
    uint8_t attr;            // DOS attributes
    uint32_t ftime;          // DOS time (low 16) and date (high 16)
    uint32_t size;
};
struct DirEntry {
    std::string path;        // directory path, with a trailing `\` when not empty
    uint8_t mask_part;       // length of the part of the path that came from the mask
};
extern std::vector<FileEntry> FileTable;
extern std::vector<DirEntry> DirTable;
extern uint32_t scan_total_size;
void scan_files();
int covered_by_earlier_mask(const char* path);
void reset_name_lists();
