// Extract, test and print end to end: golden archives, round trips through our own
// packer, output rules, prompts and damage.
#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/names.h"
#include "frame/options.h"
#include "frame/state.h"
#include "ui/message.h"
#include "host/host.h"
#include "support/archive_builder.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testing_support;

namespace {

bool ScratchDirListIsEmpty(const std::string& path)
{
    DIR* d = opendir(path.c_str());
    if (!d)
        return true;
    int n = 0;
    while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            n++;
    closedir(d);
    return n == 0;
}

TEST(Extract, DifferentialArchivesTestClean)
{
    ScratchDir dir;
    for (const char* a : {"rnd-plain20.vex", "rnd-solid20.vex", "rnd-paged20.vex"}) {
        auto r = run_vex({"t", data_path(std::string("golden/random/") + a)}, dir.path());
        EXPECT_EQ(r.code, 0) << a << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
        EXPECT_NE(r.out.find("全通过"), std::string::npos) << a;
    }
}

TEST(Extract, GoldenArchivesGiveTheirInputs)
{
    struct Case {
        const char* archive;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"THREE-M3.VEX", {"play.txt", "page.html", "tiny.txt"}},
        {"THREE-M5-SOLID.VEX", {"play.txt", "page.html", "tiny.txt"}},
        {"MIXED-M2-SOLID.VEX", {"voice.wav", "random.bin", "empty.bin", "fax.bin"}},
        {"STORED-M0.VEX", {"tiny.txt", "runs.bin"}},
        {"REFILL-M1-SOLID.VEX", {"refill1.bin", "refill2.bin", "refill3.txt"}},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        auto r = run_vex({"x", data_path(std::string("golden/archives/") + c.archive)}, dir.path());
        ASSERT_EQ(r.code, 0) << c.archive << r.out;
        for (auto f : c.files) {
            std::string upper = f;
            for (auto& ch : upper)
                ch = char(toupper(static_cast<unsigned char>(ch)));
            EXPECT_EQ(read_bytes(dir / upper), read_bytes(data_path("golden/in/" + f))) << c.archive << " " << f;
        }
    }
}

TEST(Extract, RoundTripEveryLevelSolidAndNot)
{
    const std::vector<std::string> files = {"alice29.txt", "fields.c", "grammar.lsp", "xargs.1", "cp.html", "sum"};
    for (int level = 0; level <= 5; level++) {
        for (bool solid : {false, true}) {
            ScratchDir dir;
            for (auto& f : files)
                write_bytes(dir / f, read_bytes(data_path("corpus/" + f)));
            std::vector<std::string> args = {"a", "-m" + std::to_string(level), "R"};
            if (solid)
                args.insert(args.begin() + 1, "-s");
            args.insert(args.end(), files.begin(), files.end());
            auto r = run_vex(args, dir.path());
            ASSERT_EQ(r.code, 0) << r.out;
            ScratchDir out;
            r = run_vex({"x", dir / "R.VEX"}, out.path());
            ASSERT_EQ(r.code, 0) << "level " << level << " solid " << solid << r.out;
            // Each file comes back under its own name.
            EXPECT_EQ(out.list(), (std::vector<std::string>{"alice29.txt", "cp.html", "fields.c", "grammar.lsp",
                                                            "sum", "xargs.1"}));
            for (auto& f : files)
                EXPECT_EQ(read_bytes(out / f), read_bytes(data_path("corpus/" + f)))
                    << "level " << level << " solid " << solid << " " << f;
        }
    }
}

std::vector<uint8_t> archive_with_dirs()
{
    ArchiveBuilder b;
    b.marker();
    b.main_header(0);
    auto d = ArchiveBuilder::directory("DIR");
    b.file(d);
    b.file(ArchiveBuilder::stored("DIR\\A.TXT", "alpha"));
    b.file(ArchiveBuilder::stored("B.TXT", "beta"));
    return b.bytes;
}

