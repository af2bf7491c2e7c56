// Decoder of the 2.0 method (see unpack20.h for the two forms and the channels).
//
// Stream layout. The packed data is read most significant bit first. It starts (for a
// non-solid file) with a table header and then carries one symbol per step:
//
//   LZ mode, main alphabet (298 symbols):
//     0..255    literal byte
//     256       repeat the last match (last length, last distance)
//     257..260  old distance 1..4 back in the ring, then a repeat-length symbol and its
//               extra bits: length = LengthBase + 2 + extra, +1 from distance 257, +1 from
//               8192, +1 from 262144
//     261..268  short match: length 2, distance ShortDistanceBase + 1 + extra
//     269       a new table header follows
//     270..297  length slot (LengthBase + 3 + extra), then a distance symbol and its extra
//               bits (DistanceBase + 1 + extra); +1 from distance 8192, +1 from 262144
//   Audio mode, one 257-symbol alphabet per channel: 0..255 a prediction error, 256 a new
//   table header.
//
//   Every match pushes its distance into a ring of four old distances, also the repeats.
//
// Table header:
//
//   bit 15   audio mode
//   bit 14   keep: the new lengths are added (mod 16) to the previous ones, else those are
//            cleared first
//   bits 13..12 (audio only) channel count - 1
//   19 x 4 bits  code lengths of the bit-length alphabet
//   then bit-length symbols until the table size (374, or 257 per audio channel) is filled:
//     0..15  length = (symbol + previous length) mod 16
//     16     repeat the length before, 3 + 2-bit field times
//     17     zeros, 3 + 3-bit field times
//     18     zeros, 11 + 7-bit field times
//   runs are cut at the table size.
//
// Input. Packed bytes go through an 8192-byte buffer. When the byte position passes a
// threshold (8162 before a step, 8167 before a table header, 8187 before a code-length
// symbol), its last 32 bytes move to the front and up to 8160 new bytes are read behind
// them. Reading past the end of the data reuses whatever the buffer holds, as every reader
// of the format does, so the buffer and its positions are part of the stream state. Because
// a refill always keeps the same 32 bytes, the bytes the decoder sees do not depend on the
// exact moment of a refill, only on it happening before the buffer end is passed.
//
// The bit reader keeps the next bits in a 64-bit word, most significant bit first, filled
// from the buffer with one unaligned load; one fill covers a whole step (at most 51 bits:
// 15 main, 5 length extra, 15 distance, 16 distance extra).
//
// The main loop has a fast part and a careful part. The fast part runs while the input is
// below the step refill threshold and the write position is far enough from both the end
// of the window and the unflushed bytes that no step can wrap or come due for a flush. It
// reads the LZ tables through direct tables whose entries carry the extra bits as well
// (decode_table.h), keeps its state in registers, copies with whole-word moves that store
// exactly the bytes of the match, and leaves anything rare (long codes of other than
// literals, table headers, a repeat of length 0) to the careful part, which does one step
// with every check: refill, flush and suspension, stores that wrap the window (and, in the
// paged form, flush each 64 KB pass at the wrap).
#include "unpack/unpack20.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

