// Front end of the 2.0 compressor: the LZ match finder and the compression driver.
//
// `compress_file` reads one file through the read channel into a 64 KB circular window,
// finds repetitions with a hash-chain match finder (three-byte hashes) and a separate
// finder for two-byte matches, chooses between literals and matches (with a one-step lazy
// evaluation at levels 3 to 5), and appends tokens to the block coder's `TokenBuffer`,
// encoding a block whenever 32768 token bytes are pending. Stretches that the audio
// analyser classifies as sound are coded by the audio coder instead (audio_coder.h),
// which switches the blocks to audio mode and back.
//
// All state lives in one `Compressor` record, which the caller keeps for as long as the
// stream goes on: the window, the tables and the match state survive from one file to the
// next, so a solid file matches against the data of earlier files. The window also keeps
// its bytes across the files of a non-solid command (nothing before a fresh start is ever
// emitted, but the two-byte finder looks at those bytes, which changes its choices), so a
// command uses one record for all its files; tests make a fresh one per case.
//
// Usage, one file:
//
//     auto z = new_compressor();               // zeroed window, hash mask 255, multimedia auto
//     z->read_source = my_read;  z->read_context = &source;
//     z->coder.bits.write_packed = my_write;  z->coder.bits.write_context = &sink;
//     z->coder.hooks = writer_hooks;            // optional: the archive writer's hooks
//     compress_file(*z, 0, SEARCH_DEPTH[level]); // solid = 0: a new stream
//     encode_pending_block(z->coder);           // end the last block
//     flush_bits(z->coder.bits);
//
// A solid continuation calls compress_file(*z, 1, depth) on the same record; the caller
// ends blocks with encode_pending_block where its own rules say (and after a file that
// ended in audio mode compress_file has already done so).
#pragma once
#include "pack/audio_coder.h"
#include "pack/block_coder.h"

#include <array>
#include <cstdint>
#include <memory>

// The window is 64 KB; every position is a 16-bit number that wraps by itself. The window
// array is followed by a copy of its first WINDOW_MIRROR bytes, so that string compares
// near the end of the window need no wrap test.
constexpr uint32_t WINDOW_SIZE = 65536;
constexpr uint32_t WINDOW_MIRROR = 512;

// A file's first read fills 61440 bytes when the stream is new or the window is still
// empty; later reads only bring the fill position up to the next multiple of 2048, so the
// data about to be overwritten always lies just past the fill position.
constexpr uint16_t FIRST_READ_SIZE = 61440;
constexpr uint16_t READ_STEP = 2048;

// Longest match, and the maximum length in force while enough lookahead remains.
constexpr uint16_t MAX_MATCH_LENGTH = 257;
constexpr uint16_t MAX_LENGTH_FULL = 258;
// A read is attempted whenever the lookahead drops below this.
constexpr uint16_t LOOKAHEAD_REFILL = 297;
// A mode change is acted on when its position is less than this far ahead.
constexpr uint16_t SEGMENT_REACH = 272;
// Lazy evaluation runs at this search depth and above, with half the depth, at most 200.
constexpr uint16_t LAZY_MIN_DEPTH = 35;
constexpr uint16_t LAZY_DEPTH_CAP = 200;

// Hash masks of the memory plan: 255 for a 32768-entry HashHead, 127 for 16384 entries.
constexpr uint8_t HASH_MASK_LARGE = 255;
constexpr uint8_t HASH_MASK_SMALL = 127;

// Search depth by compression level (level 0 stores and does not come here).
constexpr std::array<uint16_t, 6> SEARCH_DEPTH = {0, 5, 15, 35, 250, 1500};

// Read channel: places up to maximum bytes at buffer (always inside the window) and returns
// their number, 0 at the end of the input, or -1 on a read error.
using ReadSourceFn = int (*)(void* context, uint8_t* buffer, uint16_t maximum);

