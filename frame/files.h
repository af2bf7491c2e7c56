// File routines: they succeed or report the failure in the program's words and end the
// command through fatal_exit, so call sites never test a basic file operation. Also the
// temporary-name scheme, the overwrite prompt and the name helpers.
//
// | routine          | failure                                              | kind | exit |
// |------------------|------------------------------------------------------|------|------|
// | read_or_die      | "磁盘读错误"                                          |  3   |  2   |
// | write_or_die     | "磁盘写错误 " (also a short write)                    |  2   |  5   |
// | seek_or_die      | "瓷盘索引错"                                          |  7   |  2   |
// | open_or_die      | box "无法打开    %s"                                   | -1   |  6   |
// | create_or_die    | box "程序无法创建: %s" (create_temp too)               | -1   |  2   |
// | close_or_die     | "文件关闭发生错误"                                    |  6   |  2   |
// | open_or_report   | box "   无法打开  %s " for 2000 ms, returns -1          |      |      |
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

long read_or_die(int handle, void* buffer, size_t count);
// Reads until count bytes are in or the file ends (failures as read_or_die); returns the
// bytes read.
long read_fully(int handle, void* buffer, size_t count);
void write_or_die(int handle, const void* buffer, size_t count);
int64_t seek_or_die(int handle, int64_t offset, int whence);
int open_or_die(const char* path, int mode);
int create_or_die(const char* path, int attributes);
// Closes a handle. For an output file that replaces an existing one (create_output), the
// new contents are flushed to the disk and take the old name only now, when they are
// complete; a failing flush is a write error (kind 2, exit 5), the old file kept.
void close_or_die(int handle);
// Closes an output file that replaces an existing one without letting it take the name:
// its temporary name is removed and the old file stays as it was. False, the handle left
// open, when the handle replaces no file.
bool discard_output(int handle);
int open_or_report(const char* path, int mode);
// The commands that take one archive: the first name the archive argument matches goes into
// archive_name. None: the open failure's box for the argument, a warning, false.
bool first_archive_name();

// Temporary names: the directory (empty, a drive "X:" or ending in `\`; a `\` is put
// between otherwise) followed by "$VEX$_AA.AAA", "$VEX$_AA.AAB", ... "$VEX$_AA.ABA", ...,
// the last letter running fastest.
std::string temp_name_candidate(const std::string& directory, uint32_t n);
// The first candidate that does not exist.
std::string make_temp_name(const std::string& directory);
// Creates the first candidate that does not exist, exclusively: a name that appears
// meanwhile is skipped, never truncated. Failure as create_or_die.
int create_temp(std::string& path_out, const std::string& directory);

// Creates every missing directory of the path (the part before each `\`), printing
// " 正在创建    DIR" for each one made; failures are ignored.
void make_parent_dirs(const std::string& path);

// Creates an output file, asking when it exists (mode 0 ask, 1 overwrite, 2 never; -y
// turns 0 into 1). Returns the handle, -1 when it cannot be created, -2 when the user or
// the mode refuses. The rename answer changes path. An existing file is not truncated:
// the new contents go to a temporary name beside it and replace it when close_or_die
// closes the handle, so a failure or a break leaves the old file as it was. A read-only
// file is not replaced (-1).
int create_output(std::string& path, int attributes, int mode);
// The question of create_output for an existing file: 1 yes, 2 no, 3 all, 4 rename,
// 5 quit, -1 Esc.
int ask_overwrite(const std::string& path);
// The new name of the rename answer; at the end of the input, or on Esc, the program ends
// as the quit answer does. An empty line asks again.
std::string ask_new_name(const std::string& path);
// A caller may record the path as the partial output of the clean-up: while the file
// replaces an existing one, the clean-up removes the temporary name and keeps the old file.
// The name an output handle is being written under: a temporary name while it replaces an
// existing file, else empty (the path given to create_output).
std::string output_write_name(int handle);
// Clean-up: deletes the temporary names of replacements that were never completed. When
// partial_output names a file that such a replacement was to replace, it is cleared, since
// that name still holds the old file.
void discard_unfinished_outputs(std::string& partial_output);

const char* name_part(const char* path);
std::string replace_extension(const std::string& path, const std::string& extension);
// Free space of a drive: for the drive of the temporary directory or of the archive, the
// file system that directory is on; for another drive, the drive's current directory.
uint32_t free_bytes(char drive);

// A name put into a line that the printer formats: doubled at each `%`, each control byte
// (below 0x20, 0x7F) behind the code `%@` so it is shown as its glyph, never acting, each
// byte of 0x80 and above behind it too so it is shown as a host byte, never converted from
// GB2312, and C1 controls as `?` (shown_text): the line shows the name as %s would.
std::string escape_percent(std::string_view text);
