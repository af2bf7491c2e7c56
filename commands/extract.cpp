// Extract (E, X), test (T) and print (P), with the data channels of the decoders.
#include "commands/commands.h"
#include "archive/archive.h"
#include "archive/checksum.h"
#include "archive/state.h"
#include "archive/volumes.h"
#include "commands/channels.h"
#include "commands/state.h"
#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/log.h"
#include "frame/names.h"
#include "frame/options.h"
#include "frame/state.h"
#include "host/host.h"
#include "services/comments.h"
#include "ui/message.h"
#include "ui/state.h"
#include "ui/toolkit.h"

#include <cerrno>
#include <cstring>
#include <string>

DataChannel data_channel;

namespace {

struct ExtractState {
    uint32_t files = 0, dirs = 0, errors = 0;
    uint64_t unpacked_total = 0, packed_total = 0;
    int password_state = 0;   // 0 given or not needed, 1 asked (not solid), 2 asked for all
};
ExtractState st;

void forget_asked_password()
{
    if (st.password_state != 0) {
        memset(options.password, 0, sizeof options.password);
        st.password_state = 0;
    }
}

void count_error(uint16_t status)
{
    st.errors++;
    raise_exit_status(status);
}

// The file's DOS date and time on the host file, compared as unsigned numbers.
bool existing_not_older(const std::string& path, uint32_t ftime, bool& exists)
{
    HostFileInfo info;
    exists = host_file_info(path, info) == 0;
    if (!exists)
        return false;
    return info.dos_time >= ftime;
}

void ask_password(const char* name)
{
    beep(0);
    if (password_dialog(1, name) != 1)
        fatal_exit(ERR_NONE, EXIT_BREAK);
}

void check_password(bool solid)
{
    if (!(archive_info.file.head_flags & FILE_ENCRYPTED))
        return;
    if (!options.password[0]) {
        ask_password(archive_info.name);
        st.password_state = solid ? 2 : 1;
        return;
    }
    if (st.password_state == 1) {
        save_screen();
        std::string q = format_message(gb("%%^%%#r%-12s - 您使用正确的密码了吗 ?"), {escape_percent(archive_info.name)});
        dialog(4, gb("被加密了的文件"), {q.c_str(), gb("_是 _不_全 ")});
        restore_screen();
        if (last_choice == 2)
            ask_password(archive_info.name);
        else if (last_choice == 3)
            st.password_state = 2;
        else if (last_choice != 1)
            fatal_exit(ERR_NONE, EXIT_BREAK);
    }
}

// Moves to the first volume of a solid set when extraction started in a later one.
// Returns true when the archive should be restarted under archive_name. Each candidate
// name is tried once; the archive the search came from (origin, by name or as the same
// file) is never chosen, and a search made after a restart chooses nothing.
bool find_first_volume(const HostFileInfo& origin, bool may_restart)
{
    const char* np = name_part(archive_name);
    const char* dot = strrchr(np, '.');
    if (may_restart && (!dot || strcasecmp(dot, ".VEX") != 0)) {
        for (const char* ext : {"VEX", "EXE"}) {
            std::string cand = host_resolve_case(replace_extension(archive_name, ext));
            HostFileInfo info;
            if (strcasecmp(cand.c_str(), archive_name) == 0 || !host_file_exists(cand) ||
                (host_file_info(cand, info) == 0 && same_file(info, origin)))
                continue;
            snprintf(archive_name, sizeof archive_name, "%s", cand.c_str());
            return true;
        }
    }
    timed_message_box(gb("错 误"), gb("固体的压缩包 : 第一个压缩分卷被修复!"), 4, 2000);
    if (archive_names_found() > 1)
        return false;
    fatal_exit(ERR_NONE, EXIT_FATAL);
}

// Extraction never writes outside its destination: a stored name loses its drive prefix,
// its leading separators and every "." and ".." component, so what remains is a path
// below the destination. `/` separates directories on this host as `\` does, so both
// count as separators of a stored name and the path keeps `\` between its components.
std::string safe_relative_name(const char* stored)
{
    std::string p = stored;
    // A colon anywhere marks a drive prefix; only what follows the last one is kept.
    size_t colon = p.rfind(':');
    if (colon != std::string::npos)
        p = p.substr(colon + 1);
    return relative_components(p);
}

std::string output_path_for(const char* stored)
{
    std::string rel = safe_relative_name(stored);
    std::string out = destination_path;
    out += with_paths ? rel : std::string(name_part(rel.c_str()));
    return out;
}

// True when a directory of the stored part of the path, below the destination, is a
// symbolic link: following it could lead out of the destination. A directory that cannot
// be examined counts as one, since nothing then shows that the path stays inside.
bool passes_through_link(const std::string& out_path)
{
    size_t start = strlen(destination_path);
    for (size_t i = start; i < out_path.size(); i++) {
        if (out_path[i] != '\\' && out_path[i] != '/')
            continue;
        HostFileInfo entry;
        if (host_entry_info(out_path.substr(0, i), entry) == 0) {
            if (entry.link)
                return true;
        } else if (host_errno() != ENOENT && host_errno() != ENOTDIR) {
            return true;
        }
    }
    return false;
}

bool make_directory(const std::string& path)
{
    if (host_mkdir(path) == 0)
        return true;
    make_parent_dirs(path);
    return host_mkdir(path) == 0;
}

// Opens the output of E and X. An existing file is replaced through a new file beside it
// that takes the name only when close_or_die closes it complete, so a failure leaves the
// old file intact.
int open_output(std::string& path, uint32_t attr) { return create_output(path, int(attr & 0x27), options.overwrite); }

// Moves the channel on to the next volume of the file; false when it cannot be found
// (the file stops there).
bool continue_in_next_volume()
{
    uint64_t before = volume_extra_packed;
    int h = open_next_volume(true);
    if (h <= 0) {
        data_channel.volume_missing = true;
        data_channel.source = -1;
        data_channel.continued = false;
        return false;
    }
    data_channel.source = h;
    data_channel.remaining_packed = archive_info.file.pack_size;
    data_channel.continued = archive_info.file.head_flags & FILE_SPLIT_AFTER;
    data_channel.extra_packed += volume_extra_packed - before;
    return true;
}

// Processes the archive that is open in archive_info; returns false when the command must
// go on with the next archive name only (the archive was restarted or abandoned).
enum class ArchiveEnd { Done, Restart, Abandoned };

ArchiveEnd extract_archive(bool may_restart)
{
    int h = archive_info.handle;
    uint32_t processed = 0;
    bool first_block = true;
    bool large_dictionary = false;
    bool stop = false;
    reset_found_count();
    data_channel.continued = false;
    unpack_begin_archive();
    while (!stop) {
        long got = read_block(BLOCK_FILE);
        if (got <= 0 && !data_channel.continued)
            break;
        FileHeader& f = archive_info.file;
        // A solid archive whose first file goes on from an earlier volume was named in the
        // middle of its set.
        if (got > 0 && (f.head_flags & FILE_SPLIT_BEFORE) && archive_info.solid && first_block) {
            HostFileInfo origin;
            if (host_handle_info(h, origin) != 0)
                origin = HostFileInfo{};
            host_close(h);
            archive_info.handle = handle_slots[SLOT_ARCHIVE] = 0;
            return find_first_volume(origin, may_restart) ? ArchiveEnd::Restart : ArchiveEnd::Abandoned;
        }
        if (got > 0)
            first_block = false;
        if (got <= 0 && data_channel.continued) {
            // The end-of-archive report of a volume cut short counts before the next one
            // is opened (which forgets it).
            if (archive_tail_damaged)
                count_error(EXIT_CRC);
            h = open_next_volume(false);
            if (h <= 0) {
                count_error(EXIT_WARNING);
                return ArchiveEnd::Abandoned;
            }
            // The walk goes on with the next volume's first block, which the open has read.
            seek_or_die(h, archive_info.block_start, SEEK_SET);
            continue;
        }
        data_channel.continued = f.head_flags & FILE_SPLIT_AFTER;
        uint32_t data_start = archive_info.next_block - f.pack_size;
        seek_or_die(h, data_start, SEEK_SET);
        data_channel.no_output = false;
        bool solid = archive_info.solid;
        if (archive_info.file_damaged) {
            // A damaged header: its file is skipped and counts as an error.
            count_error(EXIT_CRC);
            if (!solid) {
                seek_or_die(h, archive_info.next_block, SEEK_SET);
                continue;
            }
        }
        bool selected = matches_file_list(0) && !(f.head_flags & FILE_SPLIT_BEFORE) && !archive_info.file_damaged;
        // A part that goes on from the previous volume is read only through the channel of
        // its file, never decoded as a file of its own (not even in a solid archive): the
        // decoder may have finished the file before reaching it.
        if (!selected && (!solid || (f.head_flags & FILE_SPLIT_BEFORE))) {
            seek_or_die(h, archive_info.next_block, SEEK_SET);
            continue;
        }
        bool decode_only = false;
        if (selected)
            check_password(solid);
        decode_only = !selected;
        uint32_t attr = f.attr;
        bool is_dir_entry = (f.head_flags & FILE_DICT_MASK) == FILE_DIRECTORY;
        if (f.host_os > 2)
            attr = is_dir_entry ? 0x10 : 0x20;
        char cmd = CommandCode[0];
        std::string out_path = output_path_for(archive_info.name);
        bool unsafe = (cmd == 'X' || cmd == 'E') && selected && (passes_through_link(out_path) ||
                                                                 safe_relative_name(archive_info.name).empty());
        if (unsafe) {
            message_printf(gb("%wf%#w\n 无法进行创建: %s"), out_path);
            count_error(EXIT_WARNING);
            if (!solid) {
                seek_or_die(h, archive_info.next_block, SEEK_SET);
                continue;
            }
            selected = false;
            decode_only = true;
        }
        if (out_path.size() > 79 && selected && !(attr & 0x18)) {
            message_printf(gb("%wf%#w\n 无法进行创建: %s"), out_path);
            count_error(EXIT_WARNING);
            decode_only = true;
        }
        if (selected && (cmd == 'E' || cmd == 'X') && (options.freshen || options.update) && !(attr & 0x18)) {
            bool exists = false;
            bool not_older = existing_not_older(out_path, f.ftime, exists);
            if ((exists && not_older) || (!exists && options.freshen))
                decode_only = true;
        }
        // A file that is not extracted is only decoded in a solid archive; elsewhere it is
        // skipped.
        if (decode_only && !solid) {
            seek_or_die(h, archive_info.next_block, SEEK_SET);
            continue;
        }
        if (f.unp_ver < 13 || f.unp_ver > 20) {
            if (selected) {
                message_printf(gb("%#w%wf\n %s: 用不知道的方法"), archive_info.name);
                count_error(EXIT_WARNING);
            }
            seek_or_die(h, archive_info.next_block, SEEK_SET);
            continue;
        }
        if (attr & 0x18) {
            if (cmd == 'P' || (cmd == 'E' && (attr & 0x10)) || !selected) {
                if (!selected)
                    message_printf(gb("%wf\n 忽略文件    %-56s"), archive_info.name);
                seek_or_die(h, archive_info.next_block, SEEK_SET);
                continue;
            }
            if (attr & 0x10)
                st.dirs++;
            if (cmd == 'T') {
                message_printf(gb("%wf\n 正在测试    %-56s Ok"), archive_info.name);
            } else if (attr & 0x08) {
                // The host has no volume labels: nothing is created.
                if (options.labels)
                    message_printf(gb("%wf\n 卷标 %s 无法在本系统上建立"), archive_info.name);
            } else if (attr & 0x10) {
                if (!make_directory(out_path) && !host_is_directory(out_path)) {
                    message_printf(gb("%wf%#w\n 无法创建指定的子目录,为  %s"), archive_info.name);
                    raise_exit_status(EXIT_WARNING);
                } else {
                    message_printf(gb("%wf\n 正在创建    %-56s"), archive_info.name);
                }
            }
            seek_or_die(h, archive_info.next_block, SEEK_SET);
            continue;
        }
        int out = 0;
        if (!decode_only) {
            if (cmd == 'T') {
                data_channel.no_output = true;
            } else if (cmd == 'P') {
                out = 1;
            } else {
                out = open_output(out_path, attr);
                if (out < 0) {
                    if (out == -1) {
                        message_printf(gb("%wf%#w\n 无法进行创建: %s"), out_path);
                        count_error(EXIT_WARNING);
                    }
                    if (all_named_found())
                        stop = true;
                    decode_only = true;
                    out = 0;
                    if (!solid) {
                        seek_or_die(h, archive_info.next_block, SEEK_SET);
                        continue;
                    }
                } else {
                    handle_slots[SLOT_DATA] = out;
                    cleanup_names.partial_output = out_path;
                }
            }
        }
        processed++;
        if (!decode_only) {
            st.files++;
            st.unpacked_total += f.unp_size;
            st.packed_total += f.pack_size;
        }
        if (decode_only)
            message_printf(gb("%wf\n 忽略文件    %-56s"), archive_info.name);
        else if (cmd == 'T')
            message_printf(gb("%wf\n 正在测试    %-56s"), archive_info.name);
        else if (cmd == 'P')
            message_printf(gb("%wf\n ------ 正在打印 %s\n\n"), archive_info.name);
        else
            message_printf(gb("%wf\n 正在解压缩  %-56s"), out_path);

        // Decode.
        data_channel.read_total = data_channel.written_total = 0;
        data_channel.extra_packed = 0;
        data_channel.crc_kind = archive_info.format == 1 ? CHECKSUM_OLD : CHECKSUM_CRC32;
        data_channel.crc = archive_info.format == 1 ? 0 : 0xFFFFFFFFu;
        int generation = (f.head_flags & FILE_ENCRYPTED) && options.password[0] ? f.unp_ver : 0;
        data_channel.cipher = generation;
        if (generation)
            channel_set_cipher(generation);
        data_channel.remaining_packed = f.pack_size;
        data_channel.remaining_output = f.unp_size;
        data_channel.output_aborted = false;
        data_channel.source = h;
        data_channel.destination = out;
        data_channel.no_output = decode_only || cmd == 'T';
        data_channel.no_checksum = decode_only;
        data_channel.strict_write = cmd != 'P';
        data_channel.reader_gone = false;
        data_channel.volume_missing = false;
        if (f.method == '0') {
            copy_stored();
        } else {
            bool file_solid = f.unp_ver <= 15 ? (solid && processed > 1) : (f.head_flags & FILE_SOLID) != 0;
            if (f.unp_ver > 15 && (f.head_flags & FILE_DICT_MASK) != 0)
                large_dictionary = true;
            unpack_file(file_solid, large_dictionary);
        }
        // The decoder may finish before the channel reaches the file's last part, whose
        // header holds the file's CRC and leads on to the next file: the channel moves on
        // through the remaining parts.
        while (data_channel.continued && !data_channel.volume_missing && !data_channel.reader_gone &&
               continue_in_next_volume()) {
        }
        if (data_channel.volume_missing) {
            // The file stops here: its partial output goes, the archive is abandoned.
            if (out > 1) {
                handle_slots[SLOT_DATA] = 0;
                std::string writing = output_write_name(out);
                if (writing.empty()) {
                    host_close(out);
                    host_remove(out_path);
                } else {
                    // Replacing an existing file: the clean-up keeps the old one.
                    cleanup_names.partial_output = out_path;
                    discard_unfinished_outputs(out_path);
                    host_close(out);
                }
            }
            cleanup_names.partial_output.clear();
            count_error(EXIT_WARNING);
            return ArchiveEnd::Abandoned;
        }
        h = data_channel.source > 0 ? data_channel.source : h;
        archive_info.handle = h;
        st.packed_total += data_channel.extra_packed;
        data_channel.strict_write = true;
        if (!decode_only && all_named_found())
            stop = true;
        select_window(2);
        seek_or_die(h, archive_info.next_block, SEEK_SET);
        bool good = true;
        // A file that failed its checksum never replaces the file it would overwrite: the
        // old file stays and the failed output goes. A new file is kept as it came out.
        bool keep_old = false;
        // A file cut short by a reader of P that went away has not failed: it ends there.
        if (!decode_only && !data_channel.reader_gone) {
            uint32_t result = archive_info.format == 1 ? (data_channel.crc & 0xFFFF) : ~data_channel.crc;
            good = result == archive_info.file.file_crc && !archive_info.file_damaged;
            keep_old = !good && out > 1 && !output_write_name(out).empty();
            const char* kept_note = gb("  原文件保持不变");
            const char* log_text = nullptr;
            if (good) {
                if (cmd != 'P')
                    message_printf(gb("%` 完"), 70, cursor_row());
            } else if (archive_info.file.head_flags & FILE_ENCRYPTED) {
                message_printf(gb("%#w\n 被加密了的文件:  CRC 检验失败在 %s (是不是密码不正确呀?)"), archive_info.name);
                log_text = gb("CRC 检验失败 (是不是密码不正确？)");
            } else {
                message_printf(gb("%#w\n %-15s : CRC 失败了"), archive_info.name);
                log_text = gb("CRC 失败了");
            }
            if (!good) {
                if (keep_old)
                    message_printf("%s", kept_note);
                snprintf(log_current_file, sizeof log_current_file, "%s", archive_info.name);
                log_error(3, (std::string(log_text) + (keep_old ? kept_note : "")).c_str());
                raise_exit_status(EXIT_CRC);
                beep(1);
                st.errors++;
            }
        }
        if (out > 1) {
            handle_slots[SLOT_DATA] = 0;
            if (keep_old) {
                discard_output(out);
            } else {
                host_set_file_dos_time_handle(out, archive_info.file.ftime);
                close_or_die(out);
                if (attr & 0x01)
                    host_make_read_only(out_path);
            }
        }
        data_channel.no_output = false;
        cleanup_names.partial_output.clear();
        if (data_channel.reader_gone)
            stop = true;
    }
    return ArchiveEnd::Done;
}

} // namespace

