// The outside archivers: argument vectors, the terminal handed over around the program, the
// view directory of the view command.
#include "shell/external.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/state.h"
#include "host/screen.h"
#include "shell/viewer.h"
#include "shell/state.h"
#include "ui/message.h"
#include "ui/state.h"
#include "ui/toolkit.h"

// Gathers a request from the frame's global state. Only the seven fields below are set; type,
// level, names, whole_level and view_name are the caller's to fill in before external_plan can
// choose an archiver.
ExternalCommand external_command_from_frame()
{
    ExternalCommand c;
    c.command = CommandCode[0];
    c.modifier = CommandCode[1];
    c.archive = archive_name;
    c.destination = destination_path;
    // Only the fact that a password is set is passed on, not its text; arj_plan turns it into the
    // switch that makes arj ask for it.
    c.password = options.password[0] != 0;
    c.work_dir = options.work_dir;
    c.viewer = options.viewer;
    return c;
}

// ---- Argument vectors ----------------------------------------------------------------------

std::string unzip_literal(const std::string& stored)
{
    std::string out;
    for (size_t i = 0; i < stored.size(); i++) {
        char ch = stored[i];
        // unzip reads member arguments as patterns, so the pattern characters get a backslash. A
        // minus matters only in first place, where it would start an option: `-a[1].c` becomes
        // `\-a\[1].c`.
        if (ch == '[' || ch == '*' || ch == '?' || ch == '\\' || (i == 0 && ch == '-'))
            out += '\\';
        out += ch;
    }
    return out;
}

