// Lock (K) and self-extracting archives (S, -sfx) end to end: what K refuses afterwards,
// what S and -sfx write and how the results read back, and that neither loses the archive
// or an existing EXE under any failure.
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

using File = ArchiveBuilder::File;

// Reads a little-endian 16-bit value: bytes 34 12 give 0x1234, as the shift binds tighter than the
// or. at() throws past the end, so a file that is too short fails the test instead of yielding
// stray bytes.
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b.at(at) | b.at(at + 1) << 8); }
// Joins two 16-bit halves, low half first. The high half is widened to uint32_t before the shift,
// so a value of 0x8000 or more never moves into the sign bit of an int.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) { return le16(b, at) | uint32_t(le16(b, at + 2)) << 16; }

// Where the archive part of a self-extracting file begins: the first marker from offset 39.
size_t archive_start(const std::vector<uint8_t>& b)
{
    // The array holds seven bytes with its closing zero; the comparison below uses the first six.
    const char marker[] = "Vex!\x1a\x07";
    // The bound is written as i + 6 <= size because size - 6 would wrap around for a file shorter
    // than six bytes. Offset 39 is also the size of the smallest module accepted: further down one
    // of 38 bytes is refused.
    for (size_t i = 39; i + 6 <= b.size(); i++)
        if (memcmp(b.data() + i, marker, 6) == 0)
            return i;
    // Zero stands for "no marker". It cannot be mistaken for a hit, as the search begins at 39, so
    // callers test the result with >= 39.
    return 0;
}

// The marker takes 7 bytes and the flags sit 3 bytes into the header behind it, hence 10. For a
// self-extracting file start is the length of its module; for a plain archive it stays 0.
uint16_t main_flags(const std::vector<uint8_t>& b, size_t start = 0) { return le16(b, start + 10); }

// The block types behind the main header, in order.
std::vector<uint8_t> block_types(const std::vector<uint8_t>& b, size_t start = 0)
{
    // Walks the blocks by their sizes alone and checks no CRC. start + 12 is the size field of the
    // main header (7 bytes of marker plus 5), so the walk begins right behind that header.
    std::vector<uint8_t> types;
    // The size field covers the whole main header, so a longer one is stepped over too.
    size_t pos = start + 7 + le16(b, start + 12);
    // A block needs at least its 7 common bytes: two of checksum, one of type, two of flags, two
    // of size. A shorter tail ends the walk quietly, without a failure.
    while (pos + 7 <= b.size()) {
        uint16_t flags = le16(b, pos + 3), size = le16(b, pos + 5);
        // A size below 7 cannot cover the common bytes, and a size of 0 would keep pos where it is
        // and loop forever.
        if (size < 7)
            break;
        types.push_back(b[pos + 2]);
        // Flag 0x8000 says that a 32-bit data length follows the common bytes and that so many
        // bytes lie behind the header. A block made by other_block with 305 bytes of data advances
        // pos by 11 + 305 = 316.
        pos += size + ((flags & 0x8000) ? le32(b, pos + 7) : 0);
    }
    return types;
}

// Puts three corpus files into dir under their bare names. The commands run with dir as their
// working directory, so they can name the files without a path.
void make_sources(ScratchDir& dir)
{
    for (const char* f : {"alice29.txt", "fields.c", "cp.html"})
        write_bytes(dir / f, read_bytes(data_path(std::string("corpus/") + f)));
}

// A file's bytes are what vex extracted into out.
void expect_extracted(ScratchDir& src, ScratchDir& out, const std::vector<std::string>& names, const std::string& what)
{
    // Uses EXPECT, so one differing file does not hide the others; what says which archive the
    // failure belongs to.
    for (const auto& n : names)
        EXPECT_EQ(read_bytes(out / n), read_bytes(src / n)) << what << " " << n;
}

// A block of another type with data of its own.
void other_block(ArchiveBuilder& b, uint8_t type, uint16_t flags, const std::string& data)
{
    // The checksum field is left at 0 rather than computed, so these blocks suit only tests that
    // do not depend on it.
    b.u16(0);
    b.u8(type);
    // 0x8000 is added whatever the caller passes, because a data length is written below in every
    // case; without the flag a walk would take the data for the next header.
    b.u16(uint16_t(flags | 0x8000));
    // Header size: 2 + 1 + 2 + 2 common bytes and 4 of data length make 11. The data itself is not
    // counted.
    b.u16(11);
    b.u32(uint32_t(data.size()));
    b.raw(data);
}

// Names in dir that contain "$VEX$", the mark of the temporary files. An empty result after a run
// means that none was left behind.
std::vector<std::string> temp_names(ScratchDir& dir)
{
    std::vector<std::string> t;
    for (const auto& n : dir.list())
        if (n.find("$VEX$") != std::string::npos)
            t.push_back(n);
    return t;
}

// ---- Lock ---------------------------------------------------------------------------------

