// Shared set-up of the fuzz targets that run a command on arbitrary bytes as an archive.
#pragma once
#include "archive/state.h"
#include "frame/names.h"
#include "frame/state.h"
#include "host/host.h"
#include "host/state.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

// Writes the input to a temporary file of this process and prepares the command state to
// run `command` on it as the archive, with the mask *.* and muted console text. Returns
// false when the file could not be written.
inline bool prepare_archive_command(const uint8_t* data, size_t size, const char* command)
{
    static std::string path = [] {
        char templ[] = "/tmp/vex-fuzz-XXXXXX";
        int fd = mkstemp(templ);
        close(fd);
        return std::string(templ);
    }();
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    if (size)
        fwrite(data, 1, size, f);
    fclose(f);
    host_console_muted = true;
    reset_frame_state();
    reset_archive_state();
    options.std_output = 1;
    snprintf(CommandCode, sizeof CommandCode, "%s", command);
    snprintf(archive_name, sizeof archive_name, "%s", dos_path_from_arg(path).c_str());
    file_list_add("*.*");
    expand_archive_names();
    return true;
}
