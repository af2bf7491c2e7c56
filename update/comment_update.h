// The comment commands that rewrite an archive, and the archive comment of the add
// commands.
#pragma once
#include "update/writer.h"

// C: the archive comment of every archive the name matches, from the comment source (-z,
// =FILE) or typed in the comment editor; an empty comment removes it.
void archive_comment_command();
// CF: file comments typed in the comment editor for the matching files of every archive the
// name matches.
void file_comment_command();

// The archive comment of an add command: the source named by -z (or =FILE), or for a new
// archive the default comment file of VEX.CFG. When there is one, the marker (for an
// update), the main header and its extra region (the old region's blocks but comments, then
// the new comment packed by the writer's compressor) are written here, and the old archive
// is positioned after its main header; returns false when the caller writes the head as
// usual. A new archive's marker and main header are written already (out is after them);
// an update's temporary archive is after the self-extracting prefix.
bool write_add_comment(ArchiveWriter& w, bool new_archive);