TEST(Lock, LockedArchiveRefusesEveryChange)
{
    // Locks an archive, then tries each changing command on it. Each must end with 4 and leave
    // both the archive's bytes and the directory's names as they were right after the lock.
    ScratchDir dir;
    make_sources(dir);
    ASSERT_EQ(run_vex({"a", "ARC", "fields.c", "cp.html"}, dir.path()).code, 0);
    auto r = run_vex({"k", "ARC"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("正在锁定压缩包"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("正锁定: ARC.VEX"), std::string::npos) << r.out;
    // Taken after the lock, not before it: this is the state that every refusal below is measured
    // against.
    const auto locked = read_bytes(dir / "ARC.VEX");
    EXPECT_TRUE(main_flags(locked) & 0x04);
    const auto names = dir.list();
    // Each row has at least two words, as the loop looks at a[1]. "k" is in the table because
    // locking twice is refused too, and "d" without file names must meet the same refusal as "d"
    // with one.
    const std::vector<std::vector<std::string>> changes = {
        {"a", "ARC", "alice29.txt"}, {"u", "ARC", "fields.c"},   {"f", "ARC", "fields.c"},
        {"m", "ARC", "alice29.txt"}, {"mf", "ARC", "alice29.txt"}, {"d", "ARC", "fields.c"},
        {"d", "ARC"},                {"k", "ARC"},               {"a", "-sfx", "ARC.EXE", "alice29.txt"},
    };
    for (const auto& args : changes) {
        // The -sfx row works on ARC.EXE, which is made just before it is needed. "s" still accepts
        // the locked ARC, since it only reads it, and the lock comes along into the EXE, so adding
        // to that ends with 4.
        std::vector<std::string> a = args;
        if (a[1] == "-sfx") {
            // A locked self-extracting archive refuses as well.
            ASSERT_EQ(run_vex({"s", "ARC"}, dir.path()).code, 0);
        }
        r = run_vex(a, dir.path());
        EXPECT_EQ(r.code, 4) << a[0] << r.out;
        EXPECT_NE(r.out.find("被加锁的压缩包"), std::string::npos) << a[0] << r.out;
        EXPECT_EQ(read_bytes(dir / "ARC.VEX"), locked) << a[0];
        if (a[1] == "-sfx")
            std::filesystem::remove(dir / "ARC.EXE");
        // ARC.EXE is already removed here, so one list of names fits every row. The list also
        // shows that alice29.txt is still on disk after the refused "m" and "mf".
        EXPECT_EQ(dir.list(), names) << a[0];
    }
    // The files are all there and extract as they were.
    ScratchDir out;
    r = run_vex({"x", dir / "ARC.VEX"}, out.path());
    EXPECT_EQ(r.code, 0) << r.out;
    expect_extracted(dir, out, {"fields.c", "cp.html"}, "locked");
}

// One command locks every archive its mask matches. Repeating it with A4 added meets archives that
// are already locked, and the result is 4 wherever A4 comes in the order.
TEST(Lock, EveryMatchingArchiveIsLockedAndTheFirstRefusalEnds)
{
    ScratchDir dir;
    make_sources(dir);
    for (const char* n : {"A1", "A2", "A3"})
        ASSERT_EQ(run_vex({"a", n, "fields.c"}, dir.path()).code, 0);
    auto r = run_vex({"k", "A?.VEX"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    for (const char* n : {"A1.VEX", "A2.VEX", "A3.VEX"})
        EXPECT_TRUE(main_flags(read_bytes(dir / n)) & 0x04) << n;
    // A locked archive among them ends the command with 4.
    ASSERT_EQ(run_vex({"a", "A4", "fields.c"}, dir.path()).code, 0);
    r = run_vex({"k", "A?.VEX"}, dir.path());
    EXPECT_EQ(r.code, 4) << r.out;
    // No archive of that name: the open error.
    r = run_vex({"k", "NONE"}, dir.path());
    // "k" reports a missing archive with 6, while "s" uses 1 for the same case (see
    // RefusalsLeaveTheExistingExe).
    EXPECT_EQ(r.code, 6) << r.out;
}

// Two sides of what "k" accepts: an archive in the old format is refused with 4 and keeps its
// bytes, while volumes are locked one by one, each by its own name.
TEST(Lock, OldFormatRefusedVolumesLocked)
{
    ScratchDir dir;
    ArchiveBuilder old;
    old.old_main(0);
    old.old_file("A.TXT", "alpha");
    write_bytes(dir / "OLD.VEX", old.bytes);
    auto r = run_vex({"k", "OLD"}, dir.path());
    EXPECT_EQ(r.code, 4) << r.out;
    EXPECT_NE(r.out.find("程序无法修改旧的格式的压缩包文件"), std::string::npos) << r.out;
    EXPECT_EQ(read_bytes(dir / "OLD.VEX"), old.bytes);

    // Every volume of a set can be locked.
    make_sources(dir);
    // alice29.txt has to be large enough for -v20k to write at least a second volume, SET.V00,
    // which the loop below names.
    ASSERT_EQ(run_vex({"a", "-v20k", "SET", "alice29.txt"}, dir.path()).code, 0);
    for (const char* v : {"SET.VEX", "SET.V00"}) {
        r = run_vex({"k", v}, dir.path());
        EXPECT_EQ(r.code, 0) << v << r.out;
        EXPECT_TRUE(main_flags(read_bytes(dir / v)) & 0x05) << v;
    }
    ScratchDir out;
    // Extraction starts at the first volume and has to go on into the others, so it shows that
    // locking did not break the chain between them.
    r = run_vex({"x", dir / "SET.VEX"}, out.path());
    EXPECT_EQ(r.code, 0) << r.out;
    expect_extracted(dir, out, {"alice29.txt"}, "volumes");
}

// A self-extracting archive keeps its module through every rewrite, and its authenticity
// block counts the module.
TEST(Lock, SelfExtractingArchiveKeepsItsModule)
{
    ScratchDir dir;
    make_sources(dir);
    // VEX_AV sets the identity for the authenticity block. With -sfx the name SX becomes SX.EXE.
    ASSERT_EQ(run_vex({"a", "-sfx", "SX", "fields.c", "cp.html"}, dir.path(), {"VEX_AV=me"}).code, 0);
    const auto made = read_bytes(dir / "SX.EXE");
    // Everything before the marker is the module, so this one offset serves both to cut out its
    // bytes and to address the fields of the archive part.
    const size_t start = archive_start(made);
    ASSERT_GE(start, 39u);
    const std::vector<uint8_t> module(made.begin(), made.begin() + long(start));
    // The order matters: "k" has to come last, because the locked archive would refuse the "d".
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"d", "SX.EXE", "cp.html"}, {"k", "SX.EXE"}}) {
        auto r = run_vex(args, dir.path(), {"VEX_AV=me"});
        ASSERT_EQ(r.code, 0) << args[0] << r.out;
        auto now = read_bytes(dir / "SX.EXE");
        EXPECT_EQ(std::vector<uint8_t>(now.begin(), now.begin() + long(start)), module) << args[0];
        EXPECT_EQ(archive_start(now), start) << args[0];
        // 0x20 in the main flags announces an authenticity block.
        EXPECT_EQ(main_flags(now, start) & 0x20, 0x20) << args[0];
        // The 32-bit field at start + 16 counts from the beginning of the EXE, not from the
        // marker. With a module of 100 bytes and the block 500 bytes into the archive part it
        // holds 600. The type byte is the third of a block, hence + 2.
        EXPECT_EQ(now.at(le32(now, start + 16) + 2), 0x76) << args[0];
        r = run_vex({"t", "SX.EXE"}, dir.path());
        EXPECT_EQ(r.code, 0) << args[0] << r.out;
        EXPECT_NE(r.out.find("........  Ok\n"), std::string::npos) << args[0] << r.out;
        // A rewritten archive is shown as modified here; one fresh from "a -sfx" is shown as
        // created, which AddWithSfxWritesSelfExtractingArchives looks for.
        EXPECT_NE(r.out.find("\n 压缩包  SX.EXE\n 被修改   在 "), std::string::npos) << args[0] << r.out;
    }
    EXPECT_TRUE(main_flags(read_bytes(dir / "SX.EXE"), start) & 0x04);
}

// The authenticity block, the recovery record and blocks flagged to be dropped stay behind;
// a subblock goes with the entry before it.
TEST(Lock, RewriteDropsTheRecordsOfTheOldArchive)
{
    ScratchDir dir;
    ArchiveBuilder b;
    b.marker();
    // The main header announces both an authenticity block (0x20) and a recovery record (0x40);
    // the blocks themselves follow by hand below.
    b.main_header(0x20 | 0x40);
    b.file(ArchiveBuilder::stored("A.TXT", "alpha"));
    other_block(b, 0x77, 0, "sub of A");
    // 0x4000 marks a block to be dropped by a rewrite. The 0x77 block above lacks the flag and
    // must survive, so the pair shows that the flag decides.
    other_block(b, 0x79, 0x4000, "dropped");
    b.file(ArchiveBuilder::stored("B.TXT", "bravo"));
    other_block(b, 0x76, 0, std::string(305, 'x'));
    other_block(b, 0x78, 0, std::string(600, 'r'));
    write_bytes(dir / "R.VEX", b.bytes);
    // VEX_AV is not set, so no new authenticity block is written and the rewritten archive shows
    // purely what was carried over.
    auto r = run_vex({"k", "R"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    auto now = read_bytes(dir / "R.VEX");
    // An exact comparison, not a test of one bit: the lock must be set and 0x20 and 0x40 must both
    // be gone, as the blocks they announce are.
    EXPECT_EQ(main_flags(now), 0x04);
    EXPECT_EQ(le32(now, 16), 0u);  // av_pos
    // What remains is A, the subblock of A, and B, in their old order. 0x79, 0x76 and 0x78 are
    // gone.
    EXPECT_EQ(block_types(now), (std::vector<uint8_t>{0x74, 0x77, 0x74}));
}

// A header with a wrong CRC stops the lock with 3. The damaged entry comes second, so a good entry
// before it does not let the rewrite go through, and neither the archive nor the directory shows a
// trace of the attempt.
TEST(Lock, DamagedArchiveIsLeftAsItWas)
{
    ScratchDir dir;
    ArchiveBuilder b;
    b.marker();
    b.main_header(0);
    b.file(ArchiveBuilder::stored("A.TXT", "alpha"));
    File bad = ArchiveBuilder::stored("B.TXT", "bravo");
    bad.wrong_crc = true;
    b.file(bad);
    write_bytes(dir / "D.VEX", b.bytes);
    auto r = run_vex({"k", "D"}, dir.path());
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_EQ(read_bytes(dir / "D.VEX"), b.bytes);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"D.VEX"}));
}

