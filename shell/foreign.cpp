// The ZIP, ARJ and LZH listing readers of the panel.
//
//   ZIP  end record        "PK" 5 6, 22 bytes + comment; central directory offset at 16
//        central record    "PK" 1 2, 46 bytes + name + extra + comment
//        local header      "PK" 3 4, 30 bytes + name + extra + data (walked only when
//                          the end record is not found)
//   ARJ  header            0x60 0xEA, basic size (2), basic header, CRC (4), extended
//                          headers (size (2) + data + CRC (4), ended by size 0), data
//   LZH  level 0/1         size (1) sum (1) method (5) packed (4) size (4) time (4)
//                          attr (1) level (1) name length (1) name ... ; next header at
//                          start + 2 + size + packed
//        level 2           total size (2) method (5) packed (4) size (4) unix time (4)
//                          reserved (1) level (1) CRC (2) OS (1) first extended size (2)
#include "shell/foreign.h"
#include "host/bytes.h"
#include "host/host.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

long read_at(ForeignListing& l, uint64_t pos, void* buf, size_t n)
{
    if (pos >= l.file_size)
        return 0;
    n = size_t(std::min<uint64_t>(n, l.file_size - pos));
    return l.read_at(l.context, pos, buf, n);
}

bool read_exact(ForeignListing& l, uint64_t pos, void* buf, size_t n) { return read_at(l, pos, buf, n) == long(n); }

// A name of count bytes at pos: at most HOST_PATH_MAX of them are kept.
bool read_name(ForeignListing& l, uint64_t pos, size_t count, std::string& name)
{
    size_t keep = std::min(count, HOST_PATH_MAX);
    name.assign(keep, '\0');
    if (keep && !read_exact(l, pos, name.data(), keep))
        return false;
    return true;
}

// The common end of every type: the name cut at its first NUL, `/` as `\`, one trailing
// `\` dropped from a name longer than one character.
void finish_name(ForeignHeader& h)
{
    size_t nul = h.name.find('\0');
    if (nul != std::string::npos)
        h.name.resize(nul);
    for (auto& c : h.name)
        if (c == '/')
            c = '\\';
    if (h.name.size() > 1 && h.name.back() == '\\') {
        h.name.pop_back();
        h.attr |= 0x10;
    }
}

// ---- ZIP --------------------------------------------------------------------------------

bool zip_start(ForeignListing& l)
{
    // The end record lies in the last 22 + 65535 bytes.
    uint64_t tail = std::min<uint64_t>(l.file_size, 65557);
    std::vector<uint8_t> buf(static_cast<size_t>(tail));
    uint64_t base = l.file_size - tail;
    if (tail >= 22 && read_exact(l, base, buf.data(), buf.size())) {
        for (size_t i = buf.size() - 22 + 1; i-- > 0;) {
            const uint8_t* e = &buf[i];
            if (e[0] != 'P' || e[1] != 'K' || e[2] != 5 || e[3] != 6)
                continue;
            uint64_t cd = load_le32(e + 16);
            if (cd >= base + i)
                continue;
            uint8_t sig[4];
            if (!read_exact(l, cd, sig, 4) || !((sig[0] == 'P' && sig[1] == 'K' && sig[2] == 1 && sig[3] == 2) ||
                                                 (sig[0] == 'P' && sig[1] == 'K' && sig[2] == 5 && sig[3] == 6)))
                continue;
            l.pos = cd;
            return true;
        }
    }
    // No end record: walk the local headers to the central directory.
    uint64_t pos = 0;
    for (;;) {
        uint8_t h[30];
        long n = read_at(l, pos, h, 30);
        if (n >= 4 && h[0] == 'P' && h[1] == 'K' && ((h[2] == 1 && h[3] == 2) || (h[2] == 5 && h[3] == 6))) {
            l.pos = pos;
            return true;
        }
        if (n < 30 || h[0] != 'P' || h[1] != 'K' || h[2] != 3 || h[3] != 4)
            return false;
        uint64_t next = pos + 30 + load_le16(h + 26) + load_le16(h + 28) + load_le32(h + 18);
        if (next <= pos || next >= l.file_size)
            return false;
        pos = next;
    }
}

bool zip_next(ForeignListing& l, ForeignHeader& out)
{
    uint8_t c[46];
    long n = read_at(l, l.pos, c, 46);
    if (n >= 22 && c[0] == 'P' && c[1] == 'K' && c[2] == 5 && c[3] == 6) {
        if (load_le16(c + 20) != 0)
            l.archive_comment = true;
        return false;
    }
    if (n < 46 || c[0] != 'P' || c[1] != 'K' || c[2] != 1 || c[3] != 2)
        return false;
    size_t name_len = load_le16(c + 28), extra = load_le16(c + 30), comment = load_le16(c + 32);
    out = ForeignHeader{};
    if (!read_name(l, l.pos + 46, name_len, out.name))
        return false;
    out.version = c[6];
    out.host = c[5];
    out.attr = uint8_t(load_le16(c + 38) & 0x3F);
    out.ftime = uint32_t(load_le16(c + 14)) << 16 | load_le16(c + 12);
    out.packed = load_le32(c + 20);
    out.size = load_le32(c + 24);
    out.encrypted = (c[8] & 1) != 0;
    out.comment = comment > 0;
    finish_name(out);
    l.pos += 46 + name_len + extra + comment;
    return true;
}

