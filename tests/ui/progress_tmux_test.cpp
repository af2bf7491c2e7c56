// The progress screen, the critical-error question and Alt-J in a real terminal: tmux runs
// vex in a pane, sends the keys and reads the pane back.
#include "support/test_support.h"
#include "support/tmux_pane.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {

class ProgressPane : public TmuxPane {
protected:
    ProgressPane() { wait_steps_ = 1200; }
    // vex with the environment and arguments in a pane of 80 x 25; the exit status, the
    // terminal mode and a marker follow.
    void start_vex(const std::string& env, const std::string& args)
    {
        open_pane("cd " + dir_.path() + " && VEX_HOME=.vexhome " + env + " " + quote(VEX_BINARY) + " " + args + run_end(true));
    }
    // The overall percentage at the end of the estimated-time line, or -1.
    int overall_percent()
    {
        std::string pane = capture();
        size_t at = pane.find("预计使用时间");
        if (at == std::string::npos)
            return -1;
        size_t end = pane.find('%', at);
        size_t line_end = pane.find('\n', at);
        if (end == std::string::npos || end > line_end)
            return -1;
        size_t start = pane.find_last_not_of("0123456789", end - 1) + 1;
        return std::stoi(pane.substr(start, end - start));
    }
    // A text large enough that packing it at -m5 takes some seconds: words of a book in a
    // pseudo-random order, so that matches stay short.
    std::string make_big(const std::string& name)
    {
        std::string text = read_text(data_path("corpus/alice29.txt"));
        std::vector<std::string> words;
        std::string word;
        for (char c : text) {
            if (isalpha(static_cast<unsigned char>(c))) {
                word += c;
            } else if (!word.empty()) {
                words.push_back(word);
                word.clear();
            }
        }
        std::string big;
        uint32_t x = 1;
        while (big.size() < (24u << 20)) {
            x = x * 1103515245u + 12345u;
            big += words[(x >> 8) % words.size()];
            big += (x & 0xF) ? ' ' : '\n';
        }
        write_text(dir_ / name, big);
        return big;
    }

    ScratchDir dir_;

};

