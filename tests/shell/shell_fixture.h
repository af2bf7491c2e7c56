// The shell in-process on the fake console: a scratch directory as the current directory,
// keys pushed, run_shell called, the command it set up and the panel read back.
#pragma once
#include "archive/state.h"
#include "commands/state.h"
#include "frame/fatal.h"
#include "frame/names.h"
#include "frame/state.h"
#include "host/keyboard.h"
#include "host/screen.h"
#include "host/state.h"
#include "services/state.h"
#include "shell/panel.h"
#include "shell/shell.h"
#include "shell/state.h"
#include "ui/state.h"
#include "ui/toolkit.h"

#include "tests/support/archive_builder.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Gives each test an empty scratch directory, a faked 25 by 80 console and freshly reset global
// state. A test pushes its keys first and then calls run_shell, which works them off and returns 0
// when they run out without a command.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_dir_ = host_current_directory();
        ASSERT_EQ(chdir(scratch_.path().c_str()), 0);
        // The reset has to come before the fakes and settings below, since it would wipe them
        // again.
        reset_all();
        host_keyboard_fake(true);
        host_screen_fake(true, 25, 80);
        screen_rows = 25;
        shell_mode = true;
        ASSERT_TRUE(ui_enter_screen());
    }
    // Goes back to the old directory while scratch_ still exists; as a member it is destroyed
    // after TearDown, and the process should not be standing in it then.
    void TearDown() override
    {
        reset_all();
        ASSERT_EQ(chdir(old_dir_.c_str()), 0);
    }
    static void reset_all()
    {
        reset_shell_state();
        reset_archive_state();
        reset_commands_state();
        reset_services_state();
        reset_ui_state();
        reset_host_state();
        reset_frame_state();
    }
    void file(const std::string& name, const std::string& text = "x") { testing_support::write_text(scratch_ / name, text); }
    void dir(const std::string& name) { ASSERT_EQ(::mkdir((scratch_ / name).c_str(), 0755), 0); }
    static void keys(std::initializer_list<int> codes)
    {
        for (int c : codes)
            host_push_key_code(c);
    }
    // Opens the archive as one named on the command line.
    static void name_archive(const std::string& name)
    {
        snprintf(archive_name, sizeof archive_name, "%s", name.c_str());
        open_in_shell = true;
    }
    static std::vector<std::string> file_list()
    {
        std::vector<std::string> out;
        // The list is walked with a single shared position, so it is rewound first; file_list_next
        // puts each name into current_mask.
        file_list_rewind();
        while (file_list_next())
            out.push_back(current_mask);
        return out;
    }
    static std::vector<std::string> panel_names()
    {
        std::vector<std::string> out;
        for (auto& e : panel)
            out.push_back(e.name);
        return out;
    }
    // The code may fill all three places without a terminator, so the length is capped at 3.
    static std::string command() { return std::string(CommandCode, strnlen(CommandCode, 3)); }

    testing_support::ScratchDir scratch_;
    std::string old_dir_;
};

// Counted from 1: K_F(1) is KEY_F1 and K_F(4) is KEY_F1 + 3.
constexpr int K_F(int n) { return KEY_F1 + n - 1; }
constexpr int K_ALT_F(int n) { return KEY_ALT_F1 + n - 1; }
constexpr int K_F12 = 500 + 0x86;
