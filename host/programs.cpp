// Outside programs: started directly with an argument vector, waited for.
#include "host/host.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// Returns the exit status of the program, 0 to 255, or -1 when argv is empty, fork fails or a
// signal ended the child.
int host_run_program(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return -1;
    struct sigaction ignore{}, old_int{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    pid_t pid = fork();
    if (pid == 0) {
        // An ignored signal stays ignored across exec, so the defaults are set again here.
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails; _exit skips the atexit handlers copied from the parent.
        _exit(127);
    }
    int status = -1;
    if (pid > 0) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    return status;
}

bool host_use_controlling_terminal()
{
    if (isatty(0) && isatty(1))
        return true;
    int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A descriptor that is already a terminal is kept.
    if (!isatty(0))
        dup2(fd, 0);
    if (!isatty(1))
        dup2(fd, 1);
    close(fd);
    return isatty(0) && isatty(1);
}
