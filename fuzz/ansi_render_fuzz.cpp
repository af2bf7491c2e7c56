// Arbitrary comment text through the ANSI renderer: the cursor stays on the screen, every
// row handed out by scrolling and every cell stays inside the screen, and nothing hangs.
// The first byte picks the screen's rows (1 to 64), the second the colour setting.
#include "services/ansi_screen.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    AnsiScreen s(1 + (data[0] & 63));
    s.colour = data[1] & 1;
    size_t scrolled = 0;
    s.scrolled = [&](const AnsiCell* row) {
        for (int c = 0; c < AnsiScreen::COLUMNS; c++)
            scrolled += row[c].ch;
    };
    render_ansi_text(s, data + 2, size - 2);
    if (s.row < 0 || s.row >= s.rows || s.column < 0 || s.column >= AnsiScreen::COLUMNS)
        abort();
    if (s.cells.size() != size_t(s.rows) * AnsiScreen::COLUMNS)
        abort();
    if (!s.colour)
        for (const AnsiCell& c : s.cells)
            if ((c.attr & 0x77) != 7)
                abort();
    return int(scrolled & 0);
}
