// Arbitrary bytes through the authenticity check of the reading commands. Byte 0 picks the
// input's place: bit 0 clear, the rest is a whole archive (recognised, then checked when its
// main header says it has a block); bit 0 set, the rest is the block itself behind an
// archive of no entries whose main header points at it. Every block, however hostile its
// sizes, positions, versions and packed data, must end in a report, never a crash, hang or
// out-of-bounds access, and leave the archive position where it was.
#include "archive/archive.h"
#include "archive/state.h"
#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/state.h"
#include "fuzz/fuzz_support.h"
#include "host/bytes.h"
#include "services/authenticity.h"

#include <cstdlib>

namespace {

// The marker and a main header with the block flag and av_pos 20.
std::string archive_head()
{
    MainHeader m;
    m.head_flags = MAIN_AUTHENTICITY;
    m.av_pos = 20;
    m.head_crc = main_header_crc(m);
    auto b = encode_main_header(m);
    return std::string(reinterpret_cast<const char*>(MARKER_BYTES), 7) + std::string(b.begin(), b.end());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool block_only = data[0] & 1;
    if (!prepare_archive_command(data + 1, size - 1, "T", block_only ? archive_head() : std::string()))
        return 0;
    try {
        int h = open_or_die(archive_name, OPEN_READ);
        archive_info.handle = h;
        handle_slots[SLOT_ARCHIVE] = h;
        if (identify_archive() != 0) {
            int64_t before = seek_or_die(h, 0, SEEK_CUR);
            check_authenticity(1);
            check_authenticity(0);
            if (seek_or_die(h, 0, SEEK_CUR) != before)
                abort();
            // The reader alone, wherever the main header points, flag or not.
            read_authenticity_block(h, archive_info.sfx_offset, archive_info.main.av_pos);
        }
    } catch (const FatalExit&) {
    }
    cleanup(CLEAN_FILES);
    return 0;
}
