// Authenticity blocks: a record written last into an archive (before a recovery record)
// that holds the CRC of every archive byte in front of it, the archive's name, the date and
// time of its creation or last change and the name of its creator, enciphered under a fixed
// key of the format. Reading commands check it and report whether the archive is unchanged;
// it is tamper evidence, not a signature.
//
//   AvHeader (14 bytes): head_crc(2) type 0x76(1) flags(2) head_size(2) = 14 + stored size,
//                        unp_ver(1) method(1) 0x30 stored / 0x34 packed, version(1) 20 for
//                        the 2.0 cipher and decoder, 0 for the 1.5 ones, data_crc(4): the
//                        CRC-32 of the 305 bytes of data
//   data (305 bytes):    time text(30) existed(1) archive CRC(4) zero(30) name(80) creator(160)
//
// The main header's flag 0x20 and av_pos (the block's file offset, a self-extracting module
// counted) point at the block.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t AV_HEADER_SIZE = 14;
constexpr size_t AV_DATA_SIZE = 305;
constexpr uint16_t AV_STORED_BLOCK_SIZE = AV_HEADER_SIZE + AV_DATA_SIZE;  // 319
constexpr uint8_t AV_METHOD_STORED = 0x30;
constexpr uint8_t AV_METHOD_PACKED = 0x34;
constexpr uint8_t AV_BLOCK_VERSION = 20;

// Fields of the data.
constexpr size_t AV_TIME_TEXT = 0, AV_TIME_TEXT_SIZE = 30;
constexpr size_t AV_EXISTED = 30;
constexpr size_t AV_ARCHIVE_CRC = 31;
constexpr size_t AV_NAME = 65, AV_NAME_SIZE = 80;
constexpr size_t AV_CREATOR = 145, AV_CREATOR_SIZE = 160;
// The creator's name has at most this many bytes (GB2312).
constexpr size_t AV_IDENTITY_MAX = 159;

using AvData = std::array<uint8_t, AV_DATA_SIZE>;

struct AvHeader {
    uint16_t head_crc = 0;
    uint8_t head_type = 0x76;
    uint16_t head_flags = 0;
    uint16_t head_size = AV_STORED_BLOCK_SIZE;
    uint8_t unp_ver = 20;
    uint8_t method = AV_METHOD_STORED;
    uint8_t version = AV_BLOCK_VERSION;
    uint32_t data_crc = 0;
};

// The 14 bytes of the header with its head_crc (over bytes 2..13) computed.
std::array<uint8_t, AV_HEADER_SIZE> encode_av_header(const AvHeader& h);
AvHeader decode_av_header(const uint8_t* b);
uint16_t av_header_crc(const uint8_t* b);
// The CRC-32 of the data (started with all bits set, inverted at the end).
uint32_t av_data_crc(const AvData& data);

// The creator's name in GB2312: VEX_AV when set and not empty, else the first line of
// VEX.AV in the program directory. Empty (no identity) when neither gives one, or the name
// cannot be converted, or it is longer than AV_IDENTITY_MAX bytes.
std::string authenticity_identity();
// Blocks are made: the setting av is on, av- is not given, and there is an identity.
bool authenticity_creation_on();

// "HH:MM:SS  D Mon YYYY" of a DOS date-time.
std::string authenticity_time_text(uint32_t dos_datetime);
// The data of a new block; the archive CRC (bytes 31..34) is filled in later. The name is
// the archive's file name without its directory, cut to 80 bytes; the creator at most 159.
AvData make_authenticity_data(uint32_t dos_datetime, bool existed, std::string_view file_name,
                              std::string_view creator);
// The stored form of version 20: the first 304 bytes enciphered block by block, the last
// one plain.
std::vector<uint8_t> encipher_stored_data(const AvData& data);

// The CRC-32 register over bytes 0 .. end - 1 of the file (from all ones, not inverted),
// stopping at the end of the file; the file position is restored.
uint32_t archive_crc(int handle, uint32_t end);

enum class AvResult { Valid, UnknownFormat, Corrupt, Modified };
struct AvReading {
    AvResult result = AvResult::Corrupt;
    AvData data{};
};
// Reads, deciphers and decodes the block at av_pos of the archive open at handle whose
// archive part starts at start (its module size), with cipher and decoder records of its
// own. Valid means only that the block itself is sound; the archive CRC is not compared.
// The file position is restored. Every field of the block is bounded: nothing is trusted.
AvReading read_authenticity_block(int handle, uint32_t start, uint32_t av_pos);
// The text fields of the data: up to their first zero or the end of the field.
std::string av_text_field(const AvData& data, size_t offset, size_t size);

// The report of the reading commands on the open archive (archive_info): report = 1 after
// the archive or volume is opened and its comment shown (the archive CRC is recomputed:
// " Ok", or "失  败"; a damaged or unknown block is a warning box), report = 0 when it is
// closed (who created or changed it, and when). Nothing happens for an archive without a
// block, with av-, in the old format or for the shell's viewing extraction. The result never
// changes the exit status; the archive position stays.
void check_authenticity(int report);
