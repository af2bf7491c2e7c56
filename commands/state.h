// The global state of the reading commands, who else writes it, and its reset.
#pragma once
#include <cstdint>

#include "commands/channels.h"

// The channel of the file being decoded (extract.cpp); extract sets it up per file, the
// channels and the decoder glue move it on.
extern DataChannel data_channel;
// For fuzz targets: a file stops after this many bytes of output (0: no cap)
// (unpack_glue.cpp).
extern uint32_t unpack_output_cap;

// Every global of the reading commands back to its start-up value, the decoder records
// dropped (tests and fuzz targets).
void reset_commands_state();
