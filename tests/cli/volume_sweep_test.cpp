// Every cut position: a small set of files (text, noise, an empty file, directories, one of
// them empty) written as volumes of every size from a little above one header up to the
// size of the whole archive, in each mode (stored, packed, audio, solid, enciphered, and an
// update whose entries are kept). Each set must be the archive without volumes, cut, with
// no volume larger than its size, and must read back by l -v, t, x and e. Also: volumes
// are never written through links.
#include "support/test_support.h"
#include "support/volume_cutter.h"
#include "support/volume_sets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace testing_support;

namespace {

uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t le32(const std::vector<uint8_t>& b, size_t at) { return le16(b, at) | uint32_t(le16(b, at + 2)) << 16; }

size_t first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        i++;
    return i;
}

void set_time(const std::string& path)
{
    struct utimbuf t{};
    t.actime = t.modtime = 1600000000;
    utime(path.c_str(), &t);
}

// The files, under dir/src, with fixed times: lines of text, bytes of random letters (which
// pack to about half, so that no file is stored instead). The directories come after the
// letters, past the end of the smallest volume, so that at some sizes one ends a volume (m.d
// also in the solid order, by extension).
std::vector<std::pair<std::string, std::string>> make_small_set(const std::string& dir, int lines = 60,
                                                                size_t noise_bytes = 700, bool empty_file = true)
{
    std::string text;
    for (int i = 0; i < lines; i++)
        text += "volume line " + std::to_string(i * 7 % 13) + " of the small set\n";
    std::string noise(noise_bytes, '\0');
    std::mt19937 gen(11);
    for (auto& c : noise)
        c = char('a' + gen() % 16);
    std::vector<std::pair<std::string, std::string>> files = {
        {"src/t.txt", text}, {"src/a.bin", noise}, {"src/d1/s.txt", text.substr(0, 150)}};
    if (empty_file)
        files.push_back({"src/e", ""});
    for (const char* d : {"/src", "/src/d1", "/src/d1/d2", "/src/m.d", "/src/z"})
        mkdir((dir + d).c_str(), 0755);
    for (const auto& [name, data] : files) {
        write_text(dir + "/" + name, data);
        set_time(dir + "/" + name);
    }
    for (const char* d : {"/src/d1/d2", "/src/d1", "/src/m.d", "/src/z", "/src"})
        set_time(dir + d);
    return files;
}

// Whether a volume of the set (but the last) ends with a directory's header.
bool a_directory_ends_a_volume(const std::vector<std::vector<uint8_t>>& set)
{
    for (size_t i = 0; i + 1 < set.size(); i++) {
        const auto& v = set[i];
        size_t pos = 7 + le16(v, 12), last = 0;
        while (pos + 7 <= v.size()) {
            last = pos;
            uint16_t flags = le16(v, pos + 3);
            pos += le16(v, pos + 5) + (flags & 0x8000 ? le32(v, pos + 7) : 0);
        }
        if (last && v[last + 2] == 0x74 && (le16(v, last + 3) & 0xE0) == 0xE0)
            return true;
    }
    return false;
}

struct Mode {
    const char* name;
    std::vector<std::string> switches;
    bool update;  // the files are kept entries of an old archive, one is replaced
    int lines;    // of the text file, and bytes of noise: an archive of 1100 to 1600 bytes
    size_t noise;
    // An empty file: where a packed file that comes out longer than itself is stored
    // instead without volumes (not with them), the sets differ from the archive.
    bool empty_file;
};

