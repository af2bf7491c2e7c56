// C (archive comment) and CF (file comments): the archive is rewritten into a temporary
// archive, which takes its place at the end, as every update does; and the archive comment
// that the add commands write into the main header.
//
// The archive comment lies in the main header's extra region: the blocks of the old region
// that are not comments come first, then the comment block with the text packed by the 2.0
// method (search depth 250, non-solid, no cipher: the bytes of a non-solid file of the same
// text at level 4 when the compressor's window is fresh). A file comment is a stored comment
// block after the other blocks inside its file header.
//
// Before anything is written the whole archive is walked: an archive that the rewrite could
// not copy whole (a damaged or cut header, an archive cut short) is refused as damaged and
// left alone.
#include "update/comment_update.h"
#include "update/finish.h"

#include "archive/archive.h"
#include "archive/checksum.h"
#include "archive/state.h"
#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/names.h"
#include "frame/options.h"
#include "frame/state.h"
#include "host/bytes.h"
#include "host/host.h"
#include "pack/pack_codec.h"
#include "services/comment_editor.h"
#include "services/comments.h"
#include "ui/message.h"
#include "ui/toolkit.h"
#include "update/update.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t HEADER_SIZE_MAX = 0xFFFF;

uint16_t text_crc(const std::vector<uint8_t>& text)
{
    return uint16_t(~checksum(0xFFFFFFFFu, text.data(), text.size(), CHECKSUM_CRC32));
}