namespace {

std::string with_slash(const std::string& dir)
{
    if (dir.empty() || dir.back() == '/')
        return dir;
    return dir + '/';
}

// The whole level as a pattern of ZIP and ARJ: `path/*`, or `*` at the root.
std::string level_pattern(const ExternalCommand& c, bool for_unzip)
{
    if (c.level.empty())
        return "*";
    return (for_unzip ? unzip_literal(c.level) : c.level) + "/*";
}

// arj takes every name of its list as a pattern (`*`, `?` and `[` classes), and lhasa's
// extraction takes `*` and `?`: such a name could stand for other members too (`[q].txt`
// deletes q.txt), so it is not handed to them.
bool arj_pattern(const std::string& name)
{
    return name.find_first_of("*?[") != std::string::npos;
}
bool lha_pattern(const std::string& name)
{
    return name.find_first_of("*?") != std::string::npos;
}

// With neither whole_level nor names this adds nothing, which unzip takes as every member;
// zip_plan has to turn such a request away before it gets here.
void add_unzip_names(std::vector<std::string>& argv, const ExternalCommand& c)
{
    if (c.whole_level) {
        argv.push_back(level_pattern(c, true));
        return;
    }
    for (const auto& n : c.names)
        argv.push_back(unzip_literal(n));
}

// zip takes the names after `--`, literal with -nw; a whole level is a pattern (no -nw).
void add_zip_names(std::vector<std::string>& argv, const ExternalCommand& c, const char* letter)
{
    argv.push_back(letter);
    if (!c.whole_level)
        argv.push_back("-nw");
    argv.push_back("ARC");
    argv.push_back("--");
    if (c.whole_level)
        argv.push_back(level_pattern(c, false));
    else
        for (const auto& n : c.names)
            argv.push_back(n);
}

// Builds the single unzip or zip command for cmd. Extracting, viewing and testing go to unzip;
// deleting, comments and the self-extracting archive go to zip. It touches no files: the flags sfx
// and empty_dir tell run_external_archiver what must exist before the step runs.
ExternalPlan zip_plan(const ExternalCommand& c, const ExternalPaths& p, char cmd)
{
    ExternalPlan plan;
    // Commands that work on chosen members. S, and C with a modifier other than F (the archive's
    // own comment), take the archive as a whole and so are valid without names.
    bool listed = cmd != 'S' && !(cmd == 'C' && c.modifier != 'F');
    if (listed && (cmd == CMD_VIEW_EXTRACTED ? c.view_name.empty() : !c.whole_level && c.names.empty())) {
        plan.kind = ExternalPlan::NOTHING;  // no name would be every member
        return plan;
    }
    ExternalStep step;
    auto& a = step.argv;
    bool view = cmd == CMD_VIEW_EXTRACTED;
    std::string dest = view ? p.view_dir : p.destination;
    switch (cmd) {
    case CMD_VIEW_EXTRACTED:
    case 'E':
    case 'X':
        a = {"unzip"};
        // E and the view drop the stored directories, X keeps them. run_external_archiver relies
        // on this for the view: it looks for the file directly in view_dir.
        if (cmd != 'X')
            a.push_back("-j");
        a.push_back(p.archive);
        if (view)
            a.push_back(unzip_literal(c.view_name));
        else
            add_unzip_names(a, c);
        if (!dest.empty()) {
            a.push_back("-d");
            a.push_back(dest);
        }
        break;
    case 'T':
        a = {"unzip", "-t", p.archive};
        add_unzip_names(a, c);
        break;
    case 'D':
        a = {"zip"};
        add_zip_names(a, c, "-d");
        break;
    case 'C':
        if (c.modifier == 'F') {
            a = {"zip"};
            add_zip_names(a, c, "-c");
            // zip also looks for its names on disk, relative to the current directory. In an empty
            // one it finds no files to take for the members whose comments are edited. p.archive
            // has to be absolute for this.
            step.cwd = p.empty_dir;
            plan.empty_dir = true;
        } else {
            a = {"zip", "-z", p.archive};
        }
        break;
    case 'S':
        a = {"zip", "-A", p.sfx_exe};
        plan.sfx = true;
        break;
    }
    for (auto& arg : a)
        if (arg == "ARC")
            arg = p.archive;
    plan.steps.push_back(step);
    return plan;
}

// Builds the arj command. Members are not put on the command line but in list_text, which the
// caller must write to p.list_file before the step runs. Only the archive comment (C without F)
// needs no list.
ExternalPlan arj_plan(const ExternalCommand& c, const ExternalPaths& p, char cmd)
{
    ExternalPlan plan;
    ExternalStep step;
    auto& a = step.argv;
    bool view = cmd == CMD_VIEW_EXTRACTED;
    bool names = true;
    switch (cmd) {
    case CMD_VIEW_EXTRACTED:
    case 'E':
        a = {"arj", "e", p.archive};
        break;
    case 'X':
        a = {"arj", "x", p.archive};
        break;
    case 'T':
        a = {"arj", "t", p.archive};
        break;
    case 'D':
        a = {"arj", "d", p.archive};
        break;
    case 'C':
        a = {"arj", "c", p.archive};
        names = c.modifier == 'F';
        break;
    case 'S':
        plan.kind = ExternalPlan::UNSUPPORTED;
        plan.program = "arj";
        return plan;
    }
    if (cmd == CMD_VIEW_EXTRACTED || cmd == 'E' || cmd == 'X') {
        std::string dest = view ? p.view_dir : p.destination;
        // The trailing slash marks the argument as a directory; without it arj could take it for a
        // member name.
        if (!dest.empty())
            a.push_back(with_slash(dest));
    }
    if (c.password)
        a.push_back("-g?");
    if (!p.work_dir.empty())
        a.push_back("-w" + with_slash(p.work_dir));
    if (!names) {
        a.push_back("-z");
    } else {
        if (view) {
            a.push_back("-p");
            // A view name with pattern characters leaves list_text empty, so the plan ends as
            // NOTHING below.
            if (!arj_pattern(c.view_name))
                plan.list_text = c.view_name + "\n";
        } else if (c.whole_level) {
            a.push_back("-p1");
            plan.list_text = level_pattern(c, false) + "\n";
        } else {
            a.push_back("-p");
            // Names that would act as patterns are left out one by one and the rest still go
            // through: `a.c` and `b[1].c` give a list with only `a.c`, while `b[1].c` alone gives
            // NOTHING.
            for (const auto& n : c.names)
                if (!n.empty() && !arj_pattern(n))
                    plan.list_text += n + "\n";
        }
        // An empty list would be every member.
        if (plan.list_text.empty()) {
            plan.kind = ExternalPlan::NOTHING;
            return plan;
        }
        plan.list_file = true;
        a.push_back("!" + p.list_file);
    }
    plan.steps.push_back(step);
    return plan;
}

// Builds the lha or jlha command. Members come from c.names or c.view_name alone; whole_level and
// level are not read here.
ExternalPlan lzh_plan(const ExternalCommand& c, const ExternalPaths& p, char cmd)
{
    ExternalPlan plan;
    ExternalStep step;
    auto& a = step.argv;
    bool view = cmd == CMD_VIEW_EXTRACTED;
    std::string dest = view ? p.view_dir : p.destination;
    switch (cmd) {
    case CMD_VIEW_EXTRACTED:
    case 'E':
        // The letter i drops the stored directories and `w=` names the target directory, so a view
        // puts its file directly into view_dir. X below leaves out the i and keeps the paths.
        a = {"lha", dest.empty() ? std::string("ei") : "eiw=" + dest, p.archive};
        break;
    case 'X':
        a = {"lha", dest.empty() ? std::string("x") : "xw=" + dest, p.archive};
        break;
    case 'T':
        a = {"lha", "t", p.archive};
        break;
    case 'D':
        a = {"jlha", "d", p.archive};
        break;
    case 'C':
        plan.kind = ExternalPlan::NOTHING;
        return plan;
    case 'S':
        plan.kind = ExternalPlan::UNSUPPORTED;
        plan.program = "lha";
        return plan;
    }
    // The length of the fixed part; if it has not grown after the names were added, they were all
    // filtered out and the command must not run.
    size_t before = a.size();
    bool literal_only = cmd != 'D';  // jlha deletes by the exact name
    if (view) {
        if (!lha_pattern(c.view_name))
            a.push_back(c.view_name);
    } else {
        // Names ending in a slash, the directory entries, are skipped for every command. Names
        // with `*` or `?` are skipped except for D.
        for (const auto& n : c.names)
            if (!n.empty() && n.back() != '/' && !(literal_only && lha_pattern(n)))
                a.push_back(n);
    }
    // No name would be every member.
    if (a.size() == before) {
        plan.kind = ExternalPlan::NOTHING;
        return plan;
    }
    plan.steps.push_back(step);
    return plan;
}

}  // namespace

