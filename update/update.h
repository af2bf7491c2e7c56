// The commands that write archives: add, move, update and freshen.
#pragma once
#include <cstdint>
#include <string>

#include "host/host.h"

void add_command();

// Kinds of WorkList records.
constexpr uint8_t ENTRY_NEW = 1;
constexpr uint8_t ENTRY_REPLACE = 2;
constexpr uint8_t ENTRY_KEEP_FILE = 3;
constexpr uint8_t ENTRY_KEEP_BLOCK = 50;
// A record: the disk path (HOST_PATH_MAX + 1 bytes), then the length of its mask's
// directory (2), attributes (1), a spare byte, time (2), date (2), kind (1), position (4).
constexpr int WORK_RECORD_PATH = int(HOST_PATH_MAX) + 1;
constexpr int WORK_RECORD_SIZE = WORK_RECORD_PATH + 13;

// Polls the keyboard during long operations: Esc asks whether to stop.
void check_user_break();
