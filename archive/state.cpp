// The reset of the archive floor's state.
#include "archive/state.h"
#include "archive/archive.h"

void reset_archive_state()
{
    archive_info = ArchiveInfo{};
    archive_tail_damaged = false;
    volumes_opened = 0;
    volume_extra_packed = 0;
    volume_authenticity_report = nullptr;
}
