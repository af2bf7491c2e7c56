#include "shell/state.h"

void reset_shell_state()
{
}
