// The archive writer: the compressor's channels and the block coder's hooks over one
// `ArchiveWriter`, the entries it writes, and the old entries it copies.
#include "update/writer.h"
#include "archive/archive.h"
#include "archive/checksum.h"
#include "archive/state.h"
#include "frame/fatal.h"
#include "archive/volumes.h"
#include "frame/files.h"
#include "frame/memory.h"
#include "frame/state.h"
#include "services/progress.h"
#include "host/bytes.h"
#include "host/host.h"
#include "pack/block_coder.h"
#include "services/recovery.h"
#include "ui/message.h"
#include "ui/state.h"
#include "ui/toolkit.h"
#include "update/finish.h"
#include "update/update.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

namespace {

ArchiveWriter& writer_of(void* context) { return *static_cast<ArchiveWriter*>(context); }

bool encrypting(const ArchiveWriter& w) { return !w.settings.password.empty(); }


// ---- Volumes ----------------------------------------------------------------------------

// The space of a volume after its marker and main header: its size less the room kept for
// the finishing step (an authenticity block) and the room its recovery record takes.
int64_t volume_space(const VolumeState& v, uint8_t recovery)
{
    int64_t room = int64_t(v.size) - VOLUME_FIRST_HEADER - v.tail_reserve - recovery_reserve(recovery, v.size);
    return room < 512 ? 512 : room;
}

void drop_space(VolumeState& v, uint32_t bytes)
{
    v.space = v.space > int64_t(bytes) ? v.space - bytes : 0;
}

// The next volume may take a name whose extension is letters and digits, that no volume
// of the set has, and that is neither a file being added nor the same file under another
// name.
bool volume_name_allowed(const VolumeState& v, const std::string& name)
{
    const char* np = name_part(name.c_str());
    const char* dot = strrchr(np, '.');
    if (!dot || !dot[1])
        return false;
    for (const char* p = dot + 1; *p; p++)
        if (!isalnum(uint8_t(*p)) || uint8_t(*p) >= 0x80)
            return false;
    for (const auto& n : v.names)
        if (strcasecmp(n.c_str(), name.c_str()) == 0)
            return false;
    for (const auto& k : v.keep_clear)
        if (strcasecmp(k.c_str(), name.c_str()) == 0)
            return false;
    HostFileInfo there;
    if (host_file_info(name, there) != 0)
        return true;
    HostFileInfo other;
    for (const auto& k : v.keep_clear)
        if (host_file_info(k, other) == 0 && same_file(there, other))
            return false;
    return true;
}

// Creates a volume; an existing entry of its name is replaced (removed, then created anew)
// when the overwrite question, -y or -o+ says so. Returns the handle, or -1 when it is not
// created.
int create_volume(const std::string& name)
{
    // A link of that name (a dangling one too) is replaced itself: no volume is written
    // through it.
    if (host_entry_exists(name)) {
        if (host_is_directory(name))
            return -1;
        int mode = options.overwrite;
        if (mode == 2)
            return -1;
        if (options.assume_yes)
            mode = 1;
        if (mode != 1 && !overwrite_all) {
            int answer = ask_overwrite(name);
            if (answer == 2 || answer == 4)
                return -1;
            if (answer == 3)
                overwrite_all = true;
            else if (answer != 1)
                fatal_exit(ERR_NONE, EXIT_BREAK);
        }
        if (host_remove(name) != 0)
            return -1;
    }
    return host_create_new(name, 0);
}

// A header (or a kept block) that no volume of this size can hold next to the header that
// must open it: the set cannot be written. The clean-up removes every volume written.
[[noreturn]] void volume_too_small(const std::string& name)
{
    message_printf(gb("\n 分卷太小, 放不下文件头: %s\n"), name.c_str());
    fatal_exit(ERR_NONE, EXIT_USER);
}

// A file header with the name's bytes as stored and the header's bytes after the name.
FileHeader write_entry_header(int out, const FileHeader& h, const std::string& name, const std::vector<uint8_t>& extra)
{
    FileHeader written = write_kept_file_block(out, h, name);
    if (!extra.empty())
        write_or_die(out, extra.data(), extra.size());
    return written;
}

void note_last_entry(VolumeState& v, const FileHeader& written, const std::string& name,
                     const std::vector<uint8_t>& extra, uint32_t pos)
{
    v.have_last = true;
    v.last = written;
    v.last_name = name;
    v.last_extra = extra;
    v.last_pos = pos;
}

// The full volume: its main header says it is one of a set; then it is dated (-tl),
// synced and closed. The following volumes get a plain main header.
void close_full_volume(ArchiveWriter& w)
{
    VolumeState& v = w.vol;
    v.main.head_flags |= MAIN_VOLUME;
    seek_or_die(w.out, v.main_pos, SEEK_SET);
    write_main_header(w.out, v.main);
    ArchiveFinish finish;
    finish.start = v.main_pos - 7;
    finish.name = v.name;
    finish.existed = false;
    finish.recovery = w.settings.recovery;
    finish_archive_file(w.out, finish);
    if (std_output_mode())
        message_printf("\b\b\b\b    ");
    if (options.archive_time == 2 && w.counts.latest_time)
        host_set_file_dos_time_handle(w.out, w.counts.latest_time);
    if (v.number == 1)
        v.first_time = w.counts.latest_time;
    if (host_fsync(w.out) != 0)
        fatal_exit(ERR_WRITE, EXIT_WRITE);
    close_or_die(w.out);
    w.out = handle_slots[SLOT_TEMP_ARCHIVE] = 0;

    // The following volumes: no comment, prefix, authenticity or recovery record.
    v.main.head_size = 13;
    v.main.head_flags &= uint16_t(~(MAIN_COMMENT | MAIN_AUTHENTICITY | MAIN_RECOVERY));
    v.main.reserved = 0;
    v.main.av_pos = 0;
    v.main_pos = 7;
}

// Creates the next volume, named after the last, and makes it the output, positioned
// where its first header goes. needed: the bytes after its main header without which the
// set cannot go on (the continuation header and what must follow it); name: the entry
// they belong to, for the message when no volume of this size holds them.
void create_next_volume(ArchiveWriter& w, int64_t needed, const std::string& name)
{
    VolumeState& v = w.vol;
    char next[HOST_PATH_MAX + 8];
    snprintf(next, sizeof next, "%s", v.name.c_str());
    next_volume_name(next);
    if (!volume_name_allowed(v, next))
        fatal_exit(ERR_CREATE, EXIT_FATAL);
    v.name = next;
    // On a removable drive the user may change the disk first.
    char drive = host_drive_of(v.name);
    if (drive != v.work_drive && !v.dont_ask && host_drive_is_removable(drive)) {
        save_screen();
        dialog(4, gb("下一个分卷 "), {gb("%^%#r建立下一分卷压缩包 ?"), gb("_是 _不_全 ")});
        restore_screen();
        if (last_choice == 3)
            v.dont_ask = true;
        else if (last_choice != 1)
            fatal_exit(ERR_NONE, EXIT_BREAK);
    }
    if (v.wipe)
        wipe_removable_disk(v.name, v.work_drive, v.keep_clear, v.names);
    // The drive must have room for the volume: a full one asks for the next disk.
    uint32_t free = host_free_bytes(v.name);
    while (free < 1000) {
        save_screen();
        dialog(4, gb("磁盘满了!"), {gb("%^%#r磁盘满了!. 插入下一张 "), gb("_好_ 放弃 ")});
        restore_screen();
        if (last_choice == 2 || (last_choice == -1 && input_at_end()))
            fatal_exit(ERR_NONE, EXIT_BREAK);
        free = host_free_bytes(v.name);
    }
    if (v.automatic)
        v.size = std::min<uint32_t>(free, 0x7FFFFFFFu);
    if (volume_space(v, w.settings.recovery) < needed)
        volume_too_small(name);
    int out = create_volume(v.name);
    if (out < 0)
        fatal_exit(ERR_CREATE, EXIT_FATAL);
    v.names.push_back(v.name);
    cleanup_names.volumes.push_back(v.name);
    w.out = handle_slots[SLOT_TEMP_ARCHIVE] = out;
    write_or_die(out, MARKER_BYTES, 7);
    write_main_header(out, v.main);
    if (std_output_mode())
        message_printf("\n");
    message_printf(gb("%ws\n 正在建立 %s压缩包: %s"),
                   program_text(v.main.head_flags & MAIN_SOLID ? gb("紧密  ") : ""), v.name.c_str());
    if (std_output_mode())
        message_printf("\n");
    v.number++;
    v.space = volume_space(v, w.settings.recovery);
    v.have_last = false;
    w.header_pos = VOLUME_FIRST_HEADER;
}

// Closes the full volume and creates the next one. for_current: the packed data of the
// file at the cursor goes on in it; otherwise the last entry of the full volume goes on in
// it with a part of no bytes, so that the entry about to be written (next_head bytes of
// header) starts there.
void start_next_volume(ArchiveWriter& w, bool for_current, int64_t next_head)
{
    VolumeState& v = w.vol;
    FileHeader cont;
    std::string name;
    std::vector<uint8_t> extra;
    if (for_current) {
        PendingEntry& e = w.pending.entries[w.pending.cursor];
        if (e.header.head_flags & FILE_SPLIT_AFTER)
            e.header.head_flags |= FILE_SPLIT_BEFORE;
        e.header.head_flags |= FILE_SPLIT_AFTER;
        FileHeader part = e.header;
        part.pack_size = w.packed_count;
        part.file_crc = 0xFFFFFFFFu;
        part.host_os = 0;
        part.unp_ver = 20;
        seek_or_die(w.out, w.header_pos, SEEK_SET);
        write_file_header(w.out, part, e.name);
        w.packed_count = 0;
        cont = e.header;
        name = e.name;
    } else {
        FileHeader part = v.last;
        part.head_flags |= FILE_SPLIT_AFTER;
        part.file_crc = 0xFFFFFFFFu;
        seek_or_die(w.out, v.last_pos, SEEK_SET);
        write_entry_header(w.out, part, v.last_name, v.last_extra);
        cont = v.last;
        cont.head_flags = uint16_t((cont.head_flags & ~FILE_SPLIT_AFTER) | FILE_SPLIT_BEFORE);
        cont.pack_size = 0;
        name = v.last_name;
        extra = v.last_extra;
    }
    close_full_volume(w);
    // Packed data needs a byte of room after its header, or no volume takes any of it.
    create_next_volume(w, int64_t(cont.head_size) + (for_current ? 1 : next_head), name);
    if (for_current) {
        seek_or_die(w.out, cont.head_size, SEEK_CUR);
    } else {
        FileHeader written = write_entry_header(w.out, cont, name, extra);
        note_last_entry(v, written, name, extra, VOLUME_FIRST_HEADER);
    }
    drop_space(v, cont.head_size);
    if (std_output_mode())
        message_printf(" ...       %-55s", name.c_str());
}

// Before an entry's header (or a kept block of head_size bytes) goes into the volume:
// when it does not fit, the set goes on in the next volume. name: the entry's, for the
// message when no volume holds it.
void make_room(ArchiveWriter& w, int64_t head_size, const std::string& name)
{
    if (!w.vol.on || w.vol.space >= head_size)
        return;
    if (!w.vol.have_last)
        volume_too_small(name);
    start_next_volume(w, false, head_size);
}

// -vd: every entry below dir (a DOS path ending in `\`) that is on device and none of
// keep, depth first; a link is removed itself, never followed. Each path must lie on the
// archive's drive, which must be removable.
void wipe_directory(const std::string& dir, char drive, uint64_t device, const std::vector<HostFileInfo>& keep)
{
    HostFind find;
    HostFindEntry found;
    std::vector<std::string> names;
    for (int rc = host_find_first(dir + "*.*", ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY, find, found); rc == 0;
         rc = host_find_next(find, found))
        names.push_back(found.name);
    for (const auto& n : names) {
        std::string path = dir + n;
        if (toupper(uint8_t(path[0])) != drive || path[1] != ':' || !host_drive_is_removable(drive))
            fatal_exit(ERR_NONE, EXIT_FATAL);
        HostFileInfo entry;
        if (host_entry_info(path, entry) != 0 || entry.device != device)
            continue;
        bool kept = false;
        for (const auto& k : keep)
            kept |= same_file(entry, k);
        if (kept)
            continue;
        if (!entry.link && (entry.attr & ATTR_DIRECTORY)) {
            wipe_directory(path + "\\", drive, device, keep);
            host_rmdir(path);
        } else {
            host_remove(path);
        }
    }
}

// ---- Hooks of the block coder -----------------------------------------------------------

void hook_begin_block(void* context) { writer_of(context).pending.cursor = 0; }

// The file at the cursor starts here: room is left for its header, and its counts and the
// cipher start.
void hook_begin_file_data(void* context)
{
    ArchiveWriter& w = writer_of(context);
    if (!w.active)
        return;
    PendingEntry& e = w.pending.entries[w.pending.cursor];
    make_room(w, e.header.head_size, e.name);
    w.header_pos = uint32_t(seek_or_die(w.out, 0, SEEK_CUR));
    w.packed_count = 0;
    if (w.vol.on)
        drop_space(w.vol, e.header.head_size);
    seek_or_die(w.out, e.header.head_size, SEEK_CUR);
    w.bytes_written = 0;
    if (encrypting(w)) {
        SetPasswordKeys(w.cipher, w.settings.password.c_str());
        w.cipher.CipherMode = 20;
    }
}

// Copies the source through both channels unchanged (level 0 and the stored fallback).
void store_file(ArchiveWriter& w)
{
    w.read_error = false;
    if (store_source(*w.z) < 0)
        fatal_exit(w.read_error ? ERR_READ : ERR_WRITE, w.read_error ? EXIT_FATAL : EXIT_WRITE);
}

// Stored fallback: packed data longer than the file is replaced by the file itself, where
// nothing else depends on the packed form (volumes, a solid stream, a cipher).
void store_instead(ArchiveWriter& w, PendingEntry& e)
{
    w.counts.total_unpacked -= e.bytes_read;
    e.bytes_read = 0;
    w.packed_count = 0;
    w.bytes_written = 0;
    w.crc = 0xFFFFFFFFu;
    seek_or_die(w.out, int64_t(w.header_pos) + e.header.head_size, SEEK_SET);
    seek_or_die(w.source, 0, SEEK_SET);
    bool active = w.active;
    w.active = false;
    store_file(w);
    w.active = active;
    e.header.file_crc = w.crc;
    if (host_truncate(w.out) != 0)
        fatal_exit(ERR_WRITE, EXIT_WRITE);
    e.header.method = '0';
}

// An old header longer than its fixed part and name (a file comment): the bytes after the
// name come from the old archive, whose own position stays where it was.
void copy_header_tail(ArchiveWriter& w, const PendingEntry& e, const FileHeader& written)
{
    uint32_t fixed = 32u + written.name_size;
    if (written.head_size <= fixed || w.old <= 0)
        return;
    int64_t back = seek_or_die(w.old, 0, SEEK_CUR);
    seek_or_die(w.old, e.comment_pos, SEEK_SET);
    uint32_t rest = written.head_size - fixed;
    if (copy_bytes(w.old, w.out, rest) != rest)
        fatal_exit(ERR_DAMAGED, EXIT_CRC);
    seek_or_die(w.old, back, SEEK_SET);
}

// The file at the cursor is complete: its header is written in the room left for it.
void hook_end_file_data(void* context)
{
    ArchiveWriter& w = writer_of(context);
    if (!w.active)
        return;
    PendingEntry& e = w.pending.entries[w.pending.cursor];
    if (e.bytes_read < w.packed_count && !w.settings.volumes && !w.settings.solid && !encrypting(w))
        store_instead(w, e);
    seek_or_die(w.out, w.header_pos, SEEK_SET);
    FileHeader h = e.header;
    h.file_crc = ~h.file_crc;
    h.pack_size = w.packed_count;
    if (h.head_flags & FILE_SPLIT_AFTER)
        h.head_flags = uint16_t((h.head_flags & ~FILE_SPLIT_AFTER) | FILE_SPLIT_BEFORE);
    h.host_os = 0;
    h.unp_ver = 20;
    FileHeader written = write_file_header(w.out, h, e.name);
    copy_header_tail(w, e, written);
    if (w.vol.on)
        note_last_entry(w.vol, written, e.name, {}, w.header_pos);
    seek_or_die(w.out, 0, SEEK_END);
    w.counts.total_unpacked += written.unp_size;
    w.counts.total_packed += w.bytes_written;
    note_latest_time(w.counts.latest_time, written);
    if (CommandCode[0] != 'D')
        show_statistics(0, w.counts.files, w.counts.dirs, w.vol.number, w.counts.total_unpacked, w.counts.total_packed);
    w.pending.cursor++;
}

// A file whose data goes on into the next block becomes the table's only entry.
void hook_end_block(void* context)
{
    ArchiveWriter& w = writer_of(context);
    if (!w.active)
        return;
    PendingFileTable& t = w.pending;
    if (t.cursor < t.count) {
        t.entries[0] = t.entries[t.cursor];
        t.count = 1;
    } else {
        t.count = 0;
    }
}

uint16_t hook_first_flags(void* context)
{
    const ArchiveWriter& w = writer_of(context);
    return w.active && w.pending.count > 0 ? w.pending.entries[0].header.head_flags : 0;
}

// Enters the file in the PendingFileTable before its data; a full table ends the block.
void enter_pending(ArchiveWriter& w, const FileHeader& header, const char* name)
{
    PendingEntry& e = w.pending.entries[w.pending.count];
    snprintf(e.name, sizeof e.name, "%s", name);
    e.header = header;
    e.header.file_crc = 0xFFFFFFFFu;
    e.bytes_read = 0;
    e.comment_pos = w.old_after_name;
    w.pending.count++;
    if (w.pending.count == PENDING_MAX)
        end_pending_block(w);
}

} // namespace

