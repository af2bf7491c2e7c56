// Arbitrary bytes as an archive of the 1.x format: the signature is given, the input
// supplies the rest (main header size and flags, the 21-byte file headers, names and
// packed data). Byte 0 picks the walk: bit 0 the test T (bit 1: with a password), else the
// verbose listing V. Every walk must end in a listing or a report, never a crash, hang or
// out-of-bounds access.
#include "commands/commands.h"
#include "commands/state.h"
#include "frame/fatal.h"
#include "frame/state.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t how = data[0];
    const bool test = how & 1;
    unpack_output_cap = 1 << 20;
    if (!prepare_archive_command(data + 1, size - 1, test ? "T" : "V", std::string("QX~^", 4)))
        return 0;
    try {
        if (test) {
            if (how & 2)
                snprintf(options.password, sizeof options.password, "fuzz");
            with_paths = true;
            extract_files();
        } else {
            list_command();
        }
    } catch (const FatalExit&) {
    }
    cleanup(CLEAN_FILES);
    return 0;
}