void sweep(const Mode& mode)
{
    ScratchDir dir;
    auto files = make_small_set(dir.path(), mode.lines, mode.noise, mode.empty_file);
    std::vector<std::string> pw;
    for (const auto& s : mode.switches)
        if (s.rfind("-p", 0) == 0)
            pw.push_back(s);
    auto with_pw = [&](std::vector<std::string> args) {
        args.insert(args.begin() + 1, pw.begin(), pw.end());
        return args;
    };
    std::vector<std::string> add = {"a", "-r"};
    add.insert(add.end(), mode.switches.begin(), mode.switches.end());
    if (mode.update) {
        // The old archive holds every file; the update replaces one of them in its place.
        auto r = run_vex(with_pw({"a", "-r", "-m0", "OLD", "src"}), dir.path());
        ASSERT_EQ(r.code, 0) << r.out;
        files[0].second += "changed\n";
        write_text(dir / files[0].first, files[0].second);
        set_time(dir / files[0].first);
        set_time(dir / "src");
    }
    // The archive without volumes (an update: of a copy of the old archive).
    auto build = [&](const std::string& name, const std::vector<std::string>& extra) {
        if (mode.update)
            write_bytes(dir / (name + ".VEX"), read_bytes(dir / "OLD.VEX"));
        std::vector<std::string> args = add;
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {name, "src"});
        return run_vex(args, dir.path());
    };
    auto r = build("PLAIN", {});
    ASSERT_EQ(r.code, 0) << r.out;
    const auto plain = read_bytes(dir / "PLAIN.VEX");
    ASSERT_GT(plain.size(), 1100u);
    ASSERT_LT(plain.size(), 1600u);

    bool dir_ended = false;
    size_t sets = 0;
    for (uint32_t size = 1000; size <= plain.size() + 20; size++) {
        SCOPED_TRACE(std::string(mode.name) + " -v" + std::to_string(size) + "b");
        std::vector<std::string> names;
        read_set(dir.path(), "SET", &names);
        for (const auto& n : names)
            std::remove((dir / n).c_str());
        names.clear();
        r = build("SET", {"-v" + std::to_string(size) + "b"});
        ASSERT_EQ(r.code, 0) << r.out;
        auto set = read_set(dir.path(), "SET", &names);
        ASSERT_FALSE(set.empty());
        for (size_t i = 0; i < set.size(); i++)
            ASSERT_LE(set[i].size(), size) << names[i];
        if (set.size() == 1) {
            ASSERT_EQ(set[0], plain);
        } else {
            sets++;
            auto expected = cut_into_volumes(plain, cuts_of(set));
            ASSERT_EQ(expected.size(), set.size());
            for (size_t i = 0; i < set.size(); i++)
                ASSERT_EQ(expected[i], set[i]) << names[i] << ", first difference at " << first_difference(expected[i], set[i]);
        }
        dir_ended |= a_directory_ends_a_volume(set);

        r = run_vex(with_pw({"t", "SET"}), dir.path());
        ASSERT_EQ(r.code, 0) << r.out;
        ASSERT_NE(r.out.find(" 全通过"), std::string::npos) << r.out;
        // The other readers at every third size.
        if (size % 3 != 0)
            continue;
        r = run_vex(with_pw({"l", "-v", "SET"}), dir.path());
        ASSERT_EQ(r.code, 0) << r.out;
        for (const char* n : {"t.txt", "a.bin", "s.txt", "d2", "m.d", "z"})
            ASSERT_NE(r.out.find(n), std::string::npos) << n << r.out;
        std::string out = "x" + std::to_string(size) + "/";
        r = run_vex(with_pw({"x", "SET", out}), dir.path());
        ASSERT_EQ(r.code, 0) << r.out;
        for (const auto& [name, data] : files)
            ASSERT_EQ(read_text(dir / (out + name)), data) << name;
        struct stat st{};
        ASSERT_EQ(stat((dir / (out + "src/d1/d2")).c_str(), &st), 0);
        std::string flat = "e" + std::to_string(size) + "/";
        r = run_vex(with_pw({"e", "SET", flat}), dir.path());
        ASSERT_EQ(r.code, 0) << r.out;
        for (const auto& [name, data] : files)
            ASSERT_EQ(read_text(dir / (flat + name.substr(name.rfind('/') + 1))), data) << name;
    }
    EXPECT_GT(sets, 100u);
    EXPECT_TRUE(dir_ended) << "no size made a directory end a volume";
}

TEST(VolumeSweep, Stored) { sweep({"stored", {"-m0"}, false, 8, 700, true}); }
TEST(VolumeSweep, Packed) { sweep({"packed", {"-m3"}, false, 60, 1700, false}); }
TEST(VolumeSweep, Audio) { sweep({"audio", {"-mmf"}, false, 60, 1400, false}); }
TEST(VolumeSweep, Solid) { sweep({"solid", {"-s"}, false, 60, 1800, true}); }
TEST(VolumeSweep, Enciphered) { sweep({"enciphered", {"-m2", "-psecret"}, false, 60, 1650, true}); }
TEST(VolumeSweep, UpdateWithKeptEntries) { sweep({"update", {"-m0"}, true, 8, 700, true}); }

// A volume's name that is a link (to a file outside, or dangling) is replaced by the
// volume when the user says so: nothing is written through the link.
TEST(VolumeSweep, VolumesAreNeverWrittenThroughLinks)
{
    ScratchDir dir;
    make_small_set(dir.path());
    write_text(dir / "outside", "outside");
    symlink((dir / "outside").c_str(), (dir / "SET.V00").c_str());
    symlink((dir / "nowhere").c_str(), (dir / "SET.V01").c_str());
    auto r = run_vex({"a", "-r", "-m0", "-y", "-v1000b", "SET", "src"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_text(dir / "outside"), "outside");
    EXPECT_FALSE(file_exists(dir / "nowhere"));
    for (const char* v : {"SET.V00", "SET.V01"}) {
        struct stat st{};
        ASSERT_EQ(lstat((dir / v).c_str(), &st), 0) << v;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << v;
    }
    r = run_vex({"t", "SET"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    // Refused, the link stays as it was.
    std::remove((dir / "SET.V00").c_str());
    symlink((dir / "outside").c_str(), (dir / "SET.V00").c_str());
    std::remove((dir / "SET.VEX").c_str());
    r = run_vex({"a", "-r", "-m0", "-o-", "-v1000b", "SET", "src"}, dir.path());
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_EQ(read_text(dir / "outside"), "outside");
    struct stat st{};
    ASSERT_EQ(lstat((dir / "SET.V00").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_FALSE(file_exists(dir / "SET.VEX"));
}

} // namespace
