// The archive writer of the compressor: one packed stream into one archive file.
//
// An `ArchiveWriter` owns what the stream needs: the archive being written (and the old
// archive whose entries it copies), its compressor, the compressor's read and write
// channels, the four hooks that the block coder calls at file boundaries, the
// `PendingFileTable` of files whose tokens are produced but whose headers are not final,
// the cipher and the counts. The channels and hooks get the writer as their context, so
// writers do not share state: several can run at once, each into its own file, and a test
// can drive one alone.
//
// A file's header is written last: `begin_file_data` leaves room for it where the file's
// packed data starts, `end_file_data` goes back and writes it with the packed size and the
// CRC once the data is complete. A block can hold the end of one file and the start of
// several others (solid archives, up to PENDING_MAX files), which is why the headers wait
// in the table and not in the writer.
//
// Usage, one archive:
//
//     ArchiveWriter w;
//     start_writer(w, out, settings);          // out: positioned after the main header
//     pack_file(w, source, header, name);      // a file: header from new_entry_header
//     write_empty_entry(w, header, name);      // a directory or volume label
//     copy_kept_file(w, position);             // an old entry (w.old and archive_info)
//     finish_writer(w);                        // ends the last block
//
// Blocks end (end_pending_block): after every file of a non-solid archive and after every
// audio file; in a solid archive before a file whose size plus the pending tokens exceeds
// 10000 bytes and when PENDING_MAX files are pending; before every kept entry and every
// directory, whose headers are written at once; and at the end.
#pragma once
#include "archive/archive.h"
#include "pack/match_finder.h"
#include "services/crypt.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr uint16_t PENDING_MAX = 16;
constexpr size_t ENTRY_NAME_SIZE = HOST_PATH_MAX + 1;   // a stored name and its NUL
// A file of more than this many bytes, with the tokens pending, starts a block of its own.
constexpr uint32_t LARGE_FILE_SIZE = 10000;

// A file entered before its data: the name to store, the image of its header (the read
// channel keeps the running CRC in file_crc), the bytes read so far, and the position in
// the old archive just after an old header's name (for an old header longer than 32 +
// its name).
struct PendingEntry {
    char name[ENTRY_NAME_SIZE];
    FileHeader header;
    uint32_t bytes_read;
    uint32_t comment_pos;
};

struct PendingFileTable {
    std::array<PendingEntry, PENDING_MAX> entries;
    uint16_t count = 0;
    uint16_t cursor = 0;   // the entry whose data the block coder is at
};

// What stays the same for the whole stream.
struct WriterSettings {
    unsigned level = 3;                    // 0 stores; 1..5 compress with SEARCH_DEPTH[level]
    bool solid = false;                    // one stream for all files
    uint8_t multimedia = MULTIMEDIA_AUTO;
    std::string password;                  // empty: no encryption
    bool volumes = false;                  // split into volumes: no stored fallback
    uint8_t recovery = 0;                  // recovery record count of each volume (0 none)
};

// What the statistics line and the end of the command show, and -tl.
struct WriterCounts {
    uint32_t files = 0;
    uint32_t dirs = 0;
    uint64_t total_unpacked = 0;
    uint64_t total_packed = 0;
    uint32_t latest_time = 0;    // latest DOS date-time of a file written or kept (-tl)
};

// An archive split into volumes of a fixed size. Every byte written into a volume counts
// against its space: the headers, the packed data, the entries and blocks kept from an old
// archive. Packed data (a kept file's too) is cut where the space ends and goes on in the
// next volume under a copy of the file's header (flags FILE_SPLIT_BEFORE /
// FILE_SPLIT_AFTER, file_crc 0xFFFFFFFF in every part but the last); headers and other
// blocks are never cut: an entry whose header does not fit makes the last entry of the
// full volume go on into the next with a part of no bytes. A volume too small for that
// (a header that cannot fit even a fresh volume) ends the command: no volume is ever
// larger than its size.
struct VolumeState {
    bool on = false;
    uint32_t size = 0;              // of every volume
    uint32_t tail_reserve = 0;      // kept free at the end of every volume (its authenticity block)
    bool automatic = false;         // each volume takes the free space of its drive
    bool wipe = false;              // -vd: each next disk is emptied first
    char work_drive = 'C';          // the drive of the work directory: no disks change there
    bool dont_ask = false;          // the next-volume question was answered "all"
    int64_t space = 0;              // left in the volume being written
    uint16_t number = 1;            // of the volume being written
    MainHeader main;                // the main header written into each volume
    uint32_t main_pos = 7;          // where it is in the volume being written
    uint32_t first_time = 0;        // -tl: the latest file time when the first volume closed
    std::string name;               // of the volume being written
    std::vector<std::string> names; // every volume written, the one being written included
    std::vector<std::string> keep_clear;  // files being added: no volume may take their place
    // The last entry written into this volume: its header as written, the name's bytes as
    // stored, the header's bytes after the name, and its position.
    bool have_last = false;
    FileHeader last;
    std::string last_name;
    std::vector<uint8_t> last_extra;
    uint32_t last_pos = 0;
};

// Where the entries of a volume start: after the marker and the 13-byte main header.
constexpr uint32_t VOLUME_FIRST_HEADER = 20;

