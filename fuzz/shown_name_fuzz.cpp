// Stored names on their way to the screen: the input is a byte of switches, then names
// split at NUL bytes. Each name becomes its host name (always well-formed UTF-8, a UTF-8
// name unchanged), its shown text, its cells and columns, and its escaped form, which is
// put into formats; the printer writes the names by %s with field widths and by their
// escaped forms, in standard-output mode and in the windows of the fake console.
#include "frame/files.h"
#include "frame/state.h"
#include "host/host.h"
#include "host/keyboard.h"
#include "host/screen.h"
#include "host/state.h"
#include "ui/message.h"
#include "ui/state.h"
#include "ui/toolkit.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void print_names(const std::vector<std::string>& names, uint8_t switches)
{
    for (const std::string& name : names) {
        std::string escaped = escape_percent(name);
        message_printf("%s|%-14s|%14s|%.5s|%12.3s\n", name, name, name, name, name);
        message_printf(("%`" + escaped + "%^" + escaped + "\n").c_str(), int(switches % 7) + 1, 3);
        std::string line = format_message("[%s] %12s", {escaped, escaped});
        message_printf(line.c_str());
        message_printf("\n");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    static const bool redirected = [] {
        int fd = open("/dev/null", O_WRONLY);
        if (fd < 0)
            return false;
        dup2(fd, 1);
        close(fd);
        return true;
    }();
    const uint8_t switches = data[0];
    std::vector<std::string> names(1);
    for (size_t i = 1; i < size && names.size() <= 4; i++) {
        if (data[i] == 0)
            names.emplace_back();
        else
            names.back() += char(data[i]);
    }
    if (names.size() > 4)
        names.pop_back();

    for (const std::string& name : names) {
        std::string host = host_name_of_stored(name);
        if (!valid_utf8(host))
            abort();
        if (valid_utf8(name) && host != name)
            abort();
        if (host_text_columns(host) > 2 * host.size())
            abort();
        gb2312_shown(host);
        gb2312_to_utf8(name);
        utf8_to_gb2312(host);
        std::string shown = shown_text(name);
        std::string escaped = escape_percent(name);
        shown_length(escaped.c_str());
        for (const char* p = escaped.c_str(); *p; p++) {
            if (p[0] == '%' && p[1] == '@') {
                const char* end = p;
                shown_code_run(p, &end);
                if (end <= p || end > escaped.c_str() + escaped.size())
                    abort();
                p = end - 1;
            } else if (p[0] == '%' && p[1]) {
                p++;
            }
        }
        // With no %s in it, the escaped name as a format gives back the bytes it stands for.
        if (format_message(escaped.c_str(), {}) != shown)
            abort();
    }

    reset_frame_state();
    reset_ui_state();
    reset_host_state();
    host_console_muted = !redirected;
    options.std_output = 1;
    print_names(names, switches);

    if (switches & 1) {
        reset_frame_state();
        reset_ui_state();
        reset_host_state();
        host_keyboard_fake(true);
        host_screen_fake(true, (switches & 2) ? 50 : 25, 80);
        screen_rows = (switches & 2) ? 50 : 25;
        if (ui_enter_screen()) {
            select_window((switches >> 2) % 6);
            print_names(names, switches);
            std::string title = " " + escape_percent(names[0]) + " ";
            centred_box(int(switches >> 4) + 20, 6, 4, title.c_str());
            message_printf("%s", names.back());
            ui_leave_screen();
        }
    }
    reset_ui_state();
    reset_host_state();
    reset_frame_state();
    return 0;
}