// A comment block: its 13-byte header (with its CRC) and data.
std::vector<uint8_t> comment_block(const std::vector<uint8_t>& data, const std::vector<uint8_t>& text, uint8_t unp_ver,
                                   uint8_t method)
{
    std::vector<uint8_t> b(13);
    b[2] = BLOCK_COMMENT;
    store_le16(&b[5], uint16_t(13 + data.size()));
    store_le16(&b[7], uint16_t(text.size()));
    b[9] = unp_ver;
    b[10] = method;
    store_le16(&b[11], text_crc(text));
    store_le16(&b[0], uint16_t(~checksum(0xFFFFFFFFu, &b[2], 11, CHECKSUM_CRC32)));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// The archive comment block of the text, packed by z with its hooks and channels set
// aside for the time of the packing (the window keeps what the packing leaves).
std::vector<uint8_t> archive_comment_block(Compressor& z, const std::vector<uint8_t>& text)
{
    BlockHooks hooks = z.coder.hooks;
    ReadSourceFn read_source = z.read_source;
    void* read_context = z.read_context;
    auto write_packed = z.coder.bits.write_packed;
    void* write_context = z.coder.bits.write_context;
    z.coder.hooks = BlockHooks{};
    std::vector<uint8_t> packed = pack_memory(z, text.data(), text.size(), 4);
    z.coder.hooks = hooks;
    z.read_source = read_source;
    z.read_context = read_context;
    z.coder.bits.write_packed = write_packed;
    z.coder.bits.write_context = write_context;
    return comment_block(packed, text, 20, 0x34);
}

// The blocks inside a header's extent [from, to) of the archive h that are not comment
// blocks. A block below 7 bytes or one that passes the extent ends the walk: the bytes from
// it to the end of the extent are dropped.
std::vector<uint8_t> blocks_without_comments(int h, int64_t from, int64_t to)
{
    std::vector<uint8_t> kept;
    if (to <= from)
        return kept;
    std::vector<uint8_t> bytes(size_t(to - from));
    seek_or_die(h, from, SEEK_SET);
    bytes.resize(size_t(read_fully(h, bytes.data(), bytes.size())));
    size_t pos = 0;
    while (pos + 7 <= bytes.size()) {
        size_t size = load_le16(&bytes[pos + 5]);
        if (size < 7 || pos + size > bytes.size())
            break;
        if (bytes[pos + 2] != BLOCK_COMMENT)
            kept.insert(kept.end(), bytes.begin() + long(pos), bytes.begin() + long(pos + size));
        pos += size;
    }
    return kept;
}

int64_t old_main_region_start() { return int64_t(archive_info.sfx_offset) + 7 + 13; }
int64_t old_main_region_end() { return int64_t(archive_info.sfx_offset) + 7 + archive_info.main_head_size; }

// The main header's extra region with the text as its archive comment (none for an empty
// text): the blocks of the old archive's region (old > 0) other than comments, then the
// comment block. False when the main header would pass 65535 bytes.
bool main_region_with_comment(int old, Compressor& z, const std::vector<uint8_t>& text, std::vector<uint8_t>& region)
{
    region.clear();
    if (old > 0)
        region = blocks_without_comments(old, old_main_region_start(), old_main_region_end());
    if (!text.empty()) {
        std::vector<uint8_t> block = archive_comment_block(z, text);
        region.insert(region.end(), block.begin(), block.end());
    }
    return 13 + region.size() <= HEADER_SIZE_MAX;
}

// The main header of archive_info (authenticity and recovery flags cleared, av_pos 0), its
// size and comment flag from the region, then the region.
void write_main_with_region(int out, const std::vector<uint8_t>& region, bool commented)
{
    MainHeader& m = archive_info.main;
    m.head_flags &= uint16_t(~(MAIN_AUTHENTICITY | MAIN_RECOVERY | MAIN_COMMENT));
    if (commented)
        m.head_flags |= MAIN_COMMENT;
    m.reserved = 0;
    m.av_pos = 0;
    m.head_size = uint16_t(13 + region.size());
    write_block(BLOCK_MAIN, out);
    if (!region.empty())
        write_or_die(out, region.data(), region.size());
}

[[noreturn]] void damaged_archive() { fatal_exit(ERR_DAMAGED, EXIT_CRC); }

// Walks every block of the open archive after its main header: a file header with a wrong
// CRC or a size that does not hold its name, a block with a data size and a header below
// 11 bytes, a block that the end of the file cuts, a header that cannot be read: the
// archive is damaged. The archive is left positioned after its main header.
void check_whole_archive()
{
    int h = archive_info.handle;
    int64_t file_size = host_file_size(h);
    if (old_main_region_end() > file_size)
        damaged_archive();
    seek_or_die(h, old_main_region_end(), SEEK_SET);
    for (;;) {
        if (read_block(0) <= 0)
            break;
        uint32_t start = archive_info.block_start;
        if ((last_block_flags() & FLAG_ADD_SIZE) && last_block_size() < 11)
            damaged_archive();
        if (last_block_type() == BLOCK_FILE) {
            seek_or_die(h, start, SEEK_SET);
            if (read_block(BLOCK_FILE) <= 0)
                damaged_archive();
            const FileHeader& f = archive_info.file;
            if (f.head_size < 32 + f.name_size || archive_info.file_damaged)
                damaged_archive();
        }
        if (int64_t(archive_info.next_block) > file_size)
            damaged_archive();
        seek_or_die(h, archive_info.next_block, SEEK_SET);
    }
    if (archive_tail_damaged || int64_t(archive_info.block_start) < file_size)
        damaged_archive();
    seek_or_die(h, old_main_region_end(), SEEK_SET);
}

// Copies the blocks of the old archive from its current position to its end as every
// update keeps them: each file entry through file_entry (given the header's position, with
// the header read into archive_info), a subblock when the block before it was copied,
// other blocks unless they are the authenticity block, the recovery record or flagged to
// be dropped on a rewrite.
template <typename FileStep>
void copy_blocks(ArchiveWriter& w, FileStep&& file_entry)
{
    int h = w.old;
    bool previous_copied = false;
    for (;;) {
        if (read_block(0) <= 0)
            break;
        uint8_t type = last_block_type();
        uint32_t start = archive_info.block_start;
        if (type == BLOCK_FILE) {
            seek_or_die(h, start, SEEK_SET);
            if (read_block(BLOCK_FILE) <= 0)
                damaged_archive();
            file_entry(start);
            previous_copied = true;
        } else {
            bool copy = type == BLOCK_SUB ? previous_copied
                                          : !(last_block_flags() & FLAG_DROP_ON_REWRITE) && type != BLOCK_AV &&
                                                type != BLOCK_RECOVERY;
            if (copy)
                copy_kept_block(w, start);
            previous_copied = copy;
        }
        seek_or_die(h, archive_info.next_block, SEEK_SET);
    }
}

void close_archive()
{
    if (archive_info.handle > 0)
        host_close(archive_info.handle);
    archive_info.handle = handle_slots[SLOT_ARCHIVE] = 0;
}

// What a comment command tells the archives after it.
struct CommentRun {
    std::unique_ptr<Compressor> z;   // packs every archive comment of the command
    bool refused = false;            // an archive could not be changed (exit code 4)
    bool source_read = false;
    std::vector<uint8_t> source;     // the text of the comment source
};

// Opens the archive of archive_name for the rewrite (it stays open and locked until it is
// replaced), examines it and shows its comment. False, with the archive closed, when it is
// passed over: not to be opened, not an archive, a damaged main header.
bool open_for_comment()
{
    int h = open_or_report(archive_name, OPEN_READ_WRITE);
    if (h < 0) {
        raise_exit_status(EXIT_WARNING);
        return false;
    }
    archive_info.handle = h;
    handle_slots[SLOT_ARCHIVE] = h;
    if (identify_archive() == 0) {
        message_printf(gb("\n %-14s 不是 VEX 的压缩包!"), archive_name);
        raise_exit_status(EXIT_WARNING);
        close_archive();
        return false;
    }
    if (archive_info.main_damaged) {
        raise_exit_status(EXIT_CRC);
        close_archive();
        return false;
    }
    show_archive_comment();
    return true;
}

// The finishing step of the rewritten archive: its authenticity block and recovery record.
void finish_comment_archive(int out)
{
    ArchiveFinish finish;
    finish.start = archive_info.sfx_offset;
    finish.name = archive_name;
    finish.recovery = options.recovery;
    finish_archive_file(out, finish);
}

// The temporary archive, started with the writer on it; w.old is the open archive.
int start_temp_archive(ArchiveWriter& w, std::string& temp_name)
{
    int out = create_temp(temp_name, temp_directory);
    cleanup_names.temp_archive[0] = temp_name;
    handle_slots[SLOT_TEMP_ARCHIVE] = out;
    start_writer(w, out, WriterSettings{});
    w.old = archive_info.handle;
    copy_sfx_prefix(out);
    return out;
}

// The temporary archive closed and removed, the archive closed as it was.
void discard_temp_archive(ArchiveWriter& w, const std::string& temp_name)
{
    host_close(w.out);
    handle_slots[SLOT_TEMP_ARCHIVE] = 0;
    host_remove(temp_name);
    cleanup_names.temp_archive[0].clear();
    close_archive();
}

// ---- C ----------------------------------------------------------------------------------

void comment_archive(CommentRun& run)
{
    if (!open_for_comment())
        return;
    if (comment_memory_short()) {
        message_box(gb("警告!!!"), gb("没有足够的内存给文件加入注释信息"), 4);
        close_archive();
        fatal_exit(ERR_NONE, EXIT_MEMORY);
    }
    if (refuse_change(0)) {
        wait_for_key(500);
        message_printf(gb("%wf%#w\n 无法加入注释的信息到: %s"), archive_name);
        run.refused = true;
        close_archive();
        return;
    }
    check_whole_archive();
    std::vector<uint8_t> text;
    if (comment_file_name[0]) {
        if (!run.source_read) {
            run.source_read = true;
            read_comment_source(comment_file_name, run.source);
        }
        text = run.source;
    } else {
        message_printf(std_output_mode() ? gb("\n %#h请输入文件注释,给 %s. F10 - 完成. Esc - 放  弃.\n")
                                         : gb("%wf%#h请输入文件注释,给 %s. F10 - 完成. Esc - 放  弃.\n"),
                       archive_name);
        if (edit_comment(text) < 0) {
            close_archive();
            return;
        }
    }
    message_printf(text.empty() ? gb("%wf\n 正在删除文件的注释,从 %-20s") : gb("%wf\n 正在加入文件注释: %-20s"),
                   archive_name);
    std::vector<uint8_t> region;
    if (!main_region_with_comment(archive_info.handle, *run.z, text, region)) {
        message_printf(gb("%wf%#w\n 无法加入注释的信息到: %s"), archive_name);
        raise_exit_status(EXIT_WARNING);
        close_archive();
        return;
    }
    ArchiveWriter w;
    std::string temp_name;
    int out = start_temp_archive(w, temp_name);
    write_block(BLOCK_MARKER, out);
    write_main_with_region(out, region, !text.empty());
    seek_or_die(w.old, old_main_region_end(), SEEK_SET);
    copy_blocks(w, [&](uint32_t start) { copy_kept_file(w, start); });
    finish_writer(w);
    finish_comment_archive(out);
    commit_archive(out, temp_name, w.counts.latest_time);
    message_printf(gb("%` 完"), 70, cursor_row());
}

// ---- CF ---------------------------------------------------------------------------------

// The file header just read, with the typed text as its comment (none for an empty text),
// and its packed data. False when the header would pass 65535 bytes.
bool write_commented_file(ArchiveWriter& w, uint32_t start, const std::vector<uint8_t>& text)
{
    FileHeader f = archive_info.file;
    const std::string stored = archive_info.stored_name;
    int64_t after_name = int64_t(start) + 32 + f.name_size;
    std::vector<uint8_t> kept = blocks_without_comments(w.old, after_name, int64_t(start) + f.head_size);
    std::vector<uint8_t> block;
    if (!text.empty())
        block = comment_block(text, text, 15, 0x30);
    size_t head_size = 32 + stored.size() + kept.size() + block.size();
    if (head_size > HEADER_SIZE_MAX)
        return false;
    if (text.empty()) {
        message_printf(gb("\n 正在删除文件的注释,从 %-20s"), archive_info.name);
        f.head_flags &= uint16_t(~FILE_COMMENT);
    } else {
        message_printf(gb("\n 正在加入文件注释: %-20s"), archive_info.name);
        f.head_flags |= FILE_COMMENT;
    }
    f.head_size = uint16_t(head_size);
    end_pending_block(w);
    write_kept_file_block(w.out, f, stored);
    if (!kept.empty())
        write_or_die(w.out, kept.data(), kept.size());
    if (!block.empty())
        write_or_die(w.out, block.data(), block.size());
    seek_or_die(w.old, int64_t(start) + archive_info.file.head_size, SEEK_SET);
    if (copy_bytes(w.old, w.out, f.pack_size) != f.pack_size)
        damaged_archive();
    note_latest_time(w.counts.latest_time, f);
    message_printf(gb("%` 完"), 70, cursor_row());
    return true;
}

void comment_files(CommentRun& run)
{
    if (!open_for_comment())
        return;
    if (refuse_change(0)) {
        message_printf(gb("%ws%#w\n 无法加入文件的注释,到 %s"), archive_name);
        run.refused = true;
        close_archive();
        return;
    }
    check_whole_archive();
    ArchiveWriter w;
    std::string temp_name;
    int out = start_temp_archive(w, temp_name);
    archive_info.main.head_flags &= uint16_t(~(MAIN_AUTHENTICITY | MAIN_RECOVERY));
    archive_info.main.reserved = 0;
    archive_info.main.av_pos = 0;
    seek_or_die(w.old, old_main_region_start(), SEEK_SET);
    begin_copy(out);
    bool changed = false, too_large = false;
    copy_blocks(w, [&](uint32_t start) {
        if (too_large || (archive_info.file.attr & 0x10) || !matches_file_list(0)) {
            copy_kept_file(w, start);
            return;
        }
        message_printf(std_output_mode() ? gb("\n %#h请输入文件注释,给 %s:%s. F10 - 完成. Esc - 放  弃.\n")
                                         : gb("%wf%#h请输入文件注释,给 %s:%s. F10 - 完成. Esc - 放  弃.\n"),
                       archive_name, archive_info.name);
        std::vector<uint8_t> text;
        if (edit_comment(text) < 0) {
            copy_kept_file(w, start);
            return;
        }
        if (!write_commented_file(w, start, text)) {
            too_large = true;
            copy_kept_file(w, start);
            return;
        }
        changed = true;
    });
    finish_writer(w);
    if (too_large) {
        discard_temp_archive(w, temp_name);
        message_printf(gb("%ws%#w\n 无法加入文件的注释,到 %s"), archive_name);
        raise_exit_status(EXIT_WARNING);
    } else if (!changed) {
        discard_temp_archive(w, temp_name);
    } else {
        finish_comment_archive(out);
        commit_archive(out, temp_name, w.counts.latest_time);
    }
}

// Every archive the name matches, in turn; none: the open routine reports the name.
template <typename Step>
void for_each_archive(CommentRun& run, Step&& step)
{
    if (archive_names_found() == 0) {
        int h = open_or_report(archive_name, OPEN_READ);
        if (h >= 0)
            host_close(h);
        raise_exit_status(EXIT_WARNING);
        return;
    }
    while (next_archive_name())
        step(run);
    if (run.refused)
        raise_exit_status(EXIT_LOCKED);
}

} // namespace

