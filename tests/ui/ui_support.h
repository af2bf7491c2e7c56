// Window mode on the fake console for the toolkit tests: no terminal is touched, keys are
// pushed, cells are read back.
#pragma once
#include "frame/state.h"
#include "host/keyboard.h"
#include "host/screen.h"
#include "host/state.h"
#include "ui/message.h"
#include "ui/state.h"
#include "ui/toolkit.h"

#include <gtest/gtest.h>
#include <string>

// Runs each test on a fake keyboard and a fake 80-column screen, resetting frame, ui and host
// state before and after it. Tests push input, then read back cells and the cursor in absolute
// coordinates counted from 1. A test needing another height calls restart, which tears down the
// 25-row session first.
class WindowMode : public ::testing::Test {
protected:
    void SetUp() override { start(25); }
    void TearDown() override { stop(); }

    void start(int rows)
    {
        reset_frame_state();
        reset_ui_state();
        reset_host_state();
        host_keyboard_fake(true);
        host_screen_fake(true, rows, 80);
        screen_rows = rows;
        box_shadows = true;
        // A failed ASSERT returns only from start: under SetUp gtest then skips the test body, but
        // after restart the body carries on.
        ASSERT_TRUE(ui_enter_screen());
        ASSERT_FALSE(std_output_mode());
    }
    void stop()
    {
        reset_ui_state();
        reset_host_state();
        reset_frame_state();
    }
    void restart(int rows)
    {
        stop();
        start(rows);
    }

    // The character bytes of the cells from column c1 to c2 of a row.
    static std::string cells(int row, int c1, int c2)
    {
        std::string s;
        // Both ends are included, so columns 1 to 80 give 80 bytes.
        for (int c = c1; c <= c2; c++)
            s += char(host_screen_cell(c, row).ch);
        return s;
    }
    static std::string row_text(int row) { return cells(row, 1, 80); }
    static uint8_t attr(int column, int row) { return host_screen_cell(column, row).attr; }
    static bool graphic(int column, int row) { return host_screen_cell(column, row).flags & CELL_PC_GRAPHIC; }
    static uint8_t ch(int column, int row) { return host_screen_cell(column, row).ch; }
    // Absolute cursor.
    static int cursor_column() { int l, t, r, b; window_rect(current_window(), l, t, r, b); return where_x() + l - 1; }
    // The cursor position is relative to the window and starts at 1: top 5 with where_y 1 gives
    // row 5.
    static int cursor_row() { int l, t, r, b; window_rect(current_window(), l, t, r, b); return where_y() + t - 1; }

    static void push(const std::string& bytes) { host_push_input(bytes.data(), int(bytes.size())); }
    static void push_key(int code) { host_push_key_code(code); }

    // Blank means equal to a default ScreenCell, over the current screen_rows.
    static bool screen_blank()
    {
        for (int r = 1; r <= screen_rows; r++)
            for (int c = 1; c <= 80; c++)
                if (!(host_screen_cell(c, r) == ScreenCell{}))
                    return false;
        return true;
    }
};
