// The reset of the reading commands' state.
#include "commands/state.h"
#include "commands/channels.h"

void reset_commands_state()
{
    channel_end_archive(extract_channel);
    extract_channel = ExtractChannel{};
    unpack_output_cap = 0;
}
