// The Huffman block coder and the bit writer of the 2.0 compressor.
#include "pack/block_coder.h"

#include <algorithm>
#include <cstring>

namespace {

// ---- Fixed tables shared with the decoder -------------------------------------------
//
// Each base table follows base[0] = 0, base[i + 1] = base[i] + 2^extra[i]; a value v is
// coded as the slot j with base[j] <= v < base[j + 1] and the extra field v - base[j] in
// extra[j] bits. This compressor's distances are at most 65536, so only the first 32
// distance slots occur.

constexpr uint8_t LengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20,
                                    24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t LengthExtra[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                     2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint16_t DistanceBase[32] = {0,    1,    2,    3,    4,    6,     8,     12,    16,   24,   32,
                                       48,   64,   96,   128,  192,  256,   384,   512,   768,  1024, 1536,
                                       2048, 3072, 4096, 6144, 8192, 12288, 16384, 24576, 32768, 49152};
constexpr uint8_t DistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                       7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr uint8_t ShortDistanceBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t ShortDistanceExtra[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Main alphabet: where each kind of symbol starts.
constexpr uint16_t MAIN_REPEAT = 256;
constexpr uint16_t MAIN_OLD_DISTANCE = 257; // 257..260
constexpr uint16_t MAIN_SHORT_MATCH = 261;  // 261..268
constexpr uint16_t MAIN_MATCH = 270;        // 270..297

// Slot lookup without a search: lengths and short distances by a table of all 256 values
// (distances from their highest bit, see distance_slot).
template <size_t N, typename Base>
constexpr uint8_t slot_of(const Base (&base)[N], uint32_t v)
{
    uint8_t j = 0;
    for (size_t i = 0; i < N; i++)
        if (base[i] <= v)
            j = uint8_t(i);
    return j;
}

struct SlotTables {
    uint8_t length[256];
    uint8_t short_distance[256];
};

constexpr SlotTables make_slot_tables()
{
    SlotTables t{};
    for (uint32_t i = 0; i < 256; i++) {
        t.length[i] = slot_of(LengthBase, i);
        t.short_distance[i] = slot_of(ShortDistanceBase, i);
    }
    return t;
}

constexpr SlotTables SLOTS = make_slot_tables();

// ---- Per-block working storage ------------------------------------------------------
//
// Frequency arrays have room for 2n - 1 entries: the Huffman builder keeps its inner
// nodes' frequencies after the symbols'.
struct BlockTables {
    uint16_t main_freq[2 * MAIN_SYMBOLS - 1];
    uint16_t distance_freq[2 * DISTANCE_SYMBOLS - 1];
    uint16_t repeat_freq[2 * REPEAT_LENGTH_SYMBOLS - 1];
    uint16_t audio_freq[4][2 * AUDIO_SYMBOLS - 1];
    // Main, Distance and Repeat length back to back, or the four audio tables.
    uint8_t lengths[AUDIO_TABLE_SIZE];
    uint16_t main_code[MAIN_SYMBOLS];
    uint16_t distance_code[DISTANCE_SYMBOLS];
    uint16_t repeat_code[REPEAT_LENGTH_SYMBOLS];
    uint16_t audio_code[4][AUDIO_SYMBOLS];
};

// The codes of a block as the writing loop uses them: each entry holds a code followed
// by the extra bits of its value where the value decides them, as (bit count << 24) |
// bits (at most 21 bits). A distance code with its extra bits takes up to 29 bits, so
// those entries keep the count apart, and their extra bits are ORed in.
struct DistanceEntry {
    uint32_t bits;  // the code shifted left by the slot's extra bits, which are zero
    uint32_t count; // code length plus extra bits
};
struct WriteTables {
    uint32_t main[MAIN_SYMBOLS];       // by Main symbol: literals, repeat, old distances
    uint32_t length[256];              // match length code L: its slot's code and extra bits
    DistanceEntry distance[32];        // by distance slot
    uint32_t short_match[256];         // short distance code d: symbol and extra bits
    uint32_t repeat[256];              // old-distance length code L: Repeat length code and extra
    uint32_t audio[4][AUDIO_SYMBOLS];  // by channel and delta byte
};

inline uint32_t entry(unsigned bits, uint32_t value) { return uint32_t(bits) << 24 | value; }

void make_lz_entries(const BlockTables& t, WriteTables& e)
{
    const uint8_t* main_len = t.lengths;
    const uint8_t* distance_len = t.lengths + MAIN_SYMBOLS;
    const uint8_t* repeat_len = t.lengths + MAIN_SYMBOLS + DISTANCE_SYMBOLS;
    for (unsigned s = 0; s < MAIN_SYMBOLS; s++)
        e.main[s] = entry(main_len[s], t.main_code[s]);
    for (unsigned L = 0; L < 256; L++) {
        const unsigned ls = length_slot(uint8_t(L));
        const unsigned extra = LengthExtra[ls];
        const uint32_t low = L - LengthBase[ls];
        e.length[L] = entry(main_len[MAIN_MATCH + ls] + extra, uint32_t(t.main_code[MAIN_MATCH + ls]) << extra | low);
        e.repeat[L] = entry(repeat_len[ls] + extra, uint32_t(t.repeat_code[ls]) << extra | low);
        const unsigned ss = short_distance_slot(uint8_t(L));
        const unsigned short_extra = ShortDistanceExtra[ss];
        e.short_match[L] = entry(main_len[MAIN_SHORT_MATCH + ss] + short_extra,
                                 uint32_t(t.main_code[MAIN_SHORT_MATCH + ss]) << short_extra |
                                     (L - ShortDistanceBase[ss]));
    }
    for (unsigned slot = 0; slot < 32; slot++)
        e.distance[slot] = {uint32_t(t.distance_code[slot]) << DistanceExtra[slot],
                            uint32_t(distance_len[slot] + DistanceExtra[slot])};
}

void make_audio_entries(const BlockTables& t, WriteTables& e)
{
    for (unsigned c = 0; c < 4; c++)
        for (unsigned d = 0; d < AUDIO_SYMBOLS; d++)
            e.audio[c][d] = entry(t.lengths[AUDIO_SYMBOLS * c + d], t.audio_code[c][d]);
}

// A table in which exactly one symbol is used gets a second one, so that every used
// symbol has a code of at least one bit: symbol 0, or 1 when 0 is the used one.
void ensure_two_symbols(uint16_t n, uint16_t* freq)
{
    int used = 0;
    for (uint16_t i = 0; i < n && used < 2; i++)
        if (freq[i] != 0)
            used++;
    if (used == 1) {
        if (freq[0] == 0)
            freq[0] = 1;
        else
            freq[1] = 1;
    }
}

// The table header: mode bit, keep flag, channel count in audio mode, the 19 Bit-length
// code lengths, then the run codes of the block's lengths.
void write_table_header(BlockCoder& coder, const uint8_t* T, size_t size)
{
    BitWriter& w = coder.bits;
    uint8_t* P = coder.PreviousLengths.data();
    put_bits(w, 1, coder.audio_flag ? 1 : 0);
    if (coder.previous_block_size >= KEEP_TABLES_MIN_BLOCK && coder.fresh_tables == 0) {
        put_bits(w, 1, 1);
    } else {
        put_bits(w, 1, 0);
        std::memset(P, 0, AUDIO_TABLE_SIZE);
    }
    if (coder.audio_flag)
        put_bits(w, 2, uint32_t(coder.channel_count - 1));

    RunCode runs[AUDIO_TABLE_SIZE];
    size_t count = run_code_lengths(T, size, P, runs);
    uint16_t freq[2 * BIT_LENGTH_SYMBOLS - 1] = {};
    for (size_t i = 0; i < count; i++)
        freq[runs[i].symbol]++;
    uint8_t len[BIT_LENGTH_SYMBOLS];
    uint16_t code[BIT_LENGTH_SYMBOLS];
    build_huffman_code(BIT_LENGTH_SYMBOLS, freq, len, code);
    for (unsigned s = 0; s < BIT_LENGTH_SYMBOLS; s++)
        put_bits(w, 4, len[s]);
    for (size_t i = 0; i < count; i++) {
        put_bits(w, len[runs[i].symbol], code[runs[i].symbol]);
        put_bits(w, runs[i].extra_bits, runs[i].extra);
    }
}

void call(void (*hook)(void*), void* context)
{
    if (hook)
        hook(context);
}

void hand_on(BitWriter& w)
{
    if (w.output_index % 16 != 0) {
        size_t end = (size_t(w.output_index) + 15) & ~size_t(15);
        std::memset(w.output.data() + w.output_index, 0, end - w.output_index);
    }
    if (!w.failed && w.write_packed && w.write_packed(w.write_context, w.output.data(), w.output_index) < 0)
        w.failed = true;
    w.output_index = 0;
}

// The bit writer of the token loop. BitWriter lives in memory, and every output byte
// stored may alias it, so put_bits reloads and stores its fields at each call; this copy
// lives in locals (the compiler keeps it in registers) and is written back with save()
// before anything else uses the writer. put() takes up to 32 bits at once, so that a code
// and its extra bits go out together: with fewer than 32 bits pending between calls, the
// 64-bit accumulator holds them all. Whole 32-bit words are stored as put_bits stores
// them, so the bytes, and the points where pieces are handed on, are the same.
struct LocalBits {
    BitWriter& w;
    uint64_t accumulator;
    uint32_t pending;
    uint32_t index;
    uint8_t* out;

    explicit LocalBits(BitWriter& writer) : w(writer) { load(); }
    void load()
    {
        accumulator = w.accumulator;
        pending = w.pending;
        index = w.output_index;
        out = w.output.data();
    }
    void save()
    {
        w.accumulator = accumulator;
        w.pending = pending;
        w.output_index = uint16_t(index);
    }
    // A table entry: the bit count in the top byte, the bits in the low 24.
    void put(uint32_t entry) { put(entry >> 24, entry & 0xFFFFFF); }
    void put(unsigned n, uint32_t value)
    {
        accumulator = (accumulator << n) | (value & ((uint64_t(1) << n) - 1));
        pending += n;
        if (pending >= 32) {
            pending -= 32;
            const uint32_t word = uint32_t(accumulator >> pending);
            out[index] = uint8_t(word >> 24);
            out[index + 1] = uint8_t(word >> 16);
            out[index + 2] = uint8_t(word >> 8);
            out[index + 3] = uint8_t(word);
            index += 4;
            if (index == PACKED_PIECE_SIZE) {
                save();
                hand_on(w);
                load();
            }
        }
    }
};

} // namespace

uint8_t length_slot(uint8_t L) { return SLOTS.length[L]; }

uint8_t short_distance_slot(uint8_t d) { return SLOTS.short_distance[d]; }

// ---- Table headers ------------------------------------------------------------------

// Run coding of the lengths T against the previous lengths P. Runs are measured on the
// lengths themselves; a single length is coded as its difference from P modulo 16. No run
// starts in the last two positions. Returns the number of codes.
size_t run_code_lengths(const uint8_t* T, size_t size, const uint8_t* P, RunCode* out)
{
    size_t n = 0;
    size_t l = 0;
    while (l < size) {
        if (l + 2 < size && T[l] == 0 && T[l + 1] == 0 && T[l + 2] == 0) {
            // Zero run of 3 + m: 17 with m in 3 bits up to 10 zeros, 18 with m - 8 in 7 bits
            // up to 138.
            unsigned m = 0;
            while (l + 3 + m < size && T[l + 3 + m] == 0 && m < 135)
                m++;
            if (m <= 7)
                out[n++] = {17, 3, uint8_t(m)};
            else
                out[n++] = {18, 7, uint8_t(m - 8)};
            l += 3 + m;
        } else if (l + 2 < size && l >= 1 && T[l] == T[l - 1] && T[l] == T[l + 1] && T[l] == T[l + 2]) {
            // Repeat of the previous length, 3 to 6 times: 16 with m in 2 bits.
            unsigned m = 0;
            while (l + 3 + m < size && T[l + 3 + m] == T[l + 2 + m] && m < 3)
                m++;
            out[n++] = {16, 2, uint8_t(m)};
            l += 3 + m;
        } else {
            out[n++] = {uint8_t((T[l] - P[l]) & 15), 0, 0};
            l++;
        }
    }
    return n;
}

// ---- Bit writer ---------------------------------------------------------------------

void hand_on_full_piece(BitWriter& w) { hand_on(w); }

int flush_bits(BitWriter& w)
{
    // A 16-bit word writer holds at most 15 bits here, having stored every complete word:
    // store the complete word first (it cannot complete a piece, since the index is a
    // multiple of 4 before it), then the 1 or 2 bytes that hold the last bits, zero-padded.
    if (w.pending >= 16) {
        w.pending -= 16;
        uint32_t word = uint32_t(w.accumulator >> w.pending);
        w.output[w.output_index] = uint8_t(word >> 8);
        w.output[w.output_index + 1] = uint8_t(word);
        w.output_index = uint16_t(w.output_index + 2);
    }
    if (w.pending > 0) {
        uint32_t bits = uint32_t(w.accumulator << (16 - w.pending)) & 0xFFFF;
        w.output[w.output_index++] = uint8_t(bits >> 8);
        if (w.pending > 8)
            w.output[w.output_index++] = uint8_t(bits);
    }
    w.pending = 0;
    w.accumulator = 0;
    hand_on(w);
    return w.failed ? -1 : 0;
}

// ---- Huffman codes ------------------------------------------------------------------

void canonical_codes(const uint8_t* lengths, uint16_t n, uint16_t* codes)
{
    uint16_t count[16] = {};
    for (uint16_t s = 0; s < n; s++)
        count[lengths[s] & 15]++;
    uint16_t start[16] = {};
    for (unsigned t = 1; t < 15; t++)
        start[t + 1] = uint16_t((start[t] + count[t]) * 2);
    for (uint16_t s = 0; s < n; s++) {
        unsigned t = lengths[s] & 15;
        if (t == 0) {
            codes[s] = 0;
            continue;
        }
        codes[s] = start[t]++;
    }
}

void build_huffman_code(uint16_t n, uint16_t* freq, uint8_t* len, uint16_t* code)
{
    ensure_two_symbols(n, freq);
    for (uint16_t i = 0; i < n; i++) {
        len[i] = 0;
        code[i] = 0;
    }

    // The heap (1-based) receives the used symbols in increasing order; equal frequencies
    // never move an element (the left child wins ties, and an element stays above an equal
    // child), which makes the construction deterministic.
    //
    // Each heap entry holds its node's frequency in the high half and the node in the low
    // half, so that the comparisons need no lookup through freq; they compare the high
    // halves only, exactly as the frequencies would be compared. The choice of the child
    // is written without a branch (it follows the data and mispredicts).
    uint32_t heap[2 * MAIN_SYMBOLS + 2];
    unsigned h = 0;
    for (uint16_t s = 0; s < n; s++)
        if (freq[s] != 0)
            heap[++h] = uint32_t(freq[s]) << 16 | s;
    if (h < 2)
        return;
    heap[h + 1] = 0; // read beside the last child (and not chosen) by the branch-free choice

    auto sift_down = [&](unsigned p) {
        const uint32_t k = heap[p];
        while (2 * p <= h) {
            unsigned c = 2 * p;
            c += unsigned(c < h) & unsigned((heap[c] >> 16) > (heap[c + 1] >> 16));
            if ((k >> 16) <= (heap[c] >> 16))
                break;
            heap[p] = heap[c];
            p = c;
        }
        heap[p] = k;
    };
    for (unsigned p = h / 2; p >= 1; p--)
        sift_down(p);

    // Symbols in the order they leave the heap, least frequent first.
    uint16_t sorted[MAIN_SYMBOLS];
    unsigned sorted_count = 0;
    uint16_t left[2 * MAIN_SYMBOLS], right[2 * MAIN_SYMBOLS];
    uint16_t next = n;
    uint16_t k = 0;
    while (h > 1) {
        const uint16_t i = uint16_t(heap[1]);
        if (i < n)
            sorted[sorted_count++] = i;
        heap[1] = heap[h];
        h--;
        sift_down(1);
        const uint16_t j = uint16_t(heap[1]);
        if (j < n)
            sorted[sorted_count++] = j;
        k = next++;
        freq[k] = uint16_t(freq[i] + freq[j]);
        heap[1] = uint32_t(freq[k]) << 16 | k;
        sift_down(1);
        left[k] = i;
        right[k] = j;
    }

    // Leaves per depth, depths beyond 15 counted at 15.
    int count[16] = {};
    struct Item {
        uint16_t node;
        uint16_t depth;
    };
    Item stack[2 * MAIN_SYMBOLS];
    unsigned top = 0;
    stack[top++] = {k, 0};
    while (top > 0) {
        Item it = stack[--top];
        if (it.node < n) {
            count[std::min<unsigned>(it.depth, MAX_CODE_LENGTH)]++;
            continue;
        }
        stack[top++] = {right[it.node], uint16_t(it.depth + 1)};
        stack[top++] = {left[it.node], uint16_t(it.depth + 1)};
    }

    // Kraft repair: while the code is over-full, take one 15-bit code away and split the
    // longest shorter code into two of one more bit.
    uint16_t S = 0;
    for (unsigned t = MAX_CODE_LENGTH; t >= 1; t--)
        S = uint16_t(S + count[t] * (1u << (MAX_CODE_LENGTH - t)));
    while (S != 32768) {
        count[15]--;
        for (unsigned t = 14; t >= 1; t--) {
            if (count[t] != 0) {
                count[t]--;
                count[t + 1] += 2;
                break;
            }
        }
        S = uint16_t(S - 1);
    }

    // The least frequent symbols get the longest codes.
    unsigned at = 0;
    for (unsigned t = MAX_CODE_LENGTH; t >= 1; t--)
        for (int c = 0; c < count[t] && at < sorted_count; c++)
            len[sorted[at++]] = uint8_t(t);
    canonical_codes(len, n, code);
}

// ---- Block coder --------------------------------------------------------------------

void reset_block_coder(BlockCoder& coder, uint16_t solid)
{
    if (solid != 0)
        return;
    coder.bits.accumulator = 0;
    coder.bits.pending = 0;
    coder.bits.output_index = 0;
    coder.bits.failed = false;
    coder.tokens.count = 0;
    coder.tokens.counts = {};
    coder.previous_block_size = 0;
    coder.PreviousLengths.fill(0);
}

void load_previous_tables(BlockCoder& coder, const uint8_t* previous_lengths, bool audio, uint16_t current_channel)
{
    std::memcpy(coder.PreviousLengths.data(), previous_lengths, AUDIO_TABLE_SIZE);
    uint8_t len[AUDIO_TABLE_SIZE];
    for (size_t i = 0; i < AUDIO_TABLE_SIZE; i++)
        len[i] = previous_lengths[i] & 15;
    uint16_t code[MAIN_SYMBOLS];
    if (audio) {
        const uint8_t* table = len + AUDIO_SYMBOLS * (current_channel & 3);
        canonical_codes(table, AUDIO_SYMBOLS, code);
        coder.end_of_block_code = {table[AUDIO_NEW_TABLES], code[AUDIO_NEW_TABLES]};
    } else {
        canonical_codes(len, MAIN_SYMBOLS, code);
        coder.end_of_block_code = {len[MAIN_NEW_TABLES], code[MAIN_NEW_TABLES]};
    }
}

int encode_pending_block(BlockCoder& coder) { return coder.tokens.count != 0 ? encode_block(coder) : 0; }

int encode_block(BlockCoder& coder)
{
    const uint16_t N = coder.tokens.count;
    if (N == 0)
        return 0;
    uint8_t* b = coder.tokens.bytes.data();
    BitWriter& w = coder.bits;
    const BlockHooks& hooks = coder.hooks;

    // A block that opens with TOKEN_FILE_START writes its header only after the file's
    // data has begun (the header belongs to that file). Its new-tables code is needed only
    // when the file continues a solid stream: a new stream starts with a bare header.
    bool deferred = b[0] == TOKEN_FILE_START;
    if (!deferred)
        coder.emit_end_of_block = 1;
    else
        coder.emit_end_of_block =
            hooks.first_pending_file_flags && (hooks.first_pending_file_flags(hooks.context) & FILE_FLAG_SOLID) ? 1 : 0;
    coder.fresh_tables = 0;
    call(hooks.begin_block, hooks.context);

    size_t start = 0;
    if (b[0] == TOKEN_FILE_START) {
        coder.audio_flag = 0;
        coder.fresh_tables = 1;
    }
    if (start < N && b[start] == TOKEN_LZ_MODE) {
        coder.fresh_tables = 1;
        coder.audio_flag = 0;
        start++;
    }
    if (start + 1 < N && b[start] == TOKEN_AUDIO_MODE) {
        coder.fresh_tables = 1;
        coder.audio_flag = 1;
        coder.channel_count = b[start + 1];
        start += 2;
    }

    // The symbol counts. The new-tables symbol always gets a code.
    BlockTables t;
    std::memset(t.main_freq, 0, sizeof t.main_freq);
    std::memset(t.distance_freq, 0, sizeof t.distance_freq);
    std::memset(t.repeat_freq, 0, sizeof t.repeat_freq);
    std::memset(t.audio_freq, 0, sizeof t.audio_freq);
    if (coder.audio_flag)
        for (auto& f : t.audio_freq)
            f[AUDIO_NEW_TABLES] = 1;
    else
        t.main_freq[MAIN_NEW_TABLES] = 1;

    // The symbol counts, from the counts the appends kept (a mode token or file end has
    // no symbol). A file start in an audio block makes it an LZ block with fresh tables.
    const TokenCounts& counts = coder.tokens.counts;
    if (counts.file_start && coder.audio_flag) {
        coder.audio_flag = 0;
        coder.fresh_tables = 1;
    }
    for (unsigned v = 0; v < 256; v++) {
        t.main_freq[v] = uint16_t(t.main_freq[v] + counts.literal[v]);
        t.main_freq[MAIN_MATCH + length_slot(uint8_t(v))] += counts.match_length[v];
        t.main_freq[MAIN_SHORT_MATCH + short_distance_slot(uint8_t(v))] += counts.short_match[v];
        t.repeat_freq[length_slot(uint8_t(v))] += counts.old_length[v];
    }
    for (unsigned slot = 0; slot < 32; slot++)
        t.distance_freq[slot] = counts.match_slot[slot];
    for (unsigned age = 0; age < 4; age++)
        t.main_freq[MAIN_OLD_DISTANCE + age] = counts.old_age[age];
    t.main_freq[MAIN_REPEAT] = counts.repeat;
    for (unsigned c = 0; c < 4; c++)
        for (unsigned d = 0; d < 256; d++)
            t.audio_freq[c][d] = counts.audio[c][d];

    size_t table_size;
    if (coder.audio_flag) {
        for (unsigned c = 0; c < 4; c++)
            build_huffman_code(AUDIO_SYMBOLS, t.audio_freq[c], t.lengths + AUDIO_SYMBOLS * c, t.audio_code[c]);
        table_size = size_t(AUDIO_SYMBOLS) * coder.channel_count;
    } else {
        build_huffman_code(MAIN_SYMBOLS, t.main_freq, t.lengths, t.main_code);
        build_huffman_code(DISTANCE_SYMBOLS, t.distance_freq, t.lengths + MAIN_SYMBOLS, t.distance_code);
        build_huffman_code(REPEAT_LENGTH_SYMBOLS, t.repeat_freq, t.lengths + MAIN_SYMBOLS + DISTANCE_SYMBOLS,
                           t.repeat_code);
        table_size = LZ_TABLE_SIZE;
    }
    const uint8_t* main_len = t.lengths;

    auto start_tables = [&]() {
        if (coder.emit_end_of_block)
            put_bits(w, coder.end_of_block_code.length, coder.end_of_block_code.code);
        write_table_header(coder, t.lengths, table_size);
    };
    if (!deferred)
        start_tables();

    // Writing. Every code goes out together with the extra bits that follow it, as one
    // entry of the tables below (bit count in the top byte, bits below), which turns the
    // loop into table lookups and one put per field. The bit writer's state is held in
    // locals for the loop (see LocalBits) and handed back around the file boundaries,
    // where flush_bits and the hooks need it.
    WriteTables e{}; // the other mode's entries stay empty (no bits), never used
    if (coder.audio_flag)
        make_audio_entries(t, e);
    else
        make_lz_entries(t, e);
    int last_channel = -1;
    LocalBits bits(w);
    for (size_t i = start; i < N;) {
        const uint8_t kind = b[i];
        switch (kind) {
        case TOKEN_MATCH: {
            const uint16_t D = uint16_t(b[i + 2] | (b[i + 3] << 8));
            const unsigned slot = distance_slot(D);
            bits.put(e.length[b[i + 1]]);
            bits.put(e.distance[slot].count, e.distance[slot].bits | uint32_t(D - DistanceBase[slot]));
            i += 4;
            break;
        }
        case TOKEN_LITERAL:
            // Literals come in runs: a loop of their own saves the dispatch.
            do {
                bits.put(e.main[b[i + 1]]);
                i += 2;
            } while (i < N && b[i] == TOKEN_LITERAL);
            break;
        case TOKEN_SHORT_MATCH:
            bits.put(e.short_match[b[i + 1]]);
            i += 2;
            break;
        case TOKEN_REPEAT_MATCH:
            bits.put(e.main[MAIN_REPEAT]);
            i += 1;
            break;
        case TOKEN_OLD_DISTANCE:
            bits.put(e.main[MAIN_OLD_DISTANCE + (b[i + 1] & 3)]);
            bits.put(e.repeat[b[i + 2]]);
            i += 3;
            break;
        case TOKEN_AUDIO_BYTE:
        case TOKEN_AUDIO_BYTE + 1:
        case TOKEN_AUDIO_BYTE + 2:
        case TOKEN_AUDIO_BYTE + 3: {
            // A run of audio bytes (all of an audio block but its boundaries).
            unsigned c;
            do {
                c = b[i] - TOKEN_AUDIO_BYTE;
                bits.put(e.audio[c][b[i + 1]]);
                i += 2;
            } while (i < N && unsigned(b[i] - TOKEN_AUDIO_BYTE) < 4);
            last_channel = int(c);
            break;
        }
        case TOKEN_FILE_START:
            bits.save();
            flush_bits(w);
            call(hooks.begin_file_data, hooks.context);
            if (deferred) {
                start_tables();
                deferred = false;
            }
            bits.load();
            i += 1;
            break;
        case TOKEN_FILE_END:
            bits.save();
            flush_bits(w);
            call(hooks.end_file_data, hooks.context);
            bits.load();
            i += 1;
            break;
        case TOKEN_AUDIO_MODE:
            i += 2;
            break;
        default: // TOKEN_LZ_MODE
            i += 1;
            break;
        }
    }
    bits.save();

    // End of block. The new-tables code of these tables opens the next block; in audio mode
    // it is that of the channel after the last byte written.
    coder.previous_block_size = N;
    coder.tokens.count = 0;
    coder.tokens.counts = {};
    if (coder.audio_flag) {
        int next = last_channel + 1;
        if (next == int(coder.channel_count) || next > 3)
            next = 0;
        coder.end_of_block_code = {t.lengths[AUDIO_SYMBOLS * unsigned(next) + AUDIO_NEW_TABLES],
                                   t.audio_code[next][AUDIO_NEW_TABLES]};
        std::memcpy(coder.PreviousLengths.data(), t.lengths, AUDIO_TABLE_SIZE);
    } else {
        coder.end_of_block_code = {main_len[MAIN_NEW_TABLES], t.main_code[MAIN_NEW_TABLES]};
        std::memcpy(coder.PreviousLengths.data(), t.lengths, LZ_TABLE_SIZE);
    }
    call(hooks.end_block, hooks.context);
    return w.failed ? -1 : 0;
}
