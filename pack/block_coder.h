// Back end of the 2.0 compressor: the token buffer, the Huffman block coder and the bit
// writer.
//
// The match finder (match_finder.h) never writes bits. It appends small records, tokens,
// to the `TokenBuffer`, which counts their values as they come, and when a block is
// complete it calls `encode_block`, which turns the counts into the symbol counts of
// every alphabet, builds length-limited Huffman codes for them, and then writes a table
// header and every token as codes and extra bits in one pass over the buffer. The bits go
// MSB first through a bit writer into an 8 KB output buffer that is handed to the write
// channel in pieces of 8176 bytes.
//
// A block can hold the end of one file and the start of others (solid archives), so file
// boundaries travel as tokens, and at each boundary the coder calls the archive writer's
// hooks: `begin_file_data` where a file's packed data starts, `end_file_data` where it
// ends. Both come after `flush_bits`, so every file's data starts and ends on a byte.
//
// Where a file's data begins (what the decoder expects):
//   - a file that starts a new stream begins with a table header;
//   - a solid file whose `TOKEN_FILE_START` opens a block begins with the new-tables code
//     of the previous tables (`EndOfBlockCode`), then the header;
//   - a solid file whose `TOKEN_FILE_START` lies inside a block begins directly with codes
//     under the tables in force.
// The new-tables code of a block is written at the start of the next block, so that the
// decoder, still on the old tables, reads it and then the new header.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

// Token kinds, the first byte of every token. Layout after the kind byte:
//   TOKEN_LITERAL       b               one literal byte
//   TOKEN_MATCH         L, D lo, D hi   length L + 3 (L + 4 at distances of 8192 or more),
//                                       distance D + 1 (1..65536)
//   TOKEN_SHORT_MATCH   d               length 2 at distance d + 1 (1..256)
//   TOKEN_REPEAT_MATCH  -               the last match again: same length and distance
//   TOKEN_OLD_DISTANCE  i, L            distance i-th newest of the ring (0 = newest);
//                                       length L + 2, +1 at 257 or more, +1 more at 8192
//   TOKEN_FILE_START    -               the next file's data begins
//   TOKEN_FILE_END      -               the current file's data is complete
//   TOKEN_LZ_MODE       -               LZ mode from here; only ever first in a block
//   TOKEN_AUDIO_MODE    n               audio with n channels (1..4); only ever first
//   TOKEN_AUDIO_BYTE+c  delta           one delta byte of audio channel c (0..3)
constexpr uint8_t TOKEN_LITERAL = 0;
constexpr uint8_t TOKEN_MATCH = 1;
constexpr uint8_t TOKEN_SHORT_MATCH = 2;
constexpr uint8_t TOKEN_REPEAT_MATCH = 3;
constexpr uint8_t TOKEN_OLD_DISTANCE = 4;
constexpr uint8_t TOKEN_FILE_START = 5;
constexpr uint8_t TOKEN_FILE_END = 6;
constexpr uint8_t TOKEN_LZ_MODE = 7;
constexpr uint8_t TOKEN_AUDIO_MODE = 8;
constexpr uint8_t TOKEN_AUDIO_BYTE = 9; // 9..12, one kind per channel

// The front end encodes the block as soon as the buffer holds this many bytes after a
// token; the largest token is 4 bytes, so the buffer never holds more than 32771.
constexpr uint16_t TOKEN_BLOCK_LIMIT = 32768;
constexpr size_t TOKEN_BUFFER_SIZE = 32776;

// A block whose predecessor held this many token bytes or more may code its lengths as
// differences from the previous ones (the keep flag).
constexpr uint16_t KEEP_TABLES_MIN_BLOCK = 1000;

// The output buffer goes to the write channel whenever it holds this many bytes, a
// multiple of 16 so that a cipher working in 16-byte blocks only pads a file's last piece.
constexpr uint16_t PACKED_PIECE_SIZE = 8176;
constexpr size_t PACKED_BUFFER_SIZE = 8192;

