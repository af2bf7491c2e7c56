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

// The word-at-a-time paths (sixteen-byte tables, and carry-less multiplication where the
// processor has it, for pieces of 128 bytes and more) against the definition, a bit at a
// time, over lengths around every lane and block size, unaligned starts and any running value.
TEST(Checksum, Crc32MatchesBitwiseDefinition)
{
    auto bitwise = [](uint32_t c, const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; i++) {
            c ^= p[i];
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
        return c;
    };
    std::vector<uint8_t> data(5000);
    uint32_t x = 12345;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 23);
    }
    const uint32_t starts[] = {0xFFFFFFFFu, 0, 0x80000001u, 0x12345678u};
    for (size_t offset : {0u, 1u, 3u, 15u}) {
        for (size_t n = 0; n + offset <= data.size(); n += n < 300 ? 1 : 97) {
            for (uint32_t start : starts) {
                const uint8_t* p = data.data() + offset;
                ASSERT_EQ(checksum(start, p, n, CHECKSUM_CRC32), bitwise(start, p, n))
                    << "offset " << offset << " length " << n << " start " << start;
            }
        }
    }
    // All zeros and all ones, long enough for many folds.
    std::vector<uint8_t> zeros(4096, 0), ones(4096, 0xFF);
    EXPECT_EQ(checksum(0xFFFFFFFFu, zeros.data(), zeros.size(), CHECKSUM_CRC32), bitwise(0xFFFFFFFFu, zeros.data(), zeros.size()));
    EXPECT_EQ(checksum(0xFFFFFFFFu, ones.data(), ones.size(), CHECKSUM_CRC32), bitwise(0xFFFFFFFFu, ones.data(), ones.size()));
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
