// Cuts an archive of the 2.0 format into a multi-volume set the way the writer lays one
// out: a file whose packed data is cut has a header in each volume it touches, with the
// part's pack_size, flag 0x02 in every part but the last, 0x01 in every part but the first,
// file_crc 0xFFFFFFFF in every part but the last; every volume has main flag 0x01, the
// later ones a plain 13-byte main header (no comment, authenticity or recovery flags).
// Used by the volume tests and the split-volume fuzz target.
#pragma once
#include "archive/checksum.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// A cut after `at` bytes (0 to pack_size) of the packed data of file block `file` (0 is
// the first file block of the archive).
struct VolumeCut {
    size_t file = 0;
    uint32_t at = 0;
};

struct CutterFile {
    size_t start = 0;       // of the header
    size_t head_size = 0;
    uint32_t pack_size = 0;
    uint16_t name_size = 0;
    bool splittable = false; // whole, good header, not itself a part of a set
};

struct CutterLayout {
    bool ok = false;        // a 2.0 archive with the marker at its start
    // Every block lies inside the file, which ends after the last, and the reader takes
    // nothing of a block from the bytes behind it (a name or fields past its end), so that
    // cutting other blocks cannot change how it reads.
    bool regular = false;
    bool has_parts = false; // a file block already carries 0x01 or 0x02
    size_t main_size = 0;   // head_size of the main header
    std::vector<CutterFile> files;
};

namespace cutter_detail {

inline uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
inline uint32_t le32(const std::vector<uint8_t>& b, size_t at) { return le16(b, at) | (uint32_t(le16(b, at + 2)) << 16); }
inline void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void put32(uint8_t* p, uint32_t v) { put16(p, uint16_t(v)); put16(p + 2, uint16_t(v >> 16)); }
inline uint16_t crc16_of(const uint8_t* p, size_t n) { return uint16_t(~checksum(0xFFFFFFFFu, p, n, CHECKSUM_CRC32)); }

// head_crc of a file header image: bytes 2 to 31 and the name.
inline uint16_t file_crc16(const uint8_t* h, size_t name_size)
{
    std::vector<uint8_t> cover(h + 2, h + 32 + name_size);
    return crc16_of(cover.data(), cover.size());
}

struct Block {
    size_t start, size;  // whole block: header and data
    int file = -1;       // index in layout.files
};

inline std::vector<Block> blocks(const std::vector<uint8_t>& a, CutterLayout& l)
{
    std::vector<Block> out;
    l = CutterLayout{};
    static const uint8_t marker[7] = {'V', 'e', 'x', '!', 0x1A, 0x07, 0x00};
    if (a.size() < 20 || !std::equal(marker, marker + 7, a.begin()))
        return out;
    l.ok = true;
    l.main_size = le16(a, 12);
    size_t pos = 7 + l.main_size;
    l.regular = l.main_size >= 13 && pos <= a.size();
    bool self_contained = true;
    while (l.regular && pos < a.size()) {
        if (a.size() - pos < 7 || le16(a, pos + 5) < 7) {
            l.regular = false;
            break;
        }
        uint16_t flags = le16(a, pos + 3), hs = le16(a, pos + 5);
        uint64_t add = 0;
        if (flags & 0x8000) {
            if (a.size() - pos < 11) {
                l.regular = false;
                break;
            }
            add = le32(a, pos + 7);
        }
        if (pos + hs + add > a.size()) {
            l.regular = false;
            break;
        }
        Block b{pos, size_t(hs + add), -1};
        if ((flags & 0x8000) && hs < 11)
            self_contained = false;
        if (a[pos + 2] == 0x74) {
            size_t kept_name = a.size() - pos >= 28 ? std::min<size_t>(le16(a, pos + 26), 79) : 0;
            if (!(flags & 0x8000) || hs < 32 || 32 + kept_name > hs + add)
                self_contained = false;
        }
        if (a[pos + 2] == 0x74 && hs >= 32 && (flags & 0x8000)) {
            CutterFile f;
            f.start = pos;
            f.head_size = hs;
            f.pack_size = uint32_t(add);
            f.name_size = le16(a, pos + 26);
            if (flags & 0x03)
                l.has_parts = true;
            f.splittable = !(flags & 0x03) && f.name_size <= 79 && 32u + f.name_size <= hs &&
                           le16(a, pos) == file_crc16(a.data() + pos, f.name_size);
            b.file = int(l.files.size());
            l.files.push_back(f);
        }
        out.push_back(b);
        pos += b.size;
    }
    if (pos < a.size())
        out.push_back(Block{pos, a.size() - pos, -1});  // the rest, as it is
    l.regular = l.regular && self_contained;
    return out;
}

} // namespace cutter_detail

