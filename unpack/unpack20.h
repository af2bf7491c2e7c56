// Decoder of the 2.0 method: LZ77 with Huffman-coded symbols whose code tables travel in the
// stream, and an audio mode that codes bytes as prediction errors of a per-channel linear
// predictor.
//
// Two entry points share one stream record and differ only in how far back a match may
// reach and how output leaves the window:
//
//   Unpack20Compact  a 64 KB circular window and 16-bit distances; hands out the window
//                    whenever fewer than 270 bytes of room are left before the unflushed
//                    bytes, and can return after such a flush (suspension) to be resumed.
//   Unpack20Paged    the same window plus the 16 previous 64 KB passes, distances up to
//                    1 MB; hands out each 64 KB pass when the write position wraps.
//
// Both read packed bytes through the caller's read channel and hand decoded bytes to the
// caller's write channel; the caller deciphers, counts, checksums and caps on the way.
//
// Usage (one archive, files in order):
//
//   auto st = std::make_unique<Unpack20State>();
//   UnpackIo io;
//   io.read = my_read; io.write = my_write; io.context = &my_channels;
//   for each 2.0 file:
//       io.RemainingOutput = unp_size;
//       io.UnpackSuspended = 0;
//       io.UnpackAborted = 0;
//       Unpack20Compact(*st, io, (flags & 0x10) != 0);   // or Unpack20Paged
//   ReleaseUnpackHistory(*st, false);
//
// The write channel may be handed the last match of a file whole, up to 259 bytes past the
// unpacked size: it writes at most the unpacked size.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "codec/audio_predictor.h"
#include "unpack/decode_table.h"

// Read channel: delivers at most `maximum` packed bytes into `buffer`; returns the count,
// 0 at the end of the packed data, -1 on failure.
using UnpackReadFn = int (*)(void* context, uint8_t* buffer, int maximum);
// Write channel: takes `count` (at most 65535) decoded bytes; returns count, -1 on failure.
// `buffer` points into the decoder's window, where the bytes stay until the window wraps.
using UnpackWriteFn = int (*)(void* context, const uint8_t* buffer, int count);

// Channels and the two counters that the decoders share with the caller's channel code,
// the progress display and the solid update.
struct UnpackIo {
    UnpackReadFn read = nullptr;
    UnpackWriteFn write = nullptr;
    void* context = nullptr;
    // Bytes of the file still to decode (any size up to 4 GiB - 1); set to the unpacked
    // size before the call. The paged decoder keeps it up to date at every write, the
    // compact one stores its private count back when it returns. A call returns with 0 when
    // the file is over: complete (a last match that runs past the size leaves 0 as well) or
    // aborted.
    uint32_t RemainingOutput = 0;
    // Non-zero in capture mode: set by the write channel, cleared by the consumer before
    // each new file. The compact decoder returns after a flush while it is set, and resumes
    // when called again with it still set.
    uint16_t UnpackSuspended = 0;
    // Set by a write channel (the progress display, when the user leaves the viewer) to
    // stop the file; cleared by the caller before each new file. The decoder ends the file
    // at the next literal or copy.
    uint16_t UnpackAborted = 0;
};

enum class UnpackStatus {
    Done,        // the file is complete (RemainingOutput is 0)
    Suspended,   // compact only: returned after a flush in capture mode; call again
    Aborted,     // a write call set UnpackAborted
    Stalled,     // steps without output past the end of the packed data: the file ends short
    ReadFailed,  // the read channel returned -1
    WriteFailed, // the write channel returned -1
};

constexpr int UNPACK20_INPUT_SIZE = 8192;
// Widths of the direct tables the LZ fast path reads (see decode_table.h): the main table
// is read every step, so 2^11 entries of four bytes, with the distance table beside them,
// stay in the first-level cache.
constexpr int UNPACK20_MAIN_BITS = 11;
constexpr int UNPACK20_DISTANCE_BITS = 10;
constexpr int UNPACK20_REPEAT_BITS = 8;
// Width of the direct tables of the audio fast path, one per channel.
constexpr int UNPACK20_AUDIO_BITS = 11;
// Once the packed data is used up, this many steps in a row without an output byte (table
// headers, and matches of length 0, which only a stream that starts with symbol 256 has)
// end the file: a damaged stream could otherwise loop on stale bytes for ever. The packer
// never writes an empty block, so a valid stream has at most a table switch or two in a row.
constexpr int UNPACK20_IDLE_STEP_LIMIT = 64;