void extract_files()
{
    st = ExtractState{};
    data_channel.reader_gone = false;
    bool first = true;
    // A reader of P that went away ends the command: nothing more can be printed.
    while (!data_channel.reader_gone && next_archive_name()) {
        bool restarted = false;
        for (;;) {
            int h = open_or_report(archive_name, OPEN_READ);
            if (h < 0) {
                raise_exit_status(EXIT_WARNING);
                break;
            }
            forget_asked_password();
            archive_info.handle = h;
            handle_slots[SLOT_ARCHIVE] = h;
            if (identify_archive() == 0) {
                message_printf(gb("%ws\n %-14s 不是 VEX 的压缩包!"), archive_name);
                host_close(h);
                archive_info.handle = handle_slots[SLOT_ARCHIVE] = 0;
                raise_exit_status(EXIT_WARNING);
                break;
            }
            if (archive_info.main_damaged)
                raise_exit_status(EXIT_CRC);
            show_archive_comment();
            seek_or_die(h, int64_t(archive_info.sfx_offset) + (archive_info.format == 2 ? 7 : 0) +
                               archive_info.main_head_size, SEEK_SET);
            if (std_output_mode() && !first)
                message_printf("\n");
            first = false;
            if (CommandCode[0] == 'T')
                message_printf(gb("%ws\n 正在测试压缩包: %s"), archive_name);
            else if (CommandCode[0] != 'P')
                message_printf(gb("%ws\n 正在解压文件,从 %s"), archive_name);
            if (std_output_mode() && CommandCode[0] != 'P')
                message_printf("\n");
            ArchiveEnd end = extract_archive(!restarted);
            if (archive_tail_damaged)
                count_error(EXIT_CRC);
            unpack_end_archive();
            if (archive_info.handle > 0)
                host_close(archive_info.handle);
            archive_info.handle = handle_slots[SLOT_ARCHIVE] = 0;
            if (end != ArchiveEnd::Restart)
                break;
            restarted = true;
        }
    }
    // A reader of P that went away has ended the command quietly: no summary follows.
    if (CommandCode[0] != CMD_VIEW_EXTRACTED && !data_channel.reader_gone) {
        select_window(1);
        if (st.files == 0 && st.dirs == 0) {
            message_printf(gb("%ws%#g\n 没有文件"));
            raise_exit_status(EXIT_WARNING);
        } else if (st.errors == 0) {
            message_printf(gb("%#g\n 全通过"));
        } else {
            message_printf(gb("%#w\n 总共发现错误: %ld"), st.errors);
            if (shell_mode)
                wait_for_key(20000);
        }
    }
    forget_asked_password();
}

