// File routines: they succeed or report the failure in the program's words and end the
// command through fatal_exit, so call sites never test a basic file operation. Also the
// temporary-name scheme, the overwrite prompt and the name helpers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

long read_or_die(int handle, void* buffer, size_t count);
void write_or_die(int handle, const void* buffer, size_t count);
int64_t seek_or_die(int handle, int64_t offset, int whence);
int open_or_die(const char* path, int mode);
int create_or_die(const char* path, int attributes);
void close_or_die(int handle);
int open_or_report(const char* path, int mode);
// Builds "$VEX$_AA.AAA", "$VEX$_AA.AAB", ... in the directory (which may be empty, a
// drive "X:" or end in `\`) and takes the first name that does not exist.
std::string make_temp_name(const std::string& directory);
// Creates the temporary file exclusively (a name that appears meanwhile is skipped).
int create_temp(std::string& path_out, const std::string& directory);
void make_parent_dirs(const std::string& path);
// Creates an output file, asking when it exists; returns the handle, -1 when it cannot be
// created, -2 when the user or the mode refuses. path may be changed by a rename answer.
int create_output(std::string& path, int attributes, int mode);
// As create_output; when an existing file is to be overwritten, the new contents go to a
// fresh file beside it whose name is put in temp_out (empty otherwise): the caller renames
// it over path when the file is complete. A read-only file is never overwritten.
int create_output_replacing(std::string& path, int attributes, int mode, std::string& temp_out);
const char* name_part(const char* path);
std::string replace_extension(const std::string& path, const std::string& extension);
uint32_t free_bytes(char drive);

extern bool overwrite_all;  // the answer "all" of the overwrite prompt