// Packing a large file: the bars and the overall percentage move, the times are shown; Esc
// asks and "是" goes on; the archive is complete. Extraction then shows the file's bar full
// and the elapsed time on the last screen.
TEST_F(ProgressPane, BarsMoveDuringALongAddAndExtract)
{
    std::string big = make_big("BIG.TXT");
    start_vex("", "a -m5 BIG BIG.TXT");
    ASSERT_TRUE(wait_for("预计使用时间"));
    int first = -1;
    for (int i = 0; i < 200 && first < 0; i++) {
        first = overall_percent();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(first, 0) << capture();
    std::string screen = capture();
    EXPECT_NE(screen.find("当  前"), std::string::npos) << screen;
    EXPECT_NE(screen.find("已使用时间      00:0"), std::string::npos) << screen;
    keys("Escape");
    ASSERT_TRUE(wait_for("继续压缩吗"));
    keys("Enter");  // 是: go on
    int later = first;
    for (int i = 0; i < 600 && later <= first && capture().find("EXIT=") == std::string::npos; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int p = overall_percent();
        if (p >= 0)
            later = p;
    }
    EXPECT_GT(later, first) << capture();
    ASSERT_TRUE(wait_for("EXIT="));
    screen = capture();
    EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
    // The last screen stays: the overall bar full, 100 %, the statistics.
    EXPECT_NE(screen.find("100%"), std::string::npos) << screen;
    EXPECT_NE(screen.find("██████████████████████████████████"), std::string::npos) << screen;
    EXPECT_NE(screen.find("原大小 " + std::to_string(big.size())), std::string::npos) << screen;
    EXPECT_NE(screen.find("echo icanon"), std::string::npos) << screen;

    std::filesystem::remove(dir_ / "BIG.TXT");
    fresh_server();
    start_vex("", "x BIG.VEX");
    ASSERT_TRUE(wait_for("EXIT="));
    screen = capture();
    EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
    EXPECT_NE(screen.find("███████████████████████████████████"), std::string::npos) << screen;
    EXPECT_NE(screen.find("100%"), std::string::npos) << screen;
    EXPECT_NE(screen.find("已使用时间      00:00:0"), std::string::npos) << screen;
    EXPECT_EQ(read_text(dir_ / "BIG.TXT"), big);
}

// The question of a failing disk in its box; R repeats the write (the archive is complete),
// I lets it fail (the command ends with the write error, nothing left behind), A ends the
// command as well. The terminal is given back each time.
TEST_F(ProgressPane, CriticalErrorAnswers)
{
    struct Case {
        const char* fault;
        const char* key;
        const char* message;
        int code;
    } cases[] = {
        {"write:3:EIO", "r", "错误 : 写盘失败    在驱动器 C:", 0},
        {"write:3:EROFS", "R", "错误 : 磁盘写保护    在驱动器 C:", 0},
        {"write:3:EIO", "i", "错误 : 写盘失败    在驱动器 C:", 5},
        {"write:3:ENXIO", "a", "错误 : 驱动器无法读    在驱动器 C:", 5},
        {"create:1:EROFS", "a", "错误 : 磁盘写保护    在驱动器 C:", 2},
        {"read:2:EIO", "r", "错误 : 读失败     在驱动器 C:", 0},
    };
    std::string text = read_text(data_path("corpus/alice29.txt"));
    write_text(dir_ / "A.TXT", text);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " " + c.key);
        std::filesystem::remove(dir_ / "T.VEX");
        start_vex(std::string("VEX_FAULT=") + c.fault, "a T A.TXT");
        ASSERT_TRUE(wait_for("硬件有错误"));
        std::string screen = capture();
        EXPECT_NE(screen.find(c.message), std::string::npos) << screen;
        EXPECT_NE(screen.find("A)中断, R)重试, I)忽略 :"), std::string::npos) << screen;
        keys("x");  // other keys are ignored
        keys(c.key);
        ASSERT_TRUE(wait_for("EXIT="));
        screen = capture();
        EXPECT_NE(screen.find("EXIT=" + std::to_string(c.code)), std::string::npos) << screen;
        EXPECT_NE(screen.find("echo icanon"), std::string::npos) << screen;
        EXPECT_FALSE(alternate_screen_on());
        if (c.code == 0) {
            std::filesystem::remove(dir_ / "A.TXT");
            EXPECT_EQ(run_vex({"x", "T"}, dir_.path()).code, 0);
            EXPECT_EQ(read_text(dir_ / "A.TXT"), text);
        } else {
            EXPECT_EQ(dir_.list(), (std::vector<std::string>{"A.TXT"})) << screen;
        }
        fresh_server();
    }
}

// Alt-J during a long add: the normal screen and the terminal's own mode for the shell,
// the full screen again after it; the command then ends normally.
TEST_F(ProgressPane, AltJRunsTheShellAndComesBack)
{
    std::string big = make_big("BIG.TXT");
    start_vex("SHELL=/bin/sh COMSPEC=", "a -m5 BIG BIG.TXT");
    ASSERT_TRUE(wait_for("预计使用时间"));
    keys("M-j");
    for (int i = 0; i < 200 && alternate_screen_on(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(alternate_screen_on());
    keys("'echo IN-THE-SHELL-$((6*7))' Enter");
    ASSERT_TRUE(wait_for("IN-THE-SHELL-42"));
    keys("'exit' Enter");
    for (int i = 0; i < 200 && !alternate_screen_on(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(wait_for("EXIT="));
    std::string screen = capture();
    EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
    EXPECT_NE(screen.find("完成"), std::string::npos) << screen;
    EXPECT_NE(screen.find("echo icanon"), std::string::npos) << screen;
    std::filesystem::remove(dir_ / "BIG.TXT");
    EXPECT_EQ(run_vex({"x", "BIG"}, dir_.path()).code, 0);
    EXPECT_EQ(read_text(dir_ / "BIG.TXT"), big);
}

} // namespace
