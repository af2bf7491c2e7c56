// The match finder and driver: hash functions, the tokens chosen in hand-built
// situations (runs, the length-3 distance limit, far matches, lazy evaluation, the first
// bytes of a stream, the end of the data), determinism, round trips through a plain
// reader of the packed format, and the rebuild of the tables for a solid update.
#include "pack/pack_codec.h"

#include "reference/audio_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using testing_support::data_path;
using testing_support::read_bytes;

namespace {

// ---- Hashes -------------------------------------------------------------------------

TEST(Hash, ThreeRollingUpdatesGiveTheDirectValue)
{
    audio_testing::Lcg g{3};
    for (uint8_t mask : {HASH_MASK_LARGE, HASH_MASK_SMALL}) {
        for (int i = 0; i < 20000; i++) {
            uint16_t h = uint16_t(g.next() * 2) & uint16_t(mask * 256 + 255);
            uint8_t a = uint8_t(g.next()), b = uint8_t(g.next()), c = uint8_t(g.next());
            h = rolling_hash(rolling_hash(rolling_hash(h, a, mask), b, mask), c, mask);
            uint16_t direct = direct_hash(a, b, c, mask);
            ASSERT_EQ(h, direct);
            EXPECT_EQ(direct & 1, 0);
            // Bits 1 to 5 are the low five bits of c; the low byte depends on b and c only.
            EXPECT_EQ((direct >> 1) & 31, c & 31);
            EXPECT_EQ(direct & 0xFF, direct_hash(uint8_t(a + 1), b, c, mask) & 0xFF);
            if (mask == HASH_MASK_SMALL) {
                EXPECT_LT(direct, 0x8000);
            }
        }
    }
    EXPECT_EQ(pair_key(0x3A, 0x5C), (0xA << 8) | (0x3A ^ 0x5C));
}

// ---- Tokens -------------------------------------------------------------------------

struct Token {
    size_t position;
    char kind; // 'L' literal, 'M' match (any form)
    unsigned length;
    unsigned distance;
    uint8_t raw_kind;
};

// Reads back the tokens of one file still held in the token buffer (files whose tokens
// stay below one block), resolving lengths and distances as the decoder would.
std::vector<Token> file_tokens(const Compressor& z)
{
    std::vector<Token> out;
    const TokenBuffer& t = z.coder.tokens;
    size_t pos = 0;
    uint16_t ring[4] = {};
    unsigned ring_count = 0;
    unsigned last_len = 0, last_dist = 0;
    auto match = [&](uint8_t kind, unsigned len, unsigned dist) {
        ring[ring_count++ & 3] = uint16_t(dist);
        last_len = len;
        last_dist = dist;
        out.push_back({pos, 'M', len, dist, kind});
        pos += len;
    };
    for (size_t i = 0; i < t.count;) {
        uint8_t k = t.bytes[i];
        switch (k) {
        case TOKEN_LITERAL:
            out.push_back({pos++, 'L', 1, 0, k});
            i += 2;
            break;
        case TOKEN_MATCH: {
            unsigned L = t.bytes[i + 1], D = t.bytes[i + 2] | (t.bytes[i + 3] << 8);
            unsigned dist = D + 1;
            match(k, L + 3 + (dist >= 8192 ? 1 : 0), dist);
            i += 4;
            break;
        }
        case TOKEN_SHORT_MATCH:
            match(k, 2, t.bytes[i + 1] + 1u);
            i += 2;
            break;
        case TOKEN_REPEAT_MATCH:
            match(k, last_len, last_dist);
            i += 1;
            break;
        case TOKEN_OLD_DISTANCE: {
            unsigned dist = ring[(ring_count - 1 - t.bytes[i + 1]) & 3];
            match(k, t.bytes[i + 2] + 2u + (dist >= 257 ? 1 : 0) + (dist >= 8192 ? 1 : 0), dist);
            i += 3;
            break;
        }
        case TOKEN_AUDIO_MODE:
            i += 2;
            break;
        default:
            i += (k >= TOKEN_AUDIO_BYTE && k < TOKEN_AUDIO_BYTE + 4) ? 2 : 1;
            break;
        }
    }
    return out;
}

std::unique_ptr<Compressor> pack_tokens(const std::vector<uint8_t>& data, unsigned level,
                                        void (*prepare)(Compressor&) = nullptr)
{
    auto z = new_compressor();
    if (prepare)
        prepare(*z);
    MemorySource src{data.data(), data.size(), 0};
    z->read_source = read_memory_source;
    z->read_context = &src;
    EXPECT_EQ(compress_file(*z, 0, SEARCH_DEPTH[level]), 0);
    return z;
}

const Token* token_at(const std::vector<Token>& tokens, size_t position)
{
    for (const auto& t : tokens)
        if (t.position == position)
            return &t;
    return nullptr;
}

TEST(Tokens, ThousandEqualBytes)
{
    // One literal (position 0 has nothing before it), a match of 257 at distance 1, two
    // repeats, a shorter match at the same distance as an old-distance token near the end,
    // and a final literal.
    for (unsigned level = 1; level <= 5; level++) {
        auto z = pack_tokens(std::vector<uint8_t>(1000, 'a'), level);
        const TokenBuffer& t = z->coder.tokens;
        const std::vector<uint8_t> want = {TOKEN_FILE_START, TOKEN_LITERAL, 'a', TOKEN_MATCH, 254, 0, 0,
                                           TOKEN_REPEAT_MATCH, TOKEN_REPEAT_MATCH, TOKEN_OLD_DISTANCE, 0, 225,
                                           TOKEN_LITERAL, 'a', TOKEN_FILE_END};
        EXPECT_EQ(std::vector<uint8_t>(t.bytes.begin(), t.bytes.begin() + t.count), want) << level;
    }
}

// Zero bytes with short strings planted at given positions. Each string starts with a
// byte of its own, so that no match of the zeros before it runs into it.
std::vector<uint8_t> planted(size_t size, std::initializer_list<std::pair<size_t, const char*>> strings)
{
    std::vector<uint8_t> d(size, 0);
    for (const auto& [at, s] : strings)
        std::memcpy(d.data() + at, s, std::strlen(s));
    return d;
}

TEST(Tokens, LengthThreeOnlyBelowDistance8192)
{
    const size_t P = 20000;
    auto near = pack_tokens(planted(P + 2000, {{P - 8192, "1XYZa"}, {P - 1, "2XYZb"}}), 2);
    const auto near_tokens = file_tokens(*near);
    const Token* t = token_at(near_tokens, P);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind, 'M');
    EXPECT_EQ(t->length, 3u);
    EXPECT_EQ(t->distance, 8191u);

