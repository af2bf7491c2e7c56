// Audio analysis (which pieces of a chunk are sound, with how many channels) and the
// audio coder (the per-channel predictor that turns bytes into delta bytes).
#include "pack/audio_coder.h"

#include "host/bytes.h"
#include "pack/block_coder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// A piece's statistics read b[0..2007] of the piece: the last sample sits at 1999 and
// looks 8 bytes further.
constexpr uint32_t PIECE_READ = AUDIO_PIECE_SPAN + 8;

// More pieces than a 64 KB chunk can hold cannot occur.
constexpr uint32_t MAX_PIECES = 65536 / AUDIO_PIECE_SIZE;

// The classification thresholds on the score X: below the first a piece is audio on its
// own; below the second when the piece before it was audio too; below the third after a
// run of at least five audio pieces.
constexpr uint32_t SCORE_AUDIO = 8000000;
constexpr uint32_t SCORE_AFTER_AUDIO = 17000000;
constexpr uint32_t SCORE_IN_LONG_RUN = 30000000;
constexpr uint32_t LONG_RUN = 5;
// Each repeated three-byte string costs this much: repeated strings are what LZ codes
// well and a predictor does not.
constexpr uint32_t REPEAT_PENALTY = 120000;
// A quiet piece (n * Tn below this) with fewer repeats than FEW_REPEATS has its score
// divided by 4.
constexpr uint32_t QUIET = 1000;
constexpr uint32_t FEW_REPEATS = 200;

// The samples of a piece are the first four bytes of every 16 of its 2000: sample i sits
// at 16 * (i / 4) + i % 4, and its statistics read the 8 bytes after it.
constexpr uint32_t PIECE_SAMPLES = AUDIO_PIECE_SPAN / 4;
constexpr uint32_t SAMPLE_GROUPS = PIECE_SAMPLES / 4;

// The samples are taken in blocks of 48, a multiple of 2, 3 and 4 (so that the position
// in the block tells each lane, i mod n, of every spacing n) and of 16 (whole SIMD
// registers of bytes). 11 blocks hold the 500 samples; the 28 samples past them are all
// bytes 0, which add nothing to any sum.
constexpr uint32_t BLOCK_SAMPLES = 48;
constexpr uint32_t PADDED_SAMPLES = (PIECE_SAMPLES + BLOCK_SAMPLES - 1) / BLOCK_SAMPLES * BLOCK_SAMPLES;

// Byte arithmetic of the piece statistics, in 8 bits. A difference of two bytes is kept
// as the byte a - b (mod 256), whose value as a signed byte (-128..127) is the signed
// difference; everything below is plain byte arithmetic without branches, so that the
// sample loop of score_piece compiles to SIMD code on 16 samples at once (and text, whose
// differences change sign at random, costs no mispredicted branches).
//
// The magnitude of a difference as a signed byte, 0..128: the smaller of v and -v (mod
// 256), which is 128 for -128 and 0 for 0.
inline uint8_t magnitude8(uint8_t v)
{
    const uint8_t w = uint8_t(-v);
    return v < w ? v : w;
}

// |e - f| when the two differences point in opposite directions (a turn of the signal),
// else 0. Smooth audio turns rarely and by little at its channel spacing. Both are then
// non-zero with opposite signs, so |e - f| = |e| + |f| <= 128 + 127 fits the byte.
inline uint8_t turn8(uint8_t e, uint8_t f)
{
    const uint8_t opposite = uint8_t(uint8_t(e ^ f) >> 7 & uint8_t(e != 0) & uint8_t(f != 0)); // 0 or 1
    return uint8_t(uint8_t(magnitude8(e) + magnitude8(f)) & uint8_t(-opposite));
}

// The repeat table as the analyser keeps it: beside each chunk offset (low half) the two
// bytes found there (high half: the first, then the second times 256), which the repeat
// test compares, so that it need not look back into the window.
using RepeatTable = std::array<uint32_t, 1024>;

// The bytes each sample of a piece reads, laid out side by side: at[k][i] is byte
// TAKE[k] after sample i (the statistics use bytes 0, 1, 2, 3, 4, 6 and 8 after it).
// b points at the piece's first byte with PIECE_READ readable bytes.
constexpr uint32_t K0 = 0, K1 = 1, K2 = 2, K3 = 3, K4 = 4, K6 = 5, K8 = 6;
constexpr uint32_t TAKE[7] = {0, 1, 2, 3, 4, 6, 8};
struct SampleBytes {
    alignas(16) uint8_t at[7][PADDED_SAMPLES];
};

