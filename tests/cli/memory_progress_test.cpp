// The memory plan under a small work area (VEX_WORK_AREA) and emulated expanded memory
// (VEX_EMS_PAGES), the large-dictionary decoder's shortage rule, the running percentage of
// standard-output mode, and the critical-error question with piped input.
#include "archive/checksum.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

using namespace testing_support;

namespace {

std::string work_area(uint32_t bytes) { return "VEX_WORK_AREA=" + std::to_string(bytes); }

// An archive T.VEX of one packed file (the names of the lists count against the work area:
// "T.VEX" and its NUL are 6 bytes, with 20 more the work area W gives A = W - 26).
void make_archive(ScratchDir& dir, const std::string& name, const std::string& text)
{
    write_text(dir / name, text);
    ASSERT_EQ(run_vex({"a", "T", name}, dir.path()).code, 0);
    std::filesystem::remove(dir / name);
}

std::string sample_text()
{
    std::string s;
    for (int i = 0; i < 3000; i++)
        s += "line " + std::to_string(i * 7919 % 10007) + " of the sample\n";
    return s;
}

TEST(Memory, ThresholdsOfTheWorkArea)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        uint32_t work_area;
        std::vector<std::string> env;
        int code;
        const char* message;  // expected in the output, or nullptr
    } cases[] = {
        // Too little to run at all: A below 0x2050.
        {"starts with 0x2050", {"l", "T.VEX"}, 0x2050 + 26, {}, 0, nullptr},
        {"ends one byte below", {"l", "T.VEX"}, 0x2050 + 25, {}, 8, "没有足够的内存   "},
        // Unpacking needs 0x12020, 64 KB less with four pages of expanded memory.
        {"unpacks with 0x12020", {"x", "T.VEX"}, 0x12020 + 26, {}, 0, nullptr},
        {"refuses below", {"x", "T.VEX"}, 0x12020 + 25, {}, 8, "没有足够的内存进行文件解压缩"},
        {"unpacks with EMS", {"x", "T.VEX"}, 0x2050 + 26, {"VEX_EMS_PAGES=4"}, 0, nullptr},
        {"three pages are no EMS", {"x", "T.VEX"}, 0x2050 + 26, {"VEX_EMS_PAGES=3"}, 8, "没有足够的内存进行文件解压缩"},
        {"-ems- keeps away from it", {"x", "-ems-", "T.VEX"}, 0x2050 + 26, {"VEX_EMS_PAGES=8"}, 8,
         "没有足够的内存进行文件解压缩"},
        {"test refuses as well", {"t", "T.VEX"}, 0x12020 + 25, {}, 8, "没有足够的内存进行文件解压缩"},
        // Packing from the command line takes the shell's code space: 0x42080 - 0x12000. The
        // archive name has left the list when the command checks, so A = W - 20.
        {"packs with 0x30080", {"a", "N", "F.TXT"}, 0x30080 + 20, {}, 0, nullptr},
        {"refuses to pack below", {"a", "N", "F.TXT"}, 0x30080 + 19, {}, 8, "没有足够的内存用来压缩   "},
        {"packs with EMS", {"a", "N", "F.TXT"}, 0x20080 + 20, {"VEX_EMS_PAGES=4"}, 0, nullptr},
        {"not without it", {"a", "N", "F.TXT"}, 0x20080 + 20, {}, 8, "没有足够的内存用来压缩   "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        make_archive(dir, "A.TXT", sample_text());
        write_text(dir / "F.TXT", sample_text());
        std::vector<std::string> env = c.env;
        env.push_back(work_area(c.work_area));
        auto r = run_vex(c.args, dir.path(), env);
        EXPECT_EQ(r.code, c.code) << r.out;
        if (c.message) {
            EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        }
        if (c.args[0] == "x") {
            EXPECT_EQ(file_exists(dir / "A.TXT"), c.code == 0) << r.out;
        }
        if (c.args[0] == "a") {
            EXPECT_EQ(file_exists(dir / "N.VEX"), c.code == 0) << r.out;
            if (c.code == 0) {
                std::filesystem::remove(dir / "F.TXT");
                EXPECT_EQ(run_vex({"x", "N"}, dir.path()).code, 0);
                EXPECT_EQ(read_text(dir / "F.TXT"), sample_text());
            }
        }
    }
}

