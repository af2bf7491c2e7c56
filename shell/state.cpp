// The global state of the full-screen shell and its reset.
#include "shell/state.h"
#include "shell/panel.h"
#include "shell/search_mouse.h"

ShellState shell_state;
bool (*shell_run_command)() = nullptr;
bool command_solid = false;

void reset_shell_state()
{
    shell_state = ShellState{};
    command_solid = false;
    panel.clear();
    archive_stats = ArchiveStats{};
    selection_bitmap.clear();
    invalidate_header_cache();
    set_panel_drive('C');
    reset_shell_mouse();
}