// Row k of four groups from the group at b on: its 16 bytes are built in a register and
// stored at once.
inline void lay_out_four(uint8_t* row, const uint8_t* b)
{
    std::memcpy(row, b, 4);
    std::memcpy(row + 4, b + 16, 4);
    std::memcpy(row + 8, b + 32, 4);
    std::memcpy(row + 12, b + 48, 4);
}

void lay_out_samples(const uint8_t* b, SampleBytes& s)
{
    // Four groups at a time, then the last group.
    uint32_t g = 0;
    for (; g + 4 <= SAMPLE_GROUPS; g += 4) {
        const uint8_t* group = b + 16 * g;
        lay_out_four(&s.at[K0][4 * g], group);
        lay_out_four(&s.at[K1][4 * g], group + 1);
        lay_out_four(&s.at[K2][4 * g], group + 2);
        lay_out_four(&s.at[K3][4 * g], group + 3);
        lay_out_four(&s.at[K4][4 * g], group + 4);
        lay_out_four(&s.at[K6][4 * g], group + 6);
        lay_out_four(&s.at[K8][4 * g], group + 8);
    }
    for (; g < SAMPLE_GROUPS; g++)
        for (uint32_t k = 0; k < 7; k++)
            std::memcpy(&s.at[k][4 * g], b + 16 * g + TAKE[k], 4);
    for (uint32_t k = 0; k < 7; k++)
        std::memset(&s.at[k][PIECE_SAMPLES], 0, PADDED_SAMPLES - PIECE_SAMPLES);
}

// What a piece's sums give before its repeats are counted: the channel count n, the
// spread n * Un * Un (in 32 bits, as the score adds it) and whether the piece is quiet.
struct PieceSums {
    uint16_t channels;
    uint32_t spread;
    bool quiet;
};

PieceSums piece_sums(const SampleBytes& s)
{
    // Sn: how much the signal moves over n bytes; the channel count n makes it smallest,
    // since the bytes of one channel lie n apart. Rn: how much it turns at that spacing.
    // Each R sum is kept per lane (sample number mod n) so that one noisy lane (the low
    // bytes of 16-bit samples, say) cannot hide a smooth one.
    //
    // Every sum is gathered per sample position in a run of 16 (the lanes of spacings 1,
    // 2 and 4 are the position mod n), R3 per position in the block of 48 (its lanes are
    // the position mod 3); 33 and 11 samples add to each, at most 33 * 255 in all. The
    // 16 positions of one run are one SIMD register of bytes, and few enough sums for the
    // compiler to keep them in registers.
    uint16_t S1[16] = {}, S2[16] = {}, S3[16] = {}, S4[16] = {};
    uint16_t R1[16] = {}, R2[16] = {}, R3[BLOCK_SAMPLES] = {}, R4[16] = {};
    for (uint32_t block = 0; block < PADDED_SAMPLES; block += BLOCK_SAMPLES)
        for (uint32_t run = 0; run < BLOCK_SAMPLES; run += 16)
            for (uint32_t j = 0; j < 16; j++) {
                const uint32_t i = block + run + j;
                const uint8_t y0 = s.at[K0][i], y1 = s.at[K1][i], y2 = s.at[K2][i], y3 = s.at[K3][i];
                const uint8_t y4 = s.at[K4][i], y6 = s.at[K6][i], y8 = s.at[K8][i];
                const uint8_t d1 = uint8_t(y1 - y0), d2 = uint8_t(y2 - y0), d3 = uint8_t(y3 - y0);
                const uint8_t d4 = uint8_t(y4 - y0);
                S1[j] = uint16_t(S1[j] + magnitude8(d1));
                S2[j] = uint16_t(S2[j] + magnitude8(d2));
                S3[j] = uint16_t(S3[j] + magnitude8(d3));
                S4[j] = uint16_t(S4[j] + magnitude8(d4));
                R1[j] = uint16_t(R1[j] + turn8(d1, uint8_t(y2 - y1)));
                R2[j] = uint16_t(R2[j] + turn8(d2, uint8_t(y4 - y2)));
                R3[run + j] = uint16_t(R3[run + j] + turn8(d3, uint8_t(y6 - y3)));
                R4[j] = uint16_t(R4[j] + turn8(d4, uint8_t(y8 - y4)));
            }

    // The positions combined into the sums and the lanes of each spacing.
    uint32_t t[5] = {}, r1 = 0, r2[2] = {}, r3[3] = {}, r4[4] = {};
    for (uint32_t j = 0; j < 16; j++) {
        t[1] += S1[j];
        t[2] += S2[j];
        t[3] += S3[j];
        t[4] += S4[j];
        r1 += R1[j];
    }
    for (uint32_t j = 0; j < 16; j += 4) {
        r2[0] += R2[j] + R2[j + 2];
        r2[1] += R2[j + 1] + R2[j + 3];
        r4[0] += R4[j];
        r4[1] += R4[j + 1];
        r4[2] += R4[j + 2];
        r4[3] += R4[j + 3];
    }
    for (uint32_t j = 0; j < BLOCK_SAMPLES; j += 3) {
        r3[0] += R3[j];
        r3[1] += R3[j + 1];
        r3[2] += R3[j + 2];
    }

    auto min2 = [](uint32_t a, uint32_t c) { return a < c ? a : c; };
    const uint32_t u[5] = {0, r1, min2(r2[0], r2[1]), min2(min2(r3[0], r3[1]), r3[2]),
                           min2(min2(r4[0], r4[1]), min2(r4[2], r4[3]))};
    uint16_t n = 1;
    for (uint16_t c = 2; c <= AUDIO_MAX_CHANNELS; c++)
        if (t[c] < t[n])
            n = c;
    return {n, n * u[n] * u[n], n * t[n] < QUIET};
}

