// The recovery record: the count of parity sectors, the record appended to a finished
// archive file, the test of a recovery header found in a file, and the command rr[N].
#include "services/recovery.h"
#include "archive/archive.h"
#include "archive/checksum.h"
#include "archive/state.h"
#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/names.h"
#include "frame/state.h"
#include "host/bytes.h"
#include "host/host.h"
#include "ui/message.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// "被保护！" in GB2312.
const uint8_t RECOVERY_MARK[8] = {0xB1, 0xBB, 0xB1, 0xA3, 0xBB, 0xA4, 0xA3, 0xA1};

namespace {

// Sectors read at a time: one piece of 64 checksums (128 bytes) each.
constexpr uint32_t SECTORS_PER_PIECE = 64;

// A read may return less than asked, so it is repeated until count bytes are there; reaching the
// end of the file first is fatal.
void read_exactly(int handle, uint8_t* buffer, size_t count)
{
    size_t done = 0;
    while (done < count) {
        long n = read_or_die(handle, buffer + done, count - done);
        if (n <= 0)
            fatal_exit(ERR_READ, EXIT_FATAL);
        done += size_t(n);
    }
}

// Called twice for one record, first with 0 sectors to hold the place and then with the real
// count. The added size covers checksums and parity: 4 parity sectors over 100 sectors give 2048 +
// 200 = 2248.
std::vector<uint8_t> recovery_header_bytes(uint16_t parity, uint32_t sectors)
{
    std::vector<uint8_t> b(RECOVERY_HEADER_SIZE, 0);
    b[2] = BLOCK_RECOVERY;
    store_le16(&b[3], FLAG_ADD_SIZE | FLAG_DROP_ON_REWRITE);
    store_le16(&b[5], RECOVERY_HEADER_SIZE);
    store_le32(&b[7], RECOVERY_SECTOR * parity + 2 * sectors);
    b[11] = RECOVERY_VERSION;
    store_le16(&b[12], parity);
    store_le32(&b[14], sectors);
    memcpy(&b[18], RECOVERY_MARK, 8);
    // Must be the last field stored, since it covers all bytes from offset 2 on.
    store_le16(&b[0], uint16_t(~checksum(0xFFFFFFFFu, &b[2], RECOVERY_HEADER_SIZE - 2, CHECKSUM_CRC32)));
    return b;
}

[[noreturn]] void damaged_archive() { fatal_exit(ERR_DAMAGED, EXIT_CRC); }

// The blocks of the archive as every rewrite keeps them; anything that cannot be copied whole
// ends the command with the archive untouched. latest: the latest date-time of the files
// (for -tl).
void copy_blocks(int to, uint32_t& latest)
{
    // Any result other than a regular end of the walk is treated as damage, so a partly copied
    // archive is never committed.
    if (walk_archive_blocks(to, nullptr, latest) != BlockWalk::End)
        damaged_archive();
}

} // namespace

uint16_t recovery_parity_count(uint8_t requested, uint64_t protected_size)
{
    uint64_t n;
    if (requested == RECOVERY_AUTOMATIC)
        n = protected_size < 50000 ? 2 : protected_size < 500000 ? 4 : 8;
    else
        n = requested;
    // Small files get no more parity than about one sector per data sector: 5 requested over 1500
    // bytes becomes 1500 / 512 + 1 = 3.
    if (protected_size < RECOVERY_SECTOR * n)
        n = protected_size / RECOVERY_SECTOR + 1;
    if (n > RECOVERY_MAX_PARITY)
        n = RECOVERY_MAX_PARITY;
    return uint16_t(n);
}

uint16_t sector_checksum(const uint8_t* sector)
{
    return uint16_t(checksum(0xFFFFFFFFu, sector, RECOVERY_SECTOR, CHECKSUM_CRC32));
}

