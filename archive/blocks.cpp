// Recognising archives, walking their blocks, checking and writing block headers, and
// copying and replacing an archive during an update.
#include "archive/archive.h"
#include "archive/checksum.h"
#include "archive/state.h"
#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/log.h"
#include "frame/names.h"
#include "frame/state.h"
#include "host/bytes.h"
#include "host/host.h"
#include "ui/message.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

// Recognises an archive, steps through its blocks and carries them over into a replacement, with
// the shared archive_info record as the link between the steps. identify_archive must run first,
// because it sets the format by which read_block chooses its header layout. Each read_block call
// records where a block starts and ends, and the copying functions take their ranges from those
// two positions. Headers are turned into byte images for both the checksum and the write, so the
// two cannot differ. commit_archive comes last: it gives the finished temporary file the archive's
// name and closes the old one.
ArchiveInfo archive_info;
// read_block returns 0 both at a proper end and at a truncated block. This flag tells the two
// apart after a walk; identify_archive clears it for the next archive.
bool archive_tail_damaged = false;

namespace {

// Returns the raw running value, not the finished 16-bit sum, so that file_header_crc can carry it
// on over the name. The callers invert it and cut it to 16 bits once, at the end.
uint32_t crc_low16(const uint8_t* p, size_t n, uint32_t start = 0xFFFFFFFFu)
{
    return checksum(start, p, n, CHECKSUM_CRC32);
}

int64_t tell(int h) { return seek_or_die(h, 0, SEEK_CUR); }

// Repeats short reads until n bytes have arrived, so a result below n means that the file ended.
// The callers rely on this to recognise a header or name that is cut off.
long read_up_to(int h, void* buf, size_t n)
{
    size_t done = 0;
    while (done < n) {
        long r = read_or_die(h, static_cast<uint8_t*>(buf) + done, n - done);
        if (r <= 0)
            break;
        done += size_t(r);
    }
    return long(done);
}

// Warns, logs and sets the flag but does not end the command. The caller still has to return 0
// from its walk.
void report_tail()
{
    message_printf(gb("%wf%#w\n 压缩包文件尾部信息异常   "));
    log_error(1, gb("压缩包文件尾部信息异常   "));
    archive_tail_damaged = true;
}

// A file header from the 21 bytes of the 1.x format.
bool decode_old_header(const uint8_t* b, FileHeader& h)
{
    // These single bytes are range-checked before anything is stored, as the 1.x header has no
    // checksum to expose a wrong one. With flags below 8 nothing may follow the name, so a 12-byte
    // name needs a head_size of exactly 21 + 12 = 33.
    uint8_t method = b[20], name_size = b[19], version = b[18], flags = b[17];
    uint16_t head_size = load_le16(b + 10);
    if (method > 7 || name_size == 0 || name_size > 80 || version == 0 || version > 20 || head_size <= 21 ||
        (flags < 8 && head_size != 21 + name_size))
        return false;
    h = FileHeader{};
    h.head_type = BLOCK_FILE;
    // FLAG_ADD_SIZE is added because pack_size plays the part of add_size, which lets an old entry
    // be treated like a 2.0 file block.
    h.head_flags = uint16_t(flags | FLAG_ADD_SIZE);
    h.head_size = head_size;
    h.pack_size = load_le32(b);
    h.unp_size = load_le32(b + 4);
    // The old format holds only a 16-bit checksum here; the upper half of file_crc stays 0.
    h.file_crc = load_le16(b + 8);
    h.ftime = load_le32(b + 12);
    h.attr = b[16];
    h.unp_ver = version == 2 ? 13 : 10;
    // Moves the method number to the digit that 2.0 headers use: 3 becomes 0x33, the character
    // '3'.
    h.method = uint8_t(method + 0x30);
    h.name_size = name_size;
    h.host_os = 0;
    return true;
}

// The name of a file header: its stored bytes, and the host name they stand for in
// archive_info.name (the stored bytes themselves when that would not fit).
long read_name(int h, size_t count)
{
    // The length comes from the header, so the bytes may include a NUL. stored_name keeps all of
    // them, while the host name is built from c_str() and ends at the first NUL. After a short
    // read the string shrinks to what arrived, and the caller compares the returned count with the
    // length it asked for.
    archive_info.stored_name.assign(count, '\0');
    long got = read_up_to(h, archive_info.stored_name.data(), count);
    archive_info.stored_name.resize(size_t(got < 0 ? 0 : got));
    const std::string& stored = archive_info.stored_name;
    std::string host = host_name_of_stored(stored.c_str());
    if (host.size() > HOST_PATH_MAX)
        host = stored.substr(0, std::min<size_t>(strlen(stored.c_str()), HOST_PATH_MAX));
    memcpy(archive_info.name, host.c_str(), host.size() + 1);
    return got;
}

} // namespace