struct Compressor {
    // Window and match finder tables.
    std::array<uint8_t, WINDOW_SIZE + WINDOW_MIRROR> window;
    std::array<uint16_t, 32768> HashHead;  // newest position per hash value (index H / 2)
    std::array<uint16_t, 65536> HashChain; // per position: the previous one with its hash, 0 = none
    std::array<uint8_t, 4096> PairTable;   // per two-byte key: low byte of its newest position
    uint8_t hash_mask;                     // 255 or 127 (memory plan); only H & (mask*256+255) is used

    // Positions (all modulo 65536) and flags.
    uint16_t hash;               // rolling hash H, an even byte offset into HashHead
    uint16_t position;           // p: the next byte to code
    uint16_t fill_position;      // one past the last byte read
    uint16_t resume_position;    // where the last file ended; a solid file starts here
    bool window_holds_data;      // some read (or the decoder) has put data in the window
    bool window_has_wrapped;     // data exists before position 0
    bool decoder_wrapped;        // the decoder's wrap flag, ORed in at every file start
    int last_read_count;         // of the latest read; 0 means the end was seen
    uint16_t max_length;         // 258, or less near the end of the input

    // Match state.
    uint16_t last_distance;
    uint16_t last_length;
    std::array<uint16_t, 4> old_distances; // ring of the last four distances
    uint16_t ring_index;                   // next slot; the newest is at index - 1
    uint16_t search_depth;
    uint16_t lazy_depth;

    // Mode state.
    AudioSegmentList segments; // mode changes of the latest read, positions absolute
    uint16_t next_segment;     // index of the next entry to act on
    uint16_t next_boundary;    // its position (AUDIO_SEGMENT_END: none)
    bool audio_mode;
    uint8_t multimedia;        // MULTIMEDIA_OFF, MULTIMEDIA_AUTO, MULTIMEDIA_FORCED
    AudioCoder audio;

    BlockCoder coder;
    ReadSourceFn read_source;
    void* read_context;
};

// A zeroed record (window all 0, as at program start) with hash mask 255 and multimedia
// automatic. The record is large (about 300 KB); keep one per command.
std::unique_ptr<Compressor> new_compressor();

// Compresses one file from the read channel until it reports the end. solid is non-zero
// when the file continues the stream of the previous one; depth is SEARCH_DEPTH[level].
// Begins with reset_block_coder(solid) and TOKEN_FILE_START and ends with TOKEN_FILE_END
// (the block is ended there only when the file ended in audio mode). Returns 0, or -1
// after a failure of the read channel or of the write channel.
int compress_file(Compressor& z, uint16_t solid, uint16_t depth);

// Level 0: copies the source unchanged from the read channel to the write channel in
// pieces of up to 8192 bytes, the last one zero-filled up to a multiple of 16 for the
// cipher. The caller calls the hooks around it (begin_block, begin_file_data, this,
// end_file_data, end_block); the window and the match finder are untouched. Returns 0, or
// -1 when a channel failed.
int store_source(Compressor& z);

// After the decoder has filled z.window with the data of a solid archive and set
// z.resume_position (its flush position), z.window_holds_data and z.decoder_wrapped:
// rebuilds HashHead, HashChain and PairTable from the window, clears the match state, so
// that the next compress_file(z, 1, depth) continues the stream.
void rebuild_match_finder(Compressor& z, uint8_t hash_mask);

// Brings the copy of the window's first bytes up to date after the window was written
// other than through the read channel (rebuild_match_finder does this itself).
void sync_window_mirror(Compressor& z);

// The hash functions (exposed for tests). The rolling update with the byte c at s + 2, and
// the direct value of three bytes; after three rolling updates the two agree.
uint16_t rolling_hash(uint16_t h, uint8_t c, uint8_t mask);
uint16_t direct_hash(uint8_t a, uint8_t b, uint8_t c, uint8_t mask);
// Key of the pair finder for the bytes b0, b1: (b0 & 15) * 256 + (b0 ^ b1).
inline uint16_t pair_key(uint8_t b0, uint8_t b1) { return uint16_t(((b0 & 15) << 8) | (b0 ^ b1)); }