// Repeated three-byte strings, in sample order (the table is a chain of updates): the
// sample repeats when the table's entry for its key is a position q (0 is none) before it
// whose two bytes are its own. b is the piece's first byte, s its samples' bytes, offset
// its offset in the chunk (the repeat table holds chunk offsets).
uint32_t count_repeats(const uint8_t* b, const SampleBytes& s, uint32_t offset, RepeatTable& repeat_table)
{
    // The keys are worked out side by side first.
    uint16_t keys[PIECE_SAMPLES];
    for (uint32_t i = 0; i < PIECE_SAMPLES; i++)
        keys[i] = uint16_t((s.at[K0][i] * 4) ^ s.at[K1][i] ^ s.at[K2][i]);
    // The entry xor the sample's two bytes (as the table holds them, in the high half) is
    // q itself when the bytes agree and at least 65536 when they do not, so one unsigned
    // comparison, x - 1 < j - 1, tells 0 < q < j with equal bytes (x = 0 wraps to the
    // largest value). Only at j = 0, the chunk's first sample, does j - 1 wrap as well,
    // and that sample, which cannot repeat, is taken back after the loop. (A piece lies
    // inside its chunk of at most 64 KB, so j stays below 65536.)
    auto bytes_at = [b](uint32_t x) { return uint32_t(load_le16(b + x)) << 16; };
    const uint32_t first_x = repeat_table[keys[0]] ^ bytes_at(0);
    uint32_t repeats = 0;
    for (uint32_t group = 0; group < SAMPLE_GROUPS; group++) {
        for (uint32_t lane = 0; lane < 4; lane++) {
            const uint32_t key = keys[4 * group + lane];
            const uint32_t bytes = bytes_at(16 * group + lane);
            const uint32_t j = offset + 16 * group + lane;
            const uint32_t x = repeat_table[key] ^ bytes;
            repeat_table[key] = j | bytes;
            repeats += unsigned(x - 1 < j - 1);
        }
    }
    if (offset == 0)
        repeats -= unsigned(first_x != 0);
    return repeats;
}

// The score X: the spread plus REPEAT_PENALTY per repeat (in 32 bits), divided by 4 for
// a quiet piece with fewer than FEW_REPEATS repeats.
uint32_t piece_score(const PieceSums& sums, uint32_t repeats)
{
    uint32_t score = sums.spread + REPEAT_PENALTY * repeats;
    if (sums.quiet && repeats < FEW_REPEATS)
        score /= 4;
    return score;
}

// The most the repeats can add to the spread: every sample a repeat.
constexpr uint32_t MOST_REPEAT_SCORE = REPEAT_PENALTY * PIECE_SAMPLES;

// The class of a piece when its sums alone decide it, whatever its repeats: a piece that
// is not quiet scores from its spread up to MOST_REPEAT_SCORE more (which stays inside
// 32 bits when the spread leaves room), and a piece is accepted below a score and never
// above it, so the class is decided when the lowest and the highest score agree. Returns
// false when the repeats are needed.
bool decided_by_sums(const PieceSums& sums, uint32_t run, uint8_t multimedia, bool& audio)
{
    if (sums.quiet || sums.spread > UINT32_MAX - MOST_REPEAT_SCORE)
        return false;
    const bool lowest = audio_piece_accepted(sums.spread, run, multimedia);
    if (lowest != audio_piece_accepted(sums.spread + MOST_REPEAT_SCORE, run, multimedia))
        return false;
    audio = lowest;
    return true;
}

