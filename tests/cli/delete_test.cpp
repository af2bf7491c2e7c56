// D: the entries that match the masks leave the archive; everything else is copied as it
// is, so the result is the archive without exactly the bytes of those entries.
#include "support/archive_builder.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

using File = ArchiveBuilder::File;

File directory(const std::string& name)
{
    File f;
    f.name = name;
    f.flags = 0x8000 | 0xE0;
    f.attr = 0x10;
    return f;
}

// A block of another type with data of its own (flags: its head flags).
void other_block(ArchiveBuilder& b, uint8_t type, uint16_t flags, const std::string& data)
{
    // The head has 11 bytes: CRC 2, type 1, flags 2, size 2 and data size 4. Flag 0x8000 says that
    // the data size is there, so it is added to whatever flags the caller gives. The CRC field
    // stays 0; OtherBlocksFollowTheRules expects such blocks to be accepted.
    b.u16(0);
    b.u8(type);
    b.u16(uint16_t(flags | 0x8000));
    b.u16(11);
    b.u32(uint32_t(data.size()));
    b.raw(data);
}

// RefusesWhatItCannotChangeAndLeavesItUntouched picks entries by index: 1 is b.txt and 3 is
// DIR\C.TXT. Another order here would move its changes to other entries.
std::vector<File> sample_entries()
{
    return {
        ArchiveBuilder::stored("A.TXT", "alpha"),  ArchiveBuilder::stored("b.txt", "bravo"),
        directory("DIR"),                          ArchiveBuilder::stored("DIR\\C.TXT", "charlie"),
        ArchiveBuilder::stored("DIR/D.DOC", "delta"), ArchiveBuilder::stored("E", "echo"),
    };
}

std::vector<uint8_t> archive_of(const std::vector<File>& files, uint16_t main_flags = 0)
{
    ArchiveBuilder b;
    b.marker();
    b.main_header(main_flags);
    for (const auto& f : files)
        b.file(f);
    return b.bytes;
}

// Compares stored names exactly, case and separator included, and keeps the order. A name that
// matches nothing is passed over in silence, so a misspelt one shows only when the archives are
// compared.
std::vector<File> without(const std::vector<File>& files, const std::vector<std::string>& names)
{
    std::vector<File> kept;
    for (const auto& f : files)
        if (std::find(names.begin(), names.end(), f.name) == names.end())
            kept.push_back(f);
    return kept;
}

