// Stand-ins for the dialogs the shell calls, for builds without them: each says that it
// is not available yet and changes nothing.
#include "shell/dialog_calls.h"
#include "host/host.h"
#include "ui/message.h"

namespace {

int not_available()
{
    timed_message_box(gb("提示"), gb("%^%#n尚不可用   \n"), 1, 1500);
    return 0;
}

} // namespace

int archive_name_dialog(const std::string&) { return not_available(); }
int mask_dialog(std::string&, int) { return not_available(); }
int volume_size_dialog() { return not_available(); }
int confirm_delete(int) { return not_available(); }
int destination_dialog() { return not_available(); }
void method_menu() { not_available(); }
int input_dialog(char*, size_t, const char*, const char*, bool) { return not_available(); }
std::array<bool, 26> scan_drives() { return {}; }
int drive_picker(const std::array<bool, 26>*, char)
{
    not_available();
    return -1;
}
int target_drive_dialog() { return not_available(); }
int menu_select(const char* const*, int, int, int, int, int, const char*)
{
    not_available();
    return -1;
}
int options_menu() { return not_available(); }
int save_settings(int) { return not_available(); }
int view_file(int, uint64_t, uint64_t, int) { return not_available(); }
int show_help() { return not_available(); }
