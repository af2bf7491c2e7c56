// The global state of the full-screen shell and its reset.
#include "shell/state.h"
#include "shell/panel.h"
#include "shell/search_mouse.h"
#include "shell/viewer.h"

ShellState shell_state;
// The reset below leaves this hook alone, so a dispatcher set here stays in place.
bool (*shell_run_command)() = nullptr;
bool command_solid = false;
std::string remembered_mask = "*.*";
int options_menu_item = 1;
int record_std_output = -1;

ExternalHooks external_hooks;

void reset_shell_state()
{
    // A fresh value brings back the member initialisers, not zeros: depth returns to 64 and
    // esc_behaviour to -1.
    shell_state = ShellState{};
    command_solid = false;
    remembered_mask = "*.*";
    options_menu_item = 1;
    record_std_output = -1;
    reset_viewer_state();
    panel.clear();
    archive_stats = ArchiveStats{};
    selection_bitmap.clear();
    invalidate_header_cache();
    set_panel_drive('C');
    reset_shell_mouse();
    external_hooks = ExternalHooks{};
}
