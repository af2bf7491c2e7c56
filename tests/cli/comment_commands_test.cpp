// The commands that write comments: c (the archive comment, from a comment source or typed),
// cf (typed file comments), and the archive comment of the add commands (-z, =FILE, the
// default comment file of VEX.CFG). What they write is read back by the listing and by cw;
// the packed bytes are those of the compressor at level 4; what they refuse, or fail to
// write, leaves the archive byte for byte.
#include "support/archive_builder.h"
#include "support/test_support.h"

#include "frame/options.h"
#include "pack/pack_codec.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testing_support;

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A new compressor is made for each text, so nothing from an earlier text can influence the packed
// bytes. The tests compare these bytes exactly, which makes the level 4 given here part of what is
// expected.
std::vector<uint8_t> pack20(const std::vector<uint8_t>& text)
{
    auto z = new_compressor();
    return pack_memory(*z, text.data(), text.size(), 4);
}

// The low byte comes first: bytes 34 12 give 0x1234. The shift binds tighter than the OR. There is
// no bounds check, so the caller must make sure that at + 1 is inside the vector.
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// An archive as its parts: the main header's flags, its extra region and the blocks after it.
struct Parts {
    // Stays 0, with both vectors empty, when the input is shorter than 20 bytes.
    uint16_t main_flags = 0;
    std::vector<uint8_t> region;
    std::vector<uint8_t> rest;
};

// Splits by fixed offsets: a 7-byte marker, then a main header whose fixed part is 13 bytes, so
// the extra region starts at 20. The size at offset 12 counts from the header's start. With a
// 9-byte region the size is 22, the end is 7 + 22 = 29 and the region is bytes 20 to 28.
Parts parts_of(const std::vector<uint8_t>& a)
{
    Parts p;
    if (a.size() < 20)
        return p;
    p.main_flags = le16(a, 10);
    size_t end = 7 + le16(a, 12);
    // The end is limited to the array, so a header size that points past the file gives a shorter
    // region and an empty rest instead of an invalid iterator.
    p.region.assign(a.begin() + 20, a.begin() + long(std::min(end, a.size())));
    p.rest.assign(a.begin() + long(std::min(end, a.size())), a.end());
    return p;
}

// The comment block that c and the add commands write for the text.
std::vector<uint8_t> expected_block(const std::string& text)
{
    return ArchiveBuilder::packed_comment_block(pack20(bytes_of(text)), text);
}

// An archive of two stored files and the given main header region (flag 0x02 with it).
std::vector<uint8_t> two_files(const std::vector<uint8_t>& region = {}, uint16_t flags = 0)
{
    ArchiveBuilder b;
    b.marker();
    // The bit is set for any region that is not empty, without looking for a comment block in it,
    // so callers should pass a region that holds one. The OR yields an int, hence the cast back to
    // 16 bits.
    b.main_header(uint16_t(flags | (region.empty() ? 0 : 0x02)), region);
    b.file(ArchiveBuilder::stored("A.TXT", "first file\n"));
    b.file(ArchiveBuilder::stored("DIR\\B.TXT", "second file\n"));
    return b.bytes;
}

// A block without a comment, to stand beside one in the main header. The fields add up to 2 + 1 +
// 2 + 2 + 2 = 9 bytes, the value in the size field. The low byte of that size is at index 5 and
// the high byte at 6; tests that lengthen the block must patch them.
std::vector<uint8_t> sub_block()
{
    ArchiveBuilder s;
    s.u16(0);
    s.u8(0x77);
    s.u16(0);
    s.u16(9);
    s.u16(0xABCD);
    return s.bytes;
}

// Reads the comment back through the program itself with cw. When no file is written, the
// program's output is returned inside a marked string, so a comparison fails and shows the reason.
std::string comment_written(const ScratchDir& dir, const std::string& archive)
{
    // A file left by an earlier call would pass for the present comment if cw wrote nothing, so it
    // goes first. Removing a file that is not there is no error for this call.
    std::filesystem::remove(dir / "CW.OUT");
    RunResult r = run_vex({"cw", archive, "CW.OUT"}, dir.path());
    return file_exists(dir / "CW.OUT") ? read_text(dir / "CW.OUT") : "(no comment: " + r.out + ")";
}

// Starts from default options and changes the comment file alone, so the other settings in the
// record stay at their defaults. snprintf cuts a name that is too long for the field and always
// ends it with a zero.
void write_config_comment_file(const ScratchDir& dir, const std::string& name)
{
    Options o;
    snprintf(o.comment_file, sizeof o.comment_file, "%s", name.c_str());
    auto record = encode_config(o);
    std::filesystem::create_directories(dir / ".vexhome");
    write_bytes(dir / ".vexhome/VEX.CFG", std::vector<uint8_t>(record.begin(), record.end()));
}