// Writes the fields one by one at fixed offsets, so neither struct padding nor the host's byte
// order reaches the file. head_crc is stored as it stands; write_main_header computes it
// beforehand.
std::array<uint8_t, 13> encode_main_header(const MainHeader& h)
{
    std::array<uint8_t, 13> b{};
    store_le16(b.data(), h.head_crc);
    b[2] = h.head_type;
    store_le16(b.data() + 3, h.head_flags);
    store_le16(b.data() + 5, h.head_size);
    store_le16(b.data() + 7, h.reserved);
    store_le32(b.data() + 9, h.av_pos);
    return b;
}

MainHeader decode_main_header(const uint8_t* b)
{
    MainHeader h;
    h.head_crc = load_le16(b);
    h.head_type = b[2];
    h.head_flags = load_le16(b + 3);
    h.head_size = load_le16(b + 5);
    h.reserved = load_le16(b + 7);
    h.av_pos = load_le32(b + 9);
    return h;
}

// pack_size lies at offset 7, where every block with FLAG_ADD_SIZE has its add_size. That is why
// read_block can skip a file entry without decoding it.
std::array<uint8_t, 32> encode_file_header(const FileHeader& h)
{
    std::array<uint8_t, 32> b{};
    store_le16(b.data(), h.head_crc);
    b[2] = h.head_type;
    store_le16(b.data() + 3, h.head_flags);
    store_le16(b.data() + 5, h.head_size);
    store_le32(b.data() + 7, h.pack_size);
    store_le32(b.data() + 11, h.unp_size);
    b[15] = h.host_os;
    store_le32(b.data() + 16, h.file_crc);
    store_le32(b.data() + 20, h.ftime);
    b[24] = h.unp_ver;
    b[25] = h.method;
    store_le16(b.data() + 26, h.name_size);
    store_le32(b.data() + 28, h.attr);
    return b;
}

// The caller must supply all 32 bytes; read_block checks the count first. Nothing is validated
// here, so the sizes are only as good as the header's checksum.
FileHeader decode_file_header(const uint8_t* b)
{
    FileHeader h;
    h.head_crc = load_le16(b);
    h.head_type = b[2];
    h.head_flags = load_le16(b + 3);
    h.head_size = load_le16(b + 5);
    h.pack_size = load_le32(b + 7);
    h.unp_size = load_le32(b + 11);
    h.host_os = b[15];
    h.file_crc = load_le32(b + 16);
    h.ftime = load_le32(b + 20);
    h.unp_ver = b[24];
    h.method = b[25];
    h.name_size = load_le16(b + 26);
    h.attr = load_le32(b + 28);
    return h;
}

// The sum leaves out the first two bytes, which hold head_crc itself, and so covers 30 of the 32.
// name_size is among them, so it must have its final value before this call.
uint16_t file_header_crc(const FileHeader& h, const char* name, size_t name_size)
{
    auto b = encode_file_header(h);
    uint32_t c = crc_low16(b.data() + 2, 30);
    c = checksum(c, name, name_size, CHECKSUM_CRC32);
    return uint16_t(~c);
}

// Covers 11 bytes, the 13 of the fixed header less head_crc. Bytes of a longer main header beyond
// those 13 are not checked.
uint16_t main_header_crc(const MainHeader& h)
{
    auto b = encode_main_header(h);
    return uint16_t(~crc_low16(b.data() + 2, 11));
}

