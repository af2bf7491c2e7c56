#include "unpack/decode_table.h"

void build_decode_table(DecodeTable& t, const uint8_t* lengths, int n)
{
    std::array<uint16_t, 16> count{};
    for (int i = 0; i < n; i++)
        count[lengths[i] & 15]++;
    count[0] = 0;

    // big is the number of code-space units of length L used by codes of L bits or fewer;
    // it may pass the code space for over-full tables, hence 32 bits and the cap.
    uint32_t big = 0;
    t.limit[0] = 0;
    t.first[0] = 0;
    for (int len = 1; len <= 15; len++) {
        big = 2 * (big + count[size_t(len)]);
        uint32_t lim = big << (15 - len);
        t.limit[size_t(len)] = uint16_t(lim > 0xFFFF ? 0xFFFF : lim);
        t.first[size_t(len)] = uint16_t(t.first[size_t(len) - 1] + count[size_t(len) - 1]);
    }

    std::array<uint16_t, 16> next = t.first;
    for (int i = 0; i < n; i++)
        if (lengths[i] & 15) t.list[next[lengths[i] & 15]++] = uint16_t(i);
    t.count = uint16_t(n);

    // Direct entries, length by length. Block p covers the values p << shift up to the next
    // block; length L owns the blocks from ceil(limit[L - 1] / 2^shift) up to
    // ceil(limit[L] / 2^shift), the limits being non-decreasing.
    constexpr int shift = 16 - DECODE_FAST_BITS;
    constexpr uint32_t round = (1u << shift) - 1;
    uint32_t p = 0;
    for (int len = 1; len <= DECODE_FAST_BITS; len++) {
        uint32_t end = (uint32_t(t.limit[size_t(len)]) + round) >> shift;
        uint32_t base = t.limit[size_t(len) - 1];
        for (; p < end; p++) {
            uint32_t v = p << shift;
            uint16_t i = uint16_t(t.first[size_t(len)] + ((v - base) >> (16 - len)));
            if (i >= t.count) i = 0;
            t.fast[p] = uint16_t(t.list[i] << 4 | uint32_t(len));
        }
    }
    for (; p < t.fast.size(); p++)
        t.fast[p] = 0;
}

uint32_t decode_table_slow(const DecodeTable& t, uint16_t v)
{
    int len = DECODE_FAST_BITS + 1;
    while (len < 15 && v >= t.limit[size_t(len)])
        len++;
    uint16_t i = uint16_t(t.first[size_t(len)] + ((v - t.limit[size_t(len) - 1]) >> (16 - len)));
    if (i >= t.count) i = 0;
    return uint32_t(t.list[i]) << 4 | uint32_t(len);
}
