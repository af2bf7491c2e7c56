// Comments typed by the user and comments read from a comment source (-z, =FILE, the
// default comment file of VEX.CFG).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// At most this many bytes are taken from a comment source.
constexpr size_t COMMENT_SOURCE_LIMIT = 62000;
// The editor stops once a comment has reached this many bytes; a line holds at most
// COMMENT_LINE_WIDTH characters.
constexpr size_t COMMENT_TYPED_LIMIT = 16384;
constexpr int COMMENT_LINE_WIDTH = 80;

// The comment editor: lines typed at the cursor, each ended by Enter (CR LF follows it in
// the text), until F10 (the last line without CR LF), Esc, or the text has reached
// COMMENT_TYPED_LIMIT bytes. Returns the number of bytes in text, or -1 when the user gave
// up (Esc, or the end of input before anything was typed).
int edit_comment(std::vector<uint8_t>& text);

// The comment source name that stands for standard input (-z without a name).
bool comment_source_is_stdin(const char* name);
// The text of the comment source, at most COMMENT_SOURCE_LIMIT bytes: the named file, or
// standard input, which is read once per command (a pipe or a file as its bytes are; a
// terminal as typed lines ending in CR LF, up to a typed Ctrl-Z or the end of input).
// False when the named file cannot be opened.
bool read_comment_source(const char* name, std::vector<uint8_t>& text);
