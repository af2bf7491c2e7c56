// Add (A), move (M, MF), update (U) and freshen (F): the archive writer of the compressor.
//
// New archives are written in place; an existing archive is rewritten into a temporary
// archive that replaces it only at the very end, so a run that stops leaves it intact.
// The work to do goes to the WorkList file (old entries first, in archive order, then new
// files), which the main loop reads back in that order.
#include "update/update.h"
#include "archive/archive.h"
#include "archive/checksum.h"
#include "archive/state.h"
#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/names.h"
#include "frame/state.h"
#include "host/bytes.h"
#include "host/host.h"
#include "host/keyboard.h"
#include "pack/block_coder.h"
#include "pack/match_finder.h"
#include "services/crypt.h"
#include "ui/message.h"
#include "ui/state.h"
#include "ui/toolkit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int PENDING_MAX = 16;

struct PendingEntry {
    char name[HOST_PATH_MAX + 1];
    FileHeader header;
    uint32_t bytes_read;
    uint32_t comment_pos;
};

struct WorkRecord {
    char path[WORK_RECORD_PATH];
    uint16_t path_offset;
    uint8_t attr;
    uint16_t time, date;
    uint8_t kind;
    uint32_t position;
};

std::array<uint8_t, WORK_RECORD_SIZE> encode_record(const WorkRecord& r)
{
    std::array<uint8_t, WORK_RECORD_SIZE> b{};
    uint8_t* t = b.data() + WORK_RECORD_PATH;
    memcpy(b.data(), r.path, WORK_RECORD_PATH);
    store_le16(t, r.path_offset);
    t[2] = r.attr;
    store_le16(t + 4, r.time);
    store_le16(t + 6, r.date);
    t[8] = r.kind;
    store_le32(t + 9, r.position);
    return b;
}

WorkRecord decode_record(const uint8_t* b)
{
    WorkRecord r{};
    const uint8_t* t = b + WORK_RECORD_PATH;
    memcpy(r.path, b, WORK_RECORD_PATH);
    r.path[WORK_RECORD_PATH - 1] = 0;
    r.path_offset = load_le16(t);
    r.attr = t[2];
    r.time = load_le16(t + 4);
    r.date = load_le16(t + 6);
    r.kind = t[8];
    r.position = load_le32(t + 9);
    return r;
}

struct AddState {
    std::unique_ptr<Compressor> z;
    PendingEntry pending[PENDING_MAX];
    uint16_t pending_count = 0;
    uint16_t cursor = 0;
    bool writer_active = false;
    int out = 0;                 // the archive being written
    int old = 0;                 // the old archive, when updating
    int source = 0;              // the file being added
    uint32_t header_pos = 0;
    uint32_t packed_count = 0;
    uint32_t bytes_written = 0;
    uint32_t files = 0, dirs = 0;
    uint64_t total_unpacked = 0, total_packed = 0;
    uint32_t crc = 0xFFFFFFFFu;
    uint16_t cannot_open = 0;
    bool solid_archive = false;
    bool solid_next = false;
    bool encrypt = false;
    bool read_error = false;
    bool write_error = false;
    bool dirs_added = false;
    bool dos_long_name = false;  // a name stored longer than a DOS-era reader takes
    uint32_t last_old_after_name = 0;
    CipherState cipher;
};
AddState* add = nullptr;

// ---- Channels ---------------------------------------------------------------------------

int read_source_channel(void*, uint8_t* buffer, uint16_t maximum)
{
    long n = host_read(add->source, buffer, maximum);
    if (n < 0) {
        add->read_error = true;
        return -1;
    }
    add->crc = checksum(add->crc, buffer, size_t(n), CHECKSUM_CRC32);
    if (add->writer_active && add->pending_count > 0) {
        PendingEntry& e = add->pending[add->pending_count - 1];
        e.header.file_crc = add->crc;
        e.bytes_read += uint32_t(n);
    }
    check_user_break();
    return int(n);
}

