// The global state of the archive format: the block walker's record and the counters of a
// walk, who else writes them, and their reset.
#pragma once
#include <cstdint>

#include "archive/archive.h"

// The archive being read: its main header, the last block seen and the current file
// header (blocks.cpp). The commands set `handle` when they open an archive and move it on
// with the volumes.
extern ArchiveInfo archive_info;
extern bool archive_tail_damaged;   // the last walk met a cut archive (blocks.cpp)
extern uint32_t volumes_opened;      // volumes opened after the first (volumes.cpp)
extern uint64_t volume_extra_packed; // packed bytes of continuation volumes (volumes.cpp)
// The reading commands' authenticity report of a volume (volumes.cpp; set by the listing
// and extraction): open_next_volume calls it with 0 before it closes a volume and with 1
// once the next one is recognised. nullptr: no report.
extern void (*volume_authenticity_report)(int report);

// Every global of the archive floor back to its start-up value (tests and fuzz targets).
void reset_archive_state();