// Turns a request into a plan without running anything or touching the disk, so it can be called
// again with other paths. run_external_archiver does that: once to learn which temporary names are
// needed, once with the real ones.
ExternalPlan external_plan(const ExternalCommand& c, const ExternalPaths& p)
{
    ExternalPlan plan;
    char cmd = c.command;
    if (cmd == 'R') {
        plan.kind = ExternalPlan::NOTHING;
        return plan;
    }
    // strchr also finds the NUL that ends its string, so a command of 0 would pass as known; the
    // test for 0 shuts it out.
    if (!(cmd == CMD_VIEW_EXTRACTED || strchr("EXTDCS", cmd) != nullptr) || cmd == 0) {
        plan.kind = ExternalPlan::UNKNOWN;
        return plan;
    }
    switch (c.type) {
    case EXTERNAL_ZIP:
        return zip_plan(c, p, cmd);
    case EXTERNAL_ARJ:
        return arj_plan(c, p, cmd);
    case EXTERNAL_LZH:
        return lzh_plan(c, p, cmd);
    }
    plan.kind = ExternalPlan::NOTHING;
    return plan;
}

// ---- Starting a program --------------------------------------------------------------------

std::string find_program(const std::string& name)
{
    if (name.empty())
        return {};
    // A directory can have the execute bit too, so a regular file is asked for as well as X_OK.
    auto runnable = [](const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
    };
    // A name with a slash is a path already and is not looked up in PATH.
    if (name.find('/') != std::string::npos)
        return runnable(name) ? name : std::string();
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The `<=` lets an empty last entry count, and an empty entry means the current directory.
    // With PATH `/bin:` the first round tries `/bin`, then start is 5, equal to the size, and the
    // second round tries `.`.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty())
            dir = ".";
        std::string candidate = dir + "/" + name;
        if (runnable(candidate))
            return candidate;
        start = end + 1;
    }
    return {};
}

