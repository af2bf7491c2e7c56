/*
 * Gives the tests their file helpers, self-deleting scratch directories and ways to run the vex
 * binary in child processes. run_vex and run_vex_split both go through run_in_child, which forks,
 * feeds standard input and collects the output, while exec_vex replaces the forked child with the
 * binary. spawn_vex uses the same exec_vex but returns at once without collecting anything. A
 * child that cannot start the binary reports this only through its exit code, 126 or 127.
 */
#include "support/test_support.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support {

std::string data_path(const std::string& relative) { return std::string(VEX_TEST_DATA) + "/" + relative; }

// An unreadable file throws, while an empty one gives an empty vector, so a test can tell the two
// apart.
std::vector<uint8_t> read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string& path)
{
    auto b = read_bytes(path);
    return std::string(b.begin(), b.end());
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void write_text(const std::string& path, const std::string& text)
{
    write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// access follows symbolic links, so a link whose target is missing counts as absent; a directory
// counts as present.
bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

ScratchDir::ScratchDir()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vex-test-XXXXXX";
    // mkdtemp writes the chosen name over the Xs in place, so it needs a writable buffer with a
    // terminating zero.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

ScratchDir::~ScratchDir()
{
    // Failures land in ec instead of throwing, since an exception leaving a destructor would end
    // the test process.
    std::error_code ec;
    // Make everything writable first so read-only test files go too.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> ScratchDir::list() const
{
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(path_))
        names.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::set<std::string> tree_below(const std::string& root)
{
    namespace fs = std::filesystem;
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = it->path().lexically_relative(root).string();
        if (rel.find(".vexhome") != std::string::npos)
            continue;
        // The link test comes first because is_directory follows links: a link "sub" to a
        // directory must become "sub@", not "sub/".
        if (it->is_symlink())
            rel += "@";
        else if (it->is_directory())
            rel += "/";
        out.insert(rel);
    }
    return out;
}

namespace {

// In a forked child: the vex binary with args in dir, in the environment of run_vex.
[[noreturn]] void exec_vex(const std::vector<std::string>& args, const std::string& dir,
                           const std::vector<std::string>& env)
{
    // Setup failures leave through _exit, so the forked copy never runs the test process's exit
    // handlers. 126 means dir could not be entered, 127 that execve failed.
    if (chdir(dir.c_str()) != 0)
        _exit(126);
    std::vector<std::string> envs;
    for (char** e = environ; *e; e++) {
        if (std::strncmp(*e, "VEX", 3) == 0 || std::strncmp(*e, "LANG=", 5) == 0 ||
            std::strncmp(*e, "LC_", 3) == 0)
            continue;
        envs.push_back(*e);
    }
    envs.push_back("VEX_HOME=" + dir + "/.vexhome");
    envs.push_back("LANG=C.UTF-8");
    envs.push_back("TZ=UTC");
    for (auto& e : env)
        envs.push_back(e);
    // execve takes non-const char pointers, hence the copy of args. argv and envp point into
    // words, bin and envs, so those must not change once the pointers are taken.
    std::vector<std::string> words = args;
    std::string bin = VEX_BINARY;
    std::vector<char*> argv;
    argv.push_back(bin.data());
    for (auto& a : words)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envs)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(bin.c_str(), argv.data(), envp.data());
    _exit(127);
}

} // namespace

RunResult run_in_child(const std::string& input, const std::function<int()>& child, bool split)
{
    int out_pipe[2];
    int err_pipe[2] = {-1, -1};
    int in_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(in_pipe) != 0 || (split && pipe(err_pipe) != 0))
        throw std::runtime_error("pipe failed");
    // Output still buffered here would be duplicated by fork and could turn up in the child's
    // collected output.
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(split ? err_pipe[1] : out_pipe[1], 2);
        // The child drops its spare pipe ends; if it kept in_pipe[1], its own standard input would
        // never reach the end.
        close(in_pipe[0]);
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(out_pipe[1]);
        if (split) {
            close(err_pipe[0]);
            close(err_pipe[1]);
        }
        // _exit does not flush stdio, so a child function that prints through it has to flush
        // before returning.
        _exit(child());
    }
    // The parent must let go of the write ends, or the reads below would never see end of file and
    // the loop would not finish.
    close(in_pipe[0]);
    close(out_pipe[1]);
    if (split)
        close(err_pipe[1]);
    // Feed the input, then close it so prompts see the end of input.
    size_t done = 0;
    // A child may exit without reading its input. With the signal ignored, write fails and the
    // loop stops, instead of SIGPIPE killing the test process.
    signal(SIGPIPE, SIG_IGN);
    while (done < input.size()) {
        ssize_t n = write(in_pipe[1], input.data() + done, input.size() - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    close(in_pipe[1]);
    RunResult r;
    // Both pipes are drained together, so that neither fills up and holds the program.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {split ? err_pipe[0] : -1, POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    char buf[65536];
    // poll skips negative descriptors, so -1 marks a stream that is finished or, without split,
    // was never used. The loop ends when both are -1.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            // A closed pipe with no data left may report only POLLHUP, so that also leads to a
            // read, whose result of 0 retires the descriptor.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // For example, an exit with 3 gives 3, and an end by SIGKILL (9) gives 137.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

RunResult run_vex(const std::vector<std::string>& args, const std::string& dir,
                  const std::vector<std::string>& env, const std::string& input)
{
    return run_in_child(input, [&]() -> int { exec_vex(args, dir, env); });
}

RunResult run_vex_split(const std::vector<std::string>& args, const std::string& dir,
                        const std::vector<std::string>& env, const std::string& input)
{
    return run_in_child(input, [&]() -> int { exec_vex(args, dir, env); }, true);
}

// Nothing here reaps the child, so its exit status, including 126 or 127, is seen only through the
// caller's own wait on the returned pid.
pid_t spawn_vex(const std::vector<std::string>& args, const std::string& dir, const std::vector<std::string>& env)
{
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        exec_vex(args, dir, env);
    }
    return pid;
}

} // namespace testing_support
