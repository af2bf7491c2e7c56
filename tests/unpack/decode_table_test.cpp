// The table-driven symbol lookup must give, for every 16-bit value, exactly what the limit and
// first-index rule gives, also for incomplete tables (codes that leave space unused) and
// over-full ones (more codes than fit: the limits are capped at 0xFFFF and indices run into the
// next lengths' symbols or past the end, where they fall back to entry 0).
#include "unpack/decode_table.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// The rule, written out plainly.
uint32_t rule(const DecodeTable& t, uint16_t peek)
{
    uint16_t v = peek & 0xFFFE;
    int len = 15;
    for (int l = 1; l <= 14; l++)
        if (v < t.limit[size_t(l)]) {
            len = l;
            break;
        }
    uint16_t i = uint16_t(t.first[size_t(len)] + ((v - t.limit[size_t(len) - 1]) >> (16 - len)));
    if (i >= t.count) i = 0;
    return uint32_t(t.list[i]) << 4 | uint32_t(len);
}

void expect_rule(const DecodeTable& t)
{
    for (uint32_t v = 0; v < 65536; v++) {
        ASSERT_EQ(decode_table_lookup(t, uint16_t(v)), rule(t, uint16_t(v))) << std::hex << v;
    }
}

std::vector<uint8_t> with(int n, std::initializer_list<std::pair<int, int>> set)
{
    std::vector<uint8_t> l(static_cast<size_t>(n));
    for (auto [s, len] : set) l[size_t(s)] = uint8_t(len);
    return l;
}

} // namespace

TEST(DecodeTable, LimitsAndFirstIndices)
{
    // Lengths 2, 1, 3, 3: canonical codes 1 = "0", 0 = "10", 2 = "110", 3 = "111".
    DecodeTable t;
    auto l = with(4, {{0, 2}, {1, 1}, {2, 3}, {3, 3}});
    build_decode_table(t, l.data(), 4);
    EXPECT_EQ(t.limit[1], 0x8000);
    EXPECT_EQ(t.limit[2], 0xC000);
    EXPECT_EQ(t.limit[3], 0xFFFF); // complete: capped
    EXPECT_EQ(t.first[1], 0);
    EXPECT_EQ(t.first[2], 1);
    EXPECT_EQ(t.first[3], 2);
    EXPECT_EQ(t.list[0], 1);
    EXPECT_EQ(t.list[1], 0);
    EXPECT_EQ(t.list[2], 2);
    EXPECT_EQ(t.list[3], 3);
    EXPECT_EQ(decode_table_lookup(t, 0x0000), 1u << 4 | 1);
    EXPECT_EQ(decode_table_lookup(t, 0x8000), 0u << 4 | 2);
    EXPECT_EQ(decode_table_lookup(t, 0xC000), 2u << 4 | 3);
    EXPECT_EQ(decode_table_lookup(t, 0xFFFF), 3u << 4 | 3);
    expect_rule(t);
}

TEST(DecodeTable, IncompleteAndOverFullTablesFollowTheRule)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> lengths;
    };
    std::vector<Case> cases = {
        {"empty", with(19, {})},
        {"one 1-bit code", with(19, {{7, 1}})},
        {"one 15-bit code", with(298, {{200, 15}})},
        {"three 1-bit codes", with(28, {{1, 1}, {2, 1}, {3, 1}})},
        {"lengths 1 and 2 over-full", with(48, {{0, 1}, {1, 2}, {2, 2}, {3, 2}})},
        {"long codes only", with(298, {{0, 12}, {1, 13}, {2, 14}, {3, 15}, {4, 15}})},
        {"gap below the fast bits", with(298, {{10, 1}, {20, 11}, {30, 11}})},
    };
    std::vector<uint8_t> all15(298, 15);
    cases.push_back({"298 codes of 15 bits", all15});
    std::vector<uint8_t> all9(298, 9);
    cases.push_back({"298 codes of 9 bits", all9});
    std::mt19937 rng(5);
    for (int k = 0; k < 40; k++) {
        std::vector<uint8_t> l(298);
        for (auto& x : l) x = rng() % 3 ? 0 : uint8_t(rng() % 16);
        cases.push_back({"random", l});
    }
    DecodeTable t; // one table rebuilt again and again, as in a stream
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        build_decode_table(t, c.lengths.data(), int(c.lengths.size()));
        expect_rule(t);
    }
}

// Lengths are taken modulo 16 when counting; 16 counts as unused.
TEST(DecodeTable, LengthsModulo16)
{
    DecodeTable a, b;
    auto la = with(10, {{3, 17}, {4, 16}, {5, 1}});
    auto lb = with(10, {{3, 1}, {5, 1}});
    build_decode_table(a, la.data(), 10);
    build_decode_table(b, lb.data(), 10);
    EXPECT_EQ(a.limit, b.limit);
    for (uint32_t v = 0; v < 65536; v += 97) EXPECT_EQ(decode_table_lookup(a, uint16_t(v)), decode_table_lookup(b, uint16_t(v)));
}

// An index below the symbol count but past the symbols of this build reads what an earlier
// build left in the list.
TEST(DecodeTable, IndicesPastTheUsedSymbolsReadEarlierEntries)
{
    DecodeTable t;
    auto first = with(298, {{5, 1}, {6, 1}}); // list 5, 6
    build_decode_table(t, first.data(), 298);
    auto second = with(298, {{9, 2}}); // list 9; limit[2] = 0x4000, 15-bit codes above it
    build_decode_table(t, second.data(), 298);
    EXPECT_EQ(decode_table_lookup(t, 0x0000), 9u << 4 | 2);
    // 0x4000: length 15, index first[15] + 0 = 1, entry 1 of the list is still 6.
    EXPECT_EQ(decode_table_lookup(t, 0x4000), 6u << 4 | 15);
    // Far above: the index passes the symbol count and falls back to entry 0.
    EXPECT_EQ(decode_table_lookup(t, 0xFFFF), 9u << 4 | 15);
    expect_rule(t);
}
