// Updates of solid archives end to end: new files that continue the old stream (append),
// replaced, deleted and moved files that make every kept file packed again (recompress),
// the refusals, and the old archive kept byte for byte whenever the update fails.
#include "support/archive_builder.h"
#include "support/test_support.h"

#include "archive/checksum.h"
#include "reference/unpack15_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

using namespace testing_support;

namespace {

// One file header of an archive: where it starts and its fields.
struct Header {
    size_t at;
    uint16_t flags, head_size;
    uint32_t pack_size, unp_size, file_crc;
    uint8_t unp_ver, method;
    uint32_t attr;
    std::string name;
    size_t next() const { return at + head_size + pack_size; }
};

uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t le32(const std::vector<uint8_t>& b, size_t at) { return le16(b, at) | uint32_t(le16(b, at + 2)) << 16; }
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    put16(b, at, uint16_t(v));
    put16(b, at + 2, uint16_t(v >> 16));
}

// The file headers of an archive without prefix (marker at 0, a 13-byte main header).
std::vector<Header> headers(const std::vector<uint8_t>& b)
{
    std::vector<Header> out;
    size_t at = 7 + le16(b, 7 + 5);
    while (at + 7 <= b.size()) {
        uint8_t type = b[at + 2];
        uint16_t flags = le16(b, at + 3), size = le16(b, at + 5);
        size_t next = at + size + ((flags & 0x8000) ? le32(b, at + 7) : 0);
        if (type == 0x74) {
            Header h{at, flags, size, le32(b, at + 7), le32(b, at + 11), le32(b, at + 16), b[at + 24], b[at + 25],
                     le32(b, at + 28), std::string(b.begin() + long(at) + 32, b.begin() + long(at) + 32 + le16(b, at + 26))};
            out.push_back(h);
        }
        at = next;
    }
    return out;
}

// The header CRC of the file header at `at` made right again after a change.
void reseal(std::vector<uint8_t>& b, size_t at)
{
    size_t end = at + 32 + le16(b, at + 26);
    uint32_t c = ~checksum(0xFFFFFFFFu, b.data() + at + 2, end - at - 2, CHECKSUM_CRC32);
    put16(b, at, uint16_t(c));
}

const Header& header_of(const std::vector<Header>& hs, const std::string& name)
{
    for (const auto& h : hs)
        if (h.name == name)
            return h;
    ADD_FAILURE() << "no entry " << name;
    return hs.front();
}

// Files of the corpus (and made-up ones) in dir, all with one fixed date so that runs in
// different directories store the same headers.
void put_file(const ScratchDir& dir, const std::string& name, const std::vector<uint8_t>& bytes, time_t when = 0)
{
    write_bytes(dir / name, bytes);
    struct utimbuf t {
        when ? when : 1700000000, when ? when : 1700000000
    };
    utime((dir / name).c_str(), &t);
}

std::vector<uint8_t> corpus(const std::string& name) { return read_bytes(data_path("corpus/" + name)); }
std::vector<uint8_t> golden_in(const std::string& name) { return read_bytes(data_path("golden/in/" + name)); }

// Extracts the archive into a fresh directory and compares every file with the expected
// contents; the archive holds exactly these files.
void expect_contents(const std::string& archive, const std::map<std::string, std::vector<uint8_t>>& files,
                     const std::string& what)
{
    ScratchDir out;
    auto r = run_vex({"x", "-y", archive}, out.path());
    ASSERT_EQ(r.code, 0) << what << r.out;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) {
        names.push_back(name);
        EXPECT_TRUE(read_bytes(out / name) == bytes) << what << " " << name;
    }
    EXPECT_EQ(out.list(), names) << what;
    auto t = run_vex({"t", archive}, out.path());
    EXPECT_EQ(t.code, 0) << what << t.out;
}

// ---- Append ------------------------------------------------------------------------------

