// The global state of the host layer that the floors above see, and its reset. The rest
// (open handles, the key queue, the screen buffer) is private to its file and reached
// through the functions of host.h, keyboard.h and screen.h.
#pragma once

// While set, console text is dropped (fuzz targets and in-process tests) (console.cpp).
extern bool host_console_muted;

// The host's test seams back to their start-up state: the screen session closed, the fake
// console and the fake keyboard off, pushed keys, pending input and the mouse state dropped,
// VEX_FAULT read again, console text no longer muted.
void reset_host_state();
