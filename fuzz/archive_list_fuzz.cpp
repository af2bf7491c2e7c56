// Arbitrary bytes as an archive: recognition and the verbose listing walk must list or
// report them, never crash, hang or read out of bounds.
#include "archive/archive.h"
#include "commands/commands.h"
#include "frame/frame.h"
#include "host/host.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string path = [] {
        char templ[] = "/tmp/vex-fuzz-list-XXXXXX";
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
    reset_frame_state();
    reset_archive_state();
    options.std_output = 1;
    options.volumes = false;
    snprintf(CommandCode, sizeof CommandCode, "V");
    snprintf(archive_name, sizeof archive_name, "%s", dos_path_from_arg(path).c_str());
    file_list_add("*.*");
    try {
        expand_archive_names();
        list_command();
    } catch (const FatalExit&) {
    }
    cleanup(CLEAN_FILES);
    return 0;
}
