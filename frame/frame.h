// Program frame: start-up, command line, dispatch, the fatal-error path and exit codes.
#pragma once
#include <cstdint>

int vex_main(int argc, char** argv);
