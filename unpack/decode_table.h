// Code tables of the 2.0 method.
//
// A table header carries a code length (0..15, 0 = unused) for every symbol of an alphabet.
// The codes are canonical: shorter codes first, and within one length in symbol order. The
// decoder does not rebuild the codes themselves; it keeps, per length L,
//
//   limit[L]  the left-aligned 16-bit value just past the codes of L bits or fewer, that is
//             sum over k <= L of count[k] * 2^(16 - k), capped at 0xFFFF;
//   first[L]  where the symbols of length L start in the sorted symbol list.
//
// and finds a symbol from the next 16 stream bits v (bit 0 cleared) as
//
//   L := the smallest length 1..14 with v < limit[L], else 15;
//   i := first[L] + ((v - limit[L - 1]) >> (16 - L));  i >= count gives i := 0;
//   symbol := list[i].
//
// That rule also decides what incomplete tables (codes that do not fill the code space) and
// over-full ones (more codes than fit) decode to, and damaged or generated streams use both,
// so the fast path must give exactly the same answer for every 16-bit value. It does so with
// a direct table of 2^DECODE_FAST_BITS entries indexed by the top bits of v: since every
// limit[L] of a length L <= DECODE_FAST_BITS is a multiple of 2^(16 - L) (or the cap 0xFFFF,
// which no cleared v reaches), all values that share those top bits find the same length and
// the same list index. Values whose length is longer fall back to the rule itself.
//
// Fast entry layout (16 bits):
//
//   bits 15..4  symbol (at most 297)
//   bits  3..0  code length 1..DECODE_FAST_BITS, or 0: longer code, use the rule
//
// The symbol list keeps entries from earlier builds past the symbols of the current build,
// exactly like the plain rule: an index below `count` that passes the used symbols reads
// whatever an earlier table left there (zero at first).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

constexpr int DECODE_FAST_BITS = 10;
constexpr int DECODE_MAX_SYMBOLS = 298;

struct DecodeTable {
    uint16_t count = 0; // symbol count of the alphabet
    std::array<uint16_t, 16> limit{};
    std::array<uint16_t, 16> first{};
    std::array<uint16_t, DECODE_MAX_SYMBOLS> list{};
    std::array<uint16_t, 1 << DECODE_FAST_BITS> fast{};
};

// Builds `table` from `n` code lengths (each taken modulo 16), n <= DECODE_MAX_SYMBOLS.
void build_decode_table(DecodeTable& table, const uint8_t* lengths, int n);

// The rule for values whose code is longer than DECODE_FAST_BITS; `v` has bit 0 cleared.
uint32_t decode_table_slow(const DecodeTable& table, uint16_t v);

// Symbol for the next 16 stream bits `peek`, and its code length in the low 4 bits of the
// result: result = symbol << 4 | length.
inline uint32_t decode_table_lookup(const DecodeTable& table, uint16_t peek)
{
    uint32_t e = table.fast[peek >> (16 - DECODE_FAST_BITS)];
    if (e & 15) return e;
    return decode_table_slow(table, uint16_t(peek & 0xFFFE));
}
