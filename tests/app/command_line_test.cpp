// Classification of command-line arguments into command, archive, masks, list files,
// comment file and destination.
#include "app/app.h"
#include "frame/fatal.h"
#include "frame/names.h"
#include "frame/state.h"
#include "host/host.h"
#include "host/state.h"
#include "ui/state.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_dir_ = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        setenv("VEX_HOME", (dir_.path() + "/.vexhome").c_str(), 1);
        unsetenv("VEX");
        reset_frame_state();
        reset_ui_state();
        host_console_muted = true;
    }
    void TearDown() override
    {
        reset_ui_state();
        reset_host_state();
        if (chdir(old_dir_) != 0) {
        }
        free(old_dir_);
    }
    void parse(std::vector<std::string> args)
    {
        args.insert(args.begin(), "vex");
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        output_redirected = true;
        parse_command_line(int(argv.size()), argv.data());
    }
    std::vector<std::string> masks()
    {
        std::vector<std::string> out;
        file_list_rewind();
        while (file_list_next())
            out.push_back(current_mask);
        return out;
    }
    ScratchDir dir_;
    char* old_dir_ = nullptr;
};

TEST_F(CommandLine, DestinationsAndMasks)
{
    // Names keep the case they are typed in; the command word is upper-cased.
    mkdir((dir_ / "OUT").c_str(), 0777);
    parse({"x", "docs", "c:\\out\\"});
    EXPECT_STREQ(CommandCode, "X");
    EXPECT_STREQ(archive_name, "docs.VEX");
    EXPECT_STREQ(destination_path, "c:\\out\\");
    EXPECT_EQ(masks(), std::vector<std::string>{"*.*"});

    // A directory typed in another case is the one that exists.
    reset_frame_state();
    parse({"e", "docs", "out", "*.txt"});
    EXPECT_STREQ(destination_path, "OUT\\");
    EXPECT_EQ(masks(), std::vector<std::string>{"*.txt"});

    // A destination that does not exist is made as typed.
    reset_frame_state();
    parse({"x", "docs", "new/Sub/"});
    EXPECT_STREQ(destination_path, "new\\Sub\\");

    // For A the same arguments are masks.
    reset_frame_state();
    parse({"a", "docs", "out", "c:"});
    EXPECT_STREQ(destination_path, "");
    EXPECT_EQ(masks(), (std::vector<std::string>{"OUT", "c:"}));
}

TEST_F(CommandLine, TypedNamesAreFoundWithoutRegardToCase)
{
    mkdir((dir_ / "Src").c_str(), 0777);
    write_text(dir_ / "Src/Main.C", "x");
    write_text(dir_ / "DOCS.VEX", "x");
    // The archive, and the directories and names of disk files for A.
    parse({"a", "docs", "src/*.c", "SRC/main.c", "src/missing.c", "SRC"});
    EXPECT_STREQ(archive_name, "DOCS.VEX");
    EXPECT_EQ(masks(), (std::vector<std::string>{"Src\\*.c", "Src\\Main.C", "Src\\missing.c", "Src"}));

    // Two spellings of one name: neither is picked for a third, which stays as typed.
    reset_frame_state();
    write_text(dir_ / "docs.vex", "x");
    parse({"l", "Docs"});
    EXPECT_STREQ(archive_name, "Docs.VEX");
    reset_frame_state();
    parse({"l", "docs.vex"});
    EXPECT_STREQ(archive_name, "docs.vex");

    // Masks of X name entries of the archive, which match without regard to case anyway;
    // the name of an existing directory is the destination.
    reset_frame_state();
    parse({"x", "DOCS.VEX", "readme", "src"});
    EXPECT_STREQ(destination_path, "Src\\");
    EXPECT_EQ(masks(), std::vector<std::string>{"readme"});
}

TEST_F(CommandLine, ListFilesCommentFilesAndModules)
{
    write_text(dir_ / "LIST", "a.c b.c\r\n  c.h\n");
    write_text(dir_ / "B.C", "x");
    write_text(dir_ / "Notes.TXT", "x");
    // List entries keep their case, or take that of the one file they name.
    parse({"a", "arc", "@list", "=notes.txt"});
    EXPECT_EQ(masks(), (std::vector<std::string>{"a.c", "B.C", "c.h"}));
    EXPECT_STREQ(comment_file_name, "Notes.TXT");

    // A file named exactly @LIST2 is a mask.
    reset_frame_state();
    write_text(dir_ / "@LIST2", "x");
    parse({"a", "arc", "@LIST2"});
    EXPECT_EQ(masks(), std::vector<std::string>{"@LIST2"});

    reset_frame_state();
    parse({"sdefault.sfx", "arc"});
    EXPECT_STREQ(CommandCode, "S");
    EXPECT_NE(std::string(sfx_module_name).find("default.sfx"), std::string::npos);
}

