// The renderer of comment text with ANSI escape sequences: it draws into a screen of 80
// columns and a number of rows held in memory (cells of a character byte and an attribute
// byte, as the PC's video memory). The callers show that screen: the windows copy it onto
// the text screen, standard-output mode prints its rows as text lines. The renderer itself
// sends nothing to the terminal, so no byte of a comment can act on it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct AnsiCell {
    uint8_t ch = ' ';
    uint8_t attr = 7;
};

struct AnsiScreen {
    static constexpr int COLUMNS = 80;
    int rows = 25;
    std::vector<AnsiCell> cells;  // rows x COLUMNS
    int row = 0, column = 0;
    uint8_t attr = 7;
    int saved_row = 0, saved_column = 0;
    bool colour = true;           // colours shown; otherwise white on black, bright and blink kept
    // Called with a row that scrolls off the top, before it is dropped.
    std::function<void(const AnsiCell* row)> scrolled;
    // Called for a BEL byte.
    std::function<void()> bell;

    explicit AnsiScreen(int row_count);
    AnsiCell& at(int r, int c) { return cells[size_t(r) * COLUMNS + size_t(c)]; }
    const AnsiCell& at(int r, int c) const { return cells[size_t(r) * COLUMNS + size_t(c)]; }
    // The attribute a character written now takes.
    uint8_t display_attr() const;
};

// Draws length bytes of text into the screen, starting from its present state.
void render_ansi_text(AnsiScreen& screen, const uint8_t* text, size_t length);
// True when the text holds ESC followed by '[' (it is drawn by the renderer).
bool has_ansi_sequence(const uint8_t* text, size_t length);