// The piece at chunk offset `offset`, reading the window circularly: a pointer into the
// window, or to a copy in wrapped where the piece's reads run past the end of the window
// into its start.
const uint8_t* piece_in_window(const uint8_t* window, uint16_t start, uint32_t offset, uint8_t (&wrapped)[PIECE_READ])
{
    const uint32_t first = uint16_t(start + offset);
    if (first + PIECE_READ <= 65536)
        return window + first;
    for (uint32_t x = 0; x < PIECE_READ; x++)
        wrapped[x] = window[uint16_t(first + x)];
    return wrapped;
}

} // namespace

AudioPieceScore score_audio_piece(const uint8_t* window, uint16_t start, uint32_t offset,
                                  std::array<uint16_t, 1024>& repeat_table)
{
    // The caller's table holds positions only; the bytes beside them are read from the
    // chunk.
    auto at = [window, start](uint32_t x) { return uint32_t(window[uint16_t(start + x)]); };
    RepeatTable table;
    for (size_t key = 0; key < table.size(); key++) {
        const uint32_t q = repeat_table[key];
        table[key] = q | (at(q) | at(q + 1) << 8) << 16;
    }
    uint8_t wrapped[PIECE_READ];
    const uint8_t* b = piece_in_window(window, start, offset, wrapped);
    SampleBytes samples;
    lay_out_samples(b, samples);
    const PieceSums sums = piece_sums(samples);
    const AudioPieceScore score = {sums.channels, piece_score(sums, count_repeats(b, samples, offset, table))};
    for (size_t key = 0; key < table.size(); key++)
        repeat_table[key] = uint16_t(table[key]);
    return score;
}

bool audio_piece_accepted(uint32_t score, uint32_t run, uint8_t multimedia)
{
    if (multimedia == MULTIMEDIA_FORCED)
        return true;
    return score < SCORE_AUDIO || (run >= 1 && score < SCORE_AFTER_AUDIO) ||
           (run >= LONG_RUN && score < SCORE_IN_LONG_RUN);
}

void clear_audio_state(AudioCoder& audio)
{
    audio.channels = {};
    audio.channel_delta = 0;
    audio.current_channel = 0;
    audio.channel_count = 0;
}

void reset_audio_analyser(AudioCoder& audio)
{
    audio.in_audio = 0;
    audio.audio_run = 0;
}

void load_audio_state(AudioCoder& audio, const std::array<AudioChannelState, AUDIO_MAX_CHANNELS>& records,
                      uint16_t current_channel, int16_t channel_delta, uint16_t channel_count)
{
    audio.channels = records;
    // The decoder's values are always in range (count 1..4, channel below it); anything
    // else is brought into range so that no channel index can leave the four records.
    audio.channel_count = channel_count > AUDIO_MAX_CHANNELS ? AUDIO_MAX_CHANNELS : channel_count;
    audio.current_channel = current_channel < AUDIO_MAX_CHANNELS ? uint8_t(current_channel) : 0;
    audio.channel_delta = channel_delta;
}

void audio_records_from_image(const uint8_t* image, std::array<AudioChannelState, AUDIO_MAX_CHANNELS>& records)
{
    for (auto& r : records) {
        auto word = [&image]() {
            uint16_t v = load_le16(image);
            image += 2;
            return v;
        };
        r.W1 = int16_t(word());
        r.W2 = int16_t(word());
        r.W3 = int16_t(word());
        r.W4 = int16_t(word());
        r.W5 = int16_t(word());
        r.PD1 = int16_t(word());
        r.PD2 = int16_t(word());
        r.PD3 = int16_t(word());
        r.PD4 = int16_t(word());
        r.PrevDelta = int16_t(word());
        for (auto& e : r.ErrSum)
            e = word();
        r.ByteCounter = word();
        r.PrevByte = word();
    }
}

void audio_records_to_image(const std::array<AudioChannelState, AUDIO_MAX_CHANNELS>& records, uint8_t* image)
{
    for (const auto& r : records) {
        auto word = [&image](uint16_t v) {
            store_le16(image, v);
            image += 2;
        };
        word(uint16_t(r.W1));
        word(uint16_t(r.W2));
        word(uint16_t(r.W3));
        word(uint16_t(r.W4));
        word(uint16_t(r.W5));
        word(uint16_t(r.PD1));
        word(uint16_t(r.PD2));
        word(uint16_t(r.PD3));
        word(uint16_t(r.PD4));
        word(uint16_t(r.PrevDelta));
        for (auto e : r.ErrSum)
            word(e);
        word(r.ByteCounter);
        word(r.PrevByte);
    }
}

