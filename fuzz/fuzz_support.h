// Shared set-up of the fuzz targets that run a command on arbitrary bytes as an archive.
#pragma once
#include "archive/state.h"
#include "frame/names.h"
#include "frame/state.h"
#include "host/host.h"
#include "host/state.h"
#include "services/state.h"
#include "fuzz/temp_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// Console text goes to /dev/null instead of being muted, so that names and texts from the
// input pass through the conversion for the terminal as well. (libFuzzer reports on
// standard error.)
inline void discard_console_output()
{
    static const bool redirected = [] {
        int fd = open("/dev/null", O_WRONLY);
        if (fd < 0)
            return false;
        dup2(fd, 1);
        close(fd);
        return true;
    }();
    host_console_muted = !redirected;
}

// Writes the input (after `prefix`, when given) to a temporary file of this process and
// prepares the command state to run `command` on it as the archive, with the mask *.* and
// the console text discarded. Returns false when the file could not be written.
inline bool prepare_archive_command(const uint8_t* data, size_t size, const char* command,
                                    const std::string& prefix = {})
{
    static const std::string path = fuzz_temp_file("archive");
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    if (!prefix.empty())
        fwrite(prefix.data(), 1, prefix.size(), f);
    if (size)
        fwrite(data, 1, size, f);
    fclose(f);
    discard_console_output();
    reset_frame_state();
    reset_archive_state();
    reset_services_state();
    options.std_output = 1;
    snprintf(CommandCode, sizeof CommandCode, "%s", command);
    snprintf(archive_name, sizeof archive_name, "%s", dos_path_from_arg(path.c_str()).c_str());
    file_list_add("*.*");
    expand_archive_names();
    return true;
}
