// Archive and file comments.
#pragma once
#include <string>

// The shortage rules of the work memory (the available memory A of the work area less the
// lists at its top): too little to unpack a comment, too little to add one.
bool unpack_memory_short();
bool comment_memory_short();

// Shows the archive comment of the open archive (unless -c-); the archive position is
// left as it was.
void show_archive_comment();
// Shows the file comment of the current file header (verbose listing).
void show_file_comment();
// The text of the last comment shown is kept in recorded_comment (services/state.h).
// Command cw: writes the comment of the first matching archive to the file `target`
// (empty: the comment is only shown).
void comment_write_command(const std::string& target);