// Alphabet sizes and the layout of the LZ length array (Main, Distance, Repeat length
// back to back) and of the audio length array (four channels of 257).
constexpr uint16_t MAIN_SYMBOLS = 298;
constexpr uint16_t DISTANCE_SYMBOLS = 48;
constexpr uint16_t REPEAT_LENGTH_SYMBOLS = 28;
constexpr uint16_t BIT_LENGTH_SYMBOLS = 19;
constexpr uint16_t AUDIO_SYMBOLS = 257;
constexpr uint16_t LZ_TABLE_SIZE = MAIN_SYMBOLS + DISTANCE_SYMBOLS + REPEAT_LENGTH_SYMBOLS; // 374
constexpr uint16_t AUDIO_TABLE_SIZE = 4 * AUDIO_SYMBOLS;                                      // 1028
constexpr uint16_t MAIN_NEW_TABLES = 269;  // Main symbol: a table header follows
constexpr uint16_t AUDIO_NEW_TABLES = 256; // Audio symbol: a table header follows
constexpr unsigned MAX_CODE_LENGTH = 15;

// Header flag of a file that continues a solid stream (first_pending_file_flags).
constexpr uint16_t FILE_FLAG_SOLID = 0x10;

// How often each value occurs in the tokens of the buffer, kept by the appends, so that
// the block coder has its symbol counts without reading the tokens a first time: the
// bytes of literals, the length codes and distance slots of matches, the distances of
// short matches, the ages and length codes of old-distance matches, the delta bytes of
// each audio channel.
struct TokenCounts {
    std::array<uint16_t, 256> literal;
    std::array<uint16_t, 256> match_length;
    std::array<uint16_t, 32> match_slot;
    std::array<uint16_t, 256> short_match;
    std::array<uint16_t, 4> old_age;
    std::array<uint16_t, 256> old_length;
    uint16_t repeat;
    std::array<std::array<uint16_t, 256>, 4> audio;
    bool file_start; // the buffer holds a TOKEN_FILE_START
};

struct TokenBuffer {
    std::array<uint8_t, TOKEN_BUFFER_SIZE> bytes;
    uint16_t count;
    TokenCounts counts; // of the tokens in bytes[0 .. count); all 0 when it is empty
};

// Write channel: takes count packed bytes (0 allowed); the buffer holds zero bytes after
// them up to the next multiple of 16. Returns count, or -1 on failure.
using WritePackedFn = int (*)(void* context, const uint8_t* buffer, uint16_t count);

// Bit writer. Bits are appended MSB first; a byte is stored as soon as it is complete, which
// gives the same bytes and the same hand-offs as a writer of whole 16-bit words, since the
// output only ever leaves at 8176 bytes (a whole number of words) or at flush_bits.
struct BitWriter {
    uint64_t accumulator;   // the pending bits in its low `pending` bits
    uint32_t pending;       // 0..31 between calls
    uint16_t output_index;  // bytes stored in output
    bool failed;            // the write channel returned -1; nothing more is written
    std::array<uint8_t, PACKED_BUFFER_SIZE> output;
    WritePackedFn write_packed;
    void* write_context;
};

// The archive writer's hooks, called at block and file boundaries from inside
// encode_block (any of them may be null: a null hook does nothing, a null
// first_pending_file_flags answers 0, as for an inactive writer).
//   begin_block              a block begins (the writer's cursor goes to its first pending file)
//   begin_file_data          the file at the cursor starts here (after flush_bits)
//   end_file_data            the file at the cursor is complete (after flush_bits)
//   end_block                the block is done
//   first_pending_file_flags header flags of the first pending file; FILE_FLAG_SOLID tells
//                            whether a block opening with TOKEN_FILE_START continues a stream
struct BlockHooks {
    void* context = nullptr;
    void (*begin_block)(void* context) = nullptr;
    void (*begin_file_data)(void* context) = nullptr;
    void (*end_file_data)(void* context) = nullptr;
    void (*end_block)(void* context) = nullptr;
    uint16_t (*first_pending_file_flags)(void* context) = nullptr;
};

// Length and code of the new-tables symbol in the tables of the block last written.
struct EndOfBlockCode {
    uint16_t length;
    uint16_t code;
};