// ---- Channels ---------------------------------------------------------------------------

int writer_read_source(void* context, uint8_t* buffer, uint16_t maximum)
{
    ArchiveWriter& w = writer_of(context);
    long n = w.decoder_read ? w.decoder_read(w.decoder_context, buffer, maximum) : host_read(w.source, buffer, maximum);
    if (n < 0) {
        w.read_error = true;
        return -1;
    }
    w.crc = checksum(w.crc, buffer, size_t(n), CHECKSUM_CRC32);
    if (w.active && w.pending.count > 0) {
        PendingEntry& e = w.pending.entries[w.pending.count - 1];
        e.header.file_crc = w.crc;
        e.bytes_read += uint32_t(n);
        show_file_progress(uint32_t(n), e.bytes_read, e.header.unp_size);
    } else {
        check_user_break();
    }
    return int(n);
}

int writer_write_packed(void* context, const uint8_t* buffer, uint16_t count)
{
    ArchiveWriter& w = writer_of(context);
    const uint8_t* data = buffer;
    uint8_t enciphered[PACKED_BUFFER_SIZE + 16];
    size_t n = count;
    if (encrypting(w) && count > 0) {
        // Whole 16-byte blocks: the last one is filled up with zeros.
        memcpy(enciphered, buffer, count);
        n = encipher_packed(w.cipher, enciphered, count);
        data = enciphered;
    }
    if (n == 0)
        return 0;
    // With volumes the bytes are cut where the volume's space ends and go on in the next.
    size_t rest = n;
    while (rest > 0) {
        size_t piece = rest;
        if (w.vol.on && int64_t(piece) > w.vol.space)
            piece = w.vol.space > 0 ? size_t(w.vol.space) : 0;
        if (piece > 0) {
            long written = host_write(w.out, data, piece);
            if (written != long(piece)) {
                w.write_error = true;
                return -1;
            }
            w.packed_count += uint32_t(piece);
            w.bytes_written += uint32_t(piece);
        }
        data += piece;
        rest -= piece;
        if (!w.vol.on)
            continue;
        if (rest == 0)
            w.vol.space -= int64_t(piece);
        else
            start_next_volume(w, true, 0);
    }
    show_time_progress();
    return int(n);
}

