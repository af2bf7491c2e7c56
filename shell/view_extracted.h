// The viewer fed while a file of the shown archive is extracted for viewing.
#pragma once

// Sets the extraction's view feed to the shell's viewer.
void install_view_feed();
