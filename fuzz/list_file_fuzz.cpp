// Arbitrary bytes as list files. Byte 0 picks the reading; the rest is split at NUL bytes
// into up to four files L0.LST to L3.LST of a private directory, mapped as drive D:.
//   bit 0 clear: the file list of an @list argument (one level; upper-cased masks into the
//                FileList, which spills with a tiny area), then walked
//   bit 0 set:   an exclusion list -x@D:L0.LST, whose entries "@D:Ln.LST" nest, then
//                matched against its own entries
// Every entry handed on is a run of 1 to HOST_PATH_MAX characters above 0x20, a nested list
// is followed rather than handed on, and every reading ends (nesting is bounded, a list
// that names itself or an outer one is not followed).
#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/names.h"
#include "frame/options.h"
#include "frame/state.h"
#include "ui/message.h"
#include "ui/toolkit.h"
#include "fuzz/fuzz_support.h"
#include "host/host.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> entries;
bool nested_reading = false;

void collect(const char* e)
{
    size_t n = strlen(e);
    if (n == 0 || n > HOST_PATH_MAX)
        abort();
    for (size_t i = 0; i < n; i++)
        if (uint8_t(e[i]) <= 0x20)
            abort();
    if (nested_reading && e[0] == '@')
        abort();
    entries.emplace_back(e);
}

// A nested entry may name only a list of the private drive, so that the reading never
// leaves it (a device or a large file elsewhere would only slow the fuzzer down).
bool nested_names_stay_inside(const std::vector<std::string>& files)
{
    for (const auto& f : files) {
        std::string entry;
        auto check = [&]() {
            bool ok = entry.size() < 2 || entry[0] != '@' ||
                      (entry.size() > 3 && (entry[1] == 'D' || entry[1] == 'd') && entry[2] == ':' &&
                       entry.find_first_of("/\\:", 3) == std::string::npos);
            entry.clear();
            return ok;
        };
        for (char c : f) {
            if (uint8_t(c) <= 0x20) {
                if (!check())
                    return false;
            } else {
                entry += c;
            }
        }
        if (!check())
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string dir = [] {
        static char templ[] = "/tmp/vex-fuzz-lists-XXXXXX";
        if (!mkdtemp(templ))
            abort();
        atexit([] {
            for (int i = 0; i < 4; i++)
                unlink((std::string(templ) + "/L" + std::to_string(i) + ".LST").c_str());
            rmdir(templ);
        });
        setenv("VEX_DRIVES", (std::string("D=") + templ).c_str(), 1);
        setenv("VEX_WORK_AREA", "74100", 1);  // a FileList area of a few bytes: it spills
        return std::string(templ);
    }();
    if (size < 1)
        return 0;
    const bool nested = data[0] & 1;
    std::vector<std::string> files(1);
    for (size_t i = 1; i < size; i++) {
        if (data[i] == 0 && files.size() < 4)
            files.emplace_back();
        else
            files.back() += char(data[i]);
    }
    if (nested && !nested_names_stay_inside(files))
        return 0;
    for (size_t i = 0; i < 4; i++) {
        std::string path = dir + "/L" + std::to_string(i) + ".LST";
        if (i >= files.size()) {
            unlink(path.c_str());
            continue;
        }
        FILE* f = fopen(path.c_str(), "wb");
        if (!f)
            return 0;
        fwrite(files[i].data(), 1, files[i].size(), f);
        fclose(f);
    }

    discard_console_output();
    reset_frame_state();
    options.std_output = 1;
    snprintf(CommandCode, sizeof CommandCode, "X");
    snprintf(temp_directory, sizeof temp_directory, "/tmp\\");
    entries.clear();
    nested_reading = nested;
    try {
        read_list_file("D:L0.LST", collect, nested);
        if (nested) {
            exclude_add("@D:L0.LST");
            if (exclude_count() != entries.size())
                abort();
            for (const auto& e : entries)
                is_excluded(e.c_str());
        } else {
            for (auto& e : entries) {
                for (auto& c : e)
                    c = char(upper_key(uint8_t(c)));
                file_list_add(e.c_str());
            }
            if (file_list_count() != entries.size())
                abort();
            // The masks come back in order, from memory or from the spill file.
            file_list_rewind();
            size_t walked = 0;
            while (file_list_next()) {
                if (walked >= entries.size() || entries[walked] != current_mask)
                    abort();
                walked++;
            }
            if (walked != entries.size())
                abort();
        }
    } catch (const FatalExit&) {
    }
    reset_frame_state();
    return 0;
}
