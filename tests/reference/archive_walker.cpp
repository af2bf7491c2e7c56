/*
 * Loads the whole archive into memory and walks it with one offset, turning each type 0x74 block
 * into an Entry and stepping over the others. A wrong layout is reported through ADD_FAILURE,
 * which lets the test go on with the entries gathered so far.
 */
#include "archive_walker.h"

#include "host/bytes.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace walker {

Archive read_archive(const std::string& path)
{
    Archive a;
    std::vector<uint8_t> d = testing_support::read_bytes(path);
    static const uint8_t marker[7] = {'V', 'e', 'x', '!', 0x1A, 0x07, 0x00};
    // 20 bytes cover the 7-byte marker and the 13-byte main header, so the header reads below stay
    // inside the data.
    if (d.size() < 20 || std::memcmp(d.data(), marker, 7) != 0) {
        ADD_FAILURE() << path << ": no archive marker";
        return a;
    }
    size_t p = 7;
    if (d[p + 2] != 0x73) {
        ADD_FAILURE() << path << ": no main header";
        return a;
    }
    a.main_flags = load_le16(&d[p + 3]);
    p += load_le16(&d[p + 5]);
    while (p + 7 <= d.size()) {
        uint8_t type = d[p + 2];
        uint16_t flags = load_le16(&d[p + 3]);
        uint16_t head_size = load_le16(&d[p + 5]);
        uint32_t add = 0;
        if (flags & 0x8000) {
            if (p + 11 > d.size()) break;
            add = load_le32(&d[p + 7]);
        }
        // A head_size of 0 with nothing added would leave p unmoved and the loop endless.
        if (head_size < 7 || p + head_size + add > d.size()) {
            ADD_FAILURE() << path << ": damaged block at " << p;
            break;
        }
        if (type == 0x74) {
            Entry e;
            e.flags = flags;
            e.unp_size = load_le32(&d[p + 11]);
            e.file_crc = load_le32(&d[p + 16]);
            e.unp_ver = d[p + 24];
            e.method = d[p + 25];
            uint16_t name_size = load_le16(&d[p + 26]);
            e.attr = load_le32(&d[p + 28]);
            e.name.assign(reinterpret_cast<const char*>(&d[p + 32]), name_size);
            size_t data = p + head_size;
            // Without flag 0x8000 add is 0, so packed stays empty.
            e.packed.assign(d.begin() + long(data), d.begin() + long(data + add));
            a.entries.push_back(std::move(e));
        }
        p += head_size + add;
    }
    return a;
}

} // namespace walker