TEST(Extract, PathsOfXAndE)
{
    ScratchDir dir;
    write_bytes(dir / "D.VEX", archive_with_dirs());
    auto r = run_vex({"x", "D.VEX"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_text(dir / "DIR/A.TXT"), "alpha");
    EXPECT_EQ(read_text(dir / "B.TXT"), "beta");
    EXPECT_NE(r.out.find("正在创建    DIR"), std::string::npos) << r.out;

    ScratchDir e;
    write_bytes(e / "D.VEX", archive_with_dirs());
    r = run_vex({"e", "D.VEX", "OUT\\"}, e.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_text(e / "OUT/A.TXT"), "alpha");
    EXPECT_FALSE(file_exists(e / "OUT/DIR"));

    // A mask with a directory selects that directory's files only.
    ScratchDir m;
    write_bytes(m / "D.VEX", archive_with_dirs());
    r = run_vex({"x", "D.VEX", "DIR\\*.*"}, m.path());
    EXPECT_TRUE(file_exists(m / "DIR/A.TXT"));
    EXPECT_FALSE(file_exists(m / "B.TXT"));

    // T of a directory entry ends its line with Ok.
    r = run_vex({"t", "D.VEX"}, m.path());
    EXPECT_NE(r.out.find("正在测试    DIR"), std::string::npos);
    EXPECT_NE(r.out.find(" Ok"), std::string::npos) << r.out;
}

TEST(Extract, PrintWritesTheDataAsStored)
{
    ScratchDir dir;
    write_bytes(dir / "D.VEX", archive_with_dirs());
    auto r = run_vex({"p", "D.VEX", "B.TXT"}, dir.path());
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("------ 正在打印 B.TXT\n\nbeta"), std::string::npos) << r.out;
}

TEST(Extract, OverwriteRules)
{
    ScratchDir dir;
    write_bytes(dir / "D.VEX", archive_with_dirs());
    write_text(dir / "B.TXT", "old");
    // End of input answers quit: exit 255, the old file intact.
    auto r = run_vex({"x", "D.VEX", "B.TXT"}, dir.path());
    EXPECT_EQ(r.code, 255) << r.out;
    EXPECT_EQ(read_text(dir / "B.TXT"), "old");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"B.TXT", "D.VEX"}));
    // -o- skips, -y and the answer 是 overwrite.
    r = run_vex({"x", "-o-", "D.VEX", "B.TXT"}, dir.path());
    EXPECT_EQ(read_text(dir / "B.TXT"), "old");
    r = run_vex({"x", "D.VEX", "B.TXT"}, dir.path(), {}, "是");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_text(dir / "B.TXT"), "beta");
    write_text(dir / "B.TXT", "old");
    r = run_vex({"x", "-y", "D.VEX", "B.TXT"}, dir.path());
    EXPECT_EQ(read_text(dir / "B.TXT"), "beta");
    // A read-only file is never overwritten.
    write_text(dir / "B.TXT", "old");
    chmod((dir / "B.TXT").c_str(), 0444);
    r = run_vex({"x", "-o+", "D.VEX", "B.TXT"}, dir.path());
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(read_text(dir / "B.TXT"), "old");
    EXPECT_NE(r.out.find("无法进行创建"), std::string::npos);
}

// The overwrite question answered from a pipe by Latin initials: y yes, n no, a all, r
// rename, q quit, in either case.
TEST(Extract, OverwritePromptTakesLatinAnswersFromAPipe)
{
    struct Case {
        std::string input;
        int code;
        const char* one;  // ONE.TXT afterwards
        const char* two;  // TWO.TXT afterwards
        int questions;    // how often the question was asked
    };
    const Case cases[] = {
        {"y\ny\n", 0, "one new", "two new", 2},
        {"Yy", 0, "one new", "two new", 2},
        {"n\ny\n", 0, "one old", "two new", 2},
        {"N\nn\n", 1, "one old", "two old", 2},  // nothing extracted
        {"a\n", 0, "one new", "two new", 1},
        {"q\n", 255, "one old", "two old", 1},
        {"Q", 255, "one old", "two old", 1},
        {"y\nq\n", 255, "one new", "two old", 2},
        {"r\nNEW.TXT\ny\n", 0, "one old", "two new", 2},
    };
    ArchiveBuilder b;
    b.marker();
    b.main_header(0);
    b.file(ArchiveBuilder::stored("ONE.TXT", "one new"));
    b.file(ArchiveBuilder::stored("TWO.TXT", "two new"));
    for (const auto& c : cases) {
        ScratchDir dir;
        write_bytes(dir / "D.VEX", b.bytes);
        write_text(dir / "ONE.TXT", "one old");
        write_text(dir / "TWO.TXT", "two old");
        auto r = run_vex({"x", "D.VEX"}, dir.path(), {}, c.input);
        EXPECT_EQ(r.code, c.code) << c.input << r.out;
        EXPECT_EQ(read_text(dir / "ONE.TXT"), c.one) << c.input;
        EXPECT_EQ(read_text(dir / "TWO.TXT"), c.two) << c.input;
        int asked = 0;
        for (size_t at = 0; (at = r.out.find("覆盖文件", at)) != std::string::npos; at++)
            asked++;
        EXPECT_EQ(asked, c.questions) << c.input << r.out;
        if (c.input[0] == 'r') {
            EXPECT_EQ(read_text(dir / "NEW.TXT"), "one new") << r.out;
        }
    }
}

