#include "frame/frame.h"

int vex_main(int argc, char** argv) { return 0; }
