// Shared by the frame tests: a scratch directory as the current directory with the
// program's state reset, and runs of a piece of the program in a child process with its
// own standard input and output (prompts, fatal exits).
#pragma once
#include "frame/fatal.h"
#include "frame/state.h"
#include "host/host.h"
#include "ui/state.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace frame_test {

// Output may come as UTF-8 or, in a GB locale, as the GB2312 bytes themselves.
inline bool has_text(const std::string& out, const char* utf8)
{
    return out.find(utf8) != std::string::npos || out.find(utf8_to_gb2312(utf8)) != std::string::npos;
}

inline void set_env(const char* name, const std::string& value)
{
    setenv(name, value.c_str(), 1);
    if (std::string(name) == "VEX_FAULT")
        host_fault_reload();
}

inline void clear_env(const char* name)
{
    unsetenv(name);
    if (std::string(name) == "VEX_FAULT")
        host_fault_reload();
}

// Restores an environment setting at the end of a scope.
struct EnvGuard {
    const char* name;
    EnvGuard(const char* n, const std::string& value) : name(n) { set_env(n, value); }
    ~EnvGuard() { clear_env(name); }
};

class InScratch : public ::testing::Test {
protected:
    testing_support::ScratchDir scratch;
    std::string saved_cwd;

    void SetUp() override
    {
        char buf[4096];
        saved_cwd = getcwd(buf, sizeof buf) ? buf : "/";
        ASSERT_EQ(chdir(scratch.path().c_str()), 0);
        clear_env("VEX_WORK_AREA");
        clear_env("VEX_FAULT");
        set_env("VEX_HOME", scratch.path() + "/.vexhome");
        reset_frame_state();
        reset_ui_state();
        options.std_output = 1;
    }
    void TearDown() override
    {
        reset_frame_state();
        reset_ui_state();
        clear_env("VEX_WORK_AREA");
        clear_env("VEX_FAULT");
        if (chdir(saved_cwd.c_str()) != 0)
            perror("chdir");
    }

    std::string at(const std::string& rel) const { return scratch.path() + "/" + rel; }
    void file(const std::string& rel, const std::string& content = "x") const
    {
        testing_support::write_text(at(rel), content);
    }
    void dir(const std::string& rel) const { ASSERT_EQ(mkdir(at(rel).c_str(), 0777), 0) << rel; }
    std::string text(const std::string& rel) const { return testing_support::read_text(at(rel)); }
    bool exists(const std::string& rel) const { return testing_support::file_exists(at(rel)); }
    // Entries of the scratch directory whose names begin with "$VEX$_".
    int temp_files() const
    {
        int n = 0;
        for (auto& name : scratch.list())
            if (name.rfind("$VEX$_", 0) == 0)
                n++;
        return n;
    }
};

using ChildResult = testing_support::RunResult;

// Runs body in a child process whose standard input is the given text and whose standard
// output and error are collected; the exit code is body's result, or the code of a fatal
// exit (its low 8 bits).
inline ChildResult run_child(const std::string& input, const std::function<int()>& body)
{
    return testing_support::run_in_child(input, [&]() {
        try {
            return body();
        } catch (const FatalExit& e) {
            return e.code & 0xFF;
        }
    });
}

// Runs body in-process and returns the code of the fatal exit it ends with, or -1.
inline int fatal_code(const std::function<void()>& body)
{
    try {
        body();
    } catch (const FatalExit& e) {
        return e.code;
    }
    return -1;
}

} // namespace frame_test
