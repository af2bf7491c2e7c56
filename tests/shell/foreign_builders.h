// ZIP, ARJ and LZH archives assembled byte by byte for the panel's listing readers, with
// every field written out (no packed data: the readers never look into it).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace foreign_builders {

struct Bytes {
    std::vector<uint8_t> b;
    void u8(uint8_t v) { b.push_back(v); }
    void u16(uint16_t v) { u8(uint8_t(v)); u8(uint8_t(v >> 8)); }
    void u32(uint32_t v) { u16(uint16_t(v)); u16(uint16_t(v >> 16)); }
    void raw(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
    size_t size() const { return b.size(); }
};

struct Entry {
    std::string name;
    std::string data;
    uint32_t dos_time = (45u << 25) | (3u << 21) | (7u << 16) | (10u << 11) | (20u << 5);
    uint16_t attr = 0x20;
    bool encrypted = false;
    std::string comment;
};

// Local headers and data, the central directory, the end record with the archive comment.
inline std::vector<uint8_t> zip(const std::vector<Entry>& entries, const std::string& archive_comment = "")
{
    Bytes z;
    std::vector<uint32_t> offsets;
    for (auto& e : entries) {
        offsets.push_back(uint32_t(z.size()));
        z.raw("PK\x03\x04");
        z.u16(20);                         // version needed
        z.u16(e.encrypted ? 1 : 0);        // flags
        z.u16(0);                          // stored
        z.u16(uint16_t(e.dos_time));
        z.u16(uint16_t(e.dos_time >> 16));
        z.u32(0);                          // CRC (not checked)
        z.u32(uint32_t(e.data.size()));
        z.u32(uint32_t(e.data.size()));
        z.u16(uint16_t(e.name.size()));
        z.u16(0);
        z.raw(e.name);
        z.raw(e.data);
    }
    uint32_t cd = uint32_t(z.size());
    for (size_t i = 0; i < entries.size(); i++) {
        auto& e = entries[i];
        z.raw("PK\x01\x02");
        z.u16(0x0314);                     // made by: Unix (3), 2.0
        z.u16(20);
        z.u16(e.encrypted ? 1 : 0);
        z.u16(0);
        z.u16(uint16_t(e.dos_time));
        z.u16(uint16_t(e.dos_time >> 16));
        z.u32(0);
        z.u32(uint32_t(e.data.size()));
        z.u32(uint32_t(e.data.size()));
        z.u16(uint16_t(e.name.size()));
        z.u16(0);
        z.u16(uint16_t(e.comment.size()));
        z.u16(0);
        z.u16(0);
        z.u32(e.attr);
        z.u32(offsets[i]);
        z.raw(e.name);
        z.raw(e.comment);
    }
    uint32_t cd_size = uint32_t(z.size()) - cd;
    z.raw("PK\x05\x06");
    z.u16(0);
    z.u16(0);
    z.u16(uint16_t(entries.size()));
    z.u16(uint16_t(entries.size()));
    z.u32(cd_size);
    z.u32(cd);
    z.u16(uint16_t(archive_comment.size()));
    z.raw(archive_comment);
    return z.b;
}

// One ARJ header: 0x60 0xEA, basic size, the 30-byte fixed part, name, comment, CRC,
// an empty extended-header list.
inline void arj_header(Bytes& a, const std::string& name, const std::string& comment, uint8_t file_type,
                       uint32_t packed, uint32_t size, uint32_t dos_time, uint8_t flags, uint16_t mode)
{
    a.u8(0x60);
    a.u8(0xEA);
    a.u16(uint16_t(30 + name.size() + 1 + comment.size() + 1));
    a.u8(30);        // first_hdr_size
    a.u8(11);        // archiver version
    a.u8(1);         // minimum version
    a.u8(0);         // host OS: DOS
    a.u8(flags);
    a.u8(0);         // method: stored
    a.u8(file_type);
    a.u8(0);
    a.u32(dos_time);
    a.u32(packed);
    a.u32(size);
    a.u32(0);        // CRC of the file
    a.u16(0);        // filespec position
    a.u16(mode);
    a.u16(0);        // host data
    a.raw(name);
    a.u8(0);
    a.raw(comment);
    a.u8(0);
    a.u32(0);        // header CRC (not checked)
    a.u16(0);        // no extended header
}

inline std::vector<uint8_t> arj(const std::vector<Entry>& entries, const std::string& archive_comment = "")
{
    Bytes a;
    arj_header(a, "TEST.ARJ", archive_comment, 2, 0, 0, 0, 0, 0);
    for (auto& e : entries) {
        bool dir = e.attr & 0x10;
        arj_header(a, e.name, e.comment, dir ? 3 : 0, uint32_t(e.data.size()), uint32_t(e.data.size()), e.dos_time,
                   e.encrypted ? 1 : 0, e.attr);
        a.raw(e.data);
    }
    // The end: a header of basic size 0.
    a.u8(0x60);
    a.u8(0xEA);
    a.u16(0);
    return a.b;
}

// LZH level 0 (name in the base header) or level 1 (a directory in an extended header when
// the name holds one).
inline std::vector<uint8_t> lzh(const std::vector<Entry>& entries, int level)
{
    Bytes l;
    for (auto& e : entries) {
        std::string name = e.name, dir;
        size_t cut = name.rfind('\\');
        if (level == 1 && cut != std::string::npos) {
            dir = name.substr(0, cut + 1);
            for (auto& c : dir)
                if (c == '\\')
                    c = char(0xFF);
            name = name.substr(cut + 1);
        }
        size_t ext = dir.empty() ? 0 : 3 + dir.size();
        size_t base = 22 + name.size() + 2 + (level == 1 ? 3 : 0);
        l.u8(uint8_t(base - 2));
        l.u8(0);  // checksum (not checked)
        l.raw("-lh0-");
        l.u32(uint32_t(e.data.size() + ext));
        l.u32(uint32_t(e.data.size()));
        l.u16(uint16_t(e.dos_time));
        l.u16(uint16_t(e.dos_time >> 16));
        l.u8(uint8_t(e.attr));
        l.u8(uint8_t(level));
        l.u8(uint8_t(name.size()));
        l.raw(name);
        l.u16(0);  // CRC
        if (level == 1) {
            l.u8('U');
            l.u16(uint16_t(ext));
            if (ext) {
                l.u8(2);
                l.raw(dir);
                l.u16(0);
            }
        }
        l.raw(e.data);
    }
    l.u8(0);
    return l.b;
}

} // namespace foreign_builders