uint8_t last_block_type() { return archive_info.last_block[2]; }
uint16_t last_block_flags() { return load_le16(archive_info.last_block + 3); }
uint16_t last_block_size() { return load_le16(archive_info.last_block + 5); }
// Means an added size only when last_block_flags has FLAG_ADD_SIZE. Otherwise these four bytes are
// just whatever follows the common fields.
uint32_t last_block_add_size() { return load_le32(archive_info.last_block + 7); }
// The separators are changed in a copy, so archive_info.name stays as the messages show it:
// docs/a.txt is matched as docs\a.txt.
int matches_file_list(int mode)
{
    // A stored name may separate its directories with `/`, a separator on this host: it is
    // matched as the same path with `\`.
    std::string name = archive_info.name;
    for (auto& c : name)
        if (c == '/')
            c = '\\';
    return matches_name(name.c_str(), mode);
}

// Needs archive_info.handle set and the file at its start. Returns the kind, or 0 for a file it
// does not recognise. On success the file is left behind the fixed main header bytes, at 7 + 13 =
// 20 for a plain 2.0 archive, and begin_copy continues from there.
int identify_archive()
{
    int h = archive_info.handle;
    // Clears everything left from an earlier archive; only the handle is carried over.
    archive_info = ArchiveInfo{};
    archive_info.handle = h;
    archive_tail_damaged = false;
    uint8_t b[13];
    if (read_up_to(h, b, 7) < 7)
        return 0;
    if (b[0] == 'P' && b[1] == 'K')
        archive_info.foreign = 1;
    else if (b[0] == 0x60 && b[1] == 0xEA)
        archive_info.foreign = 2;
    else if (b[2] == '-' && b[3] == 'l' && b[4] == 'h' && b[6] == '-')
        archive_info.foreign = 3;
    // A foreign archive also returns 0, so a caller that wants to handle one must look at the
    // foreign field. The file is rewound for it.
    if (archive_info.foreign) {
        seek_or_die(h, 0, SEEK_SET);
        return 0;
    }
    auto read_main = [&](const uint8_t* first7) -> bool {
        memcpy(archive_info.marker, first7, 7);
        // Only four bytes identify the 1.x format. The other three of the seven are already its
        // head size and flags, so no further read is needed.
        if (memcmp(first7, OLD_SIGNATURE, 4) == 0) {
            archive_info.format = 1;
            archive_info.main_flags = first7[6];
            archive_info.main_head_size = load_le16(first7 + 4);
            archive_info.main_read = 7;
            return true;
        }
        uint8_t m[13];
        if (read_up_to(h, m, 13) < 13)
            return false;
        archive_info.format = 2;
        archive_info.main = decode_main_header(m);
        archive_info.main_flags = archive_info.main.head_flags;
        archive_info.main_head_size = archive_info.main.head_size;
        archive_info.main_read = 13;
        return true;
    };
    bool is_sfx = false;
    if (memcmp(b, OLD_SIGNATURE, 4) == 0 || memcmp(b, MARKER_BYTES, 7) == 0) {
        if (!read_main(b))
            return 0;
    } else {
        uint8_t head[32];
        // Seven bytes were read before this block, so file offset 28 is at head + 21. Both the MZ
        // start and the mark at that offset are required before the longer search begins.
        if (read_up_to(h, head, 32) < 32 || b[0] != 'M' || b[1] != 'Z' || memcmp(head + 28 - 7, "VSFX", 4) != 0)
            return 0;
        std::vector<uint8_t> area(0x7FF0);
        long n = read_up_to(h, area.data(), area.size());
        long found = -1;
        // Looks for the first signature in the area behind the 39 bytes already read. The bound i
        // + 4 <= n keeps each comparison inside the bytes that arrived.
        for (long i = 0; i + 4 <= n; i++)
            if (memcmp(&area[size_t(i)], OLD_SIGNATURE, 4) == 0 || memcmp(&area[size_t(i)], "Vex!", 4) == 0) {
                found = i;
                break;
            }
        if (found < 0)
            return 0;
        // 7 + 32 bytes precede the search area, so a signature found at index 1000 lies at file
        // offset 1039.
        archive_info.sfx_offset = uint32_t(39 + found);
        seek_or_die(h, archive_info.sfx_offset, SEEK_SET);
        uint8_t first[7];
        if (read_up_to(h, first, 7) < 7)
            return 0;
        // The search compared four bytes only. A hit on "Vex!" must also have the other three
        // marker bytes, or the file is not taken as an archive.
        if (memcmp(first, "Vex!", 4) == 0 && memcmp(first, MARKER_BYTES, 7) != 0)
            return 0;
        if (!read_main(first))
            return 0;
        is_sfx = true;
    }
    bool volume = archive_info.main_flags & MAIN_VOLUME;
    // The volume flag outranks the self-extracting form: a self-extracting volume is kind 2, and
    // sfx_offset still tells where its archive starts.
    archive_info.kind = volume ? 2 : (is_sfx ? 3 : 1);
    if (archive_info.format == 2 && !check_header_crc(BLOCK_MAIN)) {
        timed_message_box(gb("错 误"), gb("压缩包的文件头被损坏!"), 4, 1000);
        archive_info.main_damaged = true;
        beep(1);
    }
    if (archive_info.kind == 2) {
        int64_t pos = tell(h);
        // The 2.0 main header follows a separate 7-byte marker, while in 1.x the signature is part
        // of the header's own size. With no module in front, a 13-byte 2.0 header therefore ends
        // at 0 + 7 + 13 = 20.
        int64_t after_main = int64_t(archive_info.sfx_offset) + (archive_info.format == 2 ? 7 : 0) +
                             archive_info.main_head_size;
        seek_or_die(h, after_main, SEEK_SET);
        // Reading ahead to the first file overwrites the block positions, the file header and the
        // name. The whole record is saved and put back, then the file position, so that only
        // not_first_volume remains of the look ahead.
        ArchiveInfo saved = archive_info;
        if (read_block(BLOCK_FILE) > 0 && (archive_info.file.head_flags & FILE_SPLIT_BEFORE))
            saved.not_first_volume = true;
        archive_info = saved;
        seek_or_die(h, pos, SEEK_SET);
    }
    archive_info.solid = archive_info.main_flags & MAIN_SOLID;
    archive_info.has_comment = archive_info.main_flags & MAIN_COMMENT;
    archive_info.locked = archive_info.main_flags & MAIN_LOCKED;
    archive_info.has_authenticity = archive_info.main_flags & MAIN_AUTHENTICITY;
    return archive_info.kind;
}

