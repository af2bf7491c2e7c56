// Keyboard from the terminal or from a non-terminal standard input. Keys are the PC's
// codes: ASCII, or 500 plus the BIOS scan code of an extended key. Typed UTF-8 becomes
// GB2312 codes (one byte at a time); CR, LF and CR LF are one Enter each.
#pragma once
#include <cstdint>

// Waits for a key and returns it; -1 at the end of standard input.
int host_read_key();
// True when a key can be read within timeout_ms milliseconds.
bool host_key_waiting(int timeout_ms);
inline bool key_waiting_for(int timeout_ms) { return host_key_waiting(timeout_ms); }
// True once standard input has reached its end and every typed key was taken.
bool host_input_at_end();
// Drops the trail byte of a GB2312 pair whose lead byte was just read as a key.
void drop_trail_byte();
void host_screen_size(int& rows, int& columns);
// For tests: keys to deliver before standard input is read.
void host_push_keys(const char* bytes, int count);