// The block coder of one packed stream. Everything but the hooks and the write channel is
// set by reset_block_coder(0).
struct BlockCoder {
    TokenBuffer tokens;
    std::array<uint8_t, AUDIO_TABLE_SIZE> PreviousLengths; // lengths of the last header written
    uint16_t previous_block_size;  // token bytes of the last block encoded
    uint16_t audio_flag;           // the blocks are audio blocks
    uint16_t channel_count;        // 1..4, from the last TOKEN_AUDIO_MODE
    uint16_t fresh_tables;         // this block's header may not build on PreviousLengths
    uint16_t emit_end_of_block;    // this block's header follows the previous EndOfBlockCode
    EndOfBlockCode end_of_block_code;
    BitWriter bits;
    BlockHooks hooks;
};

// Hands the output buffer on once it holds PACKED_PIECE_SIZE bytes (used by put_bits).
void hand_on_full_piece(BitWriter& w);

// Appends n bits (0..16) of value, most significant first. Bits of value above n are
// ignored.
inline void put_bits(BitWriter& w, unsigned n, uint32_t value)
{
    w.accumulator = (w.accumulator << n) | (value & ((1u << n) - 1));
    w.pending += n;
    if (w.pending >= 32) {
        // Four whole bytes. The index is a multiple of 4 here (it starts at 0 after every
        // hand-off) and 8176 is one too, so the four bytes never straddle a hand-off.
        w.pending -= 32;
        uint32_t word = uint32_t(w.accumulator >> w.pending);
        uint8_t* out = w.output.data() + w.output_index;
        out[0] = uint8_t(word >> 24);
        out[1] = uint8_t(word >> 16);
        out[2] = uint8_t(word >> 8);
        out[3] = uint8_t(word);
        w.output_index = uint16_t(w.output_index + 4);
        if (w.output_index == PACKED_PIECE_SIZE)
            hand_on_full_piece(w);
    }
}
// Completes the last byte with zero bits and hands the output buffer on, whatever it
// holds (possibly nothing). Returns 0, or -1 once the write channel has failed.
int flush_bits(BitWriter& w);

// solid = 0 starts a new stream: empty bit writer and token buffer, previous block size 0,
// PreviousLengths all 0. A solid continuation keeps everything. (The audio analyser's
// per-file state is reset by the driver, which owns it.)
void reset_block_coder(BlockCoder& coder, uint16_t solid);

// Encodes and empties the token buffer; an empty buffer does nothing. Returns 0, or -1
// when the write channel failed.
int encode_block(BlockCoder& coder);
// The archive writer's way to end a block: encode_block unless the buffer is empty.
int encode_pending_block(BlockCoder& coder);

// Length-limited Huffman code for n symbols (up to MAIN_SYMBOLS): freq must have room for 2n - 1 entries (inner nodes are stored after the symbols) and
// is overwritten beyond n; lengths and codes receive n entries. Lengths are at most 15
// with a Kraft sum of exactly 1, or all 0 when no symbol is used; a table with a single
// used symbol gets a second one first (symbol 0, or 1 when 0 is the used one).
void build_huffman_code(uint16_t n, uint16_t* freq, uint8_t* lengths, uint16_t* codes);
// Canonical codes for n lengths (0..15): shorter codes first, and within one length in
// increasing symbol order. Symbols of length 0 get code 0.
void canonical_codes(const uint8_t* lengths, uint16_t n, uint16_t* codes);

// Continues a stream whose previous tables are the decoder's (the update of a solid
// archive): PreviousLengths becomes the decoder's 1028 lengths, and the EndOfBlockCode the
// code of Main symbol 269 of those tables, or, when the decoder was in audio mode, of
// symbol 256 of the audio table of its current channel.
void load_previous_tables(BlockCoder& coder, const uint8_t* previous_lengths, bool audio, uint16_t current_channel);

// Slot of a distance code D (0..31, for D = 0..65535; exposed for tests). From 4 on,
// every power of two starts two slots: D in [2^k, 2^(k+1)) has slot 2k, or 2k + 1 when its
// second-highest bit is set (the distance bases grow by 1, 1, 2, 2, 4, 4, ...). Computed
// from the highest bit, without a branch on the distance.
inline uint8_t distance_slot(uint16_t D)
{
    const unsigned top = 31u - unsigned(__builtin_clz(unsigned(D) | 1u)); // highest bit
    const unsigned slot = 2 * top + ((unsigned(D) >> ((top - 1) & 31)) & 1);
    return uint8_t(D < 4 ? D : slot);
}