// Makes the first, second, third and so on call of each kind fail, one per run, and checks after
// each run that the archive is either the untouched original or completely locked, never something
// between.
TEST(Lock, InjectedFaultsKeepTheArchive)
{
    ScratchDir dir;
    make_sources(dir);
    ASSERT_EQ(run_vex({"a", "KEEP", "fields.c", "cp.html"}, dir.path()).code, 0);
    const auto original = read_bytes(dir / "KEEP.VEX");
    const auto names = dir.list();
    for (const char* op : {"write", "read", "seek", "create", "close", "rename", "fsync", "open"}) {
        // Up to the call counts of a whole run: the last few runs meet no fault.
        int succeeded = 0;
        // One successful run is not taken as the end, since a single failing call may do no harm.
        // If runs 1 to 9 fail and 10 to 13 succeed, the loop stops after n = 13. 120 is only the
        // upper limit.
        for (int n = 1; n <= 120 && succeeded < 4; n++) {
            std::string spec = std::string("VEX_FAULT=") + op + ":" + std::to_string(n) + ":EIO";
            auto r = run_vex({"k", "KEEP"}, dir.path(), {spec, "VEX_AV=tester"});
            // Counts successes in a row: any failure sets it back to 0.
            succeeded = r.code == 0 ? succeeded + 1 : 0;
            // The names must match after a success as well, because the locked archive takes the
            // place of the old one under the same name.
            EXPECT_EQ(dir.list(), names) << spec << r.out;
            auto now = read_bytes(dir / "KEEP.VEX");
            if (r.code != 0) {
                EXPECT_EQ(now, original) << spec << r.out;
            } else {
                EXPECT_TRUE(main_flags(now) & 0x04) << spec;
                // Runs without VEX_FAULT, so it judges the archive alone.
                EXPECT_EQ(run_vex({"t", "KEEP"}, dir.path()).code, 0) << spec;
            }
            // Needed after a successful run above all: the next "k" would meet a locked archive
            // and be refused with 4, whatever the fault does.
            write_bytes(dir / "KEEP.VEX", original);
        }
        // Less than 4 means that the limit of 120 was reached while faults could still strike, so
        // the later calls were never tried.
        EXPECT_EQ(succeeded, 4) << op;
    }
}