// ---- c and the add commands: the archive comment ---------------------------------------

TEST(CommentCommand, ArchiveCommentFromEverySource)
{
    // The Ctrl-Z in the middle separates two rules checked below: the stored comment keeps all
    // bytes, also those after it, while the listing stops showing the text there.
    const std::string text = "Archive comment from a source\r\nsecond line \x1a with Ctrl-Z\r\n";
    struct Case {
        const char* what;
        std::vector<std::string> args;  // T.VEX is inserted after the command word
        std::string input;
    } cases[] = {
        {"c -z<file>", {"c", "-zNOTE.TXT"}, ""},
        {"c =file", {"c", "=NOTE.TXT"}, ""},
        {"c -z from a pipe", {"c", "-z"}, text},
        {"a -z<file> (update)", {"a", "-zNOTE.TXT", "NEW.TXT"}, ""},
        {"a -z from a pipe (update)", {"a", "-z", "NEW.TXT"}, text},
        {"u =file", {"u", "=NOTE.TXT", "NEW.TXT"}, ""},
    };
    for (const Case& c : cases) {
        // With no old comment the header has to grow and gain the flag; with one, the old block
        // has to be replaced. The same result is expected from both starting points.
        for (bool old_comment : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (old_comment ? " over an old comment" : ""));
            ScratchDir dir;
            write_text(dir / "NOTE.TXT", text);
            write_text(dir / "NEW.TXT", "a new file\n");
            auto old = two_files(old_comment ? ArchiveBuilder::comment_block("old comment") : std::vector<uint8_t>{});
            write_bytes(dir / "T.VEX", old);
            auto args = c.args;
            // The archive name goes right after the command word: {"c", "-zNOTE.TXT"} becomes
            // {"c", "T.VEX", "-zNOTE.TXT"}. A copy of the arguments is changed because the same
            // case runs twice.
            args.insert(args.begin() + 1, "T.VEX");
            RunResult r = run_vex(args, dir.path(), {}, c.input);
            EXPECT_EQ(r.code, 0) << r.out;
            auto now = read_bytes(dir / "T.VEX");
            Parts p = parts_of(now);
            EXPECT_EQ(p.main_flags & 0x02, 0x02);
            // Exactly one comment block: the text packed as a non-solid file at level 4.
            EXPECT_EQ(p.region, expected_block(text));
            EXPECT_EQ(comment_written(dir, "T.VEX"), text);
            RunResult l = run_vex({"l", "T.VEX"}, dir.path());
            // The listing shows the stored \r\n as a plain line break, hence \n here although the
            // text has \r\n.
            EXPECT_NE(l.out.find("Archive comment from a source\nsecond line "), std::string::npos) << l.out;
            EXPECT_EQ(l.out.find("with Ctrl-Z"), std::string::npos) << l.out;
            EXPECT_EQ(run_vex({"t", "T.VEX"}, dir.path()).code, 0);
            // The add commands also store NEW.TXT, so the blocks after the main header differ from
            // the old ones; the comparison holds for c alone.
            if (c.args[0] == "c") {
                // The entries are copied byte for byte.
                EXPECT_EQ(p.rest, parts_of(old).rest);
                EXPECT_NE(r.out.find("正在加入文件注释: T.VEX"), std::string::npos) << r.out;
            }
        }
    }
}