BlockHooks writer_hooks(ArchiveWriter& w)
{
    return BlockHooks{&w, hook_begin_block, hook_begin_file_data, hook_end_file_data, hook_end_block,
                      hook_first_flags};
}

// ---- The stream -------------------------------------------------------------------------

void start_writer(ArchiveWriter& w, int out, const WriterSettings& settings)
{
    w.settings = settings;
    w.out = out;
    w.z = new_compressor();
    w.z->hash_mask = packing_hash_mask();
    w.z->multimedia = settings.multimedia;
    w.z->read_source = writer_read_source;
    w.z->read_context = &w;
    w.z->coder.bits.write_packed = writer_write_packed;
    w.z->coder.bits.write_context = &w;
    w.z->coder.hooks = writer_hooks(w);
    reset_block_coder(w.z->coder, 0);
    w.active = true;
}

void start_volumes(ArchiveWriter& w, const std::string& name, const MainHeader& main, uint32_t main_pos,
                   uint32_t size, uint32_t tail_reserve)
{
    VolumeState& v = w.vol;
    v.on = true;
    v.size = size;
    v.tail_reserve = tail_reserve;
    // The first volume's head (a prefix, an archive comment) takes from its space, and so
    // does the room kept for its finishing step.
    v.space = int64_t(size) - seek_or_die(w.out, 0, SEEK_CUR) - tail_reserve - recovery_reserve(w.settings.recovery, size);
    v.number = 1;
    v.main = main;
    v.main_pos = main_pos;
    v.name = name;
    v.names.assign(1, name);
    v.have_last = false;
}

