// The ANSI renderer of comment text.
#include "services/ansi_screen.h"

#include <algorithm>

namespace {

// ANSI colour numbers 0..7 as PC attribute nibbles.
constexpr uint8_t FOREGROUND_OF[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// The values of FOREGROUND_OF moved up four bits, so ANSI colour 1 is 4 there and 0x40 here.
constexpr uint8_t BACKGROUND_OF[8] = {0x00, 0x40, 0x20, 0x60, 0x10, 0x50, 0x30, 0x70};

void scroll_up(AnsiScreen& s)
{
    // The callback has to run before the copy, which overwrites the top row.
    if (s.scrolled)
        s.scrolled(&s.cells[0]);
    std::copy(s.cells.begin() + AnsiScreen::COLUMNS, s.cells.end(), s.cells.begin());
    // The freed row gets default cells (space, attribute 7), whatever the current attribute is.
    std::fill(s.cells.end() - AnsiScreen::COLUMNS, s.cells.end(), AnsiCell{});
}

// Leaves the column alone; on the last row the text moves up and the cursor stays.
void line_feed(AnsiScreen& s)
{
    if (s.row + 1 >= s.rows)
        scroll_up(s);
    else
        s.row++;
}

// Writes one character at the cursor and advances it, wrapping at the last column and
// scrolling past the last row.
void put_char(AnsiScreen& s, uint8_t ch)
{
    AnsiCell& c = s.at(s.row, s.column);
    c.ch = ch;
    c.attr = s.display_attr();
    // The wrap happens at once: a character in column 79 of the last row already scrolls the
    // screen.
    if (++s.column >= AnsiScreen::COLUMNS) {
        s.column = 0;
        line_feed(s);
    }
}

// Applies one parameter to the running attribute. Colours replace only their own three bits, so 1
// and then 31 turn 7 into 0x0F and then 0x0C, still bright.
void apply_sgr(AnsiScreen& s, unsigned p)
{
    uint8_t& a = s.attr;
    if (p == 0 || p == 2 || p == 3 || p == 6 || (p >= 9 && p <= 29))
        a = 7;
    else if (p == 1)
        a |= 0x08;
    else if (p == 4)
        a = 1;
    else if (p == 5)
        a |= 0x80;
    else if (p == 7)
        a = 0x70;
    else if (p == 8)
        a = uint8_t((a & ~7) | ((a >> 5) & 7));
    else if (p >= 30 && p <= 37)
        a = uint8_t((a & ~7) | FOREGROUND_OF[p - 30]);
    else if (p >= 40 && p <= 47)
        a = uint8_t((a & ~0x70) | BACKGROUND_OF[p - 40]);
    // 38, 39 and 48 or more change nothing.
}

int clamp(int v, int low, int high) { return std::min(std::max(v, low), high); }

// Reads p[0] and p[1] whatever count says, so the caller must fill in defaults; count matters only
// to 'm'.
void run_command(AnsiScreen& s, uint8_t command, const unsigned* p, int count)
{
    const int last_row = s.rows - 1, last_column = AnsiScreen::COLUMNS - 1;
    switch (command) {
    case 'H':
    case 'f':
        // Parameters count from 1 and the screen from 0: "5;10" gives row 4, column 9, and a
        // parameter of 0 is clamped to the first row or column.
        s.row = clamp(int(p[0]) - 1, 0, last_row);
        s.column = clamp(int(p[1]) - 1, 0, last_column);
        break;
    case 'A':
        s.row = clamp(s.row - int(p[0]), 0, last_row);
        break;
    case 'B':
        s.row = clamp(s.row + int(p[0]), 0, last_row);
        break;
    case 'C':
        s.column = clamp(s.column + int(p[0]), 0, last_column);
        break;
    case 'D':
        s.column = clamp(s.column - int(p[0]), 0, last_column);
        break;
    case 'J':
        if (p[0] == 2) {
            std::fill(s.cells.begin(), s.cells.end(), AnsiCell{});
            s.row = s.column = 0;
        }
        break;
    case 'K': {
        // Erased cells take the attribute a written character would get, and the cursor does not
        // move.
        uint8_t a = s.display_attr();
        for (int c = s.column; c <= last_column; c++)
            s.at(s.row, c) = AnsiCell{' ', a};
        break;
    }
    case 's':
        s.saved_row = s.row;
        s.saved_column = s.column;
        break;
    case 'u':
        // Without an earlier 's' the saved position is still 0,0, so this goes to the top left
        // corner.
        s.row = clamp(s.saved_row, 0, last_row);
        s.column = clamp(s.saved_column, 0, last_column);
        break;
    case 'm':
        for (int i = 0; i < count; i++)
            apply_sgr(s, p[i]);
        break;
    default:
        break;
    }
}

}  // namespace

// The size of cells relies on rows being declared, and so initialised, before it.
AnsiScreen::AnsiScreen(int row_count) : rows(std::max(row_count, 1)), cells(size_t(rows) * COLUMNS) {}

uint8_t AnsiScreen::display_attr() const
{
    if (colour)
        return attr;
    if ((attr & 7) == 0)
        return 7;
    // Keeps blink and bright and drops both colours: 0x9C becomes 0x8F.
    return uint8_t((attr & 0x88) | 7);
}

bool has_ansi_sequence(const uint8_t* text, size_t length)
{
    // Written as i + 1 < length because length - 1 would wrap for an empty text.
    for (size_t i = 0; i + 1 < length; i++)
        if (text[i] == 0x1B && text[i + 1] == '[')
            return true;
    return false;
}

// Cursor, attribute and saved position live in s, so a later call goes on where this one stopped.
// A sequence split between two calls is not joined. An ESC without '[' after it is drawn as a
// character.
void render_ansi_text(AnsiScreen& s, const uint8_t* text, size_t length)
{
    size_t i = 0;
    while (i < length) {
        uint8_t b = text[i];
        if (b == 0x1B && i + 1 < length && text[i + 1] == '[') {
            // Parameters: up to 9 numbers separated by ';', each modulo 256; the first two
            // default to 1; a number without digits ends the list, and the byte that ended
            // it is the command.
            unsigned p[9] = {1, 1, 0, 0, 0, 0, 0, 0, 0};
            int count = 0;
            size_t j = i + 2;
            bool cut = false;
            for (;;) {
                unsigned v = 0;
                bool digits = false;
                while (j < length && text[j] >= '0' && text[j] <= '9') {
                    // The mask at each digit keeps v from overflowing however many digits follow;
                    // 300 ends as 44.
                    v = (v * 10 + unsigned(text[j] - '0')) & 0xFF;
                    digits = true;
                    j++;
                }
                // Tested before text[j] is looked at again, both here and as the command byte
                // after the loop.
                if (j >= length) {
                    cut = true;
                    break;
                }
                if (!digits)
                    break;
                if (count < 9)
                    p[count] = v;
                // Counts past 9 although only nine values are stored, hence the min at the call.
                count++;
                if (text[j] != ';')
                    break;
                j++;
            }
            if (cut)
                return;  // a sequence cut off by the end of the text is dropped
            run_command(s, text[j], p, std::min(count, 9));
            i = j + 1;
            continue;
        }
        i++;
        switch (b) {
        case '\t':
            // Writes at least one space: column 3 gets five and ends at 8, and column 79 gets one
            // and stops at column 0 of the next row.
            do
                put_char(s, ' ');
            while (s.column % 8 != 0);
            break;
        case '\r':
            s.column = 0;
            break;
        case '\n':
            line_feed(s);
            break;
        case '\b':
            // Only moves the cursor; the character there stays until it is overwritten.
            if (s.column > 0)
                s.column--;
            break;
        case 0x07:
            if (s.bell)
                s.bell();
            break;
        default:
            put_char(s, b);
            break;
        }
    }
}
