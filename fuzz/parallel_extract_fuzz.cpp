// Arbitrary bytes as an archive tested with T one file after the other (VEX_THREADS=1) and
// with the files decoded ahead on workers (VEX_THREADS=3, commands/parallel_unpack.h): both
// runs must show the same text, end the same way and count the same errors.
#include "commands/commands.h"
#include "commands/state.h"
#include "frame/fatal.h"
#include "frame/state.h"
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

struct RunResult {
    std::string text;
    int exit = 0;
    int fatal_kind = -1;
    int fatal_code = -1;
};

// The console text of one run is caught in a memory file put in place of standard output.
int capture_fd()
{
    static const int fd = memfd_create("vex-fuzz-console", 0);
    return fd;
}

RunResult run_test(const uint8_t* data, size_t size, const char* threads)
{
    RunResult r;
    setenv("VEX_THREADS", threads, 1);
    unpack_output_cap = 1 << 20;
    if (!prepare_archive_command(data, size, "T"))
        return r;
    snprintf(options.password, sizeof options.password, "fuzz");
    with_paths = true;
    int fd = capture_fd();
    if (fd >= 0 && ftruncate(fd, 0) != 0)
        fd = -1;
    int saved = fd >= 0 ? dup(1) : -1;
    if (saved >= 0) {
        lseek(fd, 0, SEEK_SET);
        dup2(fd, 1);
    }
    try {
        extract_files();
    } catch (const FatalExit& e) {
        r.fatal_kind = e.kind;
        r.fatal_code = e.code;
    }
    cleanup(CLEAN_FILES);
    r.exit = exit_status;
    if (saved >= 0) {
        dup2(saved, 1);
        close(saved);
    }
    if (fd >= 0) {
        off_t n = lseek(fd, 0, SEEK_END);
        r.text.resize(size_t(n > 0 ? n : 0));
        if (n > 0)
            r.text.resize(size_t(std::max<ssize_t>(0, pread(fd, r.text.data(), size_t(n), 0))));
    }
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RunResult serial = run_test(data, size, "1");
    RunResult parallel = run_test(data, size, "3");
    if (serial.text != parallel.text || serial.exit != parallel.exit || serial.fatal_kind != parallel.fatal_kind ||
        serial.fatal_code != parallel.fatal_code) {
        fprintf(stderr, "serial (exit %d, fatal %d/%d):\n%s\nparallel (exit %d, fatal %d/%d):\n%s\n", serial.exit,
                serial.fatal_kind, serial.fatal_code, serial.text.c_str(), parallel.exit, parallel.fatal_kind,
                parallel.fatal_code, parallel.text.c_str());
        abort();
    }
    return 0;
}