void archive_comment_command()
{
    CommentRun run;
    run.z = new_compressor();
    run.z->multimedia = options.multimedia;
    message_printf(gb("%ws\n 正在加入压缩包文件注释 "));
    if (comment_file_name[0]) {
        if (comment_source_is_stdin(comment_file_name)) {
            message_printf(gb("\n 读取注释从标准输入设备 "));
            // A pipe or file is read before any archive, whose comment screen may wait for a
            // key; text typed at the terminal is asked for when the first archive needs it.
            if (!host_stdin_is_console()) {
                run.source_read = true;
                read_comment_source(comment_file_name, run.source);
            }
        } else {
            message_printf(gb("\n 读取文件的注释,从 %s"), comment_file_name);
            // A named source is read before any archive is touched.
            run.source_read = true;
            if (!read_comment_source(comment_file_name, run.source)) {
                message_printf(gb("%#w\n 无法打开    %s"), comment_file_name);
                fatal_exit(ERR_NONE, EXIT_OPEN);
            }
        }
    }
    for_each_archive(run, comment_archive);
    message_printf(gb("%ws%#g\n 完成"));
}

void file_comment_command()
{
    CommentRun run;
    message_printf(gb("%ws\n 正在加入文件注释信息"));
    for_each_archive(run, comment_files);
    message_printf(gb("%ws%#g\n 完成"));
}

