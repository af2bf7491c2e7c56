// Start-up, the command line, dispatch, the clean-up and the one road of fatal errors.
#include "frame/frame.h"
#include "archive/archive.h"
#include "commands/commands.h"
#include "host/host.h"
#include "pack/pack.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

char CommandCode[80];
char archive_name[80];
char destination_path[80];
char comment_file_name[78];
char sfx_module_name[80];
char program_path[80];
char config_path[160];
char log_path[160];
char temp_directory[80];
char archive_drive = 'C';
char work_drive = 'C';
uint16_t exit_status = 0;
bool shell_mode = false;
bool open_in_shell = false;
bool output_redirected = false;
bool return_point_set = false;
bool with_paths = false;
int handle_slots[SLOT_COUNT];
CleanupNames cleanup_names;

namespace {

volatile sig_atomic_t break_enabled = 1;
volatile sig_atomic_t break_pending = 0;
bool file_argument_seen = false;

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

void print_banner()
{
    message_printf("\n%s", banner_title());
    message_printf(gb("\n请键入 VEX -? 获得帮助\n"));
}

bool is_switch(const char* a) { return a[0] == '-'; }

void upper_in_place(char* s)
{
    for (; *s; s++)
        *s = char(upper_key(uint8_t(*s)));
}

void copy_limited(char* dst, size_t dst_size, const std::string& src)
{
    snprintf(dst, dst_size, "%s", src.c_str());
}

// A name longer than its buffer is refused, never cut silently.
void check_length(const std::string& s, size_t max)
{
    if (s.size() > max) {
        message_printf(gb("\n名字太长: %s\n"), s);
        fatal_exit(ERR_NONE, EXIT_USER);
    }
}

// Byte 0 of the command word selects the command; the bytes after it are modifiers.
bool command_is(const char* letters)
{
    return CommandCode[0] && strchr(letters, CommandCode[0]) != nullptr;
}

bool command_adds() { return command_is("AFUM"); }

void add_default_extension_and_drives()
{
    const char* name = name_part(archive_name);
    if (!strchr(name, '.')) {
        std::string s = std::string(archive_name) + ".VEX";
        check_length(s, 79);
        copy_limited(archive_name, sizeof archive_name, s);
    }
    archive_drive = (archive_name[0] && archive_name[1] == ':') ? archive_name[0] : host_current_drive();
    if (options.work_dir[0]) {
        std::string w = options.work_dir;
        if (w.back() != ':' && w.back() != '\\')
            w += '\\';
        copy_limited(temp_directory, sizeof temp_directory, w);
        work_drive = (w.size() > 1 && w[1] == ':') ? char(upper_key(uint8_t(w[0]))) : host_current_drive();
    } else {
        // The directory of the archive: the final rename then stays on one file system.
        const char* np = name_part(archive_name);
        std::string dir(archive_name, size_t(np - archive_name));
        copy_limited(temp_directory, sizeof temp_directory, dir);
        work_drive = archive_drive;
    }
}

void handle_signal(int sig)
{
    if (!break_enabled) {
        break_pending = 1;
        return;
    }
    break_handler();
}

} // namespace

void raise_exit_status(uint16_t status)
{
    if (status > exit_status)
        exit_status = status;
}

void reset_command_state()
{
    cleanup_names.rename_back.clear();
    cleanup_names.temp_archive[0].clear();
    cleanup_names.temp_archive[1].clear();
    for (int s : {SLOT_ARCHIVE, SLOT_TEMP_ARCHIVE, SLOT_DATA, SLOT_SPILL})
        handle_slots[s] = 0;
    options.assume_yes = false;
    overwrite_all = false;
}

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
    options = Options{};
    color_on = true;
    overwrite_all = false;
    file_argument_seen = false;
    reset_name_lists();
}

void set_break_enabled(bool enabled)
{
    break_enabled = enabled ? 1 : 0;
    if (enabled && break_pending) {
        break_pending = 0;
        break_handler();
    }
}