namespace {

// Length and distance slots: base[i + 1] = base[i] + 2^extra[i].
constexpr std::array<uint8_t, 28> LengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                                 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr std::array<uint16_t, 28> LengthBase = {0,  1,  2,  3,  4,  5,  6,   7,   8,   10,
                                                 12, 14, 16, 20, 24, 28, 32,  40,  48,  56,
                                                 64, 80, 96, 112, 128, 160, 192, 224};
constexpr std::array<uint8_t, 48> DistanceExtra = {
    0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
    11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
constexpr std::array<uint32_t, 48> DistanceBase = {
    0,      1,      2,      3,      4,      6,      8,      12,     16,     24,     32,     48,
    64,     96,     128,    192,    256,    384,    512,    768,    1024,   1536,   2048,   3072,
    4096,   6144,   8192,   12288,  16384,  24576,  32768,  49152,  65536,  98304,  131072, 196608,
    262144, 327680, 393216, 458752, 524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
constexpr std::array<uint8_t, 8> ShortDistanceExtra = {2, 2, 3, 4, 5, 6, 6, 6};
constexpr std::array<uint16_t, 8> ShortDistanceBase = {0, 4, 8, 16, 32, 64, 128, 192};

template <typename B, typename E>
constexpr bool follows_base_rule(const B& base, const E& extra)
{
    if (base[0] != 0) return false;
    for (size_t i = 0; i + 1 < base.size(); i++)
        if (uint64_t(base[i + 1]) != uint64_t(base[i]) + (uint64_t(1) << extra[i])) return false;
    return true;
}
static_assert(follows_base_rule(LengthBase, LengthExtra));
static_assert(follows_base_rule(DistanceBase, DistanceExtra));
static_assert(follows_base_rule(ShortDistanceBase, ShortDistanceExtra));

constexpr int BUFFER_SIZE = UNPACK20_INPUT_SIZE;
constexpr int KEEP_FROM = 8160;     // a refill keeps the bytes from here on
constexpr int STEP_REFILL = 8162;   // refill before a step when the position is above
constexpr int HEADER_REFILL = 8167; // ... before a table header
constexpr int LENGTH_REFILL = 8187; // ... before a code-length symbol
constexpr int LZ_TABLE_SIZE = 374;  // 298 main + 48 distance + 28 repeat length
constexpr int AUDIO_TABLE_SIZE = 257;
constexpr uint32_t WINDOW_SIZE = 65536;
constexpr int MAX_MATCH = 260;      // 224 + 31 + 3 + 2 adjustments
constexpr int FLUSH_ROOM = 270;     // the compact form flushes below this much room
constexpr int SYMBOL_NEW_TABLE = 269;
constexpr int AUDIO_NEW_TABLE = 256;
// The fast part only starts a step below this write position: a step then ends before the
// end of the window, without a wrap.
constexpr uint32_t FAST_WRITE_END = WINDOW_SIZE - MAX_MATCH - 1;
// Literals one iteration of the fast part may produce: four (one fill leaves at least 56
// bits, four literal codes take at most 44, and the entry after them is looked up in the next
// 11 of the 64 bits the fill loaded).
constexpr uint32_t LITERAL_BURST = 4;

constexpr int MAIN_BITS = UNPACK20_MAIN_BITS;
constexpr int DISTANCE_BITS = UNPACK20_DISTANCE_BITS;
constexpr int REPEAT_BITS = UNPACK20_REPEAT_BITS;
constexpr int AUDIO_BITS = UNPACK20_AUDIO_BITS;

// Bases and extra-bit counts of the direct tables: match lengths of the length slots
// (270..297) and distances of the short matches (261..268) in the main table, distances and
// repeat lengths in their own.
constexpr std::array<uint8_t, 298> MainExtra = [] {
    std::array<uint8_t, 298> x{};
    for (size_t i = 0; i < 8; i++) x[261 + i] = ShortDistanceExtra[i];
    for (size_t i = 0; i < 28; i++) x[270 + i] = LengthExtra[i];
    return x;
}();
constexpr std::array<uint16_t, 298> MainBase = [] {
    std::array<uint16_t, 298> x{};
    for (size_t i = 0; i < 8; i++) x[261 + i] = uint16_t(ShortDistanceBase[i] + 1);
    for (size_t i = 0; i < 28; i++) x[270 + i] = uint16_t(LengthBase[i] + 3);
    return x;
}();
constexpr std::array<uint32_t, 48> DistanceValueBase = [] {
    std::array<uint32_t, 48> x{};
    for (size_t i = 0; i < 48; i++) x[i] = DistanceBase[i] + 1;
    return x;
}();
constexpr std::array<uint32_t, 28> RepeatValueBase = [] {
    std::array<uint32_t, 28> x{};
    for (size_t i = 0; i < 28; i++) x[i] = LengthBase[i] + 2u;
    return x;
}();

inline uint64_t load_be64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// Output byte for prediction error `delta` on channel c; cd is the delta shared by all
// channels. All arithmetic wraps at 16 bits, as the encoder's does.
__attribute__((always_inline)) inline uint8_t audio_predict(AudioChannelState& c, int16_t& cd, unsigned delta)
{
    uint8_t predicted = audio_prediction(c, cd);
    uint8_t out = uint8_t(predicted - delta);
    audio_add_error_sums(c, 8 * int(int8_t(uint8_t(delta))), cd);
    c.PrevDelta = int8_t(uint8_t(out - c.PrevByte));
    cd = c.PrevDelta;
    c.PrevByte = out;
    if (c.ByteCounter % AUDIO_WEIGHT_PERIOD == 0)
        audio_move_weight(c);
    return out;
}

// The predictor as the fast part runs it. Let x be the change of a byte against its
// channel's byte before (the new PrevDelta). The terms PD1..PD4 of a byte are the channel's
// last x, and the differences of its last x values one and two and three and four bytes back,
// so a channel needs only its x values; and since only bits 3..10 of the 16-bit sum are used,
//
//   x = bits 3..10 (signed) of  W1 PD1 + W2 PD2 + W3 PD3 + W4 PD4 + W5 cd - 8 delta
//
// (the 8 * PrevByte of the prediction and of the difference cancel), and the byte is the
// channel's last byte plus x. With every weight scaled by 2^21 the sum lands in the top
// eleven bits of a 32-bit word and one arithmetic shift gives x, so the only work that waits
// for the byte before is one multiply by the weight of cd, one add and that shift.
//
// The weights stay fixed for a whole period of 32 bytes of the channel, so the error sums
// are not needed before its end: each byte records its x and error and channel delta at its
// place in the period, and the sums are taken once per period, eight places at a time in
// vector lanes.
struct AudioLane {
    // x[k + 5] is the x of place k, for places -5..31 (the five before the period are
    // those of the period before, or made from the record at the start of the run).
    int16_t x[37];
    int16_t d[32];  // eight times the error as a signed byte
    int16_t cd[32]; // the channel delta the byte was predicted with
    uint16_t sum[11]; // the sums of the period's places before `from`
    uint32_t from;    // first place of the period recorded in this run
};

// The scaled weights of one channel: W1 + W2 for the last x, then those of the x values
// one, two and three further back, and W5 for the channel delta.
struct AudioWeights {
    uint32_t a, b, c, e, cd;
};

inline AudioWeights scaled_weights(int32_t W1, int32_t W2, int32_t W3, int32_t W4, int32_t W5)
{
    return {uint32_t(W1 + W2) << 21, uint32_t(W3 - W2) << 21, uint32_t(W4 - W3) << 21, uint32_t(-W4) << 21,
            uint32_t(W5) << 21};
}

// The rest of a channel's record while the fast part runs.
struct AudioRest {
    int32_t W1, W2, W3, W4, W5;
    uint32_t ByteCounter;
    uint32_t PrevByte;
};

// From the record: the x values that give back PD1..PD4 and PrevDelta at the channel's next
// place k0, the sums, the weights.
void audio_lane_start(const AudioChannelState& c, AudioLane& l, AudioRest& rest)
{
    std::memset(&l, 0, sizeof l);
    uint32_t k0 = c.ByteCounter & 31;
    int32_t x1 = c.PD1, x2 = x1 - c.PD2, x3 = x2 - c.PD3, x4 = x3 - c.PD4;
    l.x[k0 + 4] = c.PrevDelta;
    l.x[k0 + 3] = int16_t(x1);
    l.x[k0 + 2] = int16_t(x2);
    l.x[k0 + 1] = int16_t(x3);
    l.x[k0] = int16_t(x4);
    for (int k = 0; k < 11; k++) l.sum[k] = c.ErrSum[size_t(k)];
    l.from = k0;
    rest = {c.W1, c.W2, c.W3, c.W4, c.W5, c.ByteCounter, c.PrevByte};
}

// Vectors are the compiler's generic vector types, lowered to whatever the processor has.
typedef int16_t TermLanes __attribute__((vector_size(16)));
typedef uint16_t SumLanes __attribute__((vector_size(16)));

inline SumLanes lanes_abs(TermLanes v)
{
    TermLanes sign = v >> 15;
    return SumLanes((v ^ sign) - sign);
}

// Adds the errors of places from..to-1 of the period to the sums. A term is at most
// 1024 + 255 in size and a period has 32 bytes, so no sum passes 16 bits; they wrap like the
// 16-bit sums anyway.
__attribute__((noinline)) void add_terms(AudioLane& l, uint32_t from, uint32_t to)
{
    SumLanes acc[11] = {};
    const TermLanes place = {0, 1, 2, 3, 4, 5, 6, 7};
    for (int j = 0; j < 32; j += 8) {
        TermLanes d, cd, x0, x1, x2, x3;
        std::memcpy(&d, l.d + j, 16);
        std::memcpy(&cd, l.cd + j, 16);
        std::memcpy(&x0, l.x + j + 4, 16);
        std::memcpy(&x1, l.x + j + 3, 16);
        std::memcpy(&x2, l.x + j + 2, 16);
        std::memcpy(&x3, l.x + j + 1, 16);
        TermLanes at = place + int16_t(j);
        // Places outside the range get all terms zero, which adds nothing.
        TermLanes in = (at >= int16_t(from)) & (at < int16_t(to));
        TermLanes p1 = x0 & in, p2 = (x0 - x1) & in, p3 = (x1 - x2) & in, p4 = (x2 - x3) & in;
        d &= in;
        cd &= in;
        acc[0] += lanes_abs(d);
        acc[1] += lanes_abs(d - p1);
        acc[2] += lanes_abs(d + p1);
        acc[3] += lanes_abs(d - p2);
        acc[4] += lanes_abs(d + p2);
        acc[5] += lanes_abs(d - p3);
        acc[6] += lanes_abs(d + p3);
        acc[7] += lanes_abs(d - p4);
        acc[8] += lanes_abs(d + p4);
        acc[9] += lanes_abs(d - cd);
        acc[10] += lanes_abs(d + cd);
    }
    for (int k = 0; k < 11; k++) {
        SumLanes v = acc[k];
        v += __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
        v += __builtin_shufflevector(v, v, 2, 3, 0, 1, 2, 3, 0, 1);
        v += __builtin_shufflevector(v, v, 1, 0, 1, 0, 1, 0, 1, 0);
        l.sum[k] = uint16_t(l.sum[k] + v[0]);
    }
}

// The end of a period: the sums are completed and cleared, the last five x values move to
// the front for the next period. Returns the move with the smallest sum, the first of equal
// ones (audio_move_weight, codec/audio_predictor.h).
__attribute__((noinline)) uint32_t audio_period_move(AudioLane& l)
{
    add_terms(l, l.from, 32);
    l.from = 0;
    std::memmove(l.x, l.x + 32, 5 * sizeof l.x[0]);
    uint32_t best = 0;
    uint16_t best_sum = l.sum[0];
    for (uint32_t k = 1; k < 11; k++)
        if (l.sum[k] < best_sum) best_sum = l.sum[k], best = k;
    for (int k = 0; k < 11; k++) l.sum[k] = 0;
    return best;
}

// Move `best` on weight j (1..5): sums 2j - 1 and 2j move it down or up, within -17..16.
inline int32_t moved_weight(int32_t w, uint32_t best, uint32_t j)
{
    return w + int32_t(best == 2 * j && w < 16) - int32_t(best == 2 * j - 1 && w >= -16);
}

// The last four x values of a single channel, kept in registers: a byte then does not wait
// for the store of the x before it.
struct AudioHistory {
    int32_t a, b, c, e;
};

// One audio byte of a channel with prediction error `delta`; cd is the channel delta.
// REGISTERS: the channel's last x values come from `h` instead of the lane.
template <bool REGISTERS>
__attribute__((always_inline)) inline uint8_t audio_step(AudioLane& l, AudioRest& r, AudioWeights& s, AudioHistory& h,
                                                        int32_t& cd, uint32_t delta)
{
    uint32_t k = r.ByteCounter & 31;
    r.ByteCounter++;
    const int16_t* x = l.x + k;
    int32_t a = REGISTERS ? h.a : x[4], b = REGISTERS ? h.b : x[3], c = REGISTERS ? h.c : x[2],
            e = REGISTERS ? h.e : x[1];
    uint32_t y = s.b * uint32_t(b) + s.c * uint32_t(c) + s.e * uint32_t(e) - (delta << 24);
    y += s.a * uint32_t(a);
    y += s.cd * uint32_t(cd);
    int32_t nx = int32_t(y) >> 24;
    if (REGISTERS) h = {nx, a, b, c};
    l.x[k + 5] = int16_t(nx);
    l.d[k] = int16_t(8 * int8_t(uint8_t(delta)));
    l.cd[k] = int16_t(cd);
    cd = nx;
    r.PrevByte = uint8_t(r.PrevByte + uint32_t(nx));
    if (k == 31) {
        uint32_t best = audio_period_move(l);
        r.W1 = moved_weight(r.W1, best, 1);
        r.W2 = moved_weight(r.W2, best, 2);
        r.W3 = moved_weight(r.W3, best, 3);
        r.W4 = moved_weight(r.W4, best, 4);
        r.W5 = moved_weight(r.W5, best, 5);
        s = scaled_weights(r.W1, r.W2, r.W3, r.W4, r.W5);
    }
    return uint8_t(r.PrevByte);
}

// The end of a run: the recorded places of the unfinished period go into its sums, and the
// record gets the channel back.
void audio_lane_end(AudioLane& l, const AudioRest& r, AudioChannelState& c)
{
    uint32_t m = r.ByteCounter & 31;
    add_terms(l, l.from, m);
    for (int k = 0; k < 11; k++) c.ErrSum[size_t(k)] = l.sum[k];
    c.W1 = int16_t(r.W1), c.W2 = int16_t(r.W2), c.W3 = int16_t(r.W3), c.W4 = int16_t(r.W4), c.W5 = int16_t(r.W5);
    c.PrevDelta = l.x[m + 4];
    c.PD1 = l.x[m + 3];
    c.PD2 = int16_t(l.x[m + 3] - l.x[m + 2]);
    c.PD3 = int16_t(l.x[m + 2] - l.x[m + 1]);
    c.PD4 = int16_t(l.x[m + 1] - l.x[m]);
    c.PrevByte = uint16_t(r.PrevByte);
    c.ByteCounter = uint16_t(r.ByteCounter);
}

// min(a, b) without a branch: match lengths follow no pattern a predictor could learn.
inline uint32_t smaller(uint32_t a, uint32_t b)
{
    uint32_t d = a - b;
    return b + (d & uint32_t(-int32_t(a < b)));
}

template <size_t N>
inline void move_bytes(uint8_t* d, const uint8_t* s)
{
    uint8_t t[N];
    std::memcpy(t, s, N);
    std::memcpy(d, t, N);
}

// Period-`dist` pattern of the eight bytes from s, for dist 1..7: byte j of the result (in
// memory order) is s[j % dist]. Only s[0..dist) is read for the value; the load itself takes
// eight bytes.
inline uint64_t repeat_pattern(const uint8_t* s, uint32_t dist)
{
    uint64_t v;
    std::memcpy(&v, s, 8);
    v &= ~uint64_t(0) >> (64 - 8 * dist);
    v |= v << (8 * dist);
    if (dist < 4) v |= v << (16 * dist);
    if (dist < 2) v |= v << 32;
    return v;
}

// Multiple of each short distance that fits eight bytes: a pattern store moves on by this
// much and stays in phase.
constexpr std::array<uint8_t, 8> PatternStep = {8, 8, 8, 6, 8, 5, 6, 7};

// Writes the low `n` (0..7) bytes of `v` in memory order to d, exactly n bytes.
inline void store_low_bytes(uint8_t* d, uint64_t v, uint32_t n)
{
    if (n >= 4) {
        uint32_t a = uint32_t(v), b = uint32_t(v >> (8 * (n - 4)));
        std::memcpy(d, &a, 4);
        std::memcpy(d + n - 4, &b, 4);
    } else if (n >= 2) {
        uint16_t a = uint16_t(v), b = uint16_t(v >> (8 * (n - 2)));
        std::memcpy(d, &a, 2);
        std::memcpy(d + n - 2, &b, 2);
    } else if (n == 1) {
        d[0] = uint8_t(v);
    }
}

// Copies a match of len bytes from s to d inside the window, exactly as a byte-at-a-time
// forward copy would, and stores exactly len bytes: the bytes after the match are the oldest
// history, which the next match may still reach. `dist` (at least 1) is the match distance;
// either s = d - dist (the source behind), or s lies at least 16 bytes above d (the source
// wrapped round the circle), and then dist >= len. Loads stay inside [s, s + len) except for
// short distances, whose pattern load reads the 8 bytes from s.
//
// Most matches are short, so matches of up to 16 bytes that do not overlap their own output
// take one branch-free path: four 4-byte moves at offsets min(4k, len - 4), which cover the
// match exactly for every length 4..16. Longer or overlapping matches move words whose last
// move ends at the last byte and may cover bytes the one before it wrote, with the same
// values; when the match overlaps its own source (dist < len) a move of n bytes is right as
// long as dist >= n, since it then reads only final bytes. A source 16 or more bytes ahead
// is read by each move before any move reaches it. Shorter distances repeat a pattern built
// in a register.
__attribute__((always_inline)) inline void copy_exact(uint8_t* d, const uint8_t* s, uint32_t len, uint32_t dist)
{
    if (dist >= len && len <= 16) {
        if (len >= 4) {
            uint32_t o3 = len - 4, o1 = smaller(4u, o3), o2 = smaller(8u, o3);
            move_bytes<4>(d, s);
            move_bytes<4>(d + o1, s + o1);
            move_bytes<4>(d + o2, s + o2);
            move_bytes<4>(d + o3, s + o3);
        } else if (len >= 2) {
            uint16_t a, b;
            std::memcpy(&a, s, 2);
            std::memcpy(&b, s + len - 2, 2);
            std::memcpy(d, &a, 2);
            std::memcpy(d + len - 2, &b, 2);
        } else if (len == 1) {
            d[0] = s[0];
        }
        return;
    }
    if (dist >= 16) {
        // len > 16; the source is behind.
        uint32_t k = 0;
        do {
            move_bytes<16>(d + k, s + k);
            k += 16;
        } while (k + 16 < len);
        move_bytes<16>(d + len - 16, s + len - 16);
        return;
    }
    if (dist >= 8) {
        // 8 <= dist < len.
        uint32_t k = 0;
        do {
            move_bytes<8>(d + k, s + k);
            k += 8;
        } while (k + 8 < len);
        move_bytes<8>(d + len - 8, s + len - 8);
        return;
    }
    if constexpr (std::endian::native != std::endian::little) {
        for (uint32_t k = 0; k < len; k++) d[k] = s[k];
        return;
    }
    uint64_t pattern = repeat_pattern(s, dist);
    uint32_t step = PatternStep[dist];
    uint32_t k = 0;
    for (; k + 8 <= len; k += step) std::memcpy(d + k, &pattern, 8);
    store_low_bytes(d + k, pattern, len - k);
}

// The bit reader: the next `left` bits of the stream sit at the top of `buf`; `next` is the
// first input byte not yet loaded. Bits below the counted ones are further stream bits or
// zero, so a fill may OR the same bytes in again. The fast loops copy this record into
// locals: the window is written through a byte pointer, which may alias any member, and
// members would otherwise be reloaded after every byte.
struct BitReader {
    uint64_t buf = 0;
    unsigned left = 0;
    const uint8_t* next = nullptr;

    // At least 56 bits afterwards; loads 8 bytes from `next`, which the pad after the input
    // buffer keeps in bounds.
    void fill()
    {
        buf |= load_be64(next) >> left;
        next += (63 - left) >> 3;
        left |= 56;
    }
    void consume(unsigned n)
    {
        buf <<= n;
        left -= n;
    }
    // The next n bits, 0 <= n <= 16.
    uint32_t field(unsigned n)
    {
        uint32_t v = uint32_t((buf >> 1) >> (63 - n));
        consume(n);
        return v;
    }
    uint32_t symbol(const DecodeTable& t)
    {
        uint32_t e = decode_table_lookup(t, uint16_t(buf >> 48));
        consume(e & 15);
        return e >> 4;
    }
    // Bits consumed since `base`.
    uint32_t consumed(const uint8_t* base) const { return uint32_t(next - base) * 8 - left; }
};

// Old distances and the last match of one decoder form, 32-bit in both.
struct Ring {
    uint32_t dist[4];
    uint32_t count;
    uint32_t last_length;
    uint32_t last_distance;

    void push(uint32_t len, uint32_t d)
    {
        dist[count & 3] = d;
        count++;
        last_length = len;
        last_distance = d;
    }
};

// Decodes the fields of a main symbol 256..297 other than 269 into a match; returns its
// length and sets `dist` (16-bit in the compact form).
template <bool PAGED>
__attribute__((always_inline)) inline uint32_t decode_match(BitReader& b, uint32_t c, const Ring& ring, const DecodeTable& distances,
                             const DecodeTable& repeats, uint32_t& dist)
{
    uint32_t len;
    if (c >= 270) {
        uint32_t j = c - 270;
        len = LengthBase[j] + 3 + b.field(LengthExtra[j]);
        uint32_t t = b.symbol(distances);
        dist = DistanceBase[t] + 1 + b.field(DistanceExtra[t]);
        // The compact form computes distances in 16 bits: 65536 (slot 31, all extra bits
        // set) becomes 0, which copies the bytes a whole window back, without a length
        // adjustment. Slots 32..47 reach beyond its window; it reads them from the same
        // table and keeps the low 16 bits, like any other distance.
        if (!PAGED) dist &= 0xFFFF;
        if (dist >= 8192) len++;
        if (dist >= 262144) len++;
    } else if (c >= 261) {
        uint32_t j = c - 261;
        dist = ShortDistanceBase[j] + 1 + b.field(ShortDistanceExtra[j]);
        len = 2;
    } else if (c == 256) {
        len = ring.last_length;
        dist = ring.last_distance;
    } else {
        dist = ring.dist[(ring.count - (c - 256)) & 3];
        uint32_t t = b.symbol(repeats);
        len = LengthBase[t] + 2 + b.field(LengthExtra[t]);
        if (dist >= 257) len++;
        if (dist >= 8192) len++;
        if (dist >= 262144) len++;
    }
    return len;
}

template <bool PAGED>
struct Decoder {
    Unpack20State& st;
    UnpackIo& io;
    uint8_t* win;
    const uint8_t* base; // the input buffer

    BitReader in;
    Ring ring{};
    // The counter the loop runs on: the bytes still to decode minus one, so that the loop
    // runs while it is not negative; 64-bit, for sizes up to 4 GiB - 1.
    int64_t r = 0;
    uint32_t wp = 0;
    UnpackStatus failure = UnpackStatus::Done;
    bool aborted = false;   // a write call set UnpackAborted
    bool stopped = false;   // a channel failed or the file stalled: no further step
    bool io_failed = false; // a channel failed: no further call of either channel
    bool wrapped = false;   // the write position went round the window

    Decoder(Unpack20State& s, UnpackIo& i) : st(s), io(i), win(s.window), base(s.input.data()) {}

    // --- state in and out of the record ------------------------------------------------

    void load_ring()
    {
        if (PAGED) {
            for (int k = 0; k < 4; k++) ring.dist[k] = st.old_dist32[size_t(k)];
            ring.count = st.old_dist32_count;
            ring.last_length = st.last_length32;
            ring.last_distance = st.last_distance32;
        } else {
            for (int k = 0; k < 4; k++) ring.dist[k] = st.old_dist16[size_t(k)];
            ring.count = st.old_dist16_count;
            ring.last_length = st.last_length16;
            ring.last_distance = st.last_distance16;
        }
    }
    void save_ring()
    {
        if (PAGED) {
            for (int k = 0; k < 4; k++) st.old_dist32[size_t(k)] = ring.dist[k];
            st.old_dist32_count = uint16_t(ring.count);
            st.last_length32 = uint16_t(ring.last_length);
            st.last_distance32 = ring.last_distance;
        } else {
            for (int k = 0; k < 4; k++) st.old_dist16[size_t(k)] = uint16_t(ring.dist[k]);
            st.old_dist16_count = uint16_t(ring.count);
            st.last_length16 = uint16_t(ring.last_length);
            st.last_distance16 = uint16_t(ring.last_distance);
        }
    }

    // --- input --------------------------------------------------------------------------

    uint32_t consumed() const { return in.consumed(base); }
    uint32_t byte_pos() const { return consumed() >> 3; }

    void load(uint32_t pos, uint32_t bit)
    {
        in.next = base + pos;
        in.buf = 0;
        in.left = 0;
        in.fill();
        in.consume(bit);
    }
    void save()
    {
        uint32_t c = consumed();
        st.in_pos = uint16_t(c >> 3);
        st.in_bit = uint16_t(c & 7);
    }

    int read_channel(uint8_t* to, int max)
    {
        if (!io.read || io_failed) return 0;
        int n = io.read(io.context, to, max);
        if (n < 0) {
            fail(UnpackStatus::ReadFailed);
            return 0;
        }
        return std::min(n, max);
    }

    void first_fill()
    {
        int n = read_channel(st.input.data(), BUFFER_SIZE);
        st.read_top = n;
        load(0, 0);
    }

    // Keeps the last 32 bytes, reads behind them. The read top keeps counting the bytes
    // moved to the front when the read brings nothing, so a table header left in them as
    // the last bits of a file is still seen by the end-of-file lookahead.
    void refill_input()
    {
        uint32_t c = consumed();
        std::memmove(st.input.data(), st.input.data() + KEEP_FROM, BUFFER_SIZE - KEEP_FROM);
        int n = read_channel(st.input.data() + (BUFFER_SIZE - KEEP_FROM), KEEP_FROM);
        st.read_top = std::max(0, st.read_top - KEEP_FROM) + n;
        load((c >> 3) - KEEP_FROM, c & 7);
    }

    void fail(UnpackStatus why)
    {
        if (!stopped) failure = why;
        stopped = true;
        if (why != UnpackStatus::Stalled) io_failed = true;
    }

    // --- table header -------------------------------------------------------------------

    void read_table_header()
    {
        if (byte_pos() > HEADER_REFILL) refill_input();
        in.fill();
        uint32_t h = in.buf >> 48;
        st.audio_flag = uint16_t(h >> 15);
        if (!(h & 0x4000)) st.PreviousLengths.fill(0);
        in.consume(2);
        int size = LZ_TABLE_SIZE;
        if (st.audio_flag) {
            st.channel_count = uint16_t(((h >> 12) & 3) + 1);
            if (st.current_channel >= st.channel_count) st.current_channel = 0;
            in.consume(2);
            size = AUDIO_TABLE_SIZE * st.channel_count;
        }
        uint8_t bit_lengths[19];
        for (int k = 0; k < 19; k++) {
            if (k % 12 == 0) in.fill();
            bit_lengths[k] = uint8_t(in.field(4));
        }
        build_decode_table(st.bit_length_table, bit_lengths, 19);

        // The lengths are built in place: positions past the table size keep their values.
        uint8_t* lengths = st.PreviousLengths.data();
        int i = 0;
        while (i < size) {
            if (byte_pos() > LENGTH_REFILL) refill_input();
            in.fill();
            uint32_t c = in.symbol(st.bit_length_table);
            if (c < 16) {
                lengths[i] = uint8_t((c + lengths[i]) & 15);
                i++;
            } else if (c == 16) {
                // A repeat before the first length has nothing to repeat: it repeats 0.
                int n = int(in.field(2)) + 3;
                uint8_t v = i > 0 ? lengths[i - 1] : 0;
                for (; n > 0 && i < size; n--) lengths[i++] = v;
            } else {
                int n = c == 17 ? int(in.field(3)) + 3 : int(in.field(7)) + 11;
                for (; n > 0 && i < size; n--) lengths[i++] = 0;
            }
        }
        if (st.audio_flag) {
            for (int ch = 0; ch < st.channel_count; ch++) {
                build_decode_table(st.audio_table[size_t(ch)], lengths + AUDIO_TABLE_SIZE * ch,
                                   AUDIO_TABLE_SIZE);
                build_symbol_table(st.audio_table[size_t(ch)], AUDIO_BITS, st.audio_entries[size_t(ch)].data());
            }
        } else {
            build_decode_table(st.main_table, lengths, 298);
            build_decode_table(st.distance_table, lengths + 298, 48);
            build_decode_table(st.repeat_table, lengths + 346, 28);
            build_main_table(st.main_table, MAIN_BITS, MainBase.data(), MainExtra.data(), st.lz.main.data());
            build_value_table(st.distance_table, DISTANCE_BITS, DistanceValueBase.data(), DistanceExtra.data(),
                              st.lz.distance.data());
            build_value_table(st.repeat_table, REPEAT_BITS, RepeatValueBase.data(), LengthExtra.data(),
                              st.lz.repeat.data());
        }
    }

    // A step that produced no byte; past the end of the data too many in a row end the file.
    void idle_step()
    {
        if (++st.idle_steps >= UNPACK20_IDLE_STEP_LIMIT && int32_t(byte_pos()) >= st.read_top)
            fail(UnpackStatus::Stalled);
    }

    void header_step()
    {
        read_table_header();
        idle_step();
    }

    // --- output -------------------------------------------------------------------------

    // The bytes still to decode as RemainingOutput holds them: 0 once the counter is
    // negative (a last match may run past the size).
    uint32_t remaining() const { return r < 0 ? 0 : uint32_t(r + 1); }

    bool write_out(const uint8_t* p, uint32_t n)
    {
        if (io_failed) return false;
        if (n == 0) return true;
        if (PAGED) io.RemainingOutput = remaining();
        int got = io.write ? io.write(io.context, p, int(n)) : int(n);
        if (io.UnpackAborted && !aborted) {
            // The loop ends at the next literal or copy.
            aborted = true;
            if (PAGED) r = -1;
        }
        if (got < 0) {
            fail(UnpackStatus::WriteFailed);
            return false;
        }
        return true;
    }

    // Hands the bytes from the flush position up to the write position to the channel.
    void flush_pending()
    {
        uint32_t fp = st.flush_pos;
        if (fp == wp) return;
        st.window_holds_data = true;
        if (wp < fp) {
            st.window_wrapped = true;
            if (write_out(win + fp, WINDOW_SIZE - fp)) write_out(win, wp);
        } else {
            write_out(win + fp, wp - fp);
        }
        st.flush_pos = uint16_t(wp);
    }

    // Paged form: the write position has just wrapped to 0. The pass goes out in halves of
    // at most 32 KB and becomes the newest history page.
    void pass_flush()
    {
        uint32_t fp = st.flush_pos;
        if (fp < 32768) {
            write_out(win + fp, 32768 - fp);
            fp = 32768;
        }
        write_out(win + fp, WINDOW_SIZE - fp);
        st.flush_pos = 0;
        uint32_t slot = st.history_passes & 15;
        std::memcpy(st.pages.data() + size_t(slot) * WINDOW_SIZE, win, WINDOW_SIZE);
        st.history_passes++;
        if (st.history_passes >= 32) st.history_passes -= 16;
    }

    void put(uint8_t b)
    {
        win[wp] = b;
        wp = (wp + 1) & 0xFFFF;
        if (wp == 0) [[unlikely]] {
            wrapped = true;
            if (PAGED) pass_flush();
        }
    }

    // Keeps the count of the decoder's own window that may hold bytes, for the next clear.
    // The fast parts never wrap, so bytes lie only below the write position unless put
    // wrapped it.
    void note_window_use()
    {
        if (win == st.own_window.data())
            st.own_window_used = wrapped ? WINDOW_SIZE : std::max<uint32_t>(st.own_window_used, wp);
    }

    // History page k passes back (0 = the pass before the current one), or null when that
    // pass lies before the start of the stream (it reads as zero bytes).
    const uint8_t* page(uint32_t k) const
    {
        if (k >= std::min<uint32_t>(st.history_passes, 16)) return nullptr;
        uint32_t slot = (st.history_passes - 1 - k) & 15;
        return st.pages.data() + size_t(slot) * WINDOW_SIZE;
    }

    // Paged form, dist > w: the source begins in the history pages. The bytes are gathered
    // first, as a byte-at-a-time copy from the logical history would give them.
    void gather(uint8_t* out, uint32_t w, uint32_t len, uint32_t dist) const
    {
        int32_t q = int32_t(w) - int32_t(dist); // source position relative to this pass
        uint32_t i = 0;
        while (i < len && q < 0) {
            uint32_t k = uint32_t(-q - 1) >> 16;
            uint32_t off = uint32_t(q) & 0xFFFF;
            uint32_t n = std::min(len - i, WINDOW_SIZE - off);
            const uint8_t* p = page(k);
            if (p) std::memcpy(out + i, p + off, n);
            else std::memset(out + i, 0, n);
            i += n;
            q += int32_t(n);
        }
        for (; i < len; i++, q++)
            out[i] = uint32_t(q) < w ? win[q] : out[i - dist];
    }

    // Any match, at any write position.
    void copy_careful(uint32_t len, uint32_t dist)
    {
        if (PAGED && dist > wp) {
            uint8_t tmp[MAX_MATCH];
            gather(tmp, wp, len, dist);
            for (uint32_t k = 0; k < len; k++) put(tmp[k]);
            return;
        }
        uint32_t src = (wp - dist) & 0xFFFF;
        for (uint32_t k = 0; k < len; k++) {
            put(win[src]);
            src = (src + 1) & 0xFFFF;
        }
    }

    // Paged form: a match at w while w + len stays below the end of the window.
    __attribute__((always_inline)) void copy_paged(uint32_t w, uint32_t len, uint32_t dist) const
    {
        if (dist > w) gather(win + w, w, len, dist);
        // Distance 0 (an empty ring entry) copies each byte onto itself.
        else if (dist != 0) copy_exact(win + w, win + w - dist, len, dist);
    }

    // --- the careful step ---------------------------------------------------------------

    // One step with wrap-aware stores (and the pass flush of the paged form at the wrap).
    void careful_step()
    {
        in.fill();
        if (st.audio_flag) {
            uint32_t c = in.symbol(st.audio_table[st.current_channel]);
            if (c == AUDIO_NEW_TABLE) {
                header_step();
                return;
            }
            put(audio_predict(st.channels[st.current_channel], st.channel_delta, c));
            if (++st.current_channel == st.channel_count) st.current_channel = 0;
            r--;
            st.idle_steps = 0;
            return;
        }
        uint32_t c = in.symbol(st.main_table);
        if (c < 256) {
            put(uint8_t(c));
            r--;
            st.idle_steps = 0;
            return;
        }
        if (c == SYMBOL_NEW_TABLE) {
            header_step();
            return;
        }
        uint32_t dist;
        uint32_t len = decode_match<PAGED>(in, c, ring, st.distance_table, st.repeat_table, dist);
        ring.push(len, dist);
        r -= len;
        if (len == 0) {
            idle_step();
            return;
        }
        st.idle_steps = 0;
        copy_careful(len, dist);
    }

    // --- the fast part ------------------------------------------------------------------

    // Steps in LZ mode while the margins hold: the input below the step refill threshold and
    // the write position below `stop`, so that no step wraps the window, comes due for a
    // flush or starts with the counter negative (see fast_stop). Returns true when it ends at
    // a margin, false when the next step is one for careful_step: a main code longer than
    // the table's bits that is not a literal, a table header, or a repeat of a last match of
    // length 0. Such a step is left unread. The loop calls nothing (codes longer than the
    // value tables' bits go through the inline rule, copies that cross the end of the window
    // or start less than 16 bytes ahead go byte by byte), so that the values it works on
    // stay in registers.
    //
    // The counter is not kept in the loop: the write position does not wrap here, so the
    // counter is r minus the bytes written, and `stop` includes its margin.
    //
    // One iteration is either a run of literals or one other step. Up to four literals come
    // from one fill; their input position may pass the step refill threshold, and the refill
    // then comes a step or two later, which gives the same bytes, since a refill keeps the
    // bytes it moves. The entry that ends a run is kept for the next iteration: a fill only
    // adds bits behind the ones it was looked up from. A long match (270..297) takes its code
    // and length bits, then its distance code and distance bits, each with one shift.
    bool fast_lz(uint32_t stop)
    {
        // Only the low six bits of `left` count: the loop subtracts whole table entries,
        // whose low six bits are the bits they take (decode_table.h), and shifts by them,
        // which the processor masks to six bits as the code does.
        uint64_t buf = in.buf;
        uint32_t left = in.left;
        const uint8_t* next = in.next;
        const uint8_t* const next_end = base + STEP_REFILL; // consumed <= 8 * (next - base)
        Ring g = ring;
        const uint32_t w0 = wp;
        uint32_t w = wp;
        uint8_t* const window = win;
        const Unpack20State::LzEntries& lz = st.lz;
        bool at_margin = true;

        // After a fill all 64 bits of buf are stream bits, the ones past the counted `left`
        // too; a step takes at most 51 of them, so the next main entry can be looked up
        // before the next fill, which only ORs the same bits in again.
        auto fill = [&]() __attribute__((always_inline)) {
            buf |= load_be64(next) >> (left & 63);
            next += (~left & 63) >> 3;
            left |= 56;
        };
        // n: a table entry or a bit count; its low six bits are taken.
        auto consume = [&](uint32_t n) __attribute__((always_inline)) {
            buf <<= (n & 63);
            left -= n;
        };
        auto main_entry = [&]() __attribute__((always_inline)) { return lz.main[buf >> (64 - MAIN_BITS)]; };
        auto literals = [&](uint32_t e) __attribute__((always_inline)) {
            window[w] = uint8_t(e >> 16);
            w += 1;
            consume(e);
        };

        fill();
        uint32_t e = main_entry();
        for (;;) {
            if (e & MAIN_LITERAL) {
                literals(e);
                e = main_entry();
                if (e & MAIN_LITERAL) {
                    literals(e);
                    e = main_entry();
                    if (e & MAIN_LITERAL) {
                        literals(e);
                        e = main_entry();
                        if (e & MAIN_LITERAL) {
                            literals(e);
                            e = main_entry();
                        }
                    }
                }
                if (w >= stop || next > next_end) break;
                fill();
                continue;
            }
            uint32_t len, dist;
            if (e & MAIN_LONG) {
                // A length slot or a short match, with its extra bits.
                uint64_t at = buf;
                consume(e);
                uint32_t v = decode_main_value(e, at);
                if ((e & MAIN_KIND_MASK) == MAIN_LONG) {
                    len = v;
                    uint32_t de = lz.distance[buf >> (64 - DISTANCE_BITS)];
                    at = buf;
                    if (de) [[likely]] {
                        consume(de);
                        dist = decode_value(de, at);
                    } else {
                        uint32_t x = decode_table_lookup(st.distance_table, uint16_t(at >> 48));
                        uint32_t n = DistanceExtra[x >> 4];
                        consume((x & 15) + n);
                        dist = DistanceValueBase[x >> 4] + uint32_t((at << (x & 15)) >> 1 >> (63 - n));
                    }
                    // See decode_match for the 16-bit distances of the compact form.
                    if (!PAGED) dist &= 0xFFFF;
                    len += uint32_t(dist >= 8192) + uint32_t(dist >= 262144);
                } else {
                    dist = v;
                    len = 2;
                }
            } else if (e == 0) [[unlikely]] {
                // A main code longer than the table's bits: rare literals are taken here,
                // anything else by careful_step.
                uint32_t x = decode_table_slow(st.main_table, uint16_t(buf >> 48) & 0xFFFE, MAIN_BITS);
                if ((x >> 4) >= 256) [[unlikely]]
                    goto careful;
                window[w++] = uint8_t(x >> 4);
                consume(x & 15);
                goto next_step;
            } else if (e & MAIN_REPEAT) {
                // 256: the last match again.
                len = g.last_length;
                dist = g.last_distance;
                if (len == 0) [[unlikely]]
                    goto careful;
                consume(e);
            } else {
                uint32_t c = e >> 16;
                if (c == SYMBOL_NEW_TABLE) [[unlikely]]
                    goto careful;
                // 257..260: an old distance and a repeat length.
                consume(e);
                dist = g.dist[(g.count - (c - 256)) & 3];
                uint32_t re = lz.repeat[buf >> (64 - REPEAT_BITS)];
                uint64_t at = buf;
                if (re) [[likely]] {
                    consume(re);
                    len = decode_value(re, at);
                } else {
                    uint32_t x = decode_table_lookup(st.repeat_table, uint16_t(at >> 48));
                    uint32_t n = LengthExtra[x >> 4];
                    consume((x & 15) + n);
                    len = RepeatValueBase[x >> 4] + uint32_t((at << (x & 15)) >> 1 >> (63 - n));
                }
                len += uint32_t(dist >= 257) + uint32_t(dist >= 8192) + uint32_t(dist >= 262144);
            }
            if (!PAGED) {
                // Distances in 16 bits; 0 stands for 65536, a full window back: the same
                // place, and a copy onto itself changes nothing. A source above w (wrapped
                // round the circle) suits copy_exact from 16 bytes ahead on. Sources that
                // cross the end of the window or lie less than 16 bytes ahead (distances
                // from 65521 on, and 0) are copied a byte at a time.
                uint32_t src = (w - dist) & 0xFFFF;
                if (src + len <= WINDOW_SIZE && uint32_t(src - w) >= 16) [[likely]] {
                    copy_exact(window + w, window + src, len, ((dist - 1) & 0xFFFF) + 1);
                } else {
                    for (uint32_t k = 0; k < len; k++) window[w + k] = window[(src + k) & 0xFFFF];
                }
            } else {
                copy_paged(w, len, dist);
            }
            g.push(len, dist);
            w += len;
        next_step:
            e = main_entry();
            if (w >= stop || next > next_end) break;
            fill();
            continue;
        careful:
            at_margin = false;
            break;
        }
        in.buf = buf, in.left = left & 63, in.next = next;
        ring = g, r -= w - w0, wp = w;
        if (w != w0) st.idle_steps = 0;
        return at_margin;
    }

    // Audio bytes in the fast part, under the same margins, until a table header ends the
    // run; N is the channel count. Each code comes from its channel's direct table after a
    // fill. The channels take turns in a fixed order, so the loop is written out for each
    // channel in turn and every channel's record is a separate local, which the compiler
    // keeps in registers or fixed stack slots; for one channel its last changes stay in
    // registers as well.
    //
    // As in fast_lz the counter follows from the write position, and `stop` (from fast_stop)
    // keeps it from going negative; the input is checked by the load position.
    template <uint32_t N>
    __attribute__((noinline)) void fast_audio(uint32_t stop)
    {
        uint64_t buf = in.buf;
        uint32_t left = in.left;
        const uint8_t* next = in.next;
        const uint8_t* const next_end = base + STEP_REFILL; // consumed <= 8 * (next - base)
        uint32_t w = wp;
        uint8_t* const window = win;
        AudioLane lanes[N];
        AudioRest rests[N];
        AudioWeights weights[N];
        for (uint32_t k = 0; k < N; k++) {
            audio_lane_start(st.channels[k], lanes[k], rests[k]);
            weights[k] = scaled_weights(rests[k].W1, rests[k].W2, rests[k].W3, rests[k].W4, rests[k].W5);
        }
        const int16_t* x0 = lanes[0].x + (rests[0].ByteCounter & 31);
        AudioHistory h = {x0[4], x0[3], x0[2], x0[1]};
        int32_t cd = st.channel_delta;
        uint32_t cur = st.current_channel;
        bool table = false;

        auto fill = [&]() __attribute__((always_inline)) {
            buf |= load_be64(next) >> (left & 63);
            next += (~left & 63) >> 3;
            left |= 56;
        };
        // One byte of channel K; false when the run ends after it (or at a table header,
        // whose code it has taken).
        auto step = [&](auto channel) __attribute__((always_inline)) {
            constexpr uint32_t K = decltype(channel)::value;
            uint32_t e = st.audio_entries[K][buf >> (64 - AUDIO_BITS)];
            if (e == 0) [[unlikely]] {
                uint32_t x = decode_table_slow(st.audio_table[K], uint16_t(buf >> 48) & 0xFFFE, AUDIO_BITS);
                e = (x >> 4) << 8 | (x & 15);
            }
            buf <<= (e & 63);
            left -= e;
            uint32_t c = e >> 8;
            if (c == AUDIO_NEW_TABLE) [[unlikely]] {
                table = true;
                cur = K;
                return false;
            }
            window[w++] = audio_step<N == 1>(lanes[K], rests[K], weights[K], h, cd, c);
            if (w >= stop) {
                cur = (K + 1) % N;
                return false;
            }
            return true;
        };
        // Three codes per fill (at most 45 of its 56 bits). The steps are written out for
        // L = lcm(3, N) bytes, so that both the fills and the channels fall on fixed steps.
        // Step I of that sequence fills first when I is a multiple of 3 or where the run
        // enters the sequence (ENTRY), and before a fill the input is checked.
        constexpr uint32_t L = N == 1 ? 3 : N == 2 ? 6 : N == 3 ? 3 : 12;
        auto sub = [&](auto index, auto entry) __attribute__((always_inline)) {
            constexpr uint32_t I = decltype(index)::value, ENTRY = decltype(entry)::value;
            if constexpr (I == ENTRY) {
                fill();
            } else if constexpr (I % 3 == 0) {
                if (next > next_end) {
                    cur = I % N;
                    return false;
                }
                fill();
            }
            return step(std::integral_constant<uint32_t, I % N>{});
        };
        auto steps = [&]<uint32_t FROM, uint32_t ENTRY, size_t... J>(std::index_sequence<J...>)
                         __attribute__((always_inline)) {
            return (sub(std::integral_constant<uint32_t, FROM + uint32_t(J)>{}, std::integral_constant<uint32_t, ENTRY>{}) &&
                    ...);
        };
        // The run enters at the current channel: step `cur` of the sequence.
        auto enter = [&]<uint32_t FROM>() __attribute__((always_inline)) {
            return steps.template operator()<FROM, FROM>(std::make_index_sequence<L - FROM>{});
        };
        if constexpr (N == 1) {
            fill();
            while (step(std::integral_constant<uint32_t, 0>{}) && step(std::integral_constant<uint32_t, 0>{}) &&
                   step(std::integral_constant<uint32_t, 0>{}) && next <= next_end)
                fill();
        } else {
        bool going;
        switch (cur) {
        case 0: going = enter.template operator()<0>(); break;
        case 1: going = enter.template operator()<(N > 1 ? 1 : 0)>(); break;
        case 2: going = enter.template operator()<(N > 2 ? 2 : 0)>(); break;
        default: going = enter.template operator()<(N > 3 ? 3 : 0)>(); break;
        }
        while (going) going = steps.template operator()<0, L>(std::make_index_sequence<L>{});
        }
        for (uint32_t k = 0; k < N; k++) audio_lane_end(lanes[k], rests[k], st.channels[k]);
        st.channel_delta = int16_t(cd);
        st.current_channel = uint16_t(cur);
        if (w != wp) st.idle_steps = 0;
        r -= w - wp;
        in.buf = buf, in.left = left & 63, in.next = next;
        wp = w;
        if (table) header_step();
    }

    // Write position below which the fast part may start an iteration; 0 or at most wp:
    // none. Every step the fast part runs must start with the counter not negative, below
    // FAST_WRITE_END, and in the compact form with at least FLUSH_ROOM bytes of room before
    // the unflushed bytes; a literal run of one iteration starts steps up to
    // LITERAL_BURST - 1 bytes after the iteration's start.
    uint32_t fast_stop() const
    {
        int64_t stop = int64_t(wp) + r - int64_t(LITERAL_BURST - 2);
        stop = std::min<int64_t>(stop, FAST_WRITE_END);
        if (!PAGED) {
            uint32_t room = (st.flush_pos - wp) & 0xFFFF;
            if (room == 0) room = WINDOW_SIZE;
            stop = std::min<int64_t>(stop, int64_t(wp) + room - (FLUSH_ROOM - 1) - int64_t(LITERAL_BURST - 1));
        }
        return stop > 0 ? uint32_t(stop) : 0;
    }

    // --- the loop -----------------------------------------------------------------------

    // Runs steps until the counter goes negative. Returns false when the compact form
    // returns early after a flush (suspension or abort).
    bool main_loop()
    {
        while (r >= 0 && !stopped) {
            // Every step starts here or in the fast part, whose margins keep these two
            // checks false for the steps it runs.
            if (byte_pos() > STEP_REFILL) refill_input();
            if (!PAGED) {
                uint32_t room = (st.flush_pos - wp) & 0xFFFF;
                if (room < FLUSH_ROOM && room != 0) {
                    flush_pending();
                    if (io.UnpackSuspended || aborted) return false;
                }
            }
            if (stopped) break;
            uint32_t stop = fast_stop();
            if (wp >= stop) careful_step();
            else if (!st.audio_flag) {
                if (!fast_lz(stop)) careful_step();
            } else {
                switch (st.channel_count) {
                case 1: fast_audio<1>(stop); break;
                case 2: fast_audio<2>(stop); break;
                case 3: fast_audio<3>(stop); break;
                default: fast_audio<4>(stop); break;
                }
            }
        }
        return true;
    }

    // After the last step: a table switch written as the last symbol of the file belongs to
    // the next file of a solid stream, so it is read now.
    void lookahead()
    {
        if (stopped || int32_t(byte_pos()) + 5 > st.read_top) return;
        in.fill();
        if (st.audio_flag) {
            if (in.symbol(st.audio_table[st.current_channel]) == AUDIO_NEW_TABLE) read_table_header();
        } else {
            if (in.symbol(st.main_table) == SYMBOL_NEW_TABLE) read_table_header();
        }
    }

    void clear_stream(bool paged)
    {
        st.current_channel = 0;
        st.channel_delta = 0;
        st.channels = {};
        if (paged) {
            st.old_dist32 = {};
            st.old_dist32_count = 0;
            st.last_length32 = 0;
            st.last_distance32 = 0;
            st.history_passes = 0;
        } else {
            st.old_dist16 = {};
            st.old_dist16_count = 0;
            st.last_length16 = 0;
            st.last_distance16 = 0;
        }
        st.PreviousLengths.fill(0);
        st.write_pos = 0;
        st.flush_pos = 0;
        // The own window is zero past the bytes decoding wrote; a window of the caller's is
        // cleared whole.
        if (win == st.own_window.data()) {
            std::memset(win, 0, st.own_window_used);
            st.own_window_used = 0;
        } else {
            std::memset(win, 0, WINDOW_SIZE);
        }
    }

    UnpackStatus finish_status() const
    {
        if (stopped) return failure;
        if (aborted) return UnpackStatus::Aborted;
        return UnpackStatus::Done;
    }
};

uint8_t* window_of(Unpack20State& st)
{
    if (!st.window) {
        st.own_window.assign(WINDOW_SIZE, 0);
        st.window = st.own_window.data();
    }
    return st.window;
}

} // namespace

Unpack20State::Unpack20State() = default;

UnpackStatus Unpack20Compact(Unpack20State& st, UnpackIo& io, bool solid)
{
    window_of(st);
    Decoder<false> d(st, io);
    if (io.UnpackSuspended) {
        // Resumption after a flush in capture mode.
        st.write_pos = st.flush_pos;
        d.wp = st.write_pos;
        d.load(st.in_pos, st.in_bit);
    } else {
        st.in_pos = st.in_bit = 0;
        st.idle_steps = 0;
        if (!solid) d.clear_stream(false);
        d.wp = st.write_pos;
        d.first_fill();
        if (!solid) d.read_table_header();
    }
    d.r = int64_t(io.RemainingOutput) - 1;
    d.load_ring();
    bool ended = d.main_loop();
    d.note_window_use();
    d.save_ring();
    st.write_pos = uint16_t(d.wp);
    if (!ended) {
        d.save();
        io.RemainingOutput = d.aborted ? 0 : d.remaining();
        return d.aborted ? UnpackStatus::Aborted : UnpackStatus::Suspended;
    }
    d.lookahead();
    io.RemainingOutput = d.remaining();
    d.flush_pending();
    if (d.aborted) io.RemainingOutput = 0;
    d.save();
    return d.finish_status();
}

UnpackStatus Unpack20Paged(Unpack20State& st, UnpackIo& io, bool solid)
{
    window_of(st);
    if (!st.history_ready) {
        st.pages.assign(size_t(16) * WINDOW_SIZE, 0);
        st.history_ready = true;
    }
    Decoder<true> d(st, io);
    st.in_pos = st.in_bit = 0;
    st.idle_steps = 0;
    if (!solid) d.clear_stream(true);
    d.wp = st.write_pos;
    d.first_fill();
    if (!solid) d.read_table_header();
    d.r = int64_t(io.RemainingOutput) - 1;
    d.load_ring();
    d.main_loop();
    d.note_window_use();
    d.save_ring();
    d.lookahead();
    d.flush_pending();
    st.write_pos = uint16_t(d.wp);
    // An aborted file is over as well.
    io.RemainingOutput = d.aborted ? 0 : d.remaining();
    d.save();
    return d.finish_status();
}

void ReleaseUnpackHistory(Unpack20State& st, bool)
{
    st.history_passes = 0;
    st.pages.clear();
    st.pages.shrink_to_fit();
    st.history_ready = false;
}
