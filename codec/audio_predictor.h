// The audio predictor of the 2.0 method, which the decoder (unpack/) and the audio coder
// (pack/) run in step: the only thing the two codecs share, so it is here rather than in
// either of them.
//
// Each channel predicts its next byte from its last byte and a weighted sum of its recent
// changes plus the change of the byte before (of whichever channel: the channel delta). The
// coder sends the prediction error, the decoder adds it back; both then update the same
// record, so after every byte their records are equal. Every 32 bytes of a channel one of
// its five weights moves one step: the one whose move would have made the errors of those
// bytes smallest. All arithmetic wraps at 16 bits, as stored streams rely on.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

// The predictor of one channel: 23 words in this order, which is the order of the 184-byte
// image of the four records (audio_records_to_image in pack/audio_coder.h).
struct AudioChannelState {
    int16_t W1 = 0, W2 = 0, W3 = 0, W4 = 0, W5 = 0; // weights of the five terms, kept in -17..16
    int16_t PD1 = 0, PD2 = 0, PD3 = 0, PD4 = 0;     // the last change, its change, two older ones
    int16_t PrevDelta = 0;                          // change of the channel's last byte, signed byte
    std::array<uint16_t, 11> ErrSum{};              // error of each weight move, over the period
    uint16_t ByteCounter = 0;                       // bytes of this channel; weights move every 32
    uint16_t PrevByte = 0;                          // the channel's last byte, 0..255
};

// The weights move once every this many bytes of a channel.
constexpr uint32_t AUDIO_WEIGHT_PERIOD = 32;

// The history of channel c moves on by one byte (ByteCounter and the PD terms), and the
// prediction of that byte is returned; cd is the channel delta. The 16-bit sum wraps; its
// bits 3..10 are the prediction whether the shift is taken as signed or unsigned.
inline uint8_t audio_prediction(AudioChannelState& c, int16_t cd)
{
    c.ByteCounter++;
    c.PD4 = c.PD3;
    c.PD3 = c.PD2;
    c.PD2 = int16_t(c.PrevDelta - c.PD1);
    c.PD1 = c.PrevDelta;
    const uint16_t p = uint16_t(8 * uint8_t(c.PrevByte) + c.W1 * c.PD1 + c.W2 * c.PD2 + c.W3 * c.PD3 +
                                c.W4 * c.PD4 + c.W5 * cd);
    return uint8_t(p >> 3);
}

// Adds one byte's errors to the sums, after audio_prediction: d is 8 times the prediction
// error as a signed byte, cd the channel delta the prediction used. Sum 0 is the error as it
// was; sums 2k + 1 and 2k + 2 are the errors had weight k + 1 been one step lower or higher
// (the term it multiplies is PD1 .. PD4, then cd).
inline void audio_add_error_sums(AudioChannelState& c, int d, int cd)
{
    auto add = [&c](int k, int v) { c.ErrSum[size_t(k)] = uint16_t(c.ErrSum[size_t(k)] + (v < 0 ? -v : v)); };
    add(0, d);
    add(1, d - c.PD1);
    add(2, d + c.PD1);
    add(3, d - c.PD2);
    add(4, d + c.PD2);
    add(5, d - c.PD3);
    add(6, d + c.PD3);
    add(7, d - c.PD4);
    add(8, d + c.PD4);
    add(9, d - cd);
    add(10, d + cd);
}

// The end of a weight period: the move with the smallest error sum (the first of equal ones)
// is made, and the sums start again. Sum 0 is "no move"; sums 2k + 1 and 2k + 2 move weight
// k + 1 one step down or up, within -17..16. Written without branches on the sums, which
// follow the signal and mispredict.
inline void audio_move_weight(AudioChannelState& c)
{
    int best = 0;
    uint16_t best_sum = c.ErrSum[0];
    for (int i = 1; i < 11; i++) {
        const bool smaller = c.ErrSum[size_t(i)] < best_sum;
        best_sum = smaller ? c.ErrSum[size_t(i)] : best_sum;
        best = smaller ? i : best;
    }
    c.ErrSum = {};
    // Sums 2k + 1 and 2k + 2 belong to weight k + 1; "no move" gets a spare to move.
    int16_t spare = 0;
    int16_t* weight[6] = {&spare, &c.W1, &c.W2, &c.W3, &c.W4, &c.W5};
    int16_t& w = *weight[(best + 1) / 2];
    const int down = (best & 1) && w >= -16;
    const int up = !(best & 1) && w < 16;
    w = int16_t(w + up - down);
}
