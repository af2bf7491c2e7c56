// The decoders behind the data channels.
#include "commands/commands.h"
#include "archive/archive.h"
#include "frame/frame.h"
#include "host/host.h"

void unpack_begin_archive() {}
void unpack_end_archive() {}

void unpack_file(bool solid, bool large_dictionary)
{
    // Until the decoders are linked in, packed files are reported like an unknown method.
    message_printf(gb("%#w%wf\n %s: 用不知道的方法"), archive_info.name);
    raise_exit_status(EXIT_WARNING);
}

void channel_set_cipher(int generation) {}
void channel_decrypt(uint8_t* buffer, long count) {}