    auto far = pack_tokens(planted(P + 2000, {{P - 8193, "1XYZa"}, {P - 1, "2XYZb"}}), 2);
    const auto far_tokens = file_tokens(*far);
    t = token_at(far_tokens, P);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind, 'L');
}

TEST(Tokens, FarMatchMustWinByTwoBytes)
{
    // A 4-byte match 100 back, and at 40000 back a match of 5 (loses) or 6 (wins).
    const size_t P = 45000;
    auto z5 = pack_tokens(planted(P + 1000, {{P - 40001, "3ABCDEqq"}, {P - 101, "4ABCDxyz"}, {P - 1, "5ABCDEFQ"}}), 2);
    const auto tokens5 = file_tokens(*z5);
    const Token* t = token_at(tokens5, P);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->length, 4u);
    EXPECT_EQ(t->distance, 100u);

    auto z6 = pack_tokens(planted(P + 1000, {{P - 40001, "3ABCDEFGH"}, {P - 101, "4ABCDxyz"}, {P - 1, "5ABCDEFQ"}}), 2);
    const auto tokens6 = file_tokens(*z6);
    t = token_at(tokens6, P);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->length, 6u);
    EXPECT_EQ(t->distance, 40000u);
}

TEST(Tokens, LazyEvaluationFromLevelThree)
{
    // At P a 3-byte match 200 back; at P + 1 a 5-byte match 30 back, closer: from level 3
    // on P becomes a literal and the longer match is taken one byte later. (The zeros
    // before P match 29 back, so 200 is not the last distance, which would rule the lazy
    // look out.)
    const size_t P = 6000;
    const std::vector<uint8_t> d = planted(P + 500, {{P - 201, "6ABCq"}, {P - 30, "7BCDEFr"}, {P - 1, "8ABCDEFs"}});
    for (unsigned level = 1; level <= 5; level++) {
        auto z = pack_tokens(d, level);
        auto tokens = file_tokens(*z);
        const Token* t = token_at(tokens, P);
        ASSERT_NE(t, nullptr);
        if (level < 3) {
            EXPECT_EQ(t->kind, 'M') << level;
            EXPECT_EQ(t->distance, 200u) << level;
        } else {
            EXPECT_EQ(t->kind, 'L') << level;
            const Token* next = token_at(tokens, P + 1);
            ASSERT_NE(next, nullptr);
            EXPECT_EQ(next->kind, 'M');
            EXPECT_EQ(next->length, 5u);
            EXPECT_EQ(next->distance, 30u);
        }
    }
}