// ---- Self-extracting archives -------------------------------------------------------------

struct Kind {
    // Used in the failure messages, and compared by AddWithSfxWritesSelfExtractingArchives to
    // choose its extra checks; a renamed kind has to be renamed there too.
    const char* name;
    // Kept apart from read because the two differ: volumes are made with -v40k but read with -v.
    std::vector<std::string> switches;  // of the add command
    // Also passed to "t" when a new archive is tested.
    std::vector<std::string> read;      // of l and x
};

// The four ways of making an archive that both the conversion by "s" and the direct way by "a
// -sfx" have to handle.
const Kind KINDS[] = {
    {"plain", {}, {}},
    {"solid", {"-s"}, {}},
    {"enciphered", {"-psecret"}, {"-psecret"}},
    {"volumes", {"-v40k"}, {"-v"}},
};

// The self-extracting file lists and extracts every file; its archive part starts behind
// a module that is an MS-DOS executable carrying "VSFX".
void expect_readable(ScratchDir& dir, const std::string& exe, const Kind& k)
{
    auto b = read_bytes(dir / exe);
    // Guards the fixed offsets used below. A failing ASSERT in a helper leaves only the helper;
    // the test that called it goes on.
    ASSERT_GE(b.size(), 39u) << k.name;
    EXPECT_EQ(b[0], 'M') << k.name;
    EXPECT_EQ(b[1], 'Z') << k.name;
    // The signature takes the four bytes 0x1C to 0x1F, the end being exclusive.
    EXPECT_EQ(std::string(b.begin() + 0x1C, b.begin() + 0x20), "VSFX") << k.name;
    size_t start = archive_start(b);
    EXPECT_GE(start, 39u) << k.name;
    // 0x40 would announce a recovery record, which none of these files carries.
    EXPECT_FALSE(main_flags(b, start) & 0x40) << k.name;

    std::vector<std::string> args = {"l"};
    args.insert(args.end(), k.read.begin(), k.read.end());
    args.push_back(exe);
    auto r = run_vex(args, dir.path());
    // The listing has to name all three files, so for the volumes it must reach beyond the first
    // one.
    EXPECT_EQ(r.code, 0) << k.name << r.out;
    EXPECT_NE(r.out.find("自解"), std::string::npos) << k.name << r.out;
    for (const char* n : {"alice29.txt", "fields.c", "cp.html"})
        EXPECT_NE(r.out.find(n), std::string::npos) << k.name << n << r.out;
    ScratchDir out;
    // The argument list is used again: the command at its front and the archive at its end change,
    // the switches between them stay. The archive needs its full path now, because the extraction
    // runs in another directory.
    args[0] = "x";
    args.back() = dir / exe;
    r = run_vex(args, out.path());
    EXPECT_EQ(r.code, 0) << k.name << r.out;
    expect_extracted(dir, out, {"alice29.txt", "fields.c", "cp.html"}, k.name);
}

