// A temporary file of the fuzz process, made once per tag and removed at exit.
#pragma once
#include <cstdlib>
#include <string>
#include <unistd.h>

// Called once per call site (from a function-local static): the path of a new empty file
// vex-fuzz-<tag>-XXXXXX in $TMPDIR or /tmp, unlinked when the process ends. Aborts when none can be made.
inline std::string fuzz_temp_file(const char* tag)
{
    const char* dir = getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/vex-fuzz-" + tag + "-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0)
        abort();
    close(fd);
    static std::string* made[8];
    static int count = 0;
    if (count < 8) {
        made[count++] = new std::string(path);
        if (count == 1)
            atexit([] {
                for (int i = 0; i < count; i++)
                    unlink(made[i]->c_str());
            });
    }
    return path;
}