TEST(Extract, DamageAndVersions)
{
    ScratchDir dir;
    ArchiveBuilder b;
    b.marker();
    b.main_header(0);
    auto bad = ArchiveBuilder::stored("BAD.TXT", "payload");
    bad.crc ^= 1;
    b.file(bad);
    auto old = ArchiveBuilder::stored("OLDVER.TXT", "x");
    old.unp_ver = 10;
    b.file(old);
    write_bytes(dir / "D.VEX", b.bytes);
    auto r = run_vex({"t", "D.VEX"}, dir.path());
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_NE(r.out.find("BAD.TXT         : CRC 失败了"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("OLDVER.TXT: 用不知道的方法"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("全通过"), std::string::npos);
    // A damaged header is skipped and counts as an error; a cut archive too.
    ArchiveBuilder h;
    h.marker();
    h.main_header(0);
    auto wrong = ArchiveBuilder::stored("W.TXT", "abc");
    wrong.wrong_crc = true;
    h.file(wrong);
    write_bytes(dir / "H.VEX", h.bytes);
    r = run_vex({"x", "H.VEX"}, dir.path());
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_FALSE(file_exists(dir / "W.TXT"));
    auto cut = archive_with_dirs();
    cut.resize(cut.size() - 3);
    write_bytes(dir / "C.VEX", cut);
    r = run_vex({"t", "C.VEX"}, dir.path());
    EXPECT_EQ(r.code, 3) << r.out;
}

// A file that fails its checksum never replaces the file it would overwrite: the old file
// stays, the failed output is removed and the CRC line and its log entry say that the old
// file was kept. A file that did not exist before is kept, so a damaged archive still
// yields what can be read.
TEST(Extract, FailedChecksumNeverReplacesAnExistingFile)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;   // before the archive name
        const char* crc_line;            // of OLD.TXT
        const char* log_text;
    };
    const Case cases[] = {
        {"damaged data, x", {"x", "-o+"}, "OLD.TXT         : CRC 失败了  原文件保持不变", "CRC 失败了  原文件保持不变"},
        {"damaged data, e -y", {"e", "-y"}, "OLD.TXT         : CRC 失败了  原文件保持不变", "CRC 失败了  原文件保持不变"},
        {"wrong password", {"x", "-o+", "-pwrong"},
         "被加密了的文件:  CRC 检验失败在 OLD.TXT (是不是密码不正确呀?)  原文件保持不变",
         "CRC 检验失败 (是不是密码不正确？)  原文件保持不变"},
    };
    const std::string text = read_text(data_path("corpus/fields.c"));
    for (const auto& c : cases) {
        ScratchDir dir;
        bool cipher = c.args.back() == "-pwrong";
        if (cipher) {
            write_text(dir / "OLD.TXT", text);
            write_text(dir / "NEW.TXT", text);
            ASSERT_EQ(run_vex({"a", "-pright", "D", "OLD.TXT", "NEW.TXT"}, dir.path()).code, 0);
        } else {
            ArchiveBuilder b;
            b.marker();
            b.main_header(0);
            for (const char* name : {"OLD.TXT", "NEW.TXT"}) {
                auto f = ArchiveBuilder::stored(name, text);
                f.data[10] ^= 0x55;  // the stored bytes no longer match their CRC
                b.file(f);
            }
            write_bytes(dir / "D.VEX", b.bytes);
        }
        // Errors are logged: VEX.CFG with the log switched on.
        Options o;
        o.log_errors = 1;
        auto record = encode_config(o);
        ScratchDir out;
        std::filesystem::create_directories(out / ".vexhome");
        write_bytes(out / ".vexhome/VEX.CFG", std::vector<uint8_t>(record.begin(), record.end()));
        write_text(out / "OLD.TXT", "the good old file");
        auto args = c.args;
        args.push_back(dir / "D.VEX");
        auto r = run_vex(args, out.path());
        EXPECT_EQ(r.code, 3) << c.what << r.out;
        EXPECT_NE(r.out.find(c.crc_line), std::string::npos) << c.what << r.out;
        EXPECT_EQ(read_text(out / "OLD.TXT"), "the good old file") << c.what;
        // The new file is kept with what could be read; no temporary name is left.
        EXPECT_EQ(out.list(), (std::vector<std::string>{".vexhome", "NEW.TXT", "OLD.TXT"})) << c.what;
        EXPECT_EQ(read_text(out / "NEW.TXT").size(), text.size()) << c.what;
        std::string log = gb2312_to_utf8(read_text(out / ".vexhome/VEX.LOG"));
        EXPECT_NE(log.find(std::string("OLD.TXT      ") + c.log_text + "\r\n"), std::string::npos) << c.what << log;
        EXPECT_EQ(log.find(std::string("NEW.TXT      ") + c.log_text), std::string::npos) << c.what << log;
        EXPECT_NE(log.find("NEW.TXT      CRC"), std::string::npos) << c.what << log;
    }
}