bool write_add_comment(ArchiveWriter& w, bool new_archive)
{
    const char* name = comment_file_name[0] ? comment_file_name : new_archive ? options.comment_file : "";
    if (!name[0])
        return false;
    bool from_stdin = comment_source_is_stdin(name);
    if (from_stdin)
        message_printf(gb("%ws\n  要读的注释文件是 %s"), program_text(gb("设备 ")));
    else
        message_printf(gb("%ws\n  要读的注释文件是 %s"), name);
    std::vector<uint8_t> text;
    if (!read_comment_source(name, text)) {
        message_printf(gb("%#w\n 无法打开    %s"), name);
        raise_exit_status(EXIT_WARNING);
        return false;
    }
    std::vector<uint8_t> region;
    if (!main_region_with_comment(new_archive ? 0 : w.old, *w.z, text, region)) {
        message_printf(gb("%wf%#w\n 无法加入注释的信息到: %s"), archive_name);
        raise_exit_status(EXIT_WARNING);
        return false;
    }
    if (new_archive) {
        seek_or_die(w.out, int64_t(archive_info.sfx_offset) + 7, SEEK_SET);
    } else {
        write_block(BLOCK_MARKER, w.out);
    }
    write_main_with_region(w.out, region, !text.empty());
    if (!new_archive)
        seek_or_die(w.old, old_main_region_end(), SEEK_SET);
    if (w.vol.on) {
        // The first volume holds the comment: its space is that much smaller.
        w.vol.main = archive_info.main;
        w.vol.space = std::max<int64_t>(512, w.vol.space - int64_t(region.size()));
    }
    return true;
}
