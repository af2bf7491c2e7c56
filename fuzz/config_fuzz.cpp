// Arbitrary bytes as the configuration file VEX.CFG. A file is taken only with its
// signature and at least 260 bytes; a taken record leaves every setting in its range and
// every text field ended within its buffer, the backup setting off, and written back and
// read again it gives the same settings. A file that is not taken, or one read with the
// skip, changes nothing.
#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/names.h"
#include "frame/options.h"
#include "frame/state.h"
#include "fuzz/temp_file.h"
#include "ui/message.h"
#include "host/host.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

bool same_settings(const Options& a, const Options& b) { return encode_config(a) == encode_config(b); }

void check_ranges(const Options& o)
{
    if (o.color > 1 || o.level > 5 || o.mouse > 1 || o.skip_empty_dirs > 1 || o.panel_sort > 3 || o.backup != 0 ||
        o.std_output > 1 || o.sound > 1 || o.log_errors > 1 || o.solid > 1 || o.use_ems > 1 || o.fast_crc > 1 ||
        (o.recovery > 9 && o.recovery != 255) || o.multimedia > 2 || o.authenticity > 1)
        abort();
    if (strnlen(o.work_dir, sizeof o.work_dir) == sizeof o.work_dir ||
        strnlen(o.comment_file, sizeof o.comment_file) == sizeof o.comment_file ||
        strnlen(o.viewer, sizeof o.viewer) == sizeof o.viewer)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = fuzz_temp_file("cfg");
    if (size > 4096)
        return 0;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        fwrite(data, 1, size, f);
    fclose(f);

    reset_frame_state();
    snprintf(config_path, sizeof config_path, "%s", dos_path_from_arg(path).c_str());
    const Options defaults = options;
    const bool taken_expected = size >= 260 && memcmp(data, config_signature(), 10) == 0;

    if (load_config(true) != int(taken_expected) || !same_settings(options, defaults))
        abort();
    const int taken = load_config(false);
    if (taken != int(taken_expected))
        abort();
    if (!taken) {
        if (!same_settings(options, defaults))
            abort();
    } else {
        check_ranges(options);
        if (color_on != (options.color != 0))
            abort();
        auto record = encode_config(options);
        Options again;
        decode_config(record.data(), again);
        if (!same_settings(again, options))
            abort();
    }
    reset_frame_state();
    return 0;
}