// Counts a token whose kind byte and first two bytes after it are given.
inline void count_token(TokenCounts& c, uint8_t kind, uint8_t a, uint8_t b)
{
    switch (kind) {
    case TOKEN_LITERAL:
        c.literal[a]++;
        break;
    case TOKEN_SHORT_MATCH:
        c.short_match[a]++;
        break;
    case TOKEN_REPEAT_MATCH:
        c.repeat++;
        break;
    case TOKEN_OLD_DISTANCE:
        c.old_age[a & 3]++;
        c.old_length[b]++;
        break;
    case TOKEN_FILE_START:
        c.file_start = true;
        break;
    case TOKEN_AUDIO_BYTE:
    case TOKEN_AUDIO_BYTE + 1:
    case TOKEN_AUDIO_BYTE + 2:
    case TOKEN_AUDIO_BYTE + 3:
        c.audio[kind - TOKEN_AUDIO_BYTE][a]++;
        break;
    default: // TOKEN_FILE_END and the mode tokens have no symbol; TOKEN_MATCH has its own append
        break;
    }
}

// Token appends for the front end (no check of the limit; the caller encodes the block
// once the count reaches TOKEN_BLOCK_LIMIT). Each counts its token.
inline void append_token(TokenBuffer& t, uint8_t kind)
{
    count_token(t.counts, kind, 0, 0);
    t.bytes[t.count++] = kind;
}
inline void append_token(TokenBuffer& t, uint8_t kind, uint8_t a)
{
    count_token(t.counts, kind, a, 0);
    t.bytes[t.count] = kind;
    t.bytes[t.count + 1] = a;
    t.count = uint16_t(t.count + 2);
}
inline void append_token(TokenBuffer& t, uint8_t kind, uint8_t a, uint8_t b)
{
    count_token(t.counts, kind, a, b);
    t.bytes[t.count] = kind;
    t.bytes[t.count + 1] = a;
    t.bytes[t.count + 2] = b;
    t.count = uint16_t(t.count + 3);
}
inline void append_match_token(TokenBuffer& t, uint8_t length_code, uint16_t distance_code)
{
    t.counts.match_length[length_code]++;
    t.counts.match_slot[distance_slot(distance_code)]++;
    t.bytes[t.count] = TOKEN_MATCH;
    t.bytes[t.count + 1] = length_code;
    t.bytes[t.count + 2] = uint8_t(distance_code);
    t.bytes[t.count + 3] = uint8_t(distance_code >> 8);
    t.count = uint16_t(t.count + 4);
}
// Counts count audio tokens that were written into the buffer at bytes[from] on (by
// audio_code_bytes) before the count was moved past them.
inline void count_audio_tokens(TokenBuffer& t, uint32_t from, uint32_t count)
{
    const uint8_t* b = t.bytes.data() + from;
    for (uint32_t i = 0; i < count; i++)
        t.counts.audio[(b[2 * i] - TOKEN_AUDIO_BYTE) & 3][b[2 * i + 1]]++;
}

// One code of the run coding of a table header: a Bit-length symbol (0..15 a length as
// the difference from the previous one modulo 16, 16 a repeat of the previous length 3 to
// 6 times, 17 and 18 runs of 3 to 10 and 11 to 138 zeros) and its extra field.
struct RunCode {
    uint8_t symbol;
    uint8_t extra_bits;
    uint8_t extra;
};
// Run coding of the lengths T[0..size) against the previous lengths P; out needs room for
// size codes. Returns the number of codes. (Exposed for tests.)
size_t run_code_lengths(const uint8_t* T, size_t size, const uint8_t* P, RunCode* out);

// Slots of the fixed tables shared with the decoder (exposed for tests; distance_slot
// is above).
uint8_t length_slot(uint8_t L);      // 0..27, for L = 0..255
uint8_t short_distance_slot(uint8_t d); // 0..7, for d = 0..255
