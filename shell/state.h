// The global state of the full-screen shell, and its reset.
#pragma once
#include <string>

// Puts every global of this floor back to its start-up value.
void reset_shell_state();

// ---- Outside archivers (external.cpp) -----------------------------------------------------

// What stands around an outside program. Unset, the full screen is left before it runs
// and taken back (and drawn again) afterwards, and the program has the terminal. Tests
// replace the terminal parts and give the program other standard streams.
struct ExternalHooks {
    bool (*leave_terminal)() = nullptr;   // returns whether the terminal was handed over
    void (*take_terminal)() = nullptr;
    int child_stdin = -1;                 // a descriptor for the program's standard input
    int child_stdout = -1;                //   and output (and error); -1: the program's own
    // Stands in for the built-in viewer on the extracted file (its path).
    void (*view)(const std::string& path) = nullptr;
};
extern ExternalHooks external_hooks;
