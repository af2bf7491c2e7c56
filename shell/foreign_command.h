// Commands on a foreign archive chosen in the shell, carried out by its outside program.
#pragma once

// Runs the command set up in the frame (CommandCode, the FileList) on the open ZIP, ARJ or
// LZH archive (archive_info.foreign) through shell/external.h, then frees the FileList.
void run_foreign_command();