int write_packed_channel(void*, const uint8_t* buffer, uint16_t count)
{
    const uint8_t* data = buffer;
    uint8_t enciphered[PACKED_BUFFER_SIZE + 16];
    size_t n = count;
    if (add->encrypt && count > 0) {
        // Whole 16-byte blocks: the last one is filled up with zeros.
        memcpy(enciphered, buffer, count);
        n = encipher_packed(add->cipher, enciphered, count);
        data = enciphered;
    }
    if (n == 0)
        return 0;
    long w = host_write(add->out, data, n);
    if (w != long(n)) {
        add->write_error = true;
        return -1;
    }
    add->packed_count += uint32_t(n);
    add->bytes_written += uint32_t(n);
    return int(n);
}

// ---- Hooks of the block coder -----------------------------------------------------------

void hook_begin_block(void*) { add->cursor = 0; }

void hook_begin_file_data(void*)
{
    if (!add->writer_active)
        return;
    PendingEntry& e = add->pending[add->cursor];
    add->header_pos = uint32_t(seek_or_die(add->out, 0, SEEK_CUR));
    add->packed_count = 0;
    seek_or_die(add->out, e.header.head_size, SEEK_CUR);
    add->bytes_written = 0;
    if (add->encrypt) {
        SetPasswordKeys(add->cipher, options.password);
        add->cipher.CipherMode = 20;
    }
}

// Copies the source through both channels unchanged (level 0 and the stored fallback).
void store_file()
{
    static uint8_t buffer[8192 + 16];  // room for a whole last cipher block
    for (;;) {
        int n = read_source_channel(nullptr, buffer, 8192);
        if (n < 0)
            fatal_exit(ERR_WRITE, EXIT_WRITE);
        if (n == 0)
            break;
        if (write_packed_channel(nullptr, buffer, uint16_t(n)) < 0)
            fatal_exit(ERR_WRITE, EXIT_WRITE);
    }
}

void hook_end_file_data(void*)
{
    if (!add->writer_active)
        return;
    PendingEntry& e = add->pending[add->cursor];
    // Stored fallback: packed data longer than the file is replaced by the file itself.
    if (e.bytes_read < add->packed_count && !options.volumes && !add->solid_archive && !add->encrypt) {
        add->total_unpacked -= e.bytes_read;
        e.bytes_read = 0;
        add->packed_count = 0;
        add->bytes_written = 0;
        add->crc = 0xFFFFFFFFu;
        seek_or_die(add->out, int64_t(add->header_pos) + e.header.head_size, SEEK_SET);
        seek_or_die(add->source, 0, SEEK_SET);
        bool active = add->writer_active;
        add->writer_active = false;
        store_file();
        add->writer_active = active;
        e.header.file_crc = add->crc;
        if (host_truncate(add->out) != 0)
            fatal_exit(ERR_WRITE, EXIT_WRITE);
        e.header.method = '0';
    }
    seek_or_die(add->out, add->header_pos, SEEK_SET);
    FileHeader h = e.header;
    h.file_crc = ~h.file_crc;
    h.pack_size = add->packed_count;
    h.host_os = 0;
    h.unp_ver = 20;
    archive_info.file = h;
    snprintf(archive_info.name, sizeof archive_info.name, "%s", e.name);
    write_block(BLOCK_FILE, add->out);
    seek_or_die(add->out, 0, SEEK_END);
    add->total_unpacked += h.unp_size;
    add->total_packed += add->bytes_written;
    note_latest_time();
    add->cursor++;
}

void hook_end_block(void*)
{
    if (!add->writer_active)
        return;
    if (add->cursor < add->pending_count) {
        add->pending[0] = add->pending[add->cursor];
        add->pending_count = 1;
    } else {
        add->pending_count = 0;
    }
}