TEST_F(CommandLine, ShellModeDecisions)
{
    parse({});
    EXPECT_TRUE(shell_mode);
    reset_frame_state();
    parse({"name.vex"});
    EXPECT_TRUE(shell_mode);
    EXPECT_TRUE(open_in_shell);
    EXPECT_STREQ(archive_name, "name.vex");
    reset_frame_state();
    parse({"en"});
    EXPECT_TRUE(open_in_shell);
    EXPECT_STREQ(archive_name, "en.VEX");
    reset_frame_state();
    parse({"en", "name.vex"});
    EXPECT_TRUE(open_in_shell);
    // An existing first argument with a dot: the rest is ignored.
    reset_frame_state();
    write_text(dir_ / "HAVE.VEX", "x");
    parse({"HAVE.VEX", "x", "y"});
    EXPECT_TRUE(shell_mode);
    EXPECT_STREQ(archive_name, "HAVE.VEX");
    EXPECT_STREQ(CommandCode, "");
    // Typed in another case, it is the same archive.
    reset_frame_state();
    parse({"have.vex", "x", "y"});
    EXPECT_TRUE(shell_mode);
    EXPECT_STREQ(archive_name, "HAVE.VEX");
    EXPECT_STREQ(CommandCode, "");
}

TEST_F(CommandLine, TooLongNamesAreRefused)
{
    // Names of up to 1023 bytes are taken whole; one byte more is refused, never cut.
    std::string fits(1023, 'N');
    parse({"l", fits.substr(4) + ".VEX", "-x" + fits, std::string(1022, 'D') + "\\"});
    EXPECT_EQ(std::string(archive_name), fits.substr(4) + ".VEX");
    EXPECT_EQ(std::string(destination_path), std::string(1022, 'D') + "\\");
    EXPECT_EQ(exclude_count(), 1u);
    struct Case {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"archive", {"l", std::string(1024, 'N')}},
        {"archive with its extension", {"l", std::string(1020, 'N')}},
        {"file", {"l", "A.VEX", std::string(1024, 'F')}},
        {"destination", {"x", "A.VEX", std::string(1024, 'D') + "\\"}},
        {"exclusion", {"l", "A.VEX", "-x" + std::string(1024, 'X')}},
        {"work directory", {"l", "A.VEX", "-w" + std::string(65, 'W')}},
    };
    for (const auto& c : cases) {
        reset_frame_state();
        try {
            parse(c.args);
            ADD_FAILURE() << c.what << " accepted";
        } catch (const FatalExit& e) {
            EXPECT_EQ(e.code, EXIT_USER) << c.what;
        }
    }
}

// Path switches keep their whole value: the work directory up to its 64 bytes of VEX.CFG,
// a comment file and a module up to 1023; a switch of the VEX variable is never split.
TEST_F(CommandLine, LongSwitchValuesAreKeptWhole)
{
    std::string w(64, 'W'), z(1023, 'Z'), m(1020, 'M');
    std::string mask = std::string(100, 'A') + "-B\\" + std::string(100, 'C') + ".TXT";
    setenv("VEX", ("-x" + mask + " -y").c_str(), 1);
    parse({"a", "arc", "-w" + w, "-z" + z, "-sfx" + m, "*.*"});
    unsetenv("VEX");
    EXPECT_EQ(std::string(options.work_dir), w);
    EXPECT_EQ(std::string(comment_file_name), z);
    EXPECT_EQ(std::string(options.sfx_module), m);
    EXPECT_TRUE(options.assume_yes);
    ASSERT_EQ(exclude_count(), 1u);
    EXPECT_EQ(is_excluded(mask.c_str()), 1);
    EXPECT_EQ(is_excluded(mask.substr(0, 78).c_str()), 0);
    for (const std::string& too_long : {"-z" + z + "Z", "-sfx" + m + "MMMM"}) {
        reset_frame_state();
        try {
            parse({"a", "arc", too_long, "*.*"});
            ADD_FAILURE() << too_long.substr(0, 5) << " accepted";
        } catch (const FatalExit& e) {
            EXPECT_EQ(e.code, EXIT_USER) << too_long.substr(0, 5);
        }
    }
}

} // namespace