TEST(SolidUpdate, AppendCopiesTheOldBlocksAndContinuesTheStream)
{
    ScratchDir dir;
    put_file(dir, "alice29.txt", corpus("alice29.txt"));
    put_file(dir, "fields.c", corpus("fields.c"));
    put_file(dir, "cp.html", corpus("cp.html"));
    put_file(dir, "grammar.lsp", corpus("grammar.lsp"));
    ASSERT_EQ(run_vex({"a", "-s", "S", "alice29.txt", "fields.c", "cp.html"}, dir.path()).code, 0);
    const auto old = read_bytes(dir / "S.VEX");
    auto r = run_vex({"a", "S", "grammar.lsp"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find(" 正在检测分析被压缩的文件: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("    3\b\b\b\b\b"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("正在压缩压缩包中的文件为"), std::string::npos) << r.out;
    const auto now = read_bytes(dir / "S.VEX");
    // The old archive's bytes, unchanged, come first.
    ASSERT_GT(now.size(), old.size());
    EXPECT_TRUE(std::equal(old.begin(), old.end(), now.begin()));
    auto hs = headers(now);
    ASSERT_EQ(hs.size(), 4u);
    EXPECT_EQ(hs[3].name, "grammar.lsp");
    EXPECT_TRUE(hs[3].flags & 0x10);
    // Regression golden: the CRC-32 of the appended archive as this build writes it (the
    // rebuilt match finder and the tables handed over decide the new file's bytes).
    EXPECT_EQ(~checksum(0xFFFFFFFFu, now.data(), now.size(), CHECKSUM_CRC32), 2857787214u) << std::hex
        << ~checksum(0xFFFFFFFFu, now.data(), now.size(), CHECKSUM_CRC32);
    expect_contents(dir / "S.VEX",
                    {{"alice29.txt", corpus("alice29.txt")},
                     {"cp.html", corpus("cp.html")},
                     {"fields.c", corpus("fields.c")},
                     {"grammar.lsp", corpus("grammar.lsp")}},
                    "append");
    // Appending again goes on from the stream that now includes the appended file; a new
    // file packed without a window of its own (level 0 becomes 1 in a solid archive).
    put_file(dir, "xargs.1", corpus("xargs.1"));
    r = run_vex({"a", "-m0", "S", "xargs.1"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    hs = headers(read_bytes(dir / "S.VEX"));
    ASSERT_EQ(hs.size(), 5u);
    EXPECT_EQ(hs[4].method, '1');
    EXPECT_TRUE(hs[4].flags & 0x10);
    expect_contents(dir / "S.VEX",
                    {{"alice29.txt", corpus("alice29.txt")},
                     {"cp.html", corpus("cp.html")},
                     {"fields.c", corpus("fields.c")},
                     {"grammar.lsp", corpus("grammar.lsp")},
                     {"xargs.1", corpus("xargs.1")}},
                    "second append");
}

// The old data wraps the window more than once; the appended files match into it, and
// the new files include one that goes through the window end.
TEST(SolidUpdate, AppendAfterLargeOldDataAndAudio)
{
    struct Case {
        const char* what;
        std::vector<std::string> old_files;
        std::vector<std::string> new_files;
    };
    const Case cases[] = {
        {"text past the window", {"proto.bin", "fields.c"}, {"alice29.txt", "page.html"}},
        // The old stream ends in audio mode: the first new file begins with the new-tables
        // code of the last audio table.
        {"after audio", {"stereo.wav"}, {"play.txt"}},
        {"audio after audio", {"play.txt", "voice.wav"}, {"stereo.wav", "tiny.txt"}},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        std::map<std::string, std::vector<uint8_t>> all;
        auto load = [&](const std::string& n) {
            auto bytes = file_exists(data_path("golden/in/" + n)) ? golden_in(n) : corpus(n);
            put_file(dir, n, bytes);
            all[n] = bytes;
        };
        std::vector<std::string> args = {"a", "-s", "S"};
        for (const auto& n : c.old_files) {
            load(n);
            args.push_back(n);
        }
        ASSERT_EQ(run_vex(args, dir.path()).code, 0) << c.what;
        args = {"a", "S"};
        for (const auto& n : c.new_files) {
            load(n);
            args.push_back(n);
        }
        auto r = run_vex(args, dir.path());
        ASSERT_EQ(r.code, 0) << c.what << r.out;
        expect_contents(dir / "S.VEX", all, c.what);
    }
}

// ---- Recompress --------------------------------------------------------------------------

struct Step {
    std::vector<std::string> args;                      // a command on S.VEX
    std::map<std::string, std::vector<uint8_t>> write;  // disk files written first
};

// A sequence of updates, each followed by a full extraction compared with what the archive
// must hold.
TEST(SolidUpdate, ReplaceDeleteAndMoveKeepEveryOtherFile)
{
    ScratchDir dir;
    std::map<std::string, std::vector<uint8_t>> held;
    for (const char* n : {"alice29.txt", "fields.c", "cp.html", "grammar.lsp", "xargs.1"}) {
        put_file(dir, n, corpus(n));
        held[n] = corpus(n);
    }
    std::vector<uint8_t> changed = corpus("fields.c");
    changed.insert(changed.end(), {'/', '*', ' ', 'x', ' ', '*', '/', '\n'});
    ASSERT_EQ(run_vex({"a", "-s", "-m5", "S", "alice29.txt", "fields.c", "cp.html", "grammar.lsp"}, dir.path()).code,
              0);
    held.erase("xargs.1");
    // Replace a file in the middle (newer on disk, with u).
    put_file(dir, "fields.c", changed, 1800000000);
    auto r = run_vex({"u", "S", "fields.c"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find(" 正在压缩压缩包中的文件为: "), std::string::npos) << r.out;
    held["fields.c"] = changed;
    expect_contents(dir / "S.VEX", held, "replace");
    for (const auto& h : headers(read_bytes(dir / "S.VEX"))) {
        EXPECT_EQ(h.method, '5') << h.name;
        EXPECT_EQ(h.unp_ver, 20) << h.name;
    }
    // Delete the first file: the next one starts the new stream.
    r = run_vex({"d", "S", "alice29.txt"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    held.erase("alice29.txt");
    expect_contents(dir / "S.VEX", held, "delete first");
    auto hs = headers(read_bytes(dir / "S.VEX"));
    ASSERT_EQ(hs.size(), 3u);
    EXPECT_FALSE(hs[0].flags & 0x10);
    EXPECT_TRUE(hs[1].flags & 0x10);
    EXPECT_TRUE(hs[2].flags & 0x10);
    // Delete in the middle and at the end.
    r = run_vex({"d", "S", hs[1].name, hs[2].name}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    held.erase(hs[1].name);
    held.erase(hs[2].name);
    expect_contents(dir / "S.VEX", held, "delete rest");
    // Move: a replacement and a new file, whose sources go.
    put_file(dir, "fields.c", corpus("fields.c"), 1800000100);
    r = run_vex({"m", "S", "fields.c", "xargs.1"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_FALSE(file_exists(dir / "fields.c"));
    EXPECT_FALSE(file_exists(dir / "xargs.1"));
    held["fields.c"] = corpus("fields.c");
    held["xargs.1"] = corpus("xargs.1");
    expect_contents(dir / "S.VEX", held, "move");
}

// Large kept files packed again: the decoder's flushes cut the compressor's reads, the
// window wraps on both sides, an audio file is among them.
TEST(SolidUpdate, RecompressLargeFiles)
{
    ScratchDir dir;
    std::map<std::string, std::vector<uint8_t>> held;
    for (const char* n : {"proto.bin", "stereo.wav", "alice29.txt", "sheet.xls", "fields.c"}) {
        auto bytes = file_exists(data_path(std::string("golden/in/") + n)) ? golden_in(n) : corpus(n);
        put_file(dir, n, bytes);
        held[n] = bytes;
    }
    ASSERT_EQ(run_vex({"a", "-s", "-ds", "S", "proto.bin", "stereo.wav", "alice29.txt", "sheet.xls", "fields.c"},
                      dir.path())
                  .code,
              0);
    std::vector<uint8_t> changed = held["alice29.txt"];
    changed.resize(changed.size() / 2);
    put_file(dir, "alice29.txt", changed);
    held["alice29.txt"] = changed;
    auto r = run_vex({"a", "S", "alice29.txt"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    expect_contents(dir / "S.VEX", held, "replace");
    r = run_vex({"d", "S", "proto.bin"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    held.erase("proto.bin");
    expect_contents(dir / "S.VEX", held, "delete");
}

// The same commands on the same files give the same bytes; and where the rules make an
// update and a fresh archive alike (files of one level so small that even the fresh
// archive keeps them all in one block), their bytes are equal.
TEST(SolidUpdate, UpdatesAreRepeatableAndMatchAFreshArchive)
{
    auto small = [](int seed) {
        std::vector<uint8_t> v;
        auto text = corpus("alice29.txt");
        v.insert(v.end(), text.begin() + seed * 1500, text.begin() + seed * 1500 + 500 + seed * 100);
        return v;
    };
    auto make = [&](const ScratchDir& dir) {
        for (int i = 0; i < 5; i++)
            put_file(dir, "F" + std::to_string(i) + ".TXT", small(i));
        auto g = corpus("grammar.lsp");
        g.resize(800);
        put_file(dir, "G.C", g);
    };
    std::vector<uint8_t> runs[2];
    for (auto& result : runs) {
        ScratchDir dir;
        make(dir);
        ASSERT_EQ(run_vex({"a", "-s", "S", "*.TXT", "G.C"}, dir.path()).code, 0);
        ASSERT_EQ(run_vex({"d", "S", "F2.TXT"}, dir.path()).code, 0);
        put_file(dir, "F4.TXT", small(7), 1800000000);
        ASSERT_EQ(run_vex({"a", "S", "F4.TXT"}, dir.path()).code, 0);
        put_file(dir, "H.TXT", small(9));
        ASSERT_EQ(run_vex({"a", "S", "H.TXT"}, dir.path()).code, 0);
        result = read_bytes(dir / "S.VEX");
    }
    EXPECT_TRUE(runs[0] == runs[1]);

    struct Case {
        const char* what;
        std::vector<std::string> update;   // on S.VEX, made from all six files (an add at
                                           // the level of the archive)
        std::vector<std::string> fresh;    // the files of the fresh archive
        bool rewrite_f1;                   // F1.TXT changes before the update
    };
    const Case cases[] = {
        {"delete", {"d", "S", "F2.TXT", "F0.TXT"}, {"F1.TXT", "F3.TXT", "F4.TXT", "G.C"}, false},
        {"replace", {"a", "S", "F1.TXT"}, {"F0.TXT", "F1.TXT", "F2.TXT", "F3.TXT", "F4.TXT", "G.C"}, true},
    };
    for (const auto& c : cases) {
        for (const char* level : {"-m1", "-m3", "-m5"}) {
            ScratchDir dir;
            make(dir);
            ASSERT_EQ(run_vex({"a", "-s", level, "S", "*.TXT", "G.C"}, dir.path()).code, 0);
            if (c.rewrite_f1)
                put_file(dir, "F1.TXT", small(8));
            std::vector<std::string> update = c.update;
            if (update[0] == "a")
                update.insert(update.begin() + 1, level);
            auto r = run_vex(update, dir.path());
            ASSERT_EQ(r.code, 0) << c.what << r.out;
            std::vector<std::string> args = {"a", "-s", level, "T"};
            args.insert(args.end(), c.fresh.begin(), c.fresh.end());
            ASSERT_EQ(run_vex(args, dir.path()).code, 0);
            EXPECT_TRUE(read_bytes(dir / "S.VEX") == read_bytes(dir / "T.VEX")) << c.what << " " << level;
        }
    }
}

// Directories stay in place, with their headers as they were, when the archive is packed
// again; a new directory after kept solid data is written after the priming.
TEST(SolidUpdate, DirectoriesStay)
{
    ScratchDir dir;
    mkdir((dir / "SUB").c_str(), 0755);
    put_file(dir, "SUB/ONE.TXT", corpus("fields.c"));
    put_file(dir, "TWO.TXT", corpus("grammar.lsp"));
    ASSERT_EQ(run_vex({"a", "-s", "-r", "S", "*.*"}, dir.path()).code, 0);
    auto before = headers(read_bytes(dir / "S.VEX"));
    put_file(dir, "TWO.TXT", corpus("xargs.1"));
    auto r = run_vex({"a", "S", "TWO.TXT"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    auto after_bytes = read_bytes(dir / "S.VEX");
    auto after = headers(after_bytes);
    ASSERT_EQ(after.size(), before.size());
    const Header& d = header_of(after, "SUB");
    EXPECT_EQ(d.flags & 0xE0, 0xE0);
    EXPECT_EQ(d.attr & 0x10, 0x10u);
    ScratchDir out;
    ASSERT_EQ(run_vex({"x", "-y", dir / "S.VEX"}, out.path()).code, 0);
    EXPECT_TRUE(read_bytes(out / "SUB/ONE.TXT") == corpus("fields.c"));
    EXPECT_TRUE(read_bytes(out / "TWO.TXT") == corpus("xargs.1"));
    // A new directory and a new file appended.
    mkdir((dir / "NEW").c_str(), 0755);
    put_file(dir, "NEW/THREE.TXT", corpus("cp.html"));
    r = run_vex({"a", "-r", "S", "NEW"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    ScratchDir out2;
    ASSERT_EQ(run_vex({"x", "-y", dir / "S.VEX"}, out2.path()).code, 0);
    EXPECT_TRUE(read_bytes(out2 / "NEW/THREE.TXT") == corpus("cp.html"));
    EXPECT_TRUE(read_bytes(out2 / "SUB/ONE.TXT") == corpus("fields.c"));
}

// A kept file with a file comment in its header keeps those bytes when packed again.
TEST(SolidUpdate, HeaderBytesAfterTheNameAreKept)
{
    ScratchDir dir;
    put_file(dir, "A.TXT", corpus("fields.c"));
    put_file(dir, "B.TXT", corpus("grammar.lsp"));
    ASSERT_EQ(run_vex({"a", "-s", "-ds", "S", "A.TXT", "B.TXT"}, dir.path()).code, 0);
    auto b = read_bytes(dir / "S.VEX");
    const Header a = headers(b)[0];
    auto comment = ArchiveBuilder::comment_block(std::string("a note"));
    size_t end_of_name = a.at + 32 + a.name.size();
    b.insert(b.begin() + long(end_of_name), comment.begin(), comment.end());
    put16(b, a.at + 3, uint16_t(a.flags | 0x08));
    put16(b, a.at + 5, uint16_t(a.head_size + comment.size()));
    reseal(b, a.at);
    write_bytes(dir / "S.VEX", b);
    put_file(dir, "B.TXT", corpus("xargs.1"));
    auto r = run_vex({"a", "S", "B.TXT"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    auto now = read_bytes(dir / "S.VEX");
    const Header k = headers(now)[0];
    EXPECT_EQ(k.head_size, a.head_size + comment.size());
    EXPECT_TRUE(k.flags & 0x08);
    EXPECT_TRUE(std::equal(comment.begin(), comment.end(), now.begin() + long(k.at + 32 + k.name.size())));
    expect_contents(dir / "S.VEX", {{"A.TXT", corpus("fields.c")}, {"B.TXT", corpus("xargs.1")}}, "comment");
}

// A block of another kind after a replaced file is copied before the next kept file is
// packed again; the decoder still goes through the replaced file's old data first.
TEST(SolidUpdate, OtherBlocksBetweenReplacedAndKeptFiles)
{
    ScratchDir dir;
    put_file(dir, "A.TXT", corpus("fields.c"));
    put_file(dir, "B.TXT", corpus("alice29.txt"));
    put_file(dir, "C.TXT", corpus("cp.html"));
    ASSERT_EQ(run_vex({"a", "-s", "-ds", "S", "A.TXT", "B.TXT", "C.TXT"}, dir.path()).code, 0);
    auto b = read_bytes(dir / "S.VEX");
    const Header c = headers(b)[2];
    // A block of type 0x79 with four bytes of data, kept by every update.
    std::vector<uint8_t> block = {0, 0, 0x79, 0x00, 0x80, 11, 0, 4, 0, 0, 0, 'd', 'a', 't', 'a'};
    b.insert(b.begin() + long(c.at), block.begin(), block.end());
    write_bytes(dir / "S.VEX", b);
    put_file(dir, "B.TXT", corpus("xargs.1"));
    auto r = run_vex({"a", "S", "B.TXT"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    auto now = read_bytes(dir / "S.VEX");
    EXPECT_NE(std::search(now.begin(), now.end(), block.begin(), block.end()), now.end());
    expect_contents(dir / "S.VEX", {{"A.TXT", corpus("fields.c")}, {"B.TXT", corpus("xargs.1")}, {"C.TXT", corpus("cp.html")}},
                    "block kept");
}

// ---- Old kinds of files ------------------------------------------------------------------

ArchiveBuilder::File entry(const std::string& name, const std::vector<uint8_t>& content,
                           const std::vector<uint8_t>& packed, uint8_t unp_ver, uint8_t method, uint16_t flags)
{
    ArchiveBuilder::File f;
    f.name = name;
    f.data = packed;
    f.unp_size = uint32_t(content.size());
    f.crc = ~checksum(0xFFFFFFFFu, content.data(), content.size(), CHECKSUM_CRC32);
    f.unp_ver = unp_ver;
    f.method = method;
    f.flags = uint16_t(0x8000 | flags);
    return f;
}

// Files of the 1.5 method force the archive to be packed again even when only files are
// added; each becomes a 2.0 file of its method. Stored files are packed at level 1.
TEST(SolidUpdate, OldMethodAndStoredFilesArePackedAgain)
{
    // The second 1.5 file is long enough for the decoder to hand it over in several flushes.
    const auto one = corpus("fields.c"), two = corpus("alice29.txt"), three = corpus("xargs.1");
    unpack15_testing::Unpack15Writer w;
    w.begin_file(false);
    w.pack(one.data(), one.size());
    auto p1 = w.end_file();
    w.begin_file(true);
    w.pack(two.data(), two.size());
    auto p2 = w.end_file();
    ArchiveBuilder b;
    b.marker();
    b.main_header(0x08);
    b.file(entry("ONE.C", one, p1, 15, '3', 0));
    b.file(entry("STORED.TXT", three, three, 20, '0', 0));
    b.file(entry("TWO.LSP", two, p2, 15, '4', 0x10));
    ScratchDir dir;
    write_bytes(dir / "S.VEX", b.bytes);
    put_file(dir, "NEW.TXT", corpus("cp.html"));
    auto r = run_vex({"a", "S", "NEW.TXT"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("正在压缩压缩包中的文件为"), std::string::npos) << r.out;
    auto hs = headers(read_bytes(dir / "S.VEX"));
    ASSERT_EQ(hs.size(), 4u);
    EXPECT_EQ(hs[0].method, '3');
    EXPECT_EQ(hs[1].method, '1');
    EXPECT_EQ(hs[2].method, '4');
    for (const auto& h : hs)
        EXPECT_EQ(h.unp_ver, 20) << h.name;
    EXPECT_FALSE(hs[0].flags & 0x10);
    for (size_t i = 1; i < hs.size(); i++)
        EXPECT_TRUE(hs[i].flags & 0x10) << hs[i].name;
    expect_contents(dir / "S.VEX",
                    {{"NEW.TXT", corpus("cp.html")}, {"ONE.C", one}, {"STORED.TXT", three}, {"TWO.LSP", two}},
                    "1.5");
}

// A solid archive that holds only stored files has no stream to go on with: the new file
// starts one of its own.
TEST(SolidUpdate, AppendToStoredFilesStartsAStream)
{
    const auto one = corpus("fields.c");
    ArchiveBuilder b;
    b.marker();
    b.main_header(0x08);
    b.file(entry("ONE.C", one, one, 20, '0', 0));
    ScratchDir dir;
    write_bytes(dir / "S.VEX", b.bytes);
    put_file(dir, "NEW.TXT", corpus("cp.html"));
    auto r = run_vex({"a", "S", "NEW.TXT"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    auto now = read_bytes(dir / "S.VEX");
    EXPECT_TRUE(std::equal(b.bytes.begin(), b.bytes.end(), now.begin()));
    auto hs = headers(now);
    ASSERT_EQ(hs.size(), 2u);
    EXPECT_FALSE(hs[1].flags & 0x10);
    expect_contents(dir / "S.VEX", {{"NEW.TXT", corpus("cp.html")}, {"ONE.C", one}}, "stored");
}

// ---- Refusals and failures ---------------------------------------------------------------

// What the update cannot continue ends it before anything replaces the archive, for add
// (append and recompress) and for delete alike.
TEST(SolidUpdate, RefusalsAndDamageLeaveTheArchiveUntouched)
{
    ScratchDir src;
    put_file(src, "A.TXT", corpus("fields.c"));
    put_file(src, "B.TXT", corpus("grammar.lsp"));
    put_file(src, "C.TXT", corpus("xargs.1"));
    ASSERT_EQ(run_vex({"a", "-s", "-ds", "S", "A.TXT", "B.TXT", "C.TXT"}, src.path()).code, 0);
    const auto good = read_bytes(src / "S.VEX");
    const auto hs = headers(good);
    auto patched = [&](size_t index, auto change) {
        auto b = good;
        change(b, hs[index].at);
        reseal(b, hs[index].at);
        return b;
    };
    auto wrong_crc = patched(1, [](std::vector<uint8_t>& b, size_t at) { put32(b, at + 16, le32(b, at + 16) ^ 1); });
    auto damaged_data = good;
    damaged_data[hs[1].at + hs[1].head_size + 20] ^= 0x40;
    auto encrypted = patched(1, [](std::vector<uint8_t>& b, size_t at) { put16(b, at + 3, le16(b, at + 3) | 0x04); });
    auto big_dictionary =
        patched(1, [](std::vector<uint8_t>& b, size_t at) { put16(b, at + 3, le16(b, at + 3) | 0x40); });
    auto unknown_version = patched(1, [](std::vector<uint8_t>& b, size_t at) { b[at + 24] = 21; });
    auto unknown_method = patched(1, [](std::vector<uint8_t>& b, size_t at) { b[at + 25] = '6'; });
    const std::string crc_error = " S.VEX:B.TXT  CRC 错误  ";
    struct Case {
        const char* what;
        std::vector<uint8_t> archive;
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"crc, append", wrong_crc, {"a", "S", "NEW.TXT"}, 3, crc_error},
        {"crc, replace", wrong_crc, {"a", "S", "A.TXT"}, 3, crc_error},
        {"crc, delete", wrong_crc, {"d", "S", "A.TXT"}, 3, crc_error},
        {"damaged data, append", damaged_data, {"a", "S", "NEW.TXT"}, 3, crc_error},
        {"damaged data, delete", damaged_data, {"d", "S", "C.TXT"}, 3, crc_error},
        {"encrypted", encrypted, {"a", "S", "NEW.TXT"}, 7,
         "\n B.TXT: 已被加密 \n 不能修改,因为这个紧密压缩包已经被加密了.              "},
        {"encrypted, delete", encrypted, {"d", "S", "A.TXT"}, 7, "不能修改,因为这个紧密压缩包已经被加密了."},
        {"dictionary", big_dictionary, {"a", "S", "NEW.TXT"}, 2,
         "\n 这个 VEX 版本不能更新紧密压缩包              \n 由于字典长度大于64K字节            "},
        {"version", unknown_version, {"d", "S", "C.TXT"}, 2, "\n B.TXT: 不知道的方式  "},
        {"method", unknown_method, {"a", "S", "A.TXT"}, 2, "\n B.TXT: 不知道的方式  "},
        {"password", good, {"a", "-pkey", "S", "NEW.TXT"}, 7, " 无法更新带有口令的紧密压缩包中的文件     "},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        write_bytes(dir / "S.VEX", c.archive);
        put_file(dir, "NEW.TXT", corpus("cp.html"));
        put_file(dir, "A.TXT", corpus("cp.html"), 1800000000);
        auto r = run_vex(c.args, dir.path());
        EXPECT_EQ(r.code, c.code) << c.what << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << r.out;
        EXPECT_TRUE(read_bytes(dir / "S.VEX") == c.archive) << c.what;
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"A.TXT", "NEW.TXT", "S.VEX"})) << c.what << r.out;
    }
}

// A replacement that cannot be opened keeps the old version: packed again in recompress
// mode, and the archive still extracts whole.
TEST(SolidUpdate, ReplacementThatCannotBeOpenedKeepsTheOldVersion)
{
    ScratchDir dir;
    put_file(dir, "A.TXT", corpus("fields.c"));
    put_file(dir, "B.TXT", corpus("grammar.lsp"));
    put_file(dir, "C.TXT", corpus("xargs.1"));
    ASSERT_EQ(run_vex({"a", "-s", "-ds", "S", "A.TXT", "B.TXT", "C.TXT"}, dir.path()).code, 0);
    const auto old = read_bytes(dir / "S.VEX");
    put_file(dir, "A.TXT", corpus("cp.html"));
    put_file(dir, "B.TXT", corpus("cp.html"));
    // The open of A.TXT for packing fails; B.TXT still replaces its entry.
    bool found = false;
    for (int n = 1; n <= 12 && !found; n++) {
        write_bytes(dir / "S.VEX", old);
        auto r = run_vex({"a", "S", "A.TXT", "B.TXT"}, dir.path(), {"VEX_FAULT=open:" + std::to_string(n) + ":EACCES"});
        if (r.code != 1 || r.out.find("无法打开    A.TXT") == std::string::npos)
            continue;
        found = true;
        expect_contents(dir / "S.VEX",
                        {{"A.TXT", corpus("fields.c")}, {"B.TXT", corpus("cp.html")}, {"C.TXT", corpus("xargs.1")}},
                        "kept old version");
    }
    EXPECT_TRUE(found);
}

// Failing calls at every write, rename and the others: the old archive stays byte for
// byte, or the new one is complete; no temporary file is left.
TEST(SolidUpdate, InjectedFaultsKeepTheOldArchive)
{
    ScratchDir dir;
    put_file(dir, "A.TXT", corpus("alice29.txt"));
    put_file(dir, "B.TXT", corpus("fields.c"));
    ASSERT_EQ(run_vex({"a", "-s", "-ds", "S", "A.TXT", "B.TXT"}, dir.path()).code, 0);
    const auto original = read_bytes(dir / "S.VEX");
    put_file(dir, "C.TXT", corpus("cp.html"));
    const std::vector<std::vector<std::string>> commands = {
        {"a", "S", "C.TXT"},          // append
        {"a", "S", "B.TXT", "C.TXT"}, // recompress
        {"d", "S", "A.TXT"},          // delete
    };
    const auto names_before = dir.list();
    for (const auto& cmd : commands) {
        for (const char* op : {"write", "rename", "read", "seek", "create", "close", "fsync", "open"}) {
            for (int n = 1; n <= 30; n++) {
                std::string spec = std::string("VEX_FAULT=") + op + ":" + std::to_string(n) + ":EIO";
                std::string what = cmd[0] + " " + cmd.back() + " " + spec;
                write_bytes(dir / "S.VEX", original);
                put_file(dir, "B.TXT", corpus("fields.c"), 1800000000);
                auto r = run_vex(cmd, dir.path(), {spec});
                EXPECT_EQ(dir.list(), names_before) << what << r.out;
                auto now = read_bytes(dir / "S.VEX");
                if (now != original) {
                    auto t = run_vex({"t", "S.VEX"}, dir.path());
                    EXPECT_EQ(t.code, 0) << what << r.out << t.out;
                    EXPECT_LE(r.code, 1) << what << r.out;
                } else if (cmd[0] != "d" || r.code != 0) {
                    EXPECT_GE(r.code, 1) << what << r.out;
                }
            }
        }
    }
}

// A run stopped during a recompression: by a break, the old archive as it was and nothing
// left behind; by a kill, the archive is the old one or the complete new one.
TEST(SolidUpdate, StoppedRecompressionLosesNothing)
{
    ScratchDir dir;
    auto text = corpus("alice29.txt");
    std::vector<uint8_t> big;
    for (int i = 0; i < 30; i++) {
        big.insert(big.end(), text.begin(), text.end());
        big.push_back(uint8_t(i));
    }
    put_file(dir, "BIG.TXT", big);
    put_file(dir, "SMALL.C", corpus("fields.c"));
    ASSERT_EQ(run_vex({"a", "-s", "-m5", "-ds", "ARC", "SMALL.C", "BIG.TXT"}, dir.path()).code, 0);
    const auto original = read_bytes(dir / "ARC.VEX");
    put_file(dir, "SMALL.C", corpus("grammar.lsp"), 1800000000);
    {
        pid_t pid = spawn_vex({"a", "ARC", "SMALL.C"}, dir.path());
        usleep(150 * 1000);
        kill(pid, SIGINT);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 255) {
            EXPECT_TRUE(read_bytes(dir / "ARC.VEX") == original);
        }
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"ARC.VEX", "BIG.TXT", "SMALL.C"}));
    }
    for (int round = 0; round < 6; round++) {
        write_bytes(dir / "ARC.VEX", original);
        pid_t pid = spawn_vex({"a", "ARC", "SMALL.C"}, dir.path());
        usleep(useconds_t(20000 + round * 60000));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        auto r = run_vex({"t", "ARC.VEX"}, dir.path());
        EXPECT_EQ(r.code, 0) << "round " << round << r.out;
    }
}

} // namespace