uint16_t hook_first_flags(void*)
{
    return add->writer_active && add->pending_count > 0 ? add->pending[0].header.head_flags : 0;
}

void end_block_now()
{
    if (encode_pending_block(add->z->coder) < 0 || flush_bits(add->z->coder.bits) < 0)
        fatal_exit(ERR_WRITE, EXIT_WRITE);
}

// ---- Old archive, scan list, work list -------------------------------------------------

// Date and time compare as one unsigned DOS date-time (date in the high half), so that
// dates from 2044 on come after earlier ones.
bool not_older(uint32_t archived, uint16_t disk_time, uint16_t disk_date)
{
    return archived >= (uint32_t(disk_date) << 16 | disk_time);
}

std::string disk_path_of(const FileEntry& f) { return scan_entry_path(f); }

bool update_mode() { return CommandCode[0] == 'U' || CommandCode[0] == 'F' || options.update || options.freshen; }
bool freshen_mode() { return CommandCode[0] == 'F' || options.freshen; }

void write_record(int worklist, const WorkRecord& r)
{
    auto b = encode_record(r);
    write_or_die(worklist, b.data(), b.size());
}

std::vector<bool> scan_removed;

void scan_old_archive(int worklist)
{
    int h = add->old;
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
            FileHeader& f = archive_info.file;
            if (f.head_size < 32 + f.name_size || archive_info.file_damaged) {
                message_box(gb("错 误"), gb(" 文件头已经被破坏 "), 4);
                fatal_exit(ERR_NONE, EXIT_CRC);
            }
            bool replaced = false;
            for (size_t i = 0; i < FileTable.size(); i++) {
                if (scan_removed[i])
                    continue;
                const FileEntry& e = FileTable[i];
                std::string sn = scan_stored_name(e);
                if (!same_entry_name(sn, archive_info.name))
                    continue;
                scan_removed[i] = true;
                if (update_mode() && not_older(f.ftime, uint16_t(e.ftime), uint16_t(e.ftime >> 16)))
                    break;
                WorkRecord r{};
                snprintf(r.path, sizeof r.path, "%s", disk_path_of(e).c_str());
                r.path_offset = DirTable[e.dir_index].mask_part;
                r.attr = e.attr;
                r.time = uint16_t(e.ftime);
                r.date = uint16_t(e.ftime >> 16);
                r.kind = ENTRY_REPLACE;
                r.position = start;
                write_record(worklist, r);
                replaced = true;
                break;
            }
            if (replaced) {
                previous_kept = false;
            } else {
                note_latest_time();
                WorkRecord r{};
                r.kind = ENTRY_KEEP_FILE;
                r.position = start;
                write_record(worklist, r);
                previous_kept = true;
            }
        } else if (type == BLOCK_SUB) {
            if (previous_kept) {
                WorkRecord r{};
                r.kind = ENTRY_KEEP_BLOCK;
                r.position = start;
                write_record(worklist, r);
            }
        } else {
            previous_kept = false;
            if (type != BLOCK_AV && type != BLOCK_RECOVERY && !(last_block_flags() & FLAG_DROP_ON_REWRITE)) {
                WorkRecord r{};
                r.kind = ENTRY_KEEP_BLOCK;
                r.position = start;
                write_record(worklist, r);
                previous_kept = true;
            }
        }
        seek_or_die(h, archive_info.next_block, SEEK_SET);
    }
}

// The solid order: names without extension first, then by extension, then by name (without
// regard to case, names equal that way by their bytes).
void solid_sort()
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
    for (size_t start = 0; start < FileTable.size(); start += 3095) {
        size_t end = std::min(FileTable.size(), start + 3095);
        std::stable_sort(FileTable.begin() + long(start), FileTable.begin() + long(end), less);
    }
}

// ---- Adding one entry ---------------------------------------------------------------------

