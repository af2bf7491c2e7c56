// Archive and file comments.
#pragma once

// Shows the archive comment of the open archive (unless -c-).
void show_archive_comment();
// Shows the file comment of the current file header.
void show_file_comment();
