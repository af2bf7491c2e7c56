// Arbitrary bytes as an archive tested with T: every block walk, header check, decoder and
// channel path must end in a report, never a crash, hang or out-of-bounds access.
#include "archive/archive.h"
#include "commands/commands.h"
#include "frame/frame.h"
#include "host/host.h"

#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string path = [] {
        char templ[] = "/tmp/vex-fuzz-test-XXXXXX";
        int fd = mkstemp(templ);
        close(fd);
        return std::string(templ);
    }();
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        fwrite(data, 1, size, f);
    fclose(f);
    host_console_muted = true;
    unpack_output_cap = 1 << 20;
    reset_frame_state();
    reset_archive_state();
    options.std_output = 1;
    snprintf(options.password, sizeof options.password, "fuzz");
    snprintf(CommandCode, sizeof CommandCode, "T");
    with_paths = true;
    snprintf(archive_name, sizeof archive_name, "%s", dos_path_from_arg(path).c_str());
    file_list_add("*.*");
    try {
        expand_archive_names();
        extract_files();
    } catch (const FatalExit&) {
    }
    cleanup(CLEAN_FILES);
    return 0;
}