void cleanup(int flags)
{
    memset(options.password, 0, sizeof options.password);
    if (flags & CLEAN_FILES) {
        for (int s : {SLOT_SPILL, SLOT_TEMP_ARCHIVE, SLOT_DATA, SLOT_ARCHIVE, SLOT_SPARE}) {
            if (handle_slots[s] > 4)
                host_close(handle_slots[s]);
            handle_slots[s] = 0;
        }
        if (!cleanup_names.viewer_temp.empty()) {
            host_remove(cleanup_names.viewer_temp);
            cleanup_names.viewer_temp.clear();
        }
        file_list_free();
        discard_unfinished_outputs(cleanup_names.partial_output);
        if ((CommandCode[0] == 'X' || CommandCode[0] == 'E') && !cleanup_names.partial_output.empty())
            host_remove(cleanup_names.partial_output);
        cleanup_names.partial_output.clear();
        if (!cleanup_names.rename_back.empty()) {
            host_rename(cleanup_names.rename_back, archive_name);
            cleanup_names.rename_back.clear();
        }
        if (!cleanup_names.further_temp.empty()) {
            host_remove(cleanup_names.further_temp);
            cleanup_names.further_temp.clear();
        }
        // Both temporary archives go: the second (a copy being made beside the archive)
        // and the first, each holding nothing but this command's unfinished output.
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
    if (flags & CLEAN_MEMORY)
        memset(options.password, 0, sizeof options.password);
}

void fatal_exit(int kind, unsigned code)
{
    beep(1);
    mouse_hide();
    bool to_shell = return_point_set && !(code & EXIT_ALWAYS_FATAL);
    if (kind == ERR_MEMORY)
        options.std_output = 1;
    if (kind != ERR_NONE) {
        std::string text = std::string("%^%#e") + error_text(kind) + "\n";
        if (!to_shell)
            text += gb("%^%#e程序异常中断   \n");
        message_box(gb("错 误"), text.c_str(), 4);
    }
    if (to_shell) {
        cleanup(CLEAN_FILES);
        wait_for_key(2000);
    } else {
        cleanup(CLEAN_SCREEN | CLEAN_MEMORY | CLEAN_FILES);
    }
    throw FatalExit{int16_t(kind), uint16_t(code)};
}

void break_handler()
{
    break_enabled = 0;
    message_box(gb("中 断"), gb("按下了CTRL-BREAK 键  "), 4);
    cleanup(CLEAN_SCREEN | CLEAN_MEMORY | CLEAN_FILES);
    _exit(EXIT_BREAK);
}

namespace {

// The pause of the usage text on a short screen when the output goes to the terminal.
void pause_on_short_screen()
{
    if (output_redirected || screen_rows >= 50)
        return;
    message_printf(gb("\n\n  请您按下任意键继续您的操作...."));
    wait_for_key(0);
    if (std_output_mode())
        host_console_write("\r\x1b[2A\x1b[J", 8);
    else
        ui_cursor_up(2);
}

} // namespace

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
        "\n  只保存 DOS 属性: 不保存文件的执行权限和 Unix 文件所有者",
        "\n  提问时也可以用 y n a r q 回答 (是 不 全 改名 退出)",
        "\n  p 命令只把文件数据写到标准输出, 信息写到标准错误输出",
        "\n  终端小于 80 列 25 行时不显示窗口, 命令以标准输出模式运行",
    };
    usage();
    pause_on_short_screen();
    for (const char* line : notes)
        message_printf(gb(line));
}

void print_version()
{
    message_printf("%s\n", banner_title());
}

