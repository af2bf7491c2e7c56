// Volumes: names of the parts of a multi-volume set and moving on to the next part.
#include "archive/volumes.h"
#include "archive/archive.h"
#include "archive/state.h"
#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/log.h"
#include "frame/names.h"
#include "frame/state.h"
#include "host/host.h"
#include "ui/message.h"
#include "ui/state.h"
#include "ui/toolkit.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

// Works out the name of the next part of a multi-volume set and switches reading over to it.
// open_next_volume advances the global archive_name once, then keeps trying to open it until it
// succeeds, gives up, or the user declines at insert_disk_prompt. A part that opens is accepted
// only once it is identified and its first file block continues the entry being read. On success
// its handle is in both archive_info and the handle slot, positioned at the packed data.
uint32_t volumes_opened = 0;
uint64_t volume_extra_packed = 0;
void (*volume_authenticity_report)(int report) = nullptr;

// Edits the name in place, so the buffer needs room for up to four more characters. A result
// longer than HOST_PATH_MAX is not written and the name stays as it was.
void next_volume_name(char* name)
{
    char* dot = strrchr(name, '.');
    char* np = const_cast<char*>(name_part(name));
    // A dot before the name part belongs to a directory: dir.x/set becomes dir.x/set.V00.
    if (!dot || dot < np) {
        size_t len = strlen(name);
        if (len + 4 <= HOST_PATH_MAX)
            strcpy(name + len, ".V00");
        return;
    }
    char* ext = dot + 1;
    // Changed to VEX first because the last step keeps the first letter: the result is V00, not
    // E00.
    if (strcasecmp(ext, "EXE") == 0)
        memcpy(ext, "VEX", 3);
    size_t len = strlen(ext);
    if (len >= 3 && isdigit(uint8_t(ext[1])) && isdigit(uint8_t(ext[2]))) {
        // Adds one from the right with carry: V09 becomes V10, and V99 becomes W00 since the
        // letter is simply incremented. A leading 9 has no successor, so 999 becomes A00.
        for (int i = int(len) - 1; i >= 0; i--) {
            if (ext[i] != '9') {
                ext[i]++;
                return;
            }
            if (i == 0) {
                ext[i] = 'A';
                return;
            }
            ext[i] = '0';
        }
        return;
    }
    // Replace the second and third characters by "00".
    if (len < 3) {
        if (size_t(dot - name) + 4 > HOST_PATH_MAX)
            return;
        if (len == 0)
            ext[0] = 'V';
        // Ends the string three characters after the dot; the digits set below fill the gap, so
        // set.Z becomes set.Z00.
        ext[3] = 0;
    }
    bool arj = shell_mode && archive_info.foreign == 2;
    ext[1] = '0';
    ext[2] = arj ? '1' : '0';
}

bool drive_is_removable(char drive) { return host_drive_is_removable(drive); }

// Returning means try again. Choice 2, or no choice once the input has ended, goes to fatal_exit;
// otherwise the caller's loop could prompt forever.
void insert_disk_prompt()
{
    save_screen();
    std::string line = format_message(gb("%%^%%#r在软驱中插入磁盘 %s"), {escape_percent(archive_name)});
    dialog(4, gb("下一个分卷 "), {line.c_str(), gb("_好_ 放弃 ")});
    restore_screen();
    if (last_choice == 2 || (last_choice == -1 && input_at_end()))
        fatal_exit(ERR_NONE, EXIT_BREAK);
}

int open_next_volume(bool from_data_channel)
{
    // Copied now because read_block replaces archive_info.name before the two are compared.
    std::string previous = archive_info.name;
    if (volume_authenticity_report)
        volume_authenticity_report(0);
    volumes_opened++;
    HostFileInfo just_read;
    // The file's identity has to be taken while the old handle is still open.
    bool known = archive_info.handle > 0 && host_handle_info(archive_info.handle, just_read) == 0;
    if (archive_info.handle > 0)
        host_close(archive_info.handle);
    archive_info.handle = 0;
    handle_slots[SLOT_ARCHIVE] = 0;
    next_volume_name(archive_name);
    // The next volume's name is found without regard to case, as the archive's was.
    snprintf(archive_name, sizeof archive_name, "%s", host_resolve_case(archive_name).c_str());
    select_window(1);
    char drive = host_drive_of(archive_name);
    for (int attempt = 0;; attempt++) {
        int h = host_open(archive_name, OPEN_READ);
        if (h >= 0) {
            archive_info.handle = h;
            handle_slots[SLOT_ARCHIVE] = h;
            // The volume just read, under another name (a link), is no next volume.
            HostFileInfo now;
            if (known && host_handle_info(h, now) == 0 && same_file(now, just_read)) {
                message_printf(gb("%wf%#w\n 无法发现分卷压缩包 %s"), archive_name);
                log_error(1, gb("需要修复的分卷每发现  "));
                return 0;
            }
            if (identify_archive() == 0) {
                std::string text = format_message(gb("错误压缩包  %s"), {escape_percent(name_part(archive_name))});
                message_box(gb("错 误"), text.c_str(), 4);
                return 0;
            }
            if (volume_authenticity_report)
                volume_authenticity_report(1);
            if (CommandCode[0] != CMD_VIEW_EXTRACTED) {
                if (std_output_mode())
                    message_printf("\n");
                if (CommandCode[0] == 'T')
                    message_printf(gb("%ws\n 正在测试压缩包: %s"), archive_name);
                else if (CommandCode[0] == 'X' || CommandCode[0] == 'E')
                    message_printf(gb("%ws\n 正在解压文件,从 %s"), archive_name);
            }
            seek_or_die(h, int64_t(archive_info.sfx_offset) + (archive_info.format == 2 ? 7 : 0) +
                               archive_info.main_head_size, SEEK_SET);
            // A next volume counts only when its first block goes on with the same file
            // (for the data channel, the walk of extraction and the listing alike).
            bool continues = read_block(BLOCK_FILE) > 0 && !archive_info.file_damaged &&
                             (archive_info.file.head_flags & FILE_SPLIT_BEFORE) &&
                             same_entry_name(previous, archive_info.name);
            if (!continues) {
                message_printf(gb("%wf%#w\n 无法发现分卷压缩包 %s"), archive_name);
                log_error(1, gb("需要修复的分卷每发现  "));
                return 0;
            }
            if (from_data_channel && CommandCode[0] != CMD_VIEW_EXTRACTED)
                message_printf(gb("%wf\n     ...     %-56s"), archive_info.name);
            // Back to just past the file header, so the caller's next read gets packed data.
            seek_or_die(h, int64_t(archive_info.block_start) + archive_info.file.head_size, SEEK_SET);
            volume_extra_packed += archive_info.file.pack_size;
            return h;
        }
        int err = host_errno();
        // Errors other than a missing file are retried silently on attempts 0 to 2; a missing file
        // goes straight on.
        if (err != ENOENT && attempt < 3)
            continue;
        const char* message;
        // Tested before the removable case: a disk holding the spilled file list must not be
        // swapped, so no prompt is offered.
        if (drive == work_drive && file_list_spilled()) {
            message = "%wf%#w\n 无法发现分卷包     %s. 当在磁盘正建立临时文件时换盘发生错误   ";
        } else if (!drive_is_removable(drive)) {
            message = "%wf%#w\n 无法发现分卷压缩包 %s";
        } else {
            insert_disk_prompt();
            continue;
        }
        message_printf(gb(message), archive_name);
        log_error(1, gb("需要修复的分卷每发现  "));
        return 0;
    }
}
