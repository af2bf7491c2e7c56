// The spine's state and its resets, the clean-up and the one road of fatal errors, the break
// key, and the banner and usage text.
#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/memory.h"
#include "frame/names.h"
#include "frame/options.h"
#include "frame/state.h"
#include "host/host.h"
#include "ui/message.h"
#include "ui/state.h"
#include "ui/toolkit.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

// Holds the state shared by a command run and brings that run to an end, normally or not. Signals
// enter through handle_signal, which either notes them in a flag or goes straight to
// break_handler; take_shell_break, shell_break_as_key and set_break_enabled act later on what was
// noted. Both fatal_exit and break_handler show their message first and then call cleanup, which
// works from handle_slots and cleanup_names, so a file missing from those is not dealt with there.
// They differ in the last step: fatal_exit throws FatalExit, while break_handler ends the process.
// The banner, usage and help texts are printed from here too.
char CommandCode[HOST_PATH_MAX + 1];
char archive_name[HOST_PATH_MAX + 1];
char destination_path[HOST_PATH_MAX + 1];
char comment_file_name[HOST_PATH_MAX + 1];
char sfx_module_name[HOST_PATH_MAX + 1];
char program_path[HOST_PATH_MAX + 1];
char config_path[HOST_PATH_MAX + 1];
char log_path[HOST_PATH_MAX + 1];
char temp_directory[HOST_PATH_MAX + 1];
char archive_drive = 'C';
char work_drive = 'C';
uint16_t exit_status = 0;
bool shell_mode = false;
bool open_in_shell = false;
// While this is set, SIGINT is only noted in shell_break, and fatal_exit leaves screen and memory
// alone unless the code carries EXIT_ALWAYS_FATAL.
bool return_point_set = false;
bool with_paths = false;
int handle_slots[SLOT_COUNT];
CleanupNames cleanup_names;

namespace {

volatile sig_atomic_t break_enabled = 1;
// A single flag, not a count: several signals arriving while breaks are disabled lead to one
// break_handler call when they are enabled again.
volatile sig_atomic_t break_pending = 0;
volatile sig_atomic_t shell_break = 0;  // SIGINT while the shell's return point is set

// The toolkit reads the switches it honours from `options`, and the window layout from the
// command code: the commands without the windows of figures give their file window more
// rows. Both are in place before main runs.
bool figures_left_out() { return CommandCode[0] && strchr("DRSCKN", CommandCode[0]); }
// The constant exists for its initialiser, whose comma expression stores both pointers. The test
// of CommandCode[0] above is needed because strchr also finds the terminating zero, so an empty
// command code would otherwise count as one of the listed letters.
[[maybe_unused]] const bool ui_linked = (ui_options = &options, figures_left_out_hook = figures_left_out, true);

const char* error_text(int kind)
{
    switch (kind) {
    case ERR_WRITE: return gb("磁盘写错误 ");
    case ERR_READ: return gb("磁盘读错误");
    case ERR_OPEN: return gb("文件打开错误   ");
    case ERR_CREATE: return gb("文件建立发生错误 ");
    case ERR_CLOSE: return gb("文件关闭发生错误");
    case ERR_SEEK: return gb("瓷盘索引错");
    case ERR_MEMORY: return gb("没有足够的内存   ");
    case ERR_DAMAGED: return gb(" 损坏的压缩文件, 请使用'Repair'命令! ");
    default: return "";
    }
}

const char* banner_title() { return gb("VEX 2.00  文件压缩管理程序"); }

// The pause of the usage text on a short screen when the output goes to the terminal.
void pause_on_short_screen()
{
    if (output_redirected || screen_rows >= 50)
        return;
    message_printf(gb("\n\n  请您按下任意键继续您的操作...."));
    wait_for_key(0);
    // The prompt begins with two newlines, so going up two lines and clearing to the end of the
    // screen removes it. The 8 is the byte count of the sequence (1 + 4 + 3) and must change with
    // it.
    if (std_output_mode())
        host_console_write("\r\x1b[2A\x1b[J", 8);
    else
        ui_cursor_up(2);
}

} // namespace

void print_banner()
{
    message_printf("\n%s", program_text(banner_title()));
    message_printf(gb("\n请键入 VEX -? 获得帮助\n"));
}