void parse_command_line(int argc, char** argv)
{
    memset(comment_file_name, 0, sizeof comment_file_name);
    memset(destination_path, 0, sizeof destination_path);
    memset(CommandCode, 0, sizeof CommandCode);
    options.path_mode = 0;
    options.sfx = false;
    std::string dir = host_program_dir();
    copy_limited(program_path, sizeof program_path, dir + "VEX");
    copy_limited(config_path, sizeof config_path, dir + "VEX.CFG");
    copy_limited(log_path, sizeof log_path, dir + "VEX.LOG");

    std::vector<std::string> args;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Only `-` starts a switch; other arguments are paths with `/` taken as `\`.
        args.push_back(is_switch(a.c_str()) ? a : dos_path_from_arg(a));
    }
    if (args.size() > 1 && args[0].find('.') != std::string::npos && !is_switch(args[0].c_str()) &&
        host_file_exists(args[0]) && !host_is_directory(args[0]))
        args.resize(1);

    int positional = 0;
    bool skip_config = false;
    const std::string* first_positional = nullptr;
    for (auto& a : args) {
        if (is_switch(a.c_str())) {
            if (strcasecmp(a.c_str() + 1, "cfg-") == 0)
                skip_config = true;
        } else {
            if (!first_positional)
                first_positional = &a;
            positional++;
        }
    }
    // P keeps standard output for the file data alone: from the first message on (a
    // password asked by -p included), everything it says goes to standard error.
    host_console_use_stderr(positional >= 2 && strcasecmp(first_positional->c_str(), "P") == 0);
    load_config(skip_config);
    if (!skip_config)
        if (const char* env = host_getenv("VEX"))
            parse_switches(env, true);
    for (auto& a : args)
        if (is_switch(a.c_str()) && strcasecmp(a.c_str() + 1, "cfg-") != 0)
            parse_switches(a.c_str() + 1, false);
    if (output_redirected)
        options.std_output = 1;

    int seen = 0;
    file_argument_seen = false;
    for (auto& orig : args) {
        if (is_switch(orig.c_str()))
            continue;
        seen++;
        std::string a = orig;
        for (auto& c : a)
            c = char(upper_key(uint8_t(c)));
        if (!CommandCode[0] && positional >= 2) {
            copy_limited(CommandCode, sizeof CommandCode, a);
            if (CommandCode[0] == 'S' && CommandCode[1]) {
                copy_limited(sfx_module_name, sizeof sfx_module_name, resolve_sfx_module(CommandCode + 1));
                CommandCode[1] = 0;
            }
            continue;
        }
        if (!archive_name[0]) {
            check_length(a, 79);
            copy_limited(archive_name, sizeof archive_name, a);
            add_default_extension_and_drives();
            if (!command_adds())
                expand_archive_names();
            continue;
        }
        if (a[0] == '=') {
            check_length(a.substr(1), 77);
            copy_limited(comment_file_name, sizeof comment_file_name, orig.substr(1));
            continue;
        }
        if (a[0] == '@' && !host_file_exists(a)) {
            read_list_file(a.c_str() + 1, [](const char* e) {
                // An entry is a path as on the command line: `/` separates directories.
                std::string m = dos_path_from_arg(e);
                for (auto& c : m)
                    c = char(upper_key(uint8_t(c)));
                file_list_add(m.c_str());
            }, false);
            file_argument_seen = true;
            continue;
        }
        char last = a.back();
        if ((last == ':' || last == '\\') && !command_adds()) {
            check_length(a, 79);
            copy_limited(destination_path, sizeof destination_path, a);
            continue;
        }
        if (command_is("XE") && a.find_first_of("*?") == std::string::npos && host_is_directory(a)) {
            check_length(a + "\\", 79);
            copy_limited(destination_path, sizeof destination_path, a + "\\");
            continue;
        }
        check_length(a, 79);
        file_list_add(a.c_str());
        file_argument_seen = true;
    }
    if (archive_name[0] && ((CommandCode[0] == 'E' && CommandCode[1] == 'N') || positional == 1)) {
        shell_mode = true;
        open_in_shell = true;
    }
    if (positional == 0)
        shell_mode = true;
    if (!file_argument_seen && !shell_mode && archive_name[0])
        file_list_add("*.*");
    if (command_is("VL") || (CommandCode[0] == 'C' && CommandCode[1] == 'W'))
        options.std_output = 1;
    if (shell_mode)
        options.std_output = 0;
    if (monochrome)
        color_on = false;
    // A command run in a terminal draws its windows (P prints to standard output).
    if (!shell_mode && CommandCode[0] != 'P')
        ui_enter_screen();
    if (std_output_mode() || command_is("VL"))
        print_banner();
}

void dispatch_command()
{
    uint32_t started = clock_ms();
    upper_in_place(archive_name);
    mouse_hide();
    switch (CommandCode[0]) {
    case 'E':
    case 'X':
    case 'T':
    case 'P':
        with_paths = CommandCode[0] != 'E';
        if (CommandCode[0] == 'P')
            options.std_output = 1;
        extract_files();
        break;
    case 'A':
    case 'M':
    case 'F':
    case 'U':
        if (CommandCode[0] == 'F' || CommandCode[0] == 'U')
            options.freshen = options.update = false;
        add_command();
        break;
    case 'L':
    case 'V':
        list_command();
        break;
    default:
        file_list_free();
        usage();
        fatal_exit(ERR_NONE, EXIT_USER);
    }
    file_list_free();
    if (CommandCode[0] > 1 && clock_ms() - started > 5000)
        beep(0);
}

int vex_main(int argc, char** argv)
{
    try {
        read_screen_info();
        build_crc_table();
        output_redirected = !host_stdout_is_console();
        reset_command_state();
        signal(SIGPIPE, SIG_IGN);
        signal(SIGINT, handle_signal);
        signal(SIGTERM, handle_signal);
        signal(SIGHUP, handle_signal);
        parse_command_line(argc, argv);
        if (shell_mode) {
            // The full-screen shell is not available in this build: say so plainly. A
            // terminal smaller than 80 x 25 could not hold it at all.
            bool too_small = ui_terminal_too_small();
            options.std_output = 1;
            if (too_small)
                message_printf(gb("\nVEX 的全屏界面需要 80 列 25 行的终端\n"));
            else
                message_printf(gb("\n交互界面尚不可用, 请键入 VEX -? 获得帮助\n"));
            cleanup(CLEAN_SCREEN | CLEAN_MEMORY);
            return EXIT_USER;
        }
        dispatch_command();
        cleanup(CLEAN_SCREEN | CLEAN_MEMORY);
        return exit_status;
    } catch (const FatalExit& e) {
        return e.code & 0xFF;
    }
}
