// Self-extracting conversion (S): every archive the name matches is written, behind a
// self-extracting module, into a new file whose extension is EXE. The source archive is
// never changed, and an existing EXE survives every refusal and failure: every file header
// is checked before anything is created, the output is written under a temporary name in
// its directory and takes its name only when complete.
#include "update/update.h"
#include "archive/archive.h"
#include "archive/state.h"
#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/names.h"
#include "frame/state.h"
#include "host/host.h"
#include "services/comments.h"
#include "services/lock.h"
#include "ui/message.h"
#include "ui/state.h"
#include "ui/toolkit.h"
#include "update/block_copy.h"
#include "update/finish.h"

#include <cerrno>
#include <string>
#include <vector>

namespace {

// The built-in module decodes 2.0 files with the 64 KB dictionary and directory entries.
bool module_can_unpack(const FileHeader& f)
{
    uint16_t dict = f.head_flags & FILE_DICT_MASK;
    return f.unp_ver == 20 && (dict == 0 || dict == FILE_DIRECTORY);
}

void refuse(const char* format, const std::string& name, uint16_t status = EXIT_WARNING)
{
    message_printf(gb(format), name);
    raise_exit_status(status);
}

// The output is the archive itself: by name or as the same file.
bool is_source(const std::string& target)
{
    if (target == archive_name)
        return true;
    HostFileInfo t, a;
    return host_file_info(target, t) == 0 && host_handle_info(archive_info.handle, a) == 0 && same_file(t, a);
}

// Whether the output may be written, with the overwrite question for an existing file (its
// rename answer changes target). 1 yes, 0 declined, -1 it cannot be created.
int decide_output(std::string& target)
{
    for (;;) {
        if (is_source(target))
            return -1;
        HostFileInfo old;
        if (host_entry_info(target, old) != 0)
            return host_errno() == ENOENT ? 1 : -1;
        if (host_file_info(target, old) == 0 && ((old.attr & ATTR_DIRECTORY) || ((old.attr & ATTR_READ_ONLY) && !old.link)))
            return -1;
        int mode = options.overwrite;
        if (mode == 2)
            return 0;
        if (options.assume_yes)
            mode = 1;
        if (mode != 1 && !overwrite_all) {
            int answer = ask_overwrite(target);
            if (answer == 2)
                return 0;
            if (answer == 4) {
                target = ask_new_name(target);
                continue;
            }
            if (answer == 3)
                overwrite_all = true;
            else if (answer != 1)
                fatal_exit(ERR_NONE, EXIT_BREAK);
        }
        return 1;
    }
}

// A temporary file in the directory of target (so that the final rename stays on one file
// system); -1 when none can be created.
int create_beside(const std::string& target, std::string& temp)
{
    std::string dir(target, 0, size_t(name_part(target.c_str()) - target.c_str()));
    for (int attempt = 0; attempt < 16; attempt++) {
        temp = make_temp_name(dir);
        int h = host_create_new(temp, 0);
        if (h >= 0)
            return h;
        if (host_errno() != EEXIST)
            return -1;
    }
    return -1;
}

void close_source()
{
    if (archive_info.handle > 0)
        host_close(archive_info.handle);
    archive_info.handle = handle_slots[SLOT_ARCHIVE] = 0;
}

// The archive as the new file target: module, marker, main header (without authenticity
// and recovery flags), blocks, a new authenticity block. Returns false when it could not be
// created (reported).
bool write_converted(const std::vector<uint8_t>& module, std::string& target)
{
    int answer = decide_output(target);
    if (answer == 0)
        return false;
    std::string temp;
    int out = answer < 0 ? -1 : create_beside(target, temp);
    if (out < 0) {
        refuse("%#w\n 程序无法创建: %s", target);
        return false;
    }
    cleanup_names.further_temp = temp;
    handle_slots[SLOT_TEMP_ARCHIVE] = out;
    write_or_die(out, module.data(), module.size());
    MainHeader& main = archive_info.main;
    main.head_flags &= uint16_t(~(MAIN_AUTHENTICITY | MAIN_RECOVERY));
    main.av_pos = 0;
    seek_or_die(archive_info.handle, 7 + 13, SEEK_SET);
    begin_copy(out);
    uint32_t latest = 0;
    if (walk_archive_blocks(out, nullptr, latest) != BlockWalk::End)
        damaged_archive_header();
    ArchiveFinish finish;
    finish.start = uint32_t(module.size());
    finish.name = target;
    finish.existed = true;
    finish_archive_file(out, finish);
    if (host_fsync(out) != 0)
        fatal_exit(ERR_WRITE, EXIT_WRITE);
    close_or_die(out);
    handle_slots[SLOT_TEMP_ARCHIVE] = 0;
    if (host_rename(temp, target) != 0)
        fatal_exit(ERR_WRITE, EXIT_WRITE);
    cleanup_names.further_temp.clear();
    return true;
}

void convert_one_archive(const std::vector<uint8_t>& module)
{
    message_printf(gb("%wf\n 正进行转换  %-45s"), archive_name);
    int h = host_open(archive_name, OPEN_READ);
    if (h < 0) {
        beep(1);
        refuse("%#w\n 程序无法打开 %s", archive_name);
        return;
    }
    archive_info.handle = h;
    handle_slots[SLOT_ARCHIVE] = h;
    int kind = identify_archive();
    const char* refusal = kind == 0                        ? "%#w\n %s 不是 VEX 的压缩包！"
                          : archive_info.sfx_offset != 0    ? "%#w\n %s 已是自解包!"
                          : archive_info.not_first_volume   ? "%#w\n %s 不是第一个压缩分卷!"
                          : archive_info.format == 1        ? "%#w\n %s - 程序无法使用旧的格式把文件转换成自解压缩文件!"
                                                            : nullptr;
    if (refusal || archive_info.main_damaged) {
        if (refusal)
            refuse(refusal, archive_name);
        else
            raise_exit_status(EXIT_CRC);
        close_source();
        return;
    }
    show_archive_comment();
    // Every file header is checked before the output is created.
    seek_or_die(h, 7 + int64_t(archive_info.main_head_size), SEEK_SET);
    uint32_t latest = 0;
    BlockWalk check = walk_archive_blocks(0, module_can_unpack, latest);
    if (check != BlockWalk::End) {
        beep(1);
        if (check == BlockWalk::Damaged) {
            message_printf(gb("%#w\n 文件头已经被破坏 "));
            raise_exit_status(EXIT_CRC);
        } else if (archive_info.file.unp_ver < 15 || archive_info.file.unp_ver > 20) {
            refuse("%#w\n 无法识别的方式在: %s", archive_name);
        } else {
            message_printf(gb("%#w\n 内置的自解压缩包文件不支持文件长度大于 ６４ＫＢ 的字典文件，请减小长度！ "));
            raise_exit_status(EXIT_WARNING);
        }
        close_source();
        return;
    }
    std::string target = replace_extension(archive_name, "EXE");
    bool written = write_converted(module, target);
    close_source();
    if (written)
        message_printf(gb("%` 完"), 70, cursor_row());
}

} // namespace

void sfx_convert_command()
{
    message_printf(gb("%ws\n 转换压缩包到自解压缩包 "));
    std::vector<uint8_t> module;
    if (!load_sfx_module(module)) {
        raise_exit_status(EXIT_WARNING);
        return;
    }
    if (archive_names_found() == 0) {
        refuse("%#w\n 程序无法打开 %s", archive_name);
        return;
    }
    while (next_archive_name())
        convert_one_archive(module);
    message_printf(gb("%ws%#g\n 完成"));
}
