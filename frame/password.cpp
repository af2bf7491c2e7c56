// The password prompt of the -p switch and of encrypted files: in window mode input boxes
// that show '*', in standard-output mode a prompt line with the same echo.
#include "frame/options.h"
#include "frame/files.h"
#include "frame/state.h"
#include "host/host.h"
#include "ui/message.h"
#include "ui/toolkit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

int password_dialog(int mode, const char* file_name)
{
    std::string title = gb(" 请输入密码   ");
    if (mode == 1 && file_name) {
        title += " for ";
        title += escape_percent(name_part(file_name));
    }
    std::string first, second;
    int result;
    if (std_output_mode())
        message_printf(("\n " + title + ": ").c_str());
    bool ok = std_output_mode() ? read_secret(first, 77) : window_input_box(title.c_str(), "", first, 77, '*');
    if (!ok || first.empty()) {
        memset(options.password, 0, sizeof options.password);
        result = -1;
    } else if (mode == 1) {
        snprintf(options.password, sizeof options.password, "%s", first.c_str());
        result = 1;
    } else {
        if (std_output_mode())
            message_printf(gb("\n  请重新输入密码 : "));
        bool ok2 = std_output_mode() ? read_secret(second, 77)
                                     : window_input_box(gb(" 请重新输入密码 "), "", second, 77, '*');
        if (!ok2) {
            memset(options.password, 0, sizeof options.password);
            result = -1;
        } else if (first != second) {
            memset(options.password, 0, sizeof options.password);
            timed_message_box(gb("错误!"), gb("此密码与上次输入不同! "), 4, 1000);
            result = 0;
        } else {
            snprintf(options.password, sizeof options.password, "%s", first.c_str());
            result = 1;
        }
    }
    std::fill(first.begin(), first.end(), 0);
    std::fill(second.begin(), second.end(), 0);
    return result;
}