// Replacing a file of a solid archive packs the kept files again: with memory enough to
// pack but too little for that, the update is refused and the archive stays as it was.
TEST(Memory, SolidRecompressionNeedsItsOwnShare)
{
    for (uint32_t w : {uint32_t(0x30080 + 20), uint32_t(0x540A0 + 20)}) {
        SCOPED_TRACE(w);
        ScratchDir dir;
        write_text(dir / "A.TXT", sample_text());
        write_text(dir / "B.TXT", sample_text() + "more");
        ASSERT_EQ(run_vex({"a", "-s", "S", "A.TXT", "B.TXT"}, dir.path()).code, 0);
        auto before = read_bytes(dir / "S.VEX");
        write_text(dir / "A.TXT", "a new first file\n");
        auto r = run_vex({"a", "S", "A.TXT"}, dir.path(), {work_area(w)});
        if (w < 0x540A0) {
            EXPECT_EQ(r.code, 8) << r.out;
            EXPECT_NE(r.out.find("没有足够的内存用于更新紧密压缩包"), std::string::npos) << r.out;
            EXPECT_EQ(read_bytes(dir / "S.VEX"), before);
        } else {
            EXPECT_EQ(r.code, 0) << r.out;
            EXPECT_EQ(run_vex({"t", "S"}, dir.path()).code, 0);
        }
    }
}

// Marks the first file of the archive as packed with a 256 KB dictionary: the paged decoder
// then unpacks it (its distances stay within 64 KB, so the bytes are the same).
void mark_large_dictionary(const std::string& path)
{
    std::vector<uint8_t> b = read_bytes(path);
    size_t start = 7 + 13;
    ASSERT_EQ(b[start + 2], 0x74);
    b[start + 3] = uint8_t((b[start + 3] & 0x1F) | 0x40);
    size_t name_size = size_t(b[start + 26] | b[start + 27] << 8);
    uint32_t c = ~checksum(0xFFFFFFFFu, b.data() + start + 2, 30 + name_size, CHECKSUM_CRC32);
    b[start] = uint8_t(c);
    b[start + 1] = uint8_t(c >> 8);
    write_bytes(path, b);
}

TEST(Memory, LargeDictionaryNeedsOneBlockBesideTheWindow)
{
    // S = A - 0x52080; one block beside the window needs S - 8192 >= 2 x 65536.
    const uint32_t need = 0x52080 + 8192 + 2 * 65536;
    std::string text;
    for (int i = 0; i < 40000; i++)
        text += std::to_string(i * 2654435761u % 1000003) + (i % 13 ? " " : "\n");
    struct Case {
        uint32_t available;
        std::vector<std::string> env;
        bool extracts;
    } cases[] = {
        {need, {}, true},
        {need - 1, {}, false},
        {need + 20 * 65536, {}, true},
        // Expanded memory is taken only when A is below 0x540A0, never with this much.
        {need - 1, {"VEX_EMS_PAGES=4"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.available);
        ScratchDir dir;
        make_archive(dir, "BIG.TXT", text);
        mark_large_dictionary(dir / "T.VEX");
        std::vector<std::string> env = c.env;
        // The archive's name has left the list when its files are unpacked: A = W - 20.
        env.push_back(work_area(c.available + 20));
        auto r = run_vex({"x", "T.VEX"}, dir.path(), env);
        if (c.extracts) {
            EXPECT_EQ(r.code, 0) << r.out;
            EXPECT_EQ(read_text(dir / "BIG.TXT"), text);
        } else {
            EXPECT_EQ(r.code, 8) << r.out;
            EXPECT_NE(r.out.find("没有足够的内存   "), std::string::npos) << r.out;
            // Refused before the output is created.
            EXPECT_FALSE(file_exists(dir / "BIG.TXT"));
        }
    }
}

// Generated streams with distances across many history pages: every file tests sound with
// the least memory the rule allows, and the first is refused with one byte less.
TEST(Memory, PagedStreamsTestWithTheLeastMemory)
{
    const uint32_t need = 0x52080 + 8192 + 2 * 65536;
    ScratchDir dir;
    write_bytes(dir / "P.VEX", read_bytes(data_path("golden/random/rnd-paged20.vex")));
    auto r = run_vex({"t", "P.VEX"}, dir.path(), {work_area(need + 20)});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("全通过"), std::string::npos) << r.out;
    r = run_vex({"t", "P.VEX"}, dir.path(), {work_area(need + 19)});
    EXPECT_EQ(r.code, 8) << r.out;
    EXPECT_NE(r.out.find("没有足够的内存   "), std::string::npos) << r.out;
}

