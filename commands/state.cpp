// The reset of the reading commands' state.
#include "commands/state.h"
#include "commands/channels.h"

void reset_commands_state()
{
    data_channel = DataChannel{};
    unpack_output_cap = 0;
    unpack_end_archive();
}
