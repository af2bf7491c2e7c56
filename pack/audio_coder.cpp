// Audio analysis (which pieces of a chunk are sound, with how many channels) and the
// audio coder (the per-channel predictor that turns bytes into delta bytes).
#include "pack/audio_coder.h"

#include "host/bytes.h"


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

// The difference of two bytes as a signed byte, -128..127.
inline int byte_diff(int a, int b) { return int8_t(uint8_t(a - b)); }
inline uint32_t magnitude(int v) { return uint32_t(v < 0 ? -v : v); }

// abs(e - f) when the two differences point in opposite directions (a turn of the
// signal), else nothing. Smooth audio turns rarely and by little at its channel spacing.
inline uint32_t turn(int e, int f)
{
    return ((e > 0 && f < 0) || (e < 0 && f > 0)) ? magnitude(e - f) : 0;
}

// The sums of one piece. b points at the piece's first byte with PIECE_READ readable
// bytes; offset is the piece's offset in the chunk (the repeat table holds chunk offsets)
// and at(x) reads the chunk byte at offset x for the repeat test's look back.
template <typename ChunkByte>
AudioPieceScore score_piece(const uint8_t* b, uint32_t offset, std::array<uint16_t, 1024>& repeat_table,
                            const ChunkByte& at)
{
    // Sn: how much the signal moves over n bytes; the channel count n makes it smallest,
    // since the bytes of one channel lie n apart. Rn: how much it turns at that spacing.
    // Each sum is kept per lane (position mod n) so that one noisy lane (the low bytes of
    // 16-bit samples, say) cannot hide a smooth one.
    uint32_t s1 = 0, s2[2] = {}, s3[3] = {}, s4[4] = {};
    uint32_t r1 = 0, r2[2] = {}, r3[3] = {}, r4[4] = {};
    uint32_t repeats = 0;
    int k = 0; // sample number mod 3
    for (uint32_t group = 0; group < AUDIO_PIECE_SPAN; group += 16) {
        for (uint32_t lane = 0; lane < 4; lane++) {
            const uint8_t* x = b + group + lane;
            int d1 = byte_diff(x[1], x[0]);
            int d2 = byte_diff(x[2], x[0]);
            int d3 = byte_diff(x[3], x[0]);
            int d4 = byte_diff(x[4], x[0]);
            s1 += magnitude(d1);
            s2[lane & 1] += magnitude(d2);
            s3[k] += magnitude(d3);
            s4[lane] += magnitude(d4);
            r1 += turn(d1, byte_diff(x[2], x[1]));
            r2[lane & 1] += turn(d2, byte_diff(x[4], x[2]));
            r3[k] += turn(d3, byte_diff(x[6], x[3]));
            r4[lane] += turn(d4, byte_diff(x[8], x[4]));

            uint16_t j = uint16_t(offset + group + lane);
            unsigned key = (unsigned(x[0]) * 4) ^ x[1] ^ x[2];
            uint16_t q = repeat_table[key];
            repeat_table[key] = j;
            if (q != 0 && q < j && at(q + 1) == x[1] && at(q) == x[0])
                repeats++;

            k = k == 2 ? 0 : k + 1;
        }
    }

    auto min2 = [](uint32_t a, uint32_t c) { return a < c ? a : c; };
    const uint32_t t[5] = {0, s1, s2[0] + s2[1], s3[0] + s3[1] + s3[2], s4[0] + s4[1] + s4[2] + s4[3]};
    const uint32_t u[5] = {0, r1, min2(r2[0], r2[1]), min2(min2(r3[0], r3[1]), r3[2]),
                           min2(min2(r4[0], r4[1]), min2(r4[2], r4[3]))};
    uint16_t n = 1;
    for (uint16_t c = 2; c <= AUDIO_MAX_CHANNELS; c++)
        if (t[c] < t[n])
            n = c;
    uint32_t score = n * u[n] * u[n] + REPEAT_PENALTY * repeats;
    if (n * t[n] < QUIET && repeats < FEW_REPEATS)
        score /= 4;
    return {n, score};
}

// Scores the piece at chunk offset `offset`, reading the window circularly.
AudioPieceScore score_in_window(const uint8_t* window, uint16_t start, uint32_t offset,
                                std::array<uint16_t, 1024>& repeat_table)
{
    auto at = [window, start](uint32_t x) { return window[uint16_t(start + x)]; };
    uint32_t first = uint16_t(start + offset);
    if (first + PIECE_READ <= 65536)
        return score_piece(window + first, offset, repeat_table, at);
    // The piece's reads run past the end of the window into its start.
    uint8_t wrapped[PIECE_READ];
    for (uint32_t x = 0; x < PIECE_READ; x++)
        wrapped[x] = at(offset + x);
    return score_piece(wrapped, offset, repeat_table, at);
}

} // namespace