void wipe_removable_disk(const std::string& archive, char work_drive, const std::vector<std::string>& keep,
                         const std::vector<std::string>& volumes)
{
    char drive = host_drive_of(archive);
    if (!host_drive_is_removable(drive) || drive == work_drive)
        return;
    // The disk was not changed: it still holds the set.
    for (const auto& v : volumes)
        if (host_drive_of(v) == drive && host_entry_exists(v))
            return;
    std::string root = std::string(1, drive) + ":\\";
    HostFileInfo top;
    if (host_entry_info(root, top) != 0)
        return;
    std::vector<HostFileInfo> kept;
    auto keep_file = [&](const std::string& path) {
        HostFileInfo info;
        if (!path.empty() && host_entry_info(path, info) == 0)
            kept.push_back(info);
        if (!path.empty() && host_file_info(path, info) == 0)
            kept.push_back(info);
    };
    for (const auto& k : keep)
        keep_file(k);
    for (const auto& v : volumes)
        keep_file(v);
    keep_file(cleanup_names.temp_archive[0]);
    keep_file(cleanup_names.temp_archive[1]);
    keep_file(cleanup_names.further_temp);
    message_printf(gb("%wf\n\n 正在删除设备中的内容      %c:\n"), drive);
    wipe_directory(root, drive, top.device, kept);
}

