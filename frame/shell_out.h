// Alt-J: the temporary exit to the command processor. Only in window mode with a terminal
// on standard input (piped input never starts a shell): the full screen is left (mouse off,
// cursor on, normal screen, the terminal's own mode), $COMSPEC, else $SHELL, else /bin/sh
// runs interactively while the program ignores SIGINT and SIGQUIT, and then the terminal is
// taken back and the screen drawn again. A shell that cannot start shows "没有足够的内存   "
// in a box titled "错 误" for a second. Nothing is swapped out: the work area stays.
#pragma once

void shell_out();
