// A plain decoder of the 2.0 method, kept beside the tests to check the fast decoder of
// unpack/unpack20.cpp against. Everything here is written the slow and obvious way: the
// bit reader takes one bit at a time out of the 8192-byte input buffer, a symbol is found
// by walking the limits of its table, the compact window is a 64 KB circle written byte by
// byte, and the large-dictionary history is the current window plus a list of the previous
// 64 KB passes. It keeps the same stream state as the fast decoder (input buffer with its
// stale bytes, tables, previous lengths, audio state, rings) so that solid chains decode
// the same way, but it has no flush thresholds, no suspension and no channels: it collects
// every byte it produces.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <vector>

namespace reference20 {

struct Table {
    uint16_t count = 0;
    std::array<uint16_t, 16> limit{};
    std::array<uint16_t, 16> first{};
    std::array<uint16_t, 1028> list{}; // only the first `count` entries are used
};

struct Channel {
    int16_t w[5]{};
    int16_t pd[4]{};
    int16_t prev_delta = 0;
    uint16_t err[11]{};
    uint16_t byte_counter = 0;
    uint16_t prev_byte = 0;
};

// The audio predictor written out plainly: the byte that the prediction error delta gives
// on channel c, with the record and the channel delta cd moved on past it (the tests of the
// audio coder check its records against this one).
uint8_t predict_byte(Channel& c, int16_t& cd, uint8_t delta);

struct State {
    // Input buffer and its positions.
    std::array<uint8_t, 8192> in{};
    int pos = 0;
    int bit = 0;
    int top = 0;
    bool ended = false; // a read of this file returned nothing

    Table bitlen, main, dist, rep;
    std::array<Table, 4> audio;
    std::array<uint8_t, 1028> prev{};
    int audio_mode = 0;
    int channels = 1;
    int cur_channel = 0;
    int16_t channel_delta = 0;
    std::array<Channel, 4> chan{};

    // Window shared by both forms.
    std::array<uint8_t, 65536> window{};
    uint16_t wp = 0;

    // Compact form.
    uint16_t ring16[4]{};
    uint16_t ring16_count = 0;
    uint16_t last_len16 = 0;
    uint16_t last_dist16 = 0;

    // Large-dictionary form.
    uint32_t ring32[4]{};
    uint16_t ring32_count = 0;
    uint16_t last_len32 = 0;
    uint32_t last_dist32 = 0;
    std::deque<std::vector<uint8_t>> pages; // pages[0] is the pass before the current one
};

// Decodes one file of unpacked size `size` from `packed` (delivered in reads of at most the
// requested size). `paged` selects the large-dictionary form. Returns every byte produced,
// including the bytes of a last match that passes the size. `stalled` is set when the file
// ended through the bound on steps without output past the end of the data. Reads deliver
// at most `read_chunk` bytes each.
std::vector<uint8_t> decode(State& s, bool paged, bool solid, uint32_t size,
                            const std::vector<uint8_t>& packed, bool* stalled = nullptr,
                            int read_chunk = 1 << 30);

} // namespace reference20