void open_archive_or_fail()
{
    if (identify_archive() == 0) {
        std::string text = format_message(gb("错误压缩包  %s"), {escape_percent(name_part(archive_name))});
        message_box(gb("错 误"), text.c_str(), 4);
        fatal_exit(ERR_NONE, EXIT_FATAL);
    }
    // A damaged main header still gives a non-zero kind, so it is tested separately and has its
    // own exit code.
    if (archive_info.main_damaged)
        fatal_exit(ERR_NONE, EXIT_CRC);
}

// Finds the next block of the wanted type, where 0 means any, and returns the bytes read or 0 when
// the walk cannot go on. A wanted file header is decoded and the file left behind its name; for
// any other stop the file goes back to the block's start. To pass a block, the caller must seek to
// next_block.
long read_block(uint16_t type)
{
    int h = archive_info.handle;
    uint8_t want = uint8_t(type & 0xFF);
    for (;;) {
        int64_t start = tell(h);
        archive_info.block_start = uint32_t(start);
        uint8_t b[32];
        if (archive_info.format == 1) {
            long n = read_up_to(h, b, 21);
            // Skipping a block only seeks, which succeeds beyond the end of the file. If
            // next_block is 1060 and the file has 900 bytes, the read gives nothing, and this
            // comparison shows that the last block was cut short.
            if (n == 0) {
                if (host_file_size(h) < int64_t(archive_info.next_block))
                    report_tail();
                return 0;
            }
            FileHeader fh;
            if (n < 21 || !decode_old_header(b, fh)) {
                if (n < 21)
                    report_tail();
                return 0;
            }
            // Added in 64 bits so that a sum past 4 GiB is seen instead of wrapping round to an
            // earlier position.
            uint64_t next = uint64_t(start) + fh.head_size + fh.pack_size;
            if (next > 0xFFFFFFFFull) {
                // Positions are 32-bit: a block that would end past them ends the walk as
                // a damaged archive.
                report_tail();
                return 0;
            }
            archive_info.next_block = uint32_t(next);
            // Builds the common head fields in the 2.0 layout, so the last_block functions work
            // for both formats.
            memset(archive_info.last_block, 0, sizeof archive_info.last_block);
            archive_info.last_block[2] = BLOCK_FILE;
            store_le16(archive_info.last_block + 3, fh.head_flags);
            store_le16(archive_info.last_block + 5, fh.head_size);
            store_le32(archive_info.last_block + 7, fh.pack_size);
            if (want != 0 && want != BLOCK_FILE) {
                seek_or_die(h, int64_t(next), SEEK_SET);
                continue;
            }
            if (want != BLOCK_FILE) {
                seek_or_die(h, start, SEEK_SET);
                return n;
            }
            archive_info.file = fh;
            size_t ns = std::min<size_t>(fh.name_size, HOST_PATH_MAX);
            long got = read_name(h, ns);
            archive_info.file_damaged = false;
            if (size_t(got) < ns) {
                report_tail();
                return 0;
            }
            return n + long(ns);
        }
        long n = read_up_to(h, b, 32);
        if (n == 0) {
            if (host_file_size(h) < int64_t(archive_info.next_block))
                report_tail();
            return 0;
        }
        if (n < 7) {
            report_tail();
            return 0;
        }
        uint16_t flags = load_le16(b + 3), size = load_le16(b + 5);
        // A head below 7 cannot hold the common fields. With size 0 and no added size, next_block
        // would equal the start and the walk would never advance.
        if (size < 7)
            return 0;
        uint64_t next = uint64_t(start) + size;
        if (flags & FLAG_ADD_SIZE) {
            if (n < 11) {
                report_tail();
                return 0;
            }
            next += load_le32(b + 7);
        }
        if (next > 0xFFFFFFFFull) {
            // Positions are 32-bit: a block that would end past them ends the walk as a
            // damaged archive.
            report_tail();
            return 0;
        }
        archive_info.next_block = uint32_t(next);
        uint8_t btype = b[2];
        // want is the low byte of type, so the READ_STOP_AT_SUB bit does not disturb the
        // comparison with the block's type.
        bool stop = want == 0 || btype == want || (btype == BLOCK_SUB && (type & READ_STOP_AT_SUB));
        if (!stop) {
            seek_or_die(h, int64_t(next), SEEK_SET);
            continue;
        }
        memcpy(archive_info.last_block, b, 11);
        if (btype != want || want != BLOCK_FILE) {
            seek_or_die(h, start, SEEK_SET);
            return n;
        }
        if (n < 32) {
            report_tail();
            return 0;
        }
        archive_info.file = decode_file_header(b);
        seek_or_die(h, start + 32, SEEK_SET);
        long got = read_name(h, archive_info.file.name_size);
        if (size_t(got) < archive_info.file.name_size) {
            report_tail();
            return 0;
        }
        archive_info.file_damaged = false;
        // A wrong checksum is reported and noted in file_damaged, but the result stays positive.
        // Callers that cannot use such a header must test the flag, as walk_archive_blocks does.
        if (!check_header_crc(BLOCK_FILE)) {
            archive_info.file_damaged = true;
            message_printf(gb("%wf%#w\n %s: 文件头信息已被破坏\n"), archive_info.name);
            beep(1);
        }
        return n + got;
    }
}