void end_pending_block(ArchiveWriter& w)
{
    if (encode_pending_block(w.z->coder) < 0 || flush_bits(w.z->coder.bits) < 0)
        fatal_exit(ERR_WRITE, EXIT_WRITE);
}

void finish_writer(ArchiveWriter& w)
{
    end_pending_block(w);
    w.active = false;
}

// ---- Entries ----------------------------------------------------------------------------

FileHeader new_entry_header(const ArchiveWriter& w, uint8_t attr, uint32_t ftime, uint32_t size, size_t name_size)
{
    bool is_dir = attr & 0x10, is_label = attr & 0x08;
    FileHeader h;
    h.head_flags = FLAG_ADD_SIZE;
    if (encrypting(w) && !is_dir && !is_label)
        h.head_flags |= FILE_ENCRYPTED;
    if (w.solid_next && !is_dir && !is_label)
        h.head_flags |= FILE_SOLID;
    if (is_dir)
        h.head_flags |= FILE_DIRECTORY;
    h.head_size = uint16_t(32 + name_size);
    h.unp_size = size;
    h.ftime = ftime;
    h.unp_ver = 20;
    h.method = uint8_t('0' + w.settings.level);
    h.name_size = uint16_t(name_size);
    h.attr = attr;
    return h;
}

void write_empty_entry(ArchiveWriter& w, const FileHeader& header, const char* name)
{
    w.crc = 0xFFFFFFFFu;
    end_pending_block(w);
    if (header.attr & 0x10)
        w.counts.dirs++;
    else
        w.counts.files++;
    FileHeader h = header;
    h.method = '0';
    h.file_crc = 0;
    make_room(w, h.head_size, name);
    uint32_t pos = uint32_t(seek_or_die(w.out, 0, SEEK_CUR));
    FileHeader written = write_file_header(w.out, h, name);
    if (w.vol.on) {
        drop_space(w.vol, h.head_size);
        note_last_entry(w.vol, written, name, {}, pos);
    }
    note_latest_time(w.counts.latest_time, written);
}

