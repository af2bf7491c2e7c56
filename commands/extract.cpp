// Extract (E, X), test (T) and print (P). The command walks the archive names; each
// archive is a walk over its file blocks (the volumes of a set included), and each entry
// of the walk goes through the same steps:
//
//   facts     the selection, the password, the output path and the file already there
//   decision  decide_entry (commands/entry_decision.h): pass over, decode only, create a
//             directory, name a label, extract, test or print, with the refusals first
//   set-up    the output (a file, standard output or none) and the channel for the file
//   decode    copy_stored or unpack_file over the channel, then on to the file's last part
//   finish    the checksum report and its log line, the file's time, close or discard,
//             the read-only attribute
#include "commands/commands.h"
#include "archive/archive.h"
#include "archive/checksum.h"
#include "archive/state.h"
#include "archive/volumes.h"
#include "commands/channels.h"
#include "commands/entry_decision.h"
#include "commands/parallel_unpack.h"
#include "commands/state.h"
#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/memory.h"
#include "frame/log.h"
#include "frame/names.h"
#include "frame/options.h"
#include "frame/state.h"
#include "frame/threads.h"
#include "services/progress.h"
#include "host/host.h"
#include "services/authenticity.h"
#include "services/comments.h"
#include "ui/message.h"
#include "ui/state.h"
#include "ui/toolkit.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

ExtractChannel extract_channel;
uint32_t unpack_output_cap = 0;
ViewFeed view_feed;