// Returns 1 for a match and also where there is nothing to compare: 1.x headers and block types
// without a covered length here. A mismatch is logged and returns 0.
int check_header_crc(uint8_t type)
{
    if (archive_info.format == 1)
        return 1;
    uint16_t stored = 0, computed = 0;
    const char* text = nullptr;
    int kind = 1;
    if (type == BLOCK_MAIN) {
        stored = archive_info.main.head_crc;
        computed = main_header_crc(archive_info.main);
        text = "压缩包的文件头被损坏!";
    } else if (type == BLOCK_FILE) {
        stored = archive_info.file.head_crc;
        // The sum is taken over the stored name, since archive_info.name may have been converted
        // or shortened for this host.
        computed = file_header_crc(archive_info.file, archive_info.stored_name.data(), archive_info.stored_name.size());
        text = "文件头信息已被破坏";
        kind = 3;
    } else {
        // Comment, authenticity and recovery headers: read the covered bytes of the block
        // that read_block left the file positioned on.
        size_t covered = type == BLOCK_COMMENT ? 13 : type == BLOCK_AV ? 14 : type == BLOCK_RECOVERY ? 26 : 0;
        if (covered == 0)
            return 1;
        text = type == BLOCK_COMMENT ? "注释文件头部已经损坏!"
               : type == BLOCK_AV    ? "用来确定文件正确性信息是正确的  "
                                     : "修复数据头已经被损坏了.     ";
        uint8_t b[26] = {};
        int h = archive_info.handle;
        int64_t pos = tell(h);
        // The file position is put back after the read, so the check can be made in the middle of
        // a walk.
        seek_or_die(h, archive_info.block_start, SEEK_SET);
        long n = read_up_to(h, b, covered);
        seek_or_die(h, pos, SEEK_SET);
        stored = load_le16(b);
        // After a short read the inverse of the stored value stands in for the sum, which
        // guarantees a mismatch.
        computed = n == long(covered) ? uint16_t(~crc_low16(b + 2, covered - 2)) : uint16_t(~stored);
    }
    if (stored == computed)
        return 1;
    log_error(kind, gb(text));
    return 0;
}

