// The recovery record (rr, -rr) and repair (r): the record's bytes against a plain
// computation of them, the archives of every writer carrying it, damaged sectors rebuilt
// byte for byte, damage beyond the parity reported, the reconstruction of damaged archives,
// and the files repair must never touch.
#include "support/archive_builder.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {

constexpr size_t SECTOR = 512;
const uint8_t MARK[8] = {0xB1, 0xBB, 0xB1, 0xA3, 0xBB, 0xA4, 0xA3, 0xA1};

uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t le32(const std::vector<uint8_t>& b, size_t at) { return le16(b, at) | uint32_t(le16(b, at + 2)) << 16; }
void put16(std::vector<uint8_t>& b, uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
void put32(std::vector<uint8_t>& b, uint32_t v) { put16(b, uint16_t(v)); put16(b, uint16_t(v >> 16)); }

// The parity count for a requested count (255 automatic) over size bytes.
size_t parity_count(unsigned requested, size_t size)
{
    size_t n = requested == 255 ? (size < 50000 ? 2 : size < 500000 ? 4 : 8) : requested;
    if (size < SECTOR * n)
        n = size / SECTOR + 1;
    return n > 8 ? 8 : n;
}

// The record for the protected bytes, computed plainly.
std::vector<uint8_t> record_for(const std::vector<uint8_t>& data, size_t n)
{
    size_t t = (data.size() + SECTOR - 1) / SECTOR;
    std::vector<uint8_t> padded = data;
    padded.resize(t * SECTOR, 0);
    std::vector<uint8_t> head;
    put16(head, 0);
    head.push_back(0x78);
    put16(head, 0xC000);
    put16(head, 26);
    put32(head, uint32_t(SECTOR * n + 2 * t));
    head.push_back(20);
    put16(head, uint16_t(n));
    put32(head, uint32_t(t));
    head.insert(head.end(), MARK, MARK + 8);
    uint16_t crc = uint16_t(~checksum(0xFFFFFFFFu, head.data() + 2, 24, CHECKSUM_CRC32));
    head[0] = uint8_t(crc);
    head[1] = uint8_t(crc >> 8);
    std::vector<uint8_t> parity(n * SECTOR, 0);
    for (size_t k = 0; k < t; k++) {
        put16(head, uint16_t(checksum(0xFFFFFFFFu, &padded[k * SECTOR], SECTOR, CHECKSUM_CRC32)));
        for (size_t i = 0; i < SECTOR; i++)
            parity[(k % n) * SECTOR + i] ^= padded[k * SECTOR + i];
    }
    head.insert(head.end(), parity.begin(), parity.end());
    return head;
}

// The protected size of an archive whose record (of n parity sectors) ends the file.
size_t protected_size_of(const std::vector<uint8_t>& file)
{
    // The header's T and N say how long the record is; search from the end for the mark.
    for (size_t p = file.size() >= 26 ? file.size() - 26 : 0; p > 0; p--) {
        if (file[p + 2] != 0x78 || memcmp(&file[p + 18], MARK, 8) != 0)
            continue;
        size_t t = le32(file, p + 14), n = le16(file, p + 12);
        if (p + 26 + 2 * t + SECTOR * n == file.size())
            return p;
    }
    return 0;
}

// The file's bytes end in exactly the record that its bytes before it call for.
void expect_record(const std::vector<uint8_t>& file, unsigned requested, const std::string& what,
                   size_t main_at = 7)
{
    size_t p = protected_size_of(file);
    ASSERT_GT(p, 0u) << what << ": no record";
    std::vector<uint8_t> data(file.begin(), file.begin() + long(p));
    std::vector<uint8_t> tail(file.begin() + long(p), file.end());
    EXPECT_EQ(tail, record_for(data, parity_count(requested, p))) << what;
    EXPECT_TRUE(le16(file, main_at + 3) & 0x40) << what;
}

std::vector<uint8_t> corpus(const std::string& name) { return read_bytes(data_path("corpus/" + name)); }

void put_corpus(const ScratchDir& dir, const std::vector<std::string>& names)
{
    for (const auto& n : names)
        write_bytes(dir / n, corpus(n));
}

// Damages bytes [from, to) of the file.
void damage(std::vector<uint8_t>& b, size_t from, size_t to)
{
    for (size_t i = from; i < to && i < b.size(); i++)
        b[i] ^= 0xA5;
}

const std::vector<std::string> CORPUS = {"alice29.txt", "cp.html", "fields.c", "grammar.lsp", "sum", "xargs.1"};

// ---- The record's bytes -----------------------------------------------------------------

TEST(RecoveryRecord, EveryCountOnAddAndOnRr)
{
    ScratchDir dir;
    put_corpus(dir, CORPUS);
    const std::vector<std::pair<std::string, unsigned>> counts = {
        {"", 255}, {"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}, {"5", 5}, {"6", 6}, {"7", 7}, {"8", 8}, {"9", 9}};
    for (const auto& [digit, requested] : counts) {
        std::remove((dir / "A.VEX").c_str());
        auto r = run_vex({"a", "-rr" + digit, "A", "alice29.txt", "sum", "fields.c"}, dir.path());
        ASSERT_EQ(r.code, 0) << digit << r.out;
        EXPECT_NE(r.out.find("正追加数据以恢复文件记录.  "), std::string::npos) << r.out;
        expect_record(read_bytes(dir / "A.VEX"), requested, "a -rr" + digit);
        EXPECT_EQ(run_vex({"t", "A"}, dir.path()).code, 0) << digit;

        // The command: the old record is dropped and a new one of its count made.
        r = run_vex({"rr" + digit, "A"}, dir.path());
        ASSERT_EQ(r.code, 0) << digit << r.out;
        EXPECT_NE(r.out.find("正在加密为 A.VEX"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("完成"), std::string::npos) << r.out;
        expect_record(read_bytes(dir / "A.VEX"), requested, "rr" + digit);
        EXPECT_EQ(run_vex({"t", "A"}, dir.path()).code, 0) << digit;
    }
}

TEST(RecoveryRecord, SizesOfTheCountRule)
{
    struct Case {
        size_t stored;       // bytes of the one stored file
        std::string word;    // the command
        size_t size;         // the archive before the record
        size_t parity, sectors;
    };
    // marker 7 + main 13 + header 32 + 5-byte name = 57 bytes before the file's data.
    const Case cases[] = {
        {643, "rr", 700, 2, 2},     // the second sector: 188 bytes and 324 zeros
        {43, "rr8", 100, 1, 1},     // one parity sector: the padded archive itself
        {66503 - 57 + 0, "rr9", 66503, 8, 130},  // count 9 gives 8; T = 130: pieces of 128, 128, 4
        {2000 - 57, "rr5", 2000, 4, 4},
        {1024 - 57, "rr4", 1024, 3, 2},  // more parity sectors than sectors
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        ArchiveBuilder b;
        b.marker();
        b.main_header(0);
        b.file(ArchiveBuilder::stored("A.TXT", std::string(c.stored, 'x')));
        ASSERT_EQ(b.bytes.size(), c.size);
        write_bytes(dir / "S.VEX", b.bytes);
        auto r = run_vex({c.word, "S"}, dir.path());
        ASSERT_EQ(r.code, 0) << c.word << r.out;
        auto file = read_bytes(dir / "S.VEX");
        ASSERT_EQ(file.size(), c.size + 26 + 2 * c.sectors + SECTOR * c.parity) << c.word;
        EXPECT_EQ(le16(file, c.size + 12), c.parity) << c.word;
        EXPECT_EQ(le32(file, c.size + 14), c.sectors) << c.word;
        // The protected bytes are the archive with flag 0x40 in its main header.
        std::vector<uint8_t> expected = b.bytes;
        expected[10] |= 0x40;
        uint16_t crc = uint16_t(~checksum(0xFFFFFFFFu, expected.data() + 9, 11, CHECKSUM_CRC32));
        expected[7] = uint8_t(crc);
        expected[8] = uint8_t(crc >> 8);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin())) << c.word;
        EXPECT_TRUE(le16(file, 10) & 0x40) << c.word;
        std::vector<uint8_t> tail(file.begin() + long(c.size), file.end());
        EXPECT_EQ(tail, record_for(expected, c.parity)) << c.word;
        if (c.parity == 1 && c.sectors == 1) {
            std::vector<uint8_t> padded = expected;
            padded.resize(SECTOR, 0);
            EXPECT_TRUE(std::equal(padded.begin(), padded.end(), file.end() - SECTOR)) << c.word;
        }
    }
}

TEST(RecoveryRecord, DroppedByRr0AndByWritersWithoutTheSwitch)
{
    ScratchDir dir;
    put_corpus(dir, {"alice29.txt", "fields.c", "sum"});
    ASSERT_EQ(run_vex({"a", "-rr", "A", "alice29.txt", "fields.c"}, dir.path()).code, 0);
    ASSERT_GT(protected_size_of(read_bytes(dir / "A.VEX")), 0u);
    auto plain = [&](const char* what) {
        auto f = read_bytes(dir / "A.VEX");
        EXPECT_EQ(protected_size_of(f), 0u) << what;
        EXPECT_FALSE(le16(f, 10) & 0x40) << what;
        EXPECT_EQ(run_vex({"t", "A"}, dir.path()).code, 0) << what;
    };
    auto r = run_vex({"rr0", "A"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find("正追加数据以恢复文件记录"), std::string::npos) << r.out;
    plain("rr0");
    ASSERT_EQ(run_vex({"rr", "A"}, dir.path()).code, 0);
    ASSERT_EQ(run_vex({"a", "A", "sum"}, dir.path()).code, 0);
    plain("a without -rr");
    ASSERT_EQ(run_vex({"a", "-rr2", "A", "sum"}, dir.path()).code, 0);
    expect_record(read_bytes(dir / "A.VEX"), 2, "u -rr2");
    ASSERT_EQ(run_vex({"a", "-rr0", "A", "sum"}, dir.path()).code, 0);
    plain("a -rr0");
    // Delete writes the record asked for, and drops it otherwise.
    ASSERT_EQ(run_vex({"rr", "A"}, dir.path()).code, 0);
    auto r2 = run_vex({"d", "-rr3", "A", "sum"}, dir.path());
    ASSERT_EQ(r2.code, 0) << r2.out;
    expect_record(read_bytes(dir / "A.VEX"), 3, "d -rr3");
    ASSERT_EQ(run_vex({"d", "A", "fields.c"}, dir.path()).code, 0);
    plain("d without -rr");
    // The comment commands as well.
    write_text(dir / "NOTE.TXT", "a comment\r\n");
    auto c = run_vex({"c", "-rr4", "-zNOTE.TXT", "A"}, dir.path());
    ASSERT_EQ(c.code, 0) << c.out;
    expect_record(read_bytes(dir / "A.VEX"), 4, "c -rr4");
    ASSERT_EQ(run_vex({"c", "-zNOTE.TXT", "A"}, dir.path()).code, 0);
    plain("c without -rr");
    auto cf = run_vex({"cf", "-rr1", "A", "alice29.txt"}, dir.path(), {}, "file comment\n");
    ASSERT_EQ(cf.code, 0) << cf.out;
    expect_record(read_bytes(dir / "A.VEX"), 1, "cf -rr1");
}

TEST(RecoveryRecord, EachVolumeCarriesItsOwnRecord)
{
    ScratchDir dir;
    put_corpus(dir, {"alice29.txt", "cp.html"});
    auto r = run_vex({"a", "-v40000b", "-m0", "-rr", "SET", "alice29.txt", "cp.html"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    std::vector<std::string> volumes;
    for (const auto& n : dir.list())
        if (n.rfind("SET.", 0) == 0)
            volumes.push_back(n);
    ASSERT_GE(volumes.size(), 3u);
    for (const auto& v : volumes) {
        auto f = read_bytes(dir / v);
        EXPECT_LE(f.size(), 40000u) << v;
        expect_record(f, 255, v);
    }
    r = run_vex({"x", "SET", "out/"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_bytes(dir / "out/alice29.txt"), corpus("alice29.txt"));
    EXPECT_EQ(read_bytes(dir / "out/cp.html"), corpus("cp.html"));
}

TEST(RecoveryRecord, SelfExtractingModuleIsProtectedToo)
{
    ScratchDir dir;
    // A module in front: "MZ", "VSFX" at 0x1C, then the archive.
    std::vector<uint8_t> module(64, 0);
    module[0] = 'M';
    module[1] = 'Z';
    memcpy(&module[0x1C], "VSFX", 4);
    ArchiveBuilder b;
    b.raw(module);
    b.marker();
    b.main_header(0);
    b.file(ArchiveBuilder::stored("A.TXT", "alpha"));
    write_bytes(dir / "S.EXE", b.bytes);
    auto r = run_vex({"rr", "S.EXE"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    auto f = read_bytes(dir / "S.EXE");
    EXPECT_TRUE(std::equal(module.begin(), module.end(), f.begin()));
    expect_record(f, 255, "sfx", 64 + 7);
    EXPECT_EQ(protected_size_of(f), b.bytes.size());
}

TEST(RecoveryRecord, RrRefusesWhatItCannotRewrite)
{
    ArchiveBuilder ok;
    ok.marker();
    ok.main_header(0);
    ok.file(ArchiveBuilder::stored("A.TXT", "alpha"));
    ArchiveBuilder locked;
    locked.marker();
    locked.main_header(0x04);
    locked.file(ArchiveBuilder::stored("A.TXT", "alpha"));
    ArchiveBuilder bad_file;
    bad_file.marker();
    bad_file.main_header(0);
    auto f = ArchiveBuilder::stored("A.TXT", "alpha");
    f.wrong_crc = true;
    bad_file.file(f);
    std::vector<uint8_t> cut = ok.bytes;
    cut.resize(cut.size() - 2);
    ArchiveBuilder bad_main;
    bad_main.marker();
    bad_main.main_header(0, {}, true);
    bad_main.file(ArchiveBuilder::stored("A.TXT", "alpha"));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int code;
        const char* message;
    };
    std::vector<uint8_t> old = {'Q', 'X', '~', '^', 7, 0, 0};
    const Case cases[] = {
        {"not an archive", std::vector<uint8_t>(100, 'x'), 2, "错误压缩包"},
        {"1.x", old, 4, "程序无法修改旧的格式的压缩包文件"},
        {"damaged main header", bad_main.bytes, 3, ""},
        {"locked", locked.bytes, 4, "被加锁的压缩包"},
        {"damaged file header", bad_file.bytes, 3, " 损坏的压缩文件, 请使用'Repair'命令! "},
        {"cut", cut, 3, " 损坏的压缩文件, 请使用'Repair'命令! "},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        write_bytes(dir / "S.VEX", c.bytes);
        auto r = run_vex({"rr", "S"}, dir.path());
        EXPECT_EQ(r.code, c.code) << c.what << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << r.out;
        EXPECT_EQ(read_bytes(dir / "S.VEX"), c.bytes) << c.what;
        EXPECT_EQ(dir.list(), std::vector<std::string>{"S.VEX"}) << c.what;
    }
    ScratchDir dir;
    auto r = run_vex({"rr", "NONE"}, dir.path());
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("无法打开"), std::string::npos) << r.out;
}

TEST(RecoveryRecord, RrKeepsVolumesAndDropsTheAuthenticityBlock)
{
    // A volume: allowed, its volume flag kept.
    ArchiveBuilder volume;
    volume.marker();
    volume.main_header(0x01);
    volume.file(ArchiveBuilder::stored("A.TXT", "alpha"));
    ScratchDir dir;
    write_bytes(dir / "V.VEX", volume.bytes);
    auto r = run_vex({"rr", "V"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    auto f = read_bytes(dir / "V.VEX");
    EXPECT_EQ(le16(f, 10), 0x41);
    expect_record(f, 255, "volume");

    // An authenticity block (and its flag) and an old record are dropped; another block stays.
    ArchiveBuilder b;
    b.marker();
    b.main_header(0x20 | 0x40);
    b.file(ArchiveBuilder::stored("A.TXT", "alpha"));
    auto block = [&](uint8_t type, uint16_t flags) {
        b.u16(0);
        b.u8(type);
        b.u16(uint16_t(0x8000 | flags));
        b.u16(11);
        b.u32(3);
        b.raw("xyz");
    };
    size_t entries_end = b.bytes.size();
    block(0x76, 0);
    size_t kept_at = b.bytes.size();
    block(0x79, 0);
    std::vector<uint8_t> kept(b.bytes.begin() + long(kept_at), b.bytes.end());
    block(0x78, 0x4000);
    // The reserved field and the authenticity position hold something: both become 0.
    b.bytes[14] = 0x34;
    b.bytes[16] = 0x99;
    b.seal(7, 9, 20);
    write_bytes(dir / "W.VEX", b.bytes);
    r = run_vex({"rr", "W"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    f = read_bytes(dir / "W.VEX");
    EXPECT_EQ(le16(f, 10), 0x40);
    EXPECT_EQ(le16(f, 14), 0);
    EXPECT_EQ(le32(f, 16), 0u);
    size_t p = protected_size_of(f);
    ASSERT_EQ(p, entries_end + kept.size());
    EXPECT_TRUE(std::equal(b.bytes.begin() + 20, b.bytes.begin() + long(entries_end), f.begin() + 20));
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), f.begin() + long(entries_end)));
}

// ---- Stage one ----------------------------------------------------------------------------

// An archive of corpus files with a record of the count.
std::vector<uint8_t> protected_archive(const ScratchDir& dir, const std::string& digit,
                                       const std::vector<std::string>& files = {"alice29.txt", "fields.c", "sum"})
{
    put_corpus(dir, files);
    std::vector<std::string> args = {"a", "-rr" + digit, "P"};
    args.insert(args.end(), files.begin(), files.end());
    auto r = run_vex(args, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    auto b = read_bytes(dir / "P.VEX");
    for (const auto& f : files)
        std::remove((dir / f).c_str());
    std::remove((dir / "P.VEX").c_str());
    return b;
}

TEST(Repair, OneDamagedSectorPerGroupIsRebuiltByteForByte)
{
    for (const char* digit : {"1", "2", "3", "4", "5", "6", "7", "8"}) {
        ScratchDir dir;
        const auto good = protected_archive(dir, digit);
        const size_t p = protected_size_of(good);
        const size_t t = (p + SECTOR - 1) / SECTOR, n = le16(good, p + 12);
        // Where in the sector the damage lies: its start, its middle, its end; the whole of it.
        const std::vector<std::pair<size_t, size_t>> spans = {{0, 40}, {200, 300}, {470, 512}, {0, 512}};
        for (size_t s = 0; s < spans.size(); s++) {
            // Groups 0..n-1: the first sectors, one in the middle and the last partial one.
            std::vector<size_t> sectors;
            for (size_t j = 0; j < n; j++) {
                // The last, partial sector with every other span; else one at the start or
                // in the middle.
                size_t k = (t - 1) % n == j && s % 2 == 0 ? t - 1 : s % 2 ? j : (t / 2 / n) * n + j;
                if (k < t && k % n == j)
                    sectors.push_back(k);
            }
            auto bad = good;
            std::vector<size_t> damaged;
            for (size_t k : sectors) {
                // In the last sector the span is scaled to its real bytes.
                size_t a = spans[s].first, e = spans[s].second;
                if (k == t - 1) {
                    size_t real = p - k * SECTOR;
                    a = a * real / SECTOR;
                    e = std::max(e * real / SECTOR, a + 1);
                }
                size_t from = k * SECTOR + a, to = std::min(p, k * SECTOR + e);
                if (from >= to)
                    continue;
                damage(bad, from, to);
                damaged.push_back(k);
            }
            write_bytes(dir / "P.VEX", bad);
            auto r = run_vex({"r", "P"}, dir.path());
            const std::string what = std::string("rr") + digit + " span " + std::to_string(s);
            EXPECT_EQ(r.code, 0) << what << r.out;
            EXPECT_EQ(read_bytes(dir / "$RECOVER.VEX"), good) << what;
            EXPECT_EQ(read_bytes(dir / "P.VEX"), bad) << what;
            EXPECT_FALSE(file_exists(dir / "$RECONST.VEX")) << what;
            for (size_t k : damaged) {
                std::string line = "扇区： " + std::to_string(k) + " (偏移量: ";
                EXPECT_NE(r.out.find(line), std::string::npos) << what << r.out;
            }
            ASSERT_FALSE(damaged.empty()) << what;
            EXPECT_NE(r.out.find(" - 数据已经被修复"), std::string::npos) << what;
            EXPECT_EQ(r.out.find("程序无法修复数据了"), std::string::npos) << what << r.out;
            EXPECT_EQ(run_vex({"t", "$RECOVER.VEX"}, dir.path()).code, 0) << what;
            std::remove((dir / "$RECOVER.VEX").c_str());
        }
    }
}

TEST(Repair, IntactArchiveWithRecordIsCopied)
{
    ScratchDir dir;
    const auto good = protected_archive(dir, "");
    write_bytes(dir / "P.VEX", good);
    auto r = run_vex({"r", "P"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_bytes(dir / "$RECOVER.VEX"), good);
    EXPECT_EQ(r.out.find("扇区"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("正重新构造文件"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n 建 立 $RECOVER.VEX\n 正在扫描..."), std::string::npos) << r.out;
}

TEST(Repair, PrefixAndSuffixDamageOfOneGroupAreBothRebuilt)
{
    ScratchDir dir;
    const auto good = protected_archive(dir, "2");
    auto bad = good;
    damage(bad, 4 * SECTOR, 4 * SECTOR + 100);            // sector 4: its first bytes
    damage(bad, 6 * SECTOR + 300, 6 * SECTOR + SECTOR);   // sector 6: its last bytes
    write_bytes(dir / "P.VEX", bad);
    auto r = run_vex({"r", "P"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_bytes(dir / "$RECOVER.VEX"), good);
}

TEST(Repair, DamageBeyondTheParityIsReported)
{
    ScratchDir dir;
    const auto good = protected_archive(dir, "1");
    auto bad = good;
    damage(bad, 3 * SECTOR + 10, 3 * SECTOR + 20);
    damage(bad, 5 * SECTOR + 15, 5 * SECTOR + 30);   // the same group, overlapping places
    struct Case {
        std::vector<std::string> args;
        std::string input;
        bool reconstructs;
        int code;
    };
    const Case cases[] = {
        {{"r", "P"}, "", false, 3},        // end of input: "不"
        {{"r", "P"}, "n\n", false, 3},
        {{"r", "P"}, "y\n", true, 0},
        {{"r", "-y", "P"}, "", true, 0},
    };
    for (const auto& c : cases) {
        ScratchDir d;
        write_bytes(d / "P.VEX", bad);
        auto r = run_vex(c.args, d.path(), {}, c.input);
        const std::string what = c.args[1] + " input " + c.input;
        EXPECT_EQ(r.code, c.code) << what << r.out;
        EXPECT_NE(r.out.find(" - 程序无法修复数据了!"), std::string::npos) << what << r.out;
        EXPECT_TRUE(file_exists(d / "$RECOVER.VEX")) << what;
        EXPECT_EQ(read_bytes(d / "P.VEX"), bad) << what;
        EXPECT_EQ(file_exists(d / "$RECONST.VEX"), c.reconstructs) << what << r.out;
        if (c.reconstructs) {
            EXPECT_NE(r.out.find("正重新构造文件 P.VEX"), std::string::npos) << r.out;
            // The files whose data lies outside the damage come out whole.
            run_vex({"x", "-y", "$RECONST.VEX", "out/"}, d.path());
            EXPECT_EQ(read_bytes(d / "out/sum"), corpus("sum")) << what;
        }
    }
}

// ---- Hostile recovery headers -------------------------------------------------------------

// The record's header of a protected archive changed, its CRC made right again.
std::vector<uint8_t> with_header(std::vector<uint8_t> b, size_t p, size_t at, std::vector<uint8_t> bytes)
{
    for (size_t i = 0; i < bytes.size(); i++)
        b[p + at + i] = bytes[i];
    uint16_t crc = uint16_t(~checksum(0xFFFFFFFFu, &b[p + 2], 24, CHECKSUM_CRC32));
    b[p] = uint8_t(crc);
    b[p + 1] = uint8_t(crc >> 8);
    return b;
}

TEST(Repair, UnusableRecoveryHeadersAreNoRecord)
{
    ScratchDir base;
    const auto good = protected_archive(base, "2");
    const size_t p = protected_size_of(good);
    auto bad_sector = [&](std::vector<uint8_t> b) {
        damage(b, 2 * SECTOR, 2 * SECTOR + 10);
        return b;
    };
    std::vector<uint8_t> cut_sums = good;
    cut_sums.resize(p + 26 + 10);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"N = 0", with_header(bad_sector(good), p, 12, {0, 0})},
        {"N = 9", with_header(bad_sector(good), p, 12, {9, 0})},
        {"N = 65535", with_header(bad_sector(good), p, 12, {0xFF, 0xFF})},
        {"T too small", with_header(bad_sector(good), p, 14, {1, 0, 0, 0})},
        {"T too large", with_header(bad_sector(good), p, 14, {0xFF, 0xFF, 0xFF, 0x7F})},
        {"version 21", with_header(bad_sector(good), p, 11, {21})},
        {"no mark", with_header(bad_sector(good), p, 18, {'x'})},
        {"checksums cut", bad_sector(cut_sums)},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        write_bytes(dir / "P.VEX", c.bytes);
        auto r = run_vex({"r", "P"}, dir.path());
        EXPECT_NE(r.out.find("程序没有找到文件数据修复记录！"), std::string::npos) << c.what << r.out;
        EXPECT_FALSE(file_exists(dir / "$RECOVER.VEX")) << c.what;
        EXPECT_EQ(read_bytes(dir / "P.VEX"), c.bytes) << c.what;
        // The reconstruction runs on the archive instead.
        EXPECT_NE(r.out.find("正重新构造文件 P.VEX"), std::string::npos) << c.what << r.out;
    }
    // Parity sectors cut off at the end count as zeros: the record is still found and what
    // it cannot rebuild is said.
    ScratchDir dir;
    auto cut_parity = bad_sector(good);
    cut_parity.resize(cut_parity.size() - 700);
    write_bytes(dir / "P.VEX", cut_parity);
    auto r = run_vex({"r", "P"}, dir.path());
    EXPECT_NE(r.out.find("扇区： 2 "), std::string::npos) << r.out;
}

TEST(Repair, HeaderFoundAtAnyOffsetTheLastUsableWins)
{
    // A record whose archive head is damaged is found by the search, at every offset a
    // window boundary could hide.
    for (size_t pad : {0, 1, 2, 23, 24, 25, 26, 27, 100, 4071, 4072, 4073}) {
        ScratchDir dir;
        put_corpus(dir, {"fields.c"});
        ArchiveBuilder b;
        b.marker();
        b.main_header(0);
        b.file(ArchiveBuilder::stored("PAD", std::string(pad, 'p')));
        const auto text = corpus("fields.c");
        b.file(ArchiveBuilder::stored("fields.c", std::string(text.begin(), text.end())));
        write_bytes(dir / "P.VEX", b.bytes);
        ASSERT_EQ(run_vex({"rr1", "P"}, dir.path()).code, 0);
        const auto good = read_bytes(dir / "P.VEX");
        auto bad = good;
        damage(bad, 0, 30);   // marker and main header
        write_bytes(dir / "P.VEX", bad);
        auto r = run_vex({"r", "P"}, dir.path());
        EXPECT_EQ(r.code, 0) << pad << r.out;
        EXPECT_EQ(read_bytes(dir / "$RECOVER.VEX"), good) << pad;
    }
}

TEST(Repair, TheLastUsableHeaderOfTheFileWins)
{
    // An archive with a record, more bytes behind it and a second record over all of it;
    // the head is damaged, so the search decides, and only the second record covers the
    // damage behind the first.
    ScratchDir dir;
    auto file = protected_archive(dir, "1");
    std::vector<uint8_t> extra(1500, 'e');
    file.insert(file.end(), extra.begin(), extra.end());
    auto second = record_for(file, 2);
    file.insert(file.end(), second.begin(), second.end());
    auto bad = file;
    damage(bad, 0, 30);
    damage(bad, file.size() - second.size() - 100, file.size() - second.size() - 90);
    write_bytes(dir / "P.VEX", bad);
    auto r = run_vex({"r", "P"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_bytes(dir / "$RECOVER.VEX"), file);
}

// ---- Files repair must not touch ----------------------------------------------------------

TEST(Repair, NeverWritesTheFileItRepairs)
{
    ScratchDir dir;
    const auto good = protected_archive(dir, "");
    auto bad = good;
    damage(bad, 600, 610);
    // The archive is $RECOVER.VEX itself: the output is refused.
    write_bytes(dir / "$RECOVER.VEX", bad);
    auto r = run_vex({"r", "-y", "$RECOVER.VEX"}, dir.path());
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find("程序无法创建: $RECOVER.VEX"), std::string::npos) << r.out;
    EXPECT_EQ(read_bytes(dir / "$RECOVER.VEX"), bad);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"$RECOVER.VEX"});
    std::remove((dir / "$RECOVER.VEX").c_str());

    // $RECONST.VEX is a link to the archive, which has no record.
    ArchiveBuilder plain;
    plain.marker();
    plain.main_header(0);
    plain.file(ArchiveBuilder::stored("A.TXT", "alpha"));
    write_bytes(dir / "Q.VEX", plain.bytes);
    ASSERT_EQ(symlink("Q.VEX", (dir / "$RECONST.VEX").c_str()), 0);
    r = run_vex({"r", "-y", "Q"}, dir.path());
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find("程序无法创建: $RECONST.VEX"), std::string::npos) << r.out;
    EXPECT_EQ(read_bytes(dir / "Q.VEX"), plain.bytes);

    // The rename answer names the archive: refused as well.
    std::remove((dir / "$RECONST.VEX").c_str());
    write_text(dir / "$RECONST.VEX", "old");
    r = run_vex({"r", "Q"}, dir.path(), {}, "r\nQ.VEX\n");
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_EQ(read_bytes(dir / "Q.VEX"), plain.bytes);
    EXPECT_EQ(read_text(dir / "$RECONST.VEX"), "old");
}

TEST(Repair, OverwriteAnswersAndExitCodes)
{
    ScratchDir dir;
    const auto good = protected_archive(dir, "");
    write_bytes(dir / "P.VEX", good);
    write_text(dir / "$RECOVER.VEX", "old");
    // Declined: nothing written, exit 1.
    auto r = run_vex({"r", "P"}, dir.path(), {}, "n\n");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(read_text(dir / "$RECOVER.VEX"), "old");
    // Quit: 255, the old file kept, no temporary file left.
    r = run_vex({"r", "P"}, dir.path(), {}, "q\n");
    EXPECT_EQ(r.code, 255) << r.out;
    EXPECT_EQ(read_text(dir / "$RECOVER.VEX"), "old");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"$RECOVER.VEX", "P.VEX"}));
    // Yes: replaced.
    r = run_vex({"r", "P"}, dir.path(), {}, "y\n");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_bytes(dir / "$RECOVER.VEX"), good);
    // An archive without record: the old $RECOVER.VEX stays, the reconstruction runs.
    ArchiveBuilder plain;
    plain.marker();
    plain.main_header(0);
    plain.file(ArchiveBuilder::stored("A.TXT", "alpha"));
    write_bytes(dir / "Q.VEX", plain.bytes);
    r = run_vex({"r", "-y", "Q"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("程序没有找到文件数据修复记录！"), std::string::npos) << r.out;
    EXPECT_EQ(read_bytes(dir / "$RECOVER.VEX"), good);
    EXPECT_NE(r.out.find("查找  A.TXT"), std::string::npos) << r.out;
    EXPECT_EQ(read_bytes(dir / "$RECONST.VEX"), plain.bytes);
    // No archive of the name.
    r = run_vex({"r", "NONE"}, dir.path());
    EXPECT_EQ(r.code, 1) << r.out;
}

// ---- Stage two ----------------------------------------------------------------------------

TEST(Reconstruct, CutAndOverwrittenArchivesGiveEveryIntactFile)
{
    ScratchDir src;
    put_corpus(src, CORPUS);
    std::vector<std::string> args = {"a", "-m1", "A"};
    args.insert(args.end(), CORPUS.begin(), CORPUS.end());
    ASSERT_EQ(run_vex(args, src.path()).code, 0);
    const auto good = read_bytes(src / "A.VEX");
    // Where each entry lies: from the listing of a plain walk.
    struct Entry {
        std::string name;
        size_t start, end;
    };
    std::vector<Entry> entries;
    for (size_t pos = 20; pos + 32 <= good.size();) {
        size_t hs = le16(good, pos + 5), ns = le16(good, pos + 26);
        size_t end = pos + hs + le32(good, pos + 7);
        entries.push_back({std::string(good.begin() + long(pos) + 32, good.begin() + long(pos + 32 + ns)), pos, end});
        pos = end;
    }
    ASSERT_EQ(entries.size(), CORPUS.size());
    for (size_t step = 0; step < 12; step++) {
        size_t at = 5 + step * (good.size() - 10) / 12;
        for (int how = 0; how < 2; how++) {
            auto bad = good;
            if (how == 0)
                bad.resize(at);                          // cut
            else
                damage(bad, at, std::min(bad.size(), at + 700));   // overwritten
            size_t bad_end = how == 0 ? bad.size() : std::min(bad.size(), at + 700);
            ScratchDir dir;
            write_bytes(dir / "A.VEX", bad);
            auto r = run_vex({"r", "-y", "A"}, dir.path());
            const std::string what = (how ? "overwritten at " : "cut at ") + std::to_string(at);
            bool any_intact = false;
            for (const auto& e : entries)
                any_intact |= how == 0 ? e.end <= at : (e.end <= at || e.start >= bad_end);
            // A result exactly when something was found.
            EXPECT_EQ(r.code, file_exists(dir / "$RECONST.VEX") ? 0 : 3) << what << r.out;
            if (any_intact) {
                ASSERT_TRUE(file_exists(dir / "$RECONST.VEX")) << what << r.out;
            }
            EXPECT_EQ(read_bytes(dir / "A.VEX"), bad) << what;
            run_vex({"x", "-y", "$RECONST.VEX", "out/"}, dir.path());
            for (const auto& e : entries) {
                bool intact = how == 0 ? e.end <= at : (e.end <= at || e.start >= bad_end);
                if (intact) {
                    EXPECT_EQ(read_bytes(dir / ("out/" + e.name)), corpus(e.name)) << what << " " << e.name;
                }
            }
        }
    }
}

TEST(Reconstruct, SuspiciousEntriesAskAndAllAnswersTheRest)
{
    ArchiveBuilder b;
    b.marker();
    b.main_header(0);
    for (const char* n : {"A.TXT", "B.TXT", "C.TXT"}) {
        auto f = ArchiveBuilder::stored(n, std::string("text of ") + n);
        f.wrong_crc = true;
        b.file(f);
    }
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::vector<std::string> taken;
    };
    const Case cases[] = {
        {{"r", "Q"}, "", {}},                         // end of input: rejected, nothing found
        {{"r", "Q"}, "n\ny\nn\n", {"B.TXT"}},
        {{"r", "Q"}, "y\na\n", {"A.TXT", "B.TXT", "C.TXT"}},
        {{"r", "-y", "Q"}, "", {"A.TXT", "B.TXT", "C.TXT"}},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        write_bytes(dir / "Q.VEX", b.bytes);
        auto r = run_vex(c.args, dir.path(), {}, c.input);
        const std::string what = c.args[1] + " " + c.input;
        EXPECT_EQ(r.code, c.taken.empty() ? 3 : 0) << what << r.out;
        if (c.input.empty() && c.args[1] == "Q") {
            EXPECT_NE(r.out.find("可疑的文件条目在 A.TXT"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("长度 13  压缩包 13"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("没有文件"), std::string::npos) << r.out;
        }
        if (c.input == "y\na\n") {
            EXPECT_EQ(r.out.find("可疑的文件条目在 C.TXT"), std::string::npos) << r.out;
        }
        EXPECT_EQ(file_exists(dir / "$RECONST.VEX"), !c.taken.empty()) << what;
        if (c.taken.empty())
            continue;
        auto x = run_vex({"x", "$RECONST.VEX", "out/"}, dir.path());
        EXPECT_EQ(x.code, 0) << what << x.out;   // every header now has a right CRC
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(dir / "out"))
            found.push_back(e.path().filename().string());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.taken) << what;
    }
}

TEST(Reconstruct, HostileArchivesEndCleanlyAndTheOutputIsBounded)
{
    // Sound headers every 40 bytes, each claiming the rest of the file as its data.
    ArchiveBuilder b;
    b.marker();
    b.main_header(0);
    std::vector<uint8_t> body;
    for (int i = 0; i < 1000; i++) {
        ArchiveBuilder one;
        auto f = ArchiveBuilder::stored("ABC", "");
        f.pack_size = 0xFFFFFFF0u;   // wraps when added to the position
        f.data.clear();
        one.file(f);
        one.bytes.resize(40, 'z');
        body.insert(body.end(), one.bytes.begin(), one.bytes.end());
    }
    b.raw(body);
    ScratchDir dir;
    write_bytes(dir / "H.VEX", b.bytes);
    auto r = run_vex({"r", "-y", "H"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out.substr(0, 2000);
    auto out = read_bytes(dir / "$RECONST.VEX");
    EXPECT_LE(out.size(), 4 * b.bytes.size() + (1u << 20));
    EXPECT_EQ(read_bytes(dir / "H.VEX"), b.bytes);

    // Cut headers, a name running past the end, a comment block too small, a 1.x archive
    // and a file of nothing: a message each, no output left.
    ArchiveBuilder cut;
    cut.marker();
    cut.main_header(0);
    cut.file(ArchiveBuilder::stored("LONGNAME.TXT", "data"));
    std::vector<uint8_t> cut_name(cut.bytes.begin(), cut.bytes.begin() + 20 + 32 + 4);
    ArchiveBuilder small_comment;
    small_comment.marker();
    small_comment.main_header(0);
    auto fc = ArchiveBuilder::stored("C.TXT", "data");
    fc.flags |= 0x08;
    fc.comment = ArchiveBuilder::comment_block(std::vector<uint8_t>{'h', 'i'}, 15, 0x30, -1, -1, false, 5);
    small_comment.file(fc);
    std::vector<uint8_t> old = {'Q', 'X', '~', '^', 7, 0, 0};
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    const Case cases[] = {
        {"cut name", cut_name, "没有文件"},
        {"small comment", small_comment.bytes, "没有文件"},
        {"1.x", old, "程序无法修复用旧的压缩格式压缩的文件!"},
        {"empty", {}, "没有文件"},
    };
    for (const auto& c : cases) {
        ScratchDir d;
        write_bytes(d / "H.VEX", c.bytes);
        auto r2 = run_vex({"r", "-y", "H"}, d.path());
        EXPECT_EQ(r2.code, 3) << c.what << r2.out;
        EXPECT_NE(r2.out.find(c.message), std::string::npos) << c.what << r2.out;
        EXPECT_EQ(d.list(), std::vector<std::string>{"H.VEX"}) << c.what;
    }
}

TEST(Reconstruct, MainHeaderKeptRebuiltAndCommentsCopied)
{
    // A sound main header with its comment block is kept; a file comment goes along.
    ArchiveBuilder b;
    b.marker();
    b.main_header(0x02 | 0x40, ArchiveBuilder::comment_block("archive note"));
    auto f = ArchiveBuilder::stored("A.TXT", "alpha");
    f.flags |= 0x08;
    f.comment = ArchiveBuilder::comment_block("file note");
    b.file(f);
    b.file(ArchiveBuilder::stored("B.TXT", "bravo"));
    ScratchDir dir;
    write_bytes(dir / "K.VEX", b.bytes);
    auto r = run_vex({"r", "K"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    auto out = read_bytes(dir / "$RECONST.VEX");
    auto expected = b.bytes;
    expected[10] &= uint8_t(~0x40);
    uint16_t crc = uint16_t(~checksum(0xFFFFFFFFu, expected.data() + 9, 11, CHECKSUM_CRC32));
    expected[7] = uint8_t(crc);
    expected[8] = uint8_t(crc >> 8);
    EXPECT_EQ(out, expected);

    // A damaged main header: a fresh one, and the solid question ("不" at the end of input).
    auto bad = b.bytes;
    bad[12] ^= 0xFF;
    write_bytes(dir / "K.VEX", bad);
    std::remove((dir / "$RECONST.VEX").c_str());
    r = run_vex({"r", "K"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("压缩包文件头被破坏了!. 标记压缩包为固体压缩包?"), std::string::npos) << r.out;
    out = read_bytes(dir / "$RECONST.VEX");
    EXPECT_EQ(le16(out, 12), 13);   // head_size
    EXPECT_EQ(le16(out, 10), 0);    // flags
    r = run_vex({"r", "-y", "K"}, dir.path());
    out = read_bytes(dir / "$RECONST.VEX");
    EXPECT_EQ(le16(out, 10), 0x08);
    EXPECT_EQ(run_vex({"l", "$RECONST.VEX"}, dir.path()).code, 0);
}

} // namespace

namespace {

// A failing file call during a repair or an rr leaves the archive as it was and no
// temporary file: the outputs appear complete or not at all.
TEST(Repair, InjectedFaultsLeaveNoPartialOutput)
{
    ScratchDir base;
    const auto good = protected_archive(base, "2");
    auto bad = good;
    damage(bad, 700, 720);
    damage(bad, 3 * SECTOR + 190, 3 * SECTOR + 200);   // the same group, overlapping: not rebuilt
    for (const char* op : {"write", "read", "seek", "create", "close", "rename", "fsync"}) {
        for (int n = 1; n <= 8; n++) {
            ScratchDir dir;
            write_bytes(dir / "P.VEX", bad);
            std::string spec = std::string("VEX_FAULT=") + op + ":" + std::to_string(n) + ":EIO";
            auto r = run_vex({"r", "-y", "P"}, dir.path(), {spec});
            const std::string what = spec;
            EXPECT_EQ(read_bytes(dir / "P.VEX"), bad) << what << r.out;
            for (const auto& name : dir.list()) {
                EXPECT_TRUE(name == "P.VEX" || name == "$RECOVER.VEX" || name == "$RECONST.VEX") << what << name;
            }
            if (file_exists(dir / "$RECOVER.VEX")) {
                // Complete: every byte of the archive (its sectors 1 and 3 as they were).
                EXPECT_EQ(read_bytes(dir / "$RECOVER.VEX").size(), bad.size()) << what;
            }
            if (file_exists(dir / "$RECONST.VEX")) {
                EXPECT_EQ(run_vex({"l", "$RECONST.VEX"}, dir.path()).code, 0) << what;
            }

            write_bytes(dir / "Q.VEX", good);
            r = run_vex({"rr1", "Q"}, dir.path(), {spec});
            auto q = read_bytes(dir / "Q.VEX");
            if (r.code != 0) {
                EXPECT_EQ(q, good) << what << r.out;
            } else {
                expect_record(q, 1, what);
            }
        }
    }
}

} // namespace
