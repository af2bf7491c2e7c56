// Damaged packed data: bytes flipped or cut at listed places in golden entries, in the middle
// of a solid chain. The decoder must not crash, must stay inside its tables and buffers
// (the sanitizer build runs these too), must end, must hand over at most a last match past
// the unpacked size, and must still agree with the plain decoder byte for byte.
#include "reference/archive_walker.h"
#include "reference/channels.h"
#include "reference/reference20.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <memory>

using namespace testing_unpack;

namespace {

enum class Damage { Flip, Cut, Zero };

struct Case {
    const char* archive;
    size_t entry;   // which entry of the archive is damaged
    Damage damage;
    double where;   // offset as a share of the packed size
    long extra;     // plus this many bytes (may be negative)
};

void run(const Case& c)
{
    walker::Archive a = walker::read_archive(testing_support::data_path(c.archive));
    ASSERT_LT(c.entry, a.entries.size());
    auto fast = std::make_unique<Unpack20State>();
    auto plain = std::make_unique<reference20::State>();
    bool paged = false;
    for (size_t i = 0; i < a.entries.size() && i <= c.entry + 2; i++) {
        const walker::Entry& e = a.entries[i];
        if (e.method == '0') continue;
        if (e.dictionary()) paged = true;
        std::vector<uint8_t> packed = e.packed;
        if (i == c.entry && !packed.empty()) {
            long at = long(double(packed.size()) * c.where) + c.extra;
            at = std::max(0L, std::min(at, long(packed.size()) - 1));
            switch (c.damage) {
            case Damage::Flip: packed[size_t(at)] ^= 0xFF; break;
            case Damage::Cut: packed.resize(size_t(at)); break;
            case Damage::Zero: std::fill(packed.begin() + at, packed.end(), 0); break;
            }
        }
        UnpackStatus status;
        std::vector<uint8_t> out = unpack_file(*fast, paged, e.solid(), e.unp_size, packed, &status);
        std::vector<uint8_t> ref = reference20::decode(*plain, paged, e.solid(), e.unp_size, packed);
        EXPECT_TRUE(status == UnpackStatus::Done || status == UnpackStatus::Stalled) << i;
        EXPECT_LE(out.size(), size_t(e.unp_size) + 259) << i;
        ASSERT_TRUE(out == ref) << "entry " << i;
    }
}

} // namespace

TEST(Unpack20Damage, FlippedCutAndZeroedBytes)
{
    const char* solid = "golden/random/rnd-solid20.vex";
    const char* paged = "golden/random/rnd-paged20.vex";
    const char* text = "golden/archives/THREE-M5-SOLID.VEX";
    const char* sound = "golden/archives/MIXED-M2-SOLID.VEX";
    const Case cases[] = {
        {text, 0, Damage::Flip, 0, 0},     // the first table header
        {text, 0, Damage::Flip, 0, 1},
        {text, 0, Damage::Flip, 0, 9},     // inside the bit-length codes
        {text, 0, Damage::Flip, 0.5, 0},
        {text, 0, Damage::Flip, 1, -1},    // the last byte: the lookahead reads garbage
        {text, 0, Damage::Cut, 0, 0},      // no data at all
        {text, 0, Damage::Cut, 0, 3},
        {text, 0, Damage::Cut, 0.5, 0},    // the rest of the file decodes stale bytes
        {text, 1, Damage::Zero, 0.25, 0},
        {text, 1, Damage::Cut, 1, -2},
        {sound, 0, Damage::Flip, 0.1, 0},  // audio tables
        {sound, 0, Damage::Cut, 0.3, 0},
        {sound, 0, Damage::Zero, 0.6, 0},
        {solid, 2, Damage::Flip, 0.5, 0},
        {solid, 2, Damage::Cut, 0.5, 0},
        {solid, 14, Damage::Flip, 1, -3},  // a refill edge case
        {solid, 14, Damage::Cut, 0, 8170},
        {paged, 0, Damage::Flip, 0.5, 0},
        {paged, 0, Damage::Cut, 0.2, 0},
        {paged, 12, Damage::Zero, 0.5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.archive << " entry " << c.entry << " kind " << int(c.damage)
                                        << " at " << c.where << "+" << c.extra);
        run(c);
    }
}