// Stores the new sum in archive_info as well as returning it; other types give 0. For a file it
// uses archive_info.name up to its NUL and leaves name_size alone, so that field must already
// match.
uint16_t header_crc(uint8_t type)
{
    if (type == BLOCK_MAIN)
        return archive_info.main.head_crc = main_header_crc(archive_info.main);
    if (type == BLOCK_FILE)
        return archive_info.file.head_crc =
                   file_header_crc(archive_info.file, archive_info.name, strlen(archive_info.name));
    return 0;
}

MainHeader write_main_header(int handle, const MainHeader& header)
{
    MainHeader h = header;
    h.head_crc = main_header_crc(h);
    auto b = encode_main_header(h);
    write_or_die(handle, b.data(), b.size());
    return h;
}

// head_size is written as given, so the caller must set it to cover the name and any comment: at
// least 32 + 12 = 44 for a 12-byte name. The next block is found from it.
FileHeader write_file_header(int handle, const FileHeader& header, const char* name)
{
    FileHeader h = header;
    // Set before the checksum is computed, because the checksum covers this field.
    h.name_size = uint16_t(strlen(name));
    h.head_crc = file_header_crc(h, name, h.name_size);
    auto b = encode_file_header(h);
    write_or_die(handle, b.data(), b.size());
    write_or_die(handle, name, h.name_size);
    return h;
}

// Writes nothing for a type other than these three. The headers as written go back into
// archive_info, keeping its checksums in step with the file.
void write_block(uint8_t type, int handle)
{
    if (type == BLOCK_MARKER)
        write_or_die(handle, MARKER_BYTES, 7);
    else if (type == BLOCK_MAIN)
        archive_info.main = write_main_header(handle, archive_info.main);
    else if (type == BLOCK_FILE)
        archive_info.file = write_file_header(handle, archive_info.file, archive_info.name);
}

FileHeader write_kept_file_block(int handle, const FileHeader& header, const std::string& stored_name)
{
    // Every stored byte of the name, as the old header held them (a NUL or a name longer
    // than this host takes included).
    FileHeader h = header;
    h.name_size = uint16_t(stored_name.size());
    h.head_crc = file_header_crc(h, stored_name.data(), stored_name.size());
    auto b = encode_file_header(h);
    write_or_die(handle, b.data(), b.size());
    write_or_die(handle, stored_name.data(), stored_name.size());
    return h;
}

// Returns 1, after telling the user, when the archive may not be changed. Bit 1 of mask permits a
// locked archive and bit 2 a volume, so a locked volume needs 3. No mask permits the 1.x format.
int refuse_change(int mask)
{
    const char* text = nullptr;
    if (archive_info.format == 1)
        text = "程序无法修改旧的格式的压缩包文件";
    else if (archive_info.locked && !(mask & 1))
        text = "被加锁的压缩包";
    else if (archive_info.kind == 2 && !(mask & 2))
        text = "无法找到压缩分卷    ";
    if (!text)
        return 0;
    beep(1);
    timed_message_box(gb("错 误"), gb(text), 4, 1000);
    return 1;
}

