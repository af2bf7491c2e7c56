#include "shell/state.h"
#include "shell/viewer.h"

std::string remembered_mask = "*.*";
int options_menu_item = 1;
bool command_solid = false;
int record_std_output = -1;

void reset_shell_state()
{
    remembered_mask = "*.*";
    options_menu_item = 1;
    command_solid = false;
    record_std_output = -1;
    reset_viewer_state();
}
