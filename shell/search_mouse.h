// The two input translators of the shell's loop: the incremental search of the panel by a
// typed name prefix, and the mouse turned into the key codes the key table runs.
#pragma once

// Starts with key (a printable key the key table does not claim); returns the key that
// ended the search for the loop to run next, 0 when it ended with Esc.
int quick_search(int key);
// The mouse as a key code (0 when nothing happened). drag is set while the right button
// drags a selection; direction becomes -1 when a drag has just started (the loop then
// decides it from the current entry).
int shell_mouse_event(bool& drag, int& direction);
// Forgets what the mouse handling remembered (double clicks, drags).
void reset_shell_mouse();