void copy_kept_file(const WorkRecord& r)
{
    end_block_now();
    seek_or_die(add->old, r.position, SEEK_SET);
    if (read_block(BLOCK_FILE) <= 0)
        fatal_exit(ERR_DAMAGED, EXIT_CRC);
    note_latest_time();
    if (archive_info.solid && !(archive_info.file.attr & 0x18))
        add->solid_next = true;
    write_kept_file_block(add->out);
    FileHeader& f = archive_info.file;
    uint32_t rest = f.head_size - 32 - f.name_size + f.pack_size;
    seek_or_die(add->old, int64_t(r.position) + 32 + f.name_size, SEEK_SET);
    if (copy_bytes(add->old, add->out, rest) != rest)
        fatal_exit(ERR_DAMAGED, EXIT_CRC);
}

void copy_kept_block(const WorkRecord& r)
{
    end_block_now();
    uint8_t head[11];
    seek_or_die(add->old, r.position, SEEK_SET);
    if (read_or_die(add->old, head, 7) != 7)
        fatal_exit(ERR_DAMAGED, EXIT_CRC);
    write_or_die(add->out, head, 7);
    uint16_t flags = load_le16(head + 3), size = load_le16(head + 5);
    uint32_t rest;
    if (flags & FLAG_ADD_SIZE) {
        if (read_or_die(add->old, head + 7, 4) != 4)
            fatal_exit(ERR_DAMAGED, EXIT_CRC);
        write_or_die(add->out, head + 7, 4);
        rest = load_le32(head + 7) + size - 11;
    } else {
        rest = size >= 7 ? size - 7u : 0u;
    }
    if (copy_bytes(add->old, add->out, rest) != rest)
        fatal_exit(ERR_DAMAGED, EXIT_CRC);
}

