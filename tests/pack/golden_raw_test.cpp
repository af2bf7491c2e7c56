// The compressor against the golden packed streams: each input packed alone, as the data
// of a non-solid archive entry (fresh record, so the window starts zeroed), must give the
// golden bytes exactly.
#include "pack/pack_codec.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using testing_support::data_path;
using testing_support::file_exists;
using testing_support::read_bytes;

namespace {

// One packing run. The variant only picks the golden file and extends the test name; the
// compressor sees just hash_mask and multimedia, so a new variant must set these fields to match
// its suffix.
struct GoldenCase {
    std::string input;
    unsigned level;
    std::string variant;   // "", ".hm127", ".mm-", ".mmf"
    uint8_t hash_mask;
    uint8_t multimedia;
};

// GoogleTest accepts only letters, digits and underscores in parameterized test names and needs
// them unique, so play.txt at level 3 with ".hm127" becomes play_txt_m3_hm127.
std::string case_name(const GoldenCase& c)
{
    std::string n = c.input + "_m" + std::to_string(c.level) + c.variant;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
}

// Must stay in the namespace of GoldenCase, where GoogleTest finds it by argument-dependent
// lookup.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << case_name(c); }

// Crosses 11 inputs with levels 1 to 5 under default settings, then adds four level 3 variants, 59
// cases in all.
std::vector<GoldenCase> golden_cases()
{
    std::vector<GoldenCase> cases;
    for (const char* in : {"empty.bin", "tiny.txt", "runs.bin", "random.bin", "play.txt", "page.html", "proto.bin",
                           "fax.bin", "sheet.xls", "voice.wav", "stereo.wav"})
        for (unsigned level = 1; level <= 5; level++)
            cases.push_back({in, level, "", HASH_MASK_LARGE, MULTIMEDIA_AUTO});
    cases.push_back({"play.txt", 3, ".hm127", HASH_MASK_SMALL, MULTIMEDIA_AUTO});
    cases.push_back({"sheet.xls", 3, ".mm-", HASH_MASK_LARGE, MULTIMEDIA_OFF});
    cases.push_back({"voice.wav", 3, ".mmf", HASH_MASK_LARGE, MULTIMEDIA_FORCED});
    cases.push_back({"stereo.wav", 3, ".mmf", HASH_MASK_LARGE, MULTIMEDIA_FORCED});
    return cases;
}

class GoldenRaw : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenRaw, PackedBytesMatch)
{
    const GoldenCase& c = GetParam();
    // For example, golden/raw/play.txt.m3.hm127, or golden/raw/play.txt.m3 when the variant is
    // empty.
    const std::string golden_path =
        data_path("golden/raw/" + c.input + ".m" + std::to_string(c.level) + c.variant);
    ASSERT_TRUE(file_exists(golden_path)) << golden_path;
    const std::vector<uint8_t> input = read_bytes(data_path("golden/in/" + c.input));
    const std::vector<uint8_t> want = read_bytes(golden_path);

    auto z = new_compressor();
    z->hash_mask = c.hash_mask;
    z->multimedia = c.multimedia;
    std::vector<uint8_t> got = pack_memory(*z, input.data(), input.size(), c.level);

    // Must be fatal: the loop below bounds its index by got alone and would read past a shorter
    // want.
    ASSERT_EQ(got.size(), want.size());
    size_t first = 0;
    while (first < got.size() && got[first] == want[first])
        first++;
    // On a full match, first stops at the size; otherwise it is the offset of the first mismatch.
    EXPECT_EQ(first, got.size()) << "first differing byte at offset " << first;
}

INSTANTIATE_TEST_SUITE_P(AllInputs, GoldenRaw, ::testing::ValuesIn(golden_cases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) { return case_name(info.param); });

} // namespace
