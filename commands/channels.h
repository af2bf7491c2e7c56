// The data channels through which every decoder reads packed data and writes unpacked
// data. They follow a file across volumes, decrypt, count, checksum and write. The
// channel record is `data_channel` (commands/state.h).
#pragma once
#include <cstdint>

struct DataChannel {
    int source = 0;                 // archive or its current volume; -1: nothing to read
    int destination = 0;            // output file, 1 for P
    uint32_t remaining_packed = 0;  // of the current part, reloaded in each volume
    uint32_t remaining_output = 0;  // bytes of the file still to come; the decoders stop at 0
    bool output_aborted = false;    // the file is stopped (the viewer was left): decoders end it
    bool continued = false;         // the file goes on in the next volume
    uint32_t crc = 0;
    int crc_kind = 2;
    int cipher = 0;                 // 0, 13, 15, 20
    uint64_t read_total = 0;        // packed bytes read for the file, all volumes
    uint32_t written_total = 0;
    uint64_t extra_packed = 0;      // packed bytes of the file in continuation volumes
    bool no_output = false;
    bool no_checksum = false;
    bool strict_write = true;
    bool reader_gone = false;       // P: the reader of standard output went away
    bool volume_missing = false;    // the next volume of the file could not be opened
};

long read_packed(uint8_t* buffer, long count);
long write_unpacked(const uint8_t* buffer, long count);
void copy_stored();
// Runs the decoder the file header asks for over the data channels; the large-dictionary
// flag of the archive selects the paged 2.0 decoder for the rest of the archive.
void unpack_file(bool solid, bool large_dictionary);
// Starts and ends a command's decoding: fresh decoder state per archive.
void unpack_begin_archive();
void unpack_end_archive();
// Password keys for the file's cipher generation, and decryption of packed bytes.
void channel_set_cipher(int generation);
void channel_decrypt(uint8_t* buffer, long count);