// The return point is tested first, so SIGINT in the shell is noted even while breaks are
// disabled. Other signals, and SIGINT without a return point, reach break_handler at once or wait
// in break_pending.
void handle_signal(int sig)
{
    if (sig == SIGINT && return_point_set) {
        shell_break = 1;
        return;
    }
    if (!break_enabled) {
        break_pending = 1;
        return;
    }
    break_handler();
}

// Keeps the highest status seen: 1 followed by 3 gives 3, and a later 1 leaves it at 3.
void raise_exit_status(uint16_t status)
{
    if (status > exit_status)
        exit_status = status;
}

// Forgets names and handles without deleting or closing anything, so files still in use must be
// finished with first; cleanup can't find them afterwards. SLOT_SPARE, the partial output, the
// further temporary file and the viewer's names are left as they are.
void reset_command_state()
{
    cleanup_names.rename_back.clear();
    cleanup_names.temp_archive[0].clear();
    cleanup_names.temp_archive[1].clear();
    cleanup_names.volumes.clear();
    for (int s : {SLOT_ARCHIVE, SLOT_TEMP_ARCHIVE, SLOT_DATA, SLOT_SPILL})
        handle_slots[s] = 0;
    options.assume_yes = false;
    overwrite_all = false;
}

// Goes further than reset_command_state, but the program, configuration and log paths, both drives
// and the break flags keep their values. Handles are zeroed here without being closed.
void reset_frame_state()
{
    memset(CommandCode, 0, sizeof CommandCode);
    memset(archive_name, 0, sizeof archive_name);
    memset(destination_path, 0, sizeof destination_path);
    memset(comment_file_name, 0, sizeof comment_file_name);
    memset(sfx_module_name, 0, sizeof sfx_module_name);
    memset(temp_directory, 0, sizeof temp_directory);
    exit_status = 0;
    shell_mode = open_in_shell = output_redirected = return_point_set = with_paths = false;
    for (auto& h : handle_slots)
        h = 0;
    cleanup_names = CleanupNames{};
    // Assigned in place, so the ui_options pointer set before main still refers to the live
    // record.
    options = Options{};
    color_on = true;
    overwrite_all = false;
    reset_name_lists();
}

void take_shell_break()
{
    if (!shell_break || !break_enabled)
        return;
    // Cleared before fatal_exit, which leaves by an exception; a flag still set would raise the
    // same break again at the next call.
    shell_break = 0;
    message_box(gb("中 断"), gb("按下了CTRL-BREAK 键  "), 4);
    fatal_exit(ERR_NONE, EXIT_BREAK);
}

// Consumes a noted SIGINT so that the caller can treat it as a key press. Once this has returned
// true, take_shell_break finds nothing to act on.
bool shell_break_as_key()
{
    if (!shell_break)
        return false;
    shell_break = 0;
    return true;
}

void set_break_enabled(bool enabled)
{
    // Stored first because take_shell_break returns at once while breaks are disabled.
    break_enabled = enabled ? 1 : 0;
    if (enabled)
        take_shell_break();
    if (enabled && break_pending) {
        break_pending = 0;
        break_handler();
    }
}

