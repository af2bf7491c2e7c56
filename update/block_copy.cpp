// The walk that copies an archive's blocks unchanged.
#include "update/block_copy.h"
#include "archive/state.h"
#include "frame/fatal.h"
#include "frame/files.h"
#include "host/host.h"
#include "ui/message.h"

void damaged_archive_header()
{
    message_box(gb("错 误"), gb(" 文件头已经被破坏 "), 4);
    fatal_exit(ERR_NONE, EXIT_CRC);
}
