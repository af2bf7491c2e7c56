#include "unpack/decode_table.h"

namespace {

// Walks the direct entries of a table `bits` wide, length by length, and calls
// run(p, n, symbol, length) for each run of n entries from p on that decode to `symbol` with
// a code of `length` <= bits bits; returns the first entry past the runs (the entries from
// there on have longer codes). Entry p covers the values p << (16 - bits) up to the next
// entry; length L owns the entries from limit[L - 1] >> (16 - bits) up to
// ceil(limit[L] / 2^(16 - bits)), the limits being non-decreasing. Both ends are multiples
// of 2^(bits - L) (a capped limit gives the end of the table), so the entries come in whole
// runs of 2^(bits - L), one list index per run: the code of the run is p >> (bits - L).
template <typename Run>
uint32_t for_each_run(const DecodeTable& t, int bits, Run run)
{
    // Local copies: the callers store through pointers the compiler cannot tell apart from
    // the table's own arrays.
    const std::array<uint16_t, 16> limit = t.limit, first = t.first;
    const uint16_t* const list = t.list.data();
    const uint32_t count = t.count;
    const int shift = 16 - bits;
    const uint32_t round = (1u << shift) - 1;
    uint32_t p = 0;
    for (int len = 1; len <= bits; len++) {
        uint32_t end = (uint32_t(limit[size_t(len)]) + round) >> shift;
        if (p >= end) continue;
        uint32_t base = limit[size_t(len) - 1];
        uint32_t step = 1u << (bits - len);
        uint32_t i = first[size_t(len)] + (((p << shift) - base) >> (16 - len));
        for (; p < end; p += step, i++) run(p, step, uint32_t(list[i < count ? i : 0]), uint32_t(len));
    }
    return p;
}

template <typename T>
void fill(T* out, uint32_t n, T value)
{
    for (uint32_t k = 0; k < n; k++) out[k] = value;
}

} // namespace

void build_decode_table(DecodeTable& t, const uint8_t* lengths, int n)
{
    // The symbols go in four consecutive quarters, each with its own counters: runs of equal
    // lengths would otherwise make every count wait for the one before it.
    constexpr int Q = 4;
    const int quarter = (n + Q - 1) / Q;
    std::array<std::array<uint16_t, 16>, Q> part{};
    for (int k = 0; k < quarter; k++)
        for (int q = 0; q < Q; q++) {
            int i = q * quarter + k;
            if (i < n) part[size_t(q)][lengths[i] & 15]++;
        }
    std::array<uint16_t, 16> count{};
    for (int q = 0; q < Q; q++)
        for (int len = 1; len < 16; len++) count[size_t(len)] = uint16_t(count[size_t(len)] + part[size_t(q)][size_t(len)]);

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

    // Each quarter's symbols of length L follow those of the quarters before it.
    std::array<std::array<uint16_t, 16>, Q> next;
    next[0] = t.first;
    for (int q = 1; q < Q; q++)
        for (int len = 0; len < 16; len++)
            next[size_t(q)][size_t(len)] = uint16_t(next[size_t(q) - 1][size_t(len)] + part[size_t(q) - 1][size_t(len)]);
    uint16_t* list = t.list.data();
    for (int k = 0; k < quarter; k++)
        for (int q = 0; q < Q; q++) {
            int i = q * quarter + k;
            if (i < n && (lengths[i] & 15)) list[next[size_t(q)][lengths[i] & 15]++] = uint16_t(i);
        }
    t.count = uint16_t(n);

    uint16_t* fast = t.fast.data();
    uint32_t end = for_each_run(t, DECODE_FAST_BITS, [&](uint32_t p, uint32_t k, uint32_t symbol, uint32_t len) {
        fill(fast + p, k, uint16_t(symbol << 4 | len));
    });
    fill(fast + end, uint32_t(t.fast.size()) - end, uint16_t(0));
}

void build_value_table(const DecodeTable& t, int bits, const uint32_t* base, const uint8_t* extra, uint32_t* out)
{
    uint32_t end = for_each_run(t, bits, [&](uint32_t p, uint32_t k, uint32_t symbol, uint32_t len) {
        uint32_t x = extra[symbol];
        uint32_t code = p >> (bits - int(len));
        // The offset must survive the shift into bits 31..6 and back.
        int64_t offset = int64_t(base[symbol]) - (int64_t(code) << x);
        uint32_t e = offset >= -(int64_t(1) << 25) && offset < (int64_t(1) << 25)
                         ? uint32_t(offset) << 6 | (len + x)
                         : 0;
        fill(out + p, k, e);
    });
    fill(out + end, (1u << bits) - end, 0u);
}

void build_symbol_table(const DecodeTable& t, int bits, uint32_t* out)
{
    uint32_t end = for_each_run(t, bits, [&](uint32_t p, uint32_t k, uint32_t symbol, uint32_t len) {
        fill(out + p, k, symbol << 8 | len);
    });
    fill(out + end, (1u << bits) - end, 0u);
}

void build_main_table(const DecodeTable& t, int bits, const uint16_t* base, const uint8_t* extra, uint32_t* out)
{
    uint32_t end = for_each_run(t, bits, [&](uint32_t p, uint32_t k, uint32_t symbol, uint32_t len) {
        uint32_t e;
        if (symbol < MAIN_LITERALS) {
            e = symbol << 16 | MAIN_LITERAL | len;
        } else if (symbol >= MAIN_LONG_FIRST || (symbol >= MAIN_SHORT_FIRST && symbol < MAIN_SHORT_END)) {
            uint32_t x = extra[symbol];
            uint32_t code = p >> (bits - int(len));
            e = (base[symbol] - (code << x)) << 9 | (symbol >= MAIN_LONG_FIRST ? MAIN_LONG : MAIN_SHORT) | (len + x);
        } else {
            e = symbol << 16 | (symbol == MAIN_LITERALS ? MAIN_REPEAT : MAIN_OTHER) | len;
        }
        fill(out + p, k, e);
    });
    fill(out + end, (1u << bits) - end, 0u);
}