// Names and slots are cleared once handled, so a second call does not repeat the work on them. The
// password is wiped whatever the flags are.
void cleanup(int flags)
{
    memset(options.password, 0, sizeof options.password);
    if (flags & CLEAN_FILES) {
        for (int s : {SLOT_SPILL, SLOT_TEMP_ARCHIVE, SLOT_DATA, SLOT_ARCHIVE, SLOT_SPARE}) {
            // A slot holding 4 or less is zeroed without a close; 0 is the empty value. Closing
            // comes before the removals and the rename below.
            if (handle_slots[s] > 4)
                host_close(handle_slots[s]);
            handle_slots[s] = 0;
        }
        if (!cleanup_names.viewer_temp.empty()) {
            host_remove(cleanup_names.viewer_temp);
            cleanup_names.viewer_temp.clear();
        }
        // The viewer's temporary directory holds nothing but that file.
        if (!cleanup_names.viewer_temp_dir.empty()) {
            // The file has to be removed first, since a directory that is not empty can't be
            // removed.
            host_rmdir(cleanup_names.viewer_temp_dir);
            cleanup_names.viewer_temp_dir.clear();
        }
        file_list_free();
        discard_unfinished_outputs(cleanup_names.partial_output);
        if ((CommandCode[0] == 'X' || CommandCode[0] == 'E') && !cleanup_names.partial_output.empty())
            host_remove(cleanup_names.partial_output);
        cleanup_names.partial_output.clear();
        if (!cleanup_names.rename_back.empty()) {
            // Relies on archive_name still holding the archive's name, so reset_frame_state must
            // not run before this.
            host_rename(cleanup_names.rename_back, archive_name);
            cleanup_names.rename_back.clear();
        }
        if (!cleanup_names.further_temp.empty()) {
            host_remove(cleanup_names.further_temp);
            cleanup_names.further_temp.clear();
        }
        // Both temporary archives go: the second (a copy being made beside the archive)
        // and the first, each holding nothing but this command's unfinished output.
        for (const auto& v : cleanup_names.volumes)
            host_remove(v);
        cleanup_names.volumes.clear();
        for (int i : {1, 0})
            if (!cleanup_names.temp_archive[i].empty())
                host_remove(cleanup_names.temp_archive[i]);
        cleanup_names.temp_archive[0].clear();
        cleanup_names.temp_archive[1].clear();
    }
    if (flags & CLEAN_SCREEN) {
        if (std_output_mode())
            message_printf("\n");
        else
            ui_leave_screen();
    }
    if (flags & CLEAN_MEMORY) {
        memset(options.password, 0, sizeof options.password);
        release_ems();
    }
}

// True from the start of fatal_exit, through its message and cleanup, until just before the throw.
bool fatal_path_running = false;

// Does not return: control leaves through the FatalExit exception, so a caller needs no code for
// the case after it, but some frame above has to catch it.
void fatal_exit(int kind, unsigned code)
{
    fatal_path_running = true;
    host_critical_abort_op = 0;
    beep(1);
    mouse_hide();
    // Tested on the full unsigned code, before the throw narrows it to 16 bits.
    bool to_shell = return_point_set && !(code & EXIT_ALWAYS_FATAL);
    // Out of memory the message goes out as plain lines, except in the shell, whose windows
    // stay up and show it in a box like the other kinds.
    if (kind == ERR_MEMORY && !to_shell)
        options.std_output = 1;
    if (kind != ERR_NONE) {
        std::string text = std::string("%^%#e") + error_text(kind) + "\n";
        if (!to_shell)
            text += gb("%^%#e程序异常中断   \n");
        message_box(gb("错 误"), text.c_str(), 4);
    }
    if (to_shell) {
        // Only the files are cleaned up, since the shell goes on using its screen and memory. The
        // password is wiped on this road as well.
        cleanup(CLEAN_FILES);
        wait_for_key(2000);
    } else {
        cleanup(CLEAN_SCREEN | CLEAN_MEMORY | CLEAN_FILES);
    }
    fatal_path_running = false;
    throw FatalExit{int16_t(kind), uint16_t(code)};
}

void break_handler()
{
    // Comes first so that a further signal during the message or the cleanup is merely noted
    // instead of entering this function again.
    break_enabled = 0;
    message_box(gb("中 断"), gb("按下了CTRL-BREAK 键  "), 4);
    cleanup(CLEAN_SCREEN | CLEAN_MEMORY | CLEAN_FILES);
    // _exit runs no static destructors or atexit handlers, so whatever has to be undone must be
    // done by the cleanup call before it.
    _exit(EXIT_BREAK);
}