TEST(Tokens, NoMatchReachesBeforeTheStartOfAFreshStream)
{
    // The window keeps the previous file's bytes; the pair finder sees "xy" 66 bytes
    // before position 2, which lies before the data: a literal, not a short match.
    const std::string s = "abxyzzzzzzzz";
    auto z = pack_tokens(std::vector<uint8_t>(s.begin(), s.end()), 1, [](Compressor& c) {
        c.window[65472] = 'x';
        c.window[65473] = 'y';
    });
    auto tokens = file_tokens(*z);
    ASSERT_GE(tokens.size(), 4u);
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(tokens[i].kind, 'L') << i;
}

TEST(Tokens, EndOfData)
{
    // Files of 6 bytes or fewer are all literals; a match never covers the last byte.
    for (size_t n = 1; n <= 400; n++) {
        for (uint8_t fill : {uint8_t('a'), uint8_t(0)}) {
            auto z = pack_tokens(std::vector<uint8_t>(n, fill), 3);
            auto tokens = file_tokens(*z);
            ASSERT_FALSE(tokens.empty());
            size_t covered = 0;
            for (const auto& t : tokens)
                covered += t.length;
            EXPECT_EQ(covered, n);
            EXPECT_EQ(tokens.back().kind, 'L') << n;
            if (n <= 6) {
                for (const auto& t : tokens)
                    EXPECT_EQ(t.kind, 'L') << n;
            }
        }
    }
}

TEST(Tokens, EmptyFileGivesStartAndEndOnly)
{
    auto z = pack_tokens({}, 5);
    ASSERT_EQ(z->coder.tokens.count, 2);
    EXPECT_EQ(z->coder.tokens.bytes[0], TOKEN_FILE_START);
    EXPECT_EQ(z->coder.tokens.bytes[1], TOKEN_FILE_END);
    EXPECT_EQ(z->resume_position, 0);
}

// ---- Whole files --------------------------------------------------------------------

std::vector<std::string> sample_files()
{
    std::vector<std::string> files;
    for (const char* f : {"play.txt", "page.html", "proto.bin", "fax.bin", "sheet.xls", "voice.wav", "stereo.wav",
                          "random.bin", "runs.bin", "tiny.txt", "empty.bin", "refill1.bin", "refill3.txt"})
        files.push_back(data_path(std::string("golden/in/") + f));
    for (const char* f : {"alice29.txt", "cp.html", "fields.c", "grammar.lsp", "sum", "xargs.1"})
        files.push_back(data_path(std::string("corpus/") + f));
    return files;
}

// Text, noise, silence and a two-channel sine, 300 KB: the window wraps several times
// and the mode switches between LZ and audio.
std::vector<uint8_t> mixed_data()
{
    std::vector<uint8_t> d = read_bytes(data_path("corpus/alice29.txt"));
    d.resize(90000);
    auto noise = audio_testing::random_bytes(30000, 77);
    d.insert(d.end(), noise.begin(), noise.end());
    d.insert(d.end(), 20000, 0);
    auto sine = audio_testing::sine_bytes(2, 0, 70000);
    d.insert(d.end(), sine.begin(), sine.end());
    auto more = read_bytes(data_path("corpus/cp.html"));
    while (d.size() < 300000)
        d.insert(d.end(), more.begin(), more.end());
    d.resize(300000);
    return d;
}

TEST(Compressor, RoundTripsThroughThePlainReader)
{
    std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
    for (const auto& f : sample_files())
        inputs.emplace_back(f, read_bytes(f));
    inputs.emplace_back("mixed", mixed_data());
    for (const auto& [name, data] : inputs) {
        for (unsigned level = 1; level <= 5; level++) {
            for (uint8_t mm : {MULTIMEDIA_OFF, MULTIMEDIA_AUTO, MULTIMEDIA_FORCED}) {
                if (mm != MULTIMEDIA_AUTO && level != 3)
                    continue;
                auto z = new_compressor();
                z->multimedia = mm;
                auto packed = pack_memory(*z, data.data(), data.size(), level);
                auto d = audio_testing::decode_stream(packed, data.size());
                ASSERT_EQ(d.out.size(), data.size()) << name << " m" << level << " mm" << int(mm);
                EXPECT_TRUE(d.out == data) << name << " m" << level << " mm" << int(mm);
            }
        }
    }
}