struct ArchiveWriter {
    ArchiveWriter() = default;
    // The compressor's channels and hooks point at the record: it stays where it is.
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    WriterSettings settings;
    int out = 0;                 // the archive being written
    int old = 0;                 // the old archive whose entries are copied; 0: none
    int source = 0;              // the file being packed (pack_file)
    std::unique_ptr<Compressor> z;
    PendingFileTable pending;
    bool active = false;         // the hooks act (not while, say, a comment is packed)
    bool solid_next = false;     // the next file continues the stream (FILE_SOLID)
    bool read_error = false;     // the read channel failed
    bool write_error = false;    // the write channel failed

    // The file whose data is being written: where its header goes, its packed bytes so
    // far (packed_count: of this piece; bytes_written: of the file), the running CRC.
    uint32_t header_pos = 0;
    uint32_t packed_count = 0;
    uint32_t bytes_written = 0;
    uint32_t crc = 0xFFFFFFFFu;
    CipherState cipher;

    // Position after the name of the header last read from the old archive.
    uint32_t old_after_name = 0;
    // Decoder mode of the read channel (the update of a solid archive): the bytes come from
    // this source instead of the file at `source`.
    ReadSourceFn decoder_read = nullptr;
    void* decoder_context = nullptr;
    WriterCounts counts;
    VolumeState vol;
};

// Makes the writer's compressor, points its channels and hooks at w, starts a new stream,
// and makes the hooks active. out is the archive, positioned where the entries go.
void start_writer(ArchiveWriter& w, int out, const WriterSettings& settings);
// Splits what the writer writes into volumes: out is the first volume, positioned after
// its head (a prefix, the marker, the main header main at main_pos and its comment), which
// the set is named after (name: the archive's name, whatever file out is); each volume
// holds at most size bytes, tail_reserve of them kept for the finishing step (an
// authenticity block).
void start_volumes(ArchiveWriter& w, const std::string& name, const MainHeader& main, uint32_t main_pos,
                   uint32_t size, uint32_t tail_reserve = 0);
// -vd: empties the disk of the archive's drive when it is removable and not the drive of
// the work directory: every file and directory, links not followed, on the file system of
// the drive's directory only, but none of keep (the files being added), of volumes (the
// volumes written) or of the command's temporary files. Nothing is deleted while the disk
// still holds one of the volumes (it was not changed).
void wipe_removable_disk(const std::string& archive, char work_drive, const std::vector<std::string>& keep,
                         const std::vector<std::string>& volumes);
// Ends the last block and makes the hooks inactive.
void finish_writer(ArchiveWriter& w);
// Encodes the pending tokens and flushes the bit writer, so that what follows starts on a
// block of its own; a write failure is fatal.
void end_pending_block(ArchiveWriter& w);

// The header of a disk file to be added: flags (encrypted, solid, directory) from the
// writer and the attributes, method from the level; head_size 32 + name_size.
FileHeader new_entry_header(const ArchiveWriter& w, uint8_t attr, uint32_t ftime, uint32_t size, size_t name_size);
// Packs the file open at source (read from its current position to its end; the stored
// fallback reads it again from the start) as the entry header/name. The caller opens and
// closes source. A read or write failure is fatal.
void pack_file(ArchiveWriter& w, int source, const FileHeader& header, const char* name);
// A file packed into memory by another compressor record as the first file of a new
// stream (update/parallel_pack.h): the pieces its bit writer handed on, the bytes it read
// and their running CRC.
struct PackedFileData {
    const uint8_t* packed = nullptr;
    const std::vector<uint16_t>* pieces = nullptr;
    uint32_t bytes_read = 0;
    uint32_t crc = 0xFFFFFFFFu;
};
// Writes such a file as pack_file would have written it in a non-solid archive, stored
// fallback included (read again from source, which stays open until then). A write
// failure is fatal.
void write_packed_file(ArchiveWriter& w, int source, const FileHeader& header, const char* name,
                       const PackedFileData& data);
// A directory (header flags FILE_DIRECTORY) or volume label: the header alone, stored,
// with CRC 0, after the pending block.
void write_empty_entry(ArchiveWriter& w, const FileHeader& header, const char* name);

// A file of a solid archive packed again from the decoder (the read channel in decoder
// mode): entered in the PendingFileTable as header/name, whose bytes after the name are
// copied from the old archive at w.old_after_name once the header is final; compressed at
// depth without ending a block before or after it. The file count is not raised (the file
// is kept, not added). A read or write failure is fatal.
void repack_kept_file(ArchiveWriter& w, const FileHeader& header, const char* name, uint16_t depth);

// Copies an old file entry (header and data) or another old block unchanged from w.old at
// position, after the pending block. The file entry is read through the archive walker
// (archive_info.handle is w.old). A damaged or cut entry is fatal.
void copy_kept_file(ArchiveWriter& w, uint32_t position);
void copy_kept_block(ArchiveWriter& w, uint32_t position);

// The channels and hooks (context: the writer), for the block coder and for callers that
// pack with the hooks inactive.
int writer_read_source(void* writer, uint8_t* buffer, uint16_t maximum);
int writer_write_packed(void* writer, const uint8_t* buffer, uint16_t count);
BlockHooks writer_hooks(ArchiveWriter& w);
