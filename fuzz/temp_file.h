// A temporary file of the fuzz process, made once per tag and removed at exit.
#pragma once
#include <cstdlib>
#include <string>
#include <vector>
#include <unistd.h>

// Called once per call site (from a function-local static): the path of a new empty file
// vex-fuzz-<tag>-XXXXXX in $TMPDIR or /tmp, unlinked when the process ends. Aborts when
// none can be made.
inline std::string fuzz_temp_file(const char* tag)
{
    const char* dir = getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/vex-fuzz-" + tag + "-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0)
        abort();
    close(fd);
    // Kept until exit on purpose (the atexit handler reads it then).
    static std::vector<std::string>* made = new std::vector<std::string>;
    if (made->empty())
        atexit([] {
            for (const auto& name : *made)
                unlink(name.c_str());
        });
    made->push_back(path);
    return path;
}