AudioSegmentList analyse_audio(AudioCoder& audio, const uint8_t* window, uint16_t start, uint32_t count,
                               uint8_t multimedia)
{
    AudioSegmentList list;
    list.count = 0;
    auto add = [&list](uint16_t channels, uint32_t position) {
        if (list.count < AUDIO_SEGMENT_LIMIT)
            list.entries[list.count++] = {channels, uint16_t(position)};
    };
    auto finish = [&list]() {
        list.entries[list.count++] = {0, AUDIO_SEGMENT_END};
        return list;
    };
    if (multimedia == MULTIMEDIA_OFF)
        return finish();

    uint32_t pieces = count > AUDIO_PIECE_SPAN ? (count - AUDIO_PIECE_SPAN - 1) / AUDIO_PIECE_SIZE + 1 : 0;
    if (pieces > MAX_PIECES)
        pieces = MAX_PIECES;

    // Positions are chunk offsets; the table starts empty for every chunk, and 0 (the
    // chunk's first byte) doubles as "no entry". It is cleared when first used: a chunk
    // whose only piece is decided by its sums needs none.
    RepeatTable repeat_table;
    bool table_cleared = false;
    auto repeats_of = [&](const uint8_t* b, const SampleBytes& samples, uint32_t offset) {
        if (!table_cleared)
            repeat_table.fill(0);
        table_cleared = true;
        return count_repeats(b, samples, offset, repeat_table);
    };
    uint16_t kind[MAX_PIECES]; // channel count per piece, 0 = not audio
    for (uint32_t t = 0; t < pieces; t++) {
        const uint32_t offset = t * AUDIO_PIECE_SIZE;
        uint8_t wrapped[PIECE_READ];
        const uint8_t* b = piece_in_window(window, start, offset, wrapped);
        SampleBytes samples;
        lay_out_samples(b, samples);
        const PieceSums sums = piece_sums(samples);
        // The repeat table serves the pieces after this one; for the chunk's last piece
        // the repeats are counted only when its sums leave its class open.
        bool accepted;
        if (t + 1 < pieces || !decided_by_sums(sums, audio.audio_run, multimedia, accepted))
            accepted = audio_piece_accepted(piece_score(sums, repeats_of(b, samples, offset)), audio.audio_run,
                                            multimedia);
        if (accepted) {
            audio.audio_run++;
            kind[t] = sums.channels;
        } else {
            audio.audio_run = 0;
            kind[t] = 0;
        }
    }

    // Only changes of mode are listed. A run of audio pieces takes the channel count most
    // of its pieces have (the smaller on a tie); a run that goes on from the previous
    // chunk adds nothing, so the count changes only after a stretch of non-audio.
    uint32_t t = 0;
    while (t < pieces) {
        if (kind[t] == 0) {
            if (audio.in_audio) {
                add(0, t * AUDIO_PIECE_SIZE);
                audio.in_audio = 0;
            }
            t++;
            continue;
        }
        uint32_t votes[AUDIO_MAX_CHANNELS + 1] = {};
        uint32_t s = t;
        while (s < pieces && kind[s] != 0)
            votes[kind[s++]]++;
        uint16_t u = 1;
        for (uint16_t c = 2; c <= AUDIO_MAX_CHANNELS; c++)
            if (votes[c] > votes[u])
                u = c;
        if (!audio.in_audio) {
            add(u, t * AUDIO_PIECE_SIZE);
            audio.in_audio = 1;
        }
        if (s < pieces) {
            add(0, s * AUDIO_PIECE_SIZE);
            audio.in_audio = 0;
        }
        t = s + 1;
    }
    return finish();
}

void audio_enter_segment(AudioCoder& audio, uint16_t n)
{
    if (n == 0)
        return;
    if (audio.current_channel >= n)
        audio.current_channel = 0;
    audio.channel_count = n;
}

