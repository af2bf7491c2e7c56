// Archive and file comments.
#include "services/services.h"
#include "archive/archive.h"
#include "frame/frame.h"

// Comment display arrives with the comment service; until then comments are not shown.
void show_archive_comment() {}
void show_file_comment() {}