// The parts of a file in consecutive volumes form one stream: a read goes on in the next
// volume where a part ends, so the decoders and the cipher (whose blocks may straddle a
// volume change) see the same bytes in the same reads as from a single archive. Only the
// end of the file's data, or of a volume cut short, gives fewer bytes than asked.
long read_packed(uint8_t* buffer, long count)
{
    long delivered = 0;
    for (;;) {
        while (data_channel.remaining_packed == 0 && data_channel.continued && data_channel.source != -1)
            if (!continue_in_next_volume())
                break;
        if (delivered >= count || data_channel.remaining_packed == 0 || data_channel.source == -1)
            break;
        uint32_t n = uint32_t(count - delivered);
        if (data_channel.remaining_packed < n)
            n = data_channel.remaining_packed;
        long r = read_or_die(data_channel.source, buffer + delivered, n);
        data_channel.read_total += uint64_t(r);
        delivered += r;
        data_channel.remaining_packed -= uint32_t(r);
        if (uint32_t(r) < n)
            break;  // the volume ends early
    }
    if (delivered > 0 && data_channel.cipher)
        channel_decrypt(buffer, delivered);
    return delivered;
}

long write_unpacked(const uint8_t* buffer, long count)
{
    if (count <= 0)
        return count;
    if (!data_channel.no_output && !data_channel.reader_gone) {
        long w;
        if (data_channel.destination == 1) {
            w = host_stdout_write_raw(buffer, size_t(count));
            if (w < 0 && errno == EPIPE) {
                // The reader of standard output went away: stop quietly.
                data_channel.reader_gone = true;
                data_channel.remaining_output = 0;
                w = count;
            } else if (w < 0) {
                fatal_exit(ERR_WRITE, EXIT_WRITE);
            }
        } else {
            w = host_write(data_channel.destination, buffer, size_t(count));
        }
        if ((data_channel.strict_write || data_channel.destination != 1) && w != count)
            fatal_exit(ERR_WRITE, EXIT_WRITE);
    }
    data_channel.written_total += uint32_t(count);
    if (!data_channel.no_checksum)
        data_channel.crc = checksum(data_channel.crc, buffer, size_t(count), data_channel.crc_kind);
    return count;
}

void copy_stored()
{
    static uint8_t buffer[8192 + 16];  // room for a whole last cipher block
    for (;;) {
        long n = read_packed(buffer, 8192);
        if (n <= 0)
            break;
        if (data_channel.remaining_output < uint32_t(n))
            n = long(data_channel.remaining_output);
        write_unpacked(buffer, n);
        data_channel.remaining_output -= uint32_t(n);
        if (data_channel.output_aborted || data_channel.reader_gone)
            break;
    }
}