// Makes each kind of archive with "a", converts it with "s" and reads the EXE back. For volumes
// only the first is converted; the later ones stay as "a" wrote them and are found from data.EXE.
TEST(SelfExtracting, ConvertedArchivesReadBack)
{
    for (const auto& k : KINDS) {
        ScratchDir dir;
        make_sources(dir);
        std::vector<std::string> args = {"a"};
        args.insert(args.end(), k.switches.begin(), k.switches.end());
        args.insert(args.end(), {"data", "alice29.txt", "fields.c", "cp.html"});
        ASSERT_EQ(run_vex(args, dir.path()).code, 0) << k.name;
        // Kept to prove two things below: that the conversion leaves the archive alone, and that
        // the EXE holds exactly these bytes behind its module.
        const auto source = read_bytes(dir / "data.VEX");
        auto r = run_vex({"s", "data"}, dir.path());
        ASSERT_EQ(r.code, 0) << k.name << r.out;
        EXPECT_NE(r.out.find("转换压缩包到自解压缩包"), std::string::npos) << r.out;
        // data.vex becomes data.EXE beside it; the archive stays.
        EXPECT_TRUE(file_exists(dir / "data.EXE")) << k.name;
        EXPECT_EQ(read_bytes(dir / "data.VEX"), source) << k.name;
        auto exe = read_bytes(dir / "data.EXE");
        // The exact match that follows relies on VEX_AV being unset here: with an identity the EXE
        // would get an authenticity block that the source lacks.
        size_t start = archive_start(exe);
        // The archive part is the archive as it is stored alone.
        EXPECT_EQ(std::vector<uint8_t>(exe.begin() + long(start), exe.end()), source) << k.name;
        EXPECT_TRUE(temp_names(dir).empty()) << k.name;
        expect_readable(dir, "data.EXE", k);
    }
}

// The same kinds written as EXE directly by "a -sfx", this time with an identity, so that the
// position of the authenticity block is checked with a module in front.
TEST(SelfExtracting, AddWithSfxWritesSelfExtractingArchives)
{
    for (const auto& k : KINDS) {
        ScratchDir dir;
        make_sources(dir);
        std::vector<std::string> args = {"a", "-sfx"};
        args.insert(args.end(), k.switches.begin(), k.switches.end());
        args.insert(args.end(), {"NEW", "alice29.txt", "fields.c", "cp.html"});
        auto r = run_vex(args, dir.path(), {"VEX_AV=maker"});
        ASSERT_EQ(r.code, 0) << k.name << r.out;
        // The archive goes straight into the EXE; no plain one is left beside it.
        EXPECT_FALSE(file_exists(dir / "NEW.VEX")) << k.name;
        expect_readable(dir, "NEW.EXE", k);
        // Its authenticity block: the position counts the module.
        std::vector<std::string> test = {"t"};
        test.insert(test.end(), k.read.begin(), k.read.end());
        test.push_back("NEW.EXE");
        // "t" verifies the authenticity block, which it can find only if its stored position
        // includes the length of the module.
        r = run_vex(test, dir.path());
        EXPECT_NE(r.out.find("........  Ok\n"), std::string::npos) << k.name << r.out;
        EXPECT_NE(r.out.find("\n 压缩包  NEW.EXE\n 建  立  在 "), std::string::npos) << k.name << r.out;
        // -v40k gives 40 * 1024 = 40960 bytes. The module takes its share of that in NEW.EXE, so
        // the archive part there is smaller than in a later full volume.
        if (std::string(k.name) == "volumes") {
            // The first volume, module included, keeps to the size; the next ones carry no
            // module.
            EXPECT_EQ(read_bytes(dir / "NEW.EXE").size(), 40960u);
            // An upper bound only, as the last volume holds whatever is left.
            EXPECT_LE(read_bytes(dir / "NEW.V00").size(), 40960u);
            // 'V' is the first byte of the marker, where a module would have put 'M'.
            EXPECT_EQ(read_bytes(dir / "NEW.V00")[0], 'V');
        } else if (std::string(k.name) != "solid") {
            // The archive updated keeps its module.
            auto before = read_bytes(dir / "NEW.EXE");
            size_t start = archive_start(before);
            write_text(dir / "more.txt", "more");
            // No password is passed, so for the enciphered kind a file is added without the one
            // that the earlier entries need.
            r = run_vex({"a", "-sfx", "NEW", "more.txt"}, dir.path(), {}, "");
            EXPECT_EQ(r.code, 0) << k.name << r.out;
            auto after = read_bytes(dir / "NEW.EXE");
            EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + long(start)),
                      std::vector<uint8_t>(before.begin(), before.begin() + long(start)));
        }
    }
}

