// The data channel through which every decoder reads packed data and writes unpacked data.
// A channel carries one stream of files: it follows a file across volumes, deciphers,
// counts, checksums and writes, and it holds the decoder records and the cipher state that
// the stream keeps from file to file. The decoders get the channel as their context and
// nothing of it is global, so several channels can run side by side and a test can drive
// one alone over any handles. The command's channel is `extract_channel` (commands/state.h).
//
// The files of one stream on a channel:
//
//   c.next_part = ...;                            // how a split file reaches its next part
//   channel_begin_archive(c);                     // fresh decoder records for the stream
//   for each file:
//       channel_begin_file(c, handle, pack_size, unp_size, CHECKSUM_CRC32);
//       c.continued = ...;                        // the file goes on in another part
//       channel_set_cipher(c, generation, password);
//       c.destination = ...; c.no_output = ...;   // where the output goes
//       copy_stored(c);  or  unpack_file(c, unp_ver, solid, large_dictionary);
//       channel_reach_last_part(c);
//       ... c.crc (inverted for CRC-32, the low 16 bits of the old sum), c.written_total
//       ... c.volume_missing
//   channel_end_archive(c);
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "archive/checksum.h"
#include "services/crypt.h"
#include "unpack/unpack15.h"
#include "unpack/unpack20.h"

// The 1.5 decoder's record and the window it keeps from file to file of a solid archive.
struct Unpack15Stream {
    Unpack15State state;
    std::vector<uint8_t> window = std::vector<uint8_t>(UNPACK15_WINDOW_SIZE);
    bool started = false;  // a file was decoded: a solid file may continue the stream
};

struct ExtractChannel;
// Moves the channel on to the next part of its file: sets source, remaining_packed and
// continued, adds the part's packed bytes to extra_packed and returns true; false when
// the part cannot be had (the caller has reported it).
using NextPartFn = bool (*)(ExtractChannel& channel, void* context);

struct ExtractChannel {
    // Where the bytes come from and go.
    int source = 0;                 // archive or its current volume; -1: nothing to read
    int destination = 0;            // output file, 1 for standard output
    NextPartFn next_part = nullptr; // the parts of a split file; nullptr: there are none
    void* next_part_context = nullptr;

    // The file being decoded.
    uint32_t unpacked_size = 0;     // the decoders may hand out more: only this much is written
    uint32_t remaining_packed = 0;  // of the current part, reloaded in each part
    uint32_t remaining_output = 0;  // bytes of the file still to come; the decoders stop at 0
    bool continued = false;         // the file goes on in the next part
    uint32_t crc = 0;
    int crc_kind = CHECKSUM_CRC32;
    int cipher = 0;                 // 0, 13, 15, 20
    uint64_t read_total = 0;        // packed bytes read for the file, all parts
    uint32_t written_total = 0;
    uint64_t extra_packed = 0;      // packed bytes of the file in continuation volumes
    bool no_output = false;
    bool no_checksum = false;
    bool strict_write = true;
    bool output_aborted = false;    // the file is stopped (the viewer was left): decoders end it
    bool reader_gone = false;       // standard output: its reader went away
    bool volume_missing = false;    // the next part of the file could not be had
    uint32_t output_cap = 0;        // a file stops after this many bytes of output (0: no cap)
    bool show_progress = false;     // each write shows the file's progress (extract, test)
    // Called after each write with the bytes of the file written so far; true stops the file
    // as the viewer fed by it was left (the decoders end it). nullptr: none.
    bool (*on_written)(void* context, uint64_t written) = nullptr;
    void* on_written_context = nullptr;

    // What the stream keeps from file to file.
    CipherState cipher_state;
    std::unique_ptr<Unpack20State> unpack20;
    std::unique_ptr<Unpack15Stream> unpack15;
    uint16_t* decoder_abort = nullptr;  // the abort flag of the decoder running, if any
};

// Fills at most count bytes of the file's packed data, going on in the next part where a
// part ends, deciphered; returns how many were delivered.
long read_packed(ExtractChannel& channel, uint8_t* buffer, long count);
// Hands count bytes of unpacked data to the output: written unless there is none, counted,
// checksummed; returns count.
long write_unpacked(ExtractChannel& channel, const uint8_t* buffer, long count);
// The decoder of method "0".
void copy_stored(ExtractChannel& channel);
// Runs the decoder that unp_ver asks for over the channel; the large-dictionary flag of
// the archive selects the paged 2.0 decoder.
void unpack_file(ExtractChannel& channel, uint8_t unp_ver, bool solid, bool large_dictionary);
// A file that starts a stream (every file of a non-solid archive) starts on a fresh record,
// so that nothing of the files decoded before it reaches its output: not the stale input
// bytes a damaged file reads past the end of its packed data, nor the code table entries
// of earlier builds that an over-full table reads. It then decodes alike on any record.
void start_stream_record(std::unique_ptr<Unpack20State>& record);
void start_stream_record(std::unique_ptr<Unpack15Stream>& record);

// The start of a file on the channel: the source and the sizes, the checksum of the kind
// given (CHECKSUM_OLD, CHECKSUM_CRC32) at its start value, the per-file counts and flags
// cleared. The output, the cipher and the continuation are set by the caller.
void channel_begin_file(ExtractChannel& channel, int source, uint32_t pack_size, uint32_t unp_size, int crc_kind);
// Moves on to the next part of the file; false (and the file is cut there: nothing more
// is read) when it cannot be had.
bool channel_next_part(ExtractChannel& channel);
// The decoder may finish before the channel reaches the file's last part, whose header
// holds the file's CRC and leads on to the next file: the channel moves on through the
// remaining parts.
void channel_reach_last_part(ExtractChannel& channel);
// Starts and ends a stream: fresh decoder records per archive.
void channel_begin_archive(ExtractChannel& channel);
void channel_end_archive(ExtractChannel& channel);
// Password keys for the file's cipher generation (0: not enciphered).
void channel_set_cipher(ExtractChannel& channel, int generation, const char* password);
