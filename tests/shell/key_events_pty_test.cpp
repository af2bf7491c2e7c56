// The shell in a pseudo-terminal played by the test: the program asks whether the terminal
// sends key events, turns them on where it is told yes, and off again on every way out;
// a terminal that never answers (or answers only the device attributes) is not waited for
// and gets no key event requests. With key events, the held Alt key shows the Alt box.
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

const char PUSH[] = "\x1b[>31u";
const char POP[] = "\x1b[<u";
const char QUERY[] = "\x1b[?u\x1b[c";

enum class Answer { none, attributes_only, key_events };

class KeyEventsPty : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            close(master_);
    }

    void start(Answer answer, const char* switch_arg = nullptr)
    {
        answer_ = answer;
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        std::string slave = ptsname(master_);
        std::string home = scratch_.path() + "/.vexhome";
        mkdir(home.c_str(), 0755);
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            setsid();
            int fd = open(slave.c_str(), O_RDWR);
            if (fd < 0)
                _exit(120);
            ioctl(fd, TIOCSCTTY, 0);
            winsize ws{};
            ws.ws_row = 25;
            ws.ws_col = 80;
            ioctl(fd, TIOCSWINSZ, &ws);
            dup2(fd, 0);
            dup2(fd, 1);
            dup2(fd, 2);
            if (fd > 2)
                close(fd);
            if (chdir(scratch_.path().c_str()) != 0)
                _exit(121);
            setenv("VEX_HOME", home.c_str(), 1);
            setenv("TERM", "xterm-256color", 1);
            setenv("LANG", "C.UTF-8", 1);
            setenv("LC_ALL", "C.UTF-8", 1);
            execl(VEX_BINARY, VEX_BINARY, switch_arg, static_cast<char*>(nullptr));
            _exit(127);
        }
    }

    // Reads what the program writes, answering its query as the terminal of the test, until
    // the text has come (true) or the program ended or 20 s went by (false).
    bool read_until(const std::string& text)
    {
        auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
            if (out_.find(text, seen_) != std::string::npos) {
                seen_ = out_.find(text, seen_) + text.size();
                return true;
            }
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[4096];
                ssize_t n = read(master_, buf, sizeof buf);
                if (n <= 0)
                    return false;
                out_.append(buf, size_t(n));
                if (!answered_ && out_.find(QUERY) != std::string::npos) {
                    answered_ = true;
                    if (answer_ == Answer::key_events)
                        send("\x1b[?0u\x1b[?62;22c");
                    else if (answer_ == Answer::attributes_only)
                        send("\x1b[?62;22c");
                }
            }
        }
        return false;
    }
    // Takes what the program writes for a while and marks it as seen.
    void drain(int ms)
    {
        auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(ms)) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char buf[4096];
                ssize_t n = read(master_, buf, sizeof buf);
                if (n <= 0)
                    break;
                out_.append(buf, size_t(n));
            }
        }
        seen_ = out_.size();
    }
    void send(const std::string& bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // Waits for the program's end; its exit status, or 128 + the signal.
    int wait_end()
    {
        read_until("\x01never\x01");  // drain until the terminal is closed
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    size_t count(const std::string& what) const
    {
        size_t n = 0;
        for (size_t at = 0; (at = out_.find(what, at)) != std::string::npos; at += what.size())
            n++;
        return n;
    }

    testing_support::ScratchDir scratch_;
    pid_t pid_ = -1;
    int master_ = -1;
    Answer answer_ = Answer::none;
    bool answered_ = false;
    std::string out_;
    size_t seen_ = 0;
};

TEST_F(KeyEventsPty, ATerminalThatNeverAnswersIsNotWaitedFor)
{
    for (Answer a : {Answer::none, Answer::attributes_only}) {
        SCOPED_TRACE(a == Answer::none ? "no answer" : "device attributes only");
        start(a);
        ASSERT_TRUE(read_until(QUERY));
        // The shell comes up and takes keys in the terminal's plain forms.
        ASSERT_TRUE(read_until("退  出")) << out_;
        send("\x1b[24~");  // F12: the latch
        ASSERT_TRUE(read_until(" ALT "));
        send("\x1b[24~");
        send("\x1b[21~");  // F10
        EXPECT_EQ(wait_end(), 0);
        EXPECT_EQ(count(PUSH), 0u);
        EXPECT_EQ(count(POP), 0u);
        EXPECT_EQ(count(QUERY), 1u);
        close(master_);
        master_ = -1;
        out_.clear();
        seen_ = 0;
        answered_ = false;
    }
}

TEST_F(KeyEventsPty, KeyEventsAreTurnedOnAndOffAgainOnEveryWayOut)
{
    struct Way {
        const char* name;
        int signal;  // 0: F10 as the terminal sends it with key events
        int status;  // -1: any failure (a memory checker may report the crash its own way)
    } ways[] = {{"F10", 0, 0}, {"hangup", SIGHUP, 255}, {"termination", SIGTERM, 255}, {"crash", SIGSEGV, -1}};
    for (const Way& w : ways) {
        SCOPED_TRACE(w.name);
        start(Answer::key_events);
        ASSERT_TRUE(read_until(PUSH)) << testing::PrintToString(out_);
        ASSERT_TRUE(read_until("退  出"));
        if (w.signal)
            kill(pid_, w.signal);
        else
            send("\x1b[21~");
        int status = wait_end();
        if (w.status >= 0)
            EXPECT_EQ(status, w.status);
        else
            EXPECT_NE(status, 0);
        // The reports go off before the normal screen comes back.
        size_t pop = out_.rfind(POP);
        ASSERT_NE(pop, std::string::npos);
        EXPECT_GT(pop, out_.find(PUSH));
        EXPECT_LT(pop, out_.rfind("\x1b[?1049l"));
        EXPECT_EQ(count(PUSH), count(POP));
        close(master_);
        master_ = -1;
        out_.clear();
        seen_ = 0;
        answered_ = false;
    }
}

TEST_F(KeyEventsPty, TheHeldAltKeyShowsTheAltBoxUntilItIsReleased)
{
    start(Answer::key_events);
    ASSERT_TRUE(read_until(PUSH));
    ASSERT_TRUE(read_until("退  出"));
    send("\x1b[57443;3u");  // left Alt down
    ASSERT_TRUE(read_until(" ALT "));
    // Alt-F1 while held is only the key: no latch, the box goes with the release.
    send("\x1b[1;3P\x1b[1;3:3P");
    send("\x1b[57443;1:3u");  // up: the box goes
    drain(500);
    // Down again: the box is drawn again, so it was gone.
    send("\x1b[57443;3u");
    ASSERT_TRUE(read_until(" ALT "));
    send("\x1b[57443;1:3u\x1b[21~");
    EXPECT_EQ(wait_end(), 0);
}

TEST_F(KeyEventsPty, CtrlCAsAKeyEventLeavesTheWaitingShellRunning)
{
    start(Answer::key_events);
    ASSERT_TRUE(read_until(PUSH));
    ASSERT_TRUE(read_until("退  出"));
    send("\x1b[99;5u");  // Ctrl-C: no break character comes from such a terminal
    drain(500);
    EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0);  // the shell is still there
    send("\x1b[21~");
    EXPECT_EQ(wait_end(), 0);
}

TEST_F(KeyEventsPty, WithTheRightAltSwitchOnlyTheRightAltKeyShowsTheBox)
{
    start(Answer::key_events, "-ialt");
    ASSERT_TRUE(read_until(PUSH));
    ASSERT_TRUE(read_until("退  出"));
    send("\x1b[57443;3u");  // left Alt down
    drain(500);
    EXPECT_EQ(out_.find(" ALT "), std::string::npos);
    send("\x1b[57449;3u");  // right Alt down as well
    ASSERT_TRUE(read_until(" ALT "));
    send("\x1b[57449;1:3u\x1b[57443;1:3u\x1b[21~");
    EXPECT_EQ(wait_end(), 0);
}

} // namespace
