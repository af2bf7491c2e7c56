// Copying an archive's blocks behind its main header unchanged, as every rewrite keeps
// them (lock, self-extracting conversion).
#pragma once
#include <cstdint>

#include "archive/archive.h"

enum class BlockWalk {
    End,       // every block was walked (and copied)
    Damaged,   // a header the copy cannot take whole: a file header with a wrong CRC or a
               // head_size below 32 + its name, a block with add_size and head_size below
               // 11, a block that passes the end of the file, an archive cut short
    Refused,   // a file entry that accept refused (its header is archive_info.file)
};

// Walks the blocks of the open archive (archive_info.handle, positioned on the first block
// behind the main header) and, when out is not 0, copies them to out: a file entry whole
// (its header, file comment and packed data), a subblock exactly when the block before it
// was copied, any other block unless it is the authenticity block, the recovery record or
// flagged to be dropped on a rewrite. accept (or nullptr) is asked for every file entry
// first. latest_time is raised by the files' date-times (-tl).
BlockWalk walk_archive_blocks(int out, bool (*accept)(const FileHeader&), uint32_t& latest_time);

// The box " 文件头已经被破坏 " and exit 3: the archive is left as it was.
[[noreturn]] void damaged_archive_header();
