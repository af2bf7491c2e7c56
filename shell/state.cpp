#include "shell/state.h"

ExternalHooks external_hooks;

void reset_shell_state()
{
    external_hooks = ExternalHooks{};
}
