// The critical-error handler: a disk that is write-protected, not ready or failing asks
// the user to abort, retry or ignore, as the host's file routines report such failures.
#include "frame/critical.h"
#include "frame/fatal.h"
#include "frame/memory.h"
#include "host/host.h"
#include "host/keyboard.h"
#include "ui/message.h"
#include "ui/toolkit.h"

#include <string>

namespace {

bool asking = false;

const char* dos_error_text(int code)
{
    switch (code) {
    case 0: return gb("磁盘写保护   ");
    case 1: return gb("不知道的功能");
    case 2: return gb("驱动器无法读   ");
    case 3: return gb("不知道的命令   ");
    case 4: return gb("数据校验错 (CRC)");
    case 5: return gb("错误请求   ");
    case 6: return gb("磁盘索引错");
    case 7: return gb("不知道的介质类型  ");
    case 8: return gb("磁盘扇区没找到  ");
    case 9: return gb("打印机没有装打印纸  ");
    case 10: return gb("写盘失败   ");
    case 11: return gb("读失败    ");
    default: return gb("一般性错误     ");
    }
}

// An abort that the failing call's caller did not end with its own error: the error of the
// operation.
[[noreturn]] void abort_operation(char op)
{
    switch (op) {
    case 'r': fatal_exit(ERR_READ, EXIT_FATAL);
    case 'w': fatal_exit(ERR_WRITE, EXIT_WRITE);
    case 's': fatal_exit(ERR_SEEK, EXIT_FATAL);
    case 'o': fatal_exit(ERR_OPEN, EXIT_FATAL);
    case 'c': fatal_exit(ERR_CREATE, EXIT_FATAL);
    default: fatal_exit(ERR_NONE, EXIT_FATAL);
    }
}

} // namespace

std::string critical_error_message(int code, char drive, bool device)
{
    if (device)
        return gb(" 设备错误   ");
    return format_message(gb("错误 : %s 在驱动器 %c:"), {program_text(dos_error_text(code)), drive});
}

int critical_error_handler(int code, char drive, bool device, char)
{
    // The fatal path's clean-up and the question itself never ask.
    if (asking || fatal_path_running)
        return HOST_CRITICAL_FAIL;
    asking = true;
    beep(1);
    std::string message = critical_error_message(code, drive, device);
    save_screen();
    if (!ui_screen_active() || std_output_mode()) {
        std::string line = "\n" + message + gb("  A)中断, R)重试, I)忽略 : ");
        host_console_write(line.data(), line.size());
    } else {
        centred_box(60, 3, 4, gb("硬件有错误    "));
        message_printf("%^%#e%s\n", program_text(message.c_str()));
        message_printf(gb("%^%#eA)中断, R)重试, I)忽略 : "));
    }
    // Piped input holds the command's own data (comments, answers it reads): the question
    // takes none of it and is answered as at the end of input.
    int answer = 'A';
    while (host_stdin_is_console()) {
        int key = read_key();
        if (key == KEY_END_OF_INPUT) {
            answer = 'A';
            break;
        }
        key = upper_key(key);
        if (key == 'A' || key == 'R' || key == 'I') {
            answer = key;
            break;
        }
    }
    restore_screen();
    asking = false;
    if (answer == 'R')
        return HOST_CRITICAL_RETRY;
    if (answer == 'I')
        return HOST_CRITICAL_FAIL;
    release_ems();
    return HOST_CRITICAL_ABORT;
}

void install_critical_error_handler()
{
    host_critical_handler = critical_error_handler;
    host_critical_abort_hook = abort_operation;
}