// A count of 0xFFFFFFFF means until the end of the source. The result is smaller than count when
// the source ends early, which is not an error here: a caller that needs every byte must compare.
// Copying 10000 bytes takes a step of 8192 and one of 1808.
uint32_t copy_bytes(int from, int to, uint32_t count)
{
    static uint8_t buffer[8192];
    uint32_t done = 0;
    while (count == 0xFFFFFFFFu || done < count) {
        size_t want = sizeof buffer;
        if (count != 0xFFFFFFFFu && count - done < want)
            want = count - done;
        long n = read_or_die(from, buffer, want);
        if (n <= 0)
            break;
        long w = host_write(to, buffer, size_t(n));
        if (w != n)
            fatal_exit(ERR_WRITE, EXIT_WRITE);
        done += uint32_t(n);
    }
    return done;
}

// Copies what stands before the archive in a self-extracting file. The position in the old archive
// is restored, because begin_copy reads on from where identify_archive stopped.
void copy_sfx_prefix(int out)
{
    if (archive_info.sfx_offset == 0)
        return;
    int h = archive_info.handle;
    int64_t pos = tell(h);
    seek_or_die(h, 0, SEEK_SET);
    copy_bytes(h, out, archive_info.sfx_offset);
    seek_or_die(h, pos, SEEK_SET);
}

// Changes to the main flags must be in archive_info.main before this call. The old archive must be
// positioned right behind the 13 fixed bytes, for the rest of a longer main header is copied from
// there: 7 bytes when its size is 20.
void begin_copy(int out)
{
    write_block(BLOCK_MARKER, out);
    write_block(BLOCK_MAIN, out);
    if (archive_info.main_head_size > 13)
        copy_bytes(archive_info.handle, out, uint32_t(archive_info.main_head_size - 13));
}

// Copies the blocks between two file entries. Returns 1 with the next file header loaded and the
// file behind its name, or 0 when no further one can be read. follow says whether the block before
// the current position was copied, which decides the fate of subblocks right behind it.
int copy_to_next_file(int out, int follow)
{
    int h = archive_info.handle;
    for (;;) {
        if (read_block(0) <= 0)
            return 0;
        uint8_t type = last_block_type();
        if (type == BLOCK_FILE) {
            seek_or_die(h, archive_info.block_start, SEEK_SET);
            return read_block(BLOCK_FILE) > 0 ? 1 : 0;
        }
        uint16_t flags = last_block_flags();
        // A subblock belongs to the block before it: it is copied exactly when that was.
        bool keep = type == BLOCK_SUB ? follow != 0
                                      : !(flags & FLAG_DROP_ON_REWRITE) && type != BLOCK_AV && type != BLOCK_RECOVERY;
        if (keep) {
            // The distance covers the header and its added data, so the block is copied byte for
            // byte.
            uint32_t size = archive_info.next_block - archive_info.block_start;
            seek_or_die(h, archive_info.block_start, SEEK_SET);
            copy_bytes(h, out, size);
            follow = 1;
        } else {
            follow = 0;
        }
        seek_or_die(h, archive_info.next_block, SEEK_SET);
    }
}

void note_latest_time(uint32_t& latest, const FileHeader& file)
{
    // Unsigned DOS date-times: dates from 2044 on come after earlier ones.
    if ((file.attr & 0x10) == 0 && file.ftime > latest)
        latest = file.ftime;
}

void keep_backup()
{
    if (!options.backup || !host_file_exists(archive_name))
        return;
    const char* np = name_part(archive_name);
    const char* dot = strrchr(np, '.');
    // An archive that already ends in .BAK needs another extension. Otherwise the backup would
    // have the archive's own name, and the removal below would delete the archive.
    std::string backup = replace_extension(archive_name, dot && strcasecmp(dot + 1, "BAK") == 0 ? "$BK" : "BAK");
    host_remove(backup);
    message_printf(gb("%ws\n 保持 %s"), backup);
    // The archive's own name never goes missing: the backup is a second link first.
    if (host_link_or_copy(archive_name, backup) != 0)
        fatal_exit(ERR_WRITE, EXIT_WRITE);
}

