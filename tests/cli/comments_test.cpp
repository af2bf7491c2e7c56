// Archive and file comments of hand-built archives shown by the listing, test and
// extraction commands: stored and packed, current and old format, damaged, and hostile
// text that must not reach the terminal as controls.
#include "support/archive_builder.h"
#include "support/test_support.h"

#include "pack/pack_codec.h"
#include "reference/unpack15_writer.h"
#include "services/crypt.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> pack20(const std::string& text)
{
    auto z = new_compressor();
    return pack_memory(*z, reinterpret_cast<const uint8_t*>(text.data()), text.size(), 4);
}

// An archive with the given archive comment block (none when empty) and one stored file,
// optionally with a file comment block.
std::vector<uint8_t> pack15(const std::string& text)
{
    unpack15_testing::Unpack15Writer w;
    w.begin_file(false);
    w.pack(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return w.end_file();
}

// Puts marker, main header and the one entry A.TXT in that order. A non-empty comment_block sets
// flag 0x02 and goes in as it is, so a caller can pass a damaged block or several joined ones;
// file_comment does the same with flag 0x08 of the entry.
std::vector<uint8_t> archive(const std::vector<uint8_t>& comment_block, const std::vector<uint8_t>& file_comment = {})
{
    ArchiveBuilder b;
    b.marker();
    b.main_header(comment_block.empty() ? 0 : 0x02, comment_block);
    auto f = ArchiveBuilder::stored("A.TXT", "file data\n");
    if (!file_comment.empty()) {
        f.flags |= 0x08;
        f.comment = file_comment;
    }
    b.file(f);
    return b.bytes;
}

RunResult run(ScratchDir& dir, const std::vector<uint8_t>& bytes, std::vector<std::string> args)
{
    // T.VEX is written anew on each call while other files in dir stay, so a second run in the
    // same directory meets what the first one extracted or wrote.
    write_bytes(dir / "T.VEX", bytes);
    // The archive name goes in right after the command: {"v", "-c-"} becomes v T.VEX -c-. args
    // must hold at least the command, since begin() + 1 is undefined on an empty vector.
    args.insert(args.begin() + 1, "T.VEX");
    return run_vex(args, dir.path());
}

// No byte of the output acts on a terminal: nothing below 0x20 but LF, no DEL, no C1.
::testing::AssertionResult no_controls(const std::string& out)
{
    for (size_t i = 0; i < out.size(); i++) {
        uint8_t c = uint8_t(out[i]);
        if ((c < 0x20 && c != '\n' && c != '\t' && c != '\r') || c == 0x7F)
            return ::testing::AssertionFailure() << "control byte " << int(c) << " at " << i << " in\n" << out;
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8. The lead byte has to be checked too,
        // because bytes of that range are also ordinary parts of other characters: 文 is E6 96 87.
        if (c == 0xC2 && i + 1 < out.size() && uint8_t(out[i + 1]) >= 0x80 && uint8_t(out[i + 1]) <= 0x9F)
            return ::testing::AssertionFailure() << "C1 control at " << i;
    }
    return ::testing::AssertionSuccess();
}

// The text as a stored comment block and packed with the 2.0 and the 1.5 method.
struct CommentForm {
    const char* what;
    std::vector<uint8_t> block;
};

// The three blocks stand for the same text, so a caller can expect the same result from each. The
// 1.5 form names version 15 and method 0x33; the 2.0 form takes the builder's defaults.
std::vector<CommentForm> comment_forms(const std::string& text)
{
    return {
        {"stored", ArchiveBuilder::comment_block(text)},
        {"packed 2.0", ArchiveBuilder::packed_comment_block(pack20(text), text)},
        {"packed 1.5", ArchiveBuilder::packed_comment_block(pack15(text), text, 15, 0x33)},
    };
}

TEST(Comments, ArchiveCommentInEveryCommand)
{
    const std::string text = "Archive comment line one\r\nline two\r\n";
    for (const CommentForm& c : comment_forms(text)) {
        for (const char* command : {"l", "v", "t", "x", "e"}) {
            SCOPED_TRACE(std::string(c.what) + " " + command);
            ScratchDir dir;
            // -y answers the question about an existing file: with x and e this run leaves A.TXT
            // in dir, and the run with -c- below finds it there.
            RunResult r = run(dir, archive(c.block), {command, "-y"});
            EXPECT_EQ(r.code, 0) << r.out;
            EXPECT_NE(r.out.find("Archive comment line one\nline two\n"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find('\r'), std::string::npos);
            EXPECT_NE(r.out.find("A.TXT"), std::string::npos) << r.out;
            RunResult off = run(dir, archive(c.block), {command, "-y", "-c-"});
            EXPECT_EQ(off.code, 0) << off.out;
            EXPECT_EQ(off.out.find("Archive comment"), std::string::npos) << off.out;
        }
    }
}

TEST(Comments, FileCommentsOnlyInVerboseListing)
{
    ScratchDir dir;
    auto bytes = archive({}, ArchiveBuilder::comment_block("about this file"));
    RunResult v = run(dir, bytes, {"v"});
    EXPECT_EQ(v.code, 0) << v.out;
    EXPECT_NE(v.out.find("A.TXT\nabout this file\n"), std::string::npos) << v.out;
    for (const char* command : {"l", "t", "x"}) {
        RunResult r = run(dir, bytes, {command, "-y"});
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.out.find("about this file"), std::string::npos) << command << r.out;
    }
    RunResult off = run(dir, bytes, {"v", "-c-"});
    EXPECT_EQ(off.out.find("about this file"), std::string::npos) << off.out;
    // The file list goes on past the comment: the entry's columns follow.
    EXPECT_NE(v.out.find("       10       10 "), std::string::npos) << v.out;
}

TEST(Comments, DamagedCommentsAreReportedAndPassedOver)
{
    const std::string text = "hidden text";
    auto wrong_text_crc = ArchiveBuilder::comment_block(bytes_of(text), 15, 0x30, -1, 0x1234);
    // Each case damages one thing; -1 leaves a value as it should be. Size 12 is one less than the
    // 13 byte head of a comment block, 200 is far past its real 13 + 11 = 24 bytes, and unp_size 5
    // contradicts the 11 bytes of text. Head and text damage have different messages.
    struct Case {
        const char* what;
        std::vector<uint8_t> archive_block;
        std::vector<uint8_t> file_block;
        const char* message;
    } cases[] = {
        {"archive header crc", ArchiveBuilder::comment_block(bytes_of(text), 15, 0x30, -1, -1, true), {},
         "注释文件头部已经损坏!"},
        {"archive block too small", ArchiveBuilder::comment_block(bytes_of(text), 15, 0x30, -1, -1, false, 12), {},
         "注释文件头部已经损坏!"},
        {"archive block past header", ArchiveBuilder::comment_block(bytes_of(text), 15, 0x30, -1, -1, false, 200), {},
         "注释文件头部已经损坏!"},
        {"archive text crc", wrong_text_crc, {}, "文件注释被损坏 - 忽略过!"},
        {"archive unp_size", ArchiveBuilder::comment_block(bytes_of(text), 15, 0x30, 5), {},
         "文件注释被损坏 - 忽略过!"},
        {"packed text crc", ArchiveBuilder::comment_block(pack20(text), 20, 0x34, int(text.size()), 0x4321), {},
         "文件注释被损坏 - 忽略过!"},
        {"file header crc", {}, ArchiveBuilder::comment_block(bytes_of(text), 15, 0x30, -1, -1, true),
         "注释文件的头部被损坏 -- 忽略过!"},
        {"file text crc", {}, wrong_text_crc, "文件注释已经被损坏 -- 忽略过!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        auto bytes = archive(c.archive_block, c.file_block);
        for (const char* command : {"v", "t"}) {
            RunResult r = run(dir, bytes, {command});
            // File comments are shown only by v, so t has no message to give for the two file
            // cases.
            if (!c.archive_block.empty() || std::string(command) == "v") {
                EXPECT_NE(r.out.find(c.message), std::string::npos) << command << r.out;
            }
            EXPECT_EQ(r.out.find(text), std::string::npos) << r.out;
            // A damaged comment is no error for these commands: the entry is still listed or
            // tested and the exit code is 0. For cw the same damage gives 3.
            EXPECT_EQ(r.code, 0) << r.out;
            EXPECT_NE(r.out.find("A.TXT"), std::string::npos) << r.out;
        }
    }
}

TEST(Comments, UnknownVersionOrMethodIsSilent)
{
    const std::string text = "not for us";
    // Version 20 with method 0x34 would be readable. Versions 14 and 21 lie just outside 15 and
    // 20, which the other tests use, and the last pair changes the method alone.
    for (auto [ver, method] : {std::pair<int, int>{14, 0x34}, {21, 0x34}, {20, 0x36}}) {
        ScratchDir dir;
        RunResult r =
            run(dir, archive(ArchiveBuilder::packed_comment_block(pack20(text), text, uint8_t(ver), uint8_t(method))),
                {"l"});
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.out.find(text), std::string::npos) << r.out;
        // This word is part of each message in DamagedCommentsAreReportedAndPassedOver, so its
        // absence means that no damage was reported.
        EXPECT_EQ(r.out.find("损坏"), std::string::npos) << r.out;
    }
}

TEST(Comments, OtherBlocksBeforeTheCommentAreSkipped)
{
    ArchiveBuilder sub;
    // A block of type 0x77 without flags. Its size of 9 counts the head itself: CRC 2, type 1,
    // flags 2, size 2 and the 2 bytes of 0xABCD. The reader has to step over exactly these 9 bytes
    // to find the comment.
    sub.u16(0);
    sub.u8(0x77);
    sub.u16(0);
    sub.u16(9);
    sub.u16(0xABCD);
    auto extra = sub.bytes;
    auto block = ArchiveBuilder::comment_block("after a sub-block");
    extra.insert(extra.end(), block.begin(), block.end());
    ScratchDir dir;
    RunResult r = run(dir, archive(extra), {"l"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("after a sub-block"), std::string::npos) << r.out;
}

TEST(Comments, TextIsCutAtCtrlZAndConvertedAsNamesAre)
{
    // The first text is two literals because a hex escape takes all hex digits after it and would
    // swallow the first letter of "after". The next two rows give the same characters as UTF-8 and
    // as GB bytes; the last has two single bytes that are block characters in code page 437.
    struct Case {
        std::string text;
        std::string shown;
        std::string hidden;
    } cases[] = {
        {"before\x1a" "after", "before", "after"},
        {"UTF-8 \xe4\xb8\xad\xe6\x96\x87 text", "UTF-8 中文 text", ""},
        {"GB \xd6\xd0\xce\xc4 text", "GB 中文 text", ""},
        {"blocks \xdb \xb0", "blocks █ ░", ""},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        RunResult r = run(dir, archive(ArchiveBuilder::comment_block(c.text)), {"l"});
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
        // find() of an empty string returns 0 and not npos, so the check would fail for the rows
        // that hide nothing.
        if (!c.hidden.empty()) {
            EXPECT_EQ(r.out.find(c.hidden), std::string::npos) << r.out;
        }
    }
}

TEST(Comments, HostileCommentsReachNoTerminalControl)
{
    std::string every;
    // Collects the control bytes from NUL up, except Ctrl-Z, which would end the text before the
    // word that must still be shown.
    for (int c = 0; c < 0x20; c++)
        if (c != 0x1A)
            every += char(c);
    every += '\x7f';
    const std::string title = "\x1b]0;owned\x07\x1b]52;c;cm0gLXJmIH4=\x07";
    // The C1 forms of CSI, OSC and ST, in UTF-8. The literals are split so that the 3 and the 0
    // are not read as part of the hex escapes.
    const std::string c1 = "\xc2\x9b" "31m \xc2\x9d" "0;t\xc2\x9c";
    // A cursor move whose row and column are too large for any built-in integer type. The list
    // below looks only for the h of "huge", not for the whole word.
    std::string huge_numbers = "\x1b[" + std::string(5000, '9') + ";" + std::string(3000, '1') + "H";
    // Just as long, but the digits are leading zeros: the values are only row 7 and column 1, so
    // the whole word has to come out.
    std::string long_sequence = "\x1b[" + std::string(5000, '0') + "7;" + std::string(3000, '0') + "1H";
    std::string many_params = "\x1b[";
    for (int i = 0; i < 400; i++)
        many_params += "255;";
    many_params += "m";
    // Each text and a word of it that is shown.
    const std::pair<std::string, std::string> texts[] = {
        {every + "plain", "plain"},
        {title + "title", "title"},
        {c1 + "c1", "c1"},
        {"\x1b[31m" + every + title + "ansi", "ansi"},
        {long_sequence + "long", "long"},
        {huge_numbers + "huge", "h"},
        {many_params + "params", "params"},
        {"\x1b[2J\x1b[1;1H\x1b[999;999Hxx\x1b[s\x1b[u\x1b[", "x"},
        {"unterminated \x1b[12;", "unterminated"},
        {"last byte ESC \x1b", "last byte ESC"},
        {std::string(3000, '\n') + "\x1b[Kscrolled", "scrolled"},
    };
    for (const auto& [t, word] : texts) {
        SCOPED_TRACE(t.substr(0, 40));
        for (bool file_comment : {false, true}) {
            ScratchDir dir;
            auto bytes = file_comment ? archive({}, ArchiveBuilder::comment_block(t))
                                      : archive(ArchiveBuilder::comment_block(t));
            RunResult r = run(dir, bytes, {"v"});
            EXPECT_EQ(r.code, 0) << r.out;
            EXPECT_TRUE(no_controls(r.out));
            EXPECT_NE(r.out.find(word), std::string::npos) << r.out;
        }
    }
}

TEST(Comments, AnsiCommentIsDrawnAsTextLines)
{
    ScratchDir dir;
    std::string text = "\x1b[2J\x1b[3;5H\x1b[1;31mHi\x1b[0m there\x1b[s\r\n\tTab\x1b[u!\x1b[1;1Htop";
    RunResult r = run(dir, archive(ArchiveBuilder::comment_block(text)), {"l"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("top\n\n    Hi there!\n        Tab\n"), std::string::npos) << r.out;
}

TEST(Comments, OldFormatComments)
{
    const std::string text = "Old archive comment\r\n";
    unpack15_testing::Unpack15Writer w;
    w.begin_file(false);
    w.pack(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    std::vector<uint8_t> packed = w.end_file();
    CipherState cs;
    SetOldCommentKeys(cs);
    // The old format keeps a packed comment enciphered, with keys that need no password. The
    // cipher works on the packed bytes in place, so it has to run after packing and before they
    // are copied into packed_comment.
    OldCipher(cs, packed.data(), packed.size(), 1);
    // The length of the plain text comes first, low byte first and not enciphered: 21 bytes give
    // 15 00 in hex.
    std::vector<uint8_t> packed_comment = {uint8_t(text.size()), uint8_t(text.size() >> 8)};
    packed_comment.insert(packed_comment.end(), packed.begin(), packed.end());
    const std::string file_comment = "old file comment";
    struct Case {
        const char* what;
        uint8_t flags;
        std::vector<uint8_t> comment;
    } cases[] = {
        {"stored", 0, bytes_of(text)},
        {"packed", 0x10, packed_comment},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArchiveBuilder b;
        b.old_main_with_comment(c.flags, c.comment);
        b.old_file("A.TXT", "old data", 2, 0, &file_comment);
        ScratchDir dir;
        RunResult r = run(dir, b.bytes, {"v"});
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("Old archive comment\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("A.TXT\nold file comment"), std::string::npos) << r.out;
        RunResult t = run(dir, b.bytes, {"t"});
        EXPECT_EQ(t.code, 0) << t.out;
        EXPECT_NE(t.out.find("Old archive comment\n"), std::string::npos) << t.out;
    }
    // A comment cut short by the end of the file shows nothing.
    ArchiveBuilder cut;
    cut.old_main_with_comment(0, bytes_of(text));
    // Takes the last 3 bytes away. The part of the text that is still there must not be shown
    // either.
    cut.bytes.resize(cut.bytes.size() - 3);
    ScratchDir dir;
    RunResult r = run(dir, cut.bytes, {"l"});
    EXPECT_EQ(r.out.find("Old archive"), std::string::npos) << r.out;
}

TEST(CommentWrite, WritesTheStoredTextWhole)
{
    // Past a Ctrl-Z and with its CR LF pairs: the file gets the stored bytes.
    const std::string text = "First line\r\nsecond \x1A after the end\r\n";
    for (const CommentForm& c : comment_forms(text)) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        auto bytes = archive(c.block);
        RunResult r = run(dir, bytes, {"cw", "OUT.TXT"});
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("写入文件注释,到: OUT.TXT"), std::string::npos) << r.out;
        EXPECT_EQ(read_bytes(dir / "OUT.TXT"), bytes_of(text));
        EXPECT_EQ(read_bytes(dir / "T.VEX"), bytes);
        // An existing target is replaced when the user agrees.
        write_bytes(dir / "OUT.TXT", bytes_of("old contents that are longer than the comment text"));
        // The old contents have 50 bytes and the comment 36. If the file were not cut to its new
        // length, 14 old bytes would follow the text.
        RunResult again = run(dir, bytes, {"cw", "-y", "OUT.TXT"});
        EXPECT_EQ(again.code, 0) << again.out;
        EXPECT_EQ(read_bytes(dir / "OUT.TXT"), bytes_of(text));
    }
}

TEST(CommentWrite, WritesNothingWhereThereIsNoTargetOrNoText)
{
    const std::string text = "the comment";
    auto good = archive(ArchiveBuilder::comment_block(text));
    auto damaged = archive(ArchiveBuilder::comment_block(bytes_of(text), 15, 0x30, -1, -1, true));
    auto wrong_crc = archive(ArchiveBuilder::comment_block(bytes_of(text), 15, 0x30, -1, 0x1234));
    // Without a target the comment is printed and the exit code is 0. A missing comment gives 1, a
    // damaged one 3. The archive itself is refused as a target even with -y, which otherwise
    // allows an existing file to be replaced.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<std::string> args;
        int code;
        const char* message;
    } cases[] = {
        {"no target", good, {"cw"}, 0, "the comment"},
        {"wildcard target", good, {"cw", "*.TXT"}, 1, "指定的目标文件名字已经被修复了"},
        {"no comment", archive({}), {"cw", "OUT.TXT"}, 1, "文件的注释不存在呀!"},
        {"damaged comment header", damaged, {"cw", "OUT.TXT"}, 3, "注释文件头部已经损坏!"},
        {"comment crc", wrong_crc, {"cw", "OUT.TXT"}, 3, "文件注释被损坏 - 忽略过!"},
        {"the archive itself", good, {"cw", "-y", "T.VEX"}, 1, "程序无法创建: T.VEX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        RunResult r = run(dir, c.bytes, c.args);
        EXPECT_EQ(r.code, c.code) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("写入文件注释"), std::string::npos) << r.out;
        EXPECT_FALSE(file_exists(dir / "OUT.TXT"));
        // The wildcard target must not be taken as a literal file name.
        EXPECT_FALSE(file_exists(dir / "*.TXT"));
        EXPECT_EQ(read_bytes(dir / "T.VEX"), c.bytes);
    }
}

TEST(CommentWrite, NotAnArchive)
{
    ScratchDir dir;
    RunResult r = run(dir, bytes_of("plain text, no archive here"), {"cw", "OUT.TXT"});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("不是 VEX 的压缩包!"), std::string::npos) << r.out;
    EXPECT_FALSE(file_exists(dir / "OUT.TXT"));
}

}  // namespace
