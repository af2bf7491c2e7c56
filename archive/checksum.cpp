#include "archive/checksum.h"

#include <array>

namespace {

// Slicing-by-8 tables: table[0] is the classic byte table; table[k][i] is the CRC of byte i
// followed by k zero bytes, so eight input bytes are folded in one step.
constexpr std::array<std::array<uint32_t, 256>, 8> make_tables()
{
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; i++)
        for (int k = 1; k < 8; k++)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr auto crc_tables = make_tables();

uint32_t crc32_update(uint32_t c, const uint8_t* p, size_t n)
{
    while (n >= 8) {
        uint32_t lo = c ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        c = crc_tables[7][lo & 0xFF] ^ crc_tables[6][(lo >> 8) & 0xFF] ^ crc_tables[5][(lo >> 16) & 0xFF] ^
            crc_tables[4][lo >> 24] ^ crc_tables[3][p[4]] ^ crc_tables[2][p[5]] ^ crc_tables[1][p[6]] ^
            crc_tables[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n--)
        c = crc_tables[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c;
}

} // namespace

// The tables are built at compile time; the start-up step remains for the order of start-up.
void build_crc_table() {}

uint32_t checksum(uint32_t start, const void* buffer, size_t length, int kind)
{
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    if (kind == CHECKSUM_OLD) {
        uint16_t s = uint16_t(start);
        for (size_t i = 0; i < length; i++) {
            s = uint16_t(s + p[i]);
            s = uint16_t((s << 1) | (s >> 15));
        }
        return s;
    }
    return crc32_update(start, p, length);
}

uint32_t crc32_of(const void* buffer, size_t length)
{
    return ~checksum(0xFFFFFFFFu, buffer, length, CHECKSUM_CRC32);
}

// Every host processor has 32-bit arithmetic.
int processor_class() { return 3; }