// A module file: any MS-DOS program with the signature, taken whole; one that fails the
// checks is refused before anything is created.
TEST(SelfExtracting, ModuleFilesAreCheckedNeverCut)
{
    // Builds the smallest thing that passes for a module: "MZ" in front, "VSFX" at 0x1C, filler
    // elsewhere. size has to be at least 0x20, or the copy of the signature would run past the
    // end.
    auto module = [](size_t size) {
        std::vector<uint8_t> m(size, 0x90);
        m[0] = 'M';
        m[1] = 'Z';
        memcpy(m.data() + 0x1C, "VSFX", 4);
        return m;
    };
    ScratchDir dir;
    make_sources(dir);
    ASSERT_EQ(run_vex({"a", "SRC", "fields.c"}, dir.path()).code, 0);
    write_bytes(dir / "GOOD.SFX", module(100));
    // The upper limit itself; one byte more, 32753, is among the refused modules below.
    write_bytes(dir / "LARGEST.SFX", module(32752));
    // By the command word, by -sfx, and from the program directory.
    std::filesystem::create_directories(dir / ".vexhome");
    // HOME.SFX exists only here and not in the working directory, so the row that names it
    // succeeds only through the program directory.
    write_bytes(dir / ".vexhome/HOME.SFX", module(64));
    struct Good {
        std::vector<std::string> args;
        std::string exe;
        size_t size;
    };
    // The size in each row is the offset at which the archive part must begin, which shows that
    // the module was taken whole. The filler contains no marker that could mislead archive_start.
    for (const Good& g : std::vector<Good>{{{"sGOOD.SFX", "SRC"}, "SRC.EXE", 100},
                                           {{"s", "-sfxLARGEST.SFX", "SRC"}, "SRC.EXE", 32752},
                                           {{"sHOME.SFX", "SRC"}, "SRC.EXE", 64},
                                           {{"a", "-sfxGOOD.SFX", "ADD", "fields.c"}, "ADD.EXE", 100}}) {
        auto r = run_vex(g.args, dir.path(), {}, "");
        ASSERT_EQ(r.code, 0) << g.args[0] << r.out;
        auto exe = read_bytes(dir / g.exe);
        EXPECT_EQ(archive_start(exe), g.size) << g.args[0];
        EXPECT_EQ(run_vex({"t", g.exe}, dir.path()).code, 0) << g.args[0];
        // Three rows write SRC.EXE; removing it lets each of them start without an existing file
        // to be asked about.
        std::filesystem::remove(dir / g.exe);
    }

    // Each bad module is a valid one with a single thing wrong, so a refusal can only come from
    // that. Here it is the first four bytes of the marker in its midst, which suffice although
    // archive_start looks for six.
    auto with_marker = module(200);
    memcpy(with_marker.data() + 100, "Vex!", 4);
    auto with_old = module(200);
    // The signature of the old format at 39, the first offset at which an archive part may begin.
    memcpy(with_old.data() + 39, "QX~^", 4);
    auto no_mz = module(200);
    no_mz[1] = 'X';
    auto no_sig = module(200);
    // Changes the second letter of the signature: "VSFX" becomes "VXFX".
    no_sig[0x1D] = 'X';
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> bad = {
        {"SHORT.SFX", module(38)},   {"LONG.SFX", module(32753)}, {"MARKER.SFX", with_marker},
        {"OLDSIG.SFX", with_old},    {"NOMZ.SFX", no_mz},         {"NOSIG.SFX", no_sig},
    };
    for (const auto& [name, bytes] : bad)
        write_bytes(dir / name, bytes);
    // Taken with the bad modules already written, so an ADD.EXE, an SRC.EXE or a temporary file
    // would show as a difference.
    const auto names = dir.list();
    for (const auto& [name, bytes] : bad) {
        auto r = run_vex({std::string("s") + name, "SRC"}, dir.path());
        // The same fault has two exit codes: 1 from "s" and 7 from "a -sfx".
        EXPECT_EQ(r.code, 1) << name << r.out;
        EXPECT_NE(r.out.find("无效的自解模块: "), std::string::npos) << name << r.out;
        r = run_vex({"a", std::string("-sfx") + name, "ADD", "fields.c"}, dir.path());
        EXPECT_EQ(r.code, 7) << name << r.out;
        EXPECT_NE(r.out.find("无效的自解模块: "), std::string::npos) << name << r.out;
        EXPECT_EQ(dir.list(), names) << name;
    }
    auto r = run_vex({"sMISSING.SFX", "SRC"}, dir.path());
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(dir.list(), names);
}