namespace {

// Shared between run_program and its signal handler, hence volatile sig_atomic_t. child_pid is 0
// while no program runs; passed_signal is 0 until a SIGTERM or SIGHUP arrives.
volatile sig_atomic_t child_pid = 0;
volatile sig_atomic_t passed_signal = 0;

void pass_signal(int sig)
{
    // Recorded before child_pid is looked at: a signal that comes before the pid is stored is then
    // sent on by run_program.
    passed_signal = sig;
    if (child_pid > 0)
        kill(pid_t(child_pid), sig);
}

// Runs the program found at path with argv; waits for it. SIGINT and SIGQUIT are ignored
// meanwhile (the break key is the program's alone); SIGTERM and SIGHUP are passed to it and
// taken by this program once it has ended. Returns the errno of a failed start, else 0.
int run_program(const std::string& path, const ExternalStep& step)
{
    std::vector<char*> args;
    for (const auto& a : step.argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int report[2];
    // The pipe reports a failed start. Both ends close on exec, so a successful execv gives the
    // parent an end of file, while a failure sends the errno through it.
    if (pipe2(report, O_CLOEXEC) != 0)
        return errno;

    struct sigaction ignore{}, pass{}, old_int{}, old_quit{}, old_term{}, old_hup{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    pass.sa_handler = pass_signal;
    sigemptyset(&pass.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    // Cleared before the handlers are installed; afterwards it could wipe out a signal just
    // received.
    passed_signal = 0;
    sigaction(SIGTERM, &pass, &old_term);
    sigaction(SIGHUP, &pass, &old_hup);

    int in = external_hooks.child_stdin, out = external_hooks.child_stdout;
    pid_t pid = fork();
    if (pid == 0) {
        // Ignored signals stay ignored across exec, so the defaults must be restored here or the
        // break key would not reach the program. The signal mask is inherited too and is emptied
        // for the same reason.
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (in >= 0)
            dup2(in, 0);
        // Error output follows standard output. A negative descriptor in the hooks leaves the
        // inherited one in place.
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        int e = 0;
        if (!step.cwd.empty() && chdir(step.cwd.c_str()) != 0)
            e = errno;
        if (!e) {
            execv(path.c_str(), args.data());
            e = errno;
        }
        ssize_t w = write(report[1], &e, sizeof e);
        (void)w;
        // _exit rather than exit: the child holds copies of the parent's output buffers and exit
        // handlers, which must not run twice.
        _exit(127);
    }
    int failure = 0;
    // The parent must close its own write end, or the read below would never see the end of file
    // after a successful start.
    close(report[1]);
    if (pid < 0) {
        failure = errno;
    } else {
        child_pid = pid;
        // Covers a signal that came between installing the handlers and storing the pid, when
        // pass_signal had no child to send it to.
        if (passed_signal)
            kill(pid, passed_signal);
        int e = 0;
        ssize_t r;
        // The handlers are installed without SA_RESTART, so a passed signal can interrupt read and
        // waitpid; both are simply repeated.
        while ((r = read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
        }
        // A whole int arrives only when chdir or execv failed; zero bytes mean the program
        // started. Its exit status is not evaluated.
        if (r == ssize_t(sizeof e))
            failure = e;
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        child_pid = 0;
    }
    close(report[0]);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    sigaction(SIGHUP, &old_hup, nullptr);
    // Raised only after the old handlers are back, so this program's own handling of the signal
    // takes effect rather than pass_signal.
    if (passed_signal) {
        int sig = passed_signal;
        passed_signal = 0;
        raise(sig);
    }
    return failure;
}

// The full screen is left while the program runs: what it showed is kept and drawn again
// when the terminal is taken back.
std::vector<ScreenCell> saved_cells;
// Height of the screen in saved_cells, which holds it row by row. take_terminal must read it in
// the same order.
int saved_rows = 0;

bool leave_terminal()
{
    if (external_hooks.leave_terminal)
        return external_hooks.leave_terminal();
    // Without an active full screen there is nothing to save; the false tells take_terminal to
    // leave the terminal alone.
    if (!ui_screen_active())
        return false;
    saved_rows = host_screen_rows();
    saved_cells.clear();
    for (int r = 1; r <= saved_rows; r++)
        for (int col = 1; col <= SCREEN_WIDTH; col++)
            saved_cells.push_back(host_screen_cell(col, r));
    mouse_hide();
    ui_leave_screen();
    host_console_write("\n", 1);
    return true;
}

// The counterpart of leave_terminal; handed_over must be that call's result. A hook, when set,
// replaces the whole procedure.
void take_terminal(bool handed_over)
{
    if (external_hooks.take_terminal) {
        external_hooks.take_terminal();
        return;
    }
    if (!handed_over)
        return;
    if (ui_enter_screen()) {
        // The cells go back only at the same height. If the window went from 25 to 30 rows
        // meanwhile, the running index would go past the end of saved_cells.
        if (host_screen_rows() == saved_rows) {
            size_t i = 0;
            for (int r = 1; r <= saved_rows; r++)
                for (int col = 1; col <= SCREEN_WIDTH; col++)
                    host_screen_set_cell(col, r, saved_cells[i++]);
        }
        host_screen_invalidate();
        mouse_init();
        cursor_hide();
        ui_refresh();
    }
}

void missing_box(const std::string& program)
{
    std::string text = format_message(gb("无法打开    %s"), {escape_percent(program)});
    timed_message_box(gb("错 误"), text.c_str(), 4, 2000);
}

// Runs the steps with the terminal handed over; false (after the box) when a program
// cannot be found or started.
bool run_steps(const std::vector<ExternalStep>& steps, const std::vector<std::string>& paths)
{
    bool handed = leave_terminal();
    std::string failed;
    // paths[i] belongs to steps[i]. Only a program that could not be started ends the loop; one
    // that ran and reported an error does not.
    for (size_t i = 0; i < steps.size(); i++)
        if (run_program(paths[i], steps[i]) != 0) {
            failed = steps[i].argv[0];
            break;
        }
    // The screen has to be back before missing_box can draw on it.
    take_terminal(handed);
    if (!failed.empty()) {
        missing_box(failed);
        return false;
    }
    return true;
}

// Absolute host path of a DOS path.
std::string absolute(const std::string& dos)
{
    if (dos.empty())
        return {};
    std::string p = host_path(dos);
    // A relative path gets the current directory in front: in `/home`, `./a` becomes `/home/a` and
    // `.` becomes `/home`. For the root the base is dropped, giving `/a` and not `//a`. If getcwd
    // fails the path stays relative.
    if (p[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) {
            std::string base = cwd;
            if (p == ".")
                return base;
            if (p.rfind("./", 0) == 0)
                p = p.substr(2);
            p = (base == "/" ? "" : base) + "/" + p;
        }
    }
    return p;
}

// Removes a directory with everything in it, depth first, never following a link.
void remove_tree_at(int parent, const char* name)
{
    // O_NOFOLLOW and O_DIRECTORY make the open fail for links and plain files; unlinkat then
    // removes the entry itself, never a link's target.
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        unlinkat(parent, name, 0);
        return;
    }
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return;
    }
    // The names are collected first because removing entries while readdir is running may make it
    // skip some.
    std::vector<std::string> entries;
    while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            entries.push_back(e->d_name);
    for (const auto& e : entries) {
        struct stat st;
        if (fstatat(dirfd(d), e.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            remove_tree_at(dirfd(d), e.c_str());
        else
            unlinkat(dirfd(d), e.c_str(), 0);
    }
    // fdopendir took over fd, so closedir closes it too. The directory itself can go only now that
    // it is empty.
    closedir(d);
    unlinkat(parent, name, AT_REMOVEDIR);
}

void remove_tree(const std::string& path)
{
    if (!path.empty())
        remove_tree_at(AT_FDCWD, path.c_str());
}

// A new directory "$VEX$_XXXXXX" in the work directory (the current one when none is set).
std::string make_temp_dir(std::string work_dir_dos)
{
    if (!work_dir_dos.empty() && work_dir_dos.back() == '/')
        work_dir_dos.back() = '\\';
    for (uint32_t n = 0; n < 26u * 26 * 26 * 26 * 26; n++) {
        std::string dos = temp_name_candidate(work_dir_dos, n);
        std::string p = absolute(dos);
        // mkdir tests and creates in one step, so two processes cannot get the same directory;
        // mode 0700 keeps other users out. Only a name already in use moves on to the next
        // candidate, any other error ends with an empty string.
        if (mkdir(p.c_str(), 0700) == 0)
            return p;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

// The temporary names of one command, removed however the command ends.
struct Temporaries {
    // An empty string means there is nothing to remove. A name should be stored here as soon as
    // its file or directory can exist, since every return of run_external_archiver relies on the
    // destructor.
    std::string list_file, empty_dir, view_dir, sfx_temp;
    ~Temporaries()
    {
        if (!list_file.empty())
            unlink(list_file.c_str());
        remove_tree(empty_dir);
        remove_tree(view_dir);
        if (!sfx_temp.empty())
            unlink(sfx_temp.c_str());
        // The view directory is gone by now, so the names registered for cleanup elsewhere are
        // dropped as well.
        if (!view_dir.empty()) {
            cleanup_names.viewer_temp.clear();
            cleanup_names.viewer_temp_dir.clear();
        }
    }
};

// Appends the file to out at its current position, so two calls in a row join two files. Short
// writes are continued and interrupted calls repeated; false means out may hold only part of the
// data.
bool copy_into(int out, const std::string& from)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    close(in);
    return ok;
}

// NAME.EXE beside the archive: the unzipsfx stub followed by the archive, written under a
// temporary name and renamed, then made executable.
bool make_zip_sfx(const std::string& stub, const std::string& archive, const std::string& exe, Temporaries& t)
{
    // Stored before the open, so a half-written file is removed by the destructor on every
    // failure.
    t.sfx_temp = exe + ".$VEX$";
    int out = open(t.sfx_temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (out < 0)
        return false;
    bool ok = copy_into(out, stub) && copy_into(out, archive);
    // close comes first in the expression so that it runs even after a failed copy; its own result
    // counts because a write error may show up only there.
    ok = close(out) == 0 && ok;
    if (ok && rename(t.sfx_temp.c_str(), exe.c_str()) == 0) {
        t.sfx_temp.clear();
        // The mode given to open was reduced by the umask; this sets the execute bits regardless
        // of it.
        chmod(exe.c_str(), 0755);
        return true;
    }
    return false;
}

// Replaces the extension by `.EXE`. A dot counts only after the last slash: `/d/x.zip` gives
// `/d/x.EXE`, but `/a.b/name` gives `/a.b/name.EXE`.
std::string sfx_name(const std::string& archive)
{
    size_t slash = archive.rfind('/');
    size_t dot = archive.rfind('.');
    std::string stem = (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? archive.substr(0, dot) : archive;
    return stem + ".EXE";
}

// The external viewer setting split at blanks, the file one more argument.
ExternalStep viewer_step(const std::string& viewer, const std::string& file)
{
    ExternalStep s;
    size_t i = 0;
    while (i < viewer.size()) {
        // Runs of blanks count as one separator. `less -R` gives the arguments `less`, `-R` and
        // the file, whose own blanks are never split because it is added after the loop.
        while (i < viewer.size() && viewer[i] == ' ')
            i++;
        size_t j = i;
        while (j < viewer.size() && viewer[j] != ' ')
            j++;
        if (j > i)
            s.argv.push_back(viewer.substr(i, j - i));
        i = j;
    }
    s.argv.push_back(file);
    return s;
}

// Shows the file a view has just extracted: modifier 1 starts the external viewer, anything else
// goes to the hook if set, or to the built-in viewer. lstat is used so that an extracted link is
// not followed to its target.
void show_extracted(const ExternalCommand& c, const std::string& file)
{
    struct stat st;
    if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;  // nothing extracted, or not a plain file: silently skipped
    if (c.modifier == 1) {
        ExternalStep s = viewer_step(c.viewer, file);
        std::string path = find_program(s.argv[0]);
        if (path.empty()) {
            missing_box(s.argv[0]);
            return;
        }
        run_steps({s}, {path});
        return;
    }
    if (external_hooks.view) {
        external_hooks.view(file);
        return;
    }
    view_disk_file(file, gb("%#I%`View  %s"));
}

}  // namespace

void run_external_viewer(const std::string& viewer, const std::string& file)
{
    std::string host = absolute(file);
    struct stat st;
    if (lstat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;  // only a plain file is handed to the viewer
    ExternalStep s = viewer_step(viewer, host);
    std::string path = find_program(s.argv[0]);
    if (path.empty()) {
        missing_box(s.argv[0]);
        return;
    }
    run_steps({s}, {path});
}

// Carries out one request: makes the paths absolute, plans, finds the programs, creates the
// temporary names, plans again with them, runs the steps and, for a view, shows the result.
// Programs are looked up before anything is created, so a program that is not installed leaves the
// disk untouched.
void run_external_archiver(const ExternalCommand& c)
{
    ExternalPaths p;
    p.archive = absolute(c.archive);
    p.destination = absolute(c.destination);
    // Only arj_plan reads work_dir from the paths; the temporary directories below use c.work_dir
    // directly.
    if (c.type == EXTERNAL_ARJ && !c.work_dir.empty())
        p.work_dir = absolute(c.work_dir);
    p.sfx_exe = sfx_name(p.archive);
    // The temporary names are made only once the plan is known to run; the plan made with
    // placeholders tells which ones it needs.
    ExternalPlan plan = external_plan(c, p);
    switch (plan.kind) {
    case ExternalPlan::NOTHING:
        return;
    case ExternalPlan::UNKNOWN:
        clear_screen();
        fatal_exit(ERR_NONE, EXIT_USER);
    case ExternalPlan::UNSUPPORTED:
        missing_box(plan.program);
        return;
    case ExternalPlan::RUN:
        break;
    }
    std::vector<std::string> found;
    for (const auto& s : plan.steps) {
        std::string path = find_program(s.argv[0]);
        if (path.empty()) {
            missing_box(s.argv[0]);
            return;
        }
        found.push_back(path);
    }
    std::string stub;
    if (plan.sfx) {
        stub = find_program("unzipsfx");
        if (stub.empty()) {
            missing_box("unzipsfx");
            return;
        }
    }

    // Declared before the first temporary name is made, so each return from here on removes what
    // exists by then.
    Temporaries t;
    bool view = c.command == CMD_VIEW_EXTRACTED;
    if (view) {
        t.view_dir = p.view_dir = make_temp_dir(c.work_dir);
        if (p.view_dir.empty())
            return;
        cleanup_names.viewer_temp_dir = p.view_dir;
    }
    if (plan.list_file) {
        std::string dir = make_temp_dir(c.work_dir);
        if (dir.empty())
            return;
        // The list file lives in a directory of its own, removed with it.
        t.empty_dir = dir;
        t.list_file.clear();
        p.list_file = dir + "/LIST";
    }
    if (plan.empty_dir) {
        t.empty_dir = p.empty_dir = make_temp_dir(c.work_dir);
        if (p.empty_dir.empty())
            return;
    }
    // Now with the real temporary paths. The steps must come out with the same programs in the
    // same order, because found still holds the paths looked up for the first plan.
    plan = external_plan(c, p);
    if (plan.list_file) {
        // O_EXCL refuses a file that already exists.
        int fd = open(p.list_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        bool ok = write(fd, plan.list_text.data(), plan.list_text.size()) == ssize_t(plan.list_text.size());
        close(fd);
        if (!ok)
            return;
    }
    // The joined file has to exist before the steps run, because `zip -A` then corrects the
    // offsets inside it for the stub in front.
    if (plan.sfx && !make_zip_sfx(stub, p.archive, p.sfx_exe, t)) {
        missing_box(p.sfx_exe);
        return;
    }
    if (!run_steps(plan.steps, found))
        return;
    if (view) {
        // The archivers dropped the stored directories, so only the last part of the name counts:
        // `src/a.c` is found as `a.c` in view_dir.
        std::string last = c.view_name;
        size_t slash = last.rfind('/');
        if (slash != std::string::npos)
            last = last.substr(slash + 1);
        std::string file = p.view_dir + "/" + last;
        cleanup_names.viewer_temp = file;
        show_extracted(c, file);
    }
    cursor_hide();
}
