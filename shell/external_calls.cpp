#include "shell/external_calls.h"

// Without the viewer the file cannot be shown: as a file that cannot be opened.
__attribute__((weak)) int view_disk_file(const std::string&, const char*)
{
    return -1;
}
