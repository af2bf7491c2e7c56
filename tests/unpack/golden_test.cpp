// Golden archives: every entry of the differential archives (generated streams that take
// every rule of the decoder) and of the archives packed from tests/data/golden/in/ must
// decode to the size and CRC-32 in its header, with the fast decoder and the plain one alike.
#include "reference/archive_walker.h"
#include "reference/channels.h"
#include "reference/reference20.h"

#include "archive/checksum.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>

using testing_support::data_path;

namespace {

// The first unp_size bytes are the file; a last match may run past them.
uint32_t crc_of_file(const std::vector<uint8_t>& out, uint32_t unp_size)
{
    return crc32_of(out.data(), std::min<size_t>(out.size(), unp_size));
}

long first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i]) return long(i);
    return a.size() == b.size() ? -1 : long(n);
}

struct Walk {
    bool paged_seen = false;
    bool paged(const walker::Entry& e)
    {
        // Once a large dictionary was met, the rest of the archive takes the paged form.
        if (e.dictionary() != 0) paged_seen = true;
        return paged_seen;
    }
};

void check_archive(const std::string& relative)
{
    walker::Archive a = walker::read_archive(data_path(relative));
    ASSERT_FALSE(a.entries.empty()) << relative;
    auto fast = std::make_unique<Unpack20State>();
    auto plain = std::make_unique<reference20::State>();
    Walk walk;
    for (const auto& e : a.entries) {
        SCOPED_TRACE(relative + " " + e.name);
        if (e.method == '0') {
            EXPECT_EQ(crc32_of(e.packed.data(), std::min<size_t>(e.packed.size(), e.unp_size)), e.file_crc);
            continue;
        }
        bool paged = walk.paged(e);
        std::vector<uint8_t> ref = reference20::decode(*plain, paged, e.solid(), e.unp_size, e.packed);
        UnpackStatus status;
        std::vector<uint8_t> out = testing_unpack::unpack_file(*fast, paged, e.solid(), e.unp_size, e.packed, &status);
        EXPECT_GE(ref.size(), e.unp_size);
        EXPECT_EQ(crc_of_file(ref, e.unp_size), e.file_crc) << "plain decoder";
        EXPECT_EQ(crc_of_file(out, e.unp_size), e.file_crc) << "fast decoder";
        EXPECT_EQ(first_difference(out, ref), -1) << "fast and plain decoders differ; sizes " << out.size()
                                                  << " " << ref.size();
        EXPECT_EQ(status, UnpackStatus::Done);
    }
}

} // namespace

TEST(Golden, RandomPlain) { check_archive("golden/random/rnd-plain20.vex"); }
TEST(Golden, RandomSolid) { check_archive("golden/random/rnd-solid20.vex"); }
TEST(Golden, RandomPaged) { check_archive("golden/random/rnd-paged20.vex"); }
TEST(Golden, ThreeM3) { check_archive("golden/archives/THREE-M3.VEX"); }
TEST(Golden, ThreeM5Solid) { check_archive("golden/archives/THREE-M5-SOLID.VEX"); }
TEST(Golden, MixedM2Solid) { check_archive("golden/archives/MIXED-M2-SOLID.VEX"); }
TEST(Golden, StoredM0) { check_archive("golden/archives/STORED-M0.VEX"); }
TEST(Golden, RefillM1Solid) { check_archive("golden/archives/REFILL-M1-SOLID.VEX"); }

// The archives packed from tests/data/golden/in/: every file decodes to its source, byte for
// byte (the stored names are the source names upper-cased).
TEST(Golden, ArchivesGiveTheirSources)
{
    const char* archives[] = {"THREE-M3.VEX", "THREE-M5-SOLID.VEX", "MIXED-M2-SOLID.VEX",
                              "STORED-M0.VEX", "REFILL-M1-SOLID.VEX"};
    for (const char* name : archives) {
        walker::Archive a = walker::read_archive(data_path(std::string("golden/archives/") + name));
        auto st = std::make_unique<Unpack20State>();
        for (const auto& e : a.entries) {
            SCOPED_TRACE(std::string(name) + " " + e.name);
            std::string source = e.name;
            for (auto& ch : source) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            std::vector<uint8_t> want = testing_support::read_bytes(data_path("golden/in/" + source));
            std::vector<uint8_t> got;
            if (e.method == '0') {
                got = e.packed;
            } else {
                got = testing_unpack::unpack_file(*st, false, e.solid(), e.unp_size, e.packed);
                if (got.size() > e.unp_size) got.resize(e.unp_size);
            }
            EXPECT_TRUE(got == want);
        }
    }
}

// Every raw stream FILE.mL (and its variants) is the non-solid packed data of in/FILE.
TEST(Golden, RawStreamsGiveTheirSources)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data_path("golden/raw"))) {
        std::string file = entry.path().filename().string();
        std::string source = file.substr(0, file.find(".m"));
        SCOPED_TRACE(file);
        std::vector<uint8_t> want = testing_support::read_bytes(data_path("golden/in/" + source));
        std::vector<uint8_t> packed = testing_support::read_bytes(entry.path().string());
        for (bool paged : {false, true}) {
            auto st = std::make_unique<Unpack20State>();
            std::vector<uint8_t> got = testing_unpack::unpack_file(*st, paged, false, uint32_t(want.size()), packed);
            if (got.size() > want.size()) got.resize(want.size());
            EXPECT_TRUE(got == want) << (paged ? "paged" : "compact");
        }
        count++;
    }
    EXPECT_EQ(count, 59);
}
