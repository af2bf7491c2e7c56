// The one road of fatal errors: exit codes, error kinds, fatal_exit and the clean-up it
// runs, and the break key.
#pragma once
#include <cstdint>

// Texts of the error box by kind: 2 write, 3 read, 4 open, 5 create, 6 close, 7 seek,
// 8 memory, 9 damaged archive; -1, 0 and 1 have no text.
enum ErrorKind : int16_t {
    ERR_NONE = -1,
    ERR_WRITE = 2,
    ERR_READ = 3,
    ERR_OPEN = 4,
    ERR_CREATE = 5,
    ERR_CLOSE = 6,
    ERR_SEEK = 7,
    ERR_MEMORY = 8,
    ERR_DAMAGED = 9,
};

enum ExitCode : uint16_t {
    EXIT_OK = 0,
    EXIT_WARNING = 1,
    EXIT_FATAL = 2,
    EXIT_CRC = 3,
    EXIT_LOCKED = 4,
    EXIT_WRITE = 5,
    EXIT_OPEN = 6,
    EXIT_USER = 7,
    EXIT_MEMORY = 8,
    EXIT_BREAK = 255,
    EXIT_ALWAYS_FATAL = 0x8000,  // bit 15: ends the program even inside the shell
};

// Thrown by fatal_exit after the clean-up; caught by main, by the shell loop (its return
// point), by tests and by fuzz targets.
struct FatalExit {
    int16_t kind;
    uint16_t code;
};

[[noreturn]] void fatal_exit(int kind, unsigned code);
// True while fatal_exit reports and cleans up (the critical-error handler asks nothing then).
extern bool fatal_path_running;

// Raises exit_status (frame/state.h) to status; it is never lowered.
void raise_exit_status(uint16_t status);

enum CleanupFlags { CLEAN_SCREEN = 1, CLEAN_MEMORY = 2, CLEAN_FILES = 4 };
void cleanup(int flags);
void break_handler();
// The handler of SIGINT, SIGTERM and SIGHUP (installed at start-up): the break key.
void handle_signal(int sig);
// In the shell a break (SIGINT) during a command is taken at the command's next file
// operation: the command is cleaned up and ends at the shell's return point. While the
// shell waits for keys, a break is the key Ctrl-C (shell_break_as_key).
void take_shell_break();
bool shell_break_as_key();
// Break handling is off while an updated archive replaces the old one; a break that
// arrives meanwhile is held and taken when handling is switched on again.
void set_break_enabled(bool enabled);
