// The block coder's pieces: the Huffman builder (ties, the 15-bit limit and its repair,
// the two-symbol rule), canonical codes, run coding of table headers, the bit writer
// against a plain 16-bit word writer, and the placement of headers and new-tables codes
// around the archive writer's hooks.
#include "pack/pack_codec.h"

#include "reference/audio_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

// ---- Huffman codes ------------------------------------------------------------------

std::vector<uint8_t> huffman_lengths(std::vector<uint16_t> freq)
{
    const uint16_t n = uint16_t(freq.size());
    freq.resize(2 * n - 1 + 1, 0);
    std::vector<uint8_t> len(n);
    std::vector<uint16_t> code(n);
    build_huffman_code(n, freq.data(), len.data(), code.data());
    return len;
}

uint32_t kraft_sum(const std::vector<uint8_t>& len)
{
    uint32_t s = 0;
    for (uint8_t l : len)
        if (l)
            s += 1u << (15 - l);
    return s;
}

struct HuffmanCase {
    const char* what;
    std::vector<uint16_t> freq;
    std::vector<uint8_t> lengths;
};

TEST(BuildHuffmanCode, HandWorkedTables)
{
    // Fibonacci frequencies put the two rarest symbols 17 deep. Counted at 15 the code is
    // over-full by 2; the repair leaves one code per length 1..12, two of 14 bits and four
    // of 15, the longest going to the least frequent symbols.
    std::vector<uint16_t> fib = {1, 1};
    while (fib.size() < 18)
        fib.push_back(uint16_t(fib[fib.size() - 1] + fib[fib.size() - 2]));
    const HuffmanCase cases[] = {
        {"nothing used", {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"one used symbol gets symbol 0 beside it", {0, 0, 7, 0}, {1, 0, 1, 0}},
        {"symbol 0 alone gets symbol 1", {9, 0, 0}, {1, 1, 0}},
        {"two symbols", {0, 3, 0, 1000}, {0, 1, 0, 1}},
        {"skewed", {1, 1, 2, 4}, {3, 3, 2, 1}},
        // Equal frequencies: the heap leaves ties in place, so symbols 0 and 2 pair first
        // and symbol 1, leaving the heap last, gets the short code.
        {"three equal", {1, 1, 1}, {2, 1, 2}},
        {"four equal", {5, 5, 5, 5}, {2, 2, 2, 2}},
        {"Fibonacci, limited to 15 bits",
         fib,
         {15, 15, 15, 15, 14, 14, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(huffman_lengths(c.freq), c.lengths);
    }
}

TEST(BuildHuffmanCode, LongTablesStayWithinFifteenBitsAndComplete)
{
    audio_testing::Lcg g{99};
    for (int round = 0; round < 200; round++) {
        const uint16_t n = round % 2 ? MAIN_SYMBOLS : AUDIO_SYMBOLS;
        std::vector<uint16_t> freq(n);
        // Exponential spreads push depths past 15 often.
        for (auto& f : freq) {
            unsigned shift = g.next() % 15;
            f = g.next() % 4 == 0 ? 0 : uint16_t((1u << shift) >> (g.next() % 3));
        }
        std::vector<uint8_t> len = huffman_lengths(freq);
        unsigned used = 0;
        for (uint16_t i = 0; i < n; i++) {
            EXPECT_LE(len[i], 15);
            used += freq[i] != 0;
            if (freq[i] != 0) {
                EXPECT_NE(len[i], 0) << i;
            }
        }
        if (used >= 2) {
            EXPECT_EQ(kraft_sum(len), 32768u) << round;
        }
    }
}

// The construction written the plain way: a heap of symbol numbers ordered through freq,
// the tree walked for the depths, the Kraft repair, lengths handed out in the order the
// symbols left the heap. The coder's builder is organised for speed (packed heap entries,
// a branch-free choice of child); any other tie order would change the lengths.
std::vector<uint8_t> plain_huffman_lengths(std::vector<uint16_t> freq)
{
    const size_t n = freq.size();
    size_t used = 0;
    for (uint16_t f : freq)
        used += f != 0;
    if (used == 1)
        freq[freq[0] == 0 ? 0 : 1] = 1;
    std::vector<uint8_t> len(n, 0);
    freq.resize(2 * n, 0);
    std::vector<size_t> heap(1);
    for (size_t s = 0; s < n; s++)
        if (freq[s] != 0)
            heap.push_back(s);
    size_t h = heap.size() - 1;
    if (h < 2)
        return len;
    auto sift_down = [&](size_t p) {
        const size_t k = heap[p];
        while (2 * p <= h) {
            size_t c = 2 * p;
            if (c < h && freq[heap[c]] > freq[heap[c + 1]])
                c++;
            if (freq[k] <= freq[heap[c]])
                break;
            heap[p] = heap[c];
            p = c;
        }
        heap[p] = k;
    };
    for (size_t p = h / 2; p >= 1; p--)
        sift_down(p);
    std::vector<size_t> sorted, left(2 * n), right(2 * n);
    size_t next = n, root = 0;
    while (h > 1) {
        const size_t i = heap[1];
        if (i < n)
            sorted.push_back(i);
        heap[1] = heap[h--];
        sift_down(1);
        const size_t j = heap[1];
        if (j < n)
            sorted.push_back(j);
        root = next++;
        freq[root] = uint16_t(freq[i] + freq[j]);
        heap[1] = root;
        sift_down(1);
        left[root] = i;
        right[root] = j;
    }
    int count[16] = {};
    std::vector<std::pair<size_t, unsigned>> stack = {{root, 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (node < n) {
            count[std::min(depth, 15u)]++;
            continue;
        }
        stack.push_back({right[node], depth + 1});
        stack.push_back({left[node], depth + 1});
    }
    uint32_t kraft = 0;
    for (unsigned t = 1; t <= 15; t++)
        kraft += uint32_t(count[t]) << (15 - t);
    for (; kraft != 32768; kraft--) {
        count[15]--;
        for (unsigned t = 14; t >= 1; t--)
            if (count[t] != 0) {
                count[t]--;
                count[t + 1] += 2;
                break;
            }
    }
    size_t at = 0;
    for (unsigned t = 15; t >= 1; t--)
        for (int c = 0; c < count[t] && at < sorted.size(); c++)
            len[sorted[at++]] = uint8_t(t);
    return len;
}

TEST(BuildHuffmanCode, SameLengthsAsThePlainConstruction)
{
    audio_testing::Lcg g{2024};
    const uint16_t sizes[] = {BIT_LENGTH_SYMBOLS, REPEAT_LENGTH_SYMBOLS, DISTANCE_SYMBOLS, AUDIO_SYMBOLS,
                              MAIN_SYMBOLS};
    for (int round = 0; round < 400; round++) {
        const uint16_t n = sizes[round % 5];
        std::vector<uint16_t> freq(n);
        const unsigned shape = unsigned(round / 5) % 4;
        for (auto& f : freq) {
            switch (shape) {
            case 0: // few distinct values: many ties
                f = uint16_t(g.next() % 4);
                break;
            case 1: // exponential spread: deep trees and the repair
                f = g.next() % 3 == 0 ? 0 : uint16_t((1u << (g.next() % 15)) >> (g.next() % 3));
                break;
            case 2: // sparse
                f = g.next() % 8 == 0 ? uint16_t(1 + g.next() % 500) : 0;
                break;
            default: // block-sized counts
                f = uint16_t(g.next() % 200);
                break;
            }
        }
        SCOPED_TRACE(testing::Message() << "round " << round);
        EXPECT_EQ(huffman_lengths(freq), plain_huffman_lengths(freq));
    }
}

TEST(CanonicalCodes, ShorterFirstThenBySymbol)
{
    struct Case {
        std::vector<uint8_t> len;
        std::vector<uint16_t> codes;
    };
    const Case cases[] = {
        // 0, 10, 110, 111; the unused symbol gets 0.
        {{3, 3, 2, 1, 0}, {6, 7, 2, 0, 0}},
        {{2, 2, 2, 3, 3}, {0, 1, 2, 6, 7}},
        {{1, 1}, {0, 1}},
        // Within one length, increasing symbol order, wherever the symbols lie.
        {{4, 1, 4, 3, 2}, {14, 0, 15, 6, 2}},
    };
    for (const auto& c : cases) {
        std::vector<uint16_t> codes(c.len.size());
        canonical_codes(c.len.data(), uint16_t(c.len.size()), codes.data());
        EXPECT_EQ(codes, c.codes);
    }
}

// ---- Run coding ---------------------------------------------------------------------

std::string run_codes(const std::vector<uint8_t>& T, const std::vector<uint8_t>& P = {})
{
    std::vector<uint8_t> prev = P;
    prev.resize(T.size(), 0);
    std::vector<RunCode> out(T.size());
    size_t n = run_code_lengths(T.data(), T.size(), prev.data(), out.data());
    std::string s;
    for (size_t i = 0; i < n; i++) {
        if (!s.empty())
            s += " ";
        s += std::to_string(out[i].symbol);
        if (out[i].extra_bits)
            s += "/" + std::to_string(out[i].extra);
    }
    return s;
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::vector<uint8_t> rep(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

TEST(RunCoding, ZeroRunsRepeatsAndSingles)
{
    struct Case {
        std::vector<uint8_t> T;
        std::string want;
    };
    const Case cases[] = {
        {rep(1, 5) + rep(3, 0) + rep(1, 5), "5 17/0 5"},
        {rep(1, 5) + rep(10, 0) + rep(1, 5), "5 17/7 5"},
        {rep(1, 5) + rep(11, 0) + rep(1, 5), "5 18/0 5"},
        {rep(1, 5) + rep(138, 0) + rep(1, 5), "5 18/127 5"},
        {rep(1, 5) + rep(139, 0) + rep(1, 5), "5 18/127 0 5"},
        // Five equal lengths after a different one: one single, then a repeat of 4.
        {rep(1, 2) + rep(5, 7), "2 7 16/1"},
        {rep(1, 2) + rep(4, 7) + rep(1, 2), "2 7 16/0 2"},
        {rep(1, 2) + rep(8, 7), "2 7 16/3 7"},
        {rep(1, 2) + rep(10, 7), "2 7 16/3 16/0"},
        // No run starts in the last two positions.
        {rep(1, 4) + rep(2, 0), "4 0 0"},
        {rep(3, 4), "4 4 4"},
        {rep(4, 4), "4 16/0"},
        // A zero run at the very end.
        {rep(1, 4) + rep(3, 0), "4 17/0"},
        // Zeros win over a repeat of zeros.
        {rep(1, 3) + rep(5, 0), "3 17/2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_codes(c.T), c.want);
}

TEST(RunCoding, SinglesAreDifferencesModulo16RunsUseTheLengths)
{
    EXPECT_EQ(run_codes({3, 9, 1}, {5, 9, 0}), "14 0 1");
    // The repeat is measured on the lengths, though the differences differ.
    EXPECT_EQ(run_codes({1, 6, 6, 6, 6}, {0, 1, 2, 3, 4}), "1 5 16/0");
}

// ---- Bit writer ---------------------------------------------------------------------

// The bit writer as a plain 16-bit word writer with the output rules spelled out.
struct WordWriter {
    uint16_t acc = 0;
    unsigned free = 16;
    std::vector<uint8_t> buf = std::vector<uint8_t>(8192);
    unsigned index = 0;
    std::vector<std::vector<uint8_t>> pieces; // each with its zero fill up to 16
    void hand_on()
    {
        unsigned end = (index + 15) & ~15u;
        for (unsigned i = index; i < end; i++)
            buf[i] = 0;
        pieces.emplace_back(buf.begin(), buf.begin() + end);
        pieces.back().resize(end);
        pieces.back().push_back(uint8_t(index & 0xFF)); // the count, low byte
        pieces.back().push_back(uint8_t(index >> 8));
        index = 0;
    }
    void store(uint8_t b, bool check)
    {
        buf[index++] = b;
        if (check && index == 8176)
            hand_on();
    }
    void put(unsigned n, uint16_t v)
    {
        if (n < free) {
            free -= n;
            acc = uint16_t(acc | (v << free));
            return;
        }
        unsigned n2 = n - free;
        uint16_t word = uint16_t(acc | (v >> n2));
        free = 16 - n2;
        acc = free == 16 ? 0 : uint16_t(v << free);
        store(uint8_t(word >> 8), true);
        store(uint8_t(word), true);
    }
    void flush()
    {
        if (free < 16) {
            store(uint8_t(acc >> 8), false);
            if (free < 8)
                store(uint8_t(acc), false);
        }
        free = 16;
        acc = 0;
        hand_on();
    }
};

// Records each piece with its zero fill, in the same form as WordWriter.
int record_piece(void* context, const uint8_t* buffer, uint16_t count)
{
    auto* pieces = static_cast<std::vector<std::vector<uint8_t>>*>(context);
    unsigned end = (count + 15u) & ~15u;
    pieces->emplace_back(buffer, buffer + end);
    pieces->back().push_back(uint8_t(count & 0xFF));
    pieces->back().push_back(uint8_t(count >> 8));
    return count;
}

struct WriterPair {
    WordWriter plain;
    std::unique_ptr<BlockCoder> coder = std::make_unique<BlockCoder>();
    std::vector<std::vector<uint8_t>> pieces;
    WriterPair()
    {
        coder->bits.write_packed = record_piece;
        coder->bits.write_context = &pieces;
        reset_block_coder(*coder, 0);
        // Garbage in the buffer shows up if the zero fill is missing.
        coder->bits.output.fill(0xA5);
    }
    void put(unsigned n, uint16_t v)
    {
        plain.put(n, v);
        put_bits(coder->bits, n, v);
    }
    void flush()
    {
        plain.flush();
        flush_bits(coder->bits);
    }
};

TEST(BitWriter, MatchesAPlainWordWriter)
{
    audio_testing::Lcg g{7};
    WriterPair w;
    for (int i = 0; i < 60000; i++) {
        unsigned n = g.next() % 17;
        uint16_t v = uint16_t(g.next() & ((1u << n) - 1));
        w.put(n, v);
        if (g.next() % 2000 == 0)
            w.flush();
    }
    w.flush();
    ASSERT_EQ(w.pieces.size(), w.plain.pieces.size());
    for (size_t i = 0; i < w.pieces.size(); i++)
        EXPECT_EQ(w.pieces[i], w.plain.pieces[i]) << "piece " << i;
}

TEST(BitWriter, HandsOnEvery8176BytesAndZeroFillsTheLast)
{
    WriterPair w;
    for (int i = 0; i < 8176 * 2 / 2; i++) // 8176 words = 16352 bytes = two full pieces
        w.put(16, 0xFFFF);
    ASSERT_EQ(w.pieces.size(), 2u);
    w.put(3, 0x5); // 101
    w.flush();
    ASSERT_EQ(w.pieces.size(), 3u);
    const std::vector<uint8_t>& last = w.pieces[2];
    ASSERT_EQ(last.size(), 16u + 2);
    EXPECT_EQ(last[0], 0xA0);
    for (int i = 1; i < 16; i++)
        EXPECT_EQ(last[size_t(i)], 0) << i;
    EXPECT_EQ(last[16], 1); // count 1
    EXPECT_EQ(w.pieces, w.plain.pieces);
}

TEST(BitWriter, FlushStoresOnlyBytesWithData)
{
    for (unsigned bits = 0; bits <= 31; bits++) {
        WriterPair w;
        unsigned left = bits;
        while (left > 0) {
            unsigned n = std::min(left, 16u);
            w.put(n, uint16_t((1u << n) - 1));
            left -= n;
        }
        w.flush();
        ASSERT_EQ(w.pieces.size(), 1u);
        const std::vector<uint8_t>& p = w.pieces[0];
        unsigned count = p[p.size() - 2] | (p[p.size() - 1] << 8);
        EXPECT_EQ(count, (bits + 7) / 8) << bits;
        EXPECT_EQ(w.pieces, w.plain.pieces) << bits;
    }
}

TEST(BitWriter, FlushOfNothingStillHandsOn)
{
    WriterPair w;
    w.flush();
    w.flush();
    ASSERT_EQ(w.pieces.size(), 2u);
    EXPECT_EQ(w.pieces[0].size(), 2u); // no bytes, count 0
}

TEST(BitWriter, WriteFailureIsReportedAndSticks)
{
    auto coder = std::make_unique<BlockCoder>();
    int calls = 0;
    coder->bits.write_packed = [](void* c, const uint8_t*, uint16_t) {
        ++*static_cast<int*>(c);
        return -1;
    };
    coder->bits.write_context = &calls;
    reset_block_coder(*coder, 0);
    put_bits(coder->bits, 5, 3);
    EXPECT_EQ(flush_bits(coder->bits), -1);
    EXPECT_EQ(flush_bits(coder->bits), -1);
    EXPECT_EQ(calls, 1);
}

// ---- Blocks, hooks, deferred headers ------------------------------------------------

// Records the hook calls and the bytes written between them, as "event:bytes" items.
struct HookLog {
    std::vector<std::string> events;
    std::vector<uint8_t> bytes;
    uint16_t flags = 0;
    static void begin_block(void* c) { static_cast<HookLog*>(c)->events.push_back("block"); }
    static void begin_file(void* c) { static_cast<HookLog*>(c)->mark("begin"); }
    static void end_file(void* c) { static_cast<HookLog*>(c)->mark("end"); }
    static void end_block(void* c) { static_cast<HookLog*>(c)->events.push_back("/block"); }
    static uint16_t first_flags(void* c) { return static_cast<HookLog*>(c)->flags; }
    static int write(void* c, const uint8_t* b, uint16_t n)
    {
        auto* l = static_cast<HookLog*>(c);
        l->bytes.insert(l->bytes.end(), b, b + n);
        return n;
    }
    void mark(const char* what) { events.push_back(std::string(what) + "@" + std::to_string(bytes.size())); }
};

std::unique_ptr<Compressor> logged_compressor(HookLog& log)
{
    auto z = new_compressor();
    z->coder.hooks = {&log, HookLog::begin_block, HookLog::begin_file, HookLog::end_file, HookLog::end_block,
                      HookLog::first_flags};
    z->coder.bits.write_packed = HookLog::write;
    z->coder.bits.write_context = &log;
    return z;
}

TEST(EncodeBlock, LoneFileStartOfANewStream)
{
    // An empty file: the block opening with TOKEN_FILE_START writes its header after
    // begin_file_data; Main gets symbols 0 and 269 with one bit each, nothing else.
    HookLog log;
    auto z = logged_compressor(log);
    MemorySource src{nullptr, 0, 0};
    z->read_source = read_memory_source;
    z->read_context = &src;
    ASSERT_EQ(compress_file(*z, 0, SEARCH_DEPTH[3]), 0);
    ASSERT_EQ(z->coder.tokens.count, 2);
    EXPECT_EQ(z->coder.tokens.bytes[0], TOKEN_FILE_START);
    EXPECT_EQ(z->coder.tokens.bytes[1], TOKEN_FILE_END);
    encode_pending_block(z->coder);
    EXPECT_EQ(log.events, (std::vector<std::string>{"block", "begin@0", "end@13", "/block"}));
    const uint8_t want[13] = {0x00, 0x40, 0, 0, 0, 0, 0, 0, 0, 0x05, 0xFF, 0xEE, 0xDD};
    EXPECT_EQ(log.bytes, std::vector<uint8_t>(want, want + 13));
    for (unsigned s = 0; s < LZ_TABLE_SIZE; s++)
        EXPECT_EQ(z->coder.PreviousLengths[s], (s == 0 || s == 269) ? 1 : 0) << s;
    EXPECT_EQ(z->coder.end_of_block_code.length, 1);
    EXPECT_EQ(z->coder.end_of_block_code.code, 1); // symbol 269 after symbol 0
    EXPECT_EQ(z->coder.previous_block_size, 2);
}

TEST(EncodeBlock, EmptyBufferDoesNothing)
{
    HookLog log;
    auto z = logged_compressor(log);
    reset_block_coder(z->coder, 0);
    EXPECT_EQ(encode_block(z->coder), 0);
    EXPECT_TRUE(log.events.empty());
    EXPECT_TRUE(log.bytes.empty());
}

// Packs files one after another into one stream through the hooks: returns each file's
// packed bytes, ending a block only where asked.
struct Chain {
    HookLog log;
    std::unique_ptr<Compressor> z = logged_compressor(log);
    std::vector<std::vector<uint8_t>> files;
    std::vector<size_t> starts;

    void add(const std::vector<uint8_t>& data, bool solid, unsigned level, bool end_block)
    {
        log.flags = solid ? FILE_FLAG_SOLID : 0;
        MemorySource src{data.data(), data.size(), 0};
        z->read_source = read_memory_source;
        z->read_context = &src;
        ASSERT_EQ(compress_file(*z, solid ? 1 : 0, SEARCH_DEPTH[level]), 0);
        if (end_block) {
            encode_pending_block(z->coder);
            flush_bits(z->coder.bits);
        }
    }
    // Splits the log's bytes at the begin/end marks.
    void finish()
    {
        encode_pending_block(z->coder);
        flush_bits(z->coder.bits);
        size_t begin = 0;
        for (const auto& e : log.events) {
            size_t at = e.find('@');
            if (at == std::string::npos)
                continue;
            size_t pos = std::stoul(e.substr(at + 1));
            if (e.compare(0, at, "begin") == 0)
                begin = pos;
            else
                files.emplace_back(log.bytes.begin() + long(begin), log.bytes.begin() + long(pos));
        }
    }
};

std::vector<uint8_t> text_bytes(size_t n, uint32_t seed)
{
    static const char* words[] = {"the ", "compressor ", "window ", "of ", "sixty-four ", "kilobytes ",
                                  "hash ", "chain ", "and ", "match ", "finder ", "block\n"};
    audio_testing::Lcg g{seed};
    std::vector<uint8_t> out;
    while (out.size() < n) {
        const char* w = words[g.next() % 12];
        out.insert(out.end(), w, w + strlen(w));
    }
    out.resize(n);
    return out;
}

TEST(EncodeBlock, SolidFileOpeningABlockStartsWithTheNewTablesCode)
{
    const std::vector<uint8_t> a = text_bytes(3000, 1), b = text_bytes(2000, 2);
    Chain chain;
    chain.add(a, false, 3, true);
    const EndOfBlockCode eob = chain.z->coder.end_of_block_code;
    ASSERT_GT(eob.length, 0);
    chain.add(b, true, 3, true);
    chain.finish();
    ASSERT_EQ(chain.files.size(), 2u);
    // The second file's first bits are the first file's new-tables code.
    audio_testing::BitReader br{chain.files[1]};
    EXPECT_EQ(br.field(eob.length), eob.code);

    audio_testing::StreamReader reader;
    EXPECT_EQ(reader.decode_file(chain.files[0], a.size(), false).out, a);
    auto second = reader.decode_file(chain.files[1], b.size(), true);
    EXPECT_EQ(second.out, b);
    ASSERT_FALSE(second.headers.empty());
    EXPECT_EQ(second.headers[0].position, 0u);
}

TEST(EncodeBlock, SolidFilesInsideOneBlockShareItsTables)
{
    // Small solid files collected in one block: only the first file has a header; later
    // ones begin directly with codes; every file starts and ends on a byte.
    std::vector<std::vector<uint8_t>> inputs;
    Chain chain;
    for (int i = 0; i < 5; i++) {
        inputs.push_back(text_bytes(300 + 50 * size_t(i), uint32_t(10 + i)));
        chain.add(inputs.back(), i > 0, 2, false);
    }
    chain.finish();
    ASSERT_EQ(chain.files.size(), inputs.size());
    audio_testing::StreamReader reader;
    for (size_t i = 0; i < inputs.size(); i++) {
        auto d = reader.decode_file(chain.files[i], inputs[i].size(), i > 0);
        EXPECT_EQ(d.out, inputs[i]) << i;
        EXPECT_EQ(d.headers.size(), i == 0 ? 1u : 0u) << i;
    }
    EXPECT_EQ(std::count(chain.log.events.begin(), chain.log.events.end(), "block"), 1);
}

// Appends literal tokens for the bytes.
void append_literals(TokenBuffer& t, const std::vector<uint8_t>& bytes)
{
    for (uint8_t b : bytes)
        append_token(t, TOKEN_LITERAL, b);
}

// The counts of the tokens a buffer holds, read from its bytes.
TokenCounts recount_tokens(const TokenBuffer& t)
{
    TokenCounts c{};
    for (size_t i = 0; i < t.count;) {
        const uint8_t kind = t.bytes[i];
        switch (kind) {
        case TOKEN_LITERAL:
            c.literal[t.bytes[i + 1]]++;
            i += 2;
            break;
        case TOKEN_MATCH:
            c.match_length[t.bytes[i + 1]]++;
            c.match_slot[distance_slot(uint16_t(t.bytes[i + 2] | t.bytes[i + 3] << 8))]++;
            i += 4;
            break;
        case TOKEN_SHORT_MATCH:
            c.short_match[t.bytes[i + 1]]++;
            i += 2;
            break;
        case TOKEN_REPEAT_MATCH:
            c.repeat++;
            i += 1;
            break;
        case TOKEN_OLD_DISTANCE:
            c.old_age[t.bytes[i + 1] & 3]++;
            c.old_length[t.bytes[i + 2]]++;
            i += 3;
            break;
        case TOKEN_FILE_START:
            c.file_start = true;
            i += 1;
            break;
        case TOKEN_AUDIO_MODE:
            i += 2;
            break;
        case TOKEN_FILE_END:
        case TOKEN_LZ_MODE:
            i += 1;
            break;
        default:
            c.audio[kind - TOKEN_AUDIO_BYTE][t.bytes[i + 1]]++;
            i += 2;
            break;
        }
    }
    return c;
}

bool same_counts(const TokenCounts& a, const TokenCounts& b)
{
    return a.literal == b.literal && a.match_length == b.match_length && a.match_slot == b.match_slot &&
           a.short_match == b.short_match && a.old_age == b.old_age && a.old_length == b.old_length &&
           a.repeat == b.repeat && a.audio == b.audio && a.file_start == b.file_start;
}

// The buffer counts its tokens as they are appended (the coder takes its symbol counts
// from there): the counts agree with the tokens it holds, and an encoded block leaves them
// all 0. Every kind of token, and the front end's own tokens from real data.
TEST(TokenBuffer, CountsFollowTheTokens)
{
    auto z = new_compressor();
    reset_block_coder(z->coder, 0);
    TokenBuffer& t = z->coder.tokens;
    append_token(t, TOKEN_FILE_START);
    append_literals(t, text_bytes(300, 5));
    for (unsigned L = 0; L < 256; L += 5)
        append_match_token(t, uint8_t(L), uint16_t(L * 257 + 1));
    append_token(t, TOKEN_SHORT_MATCH, 200);
    append_token(t, TOKEN_REPEAT_MATCH);
    append_token(t, TOKEN_OLD_DISTANCE, 3, 77);
    append_token(t, TOKEN_FILE_END);
    EXPECT_TRUE(same_counts(t.counts, recount_tokens(t)));
    ASSERT_EQ(encode_block(z->coder), 0);
    EXPECT_TRUE(same_counts(t.counts, TokenCounts{}));

    append_token(t, TOKEN_AUDIO_MODE, 2);
    for (unsigned i = 0; i < 100; i++)
        append_token(t, uint8_t(TOKEN_AUDIO_BYTE + i % 2), uint8_t(i * 7));
    EXPECT_TRUE(same_counts(t.counts, recount_tokens(t)));
    ASSERT_EQ(encode_block(z->coder), 0);
    EXPECT_TRUE(same_counts(t.counts, TokenCounts{}));

    // The front end, with stretches of audio coded at once, checked at every block.
    struct Check {
        Compressor* z;
        int blocks = 0;
        int audio_blocks = 0;
        bool all_same = true;
    } check{z.get()};
    z->coder.hooks.context = &check;
    z->coder.hooks.begin_block = [](void* context) {
        auto* c = static_cast<Check*>(context);
        const TokenBuffer& tokens = c->z->coder.tokens;
        c->blocks++;
        c->audio_blocks += tokens.bytes[0] == TOKEN_AUDIO_MODE;
        c->all_same = c->all_same && same_counts(tokens.counts, recount_tokens(tokens));
    };
    std::vector<uint8_t> data = text_bytes(40000, 9);
    const auto sound = audio_testing::sine_bytes(2, 0, 50000, 90);
    data.insert(data.end(), sound.begin(), sound.end());
    pack_memory(*z, data.data(), data.size(), 3);
    EXPECT_GT(check.blocks, 2);
    EXPECT_GT(check.audio_blocks, 0);
    EXPECT_TRUE(check.all_same);
}

TEST(EncodeBlock, BlockStartingWithFileEndPutsTheHeaderAtTheEndOfTheFile)
{
    // A block that opens with TOKEN_FILE_END writes its new-tables code and header before
    // that token's flush: they become the last bits of the ending file, which the
    // decoder's end-of-file look-ahead reads; the next solid file begins directly with
    // codes.
    const std::vector<uint8_t> a = text_bytes(700, 21), b = text_bytes(400, 22);
    HookLog log;
    auto z = logged_compressor(log);
    reset_block_coder(z->coder, 0);
    TokenBuffer& t = z->coder.tokens;
    append_token(t, TOKEN_FILE_START);
    append_literals(t, a);
    ASSERT_EQ(encode_block(z->coder), 0);
    log.flags = FILE_FLAG_SOLID;
    append_token(t, TOKEN_FILE_END);
    append_token(t, TOKEN_FILE_START);
    append_literals(t, b);
    append_token(t, TOKEN_FILE_END);
    ASSERT_EQ(encode_block(z->coder), 0);
    flush_bits(z->coder.bits);

    std::vector<std::vector<uint8_t>> files;
    size_t begin = 0;
    for (const auto& e : log.events) {
        size_t at = e.find('@');
        if (at == std::string::npos)
            continue;
        size_t pos = std::stoul(e.substr(at + 1));
        if (e.compare(0, at, "begin") == 0)
            begin = pos;
        else
            files.emplace_back(log.bytes.begin() + long(begin), log.bytes.begin() + long(pos));
    }
    ASSERT_EQ(files.size(), 2u);
    audio_testing::StreamReader reader;
    auto first = reader.decode_file(files[0], a.size(), false);
    EXPECT_EQ(first.out, a);
    ASSERT_EQ(first.headers.size(), 2u);
    EXPECT_EQ(first.headers[1].position, a.size());
    auto second = reader.decode_file(files[1], b.size(), true);
    EXPECT_EQ(second.out, b);
    EXPECT_TRUE(second.headers.empty());
}

// Encodes blocks of hand-made tokens with a flush after each, so that each block's bits
// start on a byte: returns the bytes of each block.
std::vector<std::vector<uint8_t>> encode_blocks(const std::vector<std::vector<uint8_t>>& blocks, bool lz_mode_first_in_last)
{
    HookLog log;
    auto z = logged_compressor(log);
    reset_block_coder(z->coder, 0);
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = 0; i < blocks.size(); i++) {
        size_t before = log.bytes.size();
        if (lz_mode_first_in_last && i + 1 == blocks.size())
            append_token(z->coder.tokens, TOKEN_LZ_MODE);
        append_literals(z->coder.tokens, blocks[i]);
        encode_block(z->coder);
        flush_bits(z->coder.bits);
        out.emplace_back(log.bytes.begin() + long(before), log.bytes.end());
    }
    return out;
}

TEST(EncodeBlock, KeepFlagFollowsTheSizeOfThePreviousBlock)
{
    // Bits after the previous block's new-tables code: mode (0 = LZ), then the keep flag.
    const std::vector<uint8_t> big = text_bytes(500, 31);   // 1000 token bytes
    const std::vector<uint8_t> small = text_bytes(499, 32); // 998 token bytes
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> blocks;
        bool lz_mode;
        int keep;
    };
    const Case cases[] = {
        {"after a block of 1000 token bytes", {big, small}, false, 1},
        {"after a block of 998 token bytes", {small, big}, false, 0},
        {"a block opening with TOKEN_LZ_MODE", {big, small}, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = encode_blocks(c.blocks, c.lz_mode);
        // The first block of a stream has no code before it (the code is still empty).
        EXPECT_EQ(bytes[0][0] >> 6, 0);
        // Recompute the first block's new-tables code from its lengths.
        std::vector<uint16_t> freq(2 * MAIN_SYMBOLS);
        for (uint8_t b : c.blocks[0])
            freq[b]++;
        freq[MAIN_NEW_TABLES] = 1;
        std::vector<uint8_t> len(MAIN_SYMBOLS);
        std::vector<uint16_t> code(MAIN_SYMBOLS);
        build_huffman_code(MAIN_SYMBOLS, freq.data(), len.data(), code.data());
        audio_testing::BitReader br{bytes[1]};
        EXPECT_EQ(br.field(len[MAIN_NEW_TABLES]), code[MAIN_NEW_TABLES]);
        EXPECT_EQ(br.field(1), 0);
        EXPECT_EQ(br.field(1), c.keep);
    }
}

TEST(EncodeBlock, KeptTablesDecodeAsDifferences)
{
    // Without flushes the blocks form one stream that the plain reader decodes: the keep
    // flag's differences must give back the right lengths.
    const std::vector<uint8_t> a = text_bytes(1500, 41), b = text_bytes(1200, 42), c = text_bytes(900, 43);
    HookLog log;
    auto z = logged_compressor(log);
    reset_block_coder(z->coder, 0);
    for (const auto* part : {&a, &b, &c}) {
        append_literals(z->coder.tokens, *part);
        encode_block(z->coder);
    }
    flush_bits(z->coder.bits);
    std::vector<uint8_t> all = a;
    all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), c.begin(), c.end());
    auto d = audio_testing::decode_stream(log.bytes, all.size());
    EXPECT_EQ(d.out, all);
    EXPECT_EQ(d.headers.size(), 3u);
}

} // namespace
