// Arbitrary bytes as an archive tested with T: every block walk, header check, decoder and
// channel path must end in a report, never a crash, hang or out-of-bounds access.
#include "commands/commands.h"
#include "commands/state.h"
#include "frame/fatal.h"
#include "frame/state.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    unpack_output_cap = 1 << 20;
    if (!prepare_archive_command(data, size, "T"))
        return 0;
    snprintf(options.password, sizeof options.password, "fuzz");
    with_paths = true;
    try {
        extract_files();
    } catch (const FatalExit&) {
    }
    cleanup(CLEAN_FILES);
    return 0;
}