// ---- ARJ --------------------------------------------------------------------------------

constexpr size_t ARJ_MAX_BASIC = 2600;  // the largest basic header ARJ writes

// One header at pos: fills the fixed part, name and comment; sets next to the position
// after its extended headers (the data follows there).
bool arj_header(ForeignListing& l, uint64_t pos, std::vector<uint8_t>& basic, uint64_t& after)
{
    uint8_t head[4];
    if (!read_exact(l, pos, head, 4) || head[0] != 0x60 || head[1] != 0xEA)
        return false;
    size_t size = load_le16(head + 2);
    if (size == 0 || size > ARJ_MAX_BASIC || size < 30)
        return false;
    basic.resize(size);
    if (!read_exact(l, pos + 4, basic.data(), size))
        return false;
    // The header's CRC, then extended headers until a size of 0.
    uint64_t p = pos + 4 + size + 4;
    for (int i = 0; i < 256; i++) {
        uint8_t s[2];
        if (!read_exact(l, p, s, 2))
            return false;
        p += 2;
        uint16_t ext = load_le16(s);
        if (ext == 0) {
            after = p;
            return true;
        }
        p += uint64_t(ext) + 4;
        if (p > l.file_size)
            return false;
    }
    return false;
}

// The name and the comment of a basic header: both end at a NUL within the header.
void arj_strings(const std::vector<uint8_t>& basic, std::string& name, bool& has_comment)
{
    size_t first = basic[0];
    size_t at = std::min(first, basic.size());
    size_t end = at;
    while (end < basic.size() && basic[end] != 0)
        end++;
    name.assign(reinterpret_cast<const char*>(basic.data()) + at, std::min(end - at, HOST_PATH_MAX));
    size_t c = end + 1;
    has_comment = c < basic.size() && basic[c] != 0;
}

bool arj_start(ForeignListing& l)
{
    std::vector<uint8_t> basic;
    uint64_t after = 0;
    if (!arj_header(l, 0, basic, after))
        return false;
    std::string name;
    bool comment = false;
    arj_strings(basic, name, comment);
    l.archive_comment = comment;
    l.pos = after;
    return true;
}

bool arj_next(ForeignListing& l, ForeignHeader& out)
{
    std::vector<uint8_t> b;
    uint64_t after = 0;
    if (!arj_header(l, l.pos, b, after))
        return false;
    out = ForeignHeader{};
    bool comment = false;
    arj_strings(b, out.name, comment);
    out.comment = comment;
    out.host = b[3];
    out.encrypted = (b[4] & 0x01) != 0;
    uint8_t file_type = b[6];
    out.ftime = load_le32(b.data() + 8);
    out.packed = load_le32(b.data() + 12);
    out.size = load_le32(b.data() + 16);
    uint16_t mode = load_le16(b.data() + 26);
    // The access mode holds DOS attributes when written under DOS, OS/2 or Windows; a Unix
    // mode would read as nonsense bits.
    bool dos_like = out.host == 0 || out.host == 5 || out.host == 10 || out.host == 11;
    out.attr = dos_like ? uint8_t(mode & 0x3F) : 0x20;
    if (file_type == 3)
        out.attr |= 0x10;
    finish_name(out);
    uint64_t next = after + out.packed;
    if (next <= l.pos)
        return false;
    l.pos = next;
    return true;
}

// ---- LZH --------------------------------------------------------------------------------

bool lzh_method_ok(const uint8_t* m) { return m[0] == '-' && m[1] == 'l' && m[2] == 'h'; }

// Extended headers of level 1 and 2: [size (2)] then records of [type (1)] [data] [next size
// (2)], each size counting its whole record. Takes the file name (type 1) and the directory
// (type 2, parts separated by 0xFF). False on a record that does not fit.
bool lzh_extended(ForeignListing& l, uint64_t p, uint16_t size, uint64_t limit, std::string* file_name, std::string& dir)
{
    for (int i = 0; i < 256 && size != 0; i++) {
        if (size < 4 || p + size > limit)
            return false;
        std::vector<uint8_t> rec(size);
        if (!read_exact(l, p, rec.data(), size))
            return false;
        uint8_t type = rec[0];
        size_t data = size - 3u;
        if (type == 1 && file_name)
            file_name->assign(reinterpret_cast<const char*>(rec.data()) + 1, std::min(data, HOST_PATH_MAX));
        if (type == 2) {
            dir.assign(reinterpret_cast<const char*>(rec.data()) + 1, std::min(data, HOST_PATH_MAX));
            for (auto& c : dir)
                if (uint8_t(c) == 0xFF)
                    c = '\\';
            while (!dir.empty() && dir.back() == '\\')
                dir.pop_back();
        }
        p += size;
        size = load_le16(rec.data() + size - 2);
    }
    return true;
}