TEST(Compressor, SolidChainRoundTrips)
{
    // Every sample file in one solid stream, blocks ended only where the archive writer
    // ends them (large files, audio files), with the plain reader going file by file.
    struct Writer {
        std::vector<std::vector<uint8_t>> files;
        int current = -1;
        size_t cursor = 0;
        std::vector<size_t> pending;
        size_t next = 0;
    } w;
    auto z = new_compressor();
    z->coder.hooks.context = &w;
    z->coder.hooks.begin_block = [](void* c) { static_cast<Writer*>(c)->cursor = 0; };
    z->coder.hooks.begin_file_data = [](void* c) {
        auto* w = static_cast<Writer*>(c);
        w->current = int(w->pending.at(w->cursor));
    };
    z->coder.hooks.end_file_data = [](void* c) {
        auto* w = static_cast<Writer*>(c);
        w->current = -1;
        w->cursor++;
    };
    z->coder.hooks.end_block = [](void* c) {
        auto* w = static_cast<Writer*>(c);
        if (w->cursor < w->pending.size())
            w->pending = {w->pending[w->cursor]};
        else
            w->pending.clear();
    };
    z->coder.hooks.first_pending_file_flags = [](void* c) -> uint16_t {
        auto* w = static_cast<Writer*>(c);
        return !w->pending.empty() && w->pending[0] > 0 ? FILE_FLAG_SOLID : 0;
    };
    z->coder.bits.write_packed = [](void* c, const uint8_t* b, uint16_t n) {
        auto* w = static_cast<Writer*>(c);
        if (w->current >= 0)
            w->files[size_t(w->current)].insert(w->files[size_t(w->current)].end(), b, b + n);
        return int(n);
    };
    z->coder.bits.write_context = &w;
    reset_block_coder(z->coder, 0);

    std::vector<std::vector<uint8_t>> inputs;
    for (const auto& f : sample_files())
        inputs.push_back(read_bytes(f));
    inputs.push_back(mixed_data());
    w.files.resize(inputs.size());
    for (size_t i = 0; i < inputs.size(); i++) {
        if (inputs[i].size() + z->coder.tokens.count > 10000) {
            encode_pending_block(z->coder);
            flush_bits(z->coder.bits);
        }
        w.pending.push_back(i);
        MemorySource src{inputs[i].data(), inputs[i].size(), 0};
        z->read_source = read_memory_source;
        z->read_context = &src;
        ASSERT_EQ(compress_file(*z, i > 0 ? 1 : 0, SEARCH_DEPTH[1 + i % 5]), 0);
        if (z->coder.audio_flag) {
            encode_pending_block(z->coder);
            flush_bits(z->coder.bits);
        }
    }
    encode_pending_block(z->coder);
    flush_bits(z->coder.bits);

    audio_testing::StreamReader reader;
    for (size_t i = 0; i < inputs.size(); i++) {
        auto d = reader.decode_file(w.files[i], inputs[i].size(), i > 0);
        EXPECT_TRUE(d.out == inputs[i]) << i;
    }
}

TEST(Compressor, Deterministic)
{
    for (const auto& f : sample_files()) {
        const auto data = read_bytes(f);
        auto a = new_compressor();
        auto b = new_compressor();
        auto first = pack_memory(*a, data.data(), data.size(), 4);
        EXPECT_EQ(first, pack_memory(*b, data.data(), data.size(), 4)) << f;
        // The same record again: for data shorter than 65280 bytes the old window bytes
        // lie beyond the reach of the pair finder, so the output is the same.
        if (data.size() < 65280) {
            EXPECT_EQ(first, pack_memory(*a, data.data(), data.size(), 4)) << f;
        }
    }
}

TEST(Compressor, ChannelFailures)
{
    const auto data = read_bytes(data_path("golden/in/play.txt"));
    auto z = new_compressor();
    z->read_source = [](void*, uint8_t*, uint16_t) { return -1; };
    EXPECT_EQ(compress_file(*z, 0, SEARCH_DEPTH[3]), -1);

    auto y = new_compressor();
    MemorySource src{data.data(), data.size(), 0};
    y->read_source = read_memory_source;
    y->read_context = &src;
    y->coder.bits.write_packed = [](void*, const uint8_t*, uint16_t) { return -1; };
    // The write channel fails at the first hand-off (the flush at TOKEN_FILE_START of the
    // first block, which is encoded only when the buffer is full).
    int r = compress_file(*y, 0, SEARCH_DEPTH[1]);
    encode_pending_block(y->coder);
    EXPECT_EQ(flush_bits(y->coder.bits), -1);
    EXPECT_EQ(r, -1); // 40000 bytes of text fill at least one block at level 1
}