uint32_t recovery_reserve(uint8_t requested, uint32_t volume_size)
{
    if (requested == 0)
        return 0;
    // The automatic count is taken at its maximum, so the space suffices whichever count is chosen
    // later.
    uint32_t parity = requested == RECOVERY_AUTOMATIC ? RECOVERY_MAX_PARITY
                                                      : std::min<uint32_t>(requested, RECOVERY_MAX_PARITY);
    // Two checksum bytes per 512-byte sector make 1/256 of the volume. A volume of 1457664 bytes
    // with the automatic count reserves 5694 + 4096 + 26 = 9816.
    return volume_size / 256 + RECOVERY_SECTOR * parity + RECOVERY_HEADER_SIZE;
}

void append_recovery_record(int handle, uint32_t archive_start, uint8_t requested)
{
    // Besides skipping the work, this keeps a parity count of 0 away from the modulus below.
    if (requested == 0)
        return;
    message_printf(gb("%ws\n 正追加数据以恢复文件记录.  "));
    // The main header says that the archive has a record; it is protected with the flag.
    uint8_t m[13];
    seek_or_die(handle, int64_t(archive_start) + 7, SEEK_SET);
    read_exactly(handle, m, sizeof m);
    MainHeader main = decode_main_header(m);
    main.head_flags |= MAIN_RECOVERY;
    seek_or_die(handle, int64_t(archive_start) + 7, SEEK_SET);
    // Written before any sector is summed; setting the flag later would make the checksum and
    // parity of its sector wrong.
    write_main_header(handle, main);

    // Measured before the record is started: this is both the protected length and the position of
    // the recovery header.
    const int64_t size = seek_or_die(handle, 0, SEEK_END);
    const uint16_t parity_count = recovery_parity_count(requested, uint64_t(size));
    // The header goes out first with 0 sectors, so that checksums can be appended behind it while
    // the data is still being read.
    auto head = recovery_header_bytes(parity_count, 0);
    write_or_die(handle, head.data(), head.size());

    std::vector<uint8_t> parity(size_t(parity_count) * RECOVERY_SECTOR, 0);
    std::vector<uint8_t> buffer(SECTORS_PER_PIECE * RECOVERY_SECTOR);
    uint8_t sums[SECTORS_PER_PIECE * 2];
    uint32_t buffered = 0;
    uint32_t sectors = 0;
    int64_t pos = 0;
    // Reading and appending share one handle, so each side seeks before it works. Reads stop at
    // size and never take in the record being written.
    while (pos < size) {
        size_t want = size_t(std::min<int64_t>(int64_t(buffer.size()), size - pos));
        seek_or_die(handle, pos, SEEK_SET);
        read_exactly(handle, buffer.data(), want);
        // Rounds up to whole sectors, and the fill clears bytes left from the previous piece: a
        // final 1000 bytes are padded to 1024.
        size_t padded = (want + RECOVERY_SECTOR - 1) / RECOVERY_SECTOR * RECOVERY_SECTOR;
        std::fill(buffer.begin() + long(want), buffer.begin() + long(padded), uint8_t(0));
        for (size_t off = 0; off < padded; off += RECOVERY_SECTOR) {
            const uint8_t* sector = &buffer[off];
            // The sector number runs on across pieces, so with 4 parity sectors, sector 64 of the
            // second piece goes to parity 0 and sector 65 to parity 1.
            uint8_t* p = &parity[size_t(sectors % parity_count) * RECOVERY_SECTOR];
            for (uint32_t i = 0; i < RECOVERY_SECTOR; i++)
                p[i] ^= sector[i];
            store_le16(sums + 2 * buffered, sector_checksum(sector));
            buffered++;
            sectors++;
        }
        pos += int64_t(want);
        // Checksums are written in full batches of 128 bytes; a shorter last batch stays in sums
        // until after the loop.
        if (buffered == SECTORS_PER_PIECE) {
            seek_or_die(handle, 0, SEEK_END);
            write_or_die(handle, sums, sizeof sums);
            buffered = 0;
        }
    }
    // Now that the count is known, the placeholder is overwritten in place; the header's length is
    // the same.
    head = recovery_header_bytes(parity_count, sectors);
    seek_or_die(handle, size, SEEK_SET);
    write_or_die(handle, head.data(), head.size());
    seek_or_die(handle, 0, SEEK_END);
    write_or_die(handle, sums, 2 * buffered);
    // Parity has to follow the last checksum, because repair looks for it at the header position
    // plus 26 plus 2T.
    write_or_die(handle, parity.data(), parity.size());
}

