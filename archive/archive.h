// The archive format: the marker, the block headers, recognising an archive and walking its
// blocks, and copying and replacing an archive during an update. Numbers are little-endian.
//
//   marker  "Vex!" 0x1A 0x07 0x00 (7 bytes, no checksum)
//   block   head_crc(2) head_type(1) head_flags(2) head_size(2) [add_size(4) if flags&0x8000]
//   next block = block start + head_size (+ add_size when flags & 0x8000)
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "archive/checksum.h"
#include "host/host.h"

constexpr uint8_t BLOCK_MARKER = 0x72;
constexpr uint8_t BLOCK_MAIN = 0x73;
constexpr uint8_t BLOCK_FILE = 0x74;
constexpr uint8_t BLOCK_COMMENT = 0x75;
constexpr uint8_t BLOCK_AV = 0x76;
constexpr uint8_t BLOCK_SUB = 0x77;
constexpr uint8_t BLOCK_RECOVERY = 0x78;
constexpr uint16_t READ_STOP_AT_SUB = 0x8000;  // read_block: stop at a subblock as well

constexpr uint16_t FLAG_ADD_SIZE = 0x8000;
constexpr uint16_t FLAG_DROP_ON_REWRITE = 0x4000;

// Main flags.
constexpr uint16_t MAIN_VOLUME = 0x01;
constexpr uint16_t MAIN_COMMENT = 0x02;
constexpr uint16_t MAIN_LOCKED = 0x04;
constexpr uint16_t MAIN_SOLID = 0x08;
constexpr uint16_t MAIN_PACKED_COMMENT = 0x10;  // 1.x format only
constexpr uint16_t MAIN_AUTHENTICITY = 0x20;
constexpr uint16_t MAIN_RECOVERY = 0x40;

// File flags.
constexpr uint16_t FILE_SPLIT_BEFORE = 0x01;
constexpr uint16_t FILE_SPLIT_AFTER = 0x02;
constexpr uint16_t FILE_ENCRYPTED = 0x04;
constexpr uint16_t FILE_COMMENT = 0x08;
constexpr uint16_t FILE_SOLID = 0x10;
constexpr uint16_t FILE_DICT_MASK = 0xE0;
constexpr uint16_t FILE_DIRECTORY = 0xE0;

constexpr uint8_t MARKER_BYTES[7] = {'V', 'e', 'x', '!', 0x1A, 0x07, 0x00};
constexpr uint8_t OLD_SIGNATURE[4] = {'Q', 'X', '~', '^'};

struct MainHeader {
    uint16_t head_crc = 0;
    uint8_t head_type = BLOCK_MAIN;
    uint16_t head_flags = 0;
    uint16_t head_size = 13;
    uint16_t reserved = 0;
    uint32_t av_pos = 0;
};

struct FileHeader {
    uint16_t head_crc = 0;
    uint8_t head_type = BLOCK_FILE;
    uint16_t head_flags = FLAG_ADD_SIZE;
    uint16_t head_size = 32;
    uint32_t pack_size = 0;
    uint32_t unp_size = 0;
    uint8_t host_os = 0;
    uint32_t file_crc = 0;
    uint32_t ftime = 0;
    uint8_t unp_ver = 20;
    uint8_t method = '0';
    uint16_t name_size = 0;
    uint32_t attr = 0;
};

// Byte images of the fixed headers.
std::array<uint8_t, 13> encode_main_header(const MainHeader& h);
MainHeader decode_main_header(const uint8_t* b);
std::array<uint8_t, 32> encode_file_header(const FileHeader& h);
FileHeader decode_file_header(const uint8_t* b);
// head_crc of a file header over bytes 2..31 and the name.
uint16_t file_header_crc(const FileHeader& h, const char* name, size_t name_size);
uint16_t main_header_crc(const MainHeader& h);

