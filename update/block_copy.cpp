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

BlockWalk walk_archive_blocks(int out, bool (*accept)(const FileHeader&), uint32_t& latest_time)
{
    int h = archive_info.handle;
    int64_t file_size = host_file_size(h);
    bool previous_copied = false;
    for (;;) {
        if (read_block(0) <= 0)
            break;
        uint8_t type = last_block_type();
        uint32_t start = archive_info.block_start;
        if ((last_block_flags() & FLAG_ADD_SIZE) && last_block_size() < 11)
            return BlockWalk::Damaged;
        if (int64_t(archive_info.next_block) > file_size)
            return BlockWalk::Damaged;
        bool copy;
        if (type == BLOCK_FILE) {
            seek_or_die(h, start, SEEK_SET);
            if (read_block(BLOCK_FILE) <= 0)
                return BlockWalk::Damaged;
            const FileHeader& f = archive_info.file;
            if (f.head_size < 32 + f.name_size || archive_info.file_damaged)
                return BlockWalk::Damaged;
            if (accept && !accept(f))
                return BlockWalk::Refused;
            note_latest_time(latest_time, f);
            copy = true;
        } else if (type == BLOCK_SUB) {
            copy = previous_copied;
        } else {
            copy = !(last_block_flags() & FLAG_DROP_ON_REWRITE) && type != BLOCK_AV && type != BLOCK_RECOVERY;
        }
        if (copy && out > 0) {
            uint32_t size = archive_info.next_block - start;
            seek_or_die(h, start, SEEK_SET);
            if (copy_bytes(h, out, size) != size)
                return BlockWalk::Damaged;
        }
        previous_copied = copy;
        seek_or_die(h, archive_info.next_block, SEEK_SET);
    }
    // The walk ends at the end of the file; anything else is a header it could not read.
    if (archive_tail_damaged || int64_t(archive_info.block_start) < file_size)
        return BlockWalk::Damaged;
    return BlockWalk::End;
}
