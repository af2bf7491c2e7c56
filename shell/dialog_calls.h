// The dialogs, menus, settings, viewer and help the shell's main loop calls.
#pragma once
#include "shell/dialogs.h"
#include "shell/help.h"
#include "shell/settings.h"
#include "shell/viewer.h"
