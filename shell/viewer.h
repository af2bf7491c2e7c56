#pragma once
void reset_viewer_state();
