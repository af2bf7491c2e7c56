// The password prompt of the -p switch, of encrypted files and of the shell's Alt-P: in
// window mode the input box of the dialogs (a 60-column field in the middle of a box 64
// wide) whose line editor shows '*', in standard-output mode a prompt line with the same
// echo.
#include "frame/options.h"
#include "frame/files.h"
#include "frame/state.h"
#include "host/host.h"
#include "ui/line_editor.h"
#include "ui/message.h"
#include "ui/toolkit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// One entry in the box of the input dialog, echoed as '*'; at most 77 bytes.
bool password_box(const char* title, std::string& out)
{
    save_screen();
    centred_box(64, 2, 7, title);
    message_printf("%`", 11, 200);
    password_echo = true;
    int r = line_editor(out, "", 60, 0, 3, nullptr, 77);
    password_echo = false;
    restore_screen();
    return r == EDIT_ACCEPTED;
}

} // namespace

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
    bool ok = std_output_mode() ? read_secret(first, 77) : password_box(title.c_str(), first);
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
                                     : password_box(gb(" 请重新输入密码 "), second);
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