// Everything one stream needs between calls and between the files of a solid archive.
// Make a fresh one per archive (or per test); it is large, so keep it on the heap.
struct Unpack20State {
    Unpack20State();
    Unpack20State(const Unpack20State&) = delete;
    Unpack20State& operator=(const Unpack20State&) = delete;

    // Input buffer; the tail pad lets the bit reader load whole words near the end, the
    // decoder never uses bytes from it.
    std::array<uint8_t, UNPACK20_INPUT_SIZE + 16> input{};
    uint16_t in_pos = 0; // byte position
    uint16_t in_bit = 0; // bit position in that byte, 0..7
    int32_t read_top = 0; // valid bytes in the buffer

    // Code tables in force, and the code lengths of the last table header.
    DecodeTable bit_length_table, main_table, distance_table, repeat_table;
    std::array<DecodeTable, 4> audio_table;
    std::array<uint8_t, 1028> PreviousLengths{};
    // The LZ tables again as direct tables of the fast path, side by side, so that the
    // loop reaches all three from one register.
    struct LzEntries {
        std::array<uint32_t, 1 << UNPACK20_MAIN_BITS> main{};
        std::array<uint32_t, 1 << UNPACK20_DISTANCE_BITS> distance{};
        std::array<uint32_t, 1 << UNPACK20_REPEAT_BITS> repeat{};
    } lz;
    std::array<std::array<uint32_t, 1 << UNPACK20_AUDIO_BITS>, 4> audio_entries{};

    // Audio mode.
    uint16_t audio_flag = 0;
    uint16_t channel_count = 1;
    uint16_t current_channel = 0;
    int16_t channel_delta = 0;
    std::array<AudioChannelState, 4> channels{};

    // Window: 65536 bytes, owned here unless the caller points it at its own area (the
    // solid update decodes into the compressor's window) before a non-solid start.
    uint8_t* window = nullptr;
    uint16_t write_pos = 0;
    uint16_t flush_pos = 0;
    // Set by flushes for the compressor that continues from this window: some byte was
    // handed out, and a flush had to be split at the end of the window.
    bool window_holds_data = false;
    bool window_wrapped = false;

    // The compact decoder's old distances.
    std::array<uint16_t, 4> old_dist16{};
    uint16_t old_dist16_count = 0;
    uint16_t last_length16 = 0;
    uint16_t last_distance16 = 0;

    // The paged decoder's old distances and history: pages[k] holds the pass stored
    // history_passes - 1 - k passes ago modulo 16; only the last min(history_passes, 16)
    // are valid, older entries read as zero bytes.
    std::array<uint32_t, 4> old_dist32{};
    uint16_t old_dist32_count = 0;
    uint16_t last_length32 = 0;
    uint32_t last_distance32 = 0;
    std::vector<uint8_t> pages;
    uint32_t history_passes = 0;
    bool history_ready = false;

    // Steps without an output byte in a row (see UNPACK20_IDLE_STEP_LIMIT).
    uint16_t idle_steps = 0;

    std::vector<uint8_t> own_window;
    // Bytes of own_window from its start that decoding may have written: a new stream
    // clears only those, the rest is still zero.
    uint32_t own_window_used = 0;
};

// Decodes one file into the 64 KB window. `solid`: the file continues the previous one.
UnpackStatus Unpack20Compact(Unpack20State& state, UnpackIo& io, bool solid);

// Decodes one file of a large dictionary (distances up to 1 MB).
UnpackStatus Unpack20Paged(Unpack20State& state, UnpackIo& io, bool solid);

// Drops the history pages of the paged decoder (at the end of an archive). The pages live
// in memory only, so keepFile has nothing to keep; it is taken for the callers' sake.
void ReleaseUnpackHistory(Unpack20State& state, bool keepFile);
