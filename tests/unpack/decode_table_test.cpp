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

// The direct tables of the LZ fast path: every entry must say what the rule and the extra
// bits after the code say, for every 16-bit value and the bits behind it, or be 0 where the
// code is longer than the table (value tables also where the offset does not fit).
namespace {

// Extra-bit counts and bases shaped like the decoder's (the exact numbers do not matter to
// the tables, only that every symbol gets its own).
struct Alphabet {
    std::vector<uint8_t> extra;
    std::vector<uint32_t> base;
};

Alphabet distance_like()
{
    Alphabet a;
    uint32_t b = 1;
    for (int s = 0; s < 48; s++) {
        uint8_t x = uint8_t(s < 4 ? 0 : std::min(16, s / 2 - 1));
        a.extra.push_back(x);
        a.base.push_back(b);
        b += 1u << x;
    }
    return a;
}

uint64_t word_of(uint32_t v, std::mt19937_64& rng) { return uint64_t(v) << 48 | (rng() & 0xFFFFFFFFFFFFull); }

// The value of the `n` bits after the top `len` bits of `word`.
uint32_t bits_after(uint64_t word, uint32_t len, uint32_t n) { return n ? uint32_t((word << len) >> (64 - n)) : 0; }

void expect_value_table(const DecodeTable& t, int bits, const Alphabet& a)
{
    std::vector<uint32_t> out(size_t(1) << bits);
    build_value_table(t, bits, a.base.data(), a.extra.data(), out.data());
    std::mt19937_64 rng(7);
    for (uint32_t v = 0; v < 65536; v++) {
        uint64_t word = word_of(v, rng);
        uint32_t e = out[word >> (64 - bits)];
        uint32_t x = decode_table_lookup(t, uint16_t(v));
        uint32_t symbol = x >> 4, len = x & 15;
        if (e == 0) {
            if (int(len) <= bits) {
                // Only an offset beyond 26 bits may turn a short code away.
                uint64_t code = v >> (16 - len);
                ASSERT_GE((code << a.extra[symbol]) - a.base[symbol], uint64_t(1) << 25) << std::hex << v;
            }
            continue;
        }
        ASSERT_LE(int(len), bits) << std::hex << v;
        ASSERT_EQ(e & DECODE_TAKE_MASK, len + a.extra[symbol]) << std::hex << v;
        ASSERT_EQ(decode_value(e, word), a.base[symbol] + bits_after(word, len, a.extra[symbol])) << std::hex << v;
    }
}

void expect_main_table(const DecodeTable& t, int bits)
{
    std::vector<uint8_t> extra(298);
    std::vector<uint16_t> base(298);
    for (int s = 261; s < 269; s++) extra[size_t(s)] = uint8_t(2 + (s - 261) % 5), base[size_t(s)] = uint16_t(s * 3);
    for (int s = 270; s < 298; s++) extra[size_t(s)] = uint8_t((s - 270) / 5), base[size_t(s)] = uint16_t(s - 267);
    std::vector<uint32_t> out(size_t(1) << bits);
    build_main_table(t, bits, base.data(), extra.data(), out.data());
    std::mt19937_64 rng(8);
    for (uint32_t v = 0; v < 65536; v++) {
        uint64_t word = word_of(v, rng);
        uint32_t e = out[word >> (64 - bits)];
        uint32_t x = decode_table_lookup(t, uint16_t(v));
        uint32_t symbol = x >> 4, len = x & 15;
        if (int(len) > bits) {
            ASSERT_EQ(e, 0u) << std::hex << v;
            continue;
        }
        ASSERT_EQ(e & 32, 0u) << "bit 5 must stay clear";
        uint32_t kind = e & MAIN_KIND_MASK;
        if (symbol < 256) {
            ASSERT_EQ(kind, MAIN_LITERAL) << std::hex << v;
            ASSERT_EQ((e >> 16) & 0xFF, symbol) << std::hex << v;
            ASSERT_EQ(e & DECODE_TAKE_MASK, len) << std::hex << v;
        } else if (symbol >= 270 || (symbol >= 261 && symbol < 269)) {
            ASSERT_EQ(kind, symbol >= 270 ? MAIN_LONG : MAIN_SHORT) << std::hex << v;
            ASSERT_EQ(e & DECODE_TAKE_MASK, len + extra[symbol]) << std::hex << v;
            ASSERT_EQ(decode_main_value(e, word), base[symbol] + bits_after(word, len, extra[symbol])) << std::hex << v;
        } else {
            ASSERT_EQ(kind, symbol == 256 ? MAIN_REPEAT : MAIN_OTHER) << std::hex << v;
            ASSERT_EQ(e >> 16, symbol) << std::hex << v;
            ASSERT_EQ(e & DECODE_TAKE_MASK, len) << std::hex << v;
        }
    }
}

void expect_symbol_table(const DecodeTable& t, int bits)
{
    std::vector<uint32_t> out(size_t(1) << bits);
    build_symbol_table(t, bits, out.data());
    for (uint32_t v = 0; v < 65536; v++) {
        uint32_t e = out[v >> (16 - bits)];
        uint32_t x = decode_table_lookup(t, uint16_t(v));
        uint32_t len = x & 15;
        if (int(len) > bits) {
            ASSERT_EQ(e, 0u) << std::hex << v;
            continue;
        }
        ASSERT_EQ(e & 63, len) << std::hex << v;
        ASSERT_EQ(e >> 8, x >> 4) << std::hex << v;
    }
}

} // namespace

TEST(DecodeTable, DirectTablesOfTheFastPathFollowTheRule)
{
    std::mt19937 rng(11);
    DecodeTable main, dist;
    Alphabet d = distance_like();
    for (int k = 0; k < 30; k++) {
        SCOPED_TRACE(k);
        std::vector<uint8_t> lm(298), ld(48);
        // Mostly sparse random lengths (incomplete and over-full), now and then every symbol.
        for (auto& x : lm) x = k % 7 == 0 ? uint8_t(8 + rng() % 8) : rng() % 3 ? 0 : uint8_t(rng() % 16);
        for (auto& x : ld) x = rng() % 2 ? 0 : uint8_t(rng() % 16);
        build_decode_table(main, lm.data(), 298);
        build_decode_table(dist, ld.data(), 48);
        expect_main_table(main, 11);
        expect_value_table(dist, 10, d);
        // The audio alphabet: 257 symbols, codes up to 15 bits.
        build_decode_table(main, lm.data(), 257);
        expect_symbol_table(main, 11);
    }
}

// A 10-bit code of the farthest distance slot (16 extra bits) has an offset beyond 26 bits:
// its entries are 0, and the decoder takes the rule for them.
TEST(DecodeTable, FarDistanceWithLongCodeFallsBack)
{
    Alphabet d = distance_like();
    std::vector<uint8_t> l(48, 0);
    for (int s = 0; s < 9; s++) l[size_t(s)] = uint8_t(s + 1); // codes 0, 10, 110, ..., 111111110
    l[47] = 10;                                                 // code 1111111110
    DecodeTable t;
    build_decode_table(t, l.data(), 48);
    std::vector<uint32_t> out(1024);
    build_value_table(t, 10, d.base.data(), d.extra.data(), out.data());
    EXPECT_NE(out[0], 0u);
    EXPECT_EQ(out[0x3FE], 0u); // slot 47: (0x3FE << 16) is past 2^25 + its base
    expect_value_table(t, 10, d);
}