// Refused archives: a message, exit status 1 (3 for a damaged one), the next archive; no
// output is created and an existing EXE stays as it was.
TEST(SelfExtracting, RefusalsLeaveTheExistingExe)
{
    ScratchDir dir;
    // Assembles an archive from the given entries; flags go into its main header, and the default
    // 0 makes a plain single archive.
    auto archive = [](const std::vector<File>& files, uint16_t flags = 0) {
        ArchiveBuilder b;
        b.marker();
        b.main_header(flags);
        for (const auto& f : files)
            b.file(f);
        return b.bytes;
    };
    // Flag 0x20 of a file header selects the larger dictionary that the built-in module does not
    // support, which the DICT message below states.
    File dict128 = ArchiveBuilder::stored("BIG.TXT", "big");
    dict128.flags |= 0x20;
    File v15 = ArchiveBuilder::stored("OLD.TXT", "old");
    v15.unp_ver = 15;
    File v10 = ArchiveBuilder::stored("OLDER.TXT", "older");
    v10.unp_ver = 10;
    File damaged = ArchiveBuilder::stored("BAD.TXT", "bad");
    damaged.wrong_crc = true;
    // Flag 0x01 of a file header marks an entry continued from the volume before. Together with
    // 0x01 in the main header, which marks a volume, this makes SECOND a later volume of a set.
    File continued = ArchiveBuilder::stored("PART.TXT", "part");
    continued.flags |= 0x01;
    ArchiveBuilder sfx;
    sfx.sfx_prefix(100);
    sfx.marker();
    sfx.main_header(0);
    sfx.file(ArchiveBuilder::stored("A.TXT", "alpha"));
    ArchiveBuilder old;
    old.old_main(0);
    old.old_file("A.TXT", "alpha");
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
        int code;
    };
    const File ok = ArchiveBuilder::stored("A.TXT", "alpha");
    // Where one entry is the reason for the refusal, as in DICT, V15, V10 and DAMAGED, it comes
    // after a good one: looking at the first entry alone would not be enough.
    const Case cases[] = {
        {"NOTARC", std::vector<uint8_t>(100, 'z'), "NOTARC.VEX 不是 VEX 的压缩包！", 1},
        {"ALREADY", sfx.bytes, "ALREADY.VEX 已是自解包!", 1},
        {"SECOND", archive({continued, ok}, 0x01), "SECOND.VEX 不是第一个压缩分卷!", 1},
        {"OLD", old.bytes, "OLD.VEX - 程序无法使用旧的格式把文件转换成自解压缩文件!", 1},
        {"DICT", archive({ok, dict128}), "内置的自解压缩包文件不支持文件长度大于 ６４ＫＢ 的字典文件，请减小长度！", 1},
        {"V15", archive({ok, v15}), "内置的自解压缩包文件不支持文件长度大于 ６４ＫＢ 的字典文件", 1},
        {"V10", archive({ok, v10}), "无法识别的方式在: V10.VEX", 1},
        {"DAMAGED", archive({ok, damaged}), "文件头已经被破坏", 3},
    };
    // Each archive gets an EXE of the same name, the very file that a conversion would replace.
    for (const auto& c : cases) {
        write_bytes(dir / (std::string(c.name) + ".VEX"), c.bytes);
        write_text(dir / (std::string(c.name) + ".EXE"), "an older program");
    }
    const auto names = dir.list();
    for (const auto& c : cases) {
        auto r = run_vex({"s", std::string(c.name) + ".VEX"}, dir.path());
        EXPECT_EQ(r.code, c.code) << c.name << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << r.out;
        EXPECT_EQ(read_text(dir / (std::string(c.name) + ".EXE")), "an older program") << c.name;
        EXPECT_EQ(read_bytes(dir / (std::string(c.name) + ".VEX")), c.bytes) << c.name;
        EXPECT_EQ(dir.list(), names) << c.name;
    }
    // All of them at once: each is refused, the command goes on; a good one among them is
    // converted.
    write_bytes(dir / "GOOD.VEX", archive({ok, ArchiveBuilder::directory("DIR")}));
    auto r = run_vex({"s", "*.VEX"}, dir.path());
    // Seven of the archives are refused with 1 and DAMAGED with 3. The command ends with 3, so
    // neither the refusals with 1 nor the good conversion hide it.
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_TRUE(file_exists(dir / "GOOD.EXE"));
    EXPECT_EQ(run_vex({"t", "GOOD.EXE"}, dir.path()).code, 0);
    for (const auto& c : cases)
        EXPECT_EQ(read_text(dir / (std::string(c.name) + ".EXE")), "an older program") << c.name;
    // No archive of the name.
    r = run_vex({"s", "NOTHING"}, dir.path());
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("程序无法打开 NOTHING.VEX"), std::string::npos) << r.out;
}

// The output is never the archive itself, by name or as the same file.
TEST(SelfExtracting, OutputThatIsTheSourceIsRefused)
{
    // Two ways in which the output can be the source: "s" on a file already named .EXE, and an EXE
    // that is a second name of the archive.
    ScratchDir dir;
    make_sources(dir);
    ASSERT_EQ(run_vex({"a", "SAME", "fields.c"}, dir.path()).code, 0);
    std::filesystem::rename(dir / "SAME.VEX", dir / "SAME.EXE");
    const auto same = read_bytes(dir / "SAME.EXE");
    // -y agrees to overwriting, so the refusal does not come from that question; without the check
    // the source would be replaced.
    auto r = run_vex({"s", "-y", "SAME.EXE"}, dir.path());
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("程序无法创建: SAME.EXE"), std::string::npos) << r.out;
    EXPECT_EQ(read_bytes(dir / "SAME.EXE"), same);

    ASSERT_EQ(run_vex({"a", "LINK", "fields.c"}, dir.path()).code, 0);
    // A hard link: two different names for one file, so comparing names cannot detect it.
    ASSERT_EQ(link((dir / "LINK.VEX").c_str(), (dir / "LINK.EXE").c_str()), 0);
    const auto linked = read_bytes(dir / "LINK.VEX");
    r = run_vex({"s", "-y", "LINK"}, dir.path());
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("程序无法创建: LINK.EXE"), std::string::npos) << r.out;
    EXPECT_EQ(read_bytes(dir / "LINK.VEX"), linked);
}

