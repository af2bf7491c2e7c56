// Arbitrary bytes as the comment region of an archive: the archive comment inside the main
// header (current format) or after the old main header, and the file comment inside a file
// header, shown by the verbose listing. The comment walk, the comment decoders and the
// display must never crash, hang or read outside their blocks.
// The first byte picks the format and flags, the second where the bytes are split between
// the archive comment and the file comment.
#include "archive/checksum.h"
#include "commands/commands.h"
#include "frame/fatal.h"
#include "fuzz/fuzz_support.h"

#include <vector>

namespace {

void u16(std::vector<uint8_t>& b, unsigned v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void u32(std::vector<uint8_t>& b, uint32_t v)
{
    u16(b, v & 0xFFFF);
    u16(b, v >> 16);
}
uint16_t crc16(const uint8_t* p, size_t n) { return uint16_t(~checksum(0xFFFFFFFFu, p, n, CHECKSUM_CRC32)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 30000)
        return 0;
    uint8_t mode = data[0];
    size_t split = std::min(size - 2, size_t(data[1]) * (size - 2) / 255);
    const uint8_t* archive_part = data + 2;
    const uint8_t* file_part = data + 2 + split;
    size_t file_size = size - 2 - split;
    std::vector<uint8_t> b;
    const char name[] = "A.TXT";
    if (mode & 1) {
        // Old format: the comment follows the 7-byte main header as a length and bytes.
        b.insert(b.end(), {'Q', 'X', '~', '^'});
        u16(b, 7 + split);
        b.push_back(uint8_t(0x02 | (mode & 0x10)));
        b.insert(b.end(), archive_part, archive_part + split);
        u32(b, 3);
        u32(b, 3);
        u16(b, 0);
        u16(b, 21 + 5 + file_size);
        u32(b, 0x50CF0000);
        b.push_back(0x20);
        b.push_back(0x08);
        b.push_back(2);
        b.push_back(5);
        b.push_back(0);
        b.insert(b.end(), name, name + 5);
        b.insert(b.end(), file_part, file_part + file_size);
        b.insert(b.end(), {'a', 'b', 'c'});
    } else {
        b.insert(b.end(), {'V', 'e', 'x', '!', 0x1A, 0x07, 0x00});
        size_t m = b.size();
        u16(b, 0);
        b.push_back(0x73);
        u16(b, 0x02);
        u16(b, 13 + split);
        u16(b, 0);
        u32(b, 0);
        uint16_t c = crc16(&b[m + 2], 11);
        b[m] = uint8_t(c);
        b[m + 1] = uint8_t(c >> 8);
        b.insert(b.end(), archive_part, archive_part + split);
        size_t f = b.size();
        u16(b, 0);
        b.push_back(0x74);
        u16(b, 0x8008);
        u16(b, 32 + 5 + file_size);
        u32(b, 3);
        u32(b, 3);
        b.push_back(0);
        u32(b, 0x352441C2);
        u32(b, 0x50CF0000);
        b.push_back(20);
        b.push_back('0');
        u16(b, 5);
        u32(b, 0x20);
        b.insert(b.end(), name, name + 5);
        c = crc16(&b[f + 2], 30 + 5);
        b[f] = uint8_t(c);
        b[f + 1] = uint8_t(c >> 8);
        b.insert(b.end(), file_part, file_part + file_size);
        b.insert(b.end(), {'a', 'b', 'c'});
    }
    if (!prepare_archive_command(b.data(), b.size(), "V"))
        return 0;
    try {
        list_command();
    } catch (const FatalExit&) {
    }
    cleanup(CLEAN_FILES);
    return 0;
}