// Processes that log at the same time each keep their lines: the log is appended to, never
// truncated or written over by another process's seek.
TEST(Extract, ConcurrentProcessesKeepEveryLogLine)
{
    ScratchDir dir;
    ArchiveBuilder b;
    b.marker();
    b.main_header(0);
    constexpr int files = 50;
    for (int i = 0; i < files; ++i) {
        auto f = ArchiveBuilder::stored("BAD" + std::to_string(i) + ".TXT", std::string(300, 'x'));
        f.data[10] ^= 0x55;
        b.file(f);
    }
    constexpr int processes = 20;
    for (int i = 0; i < processes; ++i)
        write_bytes(dir / ("D" + std::to_string(i) + ".VEX"), b.bytes);
    Options o;
    o.log_errors = 1;
    auto record = encode_config(o);
    std::filesystem::create_directories(dir / ".vexhome");
    write_bytes(dir / ".vexhome/VEX.CFG", std::vector<uint8_t>(record.begin(), record.end()));
    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i)
        children.push_back(spawn_vex({"t", "D" + std::to_string(i) + ".VEX"}, dir.path()));
    for (pid_t p : children) {
        int status = 0;
        ASSERT_EQ(waitpid(p, &status, 0), p);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    }
    std::string log = gb2312_to_utf8(read_text(dir / ".vexhome/VEX.LOG"));
    for (int i = 0; i < processes; ++i) {
        std::string heading = "D" + std::to_string(i) + ".VEX\r\n";
        EXPECT_NE(log.find(heading), std::string::npos) << heading << log;
    }
    size_t lines = 0;
    for (size_t at = log.find("  CRC"); at != std::string::npos; at = log.find("  CRC", at + 1))
        ++lines;
    EXPECT_EQ(lines, size_t(processes * files));
}

TEST(Extract, NotAnArchiveAndNothingMatched)
{
    ScratchDir dir;
    write_text(dir / "N.VEX", "plain text");
    auto r = run_vex({"x", "N.VEX"}, dir.path());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("不是 VEX 的压缩包!"), std::string::npos);
    write_bytes(dir / "D.VEX", archive_with_dirs());
    r = run_vex({"x", "D.VEX", "NOPE.TXT"}, dir.path());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("没有文件"), std::string::npos) << r.out;
}