TEST(Compressor, StoredCopyInPiecesOf8192)
{
    auto data = read_bytes(data_path("golden/in/play.txt"));
    data.resize(39995); // the last piece of 7227 bytes is padded with 5 zeros
    struct Sink {
        std::vector<uint8_t> bytes;
        std::vector<uint16_t> pieces;
        bool padded = true;
    } sink;
    auto z = new_compressor();
    MemorySource src{data.data(), data.size(), 0};
    z->read_source = read_memory_source;
    z->read_context = &src;
    z->coder.bits.write_packed = [](void* c, const uint8_t* b, uint16_t n) {
        auto* s = static_cast<Sink*>(c);
        s->bytes.insert(s->bytes.end(), b, b + n);
        s->pieces.push_back(n);
        for (unsigned i = n; i % 16 != 0; i++)
            s->padded = s->padded && b[i] == 0;
        return int(n);
    };
    z->coder.bits.write_context = &sink;
    ASSERT_EQ(store_source(*z), 0);
    EXPECT_EQ(sink.bytes, data);
    EXPECT_EQ(sink.pieces, (std::vector<uint16_t>{8192, 8192, 8192, 8192, 7227}));
    EXPECT_TRUE(sink.padded);
}

TEST(Compressor, RebuiltTablesContinueADecodedStream)
{
    // The solid update: the decoder leaves the old data in a window; a new record takes
    // the window, the decoder's last tables and position, rebuilds its tables and packs a
    // solid continuation that the same decoder state reads.
    const auto a = read_bytes(data_path("golden/in/proto.bin")); // more than 64 KB
    const auto b = read_bytes(data_path("golden/in/play.txt"));
    auto first = new_compressor();
    auto packed_a = pack_memory(*first, a.data(), a.size(), 3);
    audio_testing::StreamReader reader;
    ASSERT_EQ(reader.decode_file(packed_a, a.size(), false).out, a);

    auto z = new_compressor();
    // The decoder's window: the last 65536 bytes, at positions modulo 65536.
    for (size_t i = 0; i < a.size(); i++)
        z->window[i & 0xFFFF] = a[i];
    z->resume_position = uint16_t(a.size());
    z->window_holds_data = true;
    z->decoder_wrapped = true;
    rebuild_match_finder(*z, HASH_MASK_LARGE);
    reset_block_coder(z->coder, 0);
    load_previous_tables(z->coder, reader.previous.data(), reader.audio, uint16_t(reader.current));

    MemorySink sink;
    MemorySource src{b.data(), b.size(), 0};
    z->read_source = read_memory_source;
    z->read_context = &src;
    z->coder.bits.write_packed = write_memory_sink;
    z->coder.bits.write_context = &sink;
    z->coder.hooks.first_pending_file_flags = [](void*) -> uint16_t { return FILE_FLAG_SOLID; };
    ASSERT_EQ(compress_file(*z, 1, SEARCH_DEPTH[3]), 0);
    encode_pending_block(z->coder);
    flush_bits(z->coder.bits);
    auto d = reader.decode_file(sink.bytes, b.size(), true);
    EXPECT_TRUE(d.out == b);
}

// The rebuild leaves no pair entry of earlier use: every key starts as at a fresh start
// (0xC0), then the 256 positions before the resume position are entered, oldest first.
TEST(Compressor, RebuildStartsThePairTableAfresh)
{
    auto z = new_compressor();
    for (size_t i = 0; i < WINDOW_SIZE; i++)
        z->window[i] = uint8_t(i * 7 + (i >> 9));
    z->PairTable.fill(0x11);
    z->resume_position = 1000;
    rebuild_match_finder(*z, HASH_MASK_LARGE);
    std::vector<int> expected(z->PairTable.size(), 0xC0);
    for (unsigned s = 1000 - 256; s < 1000; s++)
        expected[pair_key(z->window[s], z->window[s + 1])] = int(s & 0xFF);
    for (size_t k = 0; k < expected.size(); k++)
        ASSERT_EQ(int(z->PairTable[k]), expected[k]) << k;
}

} // namespace
