#include "archive/checksum.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Checksum, Crc32KnownValues)
{
    EXPECT_EQ(crc32_of("abc", 3), 0x352441C2u);
    EXPECT_EQ(crc32_of("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(checksum(0x12345678u, "", 0, CHECKSUM_CRC32), 0x12345678u);
}

TEST(Checksum, Crc32SplitEqualsWhole)
{
    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(i * 131 + (i >> 3));
    uint32_t whole = checksum(0xFFFFFFFFu, data.data(), data.size(), CHECKSUM_CRC32);
    for (size_t cut : {0u, 1u, 7u, 8u, 9u, 500u, 999u}) {
        uint32_t c = checksum(0xFFFFFFFFu, data.data(), cut, CHECKSUM_CRC32);
        c = checksum(c, data.data() + cut, data.size() - cut, CHECKSUM_CRC32);
        EXPECT_EQ(c, whole) << cut;
    }
}

TEST(Checksum, OldFormatChecksum)
{
    struct Case { std::vector<uint8_t> bytes; uint32_t want; };
    const Case cases[] = {
        {{0x80}, 0x0100},
        {{0xFF, 0xFF}, 0x05FA},
        {{'a', 'b', 'c'}, 0x0556},
        {{}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checksum(0, c.bytes.data(), c.bytes.size(), CHECKSUM_OLD), c.want);
    // Only the low half of the start counts.
    EXPECT_EQ(checksum(0xABCD0000u, "\x80", 1, CHECKSUM_OLD), 0x0100u);
}