// The null entry marks where a short screen pauses, after 18 strings; moving it moves the pause.
// Each string is passed as the format of message_printf, so a percent sign in a new line would be
// read as a directive.
void usage()
{
    static const char* const lines[] = {
        "\n 用法:     VEX <命令> -<开关 1> -<开关 N> <压缩包> <文件...>         ",
        "\n               <@列表文件...> <释放路径\\>        ",
        "\n              \n",
        "\n<命令>    ",
        "\n  a     将文件压缩到压缩包中          u    更新压缩包中的文件     ",
        "\n  f     更新压缩包中的文件            m[f] 将文件移到压缩包[只允许文件]",
        "\n  x     带全部路径展开压缩包          e    将压缩文件展开到当前路径          ",
        "\n  d     从压缩包中删除指定文件        v    列出压缩包中文件的全部信息        ",
        "\n  r     修复压缩包                    l    列出压缩包中的文件目录  ",
        "\n  p     打印文件                      s    将压缩包转换为自解包  ",
        "\n  t     测试压缩包的完整性            c    向压缩包中加入注释 ",
        "\n  en    进入压缩包                    cf   加入文件注释     ",
        "\n  k     锁定压缩包                    cw   将有关压缩包的注释写入一 文件",
        "\n  rr[N] 加入数据恢复记录        ",
        "\n\n<开关参数>",
        "\n  r     压缩时包括子目录              y     所有问题都回答 YES       ",
        "\n  rr[N] 加入数据恢复记录              mm[f] 多种媒体压缩                  ",
        "\n  o+    如文件已存在则覆盖            o-    如果文件已经存在,则不覆盖 文件 ",
        nullptr,
        "\n  bw    黑白模式                      col   彩色模式  ",
        "\n  s     建立紧密压缩包                sfx   建立自解压缩包     ",
        "\n  std   标准输出模式                  b     更新时允许备份压缩包  ",
        "\n  f     更新文件                      u     追加文件    ",
        "\n  c-    禁止注释文件显示              ed    不 压 缩 空 的   子  目  录 ",
        "\n  ep    不包括路径的名称              ep1   不包括目录树的名称         ",
        "\n  tk    保持原有压缩包时间            tl    设置压缩包时间为最后一次时间   ",
        "\n  cfg-  禁止读取配置文件              ems-  禁止使用扩展内存             ",
        "\n  z<文件>       从指定文件读取注释            ",
        "\n  x<文件>       不包括指定文件        ",
        "\n  x@<列表文件>  不包括列出的制定文件                ",
        "\n  v             自动检测空间进行分卷压缩              ",
        "\n  v<长度>[k,b]  建立压缩分卷用指定的长度=<长度>*1000 [*1024, *1]",
        "\n  vd            建立分卷压缩前删除磁盘文件目录            ",
        "\n  p<密码>       设置密码    ",
        "\n  w<路径>       指定工作路径         ",
        "\n  m<0..5>       设置压缩级别(0-排序...3-默认...5-最大压缩比)           ",
        "\n  e<s,h,a,r>    设置不包括的文件属性       ",
        "\n  av            设置正确性校验",
        "\n  av-           禁止正确性校验  ",
        "\n  ds            在紧密型压缩包中禁止文件名排序     ",
        "\n  $[drive]      压缩/展开压缩分卷卷标   ",
        "\n  dh            禁止文件共享        ",
    };
    print_banner();
    for (const char* line : lines) {
        if (line)
            message_printf(gb(line));
        else
            pause_on_short_screen();  // line 18
    }
}

void help_page()
{
    // What is particular to this host, after the usage text.
    static const char* const notes[] = {
        "\n\n<Linux 说明>",
        "\n  -h, --help    显示本页                --version  显示版本",
        "\n  *             只匹配没有扩展名的文件名;  *.*  匹配所有的文件",
        "\n  / 和 \\        都可以分隔目录; 只有 - 开始开关, /tmp/a.vex 是路径",
        "\n  路径和名字最长 1023 字节; 名字超过 79 字节的文件在 DOS 下无法解压",
        "\n  文件名保持大小写; 通配符和键入的名字不区分大小写",
        "\n  只保存 DOS 属性: 不保存文件的执行权限和 Unix 文件所有者",
        "\n  提问时也可以用 y n a r q 回答 (是 不 全 改名 退出)",
        "\n  p 命令只把文件数据写到标准输出, 信息写到标准错误输出",
        "\n  终端小于 80 列 25 行时不显示窗口, 命令以标准输出模式运行",
    };
    // usage has a pause of its own, so a short screen stops twice: inside the usage text and again
    // before these notes.
    usage();
    pause_on_short_screen();
    for (const char* line : notes)
        message_printf(gb(line));
}

// Uses the same title as print_banner, so the two can't disagree, but without the leading newline
// and the help hint.
void print_version()
{
    message_printf("%s\n", program_text(banner_title()));
}
