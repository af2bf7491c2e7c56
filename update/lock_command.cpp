// Lock (K): every archive the name matches gets the main header's lock flag, after which
// the modification check refuses every command that would change it. The archive is
// rewritten as every update is: its module, marker and main header (locked, without the
// authenticity and recovery flags), then its blocks, into a temporary archive that takes
// its place at the end; the authenticity block and the recovery record are made anew.
#include "update/update.h"
#include "archive/archive.h"
#include "archive/state.h"
#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/names.h"
#include "frame/state.h"
#include "services/lock.h"
#include "ui/message.h"
#include "update/block_copy.h"
#include "update/finish.h"

#include <string>

namespace {

void lock_one_archive()
{
    message_printf(gb("%wf\n 正锁定: %s"), archive_name);
    // Volumes may be locked; a locked archive or one of the old format is refused.
    int h = open_archive_for_change(2, false);
    MainHeader& main = archive_info.main;
    main.head_flags = uint16_t((main.head_flags & ~(MAIN_AUTHENTICITY | MAIN_RECOVERY)) | MAIN_LOCKED);
    main.av_pos = 0;
    std::string temp_name;
    int out = create_temp(temp_name, temp_directory);
    cleanup_names.temp_archive[0] = temp_name;
    handle_slots[SLOT_TEMP_ARCHIVE] = out;
    copy_sfx_prefix(out);
    seek_or_die(h, int64_t(archive_info.sfx_offset) + 7 + 13, SEEK_SET);
    begin_copy(out);
    uint32_t latest = 0;
    if (walk_archive_blocks(out, nullptr, latest) != BlockWalk::End)
        damaged_archive_header();
    ArchiveFinish finish;
    finish.start = archive_info.sfx_offset;
    finish.name = archive_name;
    finish.existed = true;
    finish.recovery = options.recovery;
    finish_archive_file(out, finish);
    commit_archive(out, temp_name, latest);
    message_printf(gb("%ws%#g\n 完成"));
}

} // namespace

void lock_command()
{
    message_printf(gb("%ws\n 正在锁定压缩包 "));
    if (archive_names_found() == 0) {
        // Nothing matched: the open error of the modification check.
        open_archive_for_change(2, false);
        return;
    }
    while (next_archive_name())
        lock_one_archive();
}