// out is filled only after every test has passed, so a rejected candidate leaves it as it was.
bool recovery_header_usable(const uint8_t* b, uint64_t position, uint64_t file_size, RecoveryHeader& out)
{
    if (position == 0 || b[2] != BLOCK_RECOVERY)
        return false;
    if (load_le16(b) != uint16_t(~checksum(0xFFFFFFFFu, b + 2, RECOVERY_HEADER_SIZE - 2, CHECKSUM_CRC32)))
        return false;
    if (memcmp(b + 18, RECOVERY_MARK, 8) != 0 || b[11] > RECOVERY_VERSION)
        return false;
    uint16_t parity = load_le16(b + 12);
    uint32_t sectors = load_le32(b + 14);
    if (parity < 1 || parity > RECOVERY_MAX_PARITY)
        return false;
    // The stored count must match the position rounded up to sectors: a header at 1000 needs T =
    // 2. This rejects a header that has been moved from where it was written.
    if (uint64_t(sectors) != (position + RECOVERY_SECTOR - 1) / RECOVERY_SECTOR)
        return false;
    // Only the checksums must be present, not the parity; the 64-bit product keeps a large count
    // from wrapping.
    if (position + RECOVERY_HEADER_SIZE + 2 * uint64_t(sectors) > file_size)
        return false;
    out.position = uint32_t(position);
    out.parity = parity;
    out.sectors = sectors;
    return true;
}

// Rewrites the archive into a temporary file: module, main header, blocks, then the new record.
// The temporary file replaces the archive only at the end, after the size limit check.
void recovery_record_command(uint8_t requested)
{
    if (!first_archive_name())
        return;
    message_printf(gb("%ws\n 正在加密一个压缩包"));
    message_printf(gb("%wf\n 正在加密为 %s"), archive_name);
    // Read under the exclusive update lock until the new archive has taken its place.
    int h = host_open(archive_name, OPEN_READ_WRITE);
    if (h < 0)
        fatal_exit(ERR_OPEN, EXIT_OPEN);
    archive_info.handle = h;
    handle_slots[SLOT_ARCHIVE] = h;
    open_archive_or_fail();
    // Mask 2 lets a volume through but still refuses a locked archive.
    if (refuse_change(2))
        fatal_exit(ERR_NONE, EXIT_LOCKED);
    int64_t file_size = host_file_size(h);
    uint32_t start = archive_info.sfx_offset;
    // The marker and the whole main header, at least 13 bytes, must be inside the file before
    // anything is created.
    if (int64_t(start) + 7 + std::max<int64_t>(archive_info.main_head_size, 13) > file_size)
        damaged_archive();

    std::string temp_name;
    int out = create_temp(temp_name, temp_directory);
    cleanup_names.temp_archive[0] = temp_name;
    handle_slots[SLOT_TEMP_ARCHIVE] = out;
    copy_sfx_prefix(out);
    // Both flags are dropped first; the recovery flag returns only if a record will follow, so a
    // count of 0 leaves none.
    archive_info.main.head_flags &= uint16_t(~(MAIN_AUTHENTICITY | MAIN_RECOVERY));
    if (requested != 0)
        archive_info.main.head_flags |= MAIN_RECOVERY;
    archive_info.main.reserved = 0;
    archive_info.main.av_pos = 0;
    seek_or_die(h, int64_t(start) + 7 + 13, SEEK_SET);
    begin_copy(out);
    // Block copying starts behind the full main header, including any extra bytes after its first
    // 13.
    seek_or_die(h, int64_t(start) + 7 + std::max<int64_t>(archive_info.main_head_size, 13), SEEK_SET);
    uint32_t latest = 0;
    copy_blocks(out, latest);
    // The old start offset is used for the new file too, which relies on the module in front
    // having been copied at its full length.
    append_recovery_record(out, start, requested);
    refuse_past_archive_limit(out);
    commit_archive(out, temp_name, latest);
    message_printf(gb("%ws%#g\n 完成"));
}
