// The program's entry point: start-up in the order of the frame, then one command or the
// shell loop.
#include "app/app.h"

int main(int argc, char** argv) { return vex_main(argc, argv); }