// Standard-output mode: the file's percentage in groups of four backspaces and "%3d%%",
// ending at 100 % (0 % for an empty file) before "Ok"; nothing of it for extraction.
TEST(Progress, PercentagesInStandardOutputMode)
{
    ScratchDir dir;
    std::string big(3 << 20, '\0');
    uint32_t x = 1;
    for (char& ch : big) {
        x = x * 1103515245u + 12345u;
        ch = char(x >> 24);
    }
    write_text(dir / "BIG.BIN", big);
    write_text(dir / "EMPTY.TXT", "");
    auto r = run_vex({"a", "-m1", "P", "BIG.BIN", "EMPTY.TXT"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    size_t line = r.out.find("BIG.BIN");
    ASSERT_NE(line, std::string::npos);
    size_t ok = r.out.find("\b\b\b\b\b  Ok ", line);
    ASSERT_NE(ok, std::string::npos) << r.out;
    std::string groups = r.out.substr(line, ok - line);
    EXPECT_NE(groups.find("     \b\b\b\b"), std::string::npos) << groups;
    EXPECT_EQ(groups.substr(groups.size() - 8), "\b\b\b\b100%");
    // Every group is four backspaces and a percentage that never falls.
    int last = -1, count = 0;
    for (size_t at = groups.find("\b\b\b\b"); at != std::string::npos; at = groups.find("\b\b\b\b", at + 8)) {
        std::string p = groups.substr(at + 4, 4);
        ASSERT_EQ(p.back(), '%') << groups;
        int v = std::stoi(p.substr(0, 3));
        EXPECT_GE(v, last);
        last = v;
        count++;
    }
    EXPECT_GE(count, 1);
    size_t empty = r.out.find("EMPTY.TXT");
    ASSERT_NE(empty, std::string::npos);
    EXPECT_NE(r.out.find("\b\b\b\b  0%\b\b\b\b\b  Ok ", empty), std::string::npos) << r.out.substr(empty);

    std::filesystem::remove(dir / "BIG.BIN");
    std::filesystem::remove(dir / "EMPTY.TXT");
    r = run_vex({"x", "P"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find('\b'), std::string::npos) << r.out;
    EXPECT_EQ(read_text(dir / "BIG.BIN"), big);
}

// With standard input piped the critical-error question takes none of it and is answered as
// at the end of input: abort. The command ends with the failing routine's error, the old
// archive as it was, no temporary file left.
TEST(CriticalError, PipedInputAbortsWithTheMessageOfTheError)
{
    struct Case {
        const char* fault;
        const char* message;
        int code;
    } cases[] = {
        {"write:2:EROFS", "错误 : 磁盘写保护    在驱动器 C:  A)中断, R)重试, I)忽略 : ", 5},
        {"write:2:ENXIO", "错误 : 驱动器无法读    在驱动器 C:  A)中断, R)重试, I)忽略 : ", 5},
        {"write:2:ENOMEDIUM", "错误 : 驱动器无法读    在驱动器 C:", 5},
        {"write:2:ENODEV", "错误 : 驱动器无法读    在驱动器 C:", 5},
        {"write:2:EIO", "错误 : 写盘失败    在驱动器 C:", 5},
        {"read:3:EIO", "错误 : 读失败     在驱动器 C:", 2},
        {"seek:3:EIO", "错误 : 一般性错误      在驱动器 C:", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ScratchDir dir;
        make_archive(dir, "A.TXT", sample_text());
        const auto before = read_bytes(dir / "T.VEX");
        write_text(dir / "NEW.TXT", sample_text() + "more");
        auto r = run_vex({"a", "T", "NEW.TXT"}, dir.path(), {std::string("VEX_FAULT=") + c.fault}, "RRRR\n");
        EXPECT_EQ(r.code, c.code) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(read_bytes(dir / "T.VEX"), before);
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"NEW.TXT", "T.VEX"}));
    }
    // Other errors never ask.
    ScratchDir dir;
    make_archive(dir, "A.TXT", sample_text());
    write_text(dir / "NEW.TXT", "x");
    auto r = run_vex({"a", "T", "NEW.TXT"}, dir.path(), {"VEX_FAULT=write:2:ENOSPC"});
    EXPECT_EQ(r.code, 5) << r.out;
    EXPECT_EQ(r.out.find("A)中断"), std::string::npos) << r.out;
}

} // namespace
