// The shell's dialogs in window mode on the fake console: keys and mouse reports are pushed
// as terminal input, cells are read back.
#pragma once
#include "ui/ui_support.h"

#include "frame/state.h"
#include "shell/state.h"

#include <string>
#include <vector>

// Terminal sequences of the keys.
namespace keys {
inline const std::string LEFT = "\x1b[D", RIGHT = "\x1b[C", HOME = "\x1b[H", END = "\x1b[F", UP = "\x1b[A",
                         DOWN = "\x1b[B", PGUP = "\x1b[5~", PGDN = "\x1b[6~", DEL = "\x1b[3~", INS = "\x1b[2~",
                         TAB = "\t", SHIFT_TAB = "\x1b[Z", ENTER = "\r", SPACE = " ", CTRL_C = "\x03";
inline std::string F(int n)
{
    static const char* codes[] = {"\x1bOP", "\x1bOQ", "\x1bOR", "\x1bOS", "\x1b[15~",
                                  "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~"};
    return codes[n - 1];
}
// A left (button 0) or right (2) click at a cell counted from 0.
inline std::string click(int x, int y, int button = 0)
{
    std::string at = std::to_string(button) + ";" + std::to_string(x + 1) + ";" + std::to_string(y + 1);
    return "\x1b[<" + at + "M\x1b[<" + at + "m";
}
} // namespace keys

class ShellWindow : public WindowMode {
protected:
    void SetUp() override
    {
        WindowMode::SetUp();
        reset_shell_state();
    }
    void TearDown() override
    {
        reset_shell_state();
        WindowMode::TearDown();
    }
    static std::vector<ScreenCell> snapshot()
    {
        std::vector<ScreenCell> all;
        for (int r = 1; r <= screen_rows; r++)
            for (int c = 1; c <= 80; c++)
                all.push_back(host_screen_cell(c, r));
        return all;
    }
    // Something on the screen to see that a dialog puts it back.
    static void paint()
    {
        for (int r = 1; r <= screen_rows; r++)
            for (int c = 1; c <= 80; c++)
                host_screen_set_cell(c, r, ScreenCell{uint8_t('a' + (c + r) % 26), uint8_t(0x17 + r % 3), 0});
    }
};
