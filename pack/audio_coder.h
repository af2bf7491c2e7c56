// Audio (multimedia) analysis and coding for the packer.
//
// Sound samples compress badly as LZ matches but well as prediction errors. The packer
// therefore looks at every chunk it reads, splits it into 2048-byte pieces, and decides
// for each piece whether it looks like audio with 1 to 4 interleaved channels. Where the
// mode changes, the driver ends the current block and starts an audio block (or an LZ
// block again); inside an audio block every byte goes through `audio_step`, which runs
// the adaptive linear predictor of its channel and yields the prediction error, the delta
// byte that the block coder writes with that channel's Huffman table.
//
// The predictor is the decoder's, run the other way round: after each byte both sides hold
// identical `AudioChannelState` records (codec/audio_predictor.h), channel delta and current
// channel. Nothing here may change without the decoder changing in step.
//
// Two lifetimes meet in one record, `AudioCoder`:
//   - the coder part (the four channel records, the channel delta, the current channel
//     and the channel count) lives as long as the packed stream: `clear_audio_state` at a
//     non-solid start, kept across the files of a solid stream, or taken over from the
//     decoder with `load_audio_state` when a solid archive is extended;
//   - the analyser part (the in-audio flag and the audio run counter) lives for one file:
//     `reset_audio_analyser` before each file (the driver calls it at the start of
//     `compress_file`, where the block coder is reset for the file).
//
// The driver's side of the seam (match_finder.cpp), per file, per read and per byte:
//
//     reset_audio_analyser(audio);                  // before each file
//     clear_audio_state(audio);                     // at a non-solid start
//     // after each read of n bytes at window position fill:
//     AudioSegmentList list = analyse_audio(audio, window, fill, n, multimedia);
//     //   positions are relative to fill (add it), except the terminator's AUDIO_SEGMENT_END
//     // acting on an entry with channel count k (1..4; 0 leaves audio mode):
//     audio_enter_segment(audio, k);                // then end the block, TOKEN_AUDIO_MODE k
//     // for each byte of an audio segment, at window position p:
//     AudioByte b = audio_step(audio, window[p]);
//     //   append TOKEN_AUDIO_BYTE + b.channel with b.delta, insert p into the match finder
//     // or, for a stretch of count bytes at once (the same tokens, written to tokens):
//     audio_code_bytes(audio, window + p, count, tokens);
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/audio_predictor.h"

// Values of the multimedia setting (`Options.multimedia`). Only 0 and 2 are tested for:
// any other value (the shell's toggle can make 3 out of 2) means automatic.
constexpr uint8_t MULTIMEDIA_OFF = 0;
constexpr uint8_t MULTIMEDIA_AUTO = 1;
constexpr uint8_t MULTIMEDIA_FORCED = 2;

constexpr int AUDIO_MAX_CHANNELS = 4;

// The analyser classifies the chunk in pieces of 2048 bytes, of which it looks at the
// first 2000; a piece exists only when its 2000 bytes lie inside the chunk with at least
// one byte to spare (offset + 2000 < count).
constexpr uint32_t AUDIO_PIECE_SIZE = 2048;
constexpr uint32_t AUDIO_PIECE_SPAN = 2000;

// At most this many segment entries are produced per chunk; a terminator follows them.
constexpr int AUDIO_SEGMENT_LIMIT = 31;
// Position of the terminator (its channel count is 0).
constexpr uint16_t AUDIO_SEGMENT_END = 0xFFFF;

// Size of the image of the four channel records: 4 records of 23 little-endian words.
constexpr size_t AUDIO_STATE_IMAGE_SIZE = 4 * 23 * 2;

// One change of mode in a chunk: from `position` on (relative to the start of the chunk,
// a multiple of 2048) the data is audio with `channels` channels, or not audio (0).
struct AudioSegment {
    uint16_t channels;
    uint16_t position;
};

// The changes of mode in one chunk, in order. entries[count - 1] is always the
// terminator (channel count 0, position AUDIO_SEGMENT_END); count is 1..32.
struct AudioSegmentList {
    std::array<AudioSegment, AUDIO_SEGMENT_LIMIT + 1> entries;
    uint16_t count;
};