namespace {

// The error sums are the costly part of the coder: eleven absolute values per byte. They
// are therefore not added byte by byte. Each byte of a channel leaves a row (its error d
// and the five terms it would have moved by) in the channel's pending rows; when the
// period ends, and at the end of every call, the rows are summed column by column in
// 16-bit lanes, which the compiler turns into SIMD code (eight rows per instruction), and
// added to ErrSum. The sums wrap modulo 65536 either way, so the result is the byte-by-byte
// result as long as no single |d +- term| leaves the 16-bit range (see narrow_state).
//
// Row r holds the channel's byte r of its period (ByteCounter mod 32 before the step);
// rows not written hold zeros, which add nothing to any sum.
struct PendingRows {
    int16_t d[AUDIO_WEIGHT_PERIOD];       // 8 * the delta byte as a signed byte, -1024..1016
    int16_t term[5][AUDIO_WEIGHT_PERIOD]; // PD1, PD2, PD3, PD4 and the channel delta there
};

inline uint16_t magnitude16(int16_t v) { return uint16_t(v < 0 ? -v : v); }

// ErrSum[0] += |d|, ErrSum[2k + 1] += |d - term k|, ErrSum[2k + 2] += |d + term k|, over
// the 32 rows.
void add_period_sums(AudioChannelState& s, const PendingRows& rows)
{
    // One short reduction per sum (a loop over the rows), the shape the compiler
    // vectorises.
    uint16_t sum = 0;
    for (uint32_t r = 0; r < AUDIO_WEIGHT_PERIOD; r++)
        sum = uint16_t(sum + magnitude16(rows.d[r]));
    s.ErrSum[0] = uint16_t(s.ErrSum[0] + sum);
    for (uint32_t k = 0; k < 5; k++) {
        uint16_t down = 0, up = 0;
        for (uint32_t r = 0; r < AUDIO_WEIGHT_PERIOD; r++) {
            const int16_t d = rows.d[r];
            const int16_t x = rows.term[k][r];
            down = uint16_t(down + magnitude16(int16_t(d - x)));
            up = uint16_t(up + magnitude16(int16_t(d + x)));
        }
        s.ErrSum[2 * k + 1] = uint16_t(s.ErrSum[2 * k + 1] + down);
        s.ErrSum[2 * k + 2] = uint16_t(s.ErrSum[2 * k + 2] + up);
    }
}

// The same for pending rows, which are cleared.
void add_pending_sums(AudioChannelState& s, PendingRows& rows)
{
    add_period_sums(s, rows);
    rows = {};
}

// The terms are signed byte differences of the channel's bytes (PD1, PrevDelta and the
// channel delta -128..127, PD2 to PD4 -255..255), so |d +- term| stays below 1300. Only a
// record loaded from elsewhere can hold larger values, for at most four bytes per channel.
// The row sums are exact while every stored delta is at most 15000 in magnitude: the
// largest term is then 30000, and |d +- term| at most 31024.
constexpr int NARROW_LIMIT = 15000;

inline bool narrow(int v) { return v >= -NARROW_LIMIT && v <= NARROW_LIMIT; }

bool narrow_state(const AudioCoder& audio)
{
    bool ok = narrow(audio.channel_delta);
    for (const AudioChannelState& s : audio.channels)
        ok = ok && narrow(s.PD1) && narrow(s.PD2) && narrow(s.PD3) && narrow(s.PD4) && narrow(s.PrevDelta);
    return ok;
}

// The predictor's step for the byte c of channel s, with cd the channel delta: the
// history moves on, and the prediction error (the delta byte) is returned.
inline uint8_t predict(AudioChannelState& s, int16_t cd, uint8_t c)
{
    const uint8_t predicted = audio_prediction(s, cd);
    const uint8_t old = uint8_t(s.PrevByte);
    s.PrevByte = c;
    s.PrevDelta = int8_t(uint8_t(c - old));
    return uint8_t(predicted - c);
}

// One byte with its error sums added at once in full width, for a record outside the
// narrow range.
uint8_t wide_step(AudioChannelState& s, int16_t cd, uint8_t c)
{
    const uint8_t delta = predict(s, cd, c);
    audio_add_error_sums(s, 8 * int8_t(delta), cd);
    if (s.ByteCounter % AUDIO_WEIGHT_PERIOD == 0)
        audio_move_weight(s);
    return delta;
}

// Bytes of one stretch handled per round: the channel deltas of a round are kept on the
// stack.
constexpr uint32_t ROUND_SIZE = 4096;

// One byte of a channel whose rows are pending (a weight period begun or ended elsewhere).
uint8_t row_step(AudioChannelState& s, PendingRows& rows, uint8_t c, int16_t cd)
{
    const uint32_t row = s.ByteCounter % AUDIO_WEIGHT_PERIOD;
    const uint8_t delta = predict(s, cd, c);
    rows.d[row] = int16_t(8 * int8_t(delta));
    rows.term[0][row] = s.PD1;
    rows.term[1][row] = s.PD2;
    rows.term[2][row] = s.PD3;
    rows.term[3][row] = s.PD4;
    rows.term[4][row] = cd;
    if (row == AUDIO_WEIGHT_PERIOD - 1) {
        add_pending_sums(s, rows);
        audio_move_weight(s);
    }
    return delta;
}

// A whole weight period of one channel (ByteCounter a multiple of 32 on entry): 32 bytes
// stride apart at in, their channel deltas at the same offsets in cds, the tokens 2 *
// stride apart at out. Within a period the weights stand still, and every other input of
// the predictions is a difference of the channel's own bytes, so the 32 predictions are
// computed side by side in 16-bit lanes (all of their arithmetic wraps at 16 bits), like
// the error sums after them. The stride (the channel count) is a template parameter so
// that the gathers and scatters are compiled for it.
template <uint32_t stride>
void code_period(AudioChannelState& s, const uint8_t* in, const int16_t* cds, uint8_t* out, uint8_t kind)
{
    constexpr uint32_t P = AUDIO_WEIGHT_PERIOD;
    // x[k + 1] is byte k and x[0] the byte before it. a[k + 2] is the change of byte k
    // (its PrevDelta); a[0] and a[1] are PD1 and PrevDelta before the period, so that
    // PD1 at byte k is a[k + 1]. b[k + 3] is PD2 at byte k, b[1] and b[2] are PD3 and PD2
    // before the period, so that PD3 and PD4 at byte k are b[k + 2] and b[k + 1].
    int16_t x[P + 1], a[P + 2], b[P + 3];
    PendingRows rows;
    x[0] = uint8_t(s.PrevByte);
    for (uint32_t k = 0; k < P; k++) {
        x[k + 1] = in[k * stride];
        rows.term[4][k] = cds[k * stride];
    }
    a[0] = s.PD1;
    a[1] = s.PrevDelta;
    for (uint32_t k = 0; k < P; k++)
        a[k + 2] = int8_t(uint8_t(x[k + 1] - x[k]));
    b[0] = 0;
    b[1] = s.PD3;
    b[2] = s.PD2;
    for (uint32_t k = 0; k < P; k++)
        b[k + 3] = int16_t(a[k + 1] - a[k]);

    const int16_t W1 = s.W1, W2 = s.W2, W3 = s.W3, W4 = s.W4, W5 = s.W5;
    uint8_t delta[P];
    for (uint32_t k = 0; k < P; k++) {
        const uint16_t p = uint16_t(8 * x[k] + W1 * a[k + 1] + W2 * b[k + 3] + W3 * b[k + 2] + W4 * b[k + 1] +
                                    W5 * rows.term[4][k]);
        delta[k] = uint8_t(uint8_t(p >> 3) - x[k + 1]);
        rows.d[k] = int16_t(8 * int8_t(delta[k]));
        rows.term[0][k] = a[k + 1];
        rows.term[1][k] = b[k + 3];
        rows.term[2][k] = b[k + 2];
        rows.term[3][k] = b[k + 1];
    }
    for (uint32_t k = 0; k < P; k++) {
        out[2 * k * stride] = kind;
        out[2 * k * stride + 1] = delta[k];
    }

    s.ByteCounter = uint16_t(s.ByteCounter + P);
    s.PrevByte = uint16_t(x[P]);
    s.PrevDelta = a[P + 1];
    s.PD1 = a[P];
    s.PD2 = b[P + 2];
    s.PD3 = b[P + 1];
    s.PD4 = b[P];
    add_period_sums(s, rows);
    audio_move_weight(s);
}

// Codes the bytes of one channel within a round: count bytes, `stride` bytes apart, at
// in[0], in[stride], ...; cds holds the channel delta in force before each of them (at
// the same offsets) and out receives the tokens (2 bytes per byte of the round, so these
// go 2 * stride apart). Whole weight periods go through code_period, the bytes before
// the first and after the last one through the pending rows.
void code_channel(AudioChannelState& s, PendingRows& rows, const uint8_t* in, const int16_t* cds,
                  uint32_t count, uint32_t stride, uint8_t* out, uint8_t kind)
{
    using Period = void (*)(AudioChannelState&, const uint8_t*, const int16_t*, uint8_t*, uint8_t);
    constexpr Period periods[AUDIO_MAX_CHANNELS] = {code_period<1>, code_period<2>, code_period<3>, code_period<4>};
    const Period period = periods[(stride - 1) & 3];
    for (uint32_t i = 0; i < count;) {
        if (s.ByteCounter % AUDIO_WEIGHT_PERIOD == 0 && count - i >= AUDIO_WEIGHT_PERIOD) {
            period(s, in + i * stride, cds + i * stride, out + 2 * i * stride, kind);
            i += AUDIO_WEIGHT_PERIOD;
        } else {
            out[2 * i * stride] = kind;
            out[2 * i * stride + 1] = row_step(s, rows, in[i * stride], cds[i * stride]);
            i++;
        }
    }
}

} // namespace

