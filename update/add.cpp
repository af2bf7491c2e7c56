// Add (A), move (M, MF), update (U) and freshen (F): what goes into the archive, in which
// order, from which source.
//
// New archives are written in place; an existing archive is rewritten into a temporary
// archive that replaces it only at the very end, so a run that stops leaves it intact.
// The command runs in steps over one `AddRun` record:
//
//   prepare_add           the request checked, the archive examined, the disk scanned
//   open_output_archive   the new archive created, or the old one opened and the temporary
//                         archive created; the archive writer started on it
//   plan_work             the WorkList: the old entries in archive order (each kept, or
//                         replaced by a disk file in its place), then the new files
//   write_entries         one step per record: an old entry copied, a disk file added
//   finish_output         the last block ended, the WorkList done with
//   commit_output         the archive closed, or the temporary archive in its place
//   move_sources          (M) the added files and directories deleted
//   report_outcome        the warnings, the exit status, "完成"
//
// The packing itself, the headers and the copies of old entries are the archive writer's
// (update/writer.h); this file decides what it is given.
#include "update/update.h"
#include "archive/archive.h"
#include "archive/state.h"
#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/memory.h"
#include "frame/names.h"
#include "frame/state.h"
#include "frame/threads.h"
#include "host/host.h"
#include "host/keyboard.h"
#include "services/authenticity.h"
#include "services/comment_editor.h"
#include "services/comments.h"
#include "services/lock.h"
#include "services/recovery.h"
#include "services/progress.h"
#include "ui/message.h"
#include "ui/state.h"
#include "ui/toolkit.h"
#include "update/comment_update.h"
#include "update/finish.h"
#include "update/parallel_pack.h"
#include "update/solid_update.h"
#include "update/work_list.h"
#include "update/writer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

// The command's record: the archive writer, the WorkList, and what the steps tell each
// other.
struct AddRun {
    ArchiveWriter writer;
    bool updating = false;          // an existing archive is rewritten
    std::string temp_name;          // the temporary archive, when updating
    WorkList work;
    std::vector<bool> scan_taken;   // per FileTable entry: an old entry has taken it
    uint16_t cannot_open = 0;       // files left out (the scan's failures included)
    bool dirs_added = false;        // for the message of the move step
    bool dos_long_name = false;     // a name stored longer than a DOS-era reader takes
    SolidUpdate solid;              // an existing solid archive: how its stream goes on
    std::vector<uint8_t> module;    // -sfx: the self-extracting module of a new archive
    uint32_t start = 0;             // where the archive part begins: the module's size
};

// ---- Rules ------------------------------------------------------------------------------

bool update_mode() { return CommandCode[0] == 'U' || CommandCode[0] == 'F' || options.update || options.freshen; }
bool freshen_mode() { return CommandCode[0] == 'F' || options.freshen; }
bool move_command() { return CommandCode[0] == 'M'; }
bool move_files_only() { return CommandCode[1] == 'F'; }  // MF: the directories stay

// A stored name fits the header's name field and the PendingFileTable.
bool stored_name_fits(const std::string& name) { return name.size() < ENTRY_NAME_SIZE; }

// Date and time compare as one unsigned DOS date-time (date in the high half), so that
// dates from 2044 on come after earlier ones.
bool not_older(uint32_t archived, uint16_t disk_time, uint16_t disk_date)
{
    return archived >= (uint32_t(disk_date) << 16 | disk_time);
}

// Whether the disk file replaces the old entry: always, but with update or freshen only
// when it is newer.
bool replaces(const FileEntry& disk, const FileHeader& old)
{
    return !(update_mode() && not_older(old.ftime, uint16_t(disk.ftime), uint16_t(disk.ftime >> 16)));
}

// The record of a disk file of the scan list.
WorkRecord disk_file_record(const FileEntry& e, uint8_t kind, uint32_t position)
{
    WorkRecord r{};
    snprintf(r.path, sizeof r.path, "%s", scan_entry_path(e).c_str());
    r.path_offset = DirTable[e.dir_index].mask_part;
    r.attr = e.attr;
    r.time = uint16_t(e.ftime);
    r.date = uint16_t(e.ftime >> 16);
    r.kind = kind;
    r.position = position;
    return r;
}

WorkRecord old_block_record(uint8_t kind, uint32_t position)
{
    WorkRecord r{};
    r.kind = kind;
    r.position = position;
    return r;
}

// ---- Preparing --------------------------------------------------------------------------

// An update into volumes on a removable drive: the disks would be changed under the old
// archive, whose entries are still being read.
bool update_on_removable_disk()
{
    return options.volumes && host_file_exists(archive_name) && host_drive_is_removable(host_drive_of(archive_name));
}

