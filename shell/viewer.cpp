#include "shell/viewer.h"
void reset_viewer_state() {}