TEST(Delete, MasksSelectTheEntriesAndTheRestIsCopiedByteForByte)
{
    struct Case {
        std::vector<std::string> args;      // after "d ARC.VEX"
        std::vector<std::string> deleted;   // stored names that go
        std::string list_file;              // written to LIST when not empty
    };
    // *.* also takes names without a dot, such as DIR and E, while * takes only those. Exclusions
    // with -x win over the masks: *.* selects all six entries, and -x*.txt takes the three .txt
    // names back out.
    const Case cases[] = {
        {{"a.txt"}, {"A.TXT"}},
        {{"B.TXT", "e"}, {"b.txt", "E"}},
        // A mask with wildcards and no directory reaches into every directory.
        {{"*.txt"}, {"A.TXT", "b.txt", "DIR\\C.TXT"}},
        {{"-r", "*.txt"}, {"A.TXT", "b.txt", "DIR\\C.TXT"}},
        // `*` alone: the names without an extension, the directory entry among them.
        {{"*"}, {"DIR", "E"}},
        // A path without wildcards names one entry; stored names may separate with `/`.
        {{"dir\\c.txt"}, {"DIR\\C.TXT"}},
        {{"dir/d.doc"}, {"DIR/D.DOC"}},
        {{"DIR\\*.*"}, {"DIR\\C.TXT", "DIR/D.DOC"}},
        // A name without a path is only the entry at the top.
        {{"c.txt"}, {}},
        {{"-x*.txt", "*.*"}, {"DIR", "DIR/D.DOC", "E"}},
        {{"-xdir\\*.*", "*.txt"}, {"A.TXT", "b.txt"}},
        {{"@LIST"}, {"A.TXT", "DIR/D.DOC"}, "a.txt\ndir/d.doc\n"},
    };
    const auto entries = sample_entries();
    for (const auto& c : cases) {
        ScratchDir dir;
        const auto original = archive_of(entries);
        write_bytes(dir / "ARC.VEX", original);
        if (!c.list_file.empty())
            write_text(dir / "LIST", c.list_file);
        std::vector<std::string> args = {"d", "ARC"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run_vex(args, dir.path());
        std::string what = c.args.back();
        if (c.deleted.empty()) {
            EXPECT_EQ(r.code, 1) << what << r.out;
            EXPECT_NE(r.out.find("\n   没有文件要删除  "), std::string::npos) << what << r.out;
            EXPECT_EQ(read_bytes(dir / "ARC.VEX"), original) << what;
        } else {
            EXPECT_EQ(r.code, 0) << what << r.out;
            EXPECT_EQ(read_bytes(dir / "ARC.VEX"), archive_of(without(entries, c.deleted))) << what << r.out;
            EXPECT_NE(r.out.find("\n 完成"), std::string::npos) << what << r.out;
            // The name is compared only up to a / so that the check does not depend on the
            // separator the message prints: DIR/D.DOC is looked for as DIR. Without a / find()
            // gives npos and substr() keeps the whole name.
            for (const auto& name : c.deleted)
                EXPECT_NE(r.out.find(" 正在删除  " + name.substr(0, name.find('/'))), std::string::npos)
                    << what << r.out;
        }
        // The exact list of files also shows that no temporary file is left and, without -b, no
        // backup.
        std::vector<std::string> expected_names = {"ARC.VEX"};
        if (!c.list_file.empty())
            expected_names.push_back("LIST");
        EXPECT_EQ(dir.list(), expected_names) << what;
    }
}

TEST(Delete, MessagesOfARun)
{
    ScratchDir dir;
    write_bytes(dir / "ARC.VEX", archive_of(sample_entries()));
    auto r = run_vex({"d", "ARC", "A.TXT"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("\n 正在删除文件从 ARC.VEX\n\n 正在删除  A.TXT\n 完成"), std::string::npos) << r.out;
}

// Subblocks go with the block before them; the authenticity block, the recovery record
// and blocks flagged to be dropped are left out, and the main header loses their flags.
TEST(Delete, OtherBlocksFollowTheRules)
{
    // The two archives grow side by side: a block that has to survive is added to both, one that
    // has to go only to old.
    ArchiveBuilder old, expected;
    old.marker();
    old.main_header(0x20 | 0x40);
    expected.marker();
    expected.main_header(0);
    auto a = ArchiveBuilder::stored("A.TXT", "alpha"), b = ArchiveBuilder::stored("B.TXT", "bravo");
    old.file(a);
    other_block(old, 0x77, 0, "sub of A");
    expected.file(a);
    other_block(expected, 0x77, 0, "sub of A");
    old.file(b);
    other_block(old, 0x77, 0, "sub of B");
    // A 0x77 block shares the fate of the block before it. 0x76 and 0x78 go whatever stands before
    // them. 0x79 stays although the entry before it is deleted, unless it has flag 0x4000.
    other_block(old, 0x76, 0, "authenticity");
    other_block(old, 0x79, 0, "kept block");
    other_block(expected, 0x79, 0, "kept block");
    other_block(old, 0x77, 0, "sub of the kept block");
    other_block(expected, 0x77, 0, "sub of the kept block");
    other_block(old, 0x79, 0x4000, "dropped block");
    other_block(old, 0x77, 0, "sub of the dropped block");
    other_block(old, 0x78, 0, "recovery");
    ScratchDir dir;
    write_bytes(dir / "ARC.VEX", old.bytes);
    auto r = run_vex({"d", "ARC", "B.TXT"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_bytes(dir / "ARC.VEX"), expected.bytes);
}

// The self-extracting prefix and the archive comment stay with the archive.
TEST(Delete, KeepsThePrefixAndTheComment)
{
    // Makes both the input and, with false, the expected result, so prefix and comment are the
    // same in each.
    auto make = [](bool with_b) {
        ArchiveBuilder b;
        b.sfx_prefix(600);
        b.marker();
        ArchiveBuilder c;
        // A comment block by hand: a head of 13 bytes (CRC 2, type 1, flags 2, size 2, text length
        // 2, version 1, method 1, text CRC 2) and 7 bytes of text, so the size field is 20. Both
        // CRC fields are 0: what counts here is that the block is copied, not that it can be
        // shown.
        c.u16(0);
        c.u8(0x75);
        c.u16(0);
        c.u16(uint16_t(13 + 7));
        c.u16(7);
        c.u8(20);
        c.u8('0');
        c.u16(0);
        c.raw("comment");
        b.main_header(0x02, c.bytes);
        b.file(ArchiveBuilder::stored("A.TXT", "alpha"));
        if (with_b)
            b.file(ArchiveBuilder::stored("B.TXT", "bravo"));
        return b.bytes;
    };
    ScratchDir dir;
    write_bytes(dir / "ARC.EXE", make(true));
    auto r = run_vex({"d", "-c-", "ARC.EXE", "b.txt"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_bytes(dir / "ARC.EXE"), make(false));
}

TEST(Delete, KeepsEncipheredAndCompressedEntriesWithoutThePassword)
{
    ScratchDir dir;
    for (const char* f : {"alice29.txt", "fields.c", "cp.html"})
        write_bytes(dir / f, read_bytes(data_path(std::string("corpus/") + f)));
    ASSERT_EQ(run_vex({"a", "-m5", "-psecret", "ENC", "alice29.txt", "fields.c", "cp.html"}, dir.path()).code, 0);
    // No password is given, so the kept entries can only be copied in their enciphered form. The
    // mask FIELDS.C finds fields.c, as case does not count.
    auto r = run_vex({"d", "ENC", "FIELDS.C"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    ScratchDir out;
    r = run_vex({"x", "-psecret", dir / "ENC.VEX"}, out.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(out.list(), (std::vector<std::string>{"alice29.txt", "cp.html"}));
    EXPECT_EQ(read_bytes(out / "alice29.txt"), read_bytes(dir / "alice29.txt"));
    EXPECT_EQ(read_bytes(out / "cp.html"), read_bytes(dir / "cp.html"));
}

TEST(Delete, NothingMatchedLeavesTheArchiveAsItWas)
{
    ScratchDir dir;
    const auto original = archive_of(sample_entries());
    write_bytes(dir / "ARC.VEX", original);
    // A time unlike that of the run, so that a rewritten archive is noticed even when its bytes
    // are the same.
    std::filesystem::last_write_time(dir / "ARC.VEX", std::filesystem::file_time_type{} + std::chrono::hours(24 * 365 * 40));
    // Read back instead of reusing the value set above, since the file system may round it.
    auto before = std::filesystem::last_write_time(dir / "ARC.VEX");
    // -b is given, but as nothing is deleted no ARC.BAK may appear in the list below.
    auto r = run_vex({"d", "-b", "ARC", "NOSUCH.*"}, dir.path());
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("\n   没有文件要删除  "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("完成"), std::string::npos) << r.out;
    EXPECT_EQ(read_bytes(dir / "ARC.VEX"), original);
    EXPECT_EQ(std::filesystem::last_write_time(dir / "ARC.VEX"), before);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"ARC.VEX"}));
}

TEST(Delete, AnArchiveLeftWithoutEntriesIsRemoved)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<File> entries;
        int code;
        std::vector<std::string> left;
    };
    const auto entries = sample_entries();
    // Here args is the whole command line, and d without a mask means all entries. left is what
    // the directory holds afterwards: nothing, or with -b the old archive under its backup name.
    const Case cases[] = {
        {{"d", "ARC"}, entries, 0, {}},
        {{"d", "ARC", "*.*"}, entries, 0, {}},
        {{"d", "-b", "ARC", "*.*"}, entries, 0, {"ARC.BAK"}},
        // No entries at all: nothing to delete, and the archive goes all the same.
        {{"d", "ARC", "*.*"}, {}, 1, {}},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        const auto original = archive_of(c.entries);
        write_bytes(dir / "ARC.VEX", original);
        auto r = run_vex(c.args, dir.path());
        EXPECT_EQ(r.code, c.code) << r.out;
        EXPECT_NE(r.out.find("\n 正在删除空的压缩文件: ARC.VEX"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("没有文件要删除") != std::string::npos, c.code == 1) << r.out;
        EXPECT_EQ(dir.list(), c.left) << r.out;
        if (!c.left.empty()) {
            EXPECT_EQ(read_bytes(dir / "ARC.BAK"), original);
        }
    }
}

TEST(Delete, BackupKeepsTheOldArchive)
{
    ScratchDir dir;
    const auto entries = sample_entries();
    const auto original = archive_of(entries);
    write_bytes(dir / "ARC.VEX", original);
    auto r = run_vex({"d", "-b", "ARC", "E"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("\n 保持 ARC.BAK"), std::string::npos) << r.out;
    EXPECT_EQ(read_bytes(dir / "ARC.BAK"), original);
    EXPECT_EQ(read_bytes(dir / "ARC.VEX"), archive_of(without(entries, {"E"})));
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"ARC.BAK", "ARC.VEX"}));
}

TEST(Delete, RefusesWhatItCannotChangeAndLeavesItUntouched)
{
    const auto entries = sample_entries();
    ArchiveBuilder old_format;
    old_format.old_main(0);
    old_format.old_file("A.TXT", "alpha");
    auto bad_crc = entries;
    // The bad CRC sits in DIR\C.TXT, which the mask A.TXT does not select: damage in an entry that
    // would be kept stops the run too.
    bad_crc[3].wrong_crc = true;
    auto encrypted_b = entries;
    encrypted_b[1].flags |= 0x04;
    auto cut = archive_of(entries);
    // Leaves the last entry, E, 2 bytes short.
    cut.resize(cut.size() - 2);
    // A block with a data size whose head is too short to hold it.
    ArchiveBuilder short_head;
    short_head.bytes = archive_of(entries);
    short_head.u16(0);
    short_head.u8(0x79);
    short_head.u16(0x8000);
    // 7 covers only CRC, type, flags and size: 2 + 1 + 2 + 2. Flag 0x8000 promises 4 more bytes of
    // data size, which follow but lie outside the head.
    short_head.u16(7);
    short_head.u32(0);
    struct Case {
        const char* what;
        std::vector<uint8_t> archive;
        int code;
        const char* message;
    };
    // Exit code 4 stands for an archive of a kind that is not changed, 3 for a damaged one and 7
    // for the solid one that cannot be packed again.
    const Case cases[] = {
        {"1.x", old_format.bytes, 4, "程序无法修改旧的格式的压缩包文件"},
        {"locked", archive_of(entries, 0x04), 4, "被加锁的压缩包"},
        {"volume", archive_of(entries, 0x01), 4, "无法找到压缩分卷    "},
        // A solid archive is packed again, which an enciphered kept file prevents.
        {"solid", archive_of(encrypted_b, 0x08), 7, "\n b.txt: 已被加密 "},
        {"bad header", archive_of(bad_crc), 3, " 文件头已经被破坏 "},
        {"cut", cut, 3, " 文件头已经被破坏 "},
        {"short head", short_head.bytes, 3, " 文件头已经被破坏 "},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        write_bytes(dir / "ARC.VEX", c.archive);
        // With -b, a refusal that came too late could also show as an ARC.BAK in the list below.
        auto r = run_vex({"d", "-b", "ARC", "A.TXT"}, dir.path());
        EXPECT_EQ(r.code, c.code) << c.what << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << r.out;
        EXPECT_EQ(read_bytes(dir / "ARC.VEX"), c.archive) << c.what;
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"ARC.VEX"})) << c.what;
    }
}

