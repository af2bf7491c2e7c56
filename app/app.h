// The program's top: the command line and dispatch. Only main and the tests of the command
// line use it.
#pragma once

// Reads the switches (VEX.CFG, the VEX variable, the command line) and classifies the
// other arguments into the command, the archive name, masks, list files, the comment file
// and the destination; then takes the screen for a command run in a terminal.
void parse_command_line(int argc, char** argv);
// Runs the command in CommandCode (a bad command: the usage text and exit code 7).
void dispatch_command();
// Start-up in the order of the frame, then one command or the full-screen shell.
int vex_main(int argc, char** argv);
