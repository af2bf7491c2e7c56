// Decoder of the 1.5 method, the old packing method of files whose unpack version is 15 or
// lower (every file of a 1.x-format archive among them).
//
// The method is LZ77 over a 64 KB window without transmitted code tables. Literal bytes,
// long-match distances and flag bytes are sent as ranks in self-organising rank tables;
// ranks, lengths and distances are coded with fixed variable-length code sets ("range
// tables"), and the set in use is picked by running averages of what was decoded. Two flag
// bits choose between a literal, a long match and a short match; after long runs of
// literals the stream switches to a literal mode that needs no flag bits and leaves it
// through an escape code.
//
// All state lives in one Unpack15State record per stream, which the caller owns together
// with the 64 KB window. Packed bytes come in and decoded bytes go out through two callbacks
// (the caller deciphers, counts and checksums on the way). Every file of a solid archive is
// one call (or several, when the write callback suspends the decoder) on the same record and
// window.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

// Read channel: delivers up to count packed bytes into buffer and returns how many it
// delivered (0 at the end of the packed data); a negative return (-1) is a failure and
// makes the decoder return at once.
using Unpack15Read = int (*)(void* context, uint8_t* buffer, int count);
// Write channel: takes count decoded bytes (count may be 0 in the final flush of a file);
// a negative return (-1) is a failure: the decoder returns at once and does not count the
// bytes as handed over. Any other return is ignored. It may set UnpackSuspended to 1 (the
// decoder then returns after this flush) or UnpackAborted to 1 (the file ends).
using Unpack15Write = int (*)(void* context, const uint8_t* buffer, int count);

constexpr size_t UNPACK15_WINDOW_SIZE = 65536;
constexpr int UNPACK15_INPUT_SIZE = 4096;
// After the packed data is used up (the decoder works on stale buffer bytes), the file ends
// after at most this many further steps (RemainingOutput is then set to 0), so damaged
// data cannot keep the decoder going without end (steps that toggle a mode or copy zero
// bytes make no output).
constexpr uint32_t UNPACK15_STEPS_PAST_END = 65536;

struct Unpack15State {
    // Shared with the caller and its channels. The caller sets RemainingOutput to the
    // file's unpacked size (up to 4 GiB - 1) and clears UnpackSuspended and UnpackAborted
    // before the first call of a file; a call with UnpackSuspended set resumes the file
    // after the flush that suspended it. RemainingOutput counts the bytes still to decode,
    // and the file is over when a call returns with it at 0: complete, or aborted when a
    // callback set UnpackAborted (a call that returns otherwise was suspended, or a
    // callback failed).
    uint32_t RemainingOutput = 0;
    uint16_t UnpackSuspended = 0;
    uint16_t UnpackAborted = 0;

    // Rank tables. In the 16-bit ones the high byte is the ranked value and the low byte a
    // usage counter; the slot tables hold, per counter value, the first rank with that
    // counter. ShortDistRanks ranks short-match distances minus 1 by transposition.
    std::array<uint16_t, 256> ByteRanks{};
    std::array<uint16_t, 256> LongDistRanks{};
    std::array<uint16_t, 256> FlagRanks{};
    std::array<uint8_t, 256> ByteRankSlots{};
    std::array<uint8_t, 256> LongDistSlots{};
    std::array<uint8_t, 256> FlagSlots{};
    std::array<uint8_t, 256> ShortDistRanks{};

    // Running statistics and modes; every one of them survives into the next file of a
    // solid stream except FlagByte, FlagBitsLeft, LiteralMode and RepeatCount.
    uint16_t AvgByteRank = 0x3500;   // picks the literal code set
    uint16_t AvgLongDistRank = 0;    // picks the long-distance rank code set
    uint16_t AvgShortLen = 0;        // picks ShortCodes1 or ShortCodes2
    uint16_t AvgLongLen = 0;         // picks the long-match length code set
    uint16_t FarStat = 0;            // steers FarThreshold
    uint16_t FarThreshold = 0x2001;  // distances at or above it get one extra length
    uint8_t LiteralWeight = 0x80;    // LiteralWeight against MatchWeight decides
    uint8_t MatchWeight = 0x80;      //   what a flag bit of 1 means
    uint16_t ShortCodeToggle = 0;    // 1: short code 101 becomes 1010, 1011 is command 14
    uint8_t LiteralRun = 0;          // literals since the last match
    uint8_t LiteralMode = 0;         // 1 while in literal mode
    uint8_t RepeatCount = 0;         // repeat-last short commands in a row
    uint8_t FlagByte = 0;            // flag bits not yet used, top bit next
    int8_t FlagBitsLeft = 8;         // flag bits left in FlagByte

    std::array<uint16_t, 4> old_dist{}; // distances of recent matches
    uint16_t old_dist_index = 0;        // next ring slot, 0..3
    uint16_t last_dist = 0;
    uint16_t last_len = 0;
    uint16_t write_pos = 0;             // window position of the next decoded byte
    uint16_t flush_pos = 0;             // first window byte not yet handed to write

    // Input: byte and bit position in the buffer, and how many leading buffer bytes came
    // from the read channel (the rest are stale bytes of earlier reads).
    uint16_t in_pos = 0;
    uint8_t in_bit = 0;
    uint16_t in_valid = 0;
    // Bytes the write callback may still receive for this file (the unpacked size minus
    // the bytes already handed over): a match that runs past the unpacked size, or damaged
    // data, never delivers more than the unpacked size.
    uint32_t output_left = 0;
    // Steps run since the packed data was used up.
    uint32_t steps_past_end = 0;

    // The input buffer. The 16 bytes past the first 4096 are never written: the bit reader
    // loads 8 bytes at a time, and no step uses them (a step takes at most 45 bits and
    // starts below offset 4084).
    std::array<uint8_t, UNPACK15_INPUT_SIZE + 16> input{};
};

// Decodes one file (or the rest of a suspended one) of the 1.5 method into window, a
// caller-owned area of UNPACK15_WINDOW_SIZE bytes that a solid stream keeps from file to
// file. solid is 1 for a file that continues the stream of the previous file (its tables,
// statistics and window), 0 for a fresh start (the tables are reset and the window is
// zeroed); the first file of a record must be decoded with solid = 0. Returns 0.
//
// The caller sets RemainingOutput to the unpacked size and clears UnpackSuspended and
// UnpackAborted. Output leaves the window when fewer than 273 bytes of room are left before
// the unflushed bytes, and at the end of the file (the final flush, which calls write even
// with nothing pending). At most the unpacked size is handed to write, also when the last
// match runs past it. After the file, window holds the stream's most recent bytes and
// flush_pos (equal to write_pos) is where the stream goes on: the next solid file, or a
// packer that continues in the same window.
//
// Suspension: when write sets UnpackSuspended during a flush inside the loop, the decoder
// returns right after that flush with RemainingOutput above 0; calling it again with
// UnpackSuspended still set resumes the file. Abort: when a callback has set UnpackAborted,
// the file ends at the next literal or copy, and the call returns with RemainingOutput 0.
//
//     Unpack15State st;                      // a fresh record per stream
//     std::vector<uint8_t> window(UNPACK15_WINDOW_SIZE);
//     for (each file) {
//         st.RemainingOutput = unp_size;
//         st.UnpackSuspended = st.UnpackAborted = 0;
//         Unpack15(window.data(), st, read_packed, write_unpacked, &channels, solid);
//     }
int Unpack15(uint8_t* window, Unpack15State& state, Unpack15Read read, Unpack15Write write, void* context,
             uint8_t solid);
