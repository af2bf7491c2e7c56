// The error log VEX.LOG in the program directory (written only with the log setting on).
#pragma once

// kinds bit 0: an archive heading first when the archive changed; bit 1: the current file
// name (log_current_file, frame/state.h) before the text.
void log_error(int kinds, const char* text);