// Audio state of one packed stream.
struct AudioCoder {
    // Coder: per stream (or per solid chain).
    std::array<AudioChannelState, AUDIO_MAX_CHANNELS> channels;
    int16_t channel_delta;    // the last `PrevDelta` computed, over all channels
    uint8_t current_channel;  // channel of the next byte, 0..3
    uint16_t channel_count;   // of the current audio segment, 1..4 (0 before the first)

    // Analyser: per file.
    uint16_t in_audio;        // the last entry produced opened an audio segment
    uint32_t audio_run;       // consecutive pieces classified as audio, across chunks
};

// What `audio_step` produced: the delta byte to code with the table of `channel`.
struct AudioByte {
    uint8_t channel;
    uint8_t delta;
};

// The four channel records, the channel delta, the current channel and the channel count
// become 0. At a non-solid start.
void clear_audio_state(AudioCoder& audio);

// The analyser starts a file in its non-audio state (flag and run counter 0).
void reset_audio_analyser(AudioCoder& audio);

// Takes over the decoder's audio state after the old data of a solid archive has been
// decoded, so that the next file continues the same predictors. (A channel count above 4
// or a channel above 3, which the decoder never holds, are brought into range.)
void load_audio_state(AudioCoder& audio, const std::array<AudioChannelState, AUDIO_MAX_CHANNELS>& records,
                      uint16_t current_channel, int16_t channel_delta, uint16_t channel_count);

// The decoder keeps the four records as one 184-byte block of little-endian words.
void audio_records_from_image(const uint8_t* image, std::array<AudioChannelState, AUDIO_MAX_CHANNELS>& records);
void audio_records_to_image(const std::array<AudioChannelState, AUDIO_MAX_CHANNELS>& records, uint8_t* image);

// Classifies the count bytes just read, which lie in the 64 KB circular window from
// position start on, and returns the changes of mode among them. The statistics of a
// piece read up to 8 bytes past its 2000; near the end of the chunk those are the window
// bytes that follow (wrapping at the end of the window), whatever they hold. With the
// multimedia setting 0 the list is the terminator alone and the state is untouched.
AudioSegmentList analyse_audio(AudioCoder& audio, const uint8_t* window, uint16_t start, uint32_t count,
                               uint8_t multimedia);

// The two stages of a piece's classification, for tests and tools.
//
// Scores the piece at offset `offset` of the chunk that starts at window position start:
// the channel count n with the smallest sum of differences at distance n, and the score
// X = n * Un * Un + 120000 * repeats (divided by 4 for a quiet piece with few repeats).
// repeat_table holds the chunk positions of earlier samples by their three-byte key; a
// chunk starts with it all 0. The piece lies inside its chunk: offset + 2000 < 65536.
struct AudioPieceScore {
    uint16_t channels;
    uint32_t score;
};
AudioPieceScore score_audio_piece(const uint8_t* window, uint16_t start, uint32_t offset,
                                  std::array<uint16_t, 1024>& repeat_table);
// Whether a piece of the given score is audio, after `run` consecutive audio pieces.
bool audio_piece_accepted(uint32_t score, uint32_t run, uint8_t multimedia);

// An audio segment with n channels (1..4) begins: the current channel starts again at 0
// when it is not below n, as the decoder does when it reads an audio table header, and n
// becomes the channel count. n = 0 (leaving audio) changes nothing: the decoder keeps its
// current channel through LZ blocks, and so must the coder.
void audio_enter_segment(AudioCoder& audio, uint16_t n);

// Codes the byte c of the current channel: updates that channel's predictor, the channel
// delta and the current channel, and returns the channel and its delta byte. The caller
// appends the token and inserts the byte's position into the match finder.
AudioByte audio_step(AudioCoder& audio, uint8_t c);

// Codes count bytes of the current segment, exactly as count calls of audio_step would,
// and writes each byte's token to tokens: TOKEN_AUDIO_BYTE + channel, then the delta
// byte (2 * count bytes). The driver codes a stretch of audio this way.
void audio_code_bytes(AudioCoder& audio, const uint8_t* bytes, uint32_t count, uint8_t* tokens);