TEST(Delete, MissingArchive)
{
    ScratchDir dir;
    auto r = run_vex({"d", "NONE", "A.TXT"}, dir.path());
    EXPECT_EQ(r.code, 6) << r.out;
    EXPECT_TRUE(dir.list().empty());
}

// A failure of any file call leaves the old archive byte for byte, or (past the rename)
// the complete new one, and never a temporary file.
TEST(Delete, InjectedFaultsKeepTheOldArchive)
{
    // The runs share this directory, so each one has to end with KEEP.VEX restored and KEEP.BAK
    // gone.
    ScratchDir dir;
    for (const char* f : {"alice29.txt", "fields.c", "cp.html"})
        write_bytes(dir / f, read_bytes(data_path(std::string("corpus/") + f)));
    ASSERT_EQ(run_vex({"a", "KEEP", "alice29.txt", "fields.c", "cp.html"}, dir.path()).code, 0);
    const auto original = read_bytes(dir / "KEEP.VEX");
    for (const char* mask : {"fields.c", "*.*"}) {
        for (const char* op : {"write", "read", "seek", "open", "create", "close", "rename", "fsync", "stat"}) {
            for (int n = 1; n <= 12; n++) {
                // write:3:EIO, for example, makes the third write fail. Where a run makes fewer
                // than n calls of a kind, no fault strikes and it can succeed, so the checks below
                // go by the exit code.
                std::string spec = std::string("VEX_FAULT=") + op + ":" + std::to_string(n) + ":EIO";
                auto r = run_vex({"d", "-b", "KEEP", mask}, dir.path(), {spec});
                auto names = dir.list();
                // Whether a backup exists depends on how far the run came, so it is taken out of
                // the list and only its contents are checked below.
                std::erase(names, std::string("KEEP.BAK"));
                std::vector<std::string> expected = {"alice29.txt", "cp.html", "fields.c"};
                // Codes 0 and 1 count as done here. KEEP.VEX is then expected unless *.* has
                // emptied it; after a failure it has to be there for either mask.
                if (r.code > 1 || std::string(mask) != "*.*")
                    expected.push_back("KEEP.VEX");
                std::sort(expected.begin(), expected.end());
                if (r.code <= 1 && std::string(mask) == "*.*")
                    std::erase(expected, std::string("KEEP.VEX"));
                EXPECT_EQ(names, expected) << mask << spec << r.out;
                if (r.code > 1) {
                    EXPECT_EQ(read_bytes(dir / "KEEP.VEX"), original) << mask << spec << r.out;
                } else if (std::string(mask) != "*.*") {
                    auto t = run_vex({"l", "KEEP"}, dir.path());
                    EXPECT_EQ(t.out.find("fields.c"), std::string::npos) << spec;
                    EXPECT_NE(t.out.find("cp.html"), std::string::npos) << spec;
                }
                if (file_exists(dir / "KEEP.BAK")) {
                    EXPECT_EQ(read_bytes(dir / "KEEP.BAK"), original) << mask << spec;
                }
                // remove() returns false and does not throw when there is no backup.
                std::filesystem::remove(dir / "KEEP.BAK");
                write_bytes(dir / "KEEP.VEX", original);
            }
        }
    }
}

} // namespace