void pack_file(ArchiveWriter& w, int source, const FileHeader& header, const char* name)
{
    w.source = source;
    w.crc = 0xFFFFFFFFu;
    w.counts.files++;
    if (uint64_t(header.unp_size) + w.z->coder.tokens.count > LARGE_FILE_SIZE)
        end_pending_block(w);
    enter_pending(w, header, name);
    if (w.settings.level >= 1) {
        int rc = compress_file(*w.z, w.solid_next ? 1 : 0, SEARCH_DEPTH[w.settings.level]);
        if (rc < 0)
            fatal_exit(w.read_error ? ERR_READ : ERR_WRITE, w.read_error ? EXIT_FATAL : EXIT_WRITE);
        if (!(w.settings.solid && !w.z->coder.audio_flag))
            end_pending_block(w);
    } else {
        // Level 0: the hooks are called directly around the stored copy.
        if (w.pending.count > 1)
            end_pending_block(w);
        hook_begin_block(&w);
        hook_begin_file_data(&w);
        store_file(w);
        hook_end_file_data(&w);
        hook_end_block(&w);
    }
    if (w.settings.solid)
        w.solid_next = true;
    w.source = 0;
}

void write_packed_file(ArchiveWriter& w, int source, const FileHeader& header, const char* name,
                       const PackedFileData& data)
{
    w.source = source;
    w.crc = 0xFFFFFFFFu;
    w.counts.files++;
    if (uint64_t(header.unp_size) + w.z->coder.tokens.count > LARGE_FILE_SIZE)
        end_pending_block(w);
    enter_pending(w, header, name);
    // What the read channel would have counted while the compressor read the file.
    PendingEntry& e = w.pending.entries[w.pending.count - 1];
    w.crc = data.crc;
    e.header.file_crc = data.crc;
    e.bytes_read = data.bytes_read;
    // The hooks and the write channel in the order the block coder calls them for a file
    // that starts a new stream: its pieces all lie between the start and the end of its data.
    hook_begin_block(&w);
    hook_begin_file_data(&w);
    size_t at = 0;
    for (uint16_t piece : *data.pieces) {
        if (writer_write_packed(&w, data.packed + at, piece) < 0)
            fatal_exit(ERR_WRITE, EXIT_WRITE);
        at += piece;
    }
    hook_end_file_data(&w);
    hook_end_block(&w);
    w.source = 0;
}

