// The commands that write archives: add, move, update and freshen.
#pragma once
#include <cstdint>
#include <string>

void add_command();

// Kinds of WorkList records.
constexpr uint8_t ENTRY_NEW = 1;
constexpr uint8_t ENTRY_REPLACE = 2;
constexpr uint8_t ENTRY_KEEP_FILE = 3;
constexpr uint8_t ENTRY_KEEP_BLOCK = 50;
constexpr int WORK_RECORD_SIZE = 93;

// Polls the keyboard during long operations: Esc asks whether to stop.
void check_user_break();
