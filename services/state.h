// The global state of the services floor, and its reset.
#pragma once
#include <cstdint>
#include <vector>

// The text of the last comment shown, all of it (past a Ctrl-Z as well): what writing the
// archive comment to a file takes.
extern std::vector<uint8_t> recorded_comment;
// Set whenever a comment's text has been recorded (shown or passed its checks).
extern bool comment_recorded;
// The comment read from standard input: it is read once per command, for every archive.
extern std::vector<uint8_t> stdin_comment;
extern bool stdin_comment_read;

// Puts every global of this floor back to its start-up value.
void reset_services_state();