void repack_kept_file(ArchiveWriter& w, const FileHeader& header, const char* name, uint16_t depth)
{
    w.crc = 0xFFFFFFFFu;
    enter_pending(w, header, name);
    if (compress_file(*w.z, w.solid_next ? 1 : 0, depth) < 0)
        fatal_exit(w.read_error ? ERR_READ : ERR_WRITE, w.read_error ? EXIT_FATAL : EXIT_WRITE);
    w.solid_next = true;
}

// ---- Kept entries of the old archive ----------------------------------------------------

// A kept file in a set of volumes: its packed data is cut where the volume's space ends
// and goes on in the next volume under a copy of its header (with the bytes after the
// name), as packed data of a new file does.
void copy_kept_file_into_volumes(ArchiveWriter& w, const FileHeader& f, const std::string& stored, const char* shown)
{
    VolumeState& v = w.vol;
    std::vector<uint8_t> extra(f.head_size - 32u - f.name_size);
    if (!extra.empty() && read_or_die(w.old, extra.data(), extra.size()) != long(extra.size()))
        fatal_exit(ERR_DAMAGED, EXIT_CRC);
    make_room(w, f.head_size, shown);
    uint32_t left = f.pack_size;
    bool began_before = false;
    for (;;) {
        uint32_t pos = uint32_t(seek_or_die(w.out, 0, SEEK_CUR));
        int64_t room = std::max<int64_t>(v.space - f.head_size, 0);
        uint32_t n = int64_t(left) <= room ? left : uint32_t(room);
        FileHeader part = f;
        part.pack_size = n;
        if (began_before)
            part.head_flags = uint16_t((part.head_flags & ~FILE_SPLIT_AFTER) | FILE_SPLIT_BEFORE);
        if (n < left) {
            part.head_flags |= FILE_SPLIT_AFTER;
            part.file_crc = 0xFFFFFFFFu;
        }
        FileHeader written = write_entry_header(w.out, part, stored, extra);
        if (copy_bytes(w.old, w.out, n) != n)
            fatal_exit(ERR_DAMAGED, EXIT_CRC);
        drop_space(v, uint32_t(f.head_size) + n);
        note_last_entry(v, written, stored, extra, pos);
        left -= n;
        if (left == 0)
            return;
        close_full_volume(w);
        create_next_volume(w, int64_t(f.head_size) + 1, shown);
        if (std_output_mode())
            message_printf(" ...       %-55s", shown);
        began_before = true;
    }
}

