// Volume sets on disk, for the tests of the writer: the volumes of a set as far as they
// exist, and where the writer cut the files of the archive it would have written without
// volumes (for cut_into_volumes of volume_cutter.h).
#pragma once
#include "support/test_support.h"
#include "support/volume_cutter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// The name of the volume after name: .VEX becomes .V00, then .V01 ... .V99, .W00 ...
inline std::string next_set_name(const std::string& name)
{
    std::string ext = name.substr(name.size() - 3);
    if (ext == "VEX" || ext == "vex")
        return name.substr(0, name.size() - 3) + "V00";
    int n = (ext[1] - '0') * 10 + (ext[2] - '0') + 1;
    char first = ext[0];
    if (n == 100) {
        n = 0;
        first++;
    }
    return name.substr(0, name.size() - 3) + std::string(1, first) + char('0' + n / 10) + char('0' + n % 10);
}

// The volumes of the set BASE.VEX, BASE.V00 ... as far as they exist, and their names.
inline std::vector<std::vector<uint8_t>> read_set(const std::string& dir, const std::string& base,
                                                  std::vector<std::string>* names = nullptr)
{
    std::vector<std::vector<uint8_t>> set;
    for (std::string name = base + ".VEX"; file_exists(dir + "/" + name); name = next_set_name(name)) {
        set.push_back(read_bytes(dir + "/" + name));
        if (names)
            names->push_back(name);
    }
    return set;
}

// Where the written set cuts the files of the archive without volumes: per file block that
// goes on in the next volume, its index and the packed bytes before the cut.
inline std::vector<VolumeCut> cuts_of(const std::vector<std::vector<uint8_t>>& set)
{
    auto le16 = [](const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); };
    auto le32 = [&](const std::vector<uint8_t>& b, size_t at) { return le16(b, at) | uint32_t(le16(b, at + 2)) << 16; };
    std::vector<VolumeCut> cuts;
    std::vector<uint32_t> done;
    for (const auto& v : set) {
        size_t pos = 7 + le16(v, 12);
        while (pos + 7 <= v.size()) {
            uint16_t flags = le16(v, pos + 3), hs = le16(v, pos + 5);
            uint32_t add = flags & 0x8000 ? le32(v, pos + 7) : 0;
            if (v[pos + 2] == 0x74) {
                if (!(flags & 0x01) || done.empty())
                    done.push_back(0);
                done.back() += add;
                if (flags & 0x02)
                    cuts.push_back(VolumeCut{done.size() - 1, done.back()});
            }
            pos += hs + add;
        }
    }
    return cuts;
}

} // namespace testing_support
