// Delete (D): the entries whose names match the file list are left out of a copy of the
// archive, which then takes the archive's place.
//
// The steps, over one `DeleteRun` record:
//
//   open_for_delete   the archive opened and examined; what cannot be changed refused
//   start_copy        the temporary archive created, the old archive's head copied to it
//   walk_entries      every block of the old archive: a matching entry dropped, every
//                     other entry and block copied as it is
//   finish_delete     nothing deleted: the temporary archive discarded, the archive as it
//                     was; no entry left: the archive removed; else the copy in its place
//
// Kept entries are copied byte for byte (enciphered ones too: no password is needed), so
// an ordinary archive loses exactly the bytes of the entries deleted. In a solid archive
// the deleted files are missing from the stream the later files continue, so every kept
// file is decoded and packed again into a new stream (update/solid_update.h).
#include "update/update.h"
#include "archive/archive.h"
#include "archive/state.h"
#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/memory.h"
#include "frame/names.h"
#include "frame/options.h"
#include "frame/state.h"
#include "services/progress.h"
#include "host/host.h"
#include "services/comments.h"
#include "services/lock.h"
#include "services/recovery.h"
#include "ui/message.h"
#include "ui/toolkit.h"
#include "update/finish.h"
#include "update/solid_update.h"
#include "update/writer.h"

#include <string>

