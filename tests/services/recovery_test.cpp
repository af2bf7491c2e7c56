// The count of parity sectors, the room a volume keeps for its record, the sector checksum
// and the test of a recovery header found in a file.
#include "archive/checksum.h"
#include "services/recovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(RecoveryCount, AutomaticAndRequestedCounts)
{
    struct Case {
        unsigned requested;
        uint64_t size;
        uint16_t parity;
    };
    // 255 asks for the automatic count: 2 below 50000 bytes, 4 from there and 8 from 500000. In
    // both modes the result is held to 8 and to size / 512 + 1, so 1023 bytes allow 2, and a
    // request of 4 over 1024 bytes gives 1024 / 512 + 1 = 3.
    const Case cases[] = {
        {255, 700, 2},        {255, 49999, 2},      {255, 50000, 4},   {255, 499999, 4},
        {255, 500000, 8},     {255, 100, 1},        {255, 1023, 2},    {255, 600, 2},
        {8, 100, 1},          {8, 511, 1},          {8, 512, 2},       {8, 4095, 8},
        {8, 4000, 8},         {9, 100000, 8},       {9, 4000, 8},      {1, 1, 1},
        {4, 1024, 3},         {40, 1000000, 8},     {3, 1536, 3},      {3, 1535, 3},
        {254, 20000, 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(recovery_parity_count(uint8_t(c.requested), c.size), c.parity) << c.requested << " " << c.size;
}

TEST(RecoveryCount, RoomKeptInAVolume)
{
    EXPECT_EQ(recovery_reserve(0, 1000000), 0u);
    // Two checksum bytes for each 512-byte sector make size / 256; the parity sectors and a
    // 26-byte header come on top: 3906 + 4096 + 26 = 8028.
    EXPECT_EQ(recovery_reserve(255, 1000000), 1000000 / 256 + 8 * 512 + 26u);
    EXPECT_EQ(recovery_reserve(3, 51200), 200 + 3 * 512 + 26u);
    EXPECT_EQ(recovery_reserve(9, 51200), 200 + 8 * 512 + 26u);
}

// A usable header over position bytes with n parity sectors, then changed by edit.
std::vector<uint8_t> header(uint32_t sectors, uint16_t n)
{
    std::vector<uint8_t> b(26, 0);
    b[2] = 0x78;
    b[3] = 0x00;
    b[4] = 0xC0;
    b[5] = 26;
    // Size of what follows the header: n parity sectors and a 2-byte checksum for each data
    // sector, 1024 + 6 for the sound case.
    uint32_t add = 512 * n + 2 * sectors;
    memcpy(&b[7], &add, 4);
    b[11] = 20;
    memcpy(&b[12], &n, 2);
    memcpy(&b[14], &sectors, 4);
    memcpy(&b[18], RECOVERY_MARK, 8);
    return b;
}

void seal(std::vector<uint8_t>& b)
{
    // The CRC covers bytes 2 to 25, so a change to them has to be made before sealing. Its low 16
    // bits are stored low byte first.
    uint16_t crc = uint16_t(~checksum(0xFFFFFFFFu, &b[2], 24, CHECKSUM_CRC32));
    b[0] = uint8_t(crc);
    b[1] = uint8_t(crc >> 8);
}

TEST(RecoveryHeader, EveryConditionOfAUsableHeader)
{
    build_crc_table();
    struct Case {
        const char* what;
        uint32_t sectors;
        uint16_t n;
        uint64_t position, file_size;
        int byte = -1;          // a byte changed after the header is built
        uint8_t value = 0;
        bool sealed = true;     // the header CRC made right
        bool usable;
    };
    // T is the sector count and has to be position / 512 rounded up: 1100 gives 3, 1024 gives
    // exactly 2. Three checksums take 6 bytes, so a file ending 6 bytes after the header is still
    // usable and one ending after 5 is not, while missing parity is accepted.
    const Case cases[] = {
        {"sound", 3, 2, 1100, 1100 + 26 + 6 + 1024, -1, 0, true, true},
        {"parity cut off", 3, 2, 1100, 1100 + 26 + 6, -1, 0, true, true},
        {"checksums cut", 3, 2, 1100, 1100 + 26 + 5, -1, 0, true, false},
        {"at offset 0", 0, 1, 0, 1000, -1, 0, true, false},
        {"N 0", 3, 0, 1100, 5000, -1, 0, true, false},
        {"N 8", 3, 8, 1100, 9000, -1, 0, true, true},
        {"N 9", 3, 9, 1100, 9000, -1, 0, true, false},
        {"T short", 2, 2, 1100, 5000, -1, 0, true, false},
        {"T long", 4, 2, 1100, 5000, -1, 0, true, false},
        {"T exact", 2, 2, 1024, 5000, -1, 0, true, true},
        {"version 21", 3, 2, 1100, 5000, 11, 21, true, false},
        {"version 0", 3, 2, 1100, 5000, 11, 0, true, true},
        {"type", 3, 2, 1100, 5000, 2, 0x77, true, false},
        {"mark", 3, 2, 1100, 5000, 25, 0, true, false},
        {"header CRC", 3, 2, 1100, 5000, -1, 0, false, false},
    };
    for (const auto& c : cases) {
        auto b = header(c.sectors, c.n);
        if (c.byte >= 0)
            b[size_t(c.byte)] = c.value;
        // Sealing comes after the byte change, so a changed row fails for its own condition and
        // not for a wrong CRC.
        if (c.sealed)
            seal(b);
        RecoveryHeader h;
        EXPECT_EQ(recovery_header_usable(b.data(), c.position, c.file_size, h), c.usable) << c.what;
        if (c.usable) {
            EXPECT_EQ(h.position, c.position) << c.what;
            EXPECT_EQ(h.parity, c.n) << c.what;
            EXPECT_EQ(h.sectors, c.sectors) << c.what;
        }
    }
}

TEST(RecoveryHeader, SectorChecksumIsTheRegisterNotInverted)
{
    // Known answers: the low 16 bits of NOT crc32 (the register before the final inversion).
    build_crc_table();
    std::vector<uint8_t> zeros(512, 0), ones(512, 0xFF), counting(512);
    for (size_t i = 0; i < counting.size(); i++)
        counting[i] = uint8_t(i);
    // The CRC-32 of 512 zero bytes is 0xB2AA7578; inverted it is 0x4D558A87, whose low half is
    // 0x8A87.
    EXPECT_EQ(sector_checksum(zeros.data()), 0x8A87);
    EXPECT_EQ(sector_checksum(ones.data()), 0x3C60);
    EXPECT_EQ(sector_checksum(counting.data()), 0xCA89);
}

} // namespace