void commit_archive(int out, const std::string& temp_name, uint32_t latest_time)
{
    // The replacement is written in full and synced before it takes the archive's name.
    uint32_t old_time = 0;
    if (options.archive_time == 1 && archive_info.handle > 0)
        old_time = host_file_dos_time(archive_info.handle);
    if (host_fsync(out) != 0)
        fatal_exit(ERR_WRITE, EXIT_WRITE);
    close_or_die(out);
    handle_slots[SLOT_TEMP_ARCHIVE] = 0;
    // The old archive stays open (and locked) until the new one has taken its name, so
    // that no other update can read it in between and lose this one.
    int old_handle = archive_info.handle;
    // A stamp of 0 sets no time, which is also the outcome when there was no old archive or no
    // file to take a date from.
    uint32_t stamp = options.archive_time == 1 ? old_time : options.archive_time == 2 ? latest_time : 0;
    if (stamp)
        host_set_file_dos_time(temp_name, stamp);
    // A user break is held off while the names change hands, so that the exchange is not stopped
    // halfway.
    set_break_enabled(false);
    keep_backup();
    if (host_rename(temp_name, archive_name) != 0) {
        // Another file system: copy the temporary archive into a fresh file beside the
        // archive, then rename that over the archive.
        std::string beside = make_temp_name(std::string(archive_name, size_t(name_part(archive_name) - archive_name)));
        int from = open_or_die(temp_name.c_str(), OPEN_READ_SHARED);
        int to = host_create_new(beside, 0);
        if (to < 0) {
            host_close(from);
            set_break_enabled(true);
            fatal_exit(ERR_CREATE, EXIT_FATAL);
        }
        // The second temporary archive: the clean-up removes it along with the first.
        cleanup_names.temp_archive[1] = beside;
        copy_bytes(from, to, 0xFFFFFFFFu);
        if (host_fsync(to) != 0)
            fatal_exit(ERR_WRITE, EXIT_WRITE);
        close_or_die(to);
        host_close(from);
        // The stamp was put on the first temporary file; this copy is a new file and needs it
        // again.
        if (stamp)
            host_set_file_dos_time(beside, stamp);
        if (host_rename(beside, archive_name) != 0) {
            set_break_enabled(true);
            fatal_exit(ERR_WRITE, EXIT_WRITE);
        }
        cleanup_names.temp_archive[1].clear();
        host_remove(temp_name);
    }
    // The work has its final name, so nothing is left under the temporary names for the clean-up
    // to remove.
    cleanup_names.temp_archive[0].clear();
    cleanup_names.temp_archive[1].clear();
    if (old_handle > 0) {
        host_close(old_handle);
        // The record no longer refers to an open file; the archive must be opened again before
        // more blocks are read.
        archive_info.handle = 0;
        handle_slots[SLOT_ARCHIVE] = 0;
    }
    set_break_enabled(true);
}

// With out 0 the same checks run without writing, so an archive can be examined before a copy is
// begun. On Damaged or Refused, the blocks copied earlier remain in out, and the caller has to
// discard it.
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
        // add_size occupies bytes 7 to 10 of the header, so a block that has one needs a head of
        // at least 11.
        if ((last_block_flags() & FLAG_ADD_SIZE) && last_block_size() < 11)
            return BlockWalk::Damaged;
        // Checked before the block is copied or its entry offered to accept, since read_block
        // itself notices a cut-off block only on the following call.
        if (int64_t(archive_info.next_block) > file_size)
            return BlockWalk::Damaged;
        bool copy;
        if (type == BLOCK_FILE) {
            seek_or_die(h, start, SEEK_SET);
            if (read_block(BLOCK_FILE) <= 0)
                return BlockWalk::Damaged;
            const FileHeader& f = archive_info.file;
            // The name lies inside the header, so a 12-byte name requires a head_size of 44 or
            // more. accept therefore sees only headers whose size and checksum hold.
            if (f.head_size < 32 + f.name_size || archive_info.file_damaged)
                return BlockWalk::Damaged;
            if (accept && !accept(f))
                return BlockWalk::Refused;
            note_latest_time(latest_time, f);
            copy = true;
        } else if (type == BLOCK_SUB) {
            // Subblocks in a row share one decision, because each passes it on through
            // previous_copied. One that comes before any other block is dropped.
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

// A size of exactly 4294967295 bytes is still accepted. The handle is left at the end of the file,
// so a caller that goes on reading must seek first.
void refuse_past_archive_limit(int handle)
{
    if (seek_or_die(handle, 0, SEEK_END) > int64_t(0xFFFFFFFFu))
        fatal_exit(ERR_WRITE, EXIT_WRITE);
}