namespace {

struct DeleteRun {
    ArchiveWriter writer;
    std::string temp_name;
    uint32_t files_deleted = 0;
    uint32_t dirs_deleted = 0;
    uint64_t unpacked_deleted = 0;
    uint64_t packed_deleted = 0;
    uint32_t kept = 0;
    SolidUpdate solid;   // a solid archive: every kept file is packed again
};

[[noreturn]] void damaged_header()
{
    message_box(gb("错 误"), gb(" 文件头已经被破坏 "), 4);
    fatal_exit(ERR_NONE, EXIT_CRC);
}

// Opens the archive for the rewrite (it stays open, and locked, until the end), examines
// it and shows its comment. The 1.x format, a locked archive and a volume are refused.
void open_for_delete(DeleteRun& run)
{
    run.writer.old = open_archive_for_change(0, true);
    if (archive_info.solid && memory_solid_short()) {
        message_box(gb("错 误"), gb("没有足够的内存用于从紧密压缩包中删除文件      "), 4);
        fatal_exit(ERR_NONE, EXIT_MEMORY);
    }
}

// The temporary archive, with the old archive's self-extracting prefix, marker and main
// header (without the authenticity and recovery flags: those blocks are not copied).
void start_copy(DeleteRun& run)
{
    message_printf(gb("%ws\n 正在删除文件从 %s"), archive_name);
    int out = create_temp(run.temp_name, temp_directory);
    cleanup_names.temp_archive[0] = run.temp_name;
    handle_slots[SLOT_TEMP_ARCHIVE] = out;
    WriterSettings settings;
    settings.solid = archive_info.solid;
    settings.multimedia = options.multimedia;
    start_writer(run.writer, out, settings);
    if (archive_info.solid)
        begin_solid_update(run.solid, run.writer, true);
    copy_sfx_prefix(out);
    archive_info.main.head_flags &= uint16_t(~(MAIN_AUTHENTICITY | MAIN_RECOVERY));
    archive_info.main.reserved = 0;
    archive_info.main.av_pos = 0;
    seek_or_die(run.writer.old, int64_t(archive_info.sfx_offset) + 7 + 13, SEEK_SET);
    begin_copy(out);
    if (std_output_mode())
        message_printf("\n");
}

// The header just read is sound: its size holds its name, its CRC is right, the name fits
// this host, and its data lies within the file.
void check_file_header(int64_t file_size)
{
    const FileHeader& f = archive_info.file;
    if (f.head_size < 32 + f.name_size || archive_info.file_damaged ||
        archive_info.stored_name.size() > HOST_PATH_MAX || int64_t(archive_info.next_block) > file_size)
        damaged_header();
}

void delete_entry(DeleteRun& run)
{
    check_user_break();
    message_printf(gb("%wf\n 正在删除  %s"), archive_info.name);
    const FileHeader& f = archive_info.file;
    if (f.attr & 0x10)
        run.dirs_deleted++;
    else
        run.files_deleted++;
    run.unpacked_deleted += f.unp_size;
    run.packed_deleted += f.pack_size;
    show_statistics(0, run.files_deleted, run.dirs_deleted, 1, run.unpacked_deleted, run.packed_deleted);
}

// Every block of the old archive in order. A subblock goes with the block before it:
// copied when that was copied. Other blocks are copied unless flagged to be dropped on a
// rewrite, or they are the authenticity block or the recovery record, which describe the
// old archive's bytes. A damaged header or an archive cut short ends the command with the
// archive as it was.
void walk_entries(DeleteRun& run)
{
    int h = run.writer.old;
    int64_t file_size = host_file_size(h);
    bool previous_copied = false;
    for (;;) {
        if (read_block(0) <= 0)
            break;
        uint8_t type = last_block_type();
        uint32_t start = archive_info.block_start;
        if ((last_block_flags() & FLAG_ADD_SIZE) && last_block_size() < 11)
            damaged_header();
        if (type == BLOCK_FILE) {
            seek_or_die(h, start, SEEK_SET);
            if (read_block(BLOCK_FILE) <= 0)
                break;
            check_file_header(file_size);
            if (matches_file_list(0)) {
                delete_entry(run);
                previous_copied = false;
            } else {
                if (run.solid.on)
                    recompress_kept_file(run.solid, start);
                else
                    copy_kept_file(run.writer, start);
                run.kept++;
                previous_copied = true;
            }
        } else {
            bool copy = type == BLOCK_SUB ? previous_copied
                                          : !(last_block_flags() & FLAG_DROP_ON_REWRITE) && type != BLOCK_AV &&
                                                type != BLOCK_RECOVERY;
            if (copy) {
                if (int64_t(archive_info.next_block) > file_size)
                    damaged_header();
                copy_kept_block(run.writer, start);
            }
            previous_copied = copy;
        }
        seek_or_die(h, archive_info.next_block, SEEK_SET);
    }
    // The walk ends at the end of the file; anything else is a header it could not read.
    if (archive_tail_damaged || int64_t(archive_info.block_start) < file_size)
        damaged_header();
}

// The temporary archive closed and removed; the archive stays as it was.
void discard_copy(DeleteRun& run)
{
    host_close(run.writer.out);
    handle_slots[SLOT_TEMP_ARCHIVE] = 0;
    host_remove(run.temp_name);
    cleanup_names.temp_archive[0].clear();
}

void close_old_archive()
{
    if (archive_info.handle > 0)
        host_close(archive_info.handle);
    archive_info.handle = handle_slots[SLOT_ARCHIVE] = 0;
}

bool nothing_deleted(const DeleteRun& run) { return run.files_deleted == 0 && run.dirs_deleted == 0; }

void finish_delete(DeleteRun& run)
{
    finish_writer(run.writer);
    if (run.kept == 0) {
        // No entry is left: the archive goes (-b keeps it under the backup name).
        discard_copy(run);
        close_old_archive();
        keep_backup();
        message_printf(gb("%ws\n 正在删除空的压缩文件: %s"), archive_name);
        if (host_remove(archive_name) != 0)
            fatal_exit(ERR_WRITE, EXIT_WRITE);
    } else if (nothing_deleted(run)) {
        discard_copy(run);
        close_old_archive();
    } else {
        ArchiveFinish finish;
        finish.start = archive_info.sfx_offset;
        finish.name = archive_name;
        finish.recovery = options.recovery;
        finish_archive_file(run.writer.out, finish);
        commit_archive(run.writer.out, run.temp_name, run.writer.counts.latest_time);
    }
    if (nothing_deleted(run)) {
        message_printf(gb("%ws\n   没有文件要删除  "));
        raise_exit_status(EXIT_WARNING);
    } else {
        message_printf(gb("%#g%ws\n 完成"));
    }
}

} // namespace

void delete_command()
{
    DeleteRun run;
    progress_reset();
    setup_progress_screen(2);
    open_for_delete(run);
    start_copy(run);
    walk_entries(run);
    finish_delete(run);
}