// The same existing EXE under the three answers to overwriting: never, no when asked, and yes. The
// order matters, as only the last one replaces the file.
TEST(SelfExtracting, ExistingExeIsReplacedOnlyWhenAllowed)
{
    ScratchDir dir;
    make_sources(dir);
    ASSERT_EQ(run_vex({"a", "ARC", "fields.c"}, dir.path()).code, 0);
    write_text(dir / "ARC.EXE", "old");
    // -o- never overwrites; "no" declines quietly.
    auto r = run_vex({"s", "-o-", "ARC"}, dir.path());
    // Keeping the file as -o- demands is no error, so the exit code is 0.
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_text(dir / "ARC.EXE"), "old");
    // The answer comes through standard input.
    r = run_vex({"s", "-std", "ARC"}, dir.path(), {}, "n\n");
    EXPECT_EQ(read_text(dir / "ARC.EXE"), "old") << r.out;
    r = run_vex({"s", "-y", "ARC"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(run_vex({"t", "ARC.EXE"}, dir.path()).code, 0);
    EXPECT_TRUE(temp_names(dir).empty());
}

// Every failure leaves the archive as it was and an existing EXE (or no EXE) as it was,
// and no temporary file behind.
TEST(SelfExtracting, InjectedFaultsKeepTheArchiveAndTheExe)
{
    ScratchDir dir;
    make_sources(dir);
    ASSERT_EQ(run_vex({"a", "SRC", "fields.c", "cp.html"}, dir.path()).code, 0);
    const auto source = read_bytes(dir / "SRC.VEX");
    // Both starting points count: with no EXE a failed run must not leave one, and with an old one
    // it must leave exactly that.
    for (bool existing : {false, true}) {
        for (const char* op : {"write", "read", "seek", "create", "close", "rename", "fsync", "open"}) {
            // Up to the call counts of a whole run: the last few runs meet no fault.
            int succeeded = 0;
            for (int n = 1; n <= 120 && succeeded < 4; n++) {
                // The start is set up anew before each run, because a successful run leaves a
                // converted SRC.EXE behind.
                if (existing)
                    write_text(dir / "SRC.EXE", "the older program");
                else
                    std::filesystem::remove(dir / "SRC.EXE");
                // Taken after the setup, so it includes SRC.EXE exactly when an older one is in
                // place.
                const auto names = dir.list();
                std::string spec = std::string("VEX_FAULT=") + op + ":" + std::to_string(n) + ":EIO";
                auto r = run_vex({"s", "-y", "SRC"}, dir.path(), {spec, "VEX_AV=tester"});
                succeeded = r.code == 0 ? succeeded + 1 : 0;
                EXPECT_EQ(read_bytes(dir / "SRC.VEX"), source) << spec << r.out;
                EXPECT_TRUE(temp_names(dir).empty()) << spec << r.out;
                // Any EXE whose content is not the older text counts as converted, a half-written
                // one included. A failed run with such a file is therefore caught by the check for
                // false below.
                bool converted = file_exists(dir / "SRC.EXE") && read_text(dir / "SRC.EXE") != "the older program";
                if (r.code == 0) {
                    EXPECT_TRUE(converted) << spec << r.out;
                    EXPECT_EQ(run_vex({"t", "SRC.EXE"}, dir.path()).code, 0) << spec;
                } else {
                    EXPECT_FALSE(converted) << spec << r.out;
                    EXPECT_EQ(dir.list(), names) << spec << r.out;
                    if (existing) {
                        EXPECT_EQ(read_text(dir / "SRC.EXE"), "the older program") << spec;
                    }
                }
            }
            // As in the lock test, four clean runs in a row show that the faults went past the
            // last call of this kind.
            EXPECT_EQ(succeeded, 4) << op;
        }
    }
}

// The converted file drops the source's authenticity block and recovery record; it gets a
// new authenticity block when an identity is set, whose position counts the module, and
// never a recovery record.
TEST(SelfExtracting, HeaderOfTheConvertedArchive)
{
    ScratchDir dir;
    ArchiveBuilder b;
    b.marker();
    // The source announces an authenticity block and a recovery record, so both have something to
    // lose in the conversion.
    b.main_header(0x20 | 0x40);
    b.file(ArchiveBuilder::stored("A.TXT", "alpha"));
    other_block(b, 0x76, 0, std::string(305, 'x'));
    other_block(b, 0x78, 0, std::string(600, 'r'));
    write_bytes(dir / "R.VEX", b.bytes);
    auto r = run_vex({"s", "R"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    auto exe = read_bytes(dir / "R.EXE");
    size_t start = archive_start(exe);
    // Exactly 0: a flag left over would announce a block that is no longer in the file.
    EXPECT_EQ(main_flags(exe, start), 0);
    EXPECT_EQ(le32(exe, start + 16), 0u);
    EXPECT_EQ(block_types(exe, start), (std::vector<uint8_t>{0x74}));

    // -y is needed now, as R.EXE exists from the first conversion.
    r = run_vex({"s", "-y", "R"}, dir.path(), {"VEX_AV=tester"});
    ASSERT_EQ(r.code, 0) << r.out;
    exe = read_bytes(dir / "R.EXE");
    start = archive_start(exe);
    EXPECT_EQ(main_flags(exe, start), 0x20);
    uint32_t av_pos = le32(exe, start + 16);
    // Greater than start because the position counts from the beginning of the EXE and the block
    // lies behind the main header.
    EXPECT_GT(av_pos, start);
    // Keeps the access to the block below within the file, should the position be wrong.
    ASSERT_LT(av_pos + 14, exe.size());
    EXPECT_EQ(exe[av_pos + 2], 0x76);
    // The new block comes after the entry, and no 0x78 block appears although the source had one.
    EXPECT_EQ(block_types(exe, start), (std::vector<uint8_t>{0x74, 0x76}));
    r = run_vex({"t", "R.EXE"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find(" Ok\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("压缩包  R.EXE\n 被修改   在 "), std::string::npos) << r.out;
}

} // namespace
