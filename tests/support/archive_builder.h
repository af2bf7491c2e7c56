// Assembles archives byte by byte for tests: the marker, main headers, file headers with
// right or wrong checksums, other blocks, 1.x archives and self-extracting prefixes.
#pragma once
#include "archive/checksum.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct ArchiveBuilder {
    std::vector<uint8_t> bytes;

    void u8(uint8_t v) { bytes.push_back(v); }
    void u16(uint16_t v) { u8(uint8_t(v)); u8(uint8_t(v >> 8)); }
    void u32(uint32_t v) { u16(uint16_t(v)); u16(uint16_t(v >> 16)); }
    void raw(const std::string& s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
    void raw(const std::vector<uint8_t>& v) { bytes.insert(bytes.end(), v.begin(), v.end()); }

    // head_crc over bytes [from, to) of the block starting at start, stored at start.
    void seal(size_t start, size_t from, size_t to, bool wrong = false)
    {
        uint32_t c = ~checksum(0xFFFFFFFFu, bytes.data() + from, to - from, CHECKSUM_CRC32);
        uint16_t v = uint16_t(c) ^ (wrong ? 0x5555 : 0);
        bytes[start] = uint8_t(v);
        bytes[start + 1] = uint8_t(v >> 8);
    }

    void marker() { raw(std::string("Vex!\x1a\x07\x00", 7)); }

    // A 13-byte main header; extra bytes (an archive comment block) counted in head_size.
    void main_header(uint16_t flags, const std::vector<uint8_t>& extra = {}, bool wrong_crc = false)
    {
        size_t start = bytes.size();
        u16(0);
        u8(0x73);
        u16(flags);
        u16(uint16_t(13 + extra.size()));
        u16(0);
        u32(0);
        seal(start, start + 2, start + 13, wrong_crc);
        raw(extra);
    }

    struct File {
        std::string name;
        std::vector<uint8_t> data;     // packed data
        uint32_t unp_size = 0;
        uint32_t crc = 0;
        uint16_t flags = 0x8000;
        uint32_t ftime = (40u << 25) | (6u << 21) | (15u << 16) | (12u << 11) | (34u << 5) | 28u;
        uint8_t unp_ver = 20;
        uint8_t method = '0';
        uint32_t attr = 0x20;
        uint8_t host_os = 0;
        bool wrong_crc = false;
        int name_size = -1;            // -1: the name's length
        uint32_t pack_size = 0xFFFFFFFFu;  // default: data size
        std::vector<uint8_t> comment;  // sub-blocks after the name (a comment block), in head_size
    };

    // A comment block: the 13-byte header and its data. unp_size -1: the data's length;
    // crc -1: of the data (the text of a stored comment).
    static std::vector<uint8_t> comment_block(const std::vector<uint8_t>& data, uint8_t unp_ver = 15,
                                              uint8_t method = 0x30, int unp_size = -1, int crc = -1,
                                              bool wrong_head_crc = false, int block_size = -1)
    {
        ArchiveBuilder b;
        b.u16(0);
        b.u8(0x75);
        b.u16(0);
        b.u16(uint16_t(block_size < 0 ? 13 + data.size() : size_t(block_size)));
        b.u16(uint16_t(unp_size < 0 ? data.size() : size_t(unp_size)));
        b.u8(unp_ver);
        b.u8(method);
        b.u16(uint16_t(crc < 0 ? uint16_t(~checksum(0xFFFFFFFFu, data.data(), data.size(), CHECKSUM_CRC32))
                               : uint16_t(crc)));
        b.seal(0, 2, 13, wrong_head_crc);
        b.raw(data);
        return b.bytes;
    }
    static std::vector<uint8_t> comment_block(const std::string& text)
    {
        return comment_block(std::vector<uint8_t>(text.begin(), text.end()));
    }
    // A packed archive comment block: packed holds the 2.0 stream of text.
    static std::vector<uint8_t> packed_comment_block(const std::vector<uint8_t>& packed, const std::string& text,
                                                     uint8_t unp_ver = 20, uint8_t method = 0x34)
    {
        uint16_t crc = uint16_t(~checksum(0xFFFFFFFFu, text.data(), text.size(), CHECKSUM_CRC32));
        return comment_block(packed, unp_ver, method, int(text.size()), crc);
    }

    // A stored file: data is the file's bytes, sizes and CRC-32 follow from it.
    static File stored(const std::string& name, const std::string& content)
    {
        File f;
        f.name = name;
        f.data.assign(content.begin(), content.end());
        f.unp_size = uint32_t(content.size());
        f.crc = ~checksum(0xFFFFFFFFu, content.data(), content.size(), CHECKSUM_CRC32);
        return f;
    }

    // A directory entry: dictionary code 7 and the directory attribute, no data.
    static File directory(const std::string& name)
    {
        File f = stored(name, "");
        f.flags |= 0xE0;
        f.attr = 0x10;
        return f;
    }

    void file(const File& f)
    {
        size_t start = bytes.size();
        uint16_t ns = uint16_t(f.name_size < 0 ? f.name.size() : size_t(f.name_size));
        u16(0);
        u8(0x74);
        u16(uint16_t(f.flags | 0x8000));
        u16(uint16_t(32 + f.name.size() + f.comment.size()));
        u32(f.pack_size == 0xFFFFFFFFu ? uint32_t(f.data.size()) : f.pack_size);
        u32(f.unp_size);
        u8(f.host_os);
        u32(f.crc);
        u32(f.ftime);
        u8(f.unp_ver);
        u8(f.method);
        u16(ns);
        u32(f.attr);
        raw(f.name);
        // The writer's checksum covers the fixed part and the whole name.
        size_t covered_name = f.name.size();
        std::vector<uint8_t> cover(bytes.begin() + long(start) + 2, bytes.begin() + long(start) + 32);
        cover.insert(cover.end(), f.name.begin(), f.name.begin() + long(covered_name));
        uint32_t c = ~checksum(0xFFFFFFFFu, cover.data(), cover.size(), CHECKSUM_CRC32);
        uint16_t v = uint16_t(c) ^ (f.wrong_crc ? 0x5555 : 0);
        bytes[start] = uint8_t(v);
        bytes[start + 1] = uint8_t(v >> 8);
        raw(f.comment);
        raw(f.data);
    }

    // A 1.x archive: signature, head_size, flags.
    void old_main(uint8_t flags)
    {
        raw("QX~^");
        u16(7);
        u8(flags);
    }
    // A 1.x archive with its comment: flags 0x02 set; the comment's 16-bit length and bytes
    // (for flag 0x10: the 16-bit unpacked size and the enciphered 1.5 stream) follow.
    void old_main_with_comment(uint8_t flags, const std::vector<uint8_t>& comment)
    {
        raw("QX~^");
        u16(uint16_t(7 + 2 + comment.size()));
        u8(uint8_t(flags | 0x02));
        u16(uint16_t(comment.size()));
        raw(comment);
    }

    // With a comment the header has flag 0x08 and holds its 16-bit length and bytes after
    // the name.
    void old_file(const std::string& name, const std::string& content, uint8_t version = 2, uint8_t method = 0,
                  const std::string* comment = nullptr)
    {
        u32(uint32_t(content.size()));
        u32(uint32_t(content.size()));
        u16(uint16_t(checksum(0, content.data(), content.size(), CHECKSUM_OLD)));
        u16(uint16_t(21 + name.size() + (comment ? 2 + comment->size() : 0)));
        u32((40u << 25) | (6u << 21) | (15u << 16));
        u8(0x20);
        u8(comment ? 0x08 : 0);
        u8(version);
        u8(uint8_t(name.size()));
        u8(method);
        raw(name);
        if (comment) {
            u16(uint16_t(comment->size()));
            raw(*comment);
        }
        raw(content);
    }

    // A self-extracting prefix of the given size: "MZ", "VSFX" at offset 28.
    void sfx_prefix(size_t size)
    {
        std::vector<uint8_t> p(size, 0x90);
        p[0] = 'M';
        p[1] = 'Z';
        p[28] = 'V';
        p[29] = 'S';
        p[30] = 'F';
        p[31] = 'X';
        raw(p);
    }
};

} // namespace testing_support