void audio_code_bytes(AudioCoder& audio, const uint8_t* bytes, uint32_t count, uint8_t* tokens)
{
    const uint16_t channel_count = audio.channel_count;
    auto next_channel = [channel_count](uint8_t channel) {
        const uint8_t next = uint8_t(channel + 1);
        return next >= channel_count ? uint8_t(0) : next;
    };

    // A record holding values the coder never makes, or a current channel outside the
    // cycle of the channel count, goes one byte at a time until its history consists of
    // its own bytes and the channels take turns 0, 1, .., n - 1 (a count of 0 acts as 1).
    // A count above 4, which no segment sets, goes byte by byte throughout.
    const uint16_t n = channel_count == 0 ? 1 : channel_count;
    for (; count > 0 && (n > AUDIO_MAX_CHANNELS || !narrow_state(audio) || audio.current_channel >= n); count--) {
        const uint8_t channel = audio.current_channel;
        AudioChannelState& s = audio.channels[channel & 3];
        const uint8_t delta = wide_step(s, audio.channel_delta, *bytes++);
        audio.channel_delta = s.PrevDelta;
        *tokens++ = uint8_t(TOKEN_AUDIO_BYTE + channel);
        *tokens++ = delta;
        audio.current_channel = next_channel(channel);
    }
    if (count == 0)
        return;

    // The channels take turns, and the channel delta before a byte is the change of the
    // byte before it against the previous byte of that byte's channel, a function of the
    // input alone. So each round first works out the channel deltas of its bytes and then
    // codes one channel after the other: the channels' records are independent, and a
    // channel's whole weight periods are then computed side by side (code_period).
    PendingRows rows[AUDIO_MAX_CHANNELS] = {};
    uint8_t first = audio.current_channel; // channel of the round's first byte
    int16_t cd = audio.channel_delta;
    for (uint32_t done = 0; done < count;) {
        const uint32_t size = std::min(count - done, ROUND_SIZE);
        const uint8_t* in = bytes + done;
        int16_t cds[ROUND_SIZE];
        cds[0] = cd;
        for (uint32_t j = 1; j < size && j <= n; j++) // the previous byte is the record's
            cds[j] = int8_t(uint8_t(in[j - 1] - audio.channels[(first + j - 1) % n].PrevByte));
        // In blocks of 32 (a loop count the compiler vectorises), then one by one.
        uint32_t j = n + 1;
        for (; j + 32 <= size; j += 32) {
            const uint8_t* const before = in + (j - 1); // the byte before cds[j] ..
            const uint8_t* const older = before - n;    // .. and its channel's previous byte
            int16_t* const out = cds + j;
            for (uint32_t i = 0; i < 32; i++)
                out[i] = int8_t(uint8_t(before[i] - older[i]));
        }
        for (; j < size; j++)
            cds[j] = int8_t(uint8_t(in[j - 1] - in[j - 1 - n]));
        const uint32_t last = size - 1;
        cd = int8_t(uint8_t(in[last] - (last >= n ? in[last - n] : audio.channels[(first + last) % n].PrevByte)));

        for (uint32_t k = 0; k < n && k < size; k++) {
            const unsigned ch = (first + k) % n;
            code_channel(audio.channels[ch], rows[ch], in + k, cds + k, (size - k + n - 1) / n, n,
                         tokens + 2 * (done + k), uint8_t(TOKEN_AUDIO_BYTE + ch));
        }
        first = uint8_t((first + size) % n);
        done += size;
    }

    for (unsigned ch = 0; ch < n; ch++)
        add_pending_sums(audio.channels[ch], rows[ch]);
    audio.current_channel = first;
    audio.channel_delta = cd;
}

AudioByte audio_step(AudioCoder& audio, uint8_t c)
{
    uint8_t token[2];
    audio_code_bytes(audio, &c, 1, token);
    return {uint8_t(token[0] - TOKEN_AUDIO_BYTE), token[1]};
}
