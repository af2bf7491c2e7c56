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
    std::string longname(90, 'N');
    try {
        parse({"l", longname});
        ADD_FAILURE() << "accepted";
    } catch (const FatalExit& e) {
        EXPECT_EQ(e.code, EXIT_USER);
    }
}

} // namespace
