// Arbitrary bytes as a solid archive from which D deletes the entries named *.DEL: every
// kept file is decoded (2.0 or 1.5 decoder, or copied when stored), checked and packed
// again into a new stream. Every run must end in a report or a complete archive, never a
// crash, hang or out-of-bounds access.
//
// The input is the archive after its marker and a main header with the solid flag, which
// the target puts in front, so that every input reaches the solid update.
#include "commands/commands.h"
#include "commands/state.h"
#include "frame/fatal.h"
#include "frame/state.h"
#include "fuzz/fuzz_support.h"
#include "archive/checksum.h"
#include "update/update.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The marker and a 13-byte main header (flags 0x08, solid) with its CRC.
const std::string SOLID_HEAD = std::string("Vex!\x1a\x07\x00", 7) + std::string("\x00\x00\x73\x08\x00\x0d\x00\x00\x00\x00\x00\x00\x00", 13);

std::string solid_head()
{
    std::string h = SOLID_HEAD;
    uint32_t c = ~checksum(0xFFFFFFFFu, h.data() + 9, 11, CHECKSUM_CRC32);
    h[7] = char(c & 0xFF);
    h[8] = char((c >> 8) & 0xFF);
    return h;
}

// The temporary archive goes where the archive is, as the command line arranges it.
void temp_beside_archive()
{
    const char* slash = strrchr(archive_name, '\\');
    size_t n = slash ? size_t(slash - archive_name) + 1 : 0;
    memcpy(temp_directory, archive_name, n);
    temp_directory[n] = 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string head = solid_head();
    unpack_output_cap = 1 << 20;
    if (!prepare_archive_command(data, size, "D", head))
        return 0;
    // Only *.DEL goes: the rest is packed again.
    std::string archive = archive_name;
    reset_frame_state();
    reset_archive_state();
    options.std_output = 1;
    snprintf(CommandCode, sizeof CommandCode, "D");
    snprintf(archive_name, sizeof archive_name, "%s", archive.c_str());
    file_list_add("*.DEL");
    expand_archive_names();
    temp_beside_archive();
    try {
        delete_command();
    } catch (const FatalExit&) {
    }
    cleanup(CLEAN_FILES);
    return 0;
}