void add_entry(WorkRecord& r, int worklist, int64_t record_pos)
{
    bool is_dir = r.attr & 0x10, is_label = r.attr & 0x08;
    uint32_t size = 0;
    if (is_dir || is_label) {
        if (is_dir)
            add->dirs_added = true;
    } else {
        int h = host_open(r.path, options.share_open ? OPEN_READ_SHARED : OPEN_READ);
        HostFileInfo opened;
        if (h < 0 || host_handle_info(h, opened) != 0 || opened.size > 0xFFFFFFFFull) {
            if (h >= 0)
                host_close(h);
            beep(1);
            message_printf(gb("%#w%wf\n 无法打开    %s"), r.path);
            add->cannot_open++;
            uint8_t zero = 0;
            int64_t back = seek_or_die(worklist, 0, SEEK_CUR);
            seek_or_die(worklist, record_pos, SEEK_SET);
            write_or_die(worklist, &zero, 1);
            seek_or_die(worklist, back, SEEK_SET);
            if (r.kind == ENTRY_REPLACE) {
                r.kind = ENTRY_KEEP_FILE;
                copy_kept_file(r);
            }
            return;
        }
        add->source = h;
        handle_slots[SLOT_DATA] = h;
        size = uint32_t(opened.size);
        uint32_t dt = opened.dos_time;
        r.time = uint16_t(dt);
        r.date = uint16_t(dt >> 16);
    }
    std::string name = stored_name(r.path, r.path_offset);
    if (name.size() > HOST_PATH_MAX) {
        if (add->source > 0) {
            host_close(add->source);
            add->source = handle_slots[SLOT_DATA] = 0;
        }
        message_printf(gb("%#w%wf\n 无法打开    %s"), r.path);
        add->cannot_open++;
        return;
    }
    add->dos_long_name |= name.size() > DOS_NAME_MAX;
    message_printf(r.kind == ENTRY_NEW ? gb("%wf\n 正压缩    ") : gb("%wf\n 正在更新  "));
    message_printf("%-50s     ", r.path);
    FileHeader h;
    h.head_flags = FLAG_ADD_SIZE;
    if (add->encrypt && !is_dir && !is_label)
        h.head_flags |= FILE_ENCRYPTED;
    if (add->solid_next && !is_dir && !is_label)
        h.head_flags |= FILE_SOLID;
    if (is_dir)
        h.head_flags |= FILE_DIRECTORY;
    h.head_size = uint16_t(32 + name.size());
    h.unp_size = size;
    h.ftime = uint32_t(r.date) << 16 | r.time;
    h.unp_ver = 20;
    h.method = uint8_t('0' + options.level);
    h.name_size = uint16_t(name.size());
    h.attr = r.attr;
    add->crc = 0xFFFFFFFFu;
    if (is_dir || is_label) {
        end_block_now();
        if (is_dir)
            add->dirs++;
        else
            add->files++;
        h.method = '0';
        archive_info.file = h;
        snprintf(archive_info.name, sizeof archive_info.name, "%s", name.c_str());
        archive_info.file.file_crc = 0;
        write_block(BLOCK_FILE, add->out);
        note_latest_time();
        return;
    }
    add->files++;
    if (uint64_t(size) + add->z->coder.tokens.count > 10000)
        end_block_now();
    PendingEntry& e = add->pending[add->pending_count];
    snprintf(e.name, sizeof e.name, "%s", name.c_str());
    e.header = h;
    e.header.file_crc = 0xFFFFFFFFu;
    e.bytes_read = 0;
    e.comment_pos = add->last_old_after_name;
    add->pending_count++;
    if (add->pending_count == PENDING_MAX)
        end_block_now();
    if (options.level >= 1) {
        int rc = compress_file(*add->z, add->solid_next ? 1 : 0, SEARCH_DEPTH[options.level]);
        if (rc < 0)
            fatal_exit(add->read_error ? ERR_READ : ERR_WRITE, add->read_error ? EXIT_FATAL : EXIT_WRITE);
        if (!(add->solid_archive && !add->z->coder.audio_flag))
            end_block_now();
    } else {
        // Level 0: the hooks are called directly around the stored copy.
        if (add->pending_count > 1)
            end_block_now();
        hook_begin_block(nullptr);
        hook_begin_file_data(nullptr);
        store_file();
        hook_end_file_data(nullptr);
        hook_end_block(nullptr);
    }
    if (add->solid_archive)
        add->solid_next = true;
    host_close(add->source);
    add->source = handle_slots[SLOT_DATA] = 0;
    message_printf("%`\b\b\b\b\b  Ok ", 74, cursor_row());
}

std::vector<WorkRecord> read_work_list(int worklist)
{
    std::vector<WorkRecord> records;
    seek_or_die(worklist, 0, SEEK_SET);
    uint8_t buf[WORK_RECORD_SIZE];
    while (read_or_die(worklist, buf, WORK_RECORD_SIZE) == WORK_RECORD_SIZE)
        records.push_back(decode_record(buf));
    return records;
}

void move_sources(const std::vector<WorkRecord>& records)
{
    message_printf(gb("%ws\n 正删除的文件是 %s..."),
                   program_text(add->dirs_added && CommandCode[1] != 'F' ? gb("(及子目录)") : ""));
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
    if (CommandCode[1] == 'F')  // MF: the files only, the directories stay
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

} // namespace

