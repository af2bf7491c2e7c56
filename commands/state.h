// The global state of the reading commands, who else writes it, and its reset.
#pragma once
#include <cstdint>

#include "commands/channels.h"

// The channel of extract, test and print (extract.cpp): the command sets it up per file
// and hands it to the channel and decoder calls, which reach nothing else; the progress
// display and the solid update read it.
extern ExtractChannel extract_channel;
// For fuzz targets: a file stops after this many bytes of output (0: no cap); the command
// gives it to its channel (extract.cpp).
extern uint32_t unpack_output_cap;

// Every global of the reading commands back to its start-up value, the decoder records
// dropped (tests and fuzz targets).
void reset_commands_state();