// A pack size of 2 GB or more counts down like an unsigned number: the read channel reads
// the data there is, the file checks out, and the walk reports the archive cut short.
TEST(Extract, PackSizeOfTwoGigabytesOrMore)
{
    const std::string content(100, 'p');
    ScratchDir dir;
    ArchiveBuilder fresh;
    fresh.marker();
    fresh.main_header(0);
    auto big = ArchiveBuilder::stored("BIG.TXT", content);
    big.pack_size = 0x80000005u;
    fresh.file(big);
    ArchiveBuilder old;
    old.old_main(0);
    old.old_file("BIG.TXT", content);
    old.bytes[7] = 0x05;   // pack_size 0x80000005
    old.bytes[10] = 0x80;
    for (const auto& [name, bytes] : {std::pair{"NEW.VEX", fresh.bytes}, std::pair{"OLD.VEX", old.bytes}}) {
        write_bytes(dir / name, bytes);
        auto r = run_vex({"t", name}, dir.path());
        EXPECT_EQ(r.code, 3) << name << r.out;
        EXPECT_NE(r.out.find("正在测试    BIG.TXT"), std::string::npos) << name << r.out;
        EXPECT_EQ(r.out.find("CRC 失败了"), std::string::npos) << name << r.out;
        EXPECT_NE(r.out.find("压缩包文件尾部信息异常"), std::string::npos) << name << r.out;
    }
}

TEST(Extract, SolidSelectionDecodesEarlierFilesQuietly)
{
    ScratchDir dir;
    for (const char* f : {"alice29.txt", "fields.c", "xargs.1"})
        write_bytes(dir / f, read_bytes(data_path(std::string("corpus/") + f)));
    auto r = run_vex({"a", "-s", "S", "alice29.txt", "fields.c", "xargs.1"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    ScratchDir out;
    // The solid order puts names by extension: xargs.1, fields.c, alice29.txt. The mask
    // matches without regard to case; the file comes back under its stored name.
    r = run_vex({"x", dir / "S.VEX", "ALICE29.TXT"}, out.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("忽略文件    xargs.1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("忽略文件    fields.c"), std::string::npos) << r.out;
    EXPECT_EQ(out.list(), (std::vector<std::string>{"alice29.txt"}));
    EXPECT_EQ(read_bytes(out / "alice29.txt"), read_bytes(data_path("corpus/alice29.txt")));
}

} // namespace

namespace {

TEST(ExtractSafety, StoredNamesNeverLeaveTheDestination)
{
    ScratchDir dir;
    ArchiveBuilder b;
    b.marker();
    b.main_header(0);
    b.file(ArchiveBuilder::stored("..\\..\\ESCAPE1.TXT", "1"));
    b.file(ArchiveBuilder::stored("C:\\ESCAPE2.TXT", "2"));
    b.file(ArchiveBuilder::stored("\\ESCAPE3.TXT", "3"));
    b.file(ArchiveBuilder::stored("A\\..\\..\\ESCAPE4.TXT", "4"));
    b.file(ArchiveBuilder::stored("LINK\\ESCAPE5.TXT", "5"));
    write_bytes(dir / "EVIL.VEX", b.bytes);
    mkdir((dir / "OUT").c_str(), 0777);
    mkdir((dir / "ELSEWHERE").c_str(), 0777);
    ASSERT_EQ(symlink((dir / "ELSEWHERE").c_str(), (dir / "OUT/LINK").c_str()), 0);
    auto r = run_vex({"x", dir / "EVIL.VEX"}, dir / "OUT");
    EXPECT_EQ(r.code, 1) << r.out;
    // Reduced to paths below the destination.
    EXPECT_EQ(read_text(dir / "OUT/ESCAPE1.TXT"), "1");
    EXPECT_EQ(read_text(dir / "OUT/ESCAPE2.TXT"), "2");
    EXPECT_EQ(read_text(dir / "OUT/ESCAPE3.TXT"), "3");
    EXPECT_EQ(read_text(dir / "OUT/A/ESCAPE4.TXT"), "4");
    // Through a symbolic link: refused.
    EXPECT_TRUE(ScratchDirListIsEmpty(dir / "ELSEWHERE"));
    EXPECT_NE(r.out.find("无法进行创建"), std::string::npos);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"ELSEWHERE", "EVIL.VEX", "OUT"}));
}

} // namespace

