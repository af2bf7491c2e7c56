// Archive and file comments.
#include "services/comments.h"

// Comment display arrives with the comment service; until then comments are not shown.
void show_archive_comment() {}
void show_file_comment() {}