AudioPieceScore score_audio_piece(const uint8_t* window, uint16_t start, uint32_t offset,
                                  std::array<uint16_t, 1024>& repeat_table)
{
    return score_in_window(window, start, offset, repeat_table);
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

void load_audio_state(AudioCoder& audio, const std::array<AudioEncoderChannel, AUDIO_MAX_CHANNELS>& records,
                      uint16_t current_channel, int16_t channel_delta, uint16_t channel_count)
{
    audio.channels = records;
    // The decoder's values are always in range (count 1..4, channel below it); anything
    // else is brought into range so that no channel index can leave the four records.
    audio.channel_count = channel_count > AUDIO_MAX_CHANNELS ? AUDIO_MAX_CHANNELS : channel_count;
    audio.current_channel = current_channel < AUDIO_MAX_CHANNELS ? uint8_t(current_channel) : 0;
    audio.channel_delta = channel_delta;
}

void audio_records_from_image(const uint8_t* image, std::array<AudioEncoderChannel, AUDIO_MAX_CHANNELS>& records)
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

void audio_records_to_image(const std::array<AudioEncoderChannel, AUDIO_MAX_CHANNELS>& records, uint8_t* image)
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
    // chunk's first byte) doubles as "no entry".
    std::array<uint16_t, 1024> repeat_table{};
    uint16_t kind[MAX_PIECES]; // channel count per piece, 0 = not audio
    for (uint32_t t = 0; t < pieces; t++) {
        AudioPieceScore r = score_in_window(window, start, t * AUDIO_PIECE_SIZE, repeat_table);
        if (audio_piece_accepted(r.score, audio.audio_run, multimedia)) {
            audio.audio_run++;
            kind[t] = r.channels;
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

AudioByte audio_step(AudioCoder& audio, uint8_t c)
{
    uint8_t channel = audio.current_channel;
    AudioEncoderChannel& s = audio.channels[channel & 3];
    const int16_t cd = audio.channel_delta;

    s.ByteCounter++;
    s.PD4 = s.PD3;
    s.PD3 = s.PD2;
    s.PD2 = int16_t(s.PrevDelta - s.PD1);
    s.PD1 = s.PrevDelta;

    uint8_t old = uint8_t(s.PrevByte);
    s.PrevByte = c;
    s.PrevDelta = int8_t(uint8_t(c - old));

    // 16-bit sum with wrap-around; its bits 3..10 are the prediction whether the shift
    // is taken as signed or unsigned.
    uint16_t p = uint16_t(8 * old + s.W1 * s.PD1 + s.W2 * s.PD2 + s.W3 * s.PD3 + s.W4 * s.PD4 + s.W5 * cd);
    uint8_t predicted = uint8_t(p >> 3);
    uint8_t delta = uint8_t(predicted - c);

    // How the error would have looked had each weight been one step higher or lower;
    // every 32 bytes the best of these moves is made.
    int d = 8 * int8_t(delta);
    auto add = [&s](int i, int v) { s.ErrSum[i] = uint16_t(s.ErrSum[i] + magnitude(v)); };
    add(0, d);
    add(1, d - s.PD1);
    add(2, d + s.PD1);
    add(3, d - s.PD2);
    add(4, d + s.PD2);
    add(5, d - s.PD3);
    add(6, d + s.PD3);
    add(7, d - s.PD4);
    add(8, d + s.PD4);
    add(9, d - cd);
    add(10, d + cd);

    audio.channel_delta = s.PrevDelta;

    if (s.ByteCounter % 32 == 0) {
        int best = 0;
        for (int i = 1; i < 11; i++)
            if (s.ErrSum[i] < s.ErrSum[best])
                best = i;
        s.ErrSum = {};
        int16_t* weight[5] = {&s.W1, &s.W2, &s.W3, &s.W4, &s.W5};
        if (best != 0) {
            int16_t& w = *weight[(best - 1) / 2];
            if (best & 1) {
                if (w >= -16)
                    w--;
            } else if (w < 16) {
                w++;
            }
        }
    }

    uint8_t next = uint8_t(channel + 1);
    audio.current_channel = next >= audio.channel_count ? 0 : next;
    return {channel, delta};
}
