// Volumes: the names of the parts of a multi-volume set and moving on to the next part.
#pragma once

// The name of the next volume: .VEX (or .EXE) becomes .V00, then .V01 ...; the digits carry
// into the first character of the extension.
void next_volume_name(char* name);
// Closes the archive and opens the next volume under archive_name, asking for a disk on a
// removable drive. from_data_channel: the file being decoded must go on in it. Returns the
// handle, or 0 when the set ends here (reported).
int open_next_volume(bool from_data_channel);
void insert_disk_prompt();
bool drive_is_removable(char drive);