bool lzh_next(ForeignListing& l, ForeignHeader& out)
{
    uint8_t h[26];
    long n = read_at(l, l.pos, h, 26);
    if (n < 22 || h[0] == 0 || !lzh_method_ok(h + 2))
        return false;
    out = ForeignHeader{};
    out.packed = load_le32(h + 7);
    out.size = load_le32(h + 11);
    int level = h[20];
    std::string dir;
    uint64_t next;
    if (level == 2) {
        uint16_t total = load_le16(h);
        if (n < 26 || total < 26)
            return false;
        uint64_t limit = l.pos + total;
        out.ftime = host_dos_datetime(load_le32(h + 15));
        out.attr = 0x20;
        if (!lzh_extended(l, l.pos + 26, load_le16(h + 24), limit, &out.name, dir))
            return false;
        next = l.pos + total + out.packed;
    } else {
        size_t size = h[0];
        size_t name_len = h[21];
        if (22 + name_len > size + 2)
            return false;
        if (!read_name(l, l.pos + 22, name_len, out.name))
            return false;
        out.ftime = uint32_t(load_le16(h + 17)) << 16 | load_le16(h + 15);
        out.attr = h[19] & 0x3F;
        // Level 1: CRC (2) and OS (1) after the name, then the first extended size. The
        // extended headers are counted in the packed size.
        uint64_t after_name = l.pos + 22 + name_len;
        if (level == 1 && size + 2 >= 22 + name_len + 5) {
            uint8_t s[2];
            if (!read_exact(l, after_name + 3, s, 2))
                return false;
            uint64_t ext_start = l.pos + 2 + size;
            if (!lzh_extended(l, ext_start, load_le16(s), ext_start + out.packed, nullptr, dir))
                return false;
        }
        next = l.pos + 2 + size + out.packed;
    }
    if (!dir.empty() && dir.size() + 1 + out.name.size() <= HOST_PATH_MAX)
        out.name = dir + "\\" + out.name;
    if (out.name.empty() && !dir.empty()) {
        out.name = dir;
        out.attr |= 0x10;
    }
    finish_name(out);
    if (next <= l.pos)
        return false;
    l.pos = next;
    return true;
}

long handle_read_at(void* context, uint64_t pos, void* buf, size_t n)
{
    int h = int(reinterpret_cast<intptr_t>(context));
    if (host_seek(h, int64_t(pos), SEEK_SET) < 0)
        return -1;
    size_t got = 0;
    while (got < n) {
        long r = host_read(h, static_cast<uint8_t*>(buf) + got, n - got);
        if (r <= 0)
            break;
        got += size_t(r);
    }
    return long(got);
}

long memory_read_at(void* context, uint64_t pos, void* buf, size_t n)
{
    auto* m = static_cast<ForeignMemory*>(context);
    if (pos >= m->size)
        return 0;
    size_t k = std::min<size_t>(n, m->size - size_t(pos));
    memcpy(buf, m->data + pos, k);
    return long(k);
}

} // namespace

bool foreign_start(ForeignListing& l)
{
    l.ended = false;
    l.archive_comment = false;
    l.pos = 0;
    bool ok = false;
    switch (l.type) {
    case 1: ok = zip_start(l); break;
    case 2: ok = arj_start(l); break;
    case 3: ok = true; break;
    default: break;
    }
    if (!ok)
        l.ended = true;
    return ok;
}

bool foreign_next(ForeignListing& l, ForeignHeader& h)
{
    if (l.ended)
        return false;
    bool ok = false;
    switch (l.type) {
    case 1: ok = zip_next(l, h); break;
    case 2: ok = arj_next(l, h); break;
    case 3: ok = lzh_next(l, h); break;
    default: break;
    }
    if (!ok)
        l.ended = true;
    return ok;
}

void foreign_on_handle(ForeignListing& l, int type, int handle)
{
    l = ForeignListing{};
    l.type = type;
    l.read_at = handle_read_at;
    l.context = reinterpret_cast<void*>(intptr_t(handle));
    int64_t size = host_file_size(handle);
    l.file_size = size > 0 ? uint64_t(size) : 0;
}

void foreign_on_memory(ForeignListing& l, int type, ForeignMemory& m)
{
    l = ForeignListing{};
    l.type = type;
    l.read_at = memory_read_at;
    l.context = &m;
    l.file_size = m.size;
}

const char* foreign_host_name(int type, int host)
{
    static const char* const zip[] = {"DOS", "Amiga", "VAX/VMS", "Unix", "VM/CMS", "Atari ST", "OS/2", "Mac-OS", "Z-System", "CP/M"};
    static const char* const arj[] = {"DOS", "PRIMOS", "Unix", "Amiga", "Mac-OS", "OS/2", "Apple GS", "Atari ST", "NEXT", "VAX/VMS"};
    if (host < 0 || host > 9)
        return nullptr;
    return type == 1 ? zip[host] : type == 2 ? arj[host] : nullptr;
}
