// What the rewrites that copy an archive's blocks unchanged (lock, self-extracting
// conversion) share beyond the block walk itself (walk_archive_blocks in archive.h).
#pragma once
#include <cstdint>

#include "archive/archive.h"

// The box " 文件头已经被破坏 " and exit 3: the archive is left as it was.
[[noreturn]] void damaged_archive_header();
