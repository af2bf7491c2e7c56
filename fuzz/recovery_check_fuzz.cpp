// Arbitrary bytes as an archive with a recovery record: the record is looked for by the
// block walk and the search at every offset, its header tested, and the sectors checked and
// rebuilt into an output file. Every input must end in a result or a report, never a crash,
// hang or out-of-bounds access; the archive is only read. Byte 0 picks a shape: bit 0 puts a
// marker and a main header with the record flag in front of the rest.
#include "frame/fatal.h"
#include "frame/state.h"
#include "fuzz/fuzz_support.h"
#include "services/repair.h"

#include <string>


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::string prefix;
    if (data[0] & 1) {
        // "Vex!" marker and a main header with flag 0x40 (its CRC is the input's business).
        prefix.assign("Vex!\x1a\x07\x00", 7);
        prefix += std::string("\x00\x00\x73\x40\x00\x0d\x00\x00\x00\x00\x00\x00\x00", 13);
    }
    if (!prepare_archive_command(data + 1, size - 1, "R", prefix))
        return 0;
    static const std::string output_file = fuzz_temp_file("out");
    int source = host_open(archive_name, OPEN_READ);
    int output = host_create(dos_path_from_arg(output_file), 0);
    if (source >= 0 && output >= 0) {
        try {
            recover_with_record(source, output);
        } catch (const FatalExit&) {
        }
    }
    if (source >= 0)
        host_close(source);
    if (output >= 0)
        host_close(output);
    cleanup(CLEAN_FILES);
    return 0;
}
