// Arbitrary bytes as an archive: recognition and the verbose listing walk must list or
// report them, never crash, hang or read out of bounds.
#include "commands/commands.h"
#include "frame/fatal.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!prepare_archive_command(data, size, "V"))
        return 0;
    try {
        list_command();
    } catch (const FatalExit&) {
    }
    cleanup(CLEAN_FILES);
    return 0;
}