TEST(CommentCommand, NewArchiveGetsTheCommentAndTheDefaultCommentFile)
{
    const std::string text = "Comment of a new archive\r\n";
    ScratchDir dir;
    write_text(dir / "NOTE.TXT", text);
    write_text(dir / "CFG.TXT", "from the configuration\r\n");
    write_text(dir / "NEW.TXT", "a new file\n");
    RunResult r = run_vex({"a", "-zNOTE.TXT", "N1", "NEW.TXT"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("要读的注释文件是 NOTE.TXT"), std::string::npos) << r.out;
    EXPECT_EQ(parts_of(read_bytes(dir / "N1.VEX")).region, expected_block(text));
    EXPECT_EQ(comment_written(dir, "N1"), text);
    // The default comment file of VEX.CFG goes into new archives only; -z takes precedence.
    write_config_comment_file(dir, "CFG.TXT");
    r = run_vex({"a", "N2", "NEW.TXT"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(comment_written(dir, "N2"), "from the configuration\r\n");
    // N1 exists by now and the configuration names CFG.TXT, so this add would replace the comment
    // if the default also applied to updates.
    r = run_vex({"a", "N1", "NEW.TXT"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(comment_written(dir, "N1"), text);
    // An update shows the archive's comment when it examines the archive, once; -c- not.
    EXPECT_NE(r.out.find("Comment of a new archive"), std::string::npos) << r.out;
    // The first and the last place where the text is found are the same, which shows that it was
    // printed exactly once.
    EXPECT_EQ(r.out.find("Comment of a new archive"), r.out.rfind("Comment of a new archive")) << r.out;
    r = run_vex({"a", "-c-", "N1", "NEW.TXT"}, dir.path());
    EXPECT_EQ(r.out.find("Comment of a new archive"), std::string::npos) << r.out;
    // The configuration file is still in place, so this new archive has two possible sources, and
    // the one named on the command line must win.
    r = run_vex({"a", "-zNOTE.TXT", "N3", "NEW.TXT"}, dir.path());
    EXPECT_EQ(comment_written(dir, "N3"), text);
    // Standard input is shown as the device; with -cfg- no default applies.
    r = run_vex({"a", "-z", "N4", "NEW.TXT"}, dir.path(), {}, "piped\n");
    EXPECT_NE(r.out.find("要读的注释文件是 设备"), std::string::npos) << r.out;
    EXPECT_EQ(comment_written(dir, "N4"), "piped\n");
    r = run_vex({"a", "-cfg-", "N5", "NEW.TXT"}, dir.path());
    EXPECT_EQ(parts_of(read_bytes(dir / "N5.VEX")).main_flags & 0x02, 0);
    // A comment file that is not there: a warning, the archive without a comment.
    r = run_vex({"a", "-zMISSING.TXT", "N6", "NEW.TXT"}, dir.path());
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("无法打开    MISSING.TXT"), std::string::npos) << r.out;
    EXPECT_EQ(parts_of(read_bytes(dir / "N6.VEX")).main_flags & 0x02, 0);
}

TEST(CommentCommand, OtherBlocksOfTheMainHeaderComeFirst)
{
    // The old region: a subblock, the old comment, a second subblock.
    std::vector<uint8_t> region = sub_block();
    auto old_comment = ArchiveBuilder::comment_block("old");
    region.insert(region.end(), old_comment.begin(), old_comment.end());
    auto second = sub_block();
    // The size goes from 9 to 11 to cover the two bytes appended next. It also makes this block
    // differ from the first one, so a swap of the two would be noticed.
    second[5] = 11;
    second.push_back(1);
    second.push_back(2);
    region.insert(region.end(), second.begin(), second.end());
    for (const char* command : {"c", "a"}) {
        SCOPED_TRACE(command);
        ScratchDir dir;
        write_text(dir / "NOTE.TXT", "new");
        write_text(dir / "NEW.TXT", "x");
        write_bytes(dir / "T.VEX", two_files(region));
        std::vector<std::string> args = {command, "T.VEX", "-zNOTE.TXT"};
        if (std::string(command) == "a")
            args.push_back("NEW.TXT");
        RunResult r = run_vex(args, dir.path());
        EXPECT_EQ(r.code, 0) << r.out;
        // The expected region keeps the two other blocks in their old order, closes the gap the
        // old comment left between them, and has the new comment at the end. A comment written
        // back into its old place would fail.
        std::vector<uint8_t> want = sub_block();
        want.insert(want.end(), second.begin(), second.end());
        auto block = expected_block("new");
        want.insert(want.end(), block.begin(), block.end());
        EXPECT_EQ(parts_of(read_bytes(dir / "T.VEX")).region, want);
        EXPECT_EQ(comment_written(dir, "T.VEX"), "new");
    }
}

TEST(CommentCommand, SourceLimitsAndEmptySources)
{
    // The number in each line is i * 7919 modulo 100003; the two share no factor, so no number
    // repeats within this text. It grows past 70000 bytes, enough to exceed the limit of 62000
    // checked below.
    std::string big;
    for (int i = 0; big.size() < 70000; i++)
        big += "line " + std::to_string(i * 7919 % 100003) + " of a long comment\r\n";
    ScratchDir dir;
    write_text(dir / "BIG.TXT", big);
    write_text(dir / "EMPTY.TXT", "");
    auto old = two_files(ArchiveBuilder::comment_block("old comment"));
    write_bytes(dir / "T.VEX", old);
    RunResult r = run_vex({"c", "T.VEX", "-zBIG.TXT"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    // The cut is made by bytes and takes no account of line ends. The rest of a longer source is
    // dropped and the command still ends with 0.
    EXPECT_EQ(comment_written(dir, "T.VEX"), big.substr(0, 62000));
    EXPECT_EQ(parts_of(read_bytes(dir / "T.VEX")).region, expected_block(big.substr(0, 62000)));
    // From a pipe as well.
    r = run_vex({"c", "T.VEX", "-z"}, dir.path(), {}, big);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(comment_written(dir, "T.VEX"), big.substr(0, 62000));
    // An empty source removes the comment: flag and block go, the entries stay.
    for (std::vector<std::string> args : {std::vector<std::string>{"c", "T.VEX", "-zEMPTY.TXT"},
                                          std::vector<std::string>{"c", "T.VEX", "-z"}}) {
        // The round before has removed the comment, so the archive is restored; otherwise the
        // second empty source would have nothing to delete.
        write_bytes(dir / "T.VEX", old);
        r = run_vex(args, dir.path());
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("正在删除文件的注释,从 T.VEX"), std::string::npos) << r.out;
        Parts p = parts_of(read_bytes(dir / "T.VEX"));
        EXPECT_EQ(p.main_flags & 0x02, 0);
        EXPECT_TRUE(p.region.empty());
        EXPECT_EQ(p.rest, parts_of(old).rest);
    }
    // A named source that cannot be opened is reported before any archive is touched.
    write_bytes(dir / "T.VEX", old);
    r = run_vex({"c", "T.VEX", "-zMISSING.TXT"}, dir.path());
    // Here a missing source ends the command with 6, while the add commands in the test above
    // treat it as a warning, go on, and end with 1.
    EXPECT_EQ(r.code, 6) << r.out;
    EXPECT_NE(r.out.find("无法打开    MISSING.TXT"), std::string::npos) << r.out;
    EXPECT_EQ(read_bytes(dir / "T.VEX"), old);
}

TEST(CommentCommand, TypedArchiveComment)
{
    // Typed lines are stored with \r\n, after conversion, and the limit of 80 counts stored bytes:
    // 100 letters become 80. After 79 letters one byte is left, and a two-byte character would
    // make 81, so it is dropped whole. The last line gets no \r\n when the input ends without
    // Enter.
    struct Case {
        const char* what;
        std::string input;
        bool changed;
        std::string comment;  // after the command ("" with changed: removed)
    } cases[] = {
        {"lines to the end of input", "first line\nsecond line", true, "first line\r\nsecond line"},
        {"ends with Enter", "only line\n", true, "only line\r\n"},
        {"a long line is cut at 80", std::string(100, 'x') + "\nnext", true, std::string(80, 'x') + "\r\nnext"},
        {"typed UTF-8 is stored in GB2312", "\xe4\xb8\xad\xe6\x96\x87\n", true, "\xd6\xd0\xce\xc4\r\n"},
        {"a pair that does not fit is not split", std::string(79, 'a') + "\xe4\xb8\xad", true, std::string(79, 'a')},
        {"Esc gives up", "typed\n\x1b", false, "old comment"},
        {"nothing typed", "", false, "old comment"},
        {"an empty line", "\n", true, "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        auto old = two_files(ArchiveBuilder::comment_block("old comment"));
        write_bytes(dir / "T.VEX", old);
        RunResult r = run_vex({"c", "T.VEX"}, dir.path(), {}, c.input);
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("请输入文件注释,给 T.VEX. F10 - 完成. Esc - 放  弃."), std::string::npos) << r.out;
        if (!c.changed) {
            // Giving up and typing nothing both count as no change, so the file must be identical
            // and not merely hold the same comment; a rewritten archive could differ elsewhere.
            EXPECT_EQ(read_bytes(dir / "T.VEX"), old);
            EXPECT_EQ(r.out.find("正在加入文件注释"), std::string::npos) << r.out;
            continue;
        }
        Parts p = parts_of(read_bytes(dir / "T.VEX"));
        if (c.comment.empty()) {
            EXPECT_EQ(p.main_flags & 0x02, 0);
            EXPECT_TRUE(p.region.empty());
        } else {
            EXPECT_EQ(comment_written(dir, "T.VEX"), c.comment);
            EXPECT_EQ(p.region, expected_block(c.comment));
        }
    }
}

TEST(CommentCommand, TypingStopsAt16384Bytes)
{
    std::string input;
    for (int i = 0; i < 400; i++)
        input += std::string(78, char('a' + i % 26)) + "\n";
    ScratchDir dir;
    write_bytes(dir / "T.VEX", two_files());
    RunResult r = run_vex({"c", "T.VEX"}, dir.path(), {}, input);
    EXPECT_EQ(r.code, 0) << r.out;
    std::string text = comment_written(dir, "T.VEX");
    // Lines of 80 bytes: the first total at or past 16384.
    EXPECT_EQ(text.size(), 205u * 80u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

// ---- cf: file comments -----------------------------------------------------------------

TEST(FileCommentCommand, TypedCommentsForTheMatchingFiles)
{
    ScratchDir dir;
    ArchiveBuilder b;
    b.marker();
    b.main_header(0x02, ArchiveBuilder::comment_block("the archive comment"));
    auto a = ArchiveBuilder::stored("A.TXT", "first file\n");
    // Bit 0x08 in a file header's flags says that a comment block is in that header, so it is set
    // together with the comment given on the next line.
    a.flags |= 0x08;
    a.comment = ArchiveBuilder::comment_block("old comment of A");
    b.file(a);
    b.file(ArchiveBuilder::directory("DIR"));
    b.file(ArchiveBuilder::stored("DIR\\B.TXT", "second file\n"));
    b.file(ArchiveBuilder::stored("C.DOC", "third file\n"));
    write_bytes(dir / "T.VEX", b.bytes);
    // From a pipe the first prompt takes every line, to the end of input, which then ends
    // the edits of the later files (nothing typed: they stay). The directory gets no prompt.
    RunResult r = run_vex({"cf", "T.VEX", "*.TXT"}, dir.path(), {}, "new comment of A\nline two");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("请输入文件注释,给 T.VEX:A.TXT. F10 - 完成. Esc - 放  弃."), std::string::npos) << r.out;
    // The mask *.TXT has no path, so it also matches the file inside DIR. The prompt appears
    // although the input is already used up by the first file.
    EXPECT_NE(r.out.find("请输入文件注释,给 T.VEX:DIR\\B.TXT."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("给 T.VEX:DIR."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("C.DOC"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("正在加入文件注释: A.TXT"), std::string::npos) << r.out;
    RunResult v = run_vex({"v", "T.VEX"}, dir.path());
    EXPECT_NE(v.out.find("A.TXT\nnew comment of A\nline two\n"), std::string::npos) << v.out;
    EXPECT_EQ(v.out.find("old comment of A"), std::string::npos) << v.out;
    EXPECT_EQ(run_vex({"t", "T.VEX"}, dir.path()).code, 0);
    // Writing file comments rebuilds the archive, and the archive comment in the main header has
    // to come through that unchanged.
    EXPECT_EQ(comment_written(dir, "T.VEX"), "the archive comment");
    // The stored block: version 15, stored, inside the header.
    auto now = read_bytes(dir / "T.VEX");
    auto block = ArchiveBuilder::comment_block("new comment of A\r\nline two");
    // The block is searched for as raw bytes anywhere in the file, which works because file
    // comments are stored unpacked, unlike those written by c. The two lines are joined by \r\n,
    // with none after the second, as the input had no final line break.
    EXPECT_NE(std::search(now.begin(), now.end(), block.begin(), block.end()), now.end());
    // With paths, as extraction matches: only DIR\B.TXT.
    r = run_vex({"cf", "T.VEX", "DIR\\*.TXT"}, dir.path(), {}, "comment of B");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find("T.VEX:A.TXT"), std::string::npos) << r.out;
    v = run_vex({"v", "T.VEX"}, dir.path());
    // The comment given to A.TXT by the first run must survive a second run that matches another
    // file.
    EXPECT_NE(v.out.find("A.TXT\nnew comment of A\nline two\n"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("DIR\\B.TXT\ncomment of B\n"), std::string::npos) << v.out;
    EXPECT_EQ(run_vex({"t", "T.VEX"}, dir.path()).code, 0);
}

TEST(FileCommentCommand, NothingChangedLeavesTheArchiveByteForByte)
{
    // Authenticity block and recovery record flags are kept when nothing changes.
    ArchiveBuilder b;
    b.marker();
    b.main_header(0x20 | 0x40);
    b.file(ArchiveBuilder::stored("A.TXT", "first file\n"));
    // An authenticity block put together by hand: 7 bytes of header and 13 bytes of content make
    // the 20 in its size field. It is kept in its own builder so that its exact bytes can be
    // searched for after the change.
    ArchiveBuilder av;
    av.u16(0);
    av.u8(0x76);
    av.u16(0);
    av.u16(20);
    for (int i = 0; i < 13; i++)
        av.u8(uint8_t(i));
    b.raw(av.bytes);
    // Esc and input that is already at its end are two different ways to leave the editor, and
    // both must count as no change.
    for (const char* input : {"\x1b", ""}) {
        ScratchDir dir;
        write_bytes(dir / "T.VEX", b.bytes);
        RunResult r = run_vex({"cf", "T.VEX"}, dir.path(), {}, input);
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(read_bytes(dir / "T.VEX"), b.bytes);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"T.VEX"});
        // No matching file at all.
        r = run_vex({"cf", "T.VEX", "NONE.*"}, dir.path(), {}, "text\n");
        // There is text to read this time, but no file matches the mask, so it must not end up
        // anywhere.
        EXPECT_EQ(read_bytes(dir / "T.VEX"), b.bytes);
    }
    // A change drops the authenticity block and clears both flags.
    ScratchDir dir;
    write_bytes(dir / "T.VEX", b.bytes);
    RunResult r = run_vex({"cf", "T.VEX"}, dir.path(), {}, "comment\n");
    EXPECT_EQ(r.code, 0) << r.out;
    auto now = read_bytes(dir / "T.VEX");
    EXPECT_EQ(parts_of(now).main_flags & 0x60, 0);
    // The search returns the end of the file when the sequence is not found, so equality means
    // that the block is gone. The mask 0x60 above covers both flags, 0x20 and 0x40.
    EXPECT_EQ(std::search(now.begin(), now.end(), av.bytes.begin(), av.bytes.end()), now.end());
}

// ---- Refusals ----------------------------------------------------------------------------

TEST(CommentCommands, RefusedArchivesStayAsTheyWere)
{
    ArchiveBuilder locked;
    locked.marker();
    locked.main_header(0x04);
    locked.file(ArchiveBuilder::stored("A.TXT", "data"));
    ArchiveBuilder old_format;
    old_format.old_main(0);
    old_format.old_file("A.TXT", "old data");
    ArchiveBuilder volume;
    volume.marker();
    volume.main_header(0x01);
    volume.file(ArchiveBuilder::stored("A.TXT", "data"));
    auto wrong_crc = ArchiveBuilder::stored("A.TXT", "data");
    wrong_crc.wrong_crc = true;
    ArchiveBuilder damaged;
    damaged.marker();
    damaged.main_header(0);
    damaged.file(wrong_crc);
    auto cut = two_files();
    // The last entry's data, "second file\n", has 12 bytes; with four of them gone, its header
    // promises more than the file holds.
    cut.resize(cut.size() - 4);
    auto short_head = ArchiveBuilder::stored("A.TXT", "data");
    // The header claims a name of 40 bytes while the real one has 5, so the name would run past
    // the header's own size.
    short_head.name_size = 40;
    ArchiveBuilder bad_size;
    bad_size.marker();
    bad_size.main_header(0);
    bad_size.file(short_head);
    ArchiveBuilder big_main;
    big_main.marker();
    // A main header almost at the limit of its 16-bit size. The region of 65500 bytes (0xFFDC,
    // stored as DC FF) and the fixed 13 bytes make 65513. That leaves 22 bytes up to 65535, too
    // few for the new comment block.
    std::vector<uint8_t> huge = sub_block();
    huge.resize(65500);
    huge[5] = uint8_t(65500 & 0xFF);
    huge[6] = uint8_t(65500 >> 8);
    big_main.main_header(0, huge);
    big_main.file(ArchiveBuilder::stored("A.TXT", "data"));
    std::string big_text(2000, 'z');
    // The same idea for a file header: a block of 65450 bytes (0xFFAA, stored as AA FF) leaves at
    // most 85, before the header's own fields and the name. The typed line is cut to 80 bytes, and
    // with the block's header around it no longer fits.
    auto big_file = ArchiveBuilder::stored("A.TXT", "data");
    big_file.comment = huge;
    big_file.comment.resize(65450);
    big_file.comment[5] = uint8_t(65450 & 0xFF);
    big_file.comment[6] = uint8_t(65450 >> 8);
    ArchiveBuilder big_header;
    big_header.marker();
    big_header.main_header(0);
    big_header.file(big_file);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        // The expected exit codes of c and cf; -1 means that the case does not apply to that
        // command. Such a case has a null message, so the loop must skip it before the message is
        // used.
        int code_c, code_cf;
        const char* message_c;
        const char* message_cf;
    } cases[] = {
        {"locked", locked.bytes, 4, 4, "无法加入注释的信息到: T.VEX", "无法加入文件的注释,到 T.VEX"},
        {"old format", old_format.bytes, 4, 4, "无法加入注释的信息到: T.VEX", "无法加入文件的注释,到 T.VEX"},
        {"volume", volume.bytes, 4, 4, "无法加入注释的信息到: T.VEX", "无法加入文件的注释,到 T.VEX"},
        {"file header crc", damaged.bytes, 3, 3, "损坏的压缩文件, 请使用'Repair'命令!",
         "损坏的压缩文件, 请使用'Repair'命令!"},
        {"cut short", cut, 3, 3, "损坏的压缩文件, 请使用'Repair'命令!", "损坏的压缩文件, 请使用'Repair'命令!"},
        {"head_size below its name", bad_size.bytes, 3, 3, "损坏的压缩文件", "损坏的压缩文件"},
        {"not an archive", bytes_of("just some text that is no archive"), 1, 1, "不是 VEX 的压缩包!",
         "不是 VEX 的压缩包!"},
        {"main header past 65535", big_main.bytes, 1, -1, "无法加入注释的信息到: T.VEX", nullptr},
        {"file header past 65535", big_header.bytes, -1, 1, nullptr, "无法加入文件的注释,到 T.VEX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        write_text(dir / "BIG.TXT", big_text);
        for (bool files : {false, true}) {
            if ((files ? c.code_cf : c.code_c) < 0)
                continue;
            // Written anew for both commands, so that the second does not depend on what the first
            // left behind.
            write_bytes(dir / "T.VEX", c.bytes);
            RunResult r = files ? run_vex({"cf", "T.VEX"}, dir.path(), {}, big_text)
                                : run_vex({"c", "T.VEX", "-zBIG.TXT"}, dir.path());
            EXPECT_EQ(r.code, files ? c.code_cf : c.code_c) << files << r.out;
            EXPECT_NE(r.out.find(files ? c.message_cf : c.message_c), std::string::npos) << files << r.out;
            EXPECT_EQ(read_bytes(dir / "T.VEX"), c.bytes) << files;
            // An exact listing also shows that a refused command leaves no temporary file behind.
            EXPECT_EQ(dir.list(), (std::vector<std::string>{"BIG.TXT", "T.VEX"})) << files;
        }
    }
}

TEST(CommentCommands, EveryMatchingArchiveInTurn)
{
    ScratchDir dir;
    write_text(dir / "NOTE.TXT", "shared comment\r\n");
    ArchiveBuilder locked;
    locked.marker();
    locked.main_header(0x04);
    locked.file(ArchiveBuilder::stored("A.TXT", "data"));
    write_bytes(dir / "ONE.VEX", two_files());
    write_bytes(dir / "TWO.VEX", locked.bytes);
    write_bytes(dir / "THREE.VEX", two_files(ArchiveBuilder::comment_block("old")));
    RunResult r = run_vex({"c", "*.VEX", "-zNOTE.TXT"}, dir.path());
    // The locked archive decides the exit code of the whole run, yet the other two still get their
    // comment. A code other than 0 therefore does not mean that nothing was written.
    EXPECT_EQ(r.code, 4) << r.out;
    EXPECT_EQ(comment_written(dir, "ONE"), "shared comment\r\n");
    EXPECT_EQ(comment_written(dir, "THREE"), "shared comment\r\n");
    EXPECT_EQ(read_bytes(dir / "TWO.VEX"), locked.bytes);
    // Standard input is read once, for every archive.
    r = run_vex({"c", "*.VEX", "-z"}, dir.path(), {}, "from the pipe\n");
    EXPECT_EQ(r.code, 4) << r.out;
    EXPECT_EQ(comment_written(dir, "ONE"), "from the pipe\n");
    EXPECT_EQ(comment_written(dir, "THREE"), "from the pipe\n");
    // No archive of the name.
    r = run_vex({"c", "NONE", "-zNOTE.TXT"}, dir.path());
    EXPECT_EQ(r.code, 1) << r.out;
    // The name was given without an extension, and the message shows it with .VEX added.
    EXPECT_NE(r.out.find("无法打开  NONE.VEX"), std::string::npos) << r.out;
}

// ---- Failures while writing --------------------------------------------------------------

TEST(CommentCommands, InjectedFaultsKeepTheOldArchive)
{
    ScratchDir dir;
    write_text(dir / "NOTE.TXT", "new comment\r\n");
    const auto original = two_files(ArchiveBuilder::comment_block("old comment"));
    struct Command {
        std::vector<std::string> args;
        std::string input;
    } commands[] = {
        {{"c", "T.VEX", "-zNOTE.TXT"}, ""},
        {{"c", "T.VEX"}, "typed comment\n"},
        {{"cf", "T.VEX"}, "file comment\n\n"},
    };
    for (const Command& c : commands) {
        // The command without faults, for the complete result.
        write_bytes(dir / "T.VEX", original);
        RunResult r = run_vex(c.args, dir.path(), {}, c.input);
        ASSERT_EQ(r.code, 0) << r.out;
        const auto finished = read_bytes(dir / "T.VEX");
        // If the command changed nothing, the old and the finished archive would be the same and
        // the checks below could not tell a completed run from a failed one, so the test stops
        // here.
        ASSERT_NE(finished, original);
        const auto names_before = dir.list();
        // Every call of each kind in turn, up to a number past the calls the command makes.
        for (const char* op : {"write", "read", "seek", "create", "close", "rename", "fsync", "open"}) {
            for (int n = 1; n <= 24; n++) {
                // The fault is passed to the program as an environment setting:
                // VEX_FAULT=write:3:EIO makes the third write fail with EIO. With 8 kinds of call
                // and 24 positions, each command runs 192 times.
                std::string spec = std::string("VEX_FAULT=") + op + ":" + std::to_string(n) + ":EIO";
                SCOPED_TRACE(c.args[0] + " " + spec);
                // An earlier round may have completed the change, so the old archive is put back
                // before each fault.
                write_bytes(dir / "T.VEX", original);
                r = run_vex(c.args, dir.path(), {spec}, c.input);
                EXPECT_EQ(dir.list(), names_before) << r.out;
                auto now = read_bytes(dir / "T.VEX");
                // Exit code 0 must come with the complete new archive, as when n is past the last
                // call of that kind. After an error either whole archive is accepted, because the
                // fault may strike once the new one is already in place; a mixture of the two is
                // not.
                if (r.code == 0)
                    EXPECT_EQ(now, finished) << r.out;
                else
                    EXPECT_TRUE(now == original || now == finished) << r.code << r.out;
            }
        }
    }
}

// ---- Volumes -----------------------------------------------------------------------------

TEST(CommentCommand, OnlyTheFirstVolumeHoldsTheComment)
{
    ScratchDir dir;
    std::string data;
    // The product is unsigned and wraps at 32 bits, which is well defined and gives varied digits.
    // The 60000 bytes are far more than a volume of 10000 holds, so the set has several volumes.
    for (int i = 0; data.size() < 60000; i++)
        data += std::to_string(i * 2654435761u) + " ";
    write_text(dir / "DATA.TXT", data);
    std::string text(3000, 'c');
    write_text(dir / "NOTE.TXT", text);
    RunResult r = run_vex({"a", "-v10000b", "-m0", "-zNOTE.TXT", "SET", "DATA.TXT"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    auto first = read_bytes(dir / "SET.VEX");
    // The comment counts towards the volume size: the first volume must stay within 10000 bytes
    // with the comment block in it.
    EXPECT_LE(first.size(), 10000u);
    EXPECT_EQ(parts_of(first).region, expected_block(text));
    auto second = read_bytes(dir / "SET.V00");
    EXPECT_EQ(parts_of(second).main_flags & 0x02, 0);
    EXPECT_TRUE(parts_of(second).region.empty());
    ScratchDir out;
    // Extraction goes to a second directory, so the file read back cannot be the source DATA.TXT.
    // Comparing it whole shows that the data was split correctly around the comment in the first
    // volume.
    r = run_vex({"x", "-y", dir / "SET.VEX"}, out.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_text(out / "DATA.TXT"), data);
}

} // namespace

namespace {

// ---- Too little work memory ----------------------------------------------------------------

TEST(CommentCommands, TooLittleMemoryToAddOrToUnpackAComment)
{
    const std::string text = "packed comment text\r\n";
    ScratchDir dir;
    write_text(dir / "NOTE.TXT", "new");
    const auto packed = two_files(expected_block(text));
    const auto stored = two_files(ArchiveBuilder::comment_block("stored comment text"));
    // Enough to unpack, too little to add a comment: c ends with exit code 8, archive as it was.
    const std::string to_add = "VEX_WORK_AREA=200000";
    write_bytes(dir / "T.VEX", packed);
    RunResult r = run_vex({"c", "T.VEX", "-zNOTE.TXT"}, dir.path(), {to_add});
    EXPECT_EQ(r.code, 8) << r.out;
    EXPECT_NE(r.out.find("没有足够的内存给文件加入注释信息"), std::string::npos) << r.out;
    EXPECT_EQ(read_bytes(dir / "T.VEX"), packed);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"NOTE.TXT", "T.VEX"}));
    r = run_vex({"l", "T.VEX"}, dir.path(), {to_add});
    EXPECT_NE(r.out.find("packed comment text"), std::string::npos) << r.out;
    // Too little to unpack: a packed comment is not shown, a stored one is; cw ends.
    const std::string to_unpack = "VEX_WORK_AREA=70000";
    // T.VEX still has its packed comment, because the c command above failed and left it alone.
    r = run_vex({"l", "T.VEX"}, dir.path(), {to_unpack});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("没有足够的内存用来释放文件的注释信息"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("packed comment text"), std::string::npos) << r.out;
    // The missing comment does not stop the listing: the entries follow, and the exit code is 0.
    EXPECT_NE(r.out.find("A.TXT"), std::string::npos) << r.out;
    write_bytes(dir / "S.VEX", stored);
    r = run_vex({"l", "S.VEX"}, dir.path(), {to_unpack});
    EXPECT_NE(r.out.find("stored comment text"), std::string::npos) << r.out;
    r = run_vex({"cw", "S.VEX", "OUT.TXT"}, dir.path(), {to_unpack});
    // The listing has just shown this stored comment with the same small work area, but cw ends
    // with 8 even though the comment needs no unpacking, and creates no output file.
    EXPECT_EQ(r.code, 8) << r.out;
    EXPECT_FALSE(file_exists(dir / "OUT.TXT"));
}

} // namespace
