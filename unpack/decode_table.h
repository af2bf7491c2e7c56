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
// so the fast paths must give exactly the same answer for every 16-bit value. They do so with
// direct tables of 2^bits entries indexed by the top bits of v: since every limit[L] of a
// length L <= bits is a multiple of 2^(16 - L) (or the cap 0xFFFF, which no cleared v
// reaches), all values that share those top bits find the same length and the same list
// index. Values whose length is longer fall back to the rule itself.
//
// Three kinds of direct table:
//
//   DecodeTable::fast (DECODE_FAST_BITS wide, 16-bit entries), for every alphabet:
//     bits 15..4  symbol (at most 297)
//     bits  3..0  code length 1..DECODE_FAST_BITS, or 0: longer code, use the rule
//
//   Value tables, for alphabets whose symbols stand for base + the extra bits after the code
//   (distance slots, repeat-length slots), 32-bit entries:
//     bits 31..6  base - (code << extra), two's complement (26 bits)
//     bit  5      0
//     bits 4..0   code length + extra bits, or 0: longer code, or an offset too large for
//                 26 bits (a long code of a far distance): use the rule
//   The next (code length + extra) stream bits, read as a number, are (code << extra) +
//   the extra value, so that one shift and one add give base + extra value.
//
//   The main table of the LZ alphabet (MAIN_* below), 32-bit entries:
//     bits 4..0   bits the entry takes (the code, with its extra bits for the two match
//                 kinds); 0: longer code, use the rule
//     bit  5      0
//     bits 8..6   kind
//     MAIN_LITERAL:
//       bits 23..16 the literal
//     MAIN_LONG (length slots 270..297), MAIN_SHORT (short distances 261..268):
//       bits 31..9  base - (code << extra) as in a value table (23 bits), the base being
//                   the match length, respectively the distance, without its extra value
//     MAIN_REPEAT (256, the last match again), MAIN_OTHER (257..260, 269):
//       bits 31..16 symbol; the entry takes the code only
//
// Bit 5 stays clear so that the low six bits of an entry are the bits it takes: a decoder on
// a processor that masks shift counts to six bits may shift by the entry itself.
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

// The rule for values whose code is longer than `bits`; `v` has bit 0 cleared.
// Result: symbol << 4 | code length.
inline uint32_t decode_table_slow(const DecodeTable& t, uint16_t v, int bits = DECODE_FAST_BITS)
{
    int len = bits + 1;
    while (len < 15 && v >= t.limit[size_t(len)])
        len++;
    uint16_t i = uint16_t(t.first[size_t(len)] + ((v - t.limit[size_t(len) - 1]) >> (16 - len)));
    if (i >= t.count) i = 0;
    return uint32_t(t.list[i]) << 4 | uint32_t(len);
}

// Symbol for the next 16 stream bits `peek`, and its code length in the low 4 bits of the
// result: result = symbol << 4 | length.
inline uint32_t decode_table_lookup(const DecodeTable& table, uint16_t peek)
{
    uint32_t e = table.fast[peek >> (16 - DECODE_FAST_BITS)];
    if (e & 15) return e;
    return decode_table_slow(table, uint16_t(peek & 0xFFFE));
}

// --- value tables ---------------------------------------------------------------------------

constexpr uint32_t DECODE_TAKE_MASK = 31;

// Fills out[0 .. 2^bits) (bits <= 12) from a built table; base[s] and extra[s] (at most 16)
// for every symbol s < table.count, base[s] < 2^20.
void build_value_table(const DecodeTable& table, int bits, const uint32_t* base, const uint8_t* extra,
                       uint32_t* out);

// The value of a non-zero value-table entry `e` read from the top of `word`, whose top
// (e & DECODE_TAKE_MASK) bits are the entry's code and extra bits.
inline uint32_t decode_value(uint32_t e, uint64_t word)
{
    return uint32_t(int32_t(e) >> 6) + uint32_t(word >> ((0u - e) & 63));
}

// --- symbol tables ----------------------------------------------------------------------------

// Fills out[0 .. 2^bits) (bits <= 12) from a built table: symbol << 8 | code length, or 0
// for longer codes (use the rule). The low six bits of an entry are the bits it takes.
void build_symbol_table(const DecodeTable& table, int bits, uint32_t* out);

// --- the main table of the LZ alphabet ------------------------------------------------------

constexpr int MAIN_LITERALS = 256;
constexpr int MAIN_SHORT_FIRST = 261, MAIN_SHORT_END = 269;
constexpr int MAIN_LONG_FIRST = 270;
constexpr uint32_t MAIN_KIND_MASK = 7u << 6;
constexpr uint32_t MAIN_OTHER = 0;
constexpr uint32_t MAIN_LITERAL = 1u << 6;
constexpr uint32_t MAIN_REPEAT = 2u << 6;
constexpr uint32_t MAIN_LONG = 4u << 6;
constexpr uint32_t MAIN_SHORT = 6u << 6; // MAIN_LONG set as well

// Fills out[0 .. 2^bits) (bits <= 12) from a built table of the 298-symbol main alphabet.
// base[s] and extra[s] give the match length (270..297) or the distance (261..268) without
// its extra value, and the extra-bit count.
void build_main_table(const DecodeTable& table, int bits, const uint16_t* base, const uint8_t* extra,
                      uint32_t* out);

// The signed base part of a MAIN_LONG or MAIN_SHORT entry plus the bits it takes from the top
// of `word`: the length, respectively the distance.
inline uint32_t decode_main_value(uint32_t e, uint64_t word)
{
    return uint32_t(int32_t(e) >> 9) + uint32_t(word >> ((0u - e) & 63));
}