void copy_kept_file(ArchiveWriter& w, uint32_t position)
{
    end_pending_block(w);
    seek_or_die(w.old, position, SEEK_SET);
    if (read_block(BLOCK_FILE) <= 0)
        fatal_exit(ERR_DAMAGED, EXIT_CRC);
    note_latest_time(w.counts.latest_time, archive_info.file);
    if (archive_info.solid && !(archive_info.file.attr & 0x18))
        w.solid_next = true;
    seek_or_die(w.old, int64_t(position) + 32 + archive_info.file.name_size, SEEK_SET);
    if (w.vol.on) {
        FileHeader f = archive_info.file;
        f.name_size = uint16_t(archive_info.stored_name.size());
        copy_kept_file_into_volumes(w, f, archive_info.stored_name, archive_info.name);
        archive_info.file = w.vol.last;
        return;
    }
    // The header as it was read, with every byte of its stored name.
    const FileHeader f = archive_info.file = write_kept_file_block(w.out, archive_info.file, archive_info.stored_name);
    uint32_t rest = f.head_size - 32 - f.name_size + f.pack_size;
    if (copy_bytes(w.old, w.out, rest) != rest)
        fatal_exit(ERR_DAMAGED, EXIT_CRC);
}

void copy_kept_block(ArchiveWriter& w, uint32_t position)
{
    end_pending_block(w);
    uint8_t head[11];
    seek_or_die(w.old, position, SEEK_SET);
    if (read_or_die(w.old, head, 7) != 7)
        fatal_exit(ERR_DAMAGED, EXIT_CRC);
    uint16_t flags = load_le16(head + 3), size = load_le16(head + 5);
    size_t head_bytes = 7;
    uint32_t rest;
    if (flags & FLAG_ADD_SIZE) {
        if (read_or_die(w.old, head + 7, 4) != 4)
            fatal_exit(ERR_DAMAGED, EXIT_CRC);
        head_bytes = 11;
        rest = load_le32(head + 7) + size - 11;
    } else {
        rest = size >= 7 ? size - 7u : 0u;
    }
    // A block is never cut: the whole of it must fit the volume.
    uint32_t whole = uint32_t(head_bytes) + rest;
    make_room(w, whole, archive_name);
    write_or_die(w.out, head, head_bytes);
    if (copy_bytes(w.old, w.out, rest) != rest)
        fatal_exit(ERR_DAMAGED, EXIT_CRC);
    if (w.vol.on)
        drop_space(w.vol, whole);
}