namespace {

// One run of the command: its channel, the counters of the summary, the password state.
struct ExtractRun {
    char command = 0;  // CommandCode[0]
    ExtractChannel& channel;
    uint32_t files = 0, dirs = 0, errors = 0;
    uint64_t unpacked_total = 0, packed_total = 0;
    int password_state = 0;  // 0 given or not needed, 1 asked (not solid), 2 asked for all
    // Several threads decode the small files of a non-solid archive ahead of the walk
    // (commands/parallel_unpack.h); 1: every file decodes at its turn.
    unsigned threads = 1;
    std::unique_ptr<ParallelUnpacker> pool;
    UnpackAhead* ahead = nullptr;  // the read-ahead of the archive being walked, if any
};

// One archive of the walk (its volumes included).
struct ArchiveWalk {
    int handle = 0;                 // the archive or its current volume
    uint32_t processed = 0;         // files decoded, also those decoded only for the stream
    bool first_block = true;
    bool large_dictionary = false;  // once set, the rest of the archive takes the paged decoder
    bool stop = false;              // every named file is done, or the reader of P went away
    bool viewing = false;           // the viewer is open on the file being extracted
};

// The entry being processed, beyond its header.
struct Entry {
    std::string out_path;  // the overwrite prompt may rename it
    uint32_t attr = 0;     // entry_attributes
    bool solid = false;
    EntryAction action = EntryAction::Skip;
    int output = 0;        // 0 none, 1 standard output, above 1 the output file
    bool path_too_long = false;  // the output path does not fit this host
};

// How the walk goes on after an entry.
enum class EntryEnd {
    Skip,       // the walk seeks to the next block
    Next,       // the file was decoded: the walk is at the next block already
    Abandoned,  // the file's next volume is missing: the archive ends here
};

void forget_asked_password(ExtractRun& run)
{
    if (run.password_state != 0) {
        memset(options.password, 0, sizeof options.password);
        run.password_state = 0;
    }
}

void count_error(ExtractRun& run, uint16_t status)
{
    run.errors++;
    raise_exit_status(status);
}

// The file at the output path, for -f and -u: its DOS date and time against the entry's,
// compared as unsigned numbers.
struct ExistingFile {
    bool exists = false;
    bool not_older = false;
};

ExistingFile existing_file(const std::string& path, uint32_t ftime)
{
    HostFileInfo info;
    ExistingFile e;
    e.exists = host_file_info(path, info) == 0;
    e.not_older = e.exists && info.dos_time >= ftime;
    return e;
}

void ask_password(const char* name)
{
    beep(0);
    if (password_dialog(1, name) != 1)
        fatal_exit(ERR_NONE, EXIT_BREAK);
}

void check_password(ExtractRun& run, bool solid)
{
    if (!(archive_info.file.head_flags & FILE_ENCRYPTED))
        return;
    if (!options.password[0]) {
        ask_password(archive_info.name);
        run.password_state = solid ? 2 : 1;
        return;
    }
    if (run.password_state == 1) {
        save_screen();
        std::string q = format_message(gb("%%^%%#r%-12s - 您使用正确的密码了吗 ?"), {escape_percent(archive_info.name)});
        dialog(4, gb("被加密了的文件"), {q.c_str(), gb("_是 _不_全 ")});
        restore_screen();
        if (last_choice == 2)
            ask_password(archive_info.name);
        else if (last_choice == 3)
            run.password_state = 2;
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
int open_output(std::string& path, uint32_t attr)
{
    return create_output(path, int(attr & OUTPUT_ATTRIBUTES), options.overwrite);
}

// The parts of a split file are the first blocks of the following volumes, which the
// archive floor opens as the walk goes on.
bool next_volume_part(ExtractChannel& c, void*)
{
    uint64_t before = volume_extra_packed;
    int h = open_next_volume(true);
    if (h <= 0)
        return false;
    c.source = h;
    c.remaining_packed = archive_info.file.pack_size;
    c.continued = archive_info.file.head_flags & FILE_SPLIT_AFTER;
    c.extra_packed += volume_extra_packed - before;
    return true;
}

// Facts: what the decision needs of the entry whose header was just read. The password is
// asked for a selected file before the file system is looked at.
EntryFacts gather_facts(ExtractRun& run, Entry& e)
{
    const FileHeader& f = archive_info.file;
    EntryFacts facts;
    facts.command = run.command;
    facts.head_flags = f.head_flags;
    facts.attr = e.attr;
    facts.unp_ver = f.unp_ver;
    facts.solid = e.solid;
    facts.selected = entry_selected(matches_file_list(0) != 0, f.head_flags, archive_info.file_damaged);
    facts.freshen = options.freshen;
    facts.update = options.update;
    if (facts.selected)
        check_password(run, e.solid);
    e.out_path = output_path_for(archive_info.name);
    if (facts.selected && (run.command == 'X' || run.command == 'E')) {
        facts.unsafe_path = passes_through_link(e.out_path) || safe_relative_name(archive_info.name).empty();
        if (!facts.unsafe_path && (facts.freshen || facts.update) && !(e.attr & ATTR_DIRECTORY_OR_LABEL)) {
            ExistingFile old = existing_file(e.out_path, f.ftime);
            facts.exists = old.exists;
            facts.not_older = old.not_older;
        }
    }
    // An output path this host does not hold whole is not made (T and P make none).
    facts.path_too_long = (run.command == 'X' || run.command == 'E') &&
                          (e.out_path.size() > HOST_PATH_MAX || archive_info.stored_name.size() > HOST_PATH_MAX);
    e.path_too_long = facts.path_too_long;
    return facts;
}

// Directories and volume labels: nothing is decoded for them.
void make_entry(ExtractRun& run, const Entry& e, const EntryDecision& d)
{
    if (d.counts_directory)
        run.dirs++;
    if (d.action == EntryAction::TestEntry) {
        message_printf(gb("%wf\n 正在测试    %-56s Ok"), archive_info.name);
    } else if (d.action == EntryAction::Label) {
        // The host has no volume labels: nothing is created.
        if (options.labels)
            message_printf(gb("%wf\n 卷标 %s 无法在本系统上建立"), archive_info.name);
    } else if (d.action == EntryAction::Directory) {
        if (e.path_too_long || (!make_directory(e.out_path) && !host_is_directory(e.out_path))) {
            message_printf(gb("%wf%#w\n 无法创建指定的子目录,为  %s"), archive_info.name);
            raise_exit_status(EXIT_WARNING);
        } else {
            message_printf(gb("%wf\n 正在创建    %-56s"), archive_info.name);
        }
    }
}

// The view command's output: a new "$VEX$_XXXXXX" directory of the work directory, and in
// it the file under the last component of its stored name as extraction reduces it, so
// that nothing is written outside that directory. Both are marked for the clean-up, which
// removes them however the program ends. -1 when the stored name leaves nothing to name
// the file by.
int open_view_output(Entry& e)
{
    std::string name = name_part(safe_relative_name(archive_info.name).c_str());
    if (name.empty())
        return -1;
    std::string dir;
    for (uint32_t n = 0;; n++) {
        dir = temp_name_candidate(temp_directory, n);
        if (host_mkdir(dir) == 0)
            break;
        if (host_errno() != EEXIST || n >= 26u * 26 * 26 * 26 * 26) {
            std::string text = format_message(gb("程序无法创建: %s"), {escape_percent(dir)});
            message_box(gb("错 误"), text.c_str(), 4);
            fatal_exit(ERR_NONE, EXIT_FATAL);
        }
    }
    cleanup_names.viewer_temp_dir = dir;
    e.out_path = dir + "\\" + name;
    cleanup_names.viewer_temp = e.out_path;
    int h = create_or_die(e.out_path.c_str(), 0);
    handle_slots[SLOT_DATA] = h;
    return h;
}

// Set-up, the output: none for T and a file only decoded, standard output for P, the
// output file for E and X. A file whose output cannot be had is decoded only in a solid
// archive; false when it is passed over.
bool open_entry_output(ExtractRun& run, ArchiveWalk& walk, Entry& e)
{
    const FileHeader& f = archive_info.file;
    if (f.method != '0' && f.unp_ver > 15 && (walk.large_dictionary || (f.head_flags & FILE_DICT_MASK) != 0))
        check_paged_window_memory();
    if (e.action == EntryAction::Print)
        e.output = 1;
    if (e.action != EntryAction::Extract)
        return true;
    if (run.command == CMD_VIEW_EXTRACTED) {
        e.output = open_view_output(e);
        if (e.output > 0)
            return true;
        e.output = 0;
        e.action = EntryAction::DecodeOnly;
        return e.solid;
    }
    int out = open_output(e.out_path, e.attr);
    if (out >= 0) {
        e.output = out;
        handle_slots[SLOT_DATA] = out;
        cleanup_names.partial_output = e.out_path;
        return true;
    }
    if (out == -1) {
        message_printf(gb("%wf%#w\n 无法进行创建: %s"), e.out_path);
        count_error(run, EXIT_WARNING);
    }
    if (all_named_found())
        walk.stop = true;
    e.action = EntryAction::DecodeOnly;
    return e.solid;
}

// Set-up, the counts and the line that names the file.
void announce_file(ExtractRun& run, ArchiveWalk& walk, const Entry& e)
{
    const FileHeader& f = archive_info.file;
    walk.processed++;
    if (e.action != EntryAction::DecodeOnly) {
        run.files++;
        run.unpacked_total += f.unp_size;
        run.packed_total += f.pack_size;
    }
    if (e.action == EntryAction::DecodeOnly)
        message_printf(gb("%wf\n 忽略文件    %-56s"), archive_info.name);
    else if (run.command == 'T')
        message_printf(gb("%wf\n 正在测试    %-56s"), archive_info.name);
    else if (run.command == 'P')
        message_printf(gb("%wf\n ------ 正在打印 %s\n\n"), archive_info.name);
    else if (run.command == CMD_VIEW_EXTRACTED)
        walk.viewing = view_feed.begin && view_feed.begin(e.out_path, archive_name, archive_info.name, f.unp_size);
    else
        message_printf(gb("%wf\n 正在解压缩  %-56s"), e.out_path);
}

// Set-up, the channel: the file's data from the current block of the walk, its checksum,
// cipher and output.
void set_up_channel(ExtractRun& run, const ArchiveWalk& walk, const Entry& e)
{
    const FileHeader& f = archive_info.file;
    ExtractChannel& c = run.channel;
    bool decode_only = e.action == EntryAction::DecodeOnly;
    channel_begin_file(c, walk.handle, f.pack_size, f.unp_size,
                       archive_info.format == 1 ? CHECKSUM_OLD : CHECKSUM_CRC32);
    int generation = (f.head_flags & FILE_ENCRYPTED) && options.password[0] ? f.unp_ver : 0;
    channel_set_cipher(c, generation, options.password);
    c.destination = e.output;
    c.no_output = decode_only || run.command == 'T';
    c.no_checksum = decode_only;
    c.strict_write = run.command != 'P';
    c.on_written = nullptr;
    if (run.command == CMD_VIEW_EXTRACTED && walk.viewing && !decode_only)
        c.on_written = view_feed.written;
}

// Decode: the decoder the header asks for. A 1.5 file continues the stream when the
// archive is solid and a file came before it; a 2.0 file says so in its flags.
void decode_file(ExtractRun& run, ArchiveWalk& walk, const Entry& e)
{
    const FileHeader& f = archive_info.file;
    ExtractChannel& c = run.channel;
    if (run.ahead)
        run.ahead->read_ahead(walk.handle, walk.large_dictionary);
    if (f.method == '0') {
        copy_stored(c);
    } else {
        bool file_solid = f.unp_ver <= 15 ? (e.solid && walk.processed > 1) : (f.head_flags & FILE_SOLID) != 0;
        if (f.unp_ver > 15 && (f.head_flags & FILE_DICT_MASK) != 0)
            walk.large_dictionary = true;
        std::unique_ptr<UnpackJob> job;
        if (run.ahead && !file_solid && !c.continued)
            job = run.ahead->take(unpack_key_of_current(walk.large_dictionary, c.output_cap));
        if (job)
            replay_unpack_job(c, *job);
        else
            unpack_file(c, f.unp_ver, file_solid, walk.large_dictionary);
    }
    channel_reach_last_part(c);
}

// A file whose next volume is missing stops there: its partial output goes (an existing
// file it would replace stays).
void drop_partial_output(const Entry& e)
{
    int out = e.output;
    if (out > 1) {
        handle_slots[SLOT_DATA] = 0;
        std::string writing = output_write_name(out);
        if (writing.empty()) {
            host_close(out);
            host_remove(e.out_path);
        } else {
            // Replacing an existing file: the clean-up keeps the old one.
            std::string path = e.out_path;
            cleanup_names.partial_output = path;
            discard_unfinished_outputs(path);
            host_close(out);
        }
    }
    cleanup_names.partial_output.clear();
}

// Finish: the checksum report and its log line for a file that was extracted, tested or
// printed, then the output file's time and its close (or its discard), and read-only last.
// The header is that of the file's last part, which holds the file's CRC.
void finish_file(ExtractRun& run, const Entry& e)
{
    ExtractChannel& c = run.channel;
    bool decode_only = e.action == EntryAction::DecodeOnly;
    int out = e.output;
    bool good = true;
    // A file that failed its checksum never replaces the file it would overwrite: the
    // old file stays and the failed output goes. A new file is kept as it came out.
    bool keep_old = false;
    // A file cut short by a reader of P that went away has not failed: it ends there.
    if (!decode_only && !c.reader_gone) {
        uint32_t result = archive_info.format == 1 ? (c.crc & 0xFFFF) : ~c.crc;
        good = result == archive_info.file.file_crc && !archive_info.file_damaged;
        keep_old = !good && out > 1 && !output_write_name(out).empty();
        const char* kept_note = gb("  原文件保持不变");
        const char* log_text = nullptr;
        if (good) {
            if (run.command != 'P')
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
                message_printf("%s", program_text(kept_note));
            snprintf(log_current_file, sizeof log_current_file, "%s", archive_info.name);
            log_error(3, (std::string(log_text) + (keep_old ? kept_note : "")).c_str());
            raise_exit_status(EXIT_CRC);
            beep(1);
            run.errors++;
        }
    }
    if (out > 1) {
        handle_slots[SLOT_DATA] = 0;
        if (keep_old) {
            discard_output(out);
        } else {
            host_set_file_dos_time_handle(out, archive_info.file.ftime);
            close_or_die(out);
            if (e.attr & ATTR_READ_ONLY)
                host_make_read_only(e.out_path);
        }
    }
    c.no_output = false;
    cleanup_names.partial_output.clear();
}

// The view command's end of a file: the viewer once more on the complete file unless the
// user left it, then the file and its directory go. There is no report of a good file; a
// file the user saw to its end that failed its checksum is reported in a box, since what
// was shown is not what was stored.
void finish_view(ExtractRun& run, ArchiveWalk& walk, Entry& e)
{
    ExtractChannel& c = run.channel;
    bool left = c.output_aborted;
    c.on_written = nullptr;
    if (e.output > 1) {
        handle_slots[SLOT_DATA] = 0;
        host_close(e.output);
    }
    bool made = e.output > 1;
    e.output = 0;
    if (walk.viewing && view_feed.end)
        view_feed.end();
    walk.viewing = false;
    if (made) {
        host_remove(e.out_path);
        host_rmdir(cleanup_names.viewer_temp_dir);
        cleanup_names.viewer_temp.clear();
        cleanup_names.viewer_temp_dir.clear();
    }
    bool decode_only = e.action == EntryAction::DecodeOnly;
    if (!decode_only && !left && !c.volume_missing) {
        uint32_t result = archive_info.format == 1 ? (c.crc & 0xFFFF) : ~c.crc;
        if (result != archive_info.file.file_crc || archive_info.file_damaged) {
            bool enciphered = archive_info.file.head_flags & FILE_ENCRYPTED;
            std::string text =
                format_message(enciphered ? gb("%%^%%#e被加密了的文件:  CRC 检验失败在 %s (是不是密码不正确呀?)\n")
                                          : gb("%%^%%#e %-15s : CRC 失败了\n"),
                               {escape_percent(archive_info.name)});
            snprintf(log_current_file, sizeof log_current_file, "%s", archive_info.name);
            log_error(3, enciphered ? gb("CRC 检验失败 (是不是密码不正确？)") : gb("CRC 失败了"));
            raise_exit_status(EXIT_CRC);
            beep(1);
            run.errors++;
            timed_message_box(gb("错 误"), text.c_str(), 4, 20000);
        }
    }
    c.no_output = false;
}

// A file entry: set-up, decode, finish.
EntryEnd extract_file(ExtractRun& run, ArchiveWalk& walk, Entry& e)
{
    if (!open_entry_output(run, walk, e))
        return EntryEnd::Skip;
    announce_file(run, walk, e);
    set_up_channel(run, walk, e);
    decode_file(run, walk, e);
    ExtractChannel& c = run.channel;
    if (run.command == CMD_VIEW_EXTRACTED)
        finish_view(run, walk, e);
    if (c.volume_missing) {
        // The file stops here: its partial output goes, the archive is abandoned.
        drop_partial_output(e);
        count_error(run, EXIT_WARNING);
        return EntryEnd::Abandoned;
    }
    walk.handle = c.source > 0 ? c.source : walk.handle;
    archive_info.handle = walk.handle;
    run.packed_total += c.extra_packed;
    c.strict_write = true;
    if (e.action != EntryAction::DecodeOnly && all_named_found())
        walk.stop = true;
    seek_or_die(walk.handle, archive_info.next_block, SEEK_SET);
    if (run.command == CMD_VIEW_EXTRACTED)
        return EntryEnd::Next;
    select_window(2);
    finish_file(run, e);
    if (c.reader_gone)
        walk.stop = true;
    return EntryEnd::Next;
}

// One entry of the walk, its header just read and the walk at its packed data.
EntryEnd extract_entry(ExtractRun& run, ArchiveWalk& walk)
{
    Entry e;
    e.solid = archive_info.solid;
    e.attr = entry_attributes(archive_info.file);
    EntryFacts facts = gather_facts(run, e);
    EntryDecision d = decide_entry(facts);
    if (d.cannot_create) {
        message_printf(gb("%wf%#w\n 无法进行创建: %s"), e.out_path);
        count_error(run, EXIT_WARNING);
    }
    if (d.unknown_method) {
        message_printf(gb("%#w%wf\n %s: 用不知道的方法"), archive_info.name);
        count_error(run, EXIT_WARNING);
    }
    e.action = d.action;
    switch (d.action) {
    case EntryAction::Skip:
        return EntryEnd::Skip;
    case EntryAction::Ignore:
        message_printf(gb("%wf\n 忽略文件    %-56s"), archive_info.name);
        return EntryEnd::Skip;
    case EntryAction::TestEntry:
    case EntryAction::Label:
    case EntryAction::Directory:
        make_entry(run, e, d);
        return EntryEnd::Skip;
    case EntryAction::DecodeOnly:
    case EntryAction::Extract:
    case EntryAction::Test:
    case EntryAction::Print:
        break;
    }
    return extract_file(run, walk, e);
}

// Processes the archive that is open in archive_info: its file blocks one by one, on
// through the volumes of a set.
enum class ArchiveEnd { Done, Restart, Abandoned };

// The files of a non-solid archive that is not part of a set are independent of each other:
// T, X and E decode them ahead on the workers. (P writes to a reader that may go away, and
// the viewer is fed as the file decodes: those stay one file after the other.)
bool decodes_ahead(const ExtractRun& run)
{
    return run.threads > 1 && (run.command == 'T' || run.command == 'X' || run.command == 'E') &&
           archive_info.format == 2 && !archive_info.solid && !(archive_info.main_flags & MAIN_VOLUME);
}

// The run's read-ahead for the time of one archive.
struct AheadInUse {
    ExtractRun& run;
    std::optional<UnpackAhead> ahead;
    explicit AheadInUse(ExtractRun& r) : run(r)
    {
        if (!decodes_ahead(run))
            return;
        if (!run.pool)
            run.pool = std::make_unique<ParallelUnpacker>(run.threads);
        ahead.emplace(*run.pool, run.pool->workers());
        run.ahead = &*ahead;
    }
    ~AheadInUse() { run.ahead = nullptr; }
};

ArchiveEnd extract_archive(ExtractRun& run, bool may_restart)
{
    AheadInUse ahead(run);
    ArchiveWalk walk;
    walk.handle = archive_info.handle;
    ExtractChannel& c = run.channel;
    reset_found_count();
    c.continued = false;
    channel_begin_archive(c);
    while (!walk.stop) {
        long got = read_block(BLOCK_FILE);
        if (got <= 0 && !c.continued)
            break;
        FileHeader& f = archive_info.file;
        // A solid archive whose first file goes on from an earlier volume was named in the
        // middle of its set.
        if (got > 0 && (f.head_flags & FILE_SPLIT_BEFORE) && archive_info.solid && walk.first_block) {
            HostFileInfo origin;
            if (host_handle_info(walk.handle, origin) != 0)
                origin = HostFileInfo{};
            host_close(walk.handle);
            archive_info.handle = handle_slots[SLOT_ARCHIVE] = 0;
            return find_first_volume(origin, may_restart) ? ArchiveEnd::Restart : ArchiveEnd::Abandoned;
        }
        if (got > 0)
            walk.first_block = false;
        if (got <= 0 && c.continued) {
            // The end-of-archive report of a volume cut short counts before the next one
            // is opened (which forgets it).
            if (archive_tail_damaged)
                count_error(run, EXIT_CRC);
            walk.handle = open_next_volume(false);
            if (walk.handle <= 0) {
                count_error(run, EXIT_WARNING);
                return ArchiveEnd::Abandoned;
            }
            // The walk goes on with the next volume's first block, which the open has read.
            seek_or_die(walk.handle, archive_info.block_start, SEEK_SET);
            continue;
        }
        c.continued = f.head_flags & FILE_SPLIT_AFTER;
        uint32_t data_start = archive_info.next_block - f.pack_size;
        seek_or_die(walk.handle, data_start, SEEK_SET);
        c.no_output = false;
        if (archive_info.file_damaged) {
            // A damaged header: its file is skipped and counts as an error.
            count_error(run, EXIT_CRC);
            if (!archive_info.solid) {
                seek_or_die(walk.handle, archive_info.next_block, SEEK_SET);
                continue;
            }
        }
        EntryEnd end = extract_entry(run, walk);
        if (end == EntryEnd::Abandoned)
            return ArchiveEnd::Abandoned;
        if (end == EntryEnd::Skip)
            seek_or_die(walk.handle, archive_info.next_block, SEEK_SET);
    }
    return ArchiveEnd::Done;
}

} // namespace

void extract_files()
{
    ExtractRun run{CommandCode[0], extract_channel};
    run.threads = worker_thread_count();
    progress_reset();
    if (run.command != CMD_VIEW_EXTRACTED)
        setup_progress_screen(1);
    if (memory_unpack_short()) {
        message_box(gb("错 误"), gb("没有足够的内存进行文件解压缩"), 4);
        fatal_exit(ERR_NONE, EXIT_MEMORY);
    }
    ExtractChannel& c = run.channel;
    c.reader_gone = false;
    c.next_part = next_volume_part;
    c.next_part_context = nullptr;
    c.output_cap = unpack_output_cap;
    volume_authenticity_report = check_authenticity;
    c.show_progress = true;
    bool first = true;
    // A reader of P that went away ends the command: nothing more can be printed.
    while (!c.reader_gone && next_archive_name()) {
        bool restarted = false;
        for (;;) {
            int h = open_or_report(archive_name, OPEN_READ);
            if (h < 0) {
                raise_exit_status(EXIT_WARNING);
                break;
            }
            forget_asked_password(run);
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
            check_authenticity(1);
            seek_or_die(h, int64_t(archive_info.sfx_offset) + (archive_info.format == 2 ? 7 : 0) +
                               archive_info.main_head_size, SEEK_SET);
            if (std_output_mode() && !first)
                message_printf("\n");
            first = false;
            if (run.command == 'T')
                message_printf(gb("%ws\n 正在测试压缩包: %s"), archive_name);
            else if (run.command != 'P')
                message_printf(gb("%ws\n 正在解压文件,从 %s"), archive_name);
            if (std_output_mode() && run.command != 'P')
                message_printf("\n");
            ArchiveEnd end = extract_archive(run, !restarted);
            if (archive_tail_damaged)
                count_error(run, EXIT_CRC);
            // A restart leaves this volume for the first one of its set, which reports.
            if (end != ArchiveEnd::Restart)
                check_authenticity(0);
            channel_end_archive(c);
            if (archive_info.handle > 0)
                host_close(archive_info.handle);
            archive_info.handle = handle_slots[SLOT_ARCHIVE] = 0;
            if (end != ArchiveEnd::Restart)
                break;
            restarted = true;
        }
    }
    // A reader of P that went away has ended the command quietly: no summary follows.
    if (run.command != CMD_VIEW_EXTRACTED && !c.reader_gone) {
        select_window(1);
        if (run.files == 0 && run.dirs == 0) {
            message_printf(gb("%ws%#g\n 没有文件"));
            raise_exit_status(EXIT_WARNING);
        } else if (run.errors == 0) {
            message_printf(gb("%#g\n 全通过"));
        } else {
            message_printf(gb("%#w\n 总共发现错误: %ld"), run.errors);
            if (shell_mode)
                wait_for_key(20000);
        }
    }
    c.show_progress = false;
    forget_asked_password(run);
}
