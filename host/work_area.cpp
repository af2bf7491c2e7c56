// The size of the work area: a generous default, or VEX_WORK_AREA to reproduce the limits
// of a small machine.
#include "host/host.h"

#include <cstdlib>

uint32_t host_work_area_size()
{
    const char* v = getenv("VEX_WORK_AREA");
    if (!v || !*v)
        return HOST_DEFAULT_WORK_AREA;
    char* end = nullptr;
    unsigned long long n = strtoull(v, &end, 0);
    if (end == v)
        return HOST_DEFAULT_WORK_AREA;
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(n);
}