void check_user_break()
{
    // Keys are polled only from a terminal: piped input holds answers for prompts.
    if (std_output_mode() || !host_stdin_is_console())
        return;
    int last = 0;
    while (key_waiting()) {
        last = read_key();
        if (last == KEY_END_OF_INPUT)
            return;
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
    AddState state;
    add = &state;
    struct Reset {
        ~Reset() { add = nullptr; }
    } reset_on_exit;
    state.z = new_compressor();
    state.z->multimedia = options.multimedia;
    state.z->read_source = read_source_channel;
    state.z->coder.bits.write_packed = write_packed_channel;
    state.z->coder.hooks = BlockHooks{nullptr, hook_begin_block, hook_begin_file_data, hook_end_file_data,
                                      hook_end_block, hook_first_flags};
    reset_block_coder(state.z->coder, 0);

    // A volume size of 2^31 bytes or more turns volumes off.
    if (!options.volume_auto && options.volume_size >= 0x80000000u)
        options.volumes = false;
    // Features that this build does not have yet are refused before anything is written,
    // so that no archive claims a record or block it does not hold.
    const char* missing = options.sfx              ? "-sfx"
                          : options.volumes        ? "-v"
                          : options.recovery       ? "-rr"
                          : comment_file_name[0]   ? "-z"
                          : (options.comment_file[0] && !host_file_exists(archive_name)) ? "VEX.CFG"
                                                                                          : nullptr;
    if (missing) {
        message_printf(gb("\n 本版本尚不支持此功能: %s\n"), missing);
        fatal_exit(ERR_NONE, EXIT_USER);
    }

    bool exists = host_file_exists(archive_name);
    if (exists) {
        int h = open_or_report(archive_name, OPEN_READ);
        if (h < 0)
            fatal_exit(ERR_NONE, EXIT_OPEN);
        archive_info.handle = h;
        handle_slots[SLOT_ARCHIVE] = h;
        open_archive_or_fail();
        host_close(h);
        archive_info.handle = handle_slots[SLOT_ARCHIVE] = 0;
    }

    scan_files();
    state.cannot_open = uint16_t(scan_failures);
    scan_removed.assign(FileTable.size(), false);

    std::string temp_name;
    int out;
    if (!exists) {
        out = host_create_new(archive_name, 0);
        if (out < 0)
            fatal_exit(ERR_CREATE, EXIT_FATAL);
        cleanup_names.temp_archive[0] = archive_name;
        state.solid_archive = options.solid && options.level != 0;
        archive_info = ArchiveInfo{};
        archive_info.main.head_flags = state.solid_archive ? MAIN_SOLID : 0;
        write_block(BLOCK_MARKER, out);
        write_block(BLOCK_MAIN, out);
        message_printf(gb("%ws\n 正在建立 %s压缩包: %s"), program_text(state.solid_archive ? gb("紧密  ") : ""), archive_name);
    } else {
        int h = host_open(archive_name, OPEN_READ_WRITE);
        if (h < 0)
            fatal_exit(ERR_OPEN, EXIT_OPEN);
        archive_info.handle = h;
        handle_slots[SLOT_ARCHIVE] = h;
        open_archive_or_fail();
        if (refuse_change(0))
            fatal_exit(ERR_NONE, EXIT_LOCKED);
        state.solid_archive = archive_info.solid;
        if (state.solid_archive) {
            message_printf(gb("\n 本版本尚不支持向紧密压缩包中添加文件\n"));
            fatal_exit(ERR_NONE, EXIT_USER);
        }
        message_printf(gb("%ws\n 正在更新 %s压缩包: %s"), program_text(state.solid_archive ? gb("紧密  ") : ""), archive_name);
        out = create_temp(temp_name, temp_directory);
        cleanup_names.temp_archive[0] = temp_name;
        state.old = h;
    }
    state.out = out;
    handle_slots[SLOT_TEMP_ARCHIVE] = out;
    state.encrypt = options.password[0] != 0;
    latest_file_time = 0;

    std::string worklist_name;
    int worklist = create_temp(worklist_name, temp_directory);
    cleanup_names.further_temp = worklist_name;

    if (state.old) {
        copy_sfx_prefix(out);
        archive_info.main.head_flags &= uint16_t(~(MAIN_AUTHENTICITY | MAIN_RECOVERY));
        archive_info.main.reserved = 0;
        archive_info.main.av_pos = 0;
        seek_or_die(state.old, int64_t(archive_info.sfx_offset) + 7 + 13, SEEK_SET);
        begin_copy(out);
        scan_old_archive(worklist);
    }
    if (std_output_mode())
        message_printf("\n");
    if (state.solid_archive && !options.no_solid_sort)
        solid_sort();
    if (!freshen_mode()) {
        for (size_t i = 0; i < FileTable.size(); i++) {
            if (scan_removed[i])
                continue;
            const FileEntry& e = FileTable[i];
            WorkRecord r{};
            std::string p = disk_path_of(e);
            snprintf(r.path, sizeof r.path, "%s", p.c_str());
            r.path_offset = DirTable[e.dir_index].mask_part;
            r.attr = e.attr;
            r.time = uint16_t(e.ftime);
            r.date = uint16_t(e.ftime >> 16);
            r.kind = ENTRY_NEW;
            write_record(worklist, r);
        }
    }

    state.writer_active = true;
    seek_or_die(worklist, 0, SEEK_SET);
    for (;;) {
        uint8_t buf[WORK_RECORD_SIZE * 8];
        int64_t chunk_pos = seek_or_die(worklist, 0, SEEK_CUR);
        long n = read_or_die(worklist, buf, sizeof buf);
        if (n < WORK_RECORD_SIZE)
            break;
        int records = int(n / WORK_RECORD_SIZE);
        for (int i = 0; i < records; i++) {
            WorkRecord r = decode_record(buf + i * WORK_RECORD_SIZE);
            int64_t record_pos = chunk_pos + int64_t(i) * WORK_RECORD_SIZE;
            if (r.kind == ENTRY_KEEP_FILE)
                copy_kept_file(r);
            else if (r.kind == ENTRY_KEEP_BLOCK)
                copy_kept_block(r);
            else
                add_entry(r, worklist, record_pos);
        }
        seek_or_die(worklist, chunk_pos + int64_t(records) * WORK_RECORD_SIZE, SEEK_SET);
    }
    end_block_now();
    state.writer_active = false;
    // Positions in an archive are 32-bit: an archive that grew past 4 GiB could not be read
    // back, so it is not kept (the clean-up deletes it; an old archive stays as it was).
    if (seek_or_die(out, 0, SEEK_END) > int64_t(0xFFFFFFFFu))
        fatal_exit(ERR_WRITE, EXIT_WRITE);

    // The work list is done with before the archive is replaced, so that every failure
    // of its own ends the command with the old archive, and once the new archive has
    // taken the name nothing is left to fail but the removal of moved sources.
    std::vector<WorkRecord> moved;
    if (CommandCode[0] == 'M')
        moved = read_work_list(worklist);
    close_or_die(worklist);
    host_remove(worklist_name);
    cleanup_names.further_temp.clear();

    bool nothing = state.files == 0 && state.dirs == 0;
    if (!state.old) {
        if (options.archive_time == 2 && latest_file_time)
            host_set_file_dos_time_handle(out, latest_file_time);
        if (host_fsync(out) != 0)
            fatal_exit(ERR_WRITE, EXIT_WRITE);
        close_or_die(out);
        handle_slots[SLOT_TEMP_ARCHIVE] = 0;
        if (nothing)
            host_remove(archive_name);
        cleanup_names.temp_archive[0].clear();
    } else {
        commit_archive(out, temp_name);
    }
    if (CommandCode[0] == 'M')
        move_sources(moved);
    if (state.dos_long_name)
        message_printf(gb("\n 注  意!:  名字超过 79 字节的文件在 DOS 下无法解压"));
    if (state.cannot_open) {
        raise_exit_status(EXIT_WARNING);
        message_printf(gb("\n 警  告!:  无法打开    %d %s"), state.cannot_open, program_text(gb("文件")));
        wait_for_key(10000);
    }
    if (nothing) {
        message_printf(gb("\n 警  告!:  没有文件"));
        raise_exit_status(EXIT_WARNING);
    } else {
        message_printf(gb("%#g\n 完成"));
    }
}
