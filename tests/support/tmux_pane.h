// A pane of a private tmux server for the tests that run a program in a real terminal: the
// pane is started with a shell command, keys are sent to it and the screen is read back.
// Each fixture has its own server (its own socket), killed after the test; tests skip when
// tmux is not installed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace testing_support {

// The standard output of a shell command.
inline std::string run_output(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// The text as one word of a shell command line.
inline std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class TmuxPane : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (system("tmux -V >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "tmux is not installed";
        socket_ = next_socket();
    }
    void TearDown() override
    {
        if (!socket_.empty())
            run_output(tmux() + " kill-server 2>/dev/null");
    }
    // Ends the pane's server and takes a new one for the next run (a server being killed may
    // still hold its socket for a while).
    void fresh_server()
    {
        run_output(tmux() + " kill-server 2>/dev/null");
        socket_ = next_socket();
    }
    static std::string next_socket()
    {
        static int counter = 0;
        return "vex-pane-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    }
    std::string tmux() const { return "LANG=C.UTF-8 LC_ALL=C.UTF-8 tmux -L " + socket_ + " -f /dev/null"; }

    // What follows the program in a pane's script: its exit status, with terminal_mode the
    // terminal's echo and icanon settings, and a marker; the pane then stays for a minute.
    static std::string run_end(bool terminal_mode)
    {
        return std::string("; echo \"EXIT=$?\"; ") +
               (terminal_mode ? "stty -a | tr ' ' '\\n' | grep -x -e '-*echo' -e '-*icanon' | sort | tr '\\n' ' '; echo; " : "") +
               "echo \"END-OF-RUN\"; sleep 60";
    }
    // Starts the pane of the size running the shell command.
    void open_pane(const std::string& command, int rows = 25, int columns = 80)
    {
        std::string cmd = tmux() + " new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
                          " -s t " + quote(command);
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    std::string capture() { return run_output(tmux() + " capture-pane -p -t t"); }
    bool alternate_screen_on() { return run_output(tmux() + " display -p -t t '#{alternate_on}'") == "1\n"; }
    void keys(const std::string& k) { run_output(tmux() + " send-keys -t t " + k); }

    // Waits (wait_steps_ times 50 ms, long enough for loaded machines) until the pane shows
    // the text. The exit status is followed by the rest of the run's end: waiting for it waits
    // for the marker too, so that what is checked after it is on the pane.
    bool wait_for(const std::string& text)
    {
        bool run_end = text.rfind("EXIT=", 0) == 0;
        for (int i = 0; i < wait_steps_; i++) {
            std::string pane = capture();
            if (pane.find(text) != std::string::npos && (!run_end || pane.find("END-OF-RUN") != std::string::npos))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the pane never showed " << text << ":\n" << capture();
        return false;
    }
    // Waits until the pane no longer shows the text.
    bool wait_gone(const std::string& text)
    {
        for (int i = 0; i < wait_steps_; i++) {
            if (capture().find(text) == std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the pane kept showing " << text << ":\n" << capture();
        return false;
    }
    // After a run ended with run_end(true): the normal screen and the terminal mode are back.
    void expect_terminal_back()
    {
        EXPECT_FALSE(alternate_screen_on());
        EXPECT_NE(capture().find("\necho icanon"), std::string::npos) << capture();
    }

    std::string socket_;
    int wait_steps_ = 600;
};

}  // namespace testing_support
