// The global state of the full-screen shell, and its reset.
#pragma once

// Puts every global of this floor back to its start-up value.
void reset_shell_state();
