// The wildcard matcher and the name lists on arbitrary masks and names: the input is a
// mask, a NUL, a name (and further names). Every mode of match_wildcard, the host's
// search rule, the FileList (spilling with a tiny area) and matches_name must hold on any
// bytes.
#include "frame/fatal.h"
#include "frame/names.h"
#include "frame/state.h"
#include "host/host.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size && parts.size() < 16; i++) {
        if (data[i] == 0)
            parts.emplace_back();
        else if (parts.back().size() < 79)
            parts.back() += char(data[i]);
    }
    static bool once = [] {
        setenv("VEX_WORK_AREA", "74100", 1);  // a FileList area of a few bytes: it spills
        return true;
    }();
    (void)once;
    reset_frame_state();
    options.std_output = 1;
    snprintf(CommandCode, sizeof CommandCode, "X");
    snprintf(temp_directory, sizeof temp_directory, "/tmp\\");
    try {
        const std::string& mask = parts[0];
        for (size_t i = 1; i < parts.size(); i++) {
            for (int mode = 0; mode <= 2; mode++)
                match_wildcard(mask.c_str(), parts[i].c_str(), mode);
            host_name_matches(mask, parts[i]);
        }
        if (size && (data[0] & 1)) {
            for (size_t i = 0; i < parts.size(); i++)
                file_list_add(parts[i].c_str());
            for (size_t i = 0; i < parts.size(); i++)
                matches_name(parts[i].c_str(), int(i & 1));
            file_list_rewind();
            while (file_list_next()) {
            }
        }
    } catch (const FatalExit&) {
    }
    reset_frame_state();
    return 0;
}
