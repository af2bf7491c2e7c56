// The panel's own listing readers of ZIP, ARJ and LZH archives: well-formed archives,
// and damaged ones that must end the listing without looping or reading past the data.
#include "shell/foreign.h"
#include "tests/shell/foreign_builders.h"

#include <gtest/gtest.h>

using foreign_builders::Entry;

namespace {

std::vector<ForeignHeader> list_all(int type, const std::vector<uint8_t>& bytes, bool* comment = nullptr)
{
    ForeignMemory m{bytes.data(), bytes.size()};
    ForeignListing l;
    foreign_on_memory(l, type, m);
    std::vector<ForeignHeader> out;
    if (foreign_start(l)) {
        ForeignHeader h;
        while (foreign_next(l, h)) {
            out.push_back(h);
            if (out.size() > bytes.size() + 1)
                break;  // a listing never has more headers than bytes
        }
    }
    if (comment)
        *comment = l.archive_comment;
    return out;
}

std::vector<Entry> sample()
{
    Entry a{"docs/readme.txt", "hello", 0, 0x20, false, ""};
    a.dos_time = (45u << 25) | (3u << 21) | (7u << 16) | (10u << 11) | (20u << 5);
    Entry b{"a*b?.c", "x", a.dos_time, 0x21, true, "note"};
    Entry d{"docs/", "", a.dos_time, 0x10, false, ""};
    return {a, b, d};
}

} // namespace

TEST(ForeignListing, ZipCentralDirectory)
{
    bool comment = false;
    auto h = list_all(1, foreign_builders::zip(sample(), "archive note"), &comment);
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0].name, "docs\\readme.txt");
    EXPECT_EQ(h[0].size, 5u);
    EXPECT_EQ(h[0].host, 3);
    EXPECT_EQ(h[0].version, 20);
    EXPECT_EQ(h[0].ftime, sample()[0].dos_time);
    EXPECT_EQ(h[1].name, "a*b?.c");
    EXPECT_TRUE(h[1].encrypted);
    EXPECT_TRUE(h[1].comment);
    EXPECT_EQ(h[1].attr, 0x21);
    EXPECT_EQ(h[2].name, "docs");
    EXPECT_TRUE(h[2].attr & 0x10);
    EXPECT_TRUE(comment);
}

TEST(ForeignListing, ZipWithoutEndRecordWalksLocalHeaders)
{
    auto z = foreign_builders::zip(sample());
    z.resize(z.size() - 22);  // the end record cut off
    auto h = list_all(1, z);
    EXPECT_EQ(h.size(), 3u);
}

TEST(ForeignListing, ArjHeaders)
{
    auto e = sample();
    for (auto& x : e)
        for (auto& c : x.name)
            if (c == '/')
                c = '\\';
    e[2].name = "docs";
    bool comment = false;
    auto h = list_all(2, foreign_builders::arj(e, "about"), &comment);
    ASSERT_EQ(h.size(), 3u);
    EXPECT_TRUE(comment);
    EXPECT_EQ(h[0].name, "docs\\readme.txt");
    EXPECT_EQ(h[0].packed, 5u);
    EXPECT_EQ(h[1].name, "a*b?.c");
    EXPECT_TRUE(h[1].encrypted);
    EXPECT_TRUE(h[1].comment);
    EXPECT_TRUE(h[2].attr & 0x10);
    EXPECT_EQ(h[0].host, 0);
}

TEST(ForeignListing, LzhLevelsZeroAndOne)
{
    std::vector<Entry> e = {{"README.TXT", "abc", 0, 0x20, false, ""}, {"DOCS\\SUB\\B.TXT", "xy", 0, 0x20, false, ""}};
    e[0].dos_time = e[1].dos_time = (45u << 25) | (3u << 21) | (7u << 16);
    for (int level : {0, 1}) {
        auto h = list_all(3, foreign_builders::lzh(e, level));
        ASSERT_EQ(h.size(), 2u) << level;
        EXPECT_EQ(h[0].name, "README.TXT");
        EXPECT_EQ(h[0].size, 3u);
        EXPECT_EQ(h[1].name, "DOCS\\SUB\\B.TXT") << level;
        EXPECT_EQ(h[1].ftime, e[1].dos_time);
    }
}

