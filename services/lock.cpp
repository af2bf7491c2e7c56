// The modification check and the self-extracting modules.
#include "services/lock.h"
#include "archive/archive.h"
#include "archive/state.h"
#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/options.h"
#include "frame/state.h"
#include "host/host.h"
#include "services/comments.h"
#include "services/sfx_module.h"
#include "ui/message.h"

#include <cstring>

// Opens archives for modification and supplies the module that goes in front of a self-extracting
// one. Choosing a module runs from the name lookup through reading to validation, and
// load_sfx_module hands back either a complete module or an empty buffer with false.
int open_archive_for_change(int mask, bool show_comment)
{
    int h = host_open(archive_name, OPEN_READ_WRITE);
    if (h < 0)
        fatal_exit(ERR_OPEN, EXIT_OPEN);
    archive_info.handle = h;
    handle_slots[SLOT_ARCHIVE] = h;
    open_archive_or_fail();
    if (show_comment)
        show_archive_comment();
    if (refuse_change(mask))
        fatal_exit(ERR_NONE, EXIT_LOCKED);
    return h;
}

bool sfx_module_valid(std::span<const uint8_t> m)
{
    // The size test comes first because it guarantees that the signature at offsets 0x1C to 0x1F
    // can be read.
    if (m.size() < SFX_MODULE_MIN || m.size() > SFX_MODULE_MAX)
        return false;
    if (m[0] != 'M' || m[1] != 'Z' || memcmp(m.data() + 0x1C, "VSFX", 4) != 0)
        return false;
    // The bound i + 4 keeps the last comparison inside the module.
    for (size_t i = SFX_MODULE_MIN; i + 4 <= m.size(); i++)
        if (memcmp(m.data() + i, "Vex!", 4) == 0 || memcmp(m.data() + i, "QX~^", 4) == 0)
            return false;
    return true;
}

std::string chosen_sfx_module_name()
{
    if (sfx_module_name[0])
        return sfx_module_name;
    if (options.sfx_module[0])
        return resolve_sfx_module(options.sfx_module);
    return {};
}

bool load_sfx_module(std::vector<uint8_t>& module)
{
    std::string name = chosen_sfx_module_name();
    if (name.empty()) {
        auto builtin = builtin_sfx_module();
        module.assign(builtin.begin(), builtin.end());
        // The built-in module is returned without passing through sfx_module_valid.
        return true;
    }
    module.clear();
    bool read = false;
    int h = host_is_directory(name) ? -1 : host_open(name, OPEN_READ_SHARED);
    if (h >= 0) {
        // One byte more than a module may have tells a file that is too long.
        module.resize(SFX_MODULE_MAX + 1);
        size_t done = 0;
        long n = 0;
        while (done < module.size() && (n = host_read(h, module.data() + done, module.size() - done)) > 0)
            done += size_t(n);
        module.resize(done);
        // n holds the last read's result: zero at the end of the file or positive with a full
        // buffer counts as success, negative as a failed read.
        read = n >= 0;
        host_close(h);
    }
    if (read && sfx_module_valid(module))
        return true;
    // Rejected bytes are dropped, so a caller that gets false never holds part of a module.
    module.clear();
    message_printf(gb("%#w\n 无效的自解模块: %s"), name);
    return false;
}
