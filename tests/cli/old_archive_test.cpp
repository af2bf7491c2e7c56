// Old archives end to end: files packed with the 1.5 method by the test writer, in 1.x-format
// archives (version byte 2: unpack version 13, the 1.3 cipher) and in 2.0-format archives
// with unpack version 15 (the 1.5 cipher), plain, solid and enciphered, tested and extracted
// by the vex binary.
#include "support/archive_builder.h"
#include "support/test_support.h"

#include "services/crypt.h"
#include "reference/unpack15_writer.h"

#include <gtest/gtest.h>

#include <random>

using namespace testing_support;

namespace {

struct Entry {
    std::string name;
    std::vector<uint8_t> content;
    bool encrypted = false;
};

const char* const PASSWORD = "old key";

// The entries' packed data: one stream through all of them for a solid archive, else one
// fresh stream each.
std::vector<std::vector<uint8_t>> pack_entries(const std::vector<Entry>& entries, bool solid)
{
    unpack15_testing::Unpack15Writer w;
    std::vector<std::vector<uint8_t>> packed;
    for (size_t i = 0; i < entries.size(); i++) {
        w.begin_file(solid && i > 0);
        w.pack(entries[i].content.data(), entries[i].content.size());
        packed.push_back(w.end_file());
    }
    return packed;
}

// Each enciphered file starts the keystream afresh from the password.
std::vector<uint8_t> encipher(std::vector<uint8_t> data, int unp_ver)
{
    CipherState cs;
    SetPasswordKeys(cs, PASSWORD);
    OldCipher(cs, data.data(), data.size(), unp_ver == 13 ? 1 : 2);
    return data;
}

// A 1.x-format archive: the signature and 7-byte main header, then 21-byte file headers,
// each followed by the name and the packed data.
std::vector<uint8_t> old_format(const std::vector<Entry>& entries, bool solid, uint8_t version = 2,
                                size_t damaged_file = SIZE_MAX)
{
    std::vector<std::vector<uint8_t>> packed = pack_entries(entries, solid);
    ArchiveBuilder b;
    b.old_main(solid ? 0x08 : 0);
    for (size_t i = 0; i < entries.size(); i++) {
        const Entry& e = entries[i];
        std::vector<uint8_t> data = e.encrypted ? encipher(packed[i], 13) : packed[i];
        if (i == damaged_file)
            data[data.size() / 2] ^= 0x10;
        b.u32(uint32_t(data.size()));
        b.u32(uint32_t(e.content.size()));
        b.u16(uint16_t(checksum(0, e.content.data(), e.content.size(), CHECKSUM_OLD)));
        b.u16(uint16_t(21 + e.name.size()));
        b.u32((20u << 25) | (3u << 21) | (9u << 16) | (10u << 11));
        b.u8(0x20);
        b.u8(e.encrypted ? 0x04 : 0);
        b.u8(version);
        b.u8(uint8_t(e.name.size()));
        b.u8(3);
        b.raw(e.name);
        b.raw(data);
    }
    return b.bytes;
}

// A 2.0-format archive of unpack-version-15 files; in a solid one every file after the
// first has the solid flag.
std::vector<uint8_t> new_format(const std::vector<Entry>& entries, bool solid)
{
    std::vector<std::vector<uint8_t>> packed = pack_entries(entries, solid);
    ArchiveBuilder b;
    b.marker();
    b.main_header(solid ? 0x08 : 0);
    for (size_t i = 0; i < entries.size(); i++) {
        const Entry& e = entries[i];
        ArchiveBuilder::File f;
        f.name = e.name;
        f.data = e.encrypted ? encipher(packed[i], 15) : packed[i];
        f.unp_size = uint32_t(e.content.size());
        f.crc = ~checksum(0xFFFFFFFFu, e.content.data(), e.content.size(), CHECKSUM_CRC32);
        f.unp_ver = 15;
        f.method = '3';
        f.flags = uint16_t(0x8000 | (e.encrypted ? 0x04 : 0) | (solid && i > 0 ? 0x10 : 0));
        b.file(f);
    }
    return b.bytes;
}

std::vector<Entry> entries()
{
    std::mt19937 rng(15);
    std::vector<uint8_t> noise(70000);
    for (auto& v : noise)
        v = uint8_t(rng());
    std::vector<uint8_t> fields = read_bytes(data_path("corpus/fields.c"));
    std::vector<uint8_t> twice = fields;
    twice.insert(twice.end(), noise.begin(), noise.begin() + 1000);
    twice.insert(twice.end(), fields.begin(), fields.end());
    return {
        {"ALICE29.TXT", read_bytes(data_path("corpus/alice29.txt")), false},
        {"FIELDS.C", fields, true},
        {"EMPTY.BIN", {}, false},
        {"NOISE.BIN", noise, true},
        {"SECRET.0", {}, true},
        {"GRAMMAR.LSP", read_bytes(data_path("corpus/grammar.lsp")), false},
        {"TWICE.C", twice, true},
        {"ONE.TXT", {'!'}, false},
    };
}

// The line of a file that was tested or extracted correctly.
std::string done_line(const std::string& verb, const std::string& name)
{
    return " " + verb + name + std::string(56 - name.size(), ' ') + " 完\n";
}
const std::string TESTING = "正在测试    ";
const std::string EXTRACTING = "正在解压缩  ";

void expect_all_good(const std::vector<Entry>& files, const std::vector<uint8_t>& archive, const std::string& what)
{
    SCOPED_TRACE(what);
    ScratchDir dir;
    write_bytes(dir / "OLD.VEX", archive);
    auto r = run_vex({"t", "-p" + std::string(PASSWORD), "OLD.VEX"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    for (const Entry& e : files)
        EXPECT_NE(r.out.find(done_line(TESTING, e.name)), std::string::npos) << e.name << "\n" << r.out;
    EXPECT_NE(r.out.find(" 全通过"), std::string::npos) << r.out;

    r = run_vex({"x", "-p" + std::string(PASSWORD), "OLD.VEX"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    for (const Entry& e : files) {
        EXPECT_NE(r.out.find(done_line(EXTRACTING, e.name)), std::string::npos) << e.name << "\n" << r.out;
        EXPECT_EQ(read_bytes(dir / e.name), e.content) << e.name;
    }
}

} // namespace

TEST(OldArchive, OldFormatPackedFilesPlainAndEnciphered)
{
    std::vector<Entry> files = entries();
    for (bool solid : {false, true})
        expect_all_good(files, old_format(files, solid), solid ? "1.x solid" : "1.x");
}

TEST(OldArchive, NewFormatVersion15PlainSolidAndEnciphered)
{
    std::vector<Entry> files = entries();
    for (bool solid : {false, true})
        expect_all_good(files, new_format(files, solid), solid ? "2.0 solid" : "2.0");
    // Without encryption, no password is needed.
    std::vector<Entry> plain;
    for (const Entry& e : files)
        if (!e.encrypted)
            plain.push_back(e);
    ScratchDir dir;
    write_bytes(dir / "PLAIN.VEX", new_format(plain, true));
    auto r = run_vex({"t", "PLAIN.VEX"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find(" 全通过"), std::string::npos) << r.out;
}

TEST(OldArchive, WrongPasswordFailsTheEncipheredFilesOnly)
{
    std::vector<Entry> files = entries();
    for (int format : {1, 2}) {
        SCOPED_TRACE(format);
        ScratchDir dir;
        write_bytes(dir / "OLD.VEX", format == 1 ? old_format(files, false) : new_format(files, false));
        auto r = run_vex({"t", "-pwrong", "OLD.VEX"}, dir.path());
        EXPECT_EQ(r.code, 3) << r.out;
        for (const Entry& e : files) {
            // A file of size 0 has nothing to decipher: it passes with any password.
            bool fails = e.encrypted && !e.content.empty();
            std::string failure = " 被加密了的文件:  CRC 检验失败在 " + e.name + " (是不是密码不正确呀?)";
            EXPECT_EQ(r.out.find(failure) != std::string::npos, fails) << e.name << "\n" << r.out;
            EXPECT_EQ(r.out.find(done_line(TESTING, e.name)) != std::string::npos, !fails) << e.name;
        }
        EXPECT_EQ(r.out.find(" 全通过"), std::string::npos);
    }
}

TEST(OldArchive, DamagedPackedDataFailsItsChecksum)
{
    // A changed byte in ALICE29.TXT's packed data: its checksum fails, the files after it in
    // an archive that is not solid come out right.
    std::vector<Entry> files = entries();
    ScratchDir dir;
    write_bytes(dir / "OLD.VEX", old_format(files, false, 2, 0));
    auto r = run_vex({"x", "-p" + std::string(PASSWORD), "OLD.VEX"}, dir.path());
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_NE(r.out.find(" ALICE29.TXT     : CRC 失败了"), std::string::npos) << r.out;
    for (size_t i = 1; i < files.size(); i++) {
        EXPECT_NE(r.out.find(done_line(EXTRACTING, files[i].name)), std::string::npos) << files[i].name;
        EXPECT_EQ(read_bytes(dir / files[i].name), files[i].content) << files[i].name;
    }
}

TEST(OldArchive, SolidArchiveDecodesTheFilesBeforeTheOneAsked)
{
    // Extracting only the last file of a solid 1.x archive decodes every file before it
    // without output (their lines say so); the last one needs their stream.
    std::vector<Entry> files = entries();
    for (int format : {1, 2}) {
        SCOPED_TRACE(format);
        ScratchDir dir;
        write_bytes(dir / "OLD.VEX", format == 1 ? old_format(files, true) : new_format(files, true));
        auto r = run_vex({"x", "-p" + std::string(PASSWORD), "OLD.VEX", "TWICE.C"}, dir.path());
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(read_bytes(dir / "TWICE.C"), files[6].content);
        EXPECT_NE(r.out.find(done_line(EXTRACTING, "TWICE.C")), std::string::npos) << r.out;
        for (size_t i = 0; i < 6; i++) {
            EXPECT_NE(r.out.find(" 忽略文件    " + files[i].name), std::string::npos) << files[i].name << r.out;
            EXPECT_FALSE(file_exists(dir / files[i].name)) << files[i].name;
        }
        EXPECT_FALSE(file_exists(dir / "ONE.TXT"));
    }
}

TEST(OldArchive, OldFormatVersionOtherThanTwoIsRefused)
{
    // Version byte 1 gives unpack version 10: an unknown method; the file is not extracted.
    std::vector<Entry> files = {{"ONE.TXT", {'a', 'b', 'c'}, false}};
    ScratchDir dir;
    write_bytes(dir / "OLD.VEX", old_format(files, false, 1));
    auto r = run_vex({"x", "OLD.VEX"}, dir.path());
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find(" ONE.TXT: 用不知道的方法"), std::string::npos) << r.out;
    EXPECT_FALSE(file_exists(dir / "ONE.TXT"));
}
