// The file routines: their failures with kinds, texts and exit codes, temporary names,
// the parent directories, the overwrite prompt answered through standard input, and the
// replacement of existing files that leaves the old file whole on every failure.
#include "frame_fixture.h"

#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/names.h"
#include "frame/state.h"
#include "host/host.h"

#include <string>
#include <sys/stat.h>
#include <vector>

using namespace frame_test;

namespace {

// Gives the tests below the scratch directory and state resets of InScratch under a suite name of
// their own. Tests that expect a fatal exit or need typed answers run their calls in run_child, so
// what they change in the program's state stays in the child, and only the files, the exit code
// and the collected output come back to be checked.
class Files : public InScratch {};

// The number is written in base 26 with letters for digits, the last letter of the extension being
// the lowest. So 26 carries to ABA, 26 * 26 to BAA, and 26 * 26 * 26 carries across the dot to
// AB.AAA. A backslash joins the directory to the name unless the directory is empty or already
// ends in a backslash or colon.
TEST(TempNames, LettersRunFromTheLastPlace)
{
    struct Case {
        const char* dir;
        uint32_t n;
        const char* name;
    } cases[] = {
        {"", 0, "$VEX$_AA.AAA"},           {"", 1, "$VEX$_AA.AAB"},
        {"", 25, "$VEX$_AA.AAZ"},          {"", 26, "$VEX$_AA.ABA"},
        {"", 26 * 26, "$VEX$_AA.BAA"},     {"", 26 * 26 * 26, "$VEX$_AB.AAA"},
        {"", 26 * 26 * 26 * 26, "$VEX$_BA.AAA"},
        {"W", 0, "W\\$VEX$_AA.AAA"},       {"W\\", 0, "W\\$VEX$_AA.AAA"},
        {"D:", 0, "D:$VEX$_AA.AAA"},       {"C:\\TMP", 2, "C:\\TMP\\$VEX$_AA.AAC"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(temp_name_candidate(c.dir, c.n), c.name) << c.dir << " " << c.n;
}

TEST_F(Files, TemporaryNamesSkipWhatExists)
{
    file("$VEX$_AA.AAA", "keep");
    file("$VEX$_AA.AAB", "keep");
    // A link to nothing still occupies its name. A check that followed the link would find no file
    // and offer AAC, so the expected result is AAD.
    ASSERT_EQ(symlink("nowhere", at("$VEX$_AA.AAC").c_str()), 0);
    // Asking for a name does not use it up: create_temp gets the same AAD right afterwards.
    EXPECT_EQ(make_temp_name(""), "$VEX$_AA.AAD");
    std::string name;
    int h = create_temp(name, "");
    ASSERT_GT(h, 4);
    EXPECT_EQ(name, "$VEX$_AA.AAD");
    close_or_die(h);
    EXPECT_EQ(text("$VEX$_AA.AAA"), "keep");
    // The search looks only in the directory given, so the names taken beside W do not matter and
    // counting starts again at AA.AAA.
    dir("W");
    h = create_temp(name, "W");
    EXPECT_EQ(name, "W\\$VEX$_AA.AAA");
    close_or_die(h);
    EXPECT_TRUE(exists("W/$VEX$_AA.AAA"));
}

TEST(NameHelpers, NamePartAndExtension)
{
    EXPECT_STREQ(name_part("C:\\A\\B.TXT"), "B.TXT");
    EXPECT_STREQ(name_part("C:B.TXT"), "B.TXT");
    EXPECT_STREQ(name_part("B.TXT"), "B.TXT");
    // Everything up to the last backslash or colon is cut off, so a path that ends in a backslash
    // leaves an empty string, not a null pointer.
    EXPECT_STREQ(name_part("A\\"), "");
    EXPECT_EQ(replace_extension("A.V01", "VEX"), "A.VEX");
    EXPECT_EQ(replace_extension("A", "VEX"), "A.VEX");
    // Only a dot in the final name starts an extension. The dot in DIR.X belongs to the directory,
    // so the new extension is appended instead of replacing "X\A".
    EXPECT_EQ(replace_extension("DIR.X\\A", "VEX"), "DIR.X\\A.VEX");
    EXPECT_EQ(replace_extension("A.B.C", "EXE"), "A.B.EXE");
    // A doubled percent sign prints as a single one when the name becomes part of a printf format.
    EXPECT_EQ(escape_percent("100%.TXT"), "100%%.TXT");
}

TEST_F(Files, FreeBytesOfTheDrive)
{
    snprintf(archive_name, sizeof archive_name, "ARC.VEX");
    EXPECT_GT(free_bytes('C'), 0u);
    // None of these directories exists, and the query must still come back with a number above
    // zero.
    EXPECT_GT(host_free_bytes("NOT\\YET\\MADE\\"), 0u);
}

// ---- Failures of the routines -----------------------------------------------------------------

struct RoutineCase {
    const char* name;
    // Operation, which call of it fails, and the error it fails with: "read:1:EIO" makes the first
    // read fail.
    const char* fault;
    int code;
    const char* text;  // what the report says
};

TEST_F(Files, EachRoutineFailsWithItsTextAndCode)
{
    file("IN.TXT", "data");
    const RoutineCase cases[] = {
        {"read", "read:1:EIO", EXIT_FATAL, "磁盘读错误"},
        {"write", "write:1:ENOSPC", EXIT_WRITE, "磁盘写错误 "},
        {"seek", "seek:1:EIO", EXIT_FATAL, "瓷盘索引错"},
        {"open", "open:1:EACCES", EXIT_OPEN, "无法打开    IN.TXT"},
        {"create", "create:1:EACCES", EXIT_FATAL, "程序无法创建: NEW.TXT"},
        {"close", "close:1:EIO", EXIT_FATAL, "文件关闭发生错误"},
    };
    for (const auto& c : cases) {
        // Held as a std::string so that the comparisons below look at the characters; == between
        // two char pointers would compare addresses.
        std::string routine = c.name;
        auto r = run_child("", [&] {
            // Set inside the child, so the fault counts only the calls made there and the parent's
            // own environment stays as it was.
            EnvGuard f("VEX_FAULT", c.fault);
            char buf[4];
            if (routine == "create") {
                create_or_die("NEW.TXT", 0);
                return 0;
            }
            // A write needs a file first. The fault names only the write operation, so this create
            // succeeds and the failure comes from write_or_die.
            if (routine == "write") {
                int h = create_or_die("NEW.TXT", 0);
                write_or_die(h, "abc", 3);
                return 0;
            }
            // The open row ends here. The read, seek and close rows pass with a good handle and
            // fail at their own routine, so only the close row gets as far as failing in
            // close_or_die.
            int h = open_or_die("IN.TXT", OPEN_READ);
            if (routine == "read")
                read_or_die(h, buf, 4);
            if (routine == "seek")
                seek_or_die(h, 2, SEEK_SET);
            close_or_die(h);
            return 0;
        });
        EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.out;
        EXPECT_TRUE(has_text(r.out, c.text)) << c.name << "\n" << r.out;
        if (c.code != EXIT_OPEN && c.code != EXIT_FATAL)
            continue;
        // Kinds with a box text say that the program ended.
        if (routine == "read" || routine == "seek" || routine == "close") {
            EXPECT_TRUE(has_text(r.out, "程序异常中断")) << r.out;
        }
    }
}

TEST_F(Files, OpenOrReportLetsTheCallerGoOn)
{
    auto r = run_child("", [] {
        int h = open_or_report("MISSING.VEX", OPEN_READ);
        // The child returns 0 only if the routine came back with -1. A fatal exit would give its
        // own code, and an opened file would give 1.
        return h == -1 ? 0 : 1;
    });
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(has_text(r.out, "   无法打开  MISSING.VEX ")) << r.out;
}

TEST_F(Files, NamesWithPercentSignsAreShownAsTheyAre)
{
    auto r = run_child("", [] {
        // If the name were used as part of a format without escaping, its %d would ask for an
        // argument that is not there.
        open_or_die("100%d.TXT", OPEN_READ);
        return 0;
    });
    EXPECT_EQ(r.code, EXIT_OPEN);
    EXPECT_TRUE(has_text(r.out, "无法打开    100%d.TXT")) << r.out;
}

// ---- Parent directories and output files ----------------------------------------------------------

TEST_F(Files, ParentDirectoriesAreMadeOneByOne)
{
    // OUT exists beforehand, so only SUB and DEEP have to be made and reported.
    dir("OUT");
    auto r = run_child("", [] {
        std::string path = "OUT\\SUB\\DEEP\\F.TXT";
        int h = create_output(path, 0, 0);
        if (h < 0)
            return 1;
        close_or_die(h);
        return 0;
    });
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(exists("OUT/SUB/DEEP/F.TXT"));
    // The blank after the name matters: without it the text would also be found at the start of
    // the line for OUT\SUB.
    EXPECT_FALSE(has_text(r.out, " 正在创建    OUT ")) << r.out;
    EXPECT_TRUE(has_text(r.out, "\n 正在创建    OUT\\SUB ")) << r.out;
    EXPECT_TRUE(has_text(r.out, "\n 正在创建    OUT\\SUB\\DEEP ")) << r.out;
}

// Creates PATH through create_output with the mode and writes "new" when it gets a handle;
// returns the result of create_output (a handle becomes 0).
int output(std::string path, int mode, int attributes = 0)
{
    // Mode 0 asks about an existing file, 1 replaces it and 2 keeps it. A result of -2 means the
    // file was kept by choice, -1 that the output could not be created. The path is passed as a
    // variable because create_output changes it when the user picks another name.
    int h = create_output(path, attributes, mode);
    if (h < 0)
        return h;
    write_or_die(h, "new", 3);
    // An existing file gets the new text only at this close; until then the text is in a temporary
    // file. Callers can check the result as soon as this function returns.
    close_or_die(h);
    return 0;
}

TEST_F(Files, OverwriteModesWithoutAQuestion)
{
    file("OLD.TXT", "old");
    EXPECT_EQ(output("OLD.TXT", 2), -2);  // -o-
    EXPECT_EQ(text("OLD.TXT"), "old");
    EXPECT_EQ(output("OLD.TXT", 1), 0);   // -o+
    EXPECT_EQ(text("OLD.TXT"), "new");
    file("OLD.TXT", "old");
    options.assume_yes = true;            // -y answers the question
    EXPECT_EQ(output("OLD.TXT", 0), 0);
    EXPECT_EQ(text("OLD.TXT"), "new");
    file("OLD.TXT", "old");
    EXPECT_EQ(output("OLD.TXT", 2), -2);  // -o- wins over -y
    EXPECT_EQ(text("OLD.TXT"), "old");
    // Mode 2 protects existing files only; a name that is still free is created as usual.
    EXPECT_EQ(output("FRESH.TXT", 2), 0);
    EXPECT_EQ(text("FRESH.TXT"), "new");
    EXPECT_EQ(temp_files(), 0);
}

TEST_F(Files, TheOldFileStaysUntilTheNewOneIsComplete)
{
    file("OLD.TXT", "old");
    std::string path = "OLD.TXT";
    int h = create_output(path, 0, 1);
    ASSERT_GT(h, 4);
    write_or_die(h, "new contents", 12);
    EXPECT_EQ(text("OLD.TXT"), "old");
    // While the handle is open, its data goes to this temporary name, which close_or_die then
    // turns into OLD.TXT.
    EXPECT_EQ(output_write_name(h), "$VEX$_AA.AAA");
    close_or_die(h);
    EXPECT_EQ(text("OLD.TXT"), "new contents");
    EXPECT_EQ(temp_files(), 0);
}

TEST_F(Files, ReadOnlyFilesAndDirectoriesAreNotReplaced)
{
    file("RO.TXT", "old");
    chmod(at("RO.TXT").c_str(), 0444);
    // Even the mode that replaces without asking leaves a read-only file alone, and the result is
    // -1 (cannot be created), not -2 (kept by choice).
    EXPECT_EQ(output("RO.TXT", 1), -1);
    EXPECT_EQ(text("RO.TXT"), "old");
    dir("D");
    EXPECT_EQ(output("D", 1), -1);
    // A read-only output is created read-only.
    EXPECT_EQ(output("MADE.TXT", 0, 0x01), 0);
    struct stat st;
    ASSERT_EQ(stat(at("MADE.TXT").c_str(), &st), 0);
    // Attribute 0x01 became a file without owner write permission. The call above still returned
    // 0, so the text could be written through the open handle.
    EXPECT_FALSE(st.st_mode & S_IWUSR);
    EXPECT_EQ(temp_files(), 0);
}

TEST_F(Files, ADirectoryInTheWayIsNotAskedAbout)
{
    dir("D");
    // Adding 10 makes the negative results fit an exit code: -1 becomes 9, -2 becomes 8 and
    // success 10. The input is empty, so a question would end the child with EXIT_BREAK instead of
    // 9.
    auto r = run_child("", [] { return output("D", 0) + 10; });
    EXPECT_EQ(r.code, 9) << r.out;
    EXPECT_FALSE(has_text(r.out, "覆盖文件")) << r.out;
}

TEST_F(Files, ALinkIsReplacedNotWrittenThrough)
{
    file("TARGET.TXT", "target");
    ASSERT_EQ(symlink("TARGET.TXT", at("LINK.TXT").c_str()), 0);
    EXPECT_EQ(output("LINK.TXT", 1), 0);
    EXPECT_EQ(text("TARGET.TXT"), "target");
    EXPECT_EQ(text("LINK.TXT"), "new");
    struct stat st;
    // lstat looks at the entry itself. stat would follow a link and report a regular file even if
    // LINK.TXT were still a link.
    ASSERT_EQ(lstat(at("LINK.TXT").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // create_or_die does the same.
    ASSERT_EQ(symlink("TARGET.TXT", at("L2.TXT").c_str()), 0);
    int h = create_or_die("L2.TXT", 0);
    write_or_die(h, "x", 1);
    close_or_die(h);
    EXPECT_EQ(text("TARGET.TXT"), "target");
}

TEST_F(Files, NamesTheHostRefusesCannotBeCreated)
{
    file("PLAIN");
    EXPECT_EQ(output("PLAIN\\INSIDE.TXT", 0), -1);  // a file where a directory should be
    // The plus sign makes the first create and all later ones fail, so trying again cannot
    // succeed. The guard is set after the previous check, which needs the real refusal of the
    // host, and it also reaches the child below.
    EnvGuard f("VEX_FAULT", "create:1+:EINVAL");
    EXPECT_EQ(output("BAD?NAME", 0), -1);
    auto r = run_child("", [] {
        create_or_die("BAD?NAME", 0);
        return 0;
    });
    EXPECT_EQ(r.code, EXIT_FATAL);
    EXPECT_TRUE(has_text(r.out, "程序无法创建: BAD?NAME")) << r.out;
    EXPECT_EQ(temp_files(), 0);
}

// ---- The overwrite prompt through standard input ----------------------------------------------

struct PromptCase {
    const char* what;
    // What is typed. The choice is a single character without a line end, while a new name is read
    // up to its newline; an empty line there asks for the name again.
    std::string input;
    int code;              // exit code of the child: create_output's result + 10, or a fatal code
    const char* old_text;  // OLD.TXT afterwards
    const char* other;     // a file that must exist afterwards, or nullptr
};

TEST_F(Files, OverwritePromptAnswers)
{
    const PromptCase cases[] = {
        {"yes", "是", 10, "new", nullptr},
        {"no", "不", 8, "old", nullptr},
        {"all", "全", 10, "new", nullptr},
        {"rename", "改NEW.TXT\n", 10, "old", "NEW.TXT"},
        {"rename with an empty line first", "改\nNEW.TXT\n", 10, "old", "NEW.TXT"},
        {"quit", "退", EXIT_BREAK, "old", nullptr},
        {"escape", "\x1b", EXIT_BREAK, "old", nullptr},
        {"end of input", "", EXIT_BREAK, "old", nullptr},
        {"end of input in the new name", "改", EXIT_BREAK, "old", nullptr},
        {"other keys are ignored", "x1是", 10, "new", nullptr},
    };
    for (const auto& c : cases) {
        // Written anew for each row, since an earlier answer may have replaced it.
        file("OLD.TXT", "old");
        auto r = run_child(c.input, [] { return output("OLD.TXT", 0) + 10; });
        EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.out;
        EXPECT_EQ(text("OLD.TXT"), c.old_text) << c.what;
        // The new file is removed, or the next rename row would find NEW.TXT in place and be asked
        // a second question.
        if (c.other) {
            EXPECT_TRUE(exists(c.other)) << c.what;
            testing_support::write_text(at(c.other), "");
            unlink(at(c.other).c_str());
        }
        EXPECT_TRUE(has_text(r.out, "覆盖文件  OLD.TXT ?")) << c.what << "\n" << r.out;
        EXPECT_TRUE(has_text(r.out, "是 /不/全 /改  名/退出")) << c.what << "\n" << r.out;
        EXPECT_EQ(temp_files(), 0) << c.what;
    }
}

TEST_F(Files, RenameToANameThatExistsAsksAgain)
{
    file("OLD.TXT", "old");
    file("TAKEN.TXT", "taken");
    auto r = run_child("改TAKEN.TXT\n是", [] {
        std::string path = "OLD.TXT";
        int h = create_output(path, 0, 0);
        if (h < 0)
            return 1;
        write_or_die(h, "new", 3);
        close_or_die(h);
        // create_output must hand the chosen name back through path, so that the caller knows
        // which file it wrote; 2 tells that failure from a refused output.
        return path == "TAKEN.TXT" ? 0 : 2;
    });
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has_text(r.out, "请输入新文件名: ")) << r.out;
    EXPECT_TRUE(has_text(r.out, "覆盖文件  TAKEN.TXT ?")) << r.out;
    EXPECT_EQ(text("OLD.TXT"), "old");
    EXPECT_EQ(text("TAKEN.TXT"), "new");
}

TEST_F(Files, AllAnswersTheLaterQuestionsToo)
{
    file("A.TXT", "old");
    file("B.TXT", "old");
    // There is one answer for two files. A second question would meet the end of input and leave
    // with EXIT_BREAK.
    auto r = run_child("全", [] {
        int a = output("A.TXT", 0);
        int b = output("B.TXT", 0);
        return a == 0 && b == 0 && overwrite_all ? 0 : 1;
    });
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(text("A.TXT"), "new");
    EXPECT_EQ(text("B.TXT"), "new");
    EXPECT_FALSE(has_text(r.out, "覆盖文件  B.TXT ?")) << r.out;
    // The answer does not outlive the command.
    overwrite_all = true;
    // The flag set by the answer was the child's own, so the parent sets its copy before checking
    // that the reset clears it.
    reset_command_state();
    EXPECT_FALSE(overwrite_all);
}

TEST_F(Files, PercentSignsInThePromptLine)
{
    file("100%s.TXT", "old");
    auto r = run_child("不", [] { return output("100%s.TXT", 0) + 10; });
    EXPECT_EQ(r.code, 8);
    EXPECT_TRUE(has_text(r.out, "覆盖文件  100%s.TXT ?")) << r.out;
}

// ---- Faults: every failure leaves the old file and no temporary file ------------------------------

void add_mask(const char* m) { file_list_add(m); }

// Reads a list file into a FileList that spills, reads the masks back, replaces OUT.TXT
// (as extraction does: the partial output recorded for the clean-up) and frees the list.
int replace_scenario()
{
    // The work area given by the test leaves command X 20 bytes for masks. "A.TXT" takes 6 with
    // its terminator, so three masks fit at most and the eight of the list file must spill.
    snprintf(CommandCode, sizeof CommandCode, "X");
    read_list_file("LIST.LST", add_mask, false);
    file_list_rewind();
    int n = 0;
    while (file_list_next())
        n++;
    if (n != 8)
        return 9;
    std::string out = "OUT.TXT";
    int h = create_output(out, 0, 1);
    if (h < 0)
        return 1;
    // From here on a fatal exit can close the handle and remove the unfinished output. Both
    // records are cleared only after close_or_die has returned: sooner, a failing close would
    // leave the temporary file behind.
    handle_slots[SLOT_DATA] = h;
    cleanup_names.partial_output = out;
    write_or_die(h, "new", 3);
    // Going back and reading the text again through the same handle gives the seek and read faults
    // calls on the output as well as on the spill file.
    seek_or_die(h, 0, SEEK_SET);
    char back[3];
    if (read_or_die(h, back, 3) != 3)
        return 8;
    close_or_die(h);
    handle_slots[SLOT_DATA] = 0;
    cleanup_names.partial_output.clear();
    // OUT.TXT has been replaced by now, while the test expects the old text after every failed
    // run, so freeing the list must not be a step that ends in failure.
    file_list_free();
    return 0;
}

TEST_F(Files, FaultInjectionOnEveryRoutineInTurn)
{
    struct OpCase {
        const char* op;
        std::vector<int> codes;  // the codes a failure of this operation may give
    } ops[] = {
        {"read", {EXIT_FATAL}},  {"write", {EXIT_WRITE}},  {"seek", {EXIT_FATAL}},
        {"open", {EXIT_OPEN}},   {"create", {EXIT_FATAL, 1}}, {"close", {EXIT_FATAL}},
        {"rename", {EXIT_FATAL}},
    };
    for (const auto& op : ops) {
        int failures = 0;
        // Each round moves the fault one call further on, until the scenario has fewer such calls
        // than n and runs to its end. The create row also allows 1, which is replace_scenario's
        // own code for a refused output.
        for (int n = 1; n <= 40; n++) {
            file("LIST.LST", "A.TXT B.TXT C.TXT D.TXT\r\nE.TXT F.TXT G.TXT H.TXT\r\n");
            file("OUT.TXT", "old");
            std::string fault = std::string(op.op) + ":" + std::to_string(n) + ":EIO";
            auto r = run_child("", [&] {
                EnvGuard w("VEX_WORK_AREA", std::to_string(0x12120 + 20));
                EnvGuard f("VEX_FAULT", fault);
                return replace_scenario();
            });
            EXPECT_EQ(temp_files(), 0) << fault << "\n" << r.out;
            // The list file is input and must not be touched: two lines of four 5-character names,
            // three blanks and a line end make 2 * 25 = 50 bytes.
            EXPECT_EQ(text("LIST.LST").size(), 50u) << fault;
            if (r.code == 0) {
                EXPECT_EQ(text("OUT.TXT"), "new") << fault;
                break;
            }
            failures++;
            EXPECT_NE(std::find(op.codes.begin(), op.codes.end(), r.code), op.codes.end())
                << fault << " gave " << r.code << "\n" << r.out;
            EXPECT_TRUE(exists("OUT.TXT")) << fault;
            EXPECT_EQ(text("OUT.TXT"), "old") << fault;
        }
        // An operation name that the fault setting does not know would succeed in its first round
        // and test nothing; this catches it.
        EXPECT_GT(failures, 0) << op.op << " was never called";
    }
}

} // namespace
