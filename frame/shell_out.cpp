// The temporary exit to the command processor (see shell_out.h).
#include "frame/shell_out.h"
#include "host/host.h"
#include "host/screen.h"
#include "ui/message.h"
#include "ui/state.h"
#include "ui/toolkit.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool in_shell = false;

const char* command_processor()
{
    for (const char* name : {"COMSPEC", "SHELL"}) {
        const char* v = getenv(name);
        if (v && *v)
            return v;
    }
    return "/bin/sh";
}

// Runs the program interactively; false when it could not be started.
bool run_interactive(const char* program)
{
    // The child reports a failed exec through a pipe that closes on a successful one.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return false;
    struct sigaction ignore {}, old_int {}, old_quit {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        close(report[0]);
        execlp(program, program, static_cast<char*>(nullptr));
        int e = errno;
        ssize_t ignored = write(report[1], &e, sizeof e);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    bool started = false;
    if (pid > 0) {
        int e = 0;
        ssize_t n;
        do
            n = read(report[0], &e, sizeof e);
        while (n < 0 && errno == EINTR);
        started = n == 0;
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    close(report[0]);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    return started;
}

} // namespace

void shell_out()
{
    if (in_shell || !ui_screen_active() || std_output_mode() || !host_stdin_is_console() || host_screen_is_fake())
        return;
    in_shell = true;
    bool mouse_was_shown = mouse_shown;
    mouse_hide();
    std::string directory;
    if (char* d = getcwd(nullptr, 0)) {
        directory = d;
        free(d);
    }
    host_screen_close(false);
    bool started = run_interactive(command_processor());
    if (!directory.empty() && chdir(directory.c_str()) != 0) {
        // The directory went away meanwhile: the program goes on where the shell left it.
    }
    host_screen_open();
    host_screen_invalidate();
    ui_refresh();
    if (!started)
        timed_message_box(gb("错 误"), gb("没有足够的内存   "), 4, 1000);
    if (mouse_was_shown)
        mouse_show();
    in_shell = false;
}