// Damage at listed places: each listing ends, keeps what it read before, never loops.
TEST(ForeignListing, DamagedHeadersEndTheListing)
{
    struct Case {
        const char* what;
        int type;
        std::vector<uint8_t> bytes;
        size_t at_most;
    };
    std::vector<Case> cases;
    auto zip = foreign_builders::zip(sample());
    {
        auto z = zip;
        // The first central record's name length made huge: its name runs past the end.
        size_t cd = z.size() - 22;
        cd = z[cd + 16] | z[cd + 17] << 8;
        z[cd + 28] = 0xFF;
        z[cd + 29] = 0xFF;
        cases.push_back({"zip name past the end", 1, z, 3});
    }
    {
        auto z = zip;
        size_t end = z.size() - 22;
        z[end + 16] = uint8_t(end);  // the central directory offset pointing at the end record
        z[end + 17] = uint8_t(end >> 8);
        cases.push_back({"zip directory at its own end record: the local headers are walked", 1, z, 3});
    }
    cases.push_back({"zip cut in the middle", 1, std::vector<uint8_t>(zip.begin(), zip.begin() + 40), 0});
    auto arj = foreign_builders::arj(sample());
    {
        auto a = arj;
        a[2] = 0xFF;  // the main header's basic size beyond the largest ARJ writes
        a[3] = 0xFF;
        cases.push_back({"arj oversized basic header", 2, a, 0});
    }
    {
        auto a = arj;
        // The first file's packed size huge: the next header is past the end.
        size_t first = 4 + (a[2] | a[3] << 8) + 4 + 2;
        a[first + 4 + 12 + 3] = 0xFF;
        cases.push_back({"arj data past the end", 2, a, 1});
    }
    {
        auto a = arj;
        size_t first = 4 + (a[2] | a[3] << 8) + 4 + 2;
        a[first + 4] = 0xF0;  // first_hdr_size beyond the basic header: the name is empty
        cases.push_back({"arj first_hdr_size beyond the header", 2, a, 3});
    }
    std::vector<Entry> le = {{"A.TXT", "abc", 0, 0x20, false, ""}, {"DIR\\B.TXT", "xy", 0, 0x20, false, ""}};
    auto lzh = foreign_builders::lzh(le, 1);
    {
        auto l = lzh;
        l[22 + 5 + 2 + 1] = 2;  // the first extended size below 4
        l[22 + 5 + 2 + 2] = 0;
        cases.push_back({"lzh extended header too short", 3, l, 0});
    }
    {
        auto l = lzh;
        l[21] = 0xFF;  // the name longer than the header
        cases.push_back({"lzh name beyond its header", 3, l, 0});
    }
    {
        auto l = lzh;
        l[2] = 'x';
        cases.push_back({"lzh wrong method", 3, l, 0});
    }
    cases.push_back({"empty input", 1, {}, 0});
    cases.push_back({"empty arj", 2, {}, 0});
    cases.push_back({"empty lzh", 3, {}, 0});
    for (auto& c : cases) {
        auto h = list_all(c.type, c.bytes);
        EXPECT_LE(h.size(), c.at_most) << c.what;
        for (auto& x : h) {
            EXPECT_LE(x.name.size(), 1023u) << c.what;
            EXPECT_EQ(x.name.find('/'), std::string::npos) << c.what;
        }
    }
}

TEST(ForeignListing, LongNamesAreHeldToTheLongestPath)
{
    Entry e{std::string(3000, 'n'), "z", 0, 0x20, false, ""};
    auto h = list_all(1, foreign_builders::zip({e, {"next", "q", 0, 0x20, false, ""}}));
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].name.size(), 1023u);
    EXPECT_EQ(h[1].name, "next");
}