struct ArchiveInfo {
    int format = 0;          // 1 for 1.x, 2 for 2.0
    int kind = 0;            // 0 not recognised, 1 archive, 2 volume, 3 self-extracting
    int foreign = 0;         // 1 ZIP, 2 ARJ, 3 LZH
    uint32_t sfx_offset = 0; // position of the signature or marker
    int main_read = 0;       // bytes of the main header read: 7 (1.x) or 13 (2.0)
    uint16_t main_flags = 0;
    uint16_t main_head_size = 0;
    bool solid = false;
    bool has_comment = false;
    bool locked = false;
    bool has_authenticity = false;
    bool not_first_volume = false;
    bool main_damaged = false;
    MainHeader main;
    uint8_t marker[7] = {};
    uint32_t block_start = 0;
    uint32_t next_block = 0;
    uint8_t last_block[11] = {};
    FileHeader file;
    // The current file header's name as the host name it stands for (host_name_of_stored):
    // what listing, matching, extraction and the messages use. A name whose host form does
    // not fit keeps its first HOST_PATH_MAX bytes here, for display and matching only.
    char name[HOST_PATH_MAX + 1] = {};
    // The name's bytes as the header holds them, all of them: the header check covers
    // them and a kept entry is copied with them.
    std::string stored_name;
    bool file_damaged = false;
    int handle = 0;
};
// The record is `archive_info` (archive/state.h).

int identify_archive();
void open_archive_or_fail();
long read_block(uint16_t type);
int check_header_crc(uint8_t type);
uint16_t header_crc(uint8_t type);
// Writes a main header, or a file header and its name (name_size becomes the name's
// length), with its head_crc; returns the header as written.
MainHeader write_main_header(int handle, const MainHeader& header);
FileHeader write_file_header(int handle, const FileHeader& header, const char* name);
// The marker, or archive_info's main header or file header and name (which take the
// head_crc and name_size written).
void write_block(uint8_t type, int handle);
// Writes a file header read from an archive with its name's bytes as stored (an update
// copying an entry it keeps leaves its name untouched, whatever it is shown as); returns
// the header as written.
FileHeader write_kept_file_block(int handle, const FileHeader& header, const std::string& stored_name);
int refuse_change(int mask);
uint32_t copy_bytes(int from, int to, uint32_t count);
void copy_sfx_prefix(int out);
void begin_copy(int out);
int copy_to_next_file(int out, int follow);
// The temporary archive out, complete, takes the archive's name; with -tl it gets
// latest_time, the latest date-time of its files.
void commit_archive(int out, const std::string& temp_name, uint32_t latest_time);
// With -b: the archive as it is gets a second name, .BAK ($BK for a .BAK archive).
void keep_backup();
// Raises latest to the file's date-time, unless the file is a directory (for -tl).
void note_latest_time(uint32_t& latest, const FileHeader& file);

enum class BlockWalk {
    End,       // every block was walked (and copied)
    Damaged,   // a header the copy cannot take whole: a file header with a wrong CRC or a
               // head_size below 32 + its name, a block with add_size and head_size below
               // 11, a block that passes the end of the file, an archive cut short
    Refused,   // a file entry that accept refused (its header is archive_info.file)
};

// Positions in an archive are 32-bit: an archive file that has grown past 4 GiB could not be
// read back. Ends the command with the write error when the file of handle is larger (the
// clean-up removes a new or temporary archive; an old archive stays as it was).
void refuse_past_archive_limit(int handle);

// Walks the blocks of the open archive (archive_info.handle, positioned on the first block
// behind the main header) and, when out is not 0, copies them to out: a file entry whole
// (its header, file comment and packed data), a subblock exactly when the block before it
// was copied, any other block unless it is the authenticity block, the recovery record or
// flagged to be dropped on a rewrite. accept (or nullptr) is asked for every file entry
// first. latest_time is raised by the files' date-times (-tl).
BlockWalk walk_archive_blocks(int out, bool (*accept)(const FileHeader&), uint32_t& latest_time);
// The current file header's name (archive_info.name) against the FileList.
int matches_file_list(int mode);
// Common head fields of the last block seen.
uint8_t last_block_type();
uint16_t last_block_flags();
uint16_t last_block_size();
uint32_t last_block_add_size();