namespace {

TEST(ExtractOld, OldMethodArchivesTestClean)
{
    ScratchDir dir;
    for (const char* a : {"rnd-plain15.vex", "rnd-solid15.vex"}) {
        auto r = run_vex({"t", data_path(std::string("golden/random/") + a)}, dir.path());
        EXPECT_EQ(r.code, 0) << a << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
        EXPECT_NE(r.out.find("全通过"), std::string::npos) << a;
    }
}

TEST(ExtractOld, OldFormatStoredFilesCheckTheirSixteenBitSum)
{
    ScratchDir dir;
    ArchiveBuilder b;
    b.old_main(0);
    b.old_file("ONE.TXT", "the first file");
    b.old_file("TWO.TXT", "and the second");
    write_bytes(dir / "OLD.VEX", b.bytes);
    auto r = run_vex({"x", "OLD.VEX"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_text(dir / "TWO.TXT"), "and the second");
    // A damaged byte of data shows as a checksum failure.
    auto bad = b.bytes;
    bad.back() ^= 0x20;
    write_bytes(dir / "BAD.VEX", bad);
    r = run_vex({"t", "BAD.VEX"}, dir.path());
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_NE(r.out.find("TWO.TXT         : CRC 失败了"), std::string::npos) << r.out;
}

} // namespace

#include "services/crypt.h"

namespace {

// Stored files enciphered with the old generations: the read channel deciphers them with
// the generation their unpack version names.
TEST(ExtractOld, OldCiphersDecipherStoredFiles)
{
    const std::string content = "old secrets, kept for years in an archive";
    ScratchDir dir;
    // 1.x format, version byte 2 (unpack version 13): the 1.3 cipher.
    {
        std::vector<uint8_t> data(content.begin(), content.end());
        CipherState cs;
        SetPasswordKeys(cs, "key");
        OldCipher(cs, data.data(), data.size(), 1);
        ArchiveBuilder b;
        b.old_main(0);
        b.u32(uint32_t(data.size()));
        b.u32(uint32_t(content.size()));
        b.u16(uint16_t(checksum(0, content.data(), content.size(), CHECKSUM_OLD)));
        b.u16(uint16_t(21 + 6));
        b.u32(0);
        b.u8(0x20);
        b.u8(0x04);  // encrypted
        b.u8(2);
        b.u8(6);
        b.u8(0);
        b.raw("OLD.13");
        b.raw(data);
        write_bytes(dir / "O13.VEX", b.bytes);
    }
    // 2.0 format, unpack version 15: the 1.5 cipher.
    {
        std::vector<uint8_t> data(content.begin(), content.end());
        CipherState cs;
        SetPasswordKeys(cs, "key");
        OldCipher(cs, data.data(), data.size(), 2);
        ArchiveBuilder b;
        b.marker();
        b.main_header(0);
        auto f = ArchiveBuilder::stored("OLD.15", content);
        f.data = data;
        f.unp_ver = 15;
        f.flags |= 0x04;
        b.file(f);
        write_bytes(dir / "O15.VEX", b.bytes);
    }
    for (const char* a : {"O13.VEX", "O15.VEX"}) {
        auto r = run_vex({"x", "-pkey", a}, dir.path());
        EXPECT_EQ(r.code, 0) << a << r.out;
    }
    EXPECT_EQ(read_text(dir / "OLD.13"), content);
    EXPECT_EQ(read_text(dir / "OLD.15"), content);
}

} // namespace

namespace {

TEST(Extract, FreshenAndUpdateOnExtraction)
{
    ScratchDir dir;
    write_bytes(dir / "D.VEX", archive_with_dirs());
    // -f: a file absent from the disk is not extracted; -u: it is.
    auto r = run_vex({"x", "-f", "D.VEX", "B.TXT"}, dir.path());
    EXPECT_FALSE(file_exists(dir / "B.TXT")) << r.out;
    EXPECT_EQ(r.out.find("忽略文件"), std::string::npos) << r.out;
    r = run_vex({"x", "-u", "D.VEX", "B.TXT"}, dir.path());
    EXPECT_EQ(read_text(dir / "B.TXT"), "beta") << r.out;
    // With either, an existing file of the same or a newer date is left alone.
    write_text(dir / "B.TXT", "newer");
    r = run_vex({"x", "-u", "-y", "D.VEX", "B.TXT"}, dir.path());
    EXPECT_EQ(read_text(dir / "B.TXT"), "newer") << r.out;
    r = run_vex({"x", "-f", "-y", "D.VEX", "B.TXT"}, dir.path());
    EXPECT_EQ(read_text(dir / "B.TXT"), "newer") << r.out;
}

// The dates compare as unsigned DOS date-times on both sides of 2044: an entry dated 2050
// is newer than a disk file dated 2030 and replaces it; an entry dated 2030 leaves a disk
// file dated 2050 alone.
TEST(Extract, FreshenAndUpdateCompareDatesAcross2044)
{
    auto dos = [](int year) { return uint32_t(year - 1980) << 25 | 6u << 21 | 15u << 16 | 12u << 11; };
    auto unix_time = [](int year) {
        tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = 5;
        t.tm_mday = 15;
        t.tm_hour = 12;
        t.tm_isdst = -1;
        return mktime(&t);
    };
    struct Case {
        int archived, on_disk;
        bool replaced;
    };
    const Case cases[] = {{2050, 2030, true}, {2030, 2050, false}, {2050, 2049, true}, {2043, 2045, false}};
    for (const char* sw : {"-u", "-f"}) {
        for (const Case& c : cases) {
            ScratchDir dir;
            ArchiveBuilder b;
            b.marker();
            b.main_header(0);
            auto f = ArchiveBuilder::stored("F.TXT", "archived");
            f.ftime = dos(c.archived);
            b.file(f);
            write_bytes(dir / "D.VEX", b.bytes);
            write_text(dir / "F.TXT", "on disk");
            timespec ts[2] = {{unix_time(c.on_disk), 0}, {unix_time(c.on_disk), 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, (dir / "F.TXT").c_str(), ts, 0), 0);
            auto r = run_vex({"x", sw, "-y", "D.VEX"}, dir.path());
            EXPECT_EQ(read_text(dir / "F.TXT"), c.replaced ? "archived" : "on disk")
                << sw << " " << c.archived << " " << c.on_disk << "\n" << r.out;
        }
    }
}

} // namespace

namespace {

// A reader of P that goes away ends the command quietly: the file it cut short is no CRC
// failure and the exit status is 0, for stored and packed files, one or several, solid or
// not.
TEST(Extract, PrintStopsQuietlyWhenTheReaderGoesAway)
{
    struct Case {
        const char* what;
        std::vector<std::string> add;    // switches of the add command
        std::vector<std::string> print;  // the files to print (none: all)
    };
    const Case cases[] = {
        {"packed file", {}, {"BIG.TXT"}},
        {"stored file", {"-m0"}, {"BIG.TXT"}},
        {"several packed files", {}, {}},
        {"several stored files", {"-m0"}, {}},
        {"solid archive", {"-s"}, {}},
    };
    auto text = read_bytes(data_path("corpus/alice29.txt"));
    for (const auto& c : cases) {
        ScratchDir dir;
        std::vector<uint8_t> big, other;
        for (int i = 0; i < 8; i++) {
            big.insert(big.end(), text.begin(), text.end());
            other.insert(other.end(), text.rbegin(), text.rend());
        }
        write_bytes(dir / "BIG.TXT", big);
        write_bytes(dir / "OTHER.TXT", other);
        std::vector<std::string> add = {"a"};
        add.insert(add.end(), c.add.begin(), c.add.end());
        add.insert(add.end(), {"P", "BIG.TXT", "OTHER.TXT"});
        ASSERT_EQ(run_vex(add, dir.path()).code, 0) << c.what;
        std::string files;
        for (auto& f : c.print)
            files += " " + f;
        std::string cmd = "cd '" + dir.path() + "' && bash -c 'set -o pipefail; LANG=C.UTF-8 VEX_HOME=.vexhome \"" +
                          std::string(VEX_BINARY) + "\" p P.VEX" + files + " 2> messages | head -c 100 > /dev/null'";
        int status = system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.what;
        std::string messages = read_text(dir / "messages");
        EXPECT_EQ(messages.find("CRC"), std::string::npos) << c.what << messages;
        EXPECT_EQ(messages.find("磁盘写错误"), std::string::npos) << c.what << messages;
        // The messages went to standard error; the cut print ends without a summary.
        EXPECT_NE(messages.find("正在打印 BIG.TXT"), std::string::npos) << c.what << messages;
        EXPECT_EQ(messages.find("全通过"), std::string::npos) << c.what << messages;
    }
}

} // namespace
