// Stored names meet the host: every form of escape out of the destination for X and E,
// from a destination argument and from inside the destination, and names holding control
// bytes through every command that shows them.
#include "support/archive_builder.h"
#include "support/test_support.h"
#include "services/crypt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace testing_support;

namespace {

struct EscapeCase {
    const char* stored;
    bool directory;
    const char* with_paths;     // what X makes of it below the destination; nullptr: refused
    const char* without_paths;  // what E makes of it; nullptr: refused or not created
};

const EscapeCase escape_cases[] = {
    {"A/../../E1.TXT", false, "A/E1.TXT", "E1.TXT"},
    {"../../E2.TXT", false, "E2.TXT", "E2.TXT"},
    {"/E3.TXT", false, "E3.TXT", "E3.TXT"},
    {"\\E4.TXT", false, "E4.TXT", "E4.TXT"},
    {"C:/E5.TXT", false, "E5.TXT", "E5.TXT"},
    {"B\\..//..\\/E6.TXT", false, "B/E6.TXT", "E6.TXT"},
    {"C/./../E7.TXT", false, "C/E7.TXT", "E7.TXT"},
    {"//../..", false, nullptr, nullptr},
    {"..", false, nullptr, nullptr},
    {"./", false, nullptr, nullptr},
    {"/", false, nullptr, nullptr},
    {"C:\\..\\/.", false, nullptr, nullptr},
    {"T/..", false, "T", "T"},
    {"LINK/E8.TXT", false, nullptr, "E8.TXT"},
    {"LINK\\E9.TXT", false, nullptr, "E9.TXT"},
    // Names keep their case: `link` is a directory of its own beside the link `LINK`.
    {"link/E10.TXT", false, "link/E10.TXT", "E10.TXT"},
    {"G/H/../../../E11.TXT", false, "G/H/E11.TXT", "E11.TXT"},
    {"../../DIR1", true, "DIR1/", nullptr},
    {"LINK/DIR2", true, nullptr, nullptr},
    {"/../", true, nullptr, nullptr},
};

std::vector<uint8_t> escape_archive()
{
    ArchiveBuilder b;
    b.marker();
    b.main_header(0);
    int n = 0;
    for (const auto& c : escape_cases) {
        auto f = c.directory ? ArchiveBuilder::directory(c.stored)
                             : ArchiveBuilder::stored(c.stored, "file " + std::to_string(n));
        b.file(f);
        n++;
    }
    return b.bytes;
}

TEST(StoredNames, NoFormOfEscapeLeavesTheDestination)
{
    struct Run {
        const char* command;
        bool from_inside;  // run in the destination with the archive named by ../
    };
    for (const Run& run : {Run{"x", false}, Run{"x", true}, Run{"e", false}, Run{"e", true}}) {
        const std::string what = std::string(run.command) + (run.from_inside ? " from inside" : " into OUT/");
        ScratchDir root;
        write_bytes(root / "ARC.VEX", escape_archive());
        std::filesystem::create_directories(root / "P/Q/OUT");
        mkdir((root / "ELSEWHERE").c_str(), 0777);
        ASSERT_EQ(symlink((root / "ELSEWHERE").c_str(), (root / "P/Q/OUT/LINK").c_str()), 0);
        RunResult r = run.from_inside ? run_vex({run.command, "../../../ARC.VEX"}, root / "P/Q/OUT")
                                      : run_vex({run.command, "ARC.VEX", "P/Q/OUT/"}, root.path());
        // The refused names are errors.
        EXPECT_EQ(r.code, 1) << what << r.out;
        EXPECT_NE(r.out.find("无法进行创建"), std::string::npos) << what << r.out;

        std::set<std::string> want = {"ARC.VEX", "ELSEWHERE/", "P/", "P/Q/", "P/Q/OUT/", "P/Q/OUT/LINK@"};
        int n = 0;
        for (const auto& c : escape_cases) {
            const char* made = run.command[0] == 'x' ? c.with_paths : c.without_paths;
            if (made) {
                std::string rel = made;
                // The directories on the way.
                for (size_t s = rel.find('/'); s != std::string::npos && s + 1 < rel.size(); s = rel.find('/', s + 1))
                    want.insert("P/Q/OUT/" + rel.substr(0, s + 1));
                want.insert("P/Q/OUT/" + rel);
                if (!c.directory && file_exists(root / ("P/Q/OUT/" + rel))) {
                    EXPECT_EQ(read_text(root / ("P/Q/OUT/" + rel)), "file " + std::to_string(n)) << what << " " << c.stored;
                }
            }
            n++;
        }
        EXPECT_EQ(tree_below(root.path()), want) << what << r.out;
    }
}

}  // namespace