inline CutterLayout cutter_layout(const std::vector<uint8_t>& archive)
{
    CutterLayout l;
    cutter_detail::blocks(archive, l);
    return l;
}

// The volumes of the set, first to last; empty when the archive is no 2.0 archive or a
// cut names a file that cannot be cut (see CutterFile::splittable) or lies past its data.
// Without cuts the result is the archive alone, marked as a volume.
inline std::vector<std::vector<uint8_t>> cut_into_volumes(const std::vector<uint8_t>& archive,
                                                          std::vector<VolumeCut> cuts)
{
    using namespace cutter_detail;
    CutterLayout l;
    std::vector<Block> list = blocks(archive, l);
    if (!l.ok)
        return {};
    for (const VolumeCut& c : cuts)
        if (c.file >= l.files.size() || !l.files[c.file].splittable || c.at > l.files[c.file].pack_size)
            return {};
    std::sort(cuts.begin(), cuts.end(),
              [](const VolumeCut& x, const VolumeCut& y) { return x.file != y.file ? x.file < y.file : x.at < y.at; });

    std::vector<std::vector<uint8_t>> volumes(1);
    // First volume: marker and the main header as it is (with its comment), flag 0x01.
    size_t main_end = std::min(archive.size(), 7 + std::max<size_t>(l.main_size, 13));
    volumes[0].assign(archive.begin(), archive.begin() + long(main_end));
    {
        uint8_t* m = volumes[0].data() + 7;
        bool good = le16(archive, 7) == crc16_of(m + 2, 11);
        put16(m + 3, uint16_t(m[3] | (m[4] << 8) | 0x01));
        if (good)
            put16(m, crc16_of(m + 2, 11));
    }
    auto next_volume = [&] {
        std::vector<uint8_t> v(archive.begin(), archive.begin() + 20);
        uint8_t* m = v.data() + 7;
        uint16_t flags = uint16_t(((m[3] | (m[4] << 8)) & ~0x62) | 0x01);
        put16(m + 3, flags);
        put16(m + 5, 13);
        put32(m + 9, 0);
        put16(m, crc16_of(m + 2, 11));
        volumes.push_back(v);
    };

    size_t next_cut = 0;
    for (const Block& b : list) {
        std::vector<uint8_t>& cur = volumes.back();
        if (b.start < main_end) {
            // Blocks overlapping a short main header stay with it.
            if (b.start + b.size > main_end)
                cur.insert(cur.end(), archive.begin() + long(main_end), archive.begin() + long(b.start + b.size));
            continue;
        }
        if (b.file < 0 || next_cut == cuts.size() || cuts[next_cut].file != size_t(b.file)) {
            cur.insert(cur.end(), archive.begin() + long(b.start), archive.begin() + long(b.start + b.size));
            continue;
        }
        const CutterFile& f = l.files[size_t(b.file)];
        std::vector<uint32_t> at;
        while (next_cut < cuts.size() && cuts[next_cut].file == size_t(b.file))
            at.push_back(cuts[next_cut++].at);
        size_t data = f.start + f.head_size;
        uint32_t from = 0;
        for (size_t part = 0; part <= at.size(); part++) {
            uint32_t to = part < at.size() ? at[part] : f.pack_size;
            std::vector<uint8_t> h(archive.begin() + long(f.start), archive.begin() + long(data));
            uint16_t flags = uint16_t(h[3] | (h[4] << 8));
            if (part > 0)
                flags |= 0x01;
            if (part < at.size())
                flags |= 0x02;
            put16(h.data() + 3, flags);
            put32(h.data() + 7, to - from);
            if (part < at.size())
                put32(h.data() + 16, 0xFFFFFFFFu);
            put16(h.data(), file_crc16(h.data(), f.name_size));
            std::vector<uint8_t>& v = volumes.back();
            v.insert(v.end(), h.begin(), h.end());
            v.insert(v.end(), archive.begin() + long(data + from), archive.begin() + long(data + to));
            from = to;
            if (part < at.size())
                next_volume();
        }
    }
    return volumes;
}

// Names of a set's volumes: BASE.VEX, BASE.V00, BASE.V01 ...
inline std::vector<std::string> volume_names(const std::string& base, size_t count)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < count; i++) {
        std::string ext = "VEX";
        if (i > 0)
            ext = std::string("V") + char('0' + (i - 1) / 10 % 10) + char('0' + (i - 1) % 10);
        names.push_back(base + "." + ext);
    }
    return names;
}

} // namespace testing_support
