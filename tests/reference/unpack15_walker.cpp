/*
 * Splits an archive held in memory into its file entries and supplies read and write callbacks
 * over memory for decoding them. walk_archive chooses a parser by the leading bytes; both parsers
 * step from header to header, cut names and data at the end of the buffer, and stop at a header
 * they cannot use, keeping the entries found so far. build_old_archive writes the layout that
 * walk_old_format reads. The callbacks count their calls in MemoryChannels, and those counts
 * decide when a failure or an abort is triggered.
 */
#include "unpack15_walker.h"

#include <algorithm>
#include <cstring>

#include "host/bytes.h"

namespace unpack15_testing {

namespace {

WalkedArchive walk_new_format(const std::vector<uint8_t>& b)
{
    // The format stays 0 until the main header has been recognised, so a short or foreign buffer
    // comes back as not recognised.
    WalkedArchive a;
    // Marker (7 bytes), then the main header: head_crc, head_type 0x73, head_flags,
    // head_size (13 plus an archive comment).
    if (b.size() < 20 || b[9] != 0x73)
        return a;
    a.format = 2;
    a.main_flags = load_le16(&b[10]);
    size_t pos = 7 + load_le16(&b[12]);
    while (pos + 7 <= b.size()) {
        uint8_t type = b[pos + 2];
        uint16_t flags = load_le16(&b[pos + 3]);
        uint16_t head_size = load_le16(&b[pos + 5]);
        // A header size of 0 with no added data would leave pos where it is and the loop would
        // never end.
        if (head_size < 7)
            break;
        // Flag 0x8000 announces a four-byte data size after the seven common bytes. Blocks of
        // other types are passed over by the same sum: at pos 20, a header of 40 and data of 1000
        // lead to 1060.
        uint32_t add_size = (flags & 0x8000) && pos + 11 <= b.size() ? load_le32(&b[pos + 7]) : 0;
        size_t next = pos + head_size + add_size;
        if (type == 0x74 && pos + 32 <= b.size()) {
            // FileHeader: pack_size @7, unp_size @11, host_os @15, file_crc @16, ftime @20,
            // unp_ver @24, method @25, name_size @26, attr @28, name @32.
            WalkedFile f;
            f.flags = flags;
            f.unp_size = load_le32(&b[pos + 11]);
            f.file_crc = load_le32(&b[pos + 16]);
            f.unp_ver = b[pos + 24];
            f.method = b[pos + 25];
            uint16_t name_size = load_le16(&b[pos + 26]);
            size_t name_end = std::min(b.size(), pos + 32 + name_size);
            f.name.assign(b.begin() + long(pos + 32), b.begin() + long(name_end));
            size_t data = pos + head_size;
            // In a cut archive packed holds fewer bytes than the header states, and stays empty
            // when the data would start at or past the end.
            size_t end = std::min(b.size(), next);
            if (data < end)
                f.packed.assign(b.begin() + long(data), b.begin() + long(end));
            a.files.push_back(std::move(f));
        }
        pos = next;
    }
    return a;
}

WalkedArchive walk_old_format(const std::vector<uint8_t>& b)
{
    WalkedArchive a;
    // "QX~^", head_size (2, from the signature), flags (1).
    if (b.size() < 7)
        return a;
    a.format = 1;
    a.main_flags = b[6];
    size_t pos = load_le16(&b[4]);
    while (pos + 21 <= b.size()) {
        // pack_size @0, unp_size @4, checksum @8, head_size @10, ftime @12, attr @16,
        // flags @17, version @18, name_size @19, method @20, name @21.
        const uint8_t* h = &b[pos];
        uint32_t pack_size = load_le32(h);
        uint16_t head_size = load_le16(h + 10);
        uint8_t flags = h[17], version = h[18], name_size = h[19], method = h[20];
        // Headers here carry no type, so implausible fields end the walk. With flags below 8 the
        // header must be exactly 21 bytes plus the name; larger flags allow more. The lower limit
        // on head_size also makes sure that pos moves on.
        if (method > 7 || name_size == 0 || name_size > 80 || version == 0 || version > 20 || head_size <= 21 ||
            (flags < 8 && head_size != 21 + name_size))
            break;
        WalkedFile f;
        f.flags = uint16_t(flags | 0x8000);
        f.unp_size = load_le32(h + 4);
        f.file_crc = load_le16(h + 8);
        f.unp_ver = version == 2 ? 13 : 10;
        f.method = uint8_t(method + 0x30);
        size_t name_end = std::min(b.size(), pos + 21 + name_size);
        f.name.assign(b.begin() + long(pos + 21), b.begin() + long(name_end));
        size_t data = pos + head_size;
        size_t next = data + pack_size;
        size_t end = std::min(b.size(), next);
        if (data < end)
            f.packed.assign(b.begin() + long(data), b.begin() + long(end));
        a.files.push_back(std::move(f));
        pos = next;
    }
    return a;
}

} // namespace

WalkedArchive walk_archive(const std::vector<uint8_t>& b)
{
    static const uint8_t marker[7] = {'V', 'e', 'x', '!', 0x1A, 0x07, 0x00};
    if (b.size() >= 7 && std::memcmp(b.data(), marker, 7) == 0)
        return walk_new_format(b);
    if (b.size() >= 4 && std::memcmp(b.data(), "QX~^", 4) == 0)
        return walk_old_format(b);
    return {};
}

// The version byte is fixed, so an entry read back has unp_ver 13 whatever f.unp_ver holds. For
// walk_old_format to accept it, the name must have 1 to 80 bytes and method must lie in '0' to
// '7'.
std::vector<uint8_t> build_old_archive(const std::vector<WalkedFile>& files, uint8_t main_flags)
{
    std::vector<uint8_t> out = {'Q', 'X', '~', '^', 7, 0, main_flags};
    for (const WalkedFile& f : files) {
        uint8_t h[21] = {};
        store_le32(h, uint32_t(f.packed.size()));
        store_le32(h + 4, f.unp_size);
        store_le16(h + 8, uint16_t(f.file_crc));
        store_le16(h + 10, uint16_t(21 + f.name.size()));
        store_le32(h + 12, 0x28CF6000u);  // some DOS date and time
        h[16] = 0x20;                     // attributes
        h[17] = uint8_t(f.flags & 0xFF);  // flags
        h[18] = 2;                        // version 2: unpack version 13
        h[19] = uint8_t(f.name.size());
        h[20] = uint8_t(f.method - 0x30);
        out.insert(out.end(), h, h + 21);
        out.insert(out.end(), f.name.begin(), f.name.end());
        out.insert(out.end(), f.packed.begin(), f.packed.end());
    }
    return out;
}

int memory_read(void* context, uint8_t* buffer, int count)
{
    auto* c = static_cast<MemoryChannels*>(context);
    // The count goes up even when the call fails, and a failed call leaves pos alone. The default
    // of -1 never equals a count that starts at 0.
    if (c->reads++ == c->fail_read_at)
        return -1;
    size_t n = std::min({size_t(count), c->size - c->pos, c->chunk});
    // With empty input data may be null, which memcpy must not be given even for zero bytes. At
    // the end of the input the result is 0.
    if (n > 0)
        std::memcpy(buffer, c->data + c->pos, n);
    c->pos += n;
    return int(n);
}

int memory_write(void* context, const uint8_t* buffer, int count)
{
    auto* c = static_cast<MemoryChannels*>(context);
    // A failing write is counted in writes but adds nothing to out or zero_writes and sets none of
    // the state's flags.
    int call = c->writes++;
    if (call == c->fail_write_at)
        return -1;
    if (count == 0)
        c->zero_writes++;
    c->out.insert(c->out.end(), buffer, buffer + count);
    if (c->state && c->suspend)
        c->state->UnpackSuspended = 1;
    if (c->state && call == c->abort_at_write)
        c->state->UnpackAborted = 1;
    return count;
}

} // namespace unpack15_testing
