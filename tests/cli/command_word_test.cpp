// The command word: its first letter selects the command, the letters after it are
// modifiers of the commands that have them (MF); commands not built yet are refused with
// the usage.
#include "support/archive_builder.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <sys/time.h>

using namespace testing_support;

namespace {

// The single entry lies in a directory, and the checks depend on that: the name alone (A.TXT) and
// the full path (DIR\A.TXT) look different in a listing, and extraction puts the file in a
// different place with and without paths.
std::vector<uint8_t> small_archive()
{
    ArchiveBuilder b;
    b.marker();
    b.main_header(0);
    b.file(ArchiveBuilder::stored("DIR\\A.TXT", "alpha"));
    return b.bytes;
}

TEST(CommandWord, TheFirstLetterSelectsTheCommand)
{
    // Names the outcome a word must have, not the command as such. Words with the same visible
    // effect share a value, and the switch below holds the checks for it, so a new word needs a
    // table row and a new effect needs a value and a case.
    enum What { LISTS, LISTS_PATHS, EXTRACTS_PATHS, EXTRACTS_FLAT, TESTS, PRINTS, DELETES, WRITES_COMMENT, COMMENTS,
                FILE_COMMENTS, REPAIRS, RECORDS, LOCKS, CONVERTS, CONVERTS_WITH_MODULE, REFUSED };
    struct Case {
        const char* word;
        What what;
    };
    const Case cases[] = {
        {"l", LISTS},           {"lx", LISTS},         {"LIST", LISTS},
        {"v", LISTS_PATHS},     {"vx", LISTS_PATHS},   {"view", LISTS_PATHS},
        {"x", EXTRACTS_PATHS},  {"xyz", EXTRACTS_PATHS}, {"X1", EXTRACTS_PATHS},
        {"e", EXTRACTS_FLAT},   {"extract", EXTRACTS_FLAT}, {"ex", EXTRACTS_FLAT},
        {"t", TESTS},           {"test", TESTS},
        {"p", PRINTS},          {"print", PRINTS},
        {"d", DELETES},         {"delete", DELETES},   {"DX", DELETES},
        {"cw", WRITES_COMMENT}, {"CW", WRITES_COMMENT},
        {"c", COMMENTS},        {"C", COMMENTS},
        {"cf", FILE_COMMENTS},  {"CFX", FILE_COMMENTS},
        {"r", REPAIRS},         {"repair", REPAIRS},   {"rr", RECORDS},       {"rr5", RECORDS},
        {"k", LOCKS},           {"keep", LOCKS},
        {"s", CONVERTS},        {"sx", CONVERTS_WITH_MODULE}, {"sdefault.sfx", CONVERTS_WITH_MODULE},
        // No command at all.
        {"q", REFUSED},         {"zz", REFUSED},       {"1", REFUSED},
    };
    for (const auto& c : cases) {
        // Several commands rewrite, convert or delete the archive, so each word gets a fresh
        // directory and archive. The exact directory listings below also depend on this.
        ScratchDir dir;
        write_bytes(dir / "S.VEX", small_archive());
        auto r = run_vex({c.word, "S.VEX"}, dir.path());
        const std::string w = c.word;
        switch (c.what) {
        case LISTS:
        case LISTS_PATHS:
            EXPECT_EQ(r.code, 0) << w << r.out;
            // The line breaks and spaces are part of the check: a plain search for A.TXT would
            // also match inside DIR\A.TXT, and the two listing forms could not be told apart.
            EXPECT_NE(r.out.find(c.what == LISTS ? "\n A.TXT " : "\n DIR\\A.TXT\n"), std::string::npos) << w << r.out;
            EXPECT_NE(r.out.find(c.what == LISTS ? " 名字 " : " 路径 / 文件注释 "), std::string::npos) << w << r.out;
            break;
        case EXTRACTS_PATHS:
        case EXTRACTS_FLAT:
            EXPECT_EQ(r.code, 0) << w << r.out;
            EXPECT_EQ(read_text(dir / (c.what == EXTRACTS_PATHS ? "DIR/A.TXT" : "A.TXT")), "alpha") << w;
            // Works in both directions: flat extraction must put A.TXT at the top, and extraction
            // with paths must leave nothing there. Reading the right file alone would not show a
            // second copy.
            EXPECT_EQ(file_exists(dir / "A.TXT"), c.what == EXTRACTS_FLAT) << w;
            break;
        case TESTS:
            EXPECT_EQ(r.code, 0) << w << r.out;
            EXPECT_NE(r.out.find("正在测试压缩包"), std::string::npos) << w << r.out;
            EXPECT_EQ(dir.list(), (std::vector<std::string>{"S.VEX"})) << w;
            break;
        case PRINTS:
            EXPECT_EQ(r.code, 0) << w << r.out;
            EXPECT_NE(r.out.find("正在打印 DIR\\A.TXT\n\nalpha"), std::string::npos) << w << r.out;
            break;
        case DELETES:
            // Without a mask every entry goes, and the archive with them.
            EXPECT_EQ(r.code, 0) << w << r.out;
            EXPECT_NE(r.out.find("正在删除空的压缩文件: S.VEX"), std::string::npos) << w << r.out;
            EXPECT_TRUE(dir.list().empty()) << w;
            break;
        case WRITES_COMMENT:
            // The archive has no comment: it says so and writes nothing.
            EXPECT_EQ(r.code, 1) << w << r.out;
            EXPECT_NE(r.out.find("文件的注释不存在呀!"), std::string::npos) << w << r.out;
            EXPECT_EQ(dir.list(), (std::vector<std::string>{"S.VEX"})) << w;
            break;
        case COMMENTS:
        case FILE_COMMENTS:
            // The editor asks; nothing is typed (the input is at its end): nothing changes.
            EXPECT_EQ(r.code, 0) << w << r.out;
            EXPECT_NE(r.out.find(c.what == COMMENTS ? "请输入文件注释,给 S.VEX. " : "请输入文件注释,给 S.VEX:DIR\\A.TXT. "),
                      std::string::npos) << w << r.out;
            // The archive is built a second time as the expected value, so the builder must give
            // the same bytes on both calls.
            EXPECT_EQ(read_bytes(dir / "S.VEX"), small_archive()) << w;
            EXPECT_EQ(dir.list(), (std::vector<std::string>{"S.VEX"})) << w;
            break;
        case REPAIRS:
            // No record: the archive's structure is rebuilt into $RECONST.VEX.
            EXPECT_EQ(r.code, 0) << w << r.out;
            EXPECT_NE(r.out.find("程序没有找到文件数据修复记录！"), std::string::npos) << w << r.out;
            EXPECT_EQ(dir.list(), (std::vector<std::string>{"$RECONST.VEX", "S.VEX"})) << w;
            break;
        case RECORDS:
            EXPECT_EQ(r.code, 0) << w << r.out;
            EXPECT_NE(r.out.find("正追加数据以恢复文件记录"), std::string::npos) << w << r.out;
            EXPECT_EQ(dir.list(), (std::vector<std::string>{"S.VEX"})) << w;
            break;
        case LOCKS:
            EXPECT_EQ(r.code, 0) << w << r.out;
            EXPECT_NE(r.out.find("正锁定: S.VEX"), std::string::npos) << w << r.out;
            // The marker takes 7 bytes, then come a 2-byte checksum and a 1-byte type, so the low
            // byte of the main header's flags is at 7 + 3 = 10. Bit 0x04 marks a locked archive.
            // Using at() makes a file that is too short throw instead of being read past its end.
            EXPECT_TRUE(read_bytes(dir / "S.VEX").at(10) & 0x04) << w;
            break;
        case CONVERTS:
            EXPECT_EQ(r.code, 0) << w << r.out;
            EXPECT_NE(r.out.find("正进行转换  S.VEX"), std::string::npos) << w << r.out;
            EXPECT_EQ(dir.list(), (std::vector<std::string>{"S.EXE", "S.VEX"})) << w;
            break;
        case CONVERTS_WITH_MODULE:
            // The rest of the word names the module: there is no such file.
            EXPECT_EQ(r.code, 1) << w << r.out;
            EXPECT_NE(r.out.find("无效的自解模块"), std::string::npos) << w << r.out;
            EXPECT_EQ(dir.list(), (std::vector<std::string>{"S.VEX"})) << w;
            break;
        case REFUSED:
            EXPECT_EQ(r.code, 7) << w << r.out;
            EXPECT_NE(r.out.find("用法:"), std::string::npos) << w << r.out;
            EXPECT_EQ(dir.list(), (std::vector<std::string>{"S.VEX"})) << w;
            break;
        }
    }
}

TEST(CommandWord, AddingCommandsAndTheMoveModifier)
{
    // The two flags are separate because mf takes the files away but leaves their directories,
    // while m takes both. The adding words have both false and must leave the sources alone.
    struct Case {
        const char* word;
        bool sources_go;  // files moved into the archive
        bool dirs_go;     // their directories removed too
    };
    const Case cases[] = {
        {"a", false, false},   {"add", false, false}, {"u", false, false}, {"update", false, false},
        {"m", true, true},     {"move", true, true},  {"mf", true, false}, {"mfiles", true, false},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        std::filesystem::create_directories(dir / "SRC/SUB");
        write_text(dir / "SRC/A.TXT", "alpha");
        write_text(dir / "SRC/SUB/B.TXT", "beta");
        auto r = run_vex({c.word, "-r", "ARC", "SRC"}, dir.path());
        const std::string w = c.word;
        EXPECT_EQ(r.code, 0) << w << r.out;
        EXPECT_EQ(file_exists(dir / "SRC/A.TXT"), !c.sources_go) << w;
        EXPECT_EQ(file_exists(dir / "SRC/SUB"), !c.dirs_go) << w;
        // Listing the archive afterwards shows that the nested file was stored under its path.
        // Without this, a move that removed its sources and stored nothing would pass the checks
        // above.
        r = run_vex({"v", "ARC"}, dir.path());
        EXPECT_NE(r.out.find("\n SRC\\SUB\\B.TXT\n"), std::string::npos) << w << r.out;
    }
    // F freshens: a newer file replaces its entry, a file not in the archive stays out.
    ScratchDir dir;
    write_text(dir / "A.TXT", "alpha");
    ASSERT_EQ(run_vex({"a", "ARC", "A.TXT"}, dir.path()).code, 0);
    write_text(dir / "A.TXT", "newer alpha");
    write_text(dir / "B.TXT", "beta");
    // Both times, access and modification, are set an hour ahead. The two versions of A.TXT are
    // written almost at the same moment, so without this step the second might not count as newer
    // than the entry, and freshening would skip it.
    struct timeval later[2] = {{time(nullptr) + 3600, 0}, {time(nullptr) + 3600, 0}};
    ASSERT_EQ(utimes((dir / "A.TXT").c_str(), later), 0);
    auto r = run_vex({"fresh", "ARC", "*.TXT"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    r = run_vex({"p", "ARC", "A.TXT"}, dir.path());
    EXPECT_NE(r.out.find("\n\nnewer alpha"), std::string::npos) << r.out;
    r = run_vex({"l", "ARC"}, dir.path());
    // B.TXT matches the mask *.TXT and is on disk, so its absence from the listing comes from the
    // freshen rule and not from the mask.
    EXPECT_EQ(r.out.find("B.TXT"), std::string::npos) << r.out;
}

}  // namespace
