// Start-up, the command line and dispatch: the program's entry point. It reads the screen,
// parses the command line into the frame's state, runs one command and cleans up (without
// a command it would run the shell, which is not built yet).
#include "app/app.h"
#include "archive/checksum.h"
#include "archive/state.h"
#include "commands/commands.h"
#include "services/comments.h"
#include "services/recovery.h"
#include "services/repair.h"
#include "services/progress.h"
#include "frame/critical.h"
#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/memory.h"
#include "frame/names.h"
#include "frame/options.h"
#include "frame/shell_out.h"
#include "frame/state.h"
#include "host/host.h"
#include "ui/message.h"
#include "ui/state.h"
#include "ui/toolkit.h"
#include "update/comment_update.h"
#include "update/update.h"
#include "shell/shell.h"
#include "shell/external.h"
#include "shell/foreign_command.h"
#include "shell/state.h"
#include "shell/view_extracted.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool file_argument_seen = false;

bool is_switch(const char* a) { return a[0] == '-'; }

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

// The archive name as typed; a name without an extension gets `.VEX`. An existing archive
// is found without regard to case.
void add_default_extension_and_drives()
{
    const char* name = name_part(archive_name);
    if (!strchr(name, '.')) {
        std::string s = std::string(archive_name) + ".VEX";
        check_length(s, HOST_PATH_MAX);
        copy_limited(archive_name, sizeof archive_name, s);
    }
    std::string found = host_resolve_case(archive_name);
    check_length(found, HOST_PATH_MAX);
    copy_limited(archive_name, sizeof archive_name, found);
    archive_drive = (archive_name[0] && archive_name[1] == ':') ? archive_name[0] : host_current_drive();
    if (options.work_dir[0]) {
        std::string w = host_resolve_case(options.work_dir);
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

// A command the dispatcher does not know, set up by the shell: reported, never the usage
// page and exit 7.
bool shell_command_unknown = false;

// The shell's hook: runs the command it set up, with the command's solid flag in place of
// the record's for the time of the command.
bool run_shell_command()
{
    // Commands on a foreign archive go to its outside program.
    if (shell_state.archive_mode && archive_info.foreign) {
        run_foreign_command();
        return true;
    }
    // F3 with an external viewer set: the file on disk goes to that program.
    if (CommandCode[0] == CMD_VIEW_FILE) {
        file_list_free();
        run_external_viewer(options.viewer, shell_state.view_name);
        return true;
    }
    struct SolidSwap {
        uint8_t saved = options.solid;
        SolidSwap() { options.solid = command_solid; }
        ~SolidSwap() { options.solid = saved; }
    } swap;
    shell_command_unknown = false;
    dispatch_command();
    return !shell_command_unknown;
}

} // namespace

void parse_command_line(int argc, char** argv)
{
    memset(comment_file_name, 0, sizeof comment_file_name);
    memset(destination_path, 0, sizeof destination_path);
    memset(CommandCode, 0, sizeof CommandCode);
    options.path_mode = 0;
    options.sfx = false;
    std::string dir = host_program_dir();
    check_length(dir + "VEX.CFG", HOST_PATH_MAX);
    copy_limited(program_path, sizeof program_path, dir + "VEX");
    // Both files of the program directory, found in one walk of its path.
    std::vector<std::string> found = host_resolve_case_in(dir, {"VEX.CFG", "VEX.LOG"});
    copy_limited(config_path, sizeof config_path, found[0]);
    copy_limited(log_path, sizeof log_path, found[1]);

    std::vector<std::string> args;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Only `-` starts a switch; other arguments are paths with `/` taken as `\`.
        args.push_back(is_switch(a.c_str()) ? a : dos_path_from_arg(a));
    }
    if (args.size() > 1 && args[0].find('.') != std::string::npos && !is_switch(args[0].c_str()) &&
        host_file_exists(host_resolve_case(args[0])) && !host_is_directory(host_resolve_case(args[0])))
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
        // Names keep the case they are typed in; only the command word is upper-cased.
        std::string a = orig;
        if (!CommandCode[0] && positional >= 2) {
            std::string word = a;
            for (auto& c : word)
                c = char(upper_key(uint8_t(c)));
            check_length(word, HOST_PATH_MAX);
            copy_limited(CommandCode, sizeof CommandCode, word);
            if (CommandCode[0] == 'S' && CommandCode[1]) {
                std::string module = resolve_sfx_module(a.substr(1));
                check_length(module, HOST_PATH_MAX);
                copy_limited(sfx_module_name, sizeof sfx_module_name, module);
                CommandCode[1] = 0;
            }
            continue;
        }
        if (!archive_name[0]) {
            check_length(a, HOST_PATH_MAX);
            copy_limited(archive_name, sizeof archive_name, a);
            add_default_extension_and_drives();
            // Commands that change an archive take one archive, by its name.
            if (!command_adds() && CommandCode[0] != 'D')
                expand_archive_names();
            continue;
        }
        if (a[0] == '=') {
            check_length(a.substr(1), HOST_PATH_MAX);
            copy_limited(comment_file_name, sizeof comment_file_name, host_resolve_case(orig.substr(1)));
            continue;
        }
        if (a[0] == '@' && !host_file_exists(a)) {
            read_list_file(a.c_str() + 1, [](const char* e) {
                // An entry is a path as on the command line: `/` separates directories.
                std::string m = dos_path_from_arg(e);
                file_list_add((command_adds() ? host_resolve_case(m) : m).c_str());
            }, false);
            file_argument_seen = true;
            continue;
        }
        // A name of disk files or directories is looked up as typed, else without regard to
        // case; masks for names in an archive match them without regard to case anyway.
        if (command_adds() || command_is("XE"))
            a = host_resolve_case(a);
        char last = a.back();
        if ((last == ':' || last == '\\') && !command_adds()) {
            check_length(a, HOST_PATH_MAX);
            copy_limited(destination_path, sizeof destination_path, a);
            continue;
        }
        if (command_is("XE") && a.find_first_of("*?") == std::string::npos && host_is_directory(a)) {
            check_length(a + "\\", HOST_PATH_MAX);
            copy_limited(destination_path, sizeof destination_path, a + "\\");
            continue;
        }
        check_length(a, HOST_PATH_MAX);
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
    if (!shell_mode && (std_output_mode() || command_is("VL")))
        print_banner();
}

void dispatch_command()
{
    uint32_t started = clock_ms();
    mouse_hide();
    switch (CommandCode[0]) {
    case CMD_VIEW_EXTRACTED:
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
    case 'D':
        delete_command();
        break;
    case 'K':
        lock_command();
        break;
    case 'S':
        sfx_convert_command();
        break;
    case 'L':
    case 'V':
        list_command();
        break;
    case 'R':
        // RR adds the recovery record, its count the digit after it (255, automatic, without
        // one); R with anything else repairs.
        if (CommandCode[1] == 'R')
            recovery_record_command(CommandCode[2] ? uint8_t(CommandCode[2] - '0') : RECOVERY_AUTOMATIC);
        else
            repair_command();
        break;
    case 'C':
        if (CommandCode[1] == 0) {
            archive_comment_command();
            break;
        }
        if (CommandCode[1] == 'F') {
            file_comment_command();
            break;
        }
        if (CommandCode[1] != 'W')
            goto unknown;
        {
            // The first file argument the user typed is the target.
            std::string target;
            if (file_argument_seen) {
                file_list_rewind();
                if (file_list_next())
                    target = current_mask;
            }
            comment_write_command(target);
        }
        break;
    default:
    unknown:
        file_list_free();
        if (shell_mode) {
            shell_command_unknown = true;
            return;
        }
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
        progress_break_check = check_user_break;
        install_critical_error_handler();
        dos_shell_hook = shell_out;
        parse_command_line(argc, argv);
        classify_memory();
        try_ems();
        if (shell_mode) {
            shell_run_command = run_shell_command;
            install_view_feed();
            return shell_main_loop();
        }
        dispatch_command();
        cleanup(CLEAN_SCREEN | CLEAN_MEMORY);
        return exit_status;
    } catch (const FatalExit& e) {
        return e.code & 0xFF;
    }
}
