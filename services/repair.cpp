// Repair (r): the recovery record's sectors rebuilt into $RECOVER.VEX, and the archive's
// structure reconstructed from the file headers found by a byte-by-byte scan into
// $RECONST.VEX.
#include "services/repair.h"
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
#include "services/recovery.h"
#include "ui/message.h"
#include "ui/state.h"
#include "ui/toolkit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t SECTOR = RECOVERY_SECTOR;
// The scan for a recovery header reads this much at a time; windows overlap by the header's
// size less one byte, so that every offset is tested once.
constexpr size_t HEADER_SEARCH_WINDOW = 65536;
// The scan for file headers: windows of 31000 bytes every 30000 bytes, so that a header
// starting in a window lies whole in it.
constexpr uint64_t SCAN_STEP = 30000;
constexpr size_t SCAN_WINDOW = 31000;
constexpr uint16_t COMMENT_HEADER_SIZE = 13;

// Reads up to count bytes at position; returns the bytes read (fewer at the end of the file).
size_t read_at(int handle, uint64_t position, uint8_t* buffer, size_t count)
{
    seek_or_die(handle, int64_t(position), SEEK_SET);
    size_t done = 0;
    while (done < count) {
        long n = read_or_die(handle, buffer + done, count - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return done;
}

// ---- Outputs ------------------------------------------------------------------------------

// An output of repair: written under a temporary name in the directory of its name, which
// it takes only when complete.
struct RepairOutput {
    std::string name;
    int cleanup_index = 0;   // which of the clean-up's temporary names it uses
    std::string temp;
    int handle = -1;
};

constexpr int OUTPUT_REFUSED = -1;    // cannot be created (or is the file being repaired)
constexpr int OUTPUT_DECLINED = -2;   // the user did not want it overwritten

int create_repair_output(RepairOutput& o, const std::vector<HostFileInfo>& protect)
{
    for (;;) {
        HostFileInfo there;
        if (host_file_info(o.name, there) != 0)
            break;
        for (const auto& p : protect)
            if (same_file(there, p))
                return OUTPUT_REFUSED;
        if ((there.attr & ATTR_DIRECTORY) || ((there.attr & ATTR_READ_ONLY) && !there.link))
            return OUTPUT_REFUSED;
        int mode = options.overwrite;
        if (mode == 2)
            return OUTPUT_DECLINED;
        if (options.assume_yes)
            mode = 1;
        if (mode != 1 && !overwrite_all) {
            int answer = ask_overwrite(o.name);
            if (answer == 2)
                return OUTPUT_DECLINED;
            if (answer == 4) {
                o.name = ask_new_name(o.name);
                continue;
            }
            if (answer == 3)
                overwrite_all = true;
            else if (answer != 1)
                fatal_exit(ERR_NONE, EXIT_BREAK);
        }
        break;
    }
    std::string dir(o.name, 0, size_t(name_part(o.name.c_str()) - o.name.c_str()));
    for (uint32_t n = 0; n < 17576; n++) {
        std::string candidate = temp_name_candidate(dir, n);
        int h = host_create_new(candidate, 0);
        if (h >= 0) {
            o.temp = candidate;
            o.handle = h;
            cleanup_names.temp_archive[o.cleanup_index] = candidate;
            handle_slots[o.cleanup_index ? SLOT_SPARE : SLOT_TEMP_ARCHIVE] = h;
            return 0;
        }
        if (host_errno() != EEXIST)
            return OUTPUT_REFUSED;
    }
    return OUTPUT_REFUSED;
}

void release_output(RepairOutput& o)
{
    handle_slots[o.cleanup_index ? SLOT_SPARE : SLOT_TEMP_ARCHIVE] = 0;
    cleanup_names.temp_archive[o.cleanup_index].clear();
    o.handle = -1;
}

// The output complete: synced, closed and given its name.
void complete_output(RepairOutput& o)
{
    if (host_fsync(o.handle) != 0)
        fatal_exit(ERR_WRITE, EXIT_WRITE);
    close_or_die(o.handle);
    handle_slots[o.cleanup_index ? SLOT_SPARE : SLOT_TEMP_ARCHIVE] = 0;
    if (host_rename(o.temp, o.name) != 0)
        fatal_exit(ERR_WRITE, EXIT_WRITE);
    release_output(o);
}

// The output dropped: whatever had its name stays as it was.
void discard_output(RepairOutput& o)
{
    host_close(o.handle);
    host_remove(o.temp);
    release_output(o);
}

void report_refused(const RepairOutput& o, int rc)
{
    if (rc == OUTPUT_REFUSED) {
        message_printf(gb("%ws%#w\n 程序无法创建: %s"), o.name);
        raise_exit_status(EXIT_FATAL);
    } else {
        raise_exit_status(EXIT_WARNING);
    }
}

// ---- Stage one ----------------------------------------------------------------------------

// The usable recovery header that the block walk finds after the main header.
bool header_from_walk(int source, uint64_t size, RecoveryHeader& found)
{
    if (archive_info.kind == 0 || archive_info.format != 2)
        return false;
    uint64_t after_main = uint64_t(archive_info.sfx_offset) + 7 + archive_info.main_head_size;
    if (after_main >= size)
        return false;
    seek_or_die(source, int64_t(after_main), SEEK_SET);
    if (read_block(BLOCK_RECOVERY) <= 0)
        return false;
    uint8_t b[RECOVERY_HEADER_SIZE];
    uint64_t at = archive_info.block_start;
    if (read_at(source, at, b, sizeof b) != sizeof b)
        return false;
    return recovery_header_usable(b, at, size, found);
}

// The last usable recovery header of the file, every offset from 1 on tested.
bool header_from_search(int source, uint64_t size, RecoveryHeader& found)
{
    std::vector<uint8_t> window(HEADER_SEARCH_WINDOW);
    bool any = false;
    const size_t step = HEADER_SEARCH_WINDOW - (RECOVERY_HEADER_SIZE - 1);
    for (uint64_t w = 0; w + RECOVERY_HEADER_SIZE <= size; w += step) {
        size_t n = read_at(source, w, window.data(), window.size());
        for (size_t p = 0; p + RECOVERY_HEADER_SIZE <= n && p < step; p++) {
            const uint8_t* b = &window[p];
            if (b[2] != BLOCK_RECOVERY || memcmp(b + 18, RECOVERY_MARK, 8) != 0)
                continue;
            RecoveryHeader h;
            if (recovery_header_usable(b, w + p, size, h)) {
                found = h;
                any = true;
            }
        }
    }
    return any;
}

void xor_into(uint8_t* into, const uint8_t* from, size_t count)
{
    for (size_t i = 0; i < count; i++)
        into[i] ^= from[i];
}

// The damaged sector rebuilt from the accumulator of its group: whole, then byte by byte
// from the start, then byte by byte from the end; the first that gives the stored checksum
// wins.
bool rebuild_sector(uint8_t* sector, const uint8_t* accumulator, uint16_t wanted)
{
    uint8_t attempt[SECTOR];
    memcpy(attempt, sector, SECTOR);
    xor_into(attempt, accumulator, SECTOR);
    if (sector_checksum(attempt) == wanted) {
        memcpy(sector, attempt, SECTOR);
        return true;
    }
    memcpy(attempt, sector, SECTOR);
    for (uint32_t i = 0; i < SECTOR; i++) {
        attempt[i] ^= accumulator[i];
        if (sector_checksum(attempt) == wanted) {
            memcpy(sector, attempt, SECTOR);
            return true;
        }
    }
    memcpy(attempt, sector, SECTOR);
    for (uint32_t i = SECTOR; i-- > 0;) {
        attempt[i] ^= accumulator[i];
        if (sector_checksum(attempt) == wanted) {
            memcpy(sector, attempt, SECTOR);
            return true;
        }
    }
    return false;
}

// ---- Stage two ----------------------------------------------------------------------------

// The plausibility test of a file header candidate and, for one with a wrong header CRC,
// the question.
bool accept_candidate(const FileHeader& h, const std::string& name, bool& accept_all)
{
    if (!((h.head_flags & FILE_COMMENT) || h.head_size == h.name_size + 32u))
        return false;
    if (h.unp_ver < 15 || h.unp_ver > 30 || h.method < 0x30 || h.method > 0x38 || h.name_size > 80 ||
        h.head_size < 32 || h.host_os > 10)
        return false;
    if (file_header_crc(h, name.data(), name.size()) == h.head_crc || accept_all)
        return true;
    std::string shown = host_name_of_stored(std::string_view(name.data(), strnlen(name.data(), name.size())));
    std::string first = format_message(gb("%%^%%#r可疑的文件条目在 %s\n"), {escape_percent(shown)});
    std::string second = (h.attr & 0x10) ? std::string(gb("%^%#r子目录名 \n"))
                                         : format_message(gb("%%^%%#r长度 %ld  压缩包 %ld\n"),
                                                          {long(h.unp_size), long(h.pack_size)});
    std::string third = std::string(gb("%^%#r把它加入压缩包吗 ？")) + (std_output_mode() ? "" : "\n");
    save_screen();
    dialog(4, gb("警告!!!"), {first.c_str(), second.c_str(), third.c_str(), gb("_是 _不_全 ")});
    restore_screen();
    if (last_choice == 3)
        accept_all = true;
    return last_choice == 1 || last_choice == 3;
}

// Copies count bytes from source at position to the output; the source must hold them.
void copy_from(int source, uint64_t position, int output, uint32_t count)
{
    seek_or_die(source, int64_t(position), SEEK_SET);
    if (copy_bytes(source, output, count) != count)
        fatal_exit(ERR_READ, EXIT_FATAL);
}

} // namespace

int recover_with_record(int source, int output)
{
    message_printf(gb("%wf\n 正在扫描..."));
    const uint64_t size = uint64_t(host_file_size(source));
    archive_info.handle = source;
    seek_or_die(source, 0, SEEK_SET);
    int kind = identify_archive();
    auto none = [&] {
        seek_or_die(source, 0, SEEK_SET);
        message_printf(gb("%wf\n 程序没有找到文件数据修复记录！"));
        return RECOVERY_NONE;
    };
    if (kind != 0 && !archive_info.main_damaged && !(archive_info.main_flags & MAIN_RECOVERY))
        return none();
    RecoveryHeader rec;
    if (!header_from_walk(source, size, rec) && !header_from_search(source, size, rec))
        return none();

    const uint64_t protected_size = rec.position;
    const uint16_t n = rec.parity;
    const uint32_t t = rec.sectors;
    // First pass: accumulator j is the XOR of the sectors of group j and of parity sector j.
    std::vector<uint8_t> acc(size_t(n) * SECTOR, 0);
    std::vector<uint8_t> piece(64 * SECTOR);
    for (uint64_t pos = 0, k = 0; pos < protected_size; pos += piece.size()) {
        size_t want = size_t(std::min<uint64_t>(piece.size(), protected_size - pos));
        size_t got = read_at(source, pos, piece.data(), want);
        if (got != want)
            fatal_exit(ERR_READ, EXIT_FATAL);
        std::fill(piece.begin() + long(want), piece.end(), uint8_t(0));
        for (size_t off = 0; off < want; off += SECTOR, k++)
            xor_into(&acc[size_t(k % n) * SECTOR], &piece[off], SECTOR);
    }
    std::vector<uint8_t> parity(size_t(n) * SECTOR, 0);   // missing bytes at the end are zeros
    read_at(source, protected_size + RECOVERY_HEADER_SIZE + 2ull * t, parity.data(), parity.size());
    xor_into(acc.data(), parity.data(), parity.size());
    std::vector<uint8_t> sums(2ull * t);
    if (read_at(source, protected_size + RECOVERY_HEADER_SIZE, sums.data(), sums.size()) != sums.size())
        fatal_exit(ERR_READ, EXIT_FATAL);

    // Second pass: every sector copied, a damaged one rebuilt where the parity allows.
    uint32_t failures = 0;
    seek_or_die(output, 0, SEEK_SET);
    for (uint64_t pos = 0, k = 0; pos < protected_size; pos += piece.size()) {
        size_t want = size_t(std::min<uint64_t>(piece.size(), protected_size - pos));
        if (read_at(source, pos, piece.data(), want) != want)
            fatal_exit(ERR_READ, EXIT_FATAL);
        std::fill(piece.begin() + long(want), piece.end(), uint8_t(0));
        for (size_t off = 0; off < want; off += SECTOR, k++) {
            uint8_t* sector = &piece[off];
            uint16_t wanted = load_le16(&sums[size_t(2 * k)]);
            if (sector_checksum(sector) == wanted)
                continue;
            message_printf(gb("%wf\n 扇区： %ld (偏移量: %lX...%lX) 被损坏 "), long(k), long(SECTOR * k),
                           long(SECTOR * (k + 1)));
            if (rebuild_sector(sector, &acc[size_t(k % n) * SECTOR], wanted)) {
                message_printf(gb(" - 数据已经被修复"));
            } else {
                message_printf(gb(" - 程序无法修复数据了!"));
                failures++;
            }
        }
        write_or_die(output, piece.data(), want);
    }
    // The record itself as it is.
    seek_or_die(source, int64_t(protected_size), SEEK_SET);
    copy_bytes(source, output, 0xFFFFFFFFu);
    seek_or_die(source, 0, SEEK_SET);
    return failures ? RECOVERY_PARTIAL : RECOVERY_COMPLETE;
}

bool reconstruct_archive(int source, int output, ReconstructCounts& counts, bool& accept_all)
{
    const uint64_t size = uint64_t(host_file_size(source));
    archive_info.handle = source;
    seek_or_die(source, 0, SEEK_SET);
    int kind = identify_archive();
    if (kind != 0 && archive_info.format == 1)
        return false;

    // The main header: the source's when it is sound, else a fresh one. Its extra bytes
    // (the archive comment and other blocks) are kept only when all of them are there.
    MainHeader main;
    bool rebuilt = true;
    std::vector<uint8_t> extra;
    if (kind != 0 && archive_info.format == 2 && !archive_info.main_damaged) {
        main = archive_info.main;
        rebuilt = false;
        uint64_t extra_at = uint64_t(archive_info.sfx_offset) + 7 + 13;
        if (main.head_size >= 13 && extra_at + (main.head_size - 13u) <= size) {
            extra.resize(main.head_size - 13u);
            read_at(source, extra_at, extra.data(), extra.size());
        } else {
            main.head_size = 13;
            main.head_flags &= uint16_t(~MAIN_COMMENT);
        }
    }
    main.head_flags &= uint16_t(~(MAIN_AUTHENTICITY | MAIN_RECOVERY));
    main.reserved = 0;
    main.av_pos = 0;
    seek_or_die(output, 0, SEEK_SET);
    write_or_die(output, MARKER_BYTES, 7);
    write_main_header(output, main);
    write_or_die(output, extra.data(), extra.size());

    // The output never grows past four times the source and a mebibyte.
    const uint64_t limit = 4 * size + (1u << 20);
    uint64_t written = 7 + 13 + extra.size();
    std::vector<uint8_t> window(SCAN_WINDOW);
    for (uint64_t w = 0; w + 32 < size; w += SCAN_STEP) {
        size_t got = read_at(source, w, window.data(), window.size());
        uint64_t end = std::min<uint64_t>(w + SCAN_STEP, size - 32);
        for (uint64_t i = w; i < end; i++) {
            const uint8_t* b = &window[size_t(i - w)];
            if (b[2] != BLOCK_FILE)
                continue;
            uint16_t name_size = load_le16(b + 26);
            if (name_size < 1 || name_size > 79)
                continue;
            FileHeader h = decode_file_header(b);
            // The whole header must lie in the file.
            uint64_t extent = 32u + name_size;
            if (h.head_flags & FILE_COMMENT)
                extent = std::max<uint64_t>(extent, h.head_size);
            if (i + extent > size || size_t(i - w) + 32 + name_size > got)
                continue;
            std::string name(reinterpret_cast<const char*>(b + 32), name_size);
            if (i + extent + h.pack_size > size)
                h.pack_size = uint32_t(size - i - extent);
            if (!accept_candidate(h, name, accept_all))
                continue;
            uint8_t comment[COMMENT_HEADER_SIZE];
            uint16_t comment_size = 0;
            if (h.head_flags & FILE_COMMENT) {
                if (read_at(source, i + 32 + name_size, comment, sizeof comment) != sizeof comment)
                    continue;
                comment_size = load_le16(comment + 5);
                if (comment_size < COMMENT_HEADER_SIZE || name_size + comment_size + 32u != h.head_size)
                    continue;
            }
            uint64_t header_size = 32u + name_size + comment_size;
            if (written + header_size + h.pack_size > limit)
                continue;

            std::string shown = host_name_of_stored(std::string_view(name.data(), strnlen(name.data(), name.size())));
            message_printf(gb("%wf\n 查找  %s"), shown);
            if (h.attr & 0x10)
                counts.dirs++;
            else
                counts.files++;
            counts.unpacked += h.unp_size;
            counts.packed += h.pack_size;
            counts.flags |= h.head_flags;
            h.name_size = name_size;
            h.head_crc = file_header_crc(h, name.data(), name.size());
            auto fixed = encode_file_header(h);
            write_or_die(output, fixed.data(), fixed.size());
            write_or_die(output, name.data(), name.size());
            if (comment_size) {
                store_le16(comment, uint16_t(~checksum(0xFFFFFFFFu, comment + 2, COMMENT_HEADER_SIZE - 2, CHECKSUM_CRC32)));
                write_or_die(output, comment, sizeof comment);
                copy_from(source, i + 32 + name_size + COMMENT_HEADER_SIZE, output,
                          uint32_t(comment_size - COMMENT_HEADER_SIZE));
            }
            copy_from(source, i + header_size, output, h.pack_size);
            written += header_size + h.pack_size;
        }
    }

    if (counts.flags & (FILE_SPLIT_BEFORE | FILE_SPLIT_AFTER))
        main.head_flags |= MAIN_VOLUME;
    if (counts.files + counts.dirs > 0 && rebuilt) {
        save_screen();
        dialog(4, gb("文件头被破坏!"), {gb("%^%#r压缩包文件头被破坏了!. 标记压缩包为固体压缩包?"), gb("_是 _不")});
        restore_screen();
        if (last_choice == 1)
            main.head_flags |= MAIN_SOLID;
    }
    seek_or_die(output, 0, SEEK_SET);
    write_or_die(output, MARKER_BYTES, 7);
    write_main_header(output, main);
    return true;
}

void repair_command()
{
    bool accept_all = false;
    if (!first_archive_name())
        return;
    int archive = open_or_report(archive_name, OPEN_READ);
    if (archive < 0) {
        raise_exit_status(EXIT_WARNING);
        return;
    }
    handle_slots[SLOT_ARCHIVE] = archive;
    auto close_handle = [](int& h, HandleSlot slot) {
        if (h > 0)
            host_close(h);
        h = 0;
        handle_slots[slot] = 0;
        archive_info.handle = 0;
    };
    // The files repaired, which no output may be.
    std::vector<HostFileInfo> protect(1);
    host_handle_info(archive, protect[0]);

    RepairOutput recovered{"$RECOVER.VEX", 0};
    int rc = create_repair_output(recovered, protect);
    if (rc < 0) {
        report_refused(recovered, rc);
        close_handle(archive, SLOT_ARCHIVE);
        return;
    }
    message_printf(gb("\n 建 立 %s"), recovered.name);
    int r = recover_with_record(archive, recovered.handle);
    int source = archive;
    HandleSlot source_slot = SLOT_ARCHIVE;
    if (r == RECOVERY_COMPLETE) {
        complete_output(recovered);
        close_handle(archive, SLOT_ARCHIVE);
        return;
    }
    if (r == RECOVERY_PARTIAL) {
        save_screen();
        dialog(4, gb("修  复"), {gb("%^%#r重新构造这个压缩包文件的结构吗?"), gb("_是 _不")});
        restore_screen();
        complete_output(recovered);
        close_handle(archive, SLOT_ARCHIVE);
        if (last_choice != 1) {
            raise_exit_status(EXIT_CRC);
            return;
        }
        // The rebuilt copy is the source of the reconstruction.
        source = open_or_report(recovered.name.c_str(), OPEN_READ);
        if (source < 0) {
            raise_exit_status(EXIT_CRC);
            return;
        }
        source_slot = SLOT_DATA;
        handle_slots[SLOT_DATA] = source;
        protect.emplace_back();
        host_handle_info(source, protect.back());
    } else {
        discard_output(recovered);
    }

    RepairOutput rebuilt{"$RECONST.VEX", 1};
    rc = create_repair_output(rebuilt, protect);
    if (rc < 0) {
        report_refused(rebuilt, rc);
        close_handle(source, source_slot);
        return;
    }
    message_printf(gb("%ws\n 正重新构造文件 %s"), archive_name);
    message_printf(gb("\n 建 立 %s"), rebuilt.name);
    ReconstructCounts counts;
    bool done = reconstruct_archive(source, rebuilt.handle, counts, accept_all);
    close_handle(source, source_slot);
    if (!done) {
        message_printf(gb("%wf%#w\n 程序无法修复用旧的压缩格式压缩的文件!"));
        discard_output(rebuilt);
        raise_exit_status(EXIT_CRC);
        return;
    }
    if (counts.files + counts.dirs > 0) {
        complete_output(rebuilt);
        message_printf(gb("%ws%#g\n 完成"));
    } else {
        message_printf(gb("%ws%#g\n 没有文件"));
        discard_output(rebuilt);
        raise_exit_status(EXIT_CRC);
    }
}