// The drive of the work directory: that of -w (its letter, or the mapped drive whose
// directory holds it), else the current drive.
char work_directory_drive() { return options.work_dir[0] ? host_drive_of(options.work_dir) : host_current_drive(); }

// Where the WorkList goes: the temporary directory, but not a removable disk that volumes
// are written to (the disk may be changed), whose WorkList goes to $TMPDIR.
std::string work_list_directory()
{
    if (!options.volumes || !host_drive_is_removable(host_drive_of(archive_name)))
        return temp_directory;
    const char* t = getenv("TMPDIR");
    std::string dir = t && *t ? t : "/tmp";
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

// The files being added: no volume takes their place, and -vd leaves them.
std::vector<std::string> volume_keep_clear()
{
    std::vector<std::string> keep;
    for (const auto& e : FileTable)
        keep.push_back(scan_entry_path(e));
    return keep;
}

// -v without a size: each volume takes the free space of the archive's drive, which cannot
// be the drive where the command keeps its temporary files.
void size_volumes_by_free_space()
{
    if (!options.volumes || !options.volume_auto)
        return;
    if (host_drive_of(archive_name) == work_directory_drive()) {
        dialog(4, gb("错 误"),
               {gb("%^%#e无法以自动检测磁盘空间方式建立压缩包的分卷   "), gb("%^%# 在同一磁盘上无法建立临时文件          "),
                gb("%^%#e在其他磁盘建立压缩包,或者使用       -w<盘 号:路径>")});
        fatal_exit(ERR_NONE, EXIT_WRITE);
    }
    options.volume_size = std::min<uint32_t>(host_free_bytes(archive_name), 0x7FFFFFFFu);
}

// Refuses, before anything is written, an update into volumes on a removable drive (the
// disk holding the archive would have to change under it). A volume size of 2^31 bytes
// or more turns volumes off first.
void check_add_request()
{
    if (!options.volume_auto && options.volume_size >= 0x80000000u)
        options.volumes = false;
    if (update_on_removable_disk()) {
        message_printf(gb("\n 无法在可移动磁盘上以分卷方式更新压缩包: %s\n"), archive_name);
        fatal_exit(ERR_NONE, EXIT_USER);
    }
}

// An existing archive is opened and examined (not an archive, a damaged main header:
// fatal), its comment shown, then closed again. Returns whether it exists.
bool examine_archive()
{
    if (!host_file_exists(archive_name))
        return false;
    int h = open_or_report(archive_name, OPEN_READ);
    if (h < 0)
        fatal_exit(ERR_NONE, EXIT_OPEN);
    archive_info.handle = h;
    handle_slots[SLOT_ARCHIVE] = h;
    open_archive_or_fail();
    // A new comment piped in for -z is read first: the old comment's screen may wait for a
    // key, which must not come out of the pipe.
    if (archive_info.has_comment && comment_source_is_stdin(comment_file_name) && !host_stdin_is_console()) {
        std::vector<uint8_t> text;
        read_comment_source(comment_file_name, text);
    }
    show_archive_comment();
    host_close(h);
    archive_info.handle = handle_slots[SLOT_ARCHIVE] = 0;
    return true;
}

// -sfx: the archive is a self-extracting one whose name ends in EXE; its module is checked
// before anything is written (a module refused ends the command with exit 7).
void prepare_sfx(AddRun& run)
{
    if (!options.sfx)
        return;
    std::string name = host_resolve_case(replace_extension(archive_name, "EXE"));
    if (name.size() > HOST_PATH_MAX) {
        message_printf(gb("\n名字太长: %s\n"), name);
        fatal_exit(ERR_NONE, EXIT_USER);
    }
    snprintf(archive_name, sizeof archive_name, "%s", name.c_str());
    if (!load_sfx_module(run.module))
        fatal_exit(ERR_NONE, EXIT_USER);
}

// The request checked, the archive examined, the disk files scanned (FileTable).
void prepare_add(AddRun& run)
{
    progress_reset();
    if (memory_comment_short()) {
        message_box(gb("错 误"), gb("没有足够的内存用来压缩   "), 4);
        fatal_exit(ERR_NONE, EXIT_MEMORY);
    }
    setup_progress_screen(0);
    prepare_sfx(run);
    check_add_request();
    size_volumes_by_free_space();
    run.updating = examine_archive();
    scan_files();
    run.cannot_open = uint16_t(scan_failures);
    run.scan_taken.assign(FileTable.size(), false);
    // This host has no volume labels: -$ finds none to add.
    if (options.labels)
        message_printf(gb("\n 卷标 %c: 无法在本系统上读取"),
                       options.label_drive ? options.label_drive : host_current_drive());
}

// ---- Opening the output -----------------------------------------------------------------

// -vd empties the disk before the first volume, once the archive is known to be one this
// command may change: all but the archive being updated and the files being added.
void wipe_before_first_volume()
{
    if (!options.volume_wipe)
        return;
    std::vector<std::string> keep = volume_keep_clear();
    keep.push_back(archive_name);
    wipe_removable_disk(archive_name, work_directory_drive(), keep, {});
}

// Creates the new archive with the marker and a main header (solid with -s above level
// 0). Returns its handle.
int create_new_archive(AddRun& run, bool& solid)
{
    wipe_before_first_volume();
    int out = host_create_new(archive_name, 0);
    if (out < 0)
        fatal_exit(ERR_CREATE, EXIT_FATAL);
    cleanup_names.temp_archive[0] = archive_name;
    if (options.sfx)
        write_or_die(out, run.module.data(), run.module.size());
    run.start = uint32_t(run.module.size());
    solid = options.solid && options.level != 0;
    archive_info = ArchiveInfo{};
    archive_info.main.head_flags = solid ? MAIN_SOLID : 0;
    write_block(BLOCK_MARKER, out);
    write_block(BLOCK_MAIN, out);
    message_printf(gb("%ws\n 正在建立 %s压缩包: %s"), program_text(solid ? gb("紧密  ") : ""), archive_name);
    return out;
}

// Opens the existing archive for the rewrite (locked and solid archives refused; the old
// archive stays open and locked until the end) and creates the temporary archive. Returns
// the temporary archive's handle; run.writer.old is the old archive.
int open_for_update(AddRun& run, bool& solid)
{
    int h = open_archive_for_change(0, false);
    run.start = archive_info.sfx_offset;
    solid = archive_info.solid;
    wipe_before_first_volume();
    message_printf(gb("%ws\n 正在更新 %s压缩包: %s"), program_text(solid ? gb("紧密  ") : ""), archive_name);
    int out = create_temp(run.temp_name, temp_directory);
    cleanup_names.temp_archive[0] = run.temp_name;
    run.writer.old = h;
    return out;
}

// With -v the output is the first volume of a set named after the archive (an update's
// temporary archive too), once its head is written: main_pos is where its main header is.
void start_volume_set(AddRun& run, uint32_t main_pos)
{
    if (!options.volumes)
        return;
    // A volume keeps room for its authenticity block.
    start_volumes(run.writer, archive_name, archive_info.main, main_pos, options.volume_size,
                  authenticity_creation_on() ? AV_STORED_BLOCK_SIZE : 0);
    VolumeState& v = run.writer.vol;
    v.automatic = options.volume_auto;
    v.wipe = options.volume_wipe;
    v.work_drive = work_directory_drive();
    v.keep_clear = volume_keep_clear();
    // The archive being read: no volume takes its place under another name (a link).
    if (run.updating)
        v.keep_clear.push_back(archive_name);
}

// The archive to write, new or temporary, and the archive writer started on it.
void open_output_archive(AddRun& run)
{
    WriterSettings settings;
    int out = run.updating ? open_for_update(run, settings.solid) : create_new_archive(run, settings.solid);
    handle_slots[SLOT_TEMP_ARCHIVE] = out;
    settings.level = options.level;
    settings.multimedia = options.multimedia;
    settings.password = options.password;
    settings.volumes = options.volumes;
    settings.recovery = options.recovery;
    start_writer(run.writer, out, settings);
    if (!run.updating) {
        write_add_comment(run.writer, true);
        start_volume_set(run, run.start + 7);
    }
}

// ---- The WorkList -----------------------------------------------------------------------

// The old archive's self-extracting prefix, its marker and its main header (without the
// authenticity and recovery flags, which are made anew) go to the temporary archive.
void copy_old_archive_head(AddRun& run)
{
    int out = run.writer.out;
    copy_sfx_prefix(out);
    archive_info.main.head_flags &= uint16_t(~(MAIN_AUTHENTICITY | MAIN_RECOVERY));
    archive_info.main.reserved = 0;
    archive_info.main.av_pos = 0;
    seek_or_die(run.writer.old, int64_t(archive_info.sfx_offset) + 7 + 13, SEEK_SET);
    if (!write_add_comment(run.writer, false))
        begin_copy(out);
    start_volume_set(run, archive_info.sfx_offset + 7);
}

// The first scan entry not yet taken whose stored name is the old entry's name; it is
// taken whether it replaces the entry or not. Returns its index, or -1.
long take_scan_entry(AddRun& run, const char* archived)
{
    for (size_t i = 0; i < FileTable.size(); i++) {
        if (run.scan_taken[i])
            continue;
        if (!same_entry_name(scan_stored_name(FileTable[i]), archived))
            continue;
        run.scan_taken[i] = true;
        return long(i);
    }
    return -1;
}

// The blocks of the old archive, in order: a file entry is replaced by the disk file of
// its name (by the rules of `replaces`) or kept; a subblock goes with a kept block before
// it; the authenticity block, the recovery record and blocks flagged to be dropped are
// left out; other blocks are kept.
void list_old_entries(AddRun& run)
{
    int h = run.writer.old;
    bool previous_kept = false;
    for (;;) {
        if (read_block(0) <= 0)
            break;
        uint8_t type = last_block_type();
        uint32_t start = archive_info.block_start;
        if (type == BLOCK_FILE) {
            seek_or_die(h, start, SEEK_SET);
            if (read_block(BLOCK_FILE) <= 0)
                break;
            const FileHeader& f = archive_info.file;
            if (f.head_size < 32 + f.name_size || archive_info.file_damaged) {
                message_box(gb("错 误"), gb(" 文件头已经被破坏 "), 4);
                fatal_exit(ERR_NONE, EXIT_CRC);
            }
            // In a solid archive a replaced file or a file of the 1.5 method means that
            // the stream is packed anew.
            if (f.unp_ver <= 15)
                run.solid.recompress = true;
            long i = take_scan_entry(run, archive_info.name);
            if (i >= 0 && replaces(FileTable[size_t(i)], f)) {
                append_work_record(run.work, disk_file_record(FileTable[size_t(i)], ENTRY_REPLACE, start));
                run.solid.recompress = true;
                progress_add_total(FileTable[size_t(i)].size);
                previous_kept = false;
            } else {
                note_latest_time(run.writer.counts.latest_time, f);
                if (archive_info.solid)
                    run.solid.kept_total += f.unp_size;
                append_work_record(run.work, old_block_record(ENTRY_KEEP_FILE, start));
                previous_kept = true;
            }
        } else if (type == BLOCK_SUB) {
            if (previous_kept)
                append_work_record(run.work, old_block_record(ENTRY_KEEP_BLOCK, start));
        } else {
            previous_kept = false;
            if (type != BLOCK_AV && type != BLOCK_RECOVERY && !(last_block_flags() & FLAG_DROP_ON_REWRITE)) {
                append_work_record(run.work, old_block_record(ENTRY_KEEP_BLOCK, start));
                previous_kept = true;
            }
        }
        seek_or_die(h, archive_info.next_block, SEEK_SET);
    }
}

// The solid order: names without extension first, then by extension, then by name. The
// entries that old entries took move with their marks, so that only the others become new
// files.
void solid_sort(AddRun& run)
{
    auto ext_of = [](const std::string& n) -> std::string {
        size_t dot = n.rfind('.');
        return dot == std::string::npos ? std::string() : n.substr(dot);
    };
    auto less = [&](const FileEntry& a, const FileEntry& b) {
        std::string ea = ext_of(a.name), eb = ext_of(b.name);
        if (ea.empty() != eb.empty())
            return ea.empty();
        int c = compare_names_nocase(ea, eb);
        if (c != 0)
            return c < 0;
        return compare_names(a.name, b.name) < 0;
    };
    std::vector<size_t> order(FileTable.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    for (size_t start = 0; start < FileTable.size(); start += 3095) {
        size_t end = std::min(FileTable.size(), start + 3095);
        std::stable_sort(order.begin() + long(start), order.begin() + long(end),
                         [&](size_t a, size_t b) { return less(FileTable[a], FileTable[b]); });
    }
    std::vector<FileEntry> sorted;
    std::vector<bool> taken;
    sorted.reserve(order.size());
    for (size_t i : order) {
        sorted.push_back(FileTable[i]);
        taken.push_back(run.scan_taken[i]);
    }
    FileTable.swap(sorted);
    run.scan_taken.swap(taken);
}

// Every scan entry that no old entry took, in scan order (none for freshen).
void list_new_files(AddRun& run)
{
    if (freshen_mode())
        return;
    for (size_t i = 0; i < FileTable.size(); i++)
        if (!run.scan_taken[i])
        {
            append_work_record(run.work, disk_file_record(FileTable[i], ENTRY_NEW, 0));
            progress_add_total(FileTable[i].size);
        }
}

// The WorkList created and written: the old archive's head copied and its entries listed
// (updating), then the new files, in the solid order for a solid archive unless -ds.
void plan_work(AddRun& run)
{
    run.work = create_work_list(work_list_directory());
    if (run.updating) {
        copy_old_archive_head(run);
        list_old_entries(run);
    }
    if (std_output_mode())
        message_printf("\n");
    if (run.writer.settings.solid && !options.no_solid_sort)
        solid_sort(run);
    list_new_files(run);
}

// ---- Kept old files ---------------------------------------------------------------------

// An old file that stays: in a solid archive that is packed anew it is decoded and packed
// again; otherwise it is copied as it is, and in a solid archive the next new entry then
// continues its stream.
void keep_old_file(AddRun& run, uint32_t position)
{
    SolidUpdate& s = run.solid;
    if (s.on && s.recompress) {
        recompress_kept_file(s, position);
        return;
    }
    copy_kept_file(run.writer, position);
    if (s.on && !(archive_info.file.attr & 0x18))
        s.kept_solid_data = true;
}

// ---- Adding one disk file ---------------------------------------------------------------

// A file that is not added: its record is marked so that the move step leaves it, and an
// old entry it was to replace stays.
void leave_out(AddRun& run, const WorkRecord& r, int64_t record_pos)
{
    run.cannot_open++;
    mark_work_record_skipped(run.work, record_pos);
    if (r.kind == ENTRY_REPLACE)
        keep_old_file(run, r.position);
}

void close_source(int& source)
{
    if (source > 0) {
        host_close(source);
        source = handle_slots[SLOT_DATA] = 0;
    }
}

// Opens the disk file of r for reading (-dh: shared) and takes its size and date-time
// (into r). Returns the handle, or -1 when it cannot be opened or is 4 GiB or larger.
int open_source(WorkRecord& r, uint32_t& size)
{
    int h = host_open(r.path, options.share_open ? OPEN_READ_SHARED : OPEN_READ);
    HostFileInfo opened;
    if (h < 0 || host_handle_info(h, opened) != 0 || opened.size > 0xFFFFFFFFull) {
        if (h >= 0)
            host_close(h);
        return -1;
    }
    handle_slots[SLOT_DATA] = h;
    size = uint32_t(opened.size);
    r.time = uint16_t(opened.dos_time);
    r.date = uint16_t(opened.dos_time >> 16);
    return h;
}

// What opening the disk file of a record found: its handle (0 for a directory or volume
// label, -1 when it cannot be opened), its size and the name it is stored under.
struct OpenedFile {
    int source = 0;
    uint32_t size = 0;
    std::string name;
};

OpenedFile open_disk_file(WorkRecord& r)
{
    OpenedFile f;
    if (!(r.attr & 0x18))
        f.source = open_source(r, f.size);
    if (f.source >= 0)
        f.name = stored_name(r.path, r.path_offset);
    return f;
}

// The steps of an ENTRY_NEW or ENTRY_REPLACE record up to its data: the file left out with
// a warning, or its message shown and its header made (a directory or volume label is
// written at once). Returns whether the file's data is to be packed.
bool begin_disk_file(AddRun& run, WorkRecord& r, int64_t record_pos, OpenedFile& f, FileHeader& h)
{
    bool is_dir = r.attr & 0x10, is_label = r.attr & 0x08;
    if (is_dir)
        run.dirs_added = true;
    if (f.source < 0) {
        beep(1);
        message_printf(gb("%#w%wf\n 无法打开    %s"), r.path);
        leave_out(run, r, record_pos);
        return false;
    }
    if (!stored_name_fits(f.name)) {
        close_source(f.source);
        message_printf(gb("%#w%wf\n 无法打开    %s"), r.path);
        leave_out(run, r, record_pos);
        return false;
    }
    run.dos_long_name |= f.name.size() > DOS_NAME_MAX;
    if (run.solid.kept_solid_data) {
        prime_solid_stream(run.solid);
        run.solid.kept_solid_data = false;
    }
    message_printf(r.kind == ENTRY_NEW ? gb("%wf\n 正压缩    ") : gb("%wf\n 正在更新  "));
    message_printf("%-50s     ", r.path);
    h = new_entry_header(run.writer, r.attr, uint32_t(r.date) << 16 | r.time, f.size, f.name.size());
    if (is_dir || is_label) {
        write_empty_entry(run.writer, h, f.name.c_str());
        return false;
    }
    return true;
}

void end_disk_file(OpenedFile& f)
{
    close_source(f.source);
    message_printf("%`\b\b\b\b\b  Ok ", 74, cursor_row());
}

// An ENTRY_NEW or ENTRY_REPLACE record: the disk file (directory, volume label) goes into
// the archive under its stored name, or is left out with a warning.
void add_disk_file(AddRun& run, WorkRecord& r, int64_t record_pos)
{
    OpenedFile f = open_disk_file(r);
    FileHeader h;
    if (!begin_disk_file(run, r, record_pos, f, h))
        return;
    progress_file(true);
    pack_file(run.writer, f.source, h, f.name.c_str());
    progress_file(false);
    end_disk_file(f);
}

// One record in the work of write_entries.
void work_on_record(AddRun& run, WorkRecord& r, int64_t record_pos)
{
    if (r.kind == ENTRY_KEEP_FILE)
        keep_old_file(run, r.position);
    else if (r.kind == ENTRY_KEEP_BLOCK)
        copy_kept_block(run.writer, r.position);
    else
        add_disk_file(run, r, record_pos);
}

// ---- Packing on several threads ---------------------------------------------------------

// The files of a non-solid archive packed at level 1 to 5 without volumes go to the
// workers of update/parallel_pack.h. The records are taken ahead of the one being written
// while they are disk files that can be read whole: each is opened and read in archive
// order, its data laid into the writer's window (so that the window is always the one the
// next file starts with) and packed by a worker. Anything else (an old entry, a directory,
// a file that cannot be opened or read, a file above PACK_SHARE bytes, which the writer's
// own compressor packs) is worked on only after the records before it are written, and
// nothing is taken ahead of it. The messages, the archive's writes and the work list's
// marks come in archive order, each record's at its turn, as when one file is packed after
// the other. The files are read in archive order, each with the calls its compressor would
// make; only the stored copy of a file that packs larger is read at its turn, after the
// files taken ahead.
struct AheadRecord {
    WorkRecord r;
    int64_t record_pos = 0;
    OpenedFile f;
    std::unique_ptr<PackJob> job;   // null: worked on by itself
    bool read_failed = false;
    AheadRecord() = default;
    AheadRecord(AheadRecord&& o) noexcept
        : r(o.r), record_pos(o.record_pos), f(std::move(o.f)), job(std::move(o.job)), read_failed(o.read_failed)
    {
        o.f.source = 0;
    }
    AheadRecord& operator=(AheadRecord&&) = delete;
    ~AheadRecord()
    {
        // A run that ends early leaves no file open behind.
        if (f.source > 0 && f.source != handle_slots[SLOT_DATA])
            host_close(f.source);
    }
};

bool packs_in_parallel(const AddRun& run, unsigned threads)
{
    const WriterSettings& s = run.writer.settings;
    return threads > 1 && s.level >= 1 && !s.solid && !s.volumes && !run.solid.on;
}

// Reads the open file whole, in the pieces the compressor's read channel would ask for:
// the first read of FIRST_READ_SIZE bytes, then up to each next multiple of READ_STEP in
// the window, until a read brings nothing, and one read more (the compressor asks again
// once its lookahead is used up); a break is looked for after every read. Returns false
// when a read fails.
bool read_whole_file(int source, std::vector<uint8_t>& data, uint32_t size)
{
    data.clear();
    data.reserve(size);
    uint8_t buffer[FIRST_READ_SIZE];
    uint32_t fill = 0;
    bool first = true;
    bool ended = false;
    for (;;) {
        uint32_t want = first ? FIRST_READ_SIZE : READ_STEP - fill % READ_STEP;
        want = std::min<uint32_t>(want, WINDOW_SIZE - fill);
        long n = host_read(source, buffer, want);
        if (n < 0)
            return false;
        n = std::min<long>(n, long(want));
        data.insert(data.end(), buffer, buffer + n);
        fill = (fill + uint32_t(n)) % WINDOW_SIZE;
        check_user_break();
        if (n == 0 && (first || ended))
            return true;
        if (n == 0)
            ended = true;
        first = false;
    }
}

// The progress of a file read ahead, shown at its turn: one call per read that
// read_whole_file made, with the same counts, so that the display (and the percentages of
// standard-output mode) go as when the compressor reads the file itself.
void replay_read_progress(uint32_t bytes, uint32_t size)
{
    uint32_t fill = 0, done = 0;
    bool first = true, ended = false;
    for (;;) {
        uint32_t want = first ? FIRST_READ_SIZE : READ_STEP - fill % READ_STEP;
        want = std::min<uint32_t>(want, WINDOW_SIZE - fill);
        uint32_t n = std::min(want, bytes - done);
        done += n;
        fill = (fill + n) % WINDOW_SIZE;
        show_file_progress(n, done, size);
        if (n == 0 && (first || ended))
            return;
        if (n == 0)
            ended = true;
        first = false;
    }
}

// Takes the record ahead: a disk file that can be read whole is read and handed to a
// worker.
AheadRecord take_ahead(AddRun& run, ParallelPacker& pool, WorkRecord& r, int64_t record_pos)
{
    AheadRecord a;
    a.r = r;
    a.record_pos = record_pos;
    if (r.kind != ENTRY_NEW && r.kind != ENTRY_REPLACE)
        return a;
    a.f = open_disk_file(a.r);
    if (a.f.source <= 0 || !stored_name_fits(a.f.name) || a.f.size > PACK_SHARE)
        return a;
    auto job = std::make_unique<PackJob>();
    if (!read_whole_file(a.f.source, job->data, a.f.size)) {
        a.read_failed = true;
        return a;
    }
    Compressor& z = *run.writer.z;
    job->window.assign(z.window.begin(), z.window.begin() + WINDOW_SIZE);
    job->level = run.writer.settings.level;
    job->hash_mask = z.hash_mask;
    job->multimedia = z.multimedia;
    lay_file_into_window(z, job->data);
    pool.submit(job.get());
    a.job = std::move(job);
    return a;
}

// The record at its turn.
void finish_ahead(AddRun& run, ParallelPacker& pool, AheadRecord& a)
{
    if (!a.job && !a.read_failed) {
        if (a.r.kind != ENTRY_NEW && a.r.kind != ENTRY_REPLACE) {
            work_on_record(run, a.r, a.record_pos);
            return;
        }
    }
    FileHeader h;
    if (!begin_disk_file(run, a.r, a.record_pos, a.f, h))
        return;
    if (a.read_failed)
        fatal_exit(ERR_READ, EXIT_FATAL);
    progress_file(true);
    if (!a.job) {
        pack_file(run.writer, a.f.source, h, a.f.name.c_str());
    } else {
        pool.wait(a.job.get());
        PackedFileData d;
        d.packed = a.job->packed.data();
        d.pieces = &a.job->pieces;
        d.bytes_read = uint32_t(a.job->data.size());
        d.crc = a.job->crc;
        replay_read_progress(d.bytes_read, h.unp_size);
        write_packed_file(run.writer, a.f.source, h, a.f.name.c_str(), d);
        a.job.reset();
    }
    progress_file(false);
    end_disk_file(a.f);
}

void write_entries_in_parallel(AddRun& run, unsigned threads)
{
    // The records before the pool: the pool stops (its workers done with their jobs)
    // before the jobs go.
    std::deque<AheadRecord> ahead;
    ParallelPacker pool(threads);
    const uint64_t budget = uint64_t(threads) * PACK_AHEAD_BYTES;
    const size_t most = size_t(threads) * 2 + 2;
    uint64_t buffered = 0;
    WorkListReader reader(run.work);
    bool more = true;
    for (;;) {
        while (more && (ahead.empty() || (ahead.back().job && ahead.size() < most && buffered < budget))) {
            WorkRecord r;
            int64_t record_pos;
            if (!reader.next(r, record_pos)) {
                more = false;
                break;
            }
            ahead.push_back(take_ahead(run, pool, r, record_pos));
            if (ahead.back().job)
                buffered += ahead.back().job->data.size();
        }
        if (ahead.empty())
            break;
        AheadRecord a = std::move(ahead.front());
        ahead.pop_front();
        if (a.job)
            buffered -= a.job->data.size();
        finish_ahead(run, pool, a);
    }
}

// One step per WorkList record, in order.
void write_entries(AddRun& run)
{
    unsigned threads = worker_thread_count();
    if (packs_in_parallel(run, threads)) {
        write_entries_in_parallel(run, threads);
        return;
    }
    WorkListReader reader(run.work);
    WorkRecord r;
    int64_t record_pos;
    while (reader.next(r, record_pos))
        work_on_record(run, r, record_pos);
}

// ---- Finishing --------------------------------------------------------------------------

// The last block ended; an archive past 4 GiB refused; the WorkList read (for the move
// step: its records are returned), closed and removed. The WorkList is done with before
// the archive is replaced, so that every failure of its own ends the command with the old
// archive, and once the new archive has taken the name nothing is left to fail but the
// removal of moved sources.
std::vector<WorkRecord> finish_output(AddRun& run)
{
    finish_writer(run.writer);
    refuse_past_archive_limit(run.writer.out);
    std::vector<WorkRecord> moved;
    if (move_command())
        moved = read_work_records(run.work);
    remove_work_list(run.work);
    return moved;
}

// A new archive, or the last volume of a set: dated (-tl), synced and closed.
void close_last_volume(int out, uint32_t latest)
{
    if (options.archive_time == 2 && latest)
        host_set_file_dos_time_handle(out, latest);
    if (host_fsync(out) != 0)
        fatal_exit(ERR_WRITE, EXIT_WRITE);
    close_or_die(out);
    handle_slots[SLOT_TEMP_ARCHIVE] = 0;
}

bool nothing_added(const AddRun& run) { return run.writer.counts.files == 0 && run.writer.counts.dirs == 0; }

// A new archive is dated (-tl), synced and closed, and deleted again when nothing went
// into it; the temporary archive of an update takes the archive's name.
void commit_output(AddRun& run)
{
    int out = run.writer.out;
    uint32_t latest = run.writer.counts.latest_time;
    // The authenticity block, then the record, computed last over the final bytes (of the
    // last volume).
    ArchiveFinish finish;
    finish.start = run.writer.vol.on ? run.writer.vol.main_pos - 7 : run.start;
    finish.name = run.writer.vol.on ? run.writer.vol.name : std::string(archive_name);
    finish.existed = run.updating;
    finish.recovery = options.recovery;
    if (run.updating) {
        finish_archive_file(out, finish);
        if (run.writer.vol.number > 1) {
            // The last volume is done; the first, the temporary archive, takes the
            // archive's name.
            close_last_volume(out, latest);
            out = handle_slots[SLOT_TEMP_ARCHIVE] = open_or_die(run.temp_name.c_str(), OPEN_READ_SHARED);
            latest = run.writer.vol.first_time;
        }
        commit_archive(out, run.temp_name, latest);
        cleanup_names.volumes.clear();
        return;
    }
    if (!nothing_added(run))
        finish_archive_file(out, finish);
    close_last_volume(out, latest);
    if (nothing_added(run))
        host_remove(archive_name);
    cleanup_names.temp_archive[0].clear();
    cleanup_names.volumes.clear();
}

// Deletes the files that went into the archive, then (but for MF) removes its directories
// in passes while a pass removes some and fails on others, so that nested directories go
// bottom-up. Records marked as left out are skipped.
void move_sources(const std::vector<WorkRecord>& records, bool dirs_added)
{
    message_printf(gb("%ws\n 正删除的文件是 %s..."),
                   program_text(dirs_added && !move_files_only() ? gb("(及子目录)") : ""));
    for (const auto& r : records) {
        if ((r.kind != ENTRY_NEW && r.kind != ENTRY_REPLACE) || (r.attr & 0x18) || r.path[0] == 0)
            continue;
        message_printf(gb("%wf\n  正 删除: %-30s"), r.path);
        if (host_remove(r.path) == 0) {
            message_printf(gb("    删  除 "));
        } else {
            beep(1);
            message_printf(gb("%#w    没有删除   "));
        }
    }
    if (move_files_only())
        return;
    for (;;) {
        int removed = 0, failed = 0;
        for (const auto& r : records) {
            if ((r.kind != ENTRY_NEW && r.kind != ENTRY_REPLACE) || !(r.attr & 0x10) || r.path[0] == 0)
                continue;
            if (host_rmdir(r.path) == 0) {
                message_printf(gb("%wf\n  正在删除的在目录是 %-30s"), r.path);
                removed++;
            } else if (host_is_directory(r.path)) {
                failed++;
            }
        }
        if (!(removed && failed))
            break;
    }
}

// The warnings for files left out and for an empty result, with exit status 1; else
// "完成".
void report_outcome(const AddRun& run)
{
    if (run.dos_long_name)
        message_printf(gb("\n 注  意!:  名字超过 79 字节的文件在 DOS 下无法解压"));
    if (run.cannot_open) {
        raise_exit_status(EXIT_WARNING);
        message_printf(gb("\n 警  告!:  无法打开    %d %s"), run.cannot_open, program_text(gb("文件")));
        wait_for_key(10000);
    }
    if (nothing_added(run)) {
        message_printf(gb("\n 警  告!:  没有文件"));
        raise_exit_status(EXIT_WARNING);
    } else {
        message_printf(gb("%#g\n 完成"));
    }
}

} // namespace

void check_user_break()
{
    take_shell_break();
    // Keys are polled only from a terminal: piped input holds answers for prompts.
    if (std_output_mode() || !break_poll_due() || !host_stdin_is_console())
        return;
    int last = 0;
    while (key_waiting()) {
        last = read_key();
        if (last == KEY_END_OF_INPUT)
            return;
        if (last == KEY_ALT_J) {
            // The keyboard is emptied first: the shell gets a clean terminal.
            while (key_waiting())
                if (read_key() == KEY_END_OF_INPUT)
                    break;
            if (dos_shell_hook)
                dos_shell_hook();
            return;
        }
    }
    if (last == KEY_ESC && !std_output_mode()) {
        save_screen();
        dialog(7, "", {gb("%^%#r   VEX 被用户中断, 继续压缩吗？    "), gb("_是 _终 止")});
        restore_screen();
        if (last_choice == 2) {
            message_box("", gb("用户中断! "), 4);
            fatal_exit(ERR_NONE, EXIT_BREAK);
        }
    }
}

void add_command()
{
    AddRun run;
    prepare_add(run);
    open_output_archive(run);
    plan_work(run);
    if (run.updating && run.writer.settings.solid) {
        begin_solid_update(run.solid, run.writer, run.solid.recompress);
        prepare_solid_update(run.solid);
    }
    progress_start();
    write_entries(run);
    std::vector<WorkRecord> moved = finish_output(run);
    commit_output(run);
    if (move_command())
        move_sources(moved, run.dirs_added);
    report_outcome(run);
}
