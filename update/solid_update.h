// The update of a solid archive: every packed file continues the stream of the files
// before it, so an old solid archive changes only through its decoded data.
//
// Two modes, fixed for the whole command by the walk over the old archive:
//
//   append      no old file is replaced and none is of the 1.5 method: the old entries
//               are copied unchanged; before the first new file the old stream is decoded
//               once into the compressor's own window, the decoder's last tables, audio
//               state and position are handed to the block coder, the match finder is
//               rebuilt from the window, and the new files go on with the old stream
//   recompress  some file is replaced, deleted (D), or of the 1.5 method: every kept file
//               is decoded and packed again into a new stream, in archive order, at the
//               level of its method byte; the decoder and the compressor take turns, the
//               compressor reading the decoded bytes straight out of the decoder's window
//               at each of its flushes (capture mode)
//
// Every old file is checked while it is decoded (its CRC); a file of a kind this program
// cannot continue (enciphered, an unknown version or method, a dictionary above 64 KB)
// ends the command before the archive is replaced.
//
// The record is the command's (add and delete each keep one next to their archive
// writer); nothing of it is global.
#pragma once
#include "archive/archive.h"
#include "unpack/unpack15.h"
#include "unpack/unpack20.h"
#include "update/writer.h"

#include <cstdint>
#include <memory>
#include <vector>

// A piece of decoded output in the decoder's window, handed over at a flush.
struct CapturedPiece {
    const uint8_t* bytes = nullptr;
    uint32_t left = 0;
};

// The 1.5 decoder's record and its own window.
struct SolidUnpack15 {
    Unpack15State state;
    std::vector<uint8_t> window = std::vector<uint8_t>(UNPACK15_WINDOW_SIZE);
    bool started = false;  // a file was decoded: the next may continue the stream
};

struct SolidUpdate {
    bool on = false;            // the old archive is solid
    bool recompress = false;    // the mode; append when clear
    uint32_t kept_total = 0;    // unpacked sizes of the kept files (progress total)
    bool kept_solid_data = false; // append: a solid file was just copied unchanged
    uint32_t decode_pos = 0;    // where in the old archive the decoder goes on

    ArchiveWriter* writer = nullptr;
    int old = 0;                // the old archive

    // The decoders of the old stream and their solid state.
    std::unique_ptr<Unpack20State> unpack20;
    std::unique_ptr<SolidUnpack15> unpack15;
    UnpackIo io;
    uint16_t decoder_solid = 0; // the next old 2.0 file continues the stream
    uint32_t files_decoded = 0; // old files decoded by this command (the 1.5 solid rule)
    bool decoded_2_0 = false;   // the 2.0 decoder holds a stream (append: something to go on)

    // The old file being decoded.
    uint32_t packed_left = 0;   // of its packed data
    uint32_t unpacked_size = 0;
    uint32_t output_total = 0;  // bytes handed over (counted against unpacked_size)
    uint32_t output_crc = 0xFFFFFFFFu;
    uint8_t unp_ver = 20;
    bool stored = false;        // method "0": copied, the decoder untouched
    bool decode_solid = false;  // this file continues the stream
    bool capture = false;       // capture mode (else test mode: only the CRC is kept)
    bool decoder_started = false;
    bool decoder_done = false;
    CapturedPiece pieces[2];
    int piece_count = 0;
    std::vector<uint8_t> stored_piece; // a stored file's current 8192-byte piece

    // The counters of the messages and where they are printed.
    uint32_t files_analysed = 0;
    uint32_t files_recompressed = 0;
    int counter_column = 0;
    int counter_row = 0;
};

// The old archive is solid: the record set up for the command over writer (whose old
// archive is the archive being updated). recompress: the mode.
void begin_solid_update(SolidUpdate& s, ArchiveWriter& writer, bool recompress);
// After the WorkList is complete (add): the password refusal, level 0 becoming 1, the
// decoding starting after the marker and main header.
void prepare_solid_update(SolidUpdate& s);
// The refusals for a file header of the old archive (archive_info.file).
void check_solid_entry(SolidUpdate& s);
// Decodes, without output, the old files from s.decode_pos on up to the first file header
// at or after limit; each is checked and its CRC compared.
void decode_solid_until(SolidUpdate& s, uint32_t limit);
// Recompress mode: the old entry whose header is at position packed again into the new
// stream (a directory or label copied), after the old files before it are decoded.
void recompress_kept_file(SolidUpdate& s, uint32_t position);
// Append mode, before the first new entry after kept solid data: the old stream decoded
// into the compressor's window and handed over, so that the next file continues it.
void prime_solid_stream(SolidUpdate& s);