namespace {

// A name stored with `/` is the same path as with `\`: the short listing shows its last
// part, and a mask with a directory selects it.
TEST(StoredNames, SlashSeparatesInListingsAndMasks)
{
    ScratchDir dir;
    ArchiveBuilder b;
    b.marker();
    b.main_header(0);
    b.file(ArchiveBuilder::stored("DIR/SUB/A.TXT", "alpha"));
    b.file(ArchiveBuilder::stored("DIR/B.TXT", "beta"));
    write_bytes(dir / "S.VEX", b.bytes);
    auto r = run_vex({"l", "S.VEX"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("\n A.TXT    "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n B.TXT    "), std::string::npos) << r.out;
    r = run_vex({"x", "S.VEX", "DIR\\SUB\\*.*"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_text(dir / "DIR/SUB/A.TXT"), "alpha");
    EXPECT_FALSE(file_exists(dir / "DIR/B.TXT"));
    r = run_vex({"e", "S.VEX", "dir/b.txt", "OUT/"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_text(dir / "OUT/B.TXT"), "beta");
}

}  // namespace

namespace {

// A name that would retitle the window, clear the screen, ring, forge lines and hold a C1
// control (U+009B, the one-byte CSI) in UTF-8.
const std::string hostile = std::string("A\x1b[2JB\x07") + "C\rD\nE\x7f" + "F\tG\xc2\x9b" + "H.TXT";
const std::string hostile_shown = "A←[2JB•C♪D◙E⌂F○G?H.TXT";
const std::string retitle = std::string("DIR\\Z\x1b]0;OWNED\x07") + ".TXT";
const std::string retitle_shown = "Z←]0;OWNED•.TXT";

// Nothing in the output acts on the terminal: no byte below 0x20 but the line feeds of
// the program's own lines, no DEL, no C1 control.
void expect_inert(const std::string& out, const std::string& what)
{
    for (size_t i = 0; i < out.size(); i++) {
        uint8_t b = uint8_t(out[i]);
        if (b < 0x20) {
            EXPECT_EQ(b, '\n') << what << ": byte " << int(b) << " at " << i << "\n" << out;
        }
        EXPECT_NE(b, 0x7F) << what << " at " << i;
        if (b == 0xC2 && i + 1 < out.size()) {
            EXPECT_FALSE(uint8_t(out[i + 1]) >= 0x80 && uint8_t(out[i + 1]) <= 0x9F) << what << " at " << i;
        }
    }
}

std::vector<uint8_t> hostile_archive(bool encrypted = false)
{
    ArchiveBuilder b;
    b.marker();
    b.main_header(0);
    for (const std::string& name : {hostile, retitle}) {
        const std::string content = "contents of a file with a hostile name";
        auto f = ArchiveBuilder::stored(name, content);
        if (encrypted) {
            CipherState cs;
            SetPasswordKeys(cs, "key");
            OldCipher(cs, f.data.data(), f.data.size(), 2);
            f.unp_ver = 15;
            f.flags |= 0x04;
        }
        b.file(f);
    }
    return b.bytes;
}

TEST(StoredNames, ControlBytesOfNamesNeverReachTheTerminal)
{
    struct Case {
        std::vector<std::string> args;
        std::string shown_first, shown_second;  // how each name appears
    };
    const Case cases[] = {
        {{"l", "H.VEX"}, hostile_shown, retitle_shown},
        {{"v", "H.VEX"}, hostile_shown, "DIR\\" + retitle_shown},
        {{"t", "H.VEX"}, hostile_shown, "DIR\\" + retitle_shown},
        {{"x", "H.VEX", "OUT/"}, "OUT\\" + hostile_shown, "OUT\\DIR\\" + retitle_shown},
        {{"e", "H.VEX", "FLAT/"}, "FLAT\\" + hostile_shown, "FLAT\\" + retitle_shown},
    };
    ScratchDir dir;
    write_bytes(dir / "H.VEX", hostile_archive());
    for (const auto& c : cases) {
        auto r = run_vex(c.args, dir.path());
        EXPECT_EQ(r.code, 0) << c.args[0] << r.out;
        expect_inert(r.out, c.args[0]);
        EXPECT_NE(r.out.find(c.shown_first), std::string::npos) << c.args[0] << r.out;
        EXPECT_NE(r.out.find(c.shown_second), std::string::npos) << c.args[0] << r.out;
    }
    // The files have their names as stored.
    EXPECT_TRUE(file_exists(dir / ("OUT/" + hostile)));
    EXPECT_TRUE(file_exists(dir / "OUT/DIR/Z\x1b]0;OWNED\x07.TXT"));
    EXPECT_TRUE(file_exists(dir / ("FLAT/" + hostile)));

    // Output in GB2312 bytes as stored (a GB terminal, or raw output forced): the glyphs
    // come in the terminal's code, the controls still never.
    auto r = run_vex({"v", "H.VEX"}, dir.path(), {"VEX_RAW_OUTPUT=1"});
    EXPECT_EQ(r.code, 0) << r.out;
    for (char c : r.out) {
        if (uint8_t(c) < 0x20) {
            EXPECT_EQ(c, '\n') << int(c);
        }
        EXPECT_NE(uint8_t(c), 0x7F);
    }
    EXPECT_NE(r.out.find("G?H.TXT"), std::string::npos);

    // The overwrite question shows the name the same way.
    r = run_vex({"x", "H.VEX", "OUT/"}, dir.path(), {}, "不不");
    EXPECT_EQ(r.code, 1) << r.out;  // nothing extracted
    expect_inert(r.out, "overwrite question");
    EXPECT_NE(r.out.find("覆盖文件  OUT\\" + hostile_shown + " ?"), std::string::npos) << r.out;
}

// The question whether the password asked for the first file fits the next one shows the
// name the same way; with -y it is answered yes without being shown.
TEST(StoredNames, PasswordQuestionShowsTheNameInertAndYesSkipsIt)
{
    ScratchDir dir;
    write_bytes(dir / "H.VEX", hostile_archive(true));
    auto r = run_vex({"x", "H.VEX", "OUT/"}, dir.path(), {}, "key\n是");
    EXPECT_EQ(r.code, 0) << r.out;
    expect_inert(r.out, "password question");
    EXPECT_NE(r.out.find("DIR\\" + retitle_shown), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("您使用正确的密码了吗"), std::string::npos) << r.out;
    EXPECT_EQ(read_text(dir / "OUT/DIR/Z\x1b]0;OWNED\x07.TXT"), "contents of a file with a hostile name");

    r = run_vex({"x", "-y", "H.VEX", "YES/"}, dir.path(), {}, "key\n");
    EXPECT_EQ(r.code, 0) << r.out;
    expect_inert(r.out, "password with -y");
    EXPECT_EQ(r.out.find("您使用正确的密码了吗"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("被加密了的文件"), std::string::npos) << r.out;
    EXPECT_EQ(read_text(dir / ("YES/" + hostile)), "contents of a file with a hostile name");
    EXPECT_EQ(read_text(dir / "YES/DIR/Z\x1b]0;OWNED\x07.TXT"), "contents of a file with a hostile name");
}

}  // namespace
