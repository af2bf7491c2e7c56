// The help of the shell (F1): two full-screen pages of the shell's keys.
#pragma once

// Shows the pages until a key other than F1, Up, PgUp, Down or PgDn (which switch pages)
// or the right button; the left button switches pages too. The screen is put back.
// Returns the page shown last (1 or 2).
int show_help();

// Draws the frame and the lines of every page, then page 1 or 2 (for show_help and tests).
void draw_help_frame();
void draw_help_page(int page);
