// Arbitrary bytes as a damaged archive to reconstruct: the scan for file headers at every
// offset, the plausibility test and the question (answered by -y), comment headers, packed
// sizes cut at the end, the kept or fresh main header. Every input must end in a result,
// never a crash, hang or out-of-bounds access, and the output stays within four times the
// input and a mebibyte. Byte 0: bit 0 sets the accept-all answer from the start, bit 1
// puts a marker and main header in front.
#include "frame/fatal.h"
#include "frame/state.h"
#include "fuzz/fuzz_support.h"
#include "services/repair.h"

#include <cstdlib>
#include <string>


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::string prefix;
    if (data[0] & 2) {
        prefix.assign("Vex!\x1a\x07\x00", 7);
        prefix += std::string("\x00\x00\x73\x00\x00\x0d\x00\x00\x00\x00\x00\x00\x00", 13);
    }
    if (!prepare_archive_command(data + 1, size - 1, "R", prefix))
        return 0;
    options.assume_yes = true;
    static const std::string output_file = fuzz_temp_file("out");
    int source = host_open(archive_name, OPEN_READ);
    int output = host_create(dos_path_from_arg(output_file), 0);
    if (source >= 0 && output >= 0) {
        bool accept_all = data[0] & 1;
        ReconstructCounts counts;
        try {
            reconstruct_archive(source, output, counts, accept_all);
            uint64_t written = uint64_t(host_file_size(output));
            if (written > 4 * uint64_t(host_file_size(source)) + (1u << 20))
                abort();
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
