// Tests of the audio analyser and the audio coder on their own:
//   - the analyser on synthetic signals (silence, sines in 1 to 4 channels, random bytes,
//     text), on pieces whose sums are worked out by hand, and on chunks put together from
//     audio and non-audio pieces to pin how the segment list is built;
//   - the predictor step by step on a hand-worked example, its weight moves, and round
//     trips through the decoder's direction of the predictor.
#include "pack/audio_coder.h"
#include "pack/block_coder.h"

#include "support/test_support.h"
#include "reference/audio_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

using namespace audio_testing;
using testing_support::data_path;
using testing_support::read_bytes;

namespace {

// ---- Helpers ------------------------------------------------------------------------

// A window holding the chunk at position start (circularly), zero elsewhere.
std::vector<uint8_t> window_with(const std::vector<uint8_t>& chunk, uint16_t start = 0)
{
    std::vector<uint8_t> window(65536, 0);
    for (size_t i = 0; i < chunk.size(); i++)
        window[uint16_t(start + i)] = chunk[i];
    return window;
}

AudioCoder fresh_coder()
{
    AudioCoder audio{};
    clear_audio_state(audio);
    reset_audio_analyser(audio);
    return audio;
}

// The entries of a list without its terminator, after checking the terminator.
std::vector<std::pair<int, int>> entries_of(const AudioSegmentList& list)
{
    std::vector<std::pair<int, int>> out;
    EXPECT_GE(list.count, 1);
    EXPECT_LE(list.count, AUDIO_SEGMENT_LIMIT + 1);
    if (list.count < 1)
        return out;
    EXPECT_EQ(list.entries[list.count - 1].channels, 0);
    EXPECT_EQ(list.entries[list.count - 1].position, AUDIO_SEGMENT_END);
    for (int i = 0; i + 1 < list.count; i++)
        out.push_back({list.entries[i].channels, list.entries[i].position});
    return out;
}

using Entries = std::vector<std::pair<int, int>>;
// ---- The analyser -------------------------------------------------------------------

TEST(AudioAnalyser, OffGivesTheTerminatorAlone)
{
    auto chunk = sine_bytes(1, 0, 20000);
    auto window = window_with(chunk);
    AudioCoder audio = fresh_coder();
    audio.audio_run = 7;
    audio.in_audio = 1;
    AudioSegmentList list = analyse_audio(audio, window.data(), 0, uint32_t(chunk.size()), MULTIMEDIA_OFF);
    EXPECT_EQ(list.count, 1);
    EXPECT_EQ(entries_of(list), Entries{});
    EXPECT_EQ(audio.audio_run, 7u);
    EXPECT_EQ(audio.in_audio, 1);
}

struct SignalCase {
    const char* name;
    std::vector<uint8_t> (*make)();
    uint8_t multimedia;
    Entries expected;
};

std::vector<uint8_t> silence() { return std::vector<uint8_t>(20480, 0x80); }
std::vector<uint8_t> sine1() { return sine_bytes(1, 0, 20480); }
std::vector<uint8_t> sine2() { return sine_bytes(2, 0, 20480); }
std::vector<uint8_t> sine3() { return sine_bytes(3, 0, 20480); }
std::vector<uint8_t> sine4() { return sine_bytes(4, 0, 20480); }
std::vector<uint8_t> quiet_sine2() { return sine_bytes(2, 0, 20480, 10); }
std::vector<uint8_t> loud_sine4() { return sine_bytes(4, 0, 20480, 100); }
std::vector<uint8_t> noise() { return random_bytes(20480, 99); }
std::vector<uint8_t> text() { return read_bytes(data_path("golden/in/play.txt")); }
std::vector<uint8_t> html() { return read_bytes(data_path("golden/in/page.html")); }

const SignalCase SIGNAL_CASES[] = {
    {"silence", silence, MULTIMEDIA_AUTO, {}},
    {"silence_forced", silence, MULTIMEDIA_FORCED, {{1, 0}}},
    {"sine1", sine1, MULTIMEDIA_AUTO, {{1, 0}}},
    {"sine2", sine2, MULTIMEDIA_AUTO, {{2, 0}}},
    {"sine3", sine3, MULTIMEDIA_AUTO, {{3, 0}}},
    {"sine4", sine4, MULTIMEDIA_AUTO, {{4, 0}}},
    {"quiet_sine2", quiet_sine2, MULTIMEDIA_AUTO, {{2, 0}}},
    {"loud_sine4", loud_sine4, MULTIMEDIA_AUTO, {{4, 0}}},
    {"sine2_shell_toggle", sine2, 3, {{2, 0}}}, // 3 is automatic
    {"random", noise, MULTIMEDIA_AUTO, {}},
    {"random_forced", noise, MULTIMEDIA_FORCED, {{1, 0}}},
    {"text", text, MULTIMEDIA_AUTO, {}},
    {"html", html, MULTIMEDIA_AUTO, {}},
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class AudioSignals : public testing::TestWithParam<SignalCase> {};

TEST_P(AudioSignals, ClassifiedAsExpected)
{
    const SignalCase& c = GetParam();
    auto chunk = c.make();
    chunk.resize(std::min<size_t>(chunk.size(), 61440));
    auto window = window_with(chunk);
    AudioCoder audio = fresh_coder();
    AudioSegmentList list = analyse_audio(audio, window.data(), 0, uint32_t(chunk.size()), c.multimedia);
    EXPECT_EQ(entries_of(list), c.expected);
    EXPECT_EQ(audio.in_audio, c.expected.empty() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, AudioSignals, testing::ValuesIn(SIGNAL_CASES),
                         [](const testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// Forced mode takes the channel count of the first run; the sine in 4 channels stays one
// segment of 4 even where the data turns into noise.
TEST(AudioAnalyser, ForcedKeepsTheFirstRunsCount)
{
    auto chunk = sine_bytes(4, 0, 8192);
    auto tail = random_bytes(8192, 5);
    chunk.insert(chunk.end(), tail.begin(), tail.end());
    auto window = window_with(chunk);
    AudioCoder audio = fresh_coder();
    EXPECT_EQ(entries_of(analyse_audio(audio, window.data(), 0, uint32_t(chunk.size()), MULTIMEDIA_FORCED)),
              (Entries{{4, 0}}));
    EXPECT_EQ(audio.audio_run, 8u);
}

// Pieces need 2000 bytes and one more: a chunk of 2000 bytes is not classified at all and
// leaves the state alone; 2001 bytes make one piece; the last piece of 6145 bytes starts
// at 4096 (4096 + 2000 < 6145), while 6096 bytes hold only two.
TEST(AudioAnalyser, PieceCount)
{
    struct Case {
        uint32_t count;
        uint32_t pieces;
    };
    for (Case c : {Case{0, 0}, Case{1999, 0}, Case{2000, 0}, Case{2001, 1}, Case{4048, 1}, Case{4049, 2},
                   Case{6096, 2}, Case{6097, 3}, Case{61440, 30}}) {
        SCOPED_TRACE(c.count);
        auto chunk = sine_bytes(1, 0, c.count);
        auto window = window_with(chunk);
        AudioCoder audio = fresh_coder();
        audio.audio_run = 100;
        audio.in_audio = 1;
        AudioSegmentList list = analyse_audio(audio, window.data(), 0, c.count, MULTIMEDIA_AUTO);
        EXPECT_EQ(entries_of(list), Entries{});
        EXPECT_EQ(audio.audio_run, 100 + c.pieces);
        EXPECT_EQ(audio.in_audio, 1);
    }
}

// A chunk built from pieces of 2048 bytes: 'a' a sine in 1 channel, 'b' in 2 channels,
// 'd' in 4, '-' random bytes. Each piece continues its signal, so no piece repeats an
// earlier one.
std::vector<uint8_t> pieces_of(const std::string& kinds)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < kinds.size(); i++) {
        size_t from = i * AUDIO_PIECE_SIZE;
        std::vector<uint8_t> piece;
        switch (kinds[i]) {
        case 'a': piece = sine_bytes(1, from, AUDIO_PIECE_SIZE); break;
        case 'b': piece = sine_bytes(2, from, AUDIO_PIECE_SIZE); break;
        case 'd': piece = sine_bytes(4, from, AUDIO_PIECE_SIZE); break;
        default: piece = random_bytes(AUDIO_PIECE_SIZE, uint32_t(i + 1)); break;
        }
        out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
}

struct ListCase {
    const char* pieces;
    uint16_t in_audio_before;
    Entries expected;
    uint16_t in_audio_after;
    uint32_t run_after;
};

const ListCase LIST_CASES[] = {
    // Only changes of mode are listed; a run takes the count most of its pieces have.
    {"aa-bb", 0, {{1, 0}, {0, 4096}, {2, 6144}}, 1, 2},
    {"-abb-", 0, {{2, 2048}, {0, 8192}}, 0, 0},
    {"-abb", 0, {{2, 2048}}, 1, 3},
    // Ties go to the smaller count.
    {"ab-", 0, {{1, 0}, {0, 4096}}, 0, 0},
    {"bd", 0, {{2, 0}}, 1, 2},
    {"bdd-a", 0, {{4, 0}, {0, 6144}, {1, 8192}}, 1, 1},
    // An audio run that goes on from the previous chunk adds nothing, whatever its count.
    {"bb", 1, {}, 1, 2},
    {"bb-", 1, {{0, 4096}}, 0, 0},
    {"-a", 1, {{0, 0}, {1, 2048}}, 1, 1},
    {"--", 0, {}, 0, 0},
    {"a-a-a-", 0, {{1, 0}, {0, 2048}, {1, 4096}, {0, 6144}, {1, 8192}, {0, 10240}}, 0, 0},
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << '"' << c.pieces << "\" after " << c.in_audio_before; }

class AudioLists : public testing::TestWithParam<ListCase> {};

TEST_P(AudioLists, SegmentList)
{
    const ListCase& c = GetParam();
    auto chunk = pieces_of(c.pieces);
    auto window = window_with(chunk);
    AudioCoder audio = fresh_coder();
    audio.in_audio = c.in_audio_before;
    AudioSegmentList list = analyse_audio(audio, window.data(), 0, uint32_t(chunk.size()), MULTIMEDIA_AUTO);
    EXPECT_EQ(entries_of(list), c.expected);
    EXPECT_EQ(audio.in_audio, c.in_audio_after);
    EXPECT_EQ(audio.audio_run, c.run_after);
}

INSTANTIATE_TEST_SUITE_P(Lists, AudioLists, testing::ValuesIn(LIST_CASES));

// The longest chunk alternates audio and noise in every piece: 30 pieces give 30 entries,
// below the limit of 31.
TEST(AudioAnalyser, AlternatingPiecesFillTheList)
{
    std::string kinds;
    for (int i = 0; i < 30; i++)
        kinds += i % 2 ? '-' : 'a';
    auto chunk = pieces_of(kinds);
    auto window = window_with(chunk);
    AudioCoder audio = fresh_coder();
    Entries list = entries_of(analyse_audio(audio, window.data(), 0, uint32_t(chunk.size()), MULTIMEDIA_AUTO));
    ASSERT_EQ(list.size(), 30u);
    for (int i = 0; i < 30; i++)
        EXPECT_EQ(list[i], std::make_pair(i % 2 ? 0 : 1, i * 2048));
}

// The run counter carries across chunks. The first piece of voice.wav scores 8674756:
// not audio on its own, audio right after an audio piece, also when that piece was the
// last of the previous chunk. reset_audio_analyser (before each file) forgets the run.
TEST(AudioAnalyser, RunCounterCarriesAcrossChunks)
{
    auto voice = read_bytes(data_path("golden/in/voice.wav"));
    std::vector<uint8_t> piece(voice.begin(), voice.begin() + 2048);
    std::array<uint16_t, 1024> table{};
    auto voice_window = window_with(piece);
    EXPECT_EQ(score_audio_piece(voice_window.data(), 0, 0, table).score, 8674756u);

    AudioCoder audio = fresh_coder();
    EXPECT_EQ(entries_of(analyse_audio(audio, voice_window.data(), 0, 2048, MULTIMEDIA_AUTO)), Entries{});

    auto before = pieces_of("-a");
    auto window = window_with(before);
    EXPECT_EQ(entries_of(analyse_audio(audio, window.data(), 0, uint32_t(before.size()), MULTIMEDIA_AUTO)),
              (Entries{{1, 2048}}));
    EXPECT_EQ(audio.audio_run, 1u);
    // The voice piece continues the run: no change of mode to list.
    EXPECT_EQ(entries_of(analyse_audio(audio, voice_window.data(), 0, 2048, MULTIMEDIA_AUTO)), Entries{});
    EXPECT_EQ(audio.audio_run, 2u);
    EXPECT_EQ(audio.in_audio, 1);

    reset_audio_analyser(audio);
    EXPECT_EQ(audio.audio_run, 0u);
    EXPECT_EQ(audio.in_audio, 0);
    EXPECT_EQ(entries_of(analyse_audio(audio, voice_window.data(), 0, 2048, MULTIMEDIA_AUTO)), Entries{});
}

// A quiet piece with few repeats. Group g of 16 bytes (v = 2g + 2): v, v + 1, then v.
//   lane 0 (v, v+1, v, v, ...): d1 = 1, d2 = d3 = d4 = 0; a turn at distance 1 (+1 then -1).
//   lane 1 (v+1, v, v, ...): d1 = d2 = d3 = d4 = -1, no turn.
//   lanes 2 and 3 (v, v, ...): all 0, and lane 3 repeats lane 2's key (v, v, v).
// T1 = 2 * 125, T2 = T3 = T4 = 125, so n = 2 (the smallest, ties to the smaller count),
// U2 = 0; 125 repeats: X = 120000 * 125 = 15000000, and n * T2 = 250 < 1000 with fewer
// than 200 repeats divides it by 4. The groups' values differ, so no other key repeats.
std::vector<uint8_t> quiet_piece()
{
    std::vector<uint8_t> b(2048, 0);
    for (int g = 0; g < 128; g++) {
        uint8_t v = uint8_t(2 * g + 2);
        for (int i = 0; i < 16; i++)
            b[16 * g + i] = v;
        b[16 * g + 1] = uint8_t(v + 1);
    }
    return b;
}

TEST(AudioAnalyser, HandWorkedPieceScores)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        AudioPieceScore expected;
        uint32_t second_repeats; // of the same bytes again as the chunk's second piece
    };
    std::vector<uint8_t> alternating(2048);
    for (size_t i = 0; i < alternating.size(); i++)
        alternating[i] = i % 2 ? 0x90 : 0x70;
    std::vector<uint8_t> fours(2048);
    for (size_t i = 0; i < fours.size(); i++)
        fours[i] = uint8_t(0x40 + 0x10 * (i % 4));
    const Case cases[] = {
        {"silence", std::vector<uint8_t>(2048, 0x80), {1, 120000u * 498}, 500},
        {"alternating", alternating, {2, 120000u * 497}, 500},
        // 0x40, 0x50, 0x60, 0x70: T4 = 0 while T1..T3 are not, so n = 4; four keys,
        // samples 0..3 new, 4 finds position 0, the other 495 repeat.
        {"period4", fours, {4, 120000u * 495}, 500},
        // The quiet rule, see quiet_piece: 125 repeats, n * T2 = 250, so X is divided.
        // Again, every sample repeats but the first: its twin is at chunk offset 0.
        {"quiet", quiet_piece(), {2, 120000u * 125 / 4}, 499},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = window_with(c.bytes);
        std::array<uint16_t, 1024> table{};
        AudioPieceScore s = score_audio_piece(window.data(), 0, 0, table);
        EXPECT_EQ(s.channels, c.expected.channels);
        EXPECT_EQ(s.score, c.expected.score);
        // The repeat table lives for the whole chunk: a second piece of the same bytes
        // repeats the first.
        auto twice = c.bytes;
        twice.insert(twice.end(), c.bytes.begin(), c.bytes.end());
        window = window_with(twice);
        table = {};
        score_audio_piece(window.data(), 0, 0, table);
        AudioPieceScore second = score_audio_piece(window.data(), 0, 2048, table);
        EXPECT_EQ(second.score, 120000u * c.second_repeats);
    }
}

// The piece statistics written the plain way, sample by sample with each sum in its own
// variable: the analyser gathers the same sums in another order (per byte lane, without
// branches), which must give the same scores and the same repeat table.
AudioPieceScore plain_score(const std::vector<uint8_t>& window, uint16_t start, uint32_t offset,
                            std::array<uint16_t, 1024>& table)
{
    auto at = [&](uint32_t x) { return int(window[uint16_t(start + x)]); };
    auto diff = [](int a, int b) { return int(int8_t(uint8_t(a - b))); };
    auto turn = [](int e, int f) { return (e > 0 && f < 0) || (e < 0 && f > 0) ? uint32_t(std::abs(e - f)) : 0u; };
    uint32_t s1 = 0, s2[2] = {}, s3[3] = {}, s4[4] = {}, r1 = 0, r2[2] = {}, r3[3] = {}, r4[4] = {}, repeats = 0;
    for (uint32_t i = 0; i < 500; i++) {
        const uint32_t x = offset + 16 * (i / 4) + i % 4;
        const int d1 = diff(at(x + 1), at(x)), d2 = diff(at(x + 2), at(x)), d3 = diff(at(x + 3), at(x)),
                  d4 = diff(at(x + 4), at(x));
        s1 += uint32_t(std::abs(d1));
        s2[i % 2] += uint32_t(std::abs(d2));
        s3[i % 3] += uint32_t(std::abs(d3));
        s4[i % 4] += uint32_t(std::abs(d4));
        r1 += turn(d1, diff(at(x + 2), at(x + 1)));
        r2[i % 2] += turn(d2, diff(at(x + 4), at(x + 2)));
        r3[i % 3] += turn(d3, diff(at(x + 6), at(x + 3)));
        r4[i % 4] += turn(d4, diff(at(x + 8), at(x + 4)));
        const unsigned key = unsigned(at(x) * 4 ^ at(x + 1) ^ at(x + 2));
        const uint16_t q = table[key];
        table[key] = uint16_t(x);
        if (q != 0 && q < x && at(q) == at(x) && at(q + 1) == at(x + 1))
            repeats++;
    }
    const uint32_t t[5] = {0, s1, s2[0] + s2[1], s3[0] + s3[1] + s3[2], s4[0] + s4[1] + s4[2] + s4[3]};
    const uint32_t u[5] = {0, r1, std::min(r2[0], r2[1]), std::min({r3[0], r3[1], r3[2]}),
                           std::min({r4[0], r4[1], r4[2], r4[3]})};
    uint16_t n = 1;
    for (uint16_t c = 2; c <= 4; c++)
        if (t[c] < t[n])
            n = c;
    uint32_t score = n * u[n] * u[n] + 120000 * repeats;
    if (n * t[n] < 1000 && repeats < 200)
        score /= 4;
    return {n, score};
}

TEST(AudioAnalyser, ScoresMatchThePlainSums)
{
    const auto text = read_bytes(data_path("corpus/alice29.txt"));
    std::vector<uint8_t> chunk;
    auto add = [&chunk](const std::vector<uint8_t>& bytes) { chunk.insert(chunk.end(), bytes.begin(), bytes.end()); };
    add(sine_bytes(1, 0, 4096, 100));
    add(sine_bytes(2, 0, 4096, 120));
    add(sine_bytes(3, 0, 4096, 60));
    add(sine_bytes(4, 0, 4096, 127));
    add(random_bytes(6144, 11));
    add(std::vector<uint8_t>(text.begin(), text.begin() + std::min<size_t>(text.size(), 20000)));
    add(std::vector<uint8_t>(3000, 0x80));
    add(quiet_piece());
    for (size_t i = 0; i < 4096; i++) // full-range steps: differences that wrap as signed bytes
        chunk.push_back(uint8_t(i * 127 + (i >> 3) * 64));
    // Bytes drawn from the extremes, so that differences of exactly -128, 127, 0 and +-1
    // meet in every combination (the largest turn is 127 - -128 = 255).
    const uint8_t extremes[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0xFF};
    for (uint8_t r : random_bytes(8192, 23))
        chunk.push_back(extremes[r % 6]);
    chunk.resize(std::min<size_t>(chunk.size(), 61440));
    // At window position 0 and placed so that pieces run over the end of the window.
    for (uint16_t start : {uint16_t(0), uint16_t(65536 - 30000)}) {
        const auto window = window_with(chunk, start);
        std::array<uint16_t, 1024> table{}, plain_table{};
        for (uint32_t offset = 0; offset + 2001 <= chunk.size(); offset += 2048) {
            SCOPED_TRACE(testing::Message() << "start " << start << " offset " << offset);
            const AudioPieceScore got = score_audio_piece(window.data(), start, offset, table);
            const AudioPieceScore want = plain_score(window, start, offset, plain_table);
            EXPECT_EQ(got.channels, want.channels);
            EXPECT_EQ(got.score, want.score);
            ASSERT_EQ(table, plain_table);
        }
    }
}

// Signals whose pieces score all over the thresholds: sines in 1 to 4 channels with noise
// of growing strength, and in stretches of 64 bytes held still (a repeat every sample),
// so that the repeats alone can push a piece over a threshold.
std::vector<std::vector<uint8_t>> threshold_signals(size_t count)
{
    std::vector<std::vector<uint8_t>> out;
    Lcg g{5};
    for (int channels = 1; channels <= 4; channels++)
        for (int noise = 0; noise <= 40; noise += 2)
            for (int held = 0; held < 2; held++) {
                auto bytes = sine_bytes(channels, size_t(noise) * 1000, count, 20 + 2 * noise);
                for (size_t i = 0; i < bytes.size(); i++) {
                    if (held && (i / 64) % 3 == 0)
                        bytes[i] = bytes[i - i % 64];
                    else
                        bytes[i] = uint8_t(bytes[i] + int(g.next() % uint32_t(2 * noise + 1)) - noise);
                }
                out.push_back(std::move(bytes));
            }
    // A quiet piece that turns a lot: the bytes at distance 4 move by 1 in every other
    // group (T4 = 248, n = 4, quiet) and then turn back by 33, which spreads it over
    // 8000000; divided by 4 it is audio after all.
    for (int shift = 0; shift < 3; shift++) {
        std::vector<uint8_t> bytes(count);
        for (size_t g = 0; g < count / 16; g++)
            for (size_t lane = 0; lane < 4; lane++) {
                const uint8_t first = uint8_t(7 * g + 60 * lane + shift);
                const uint8_t moved = uint8_t(first + g % 2);
                bytes[16 * g + lane] = first;
                bytes[16 * g + 4 + lane] = moved;
                bytes[16 * g + 8 + lane] = uint8_t(moved - 33 + shift);
            }
        out.push_back(std::move(bytes));
    }
    return out;
}

// The analyser decides a chunk's last piece from its sums alone where its repeats cannot
// change the class; whatever the run before it and the setting, every piece must be
// classified as its full score says.
TEST(AudioAnalyser, EveryPieceClassifiedByItsScore)
{
    uint32_t below = 0, between = 0, above = 0; // scores against 8000000 and 30000000
    for (uint32_t count : {2048u, 4096u, 6500u}) {
        for (const auto& bytes : threshold_signals(count)) {
            const auto window = window_with(bytes);
            for (uint32_t run : {0u, 1u, 4u, 5u, 9u}) {
                for (uint8_t multimedia : {MULTIMEDIA_AUTO, MULTIMEDIA_FORCED, uint8_t(3)}) {
                    SCOPED_TRACE(testing::Message() << "count " << count << " run " << run << " mm "
                                                    << int(multimedia));
                    // What every piece's score says, piece after piece.
                    std::array<uint16_t, 1024> table{};
                    uint32_t want_run = run;
                    Entries want;
                    bool in_audio = false;
                    for (uint32_t offset = 0; offset + AUDIO_PIECE_SPAN < count; offset += AUDIO_PIECE_SIZE) {
                        const AudioPieceScore s = score_audio_piece(window.data(), 0, offset, table);
                        below += s.score < 8000000;
                        between += s.score >= 8000000 && s.score < 30000000;
                        above += s.score >= 30000000;
                        const bool audio = audio_piece_accepted(s.score, want_run, multimedia);
                        want_run = audio ? want_run + 1 : 0;
                        if (audio != in_audio)
                            want.push_back({audio ? s.channels : 0, offset});
                        in_audio = audio;
                    }
                    AudioCoder audio = fresh_coder();
                    audio.audio_run = run;
                    const Entries got = entries_of(analyse_audio(audio, window.data(), 0, count, multimedia));
                    EXPECT_EQ(audio.audio_run, want_run);
                    // A run of audio takes the count most of its pieces have: compare the
                    // positions of the changes, and the count where the run is one piece.
                    ASSERT_EQ(got.size(), want.size());
                    for (size_t i = 0; i < got.size(); i++) {
                        EXPECT_EQ(got[i].second, want[i].second);
                        EXPECT_EQ(got[i].first != 0, want[i].first != 0);
                        if (count == 2048) {
                            EXPECT_EQ(got[i].first, want[i].first);
                        }
                    }
                }
            }
        }
    }
    // The signals reach every side of the thresholds.
    EXPECT_GT(below, 100u);
    EXPECT_GT(between, 100u);
    EXPECT_GT(above, 100u);
}

TEST(AudioAnalyser, Thresholds)
{
    struct Case {
        uint32_t score;
        uint32_t run;
        uint8_t multimedia;
        bool audio;
    };
    const Case cases[] = {
        {7999999, 0, MULTIMEDIA_AUTO, true},    {8000000, 0, MULTIMEDIA_AUTO, false},
        {8000000, 1, MULTIMEDIA_AUTO, true},    {16999999, 1, MULTIMEDIA_AUTO, true},
        {17000000, 1, MULTIMEDIA_AUTO, false},  {17000000, 4, MULTIMEDIA_AUTO, false},
        {17000000, 5, MULTIMEDIA_AUTO, true},   {29999999, 5, MULTIMEDIA_AUTO, true},
        {30000000, 5, MULTIMEDIA_AUTO, false},  {29999999, 1000, MULTIMEDIA_AUTO, true},
        {0, 0, MULTIMEDIA_AUTO, true},          {0xFFFFFFFF, 0, MULTIMEDIA_FORCED, true},
        {8000000, 0, 3, false},                 {7999999, 0, 3, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(audio_piece_accepted(c.score, c.run, c.multimedia), c.audio)
            << c.score << " run " << c.run << " mm " << int(c.multimedia);
}

// The statistics read up to 8 bytes past a piece's 2000, and near the end of the window
// those lie at its start: the same bytes at the end of the window and at its start
// classify alike when the bytes that follow them agree.
TEST(AudioAnalyser, ReadsWrapAroundTheWindow)
{
    auto chunk = sine_bytes(2, 0, 4100);
    for (uint32_t count : {2001u, 4049u, 4100u}) {
        SCOPED_TRACE(count);
        // Reference: chunk at 0, followed by its own next bytes.
        std::vector<uint8_t> linear(65536, 0);
        std::copy(chunk.begin(), chunk.end(), linear.begin());
        AudioCoder a = fresh_coder();
        AudioSegmentList want = analyse_audio(a, linear.data(), 0, count, MULTIMEDIA_FORCED);
        std::array<uint16_t, 1024> t1{};
        AudioPieceScore want_score = score_audio_piece(linear.data(), 0, 0, t1);

        // The same bytes from 65536 - count on: the look-ahead runs into the window's start.
        uint16_t start = uint16_t(65536 - count);
        auto wrapped = window_with(chunk, start);
        AudioCoder b = fresh_coder();
        AudioSegmentList got = analyse_audio(b, wrapped.data(), start, count, MULTIMEDIA_FORCED);
        std::array<uint16_t, 1024> t2{};
        AudioPieceScore got_score = score_audio_piece(wrapped.data(), start, 0, t2);
        EXPECT_EQ(entries_of(got), entries_of(want));
        EXPECT_EQ(got_score.channels, want_score.channels);
        EXPECT_EQ(got_score.score, want_score.score);
        EXPECT_EQ(b.audio_run, a.audio_run);
    }
}

// ---- The coder ----------------------------------------------------------------------

void expect_same_state(const AudioChannelState& a, const reference20::Channel& b)
{
    EXPECT_EQ(a.W1, b.w[0]);
    EXPECT_EQ(a.W2, b.w[1]);
    EXPECT_EQ(a.W3, b.w[2]);
    EXPECT_EQ(a.W4, b.w[3]);
    EXPECT_EQ(a.W5, b.w[4]);
    EXPECT_EQ(a.PD1, b.pd[0]);
    EXPECT_EQ(a.PD2, b.pd[1]);
    EXPECT_EQ(a.PD3, b.pd[2]);
    EXPECT_EQ(a.PD4, b.pd[3]);
    EXPECT_EQ(a.PrevDelta, b.prev_delta);
    for (int i = 0; i < 11; i++)
        EXPECT_EQ(a.ErrSum[i], b.err[i]) << i;
    EXPECT_EQ(a.ByteCounter, b.byte_counter);
    EXPECT_EQ(a.PrevByte, b.prev_byte);
}

// Worked by hand from a cleared state, one channel:
//   byte 0x80: PD all 0; old = 0, so P = 0 and delta = 0 - 0x80 = 0x80; d = 8 * -128 =
//     -1024, every error term is |-1024| = 1024; PrevDelta = -128, channel delta -128.
//   byte 0x84: PD2 = -128 - 0, PD1 = -128; P = 8 * 0x80 = 1024 -> 128 = 0x80, delta =
//     0x80 - 0x84 = 0xFC; d = -32: terms |d| 32, |d - PD1| 96, |d + PD1| 160, |d - PD2| 96,
//     |d + PD2| 160, |d -+ PD3| 32, |d -+ PD4| 32, |d - CD| 96, |d + CD| 160 (CD = -128);
//     PrevDelta = 4, channel delta 4.
//   byte 0x86 with W1 = 2 set by hand: PD4 = 0, PD3 = -128, PD2 = 4 - (-128) = 132,
//     PD1 = 4; P = 8 * 0x84 + 2 * 4 = 1064 -> 133 = 0x85, delta = 0x85 - 0x86 = 0xFF.
TEST(AudioCoder, HandWorkedSteps)
{
    AudioCoder audio = fresh_coder();
    audio_enter_segment(audio, 1);

    AudioByte b = audio_step(audio, 0x80);
    EXPECT_EQ(b.channel, 0);
    EXPECT_EQ(b.delta, 0x80);
    const AudioChannelState& s = audio.channels[0];
    EXPECT_EQ(s.ByteCounter, 1);
    EXPECT_EQ(s.PrevByte, 0x80);
    EXPECT_EQ(s.PrevDelta, -128);
    for (int i = 0; i < 11; i++)
        EXPECT_EQ(s.ErrSum[i], 1024) << i;
    EXPECT_EQ(audio.channel_delta, -128);

    b = audio_step(audio, 0x84);
    EXPECT_EQ(b.delta, 0xFC);
    EXPECT_EQ(s.PD1, -128);
    EXPECT_EQ(s.PD2, -128);
    EXPECT_EQ(s.PD3, 0);
    EXPECT_EQ(s.PD4, 0);
    EXPECT_EQ(s.PrevDelta, 4);
    const uint16_t added[11] = {32, 96, 160, 96, 160, 32, 32, 32, 32, 96, 160};
    for (int i = 0; i < 11; i++)
        EXPECT_EQ(s.ErrSum[i], 1024 + added[i]) << i;
    EXPECT_EQ(audio.channel_delta, 4);

    audio.channels[0].W1 = 2;
    b = audio_step(audio, 0x86);
    EXPECT_EQ(s.PD1, 4);
    EXPECT_EQ(s.PD2, 132);
    EXPECT_EQ(s.PD3, -128);
    EXPECT_EQ(s.PD4, 0);
    EXPECT_EQ(b.delta, 0xFF);
    EXPECT_EQ(s.PrevDelta, 2);
    EXPECT_EQ(s.ByteCounter, 3);
}

// The channel delta is shared: the second channel's first byte is predicted with the
// first channel's last change.
TEST(AudioCoder, ChannelDeltaIsShared)
{
    AudioCoder audio = fresh_coder();
    audio_enter_segment(audio, 2);
    audio.channels[1].W5 = 8; // the channel delta term at full weight
    audio_step(audio, 0x10);  // channel 0: PrevDelta 0x10, channel delta 16
    EXPECT_EQ(audio.channel_delta, 16);
    // Channel 1: P = 8 * 0 + 8 * 16 = 128 -> 16; delta = 16 - 0x30 = 0xE0.
    AudioByte b = audio_step(audio, 0x30);
    EXPECT_EQ(b.channel, 1);
    EXPECT_EQ(b.delta, 0xE0);
    EXPECT_EQ(audio.channel_delta, 0x30);
    EXPECT_EQ(audio.current_channel, 0);
}

// Every 32nd byte of a channel moves one weight by the smallest error sum. A steady byte
// with all past changes 0 adds nothing to the sums, so preset sums decide.
TEST(AudioCoder, WeightMoves)
{
    struct Case {
        int winner;          // index given the smallest preset sum
        int16_t weight;      // its weight before
        int16_t expected;    // after
    };
    const Case cases[] = {
        {1, 0, -1},  {1, -16, -17}, {1, -17, -17}, {2, 15, 16},   {2, 16, 16},  {3, 5, 4},
        {4, -17, -16}, {5, 0, -1},  {6, 0, 1},     {7, 3, 2},     {8, 3, 4},    {9, -16, -17},
        {10, 16, 16}, {10, -17, -16}, {0, 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.winner);
        AudioCoder audio = fresh_coder();
        audio_enter_segment(audio, 1);
        AudioChannelState& s = audio.channels[0];
        s.PrevByte = 0x55;
        s.ByteCounter = 31;
        s.ErrSum.fill(500);
        s.ErrSum[c.winner] = 100;
        int16_t* weights[5] = {&s.W1, &s.W2, &s.W3, &s.W4, &s.W5};
        int moved = c.winner == 0 ? 0 : (c.winner - 1) / 2;
        *weights[moved] = c.weight;
        AudioByte b = audio_step(audio, 0x55);
        EXPECT_EQ(b.delta, 0);
        EXPECT_EQ(*weights[moved], c.expected);
        for (int w = 0; w < 5; w++) {
            if (w != moved) {
                EXPECT_EQ(*weights[w], 0) << w;
            }
        }
        for (int i = 0; i < 11; i++)
            EXPECT_EQ(s.ErrSum[i], 0) << i;
    }
}

// Ties keep the earlier sum; the comparison is unsigned. Not on the 32nd byte nothing moves.
TEST(AudioCoder, WeightMoveTiesAndTiming)
{
    AudioCoder audio = fresh_coder();
    audio_enter_segment(audio, 1);
    AudioChannelState& s = audio.channels[0];
    s.ByteCounter = 31;
    s.ErrSum.fill(65535);
    s.ErrSum[3] = 7;
    s.ErrSum[7] = 7;
    audio_step(audio, 0);
    EXPECT_EQ(s.W2, -1); // index 3 wins over 7
    EXPECT_EQ(s.W4, 0);

    s.ErrSum.fill(900);
    s.ErrSum[0] = 901;
    s.ErrSum[2] = 5;
    audio_step(audio, 0); // byte 33: no move, sums keep adding (here 0)
    EXPECT_EQ(s.W1, 0);
    EXPECT_EQ(s.ErrSum[2], 5);
}

TEST(AudioCoder, SegmentChannelRestart)
{
    struct Case {
        uint8_t current;
        uint16_t n;
        uint8_t expected;
        uint16_t count;
    };
    const Case cases[] = {
        {0, 1, 0, 1}, {3, 4, 3, 4}, {3, 2, 0, 2}, {1, 2, 1, 2}, {2, 2, 0, 2}, {1, 1, 0, 1},
        {3, 0, 3, 4}, // leaving audio keeps the channel and count
    };
    for (const Case& c : cases) {
        AudioCoder audio = fresh_coder();
        audio.channel_count = 4;
        audio.current_channel = c.current;
        audio_enter_segment(audio, c.n);
        EXPECT_EQ(audio.current_channel, c.expected) << int(c.current) << " " << c.n;
        EXPECT_EQ(audio.channel_count, c.count);
    }
}

// Coded bytes decode back with the decoder's predictor, in any number of channels, with
// segments that change the count and restart the channel: the states stay identical.
TEST(AudioCoder, RoundTripThroughTheDecodersPredictor)
{
    struct Segment {
        uint16_t channels;
        size_t bytes;
        bool noisy;
    };
    const Segment segments[] = {{1, 1000, false}, {4, 777, false}, {2, 3001, true}, {3, 64, false},
                                {2, 1, false},    {4, 4000, true},  {1, 5, true},    {4, 2500, false}};
    AudioCoder audio = fresh_coder();
    reference20::Channel dec[4];
    int16_t dec_cd = 0;
    int dec_current = 0;
    size_t from = 0;
    for (const Segment& seg : segments) {
        audio_enter_segment(audio, seg.channels);
        if (dec_current >= seg.channels)
            dec_current = 0;
        auto bytes = seg.noisy ? random_bytes(seg.bytes, uint32_t(from + 3)) : sine_bytes(seg.channels, from, seg.bytes, 90);
        for (uint8_t c : bytes) {
            AudioByte b = audio_step(audio, c);
            ASSERT_EQ(b.channel, dec_current);
            ASSERT_EQ(reference20::predict_byte(dec[dec_current], dec_cd, b.delta), c);
            dec_current = dec_current + 1 == seg.channels ? 0 : dec_current + 1;
        }
        from += seg.bytes;
        ASSERT_EQ(audio.current_channel, dec_current);
        ASSERT_EQ(audio.channel_delta, dec_cd);
        for (int c = 0; c < 4; c++)
            expect_same_state(audio.channels[c], dec[c]);
    }
    // The weights adapted and stayed in range.
    bool moved = false;
    for (const auto& ch : audio.channels)
        for (int16_t w : {ch.W1, ch.W2, ch.W3, ch.W4, ch.W5}) {
            EXPECT_GE(w, -17);
            EXPECT_LE(w, 16);
            moved |= w != 0;
        }
    EXPECT_TRUE(moved);
}

// The driver codes stretches of audio with audio_code_bytes; any split of the bytes into
// stretches gives the tokens and the states of byte-by-byte coding (here checked against
// the decoder's predictor after every stretch), also from a loaded record whose values
// lie far outside what the coder produces itself.
TEST(AudioCoder, StretchesCodeAsSingleBytes)
{
    const uint32_t stretch_sizes[] = {1, 31, 1, 32, 33, 2, 100, 64, 7, 1000, 3, 2048, 95, 5000};
    for (bool odd_start : {false, true}) {
        SCOPED_TRACE(odd_start ? "loaded extreme record" : "cleared record");
        AudioCoder audio = fresh_coder();
        reference20::Channel dec[4];
        int16_t dec_cd = 0;
        if (odd_start) {
            const int16_t odd[4][5] = {{32767, -32768, 30000, -30000, 127},
                                       {-32768, 32767, 16000, 15001, -15001},
                                       {15000, -15000, 15000, -15000, 15000},
                                       {20000, 1, -1, 0, 32767}};
            for (int c = 0; c < 4; c++) {
                AudioChannelState& s = audio.channels[c];
                s.PD1 = dec[c].pd[0] = odd[c][0];
                s.PD2 = dec[c].pd[1] = odd[c][1];
                s.PD3 = dec[c].pd[2] = odd[c][2];
                s.PD4 = dec[c].pd[3] = odd[c][3];
                s.PrevDelta = dec[c].prev_delta = odd[c][4];
                s.W1 = dec[c].w[0] = int16_t(16 - c);
                s.W5 = dec[c].w[4] = int16_t(-17 + c);
                s.ByteCounter = dec[c].byte_counter = uint16_t(29 + c);
                s.ErrSum.fill(uint16_t(60000 + c));
                std::fill(std::begin(dec[c].err), std::end(dec[c].err), uint16_t(60000 + c));
            }
            audio.channel_delta = dec_cd = -32768;
        }
        const uint16_t counts[] = {4, 1, 3, 2};
        size_t from = 0;
        int dec_current = 0;
        for (size_t k = 0; k < std::size(stretch_sizes); k++) {
            const uint16_t n = counts[k / 4 % 4];
            if (k % 4 == 0) {
                audio_enter_segment(audio, n);
                if (dec_current >= n)
                    dec_current = 0;
            }
            const uint32_t size = stretch_sizes[k];
            const auto bytes = k % 3 == 2 ? random_bytes(size, uint32_t(k)) : sine_bytes(n, from, size, 110);
            std::vector<uint8_t> tokens(2 * size);
            audio_code_bytes(audio, bytes.data(), size, tokens.data());
            for (uint32_t i = 0; i < size; i++) {
                ASSERT_EQ(tokens[2 * i], TOKEN_AUDIO_BYTE + dec_current) << i;
                ASSERT_EQ(reference20::predict_byte(dec[dec_current], dec_cd, tokens[2 * i + 1]), bytes[i]) << i;
                dec_current = dec_current + 1 >= n ? 0 : dec_current + 1;
            }
            from += size;
            ASSERT_EQ(audio.current_channel, dec_current);
            ASSERT_EQ(audio.channel_delta, dec_cd);
            for (int c = 0; c < 4; c++)
                expect_same_state(audio.channels[c], dec[c]);
        }
    }
}

// A smooth signal codes to small deltas once the predictor has adapted.
TEST(AudioCoder, SmoothSignalGivesSmallDeltas)
{
    AudioCoder audio = fresh_coder();
    audio_enter_segment(audio, 2);
    auto bytes = sine_bytes(2, 0, 8000, 100);
    uint32_t large = 0;
    for (size_t i = 0; i < bytes.size(); i++) {
        AudioByte b = audio_step(audio, bytes[i]);
        if (i >= 2000 && (int8_t(b.delta) > 8 || int8_t(b.delta) < -8))
            large++;
    }
    EXPECT_LT(large, 300u);
}

TEST(AudioCoder, ClearAndLoadState)
{
    AudioCoder audio = fresh_coder();
    audio_enter_segment(audio, 3);
    for (uint8_t c : sine_bytes(3, 0, 500, 80))
        audio_step(audio, c);
    audio.in_audio = 1;
    audio.audio_run = 9;

    // The image of the records holds 23 little-endian words per channel, W1 first and
    // PrevByte last.
    uint8_t image[AUDIO_STATE_IMAGE_SIZE];
    audio_records_to_image(audio.channels, image);
    EXPECT_EQ(int16_t(image[0] | image[1] << 8), audio.channels[0].W1);
    EXPECT_EQ(image[44] | image[45] << 8, audio.channels[0].PrevByte);
    EXPECT_EQ(image[46 + 42] | image[46 + 43] << 8, audio.channels[1].ByteCounter);
    std::array<AudioChannelState, AUDIO_MAX_CHANNELS> records;
    audio_records_from_image(image, records);

    AudioCoder copy = fresh_coder();
    load_audio_state(copy, records, audio.current_channel, audio.channel_delta, audio.channel_count);
    EXPECT_EQ(copy.current_channel, audio.current_channel);
    EXPECT_EQ(copy.channel_delta, audio.channel_delta);
    EXPECT_EQ(copy.channel_count, 3);
    for (uint8_t c : sine_bytes(3, 500, 300, 80)) {
        AudioByte x = audio_step(audio, c);
        AudioByte y = audio_step(copy, c);
        ASSERT_EQ(x.channel, y.channel);
        ASSERT_EQ(x.delta, y.delta);
    }

    // Out-of-range values (never held by the decoder) are brought into range.
    AudioCoder odd = fresh_coder();
    load_audio_state(odd, records, 7, 0, 9);
    EXPECT_EQ(odd.current_channel, 0);
    EXPECT_EQ(odd.channel_count, 4);
    for (int i = 0; i < 9; i++)
        EXPECT_LT(audio_step(odd, uint8_t(i)).channel, 4);

    clear_audio_state(audio);
    EXPECT_EQ(audio.current_channel, 0);
    EXPECT_EQ(audio.channel_delta, 0);
    EXPECT_EQ(audio.channel_count, 0);
    uint8_t zero[AUDIO_STATE_IMAGE_SIZE] = {};
    audio_records_to_image(audio.channels, image);
    EXPECT_TRUE(std::equal(image, image + AUDIO_STATE_IMAGE_SIZE, zero));
    // The analyser's state is the file's, not the stream's.
    EXPECT_EQ(audio.in_audio, 1);
    EXPECT_EQ(audio.audio_run, 9u);
}

} // namespace
