// The emulated expanded-memory driver: a pool of 16 KB pages in host memory whose size
// VEX_EMS_PAGES sets; without it there is no driver, as on a machine without EMS.
#include "host/host.h"

#include <cstdlib>
#include <map>
#include <vector>

namespace {

struct EmsState {
    bool loaded = false;
    bool present = false;
    uint32_t pages = 0;
    uint32_t used = 0;
    int next_handle = 1;
    std::map<int, std::vector<uint8_t>> handles;
};

EmsState& ems()
{
    static EmsState s;
    if (!s.loaded) {
        s.loaded = true;
        const char* v = getenv("VEX_EMS_PAGES");
        if (v && *v) {
            char* end = nullptr;
            unsigned long n = strtoul(v, &end, 0);
            if (end != v && *end == '\0') {
                s.present = true;
                s.pages = n > 2048 ? 2048 : uint32_t(n);  // the LIM limit of 32 MB
            }
        }
    }
    return s;
}

} // namespace

bool host_ems_present() { return ems().present; }

uint32_t host_ems_free_pages()
{
    EmsState& s = ems();
    return s.present ? s.pages - s.used : 0;
}

int host_ems_allocate(uint32_t pages)
{
    EmsState& s = ems();
    if (!s.present || pages == 0 || pages > s.pages - s.used)
        return -1;
    int h = s.next_handle++;
    s.handles[h].assign(size_t(pages) * HOST_EMS_PAGE, 0);
    s.used += pages;
    return h;
}

void host_ems_release(int handle)
{
    EmsState& s = ems();
    auto it = s.handles.find(handle);
    if (it == s.handles.end())
        return;
    s.used -= uint32_t(it->second.size() / HOST_EMS_PAGE);
    s.handles.erase(it);
}

uint8_t* host_ems_map(int handle)
{
    EmsState& s = ems();
    auto it = s.handles.find(handle);
    if (it == s.handles.end() || it->second.size() < 4 * HOST_EMS_PAGE)
        return nullptr;
    return it->second.data();
}

void host_ems_reset()
{
    EmsState& s = ems();
    s = EmsState{};
    ems();
}
