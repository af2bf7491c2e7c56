// Files: DOS handles over file descriptors, sharing modes as advisory locks, and fault
// injection for the reliability tests.
#include "host/host.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int FIRST_HANDLE = 5;
constexpr int MAX_HANDLES = 64;

int fds[MAX_HANDLES];  // fd + 1 for each handle number; 0 = free
int last_errno = 0;

int new_handle(int fd)
{
    for (int h = FIRST_HANDLE; h < MAX_HANDLES; h++)
        if (fds[h] == 0) {
            fds[h] = fd + 1;
            return h;
        }
    ::close(fd);
    last_errno = EMFILE;
    return -1;
}

int fd_of(int handle)
{
    if (handle >= 0 && handle < FIRST_HANDLE)
        return handle;
    if (handle < FIRST_HANDLE || handle >= MAX_HANDLES || fds[handle] == 0)
        return -1;
    return fds[handle] - 1;
}

struct Fault {
    long nth;
    int err;
};

int errno_by_name(const std::string& s)
{
    static const std::pair<const char*, int> names[] = {
        {"ENOSPC", ENOSPC}, {"EIO", EIO},       {"EACCES", EACCES}, {"EPERM", EPERM},
        {"ENOENT", ENOENT}, {"EEXIST", EEXIST}, {"EMFILE", EMFILE}, {"EROFS", EROFS},
        {"EBADF", EBADF},   {"EINVAL", EINVAL}, {"EDQUOT", EDQUOT}, {"EPIPE", EPIPE},
        {"EXDEV", EXDEV},   {"ENOMEM", ENOMEM}, {"EBUSY", EBUSY},
    };
    for (auto& [n, e] : names)
        if (s == n)
            return e;
    return atoi(s.c_str());
}

std::map<std::string, Fault>& faults()
{
    static std::map<std::string, Fault> table;
    static bool loaded = false;
    if (!loaded) {
        loaded = true;
        if (const char* v = getenv("VEX_FAULT")) {
            std::string s = v;
            size_t pos = 0;
            while (pos < s.size()) {
                size_t end = s.find(',', pos);
                if (end == std::string::npos)
                    end = s.size();
                std::string entry = s.substr(pos, end - pos);
                size_t c1 = entry.find(':');
                size_t c2 = c1 == std::string::npos ? c1 : entry.find(':', c1 + 1);
                if (c2 != std::string::npos)
                    table[entry.substr(0, c1)] =
                        Fault{atol(entry.substr(c1 + 1, c2 - c1 - 1).c_str()), errno_by_name(entry.substr(c2 + 1))};
                pos = end + 1;
            }
        }
    }
    return table;
}

std::map<std::string, long> fault_counts;

int lock_for(int fd, int mode)
{
    if (mode == OPEN_READ_SHARED)
        return 0;
    int op = (mode == OPEN_READ_WRITE ? LOCK_EX : LOCK_SH) | LOCK_NB;
    return flock(fd, op);
}

} // namespace

int host_fault(const char* op)
{
    auto& table = faults();
    if (table.empty())
        return 0;
    auto it = table.find(op);
    if (it == table.end())
        return 0;
    long n = ++fault_counts[op];
    return n == it->second.nth ? it->second.err : 0;
}

int host_errno() { return last_errno; }

int host_fd(int handle) { return fd_of(handle); }

int host_open(std::string_view dos_path, int mode)
{
    if (int e = host_fault("open")) {
        last_errno = e;
        return -1;
    }
    std::string p = host_path(dos_path);
    int flags = (mode == OPEN_READ_WRITE ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    int fd = ::open(p.c_str(), flags);
    if (fd < 0) {
        last_errno = errno;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        last_errno = EISDIR;
        return -1;
    }
    if (lock_for(fd, mode) != 0) {
        last_errno = EACCES;  // a sharing violation
        ::close(fd);
        return -1;
    }
    return new_handle(fd);
}

static int create_common(std::string_view dos_path, int attributes, bool exclusive)
{
    if (int e = host_fault("create")) {
        last_errno = e;
        return -1;
    }
    std::string p = host_path(dos_path);
    mode_t perms = (attributes & 0x01) ? 0444 : 0666;
    if (!exclusive) {
        struct stat st;
        if (lstat(p.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                last_errno = EISDIR;
                return -1;
            }
            // A read-only file is not overwritten, whoever runs the program.
            if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) {
                last_errno = EACCES;
                return -1;
            }
            // Never write through a symbolic link: remove the entry, create a new file.
            if (::unlink(p.c_str()) != 0) {
                last_errno = errno;
                return -1;
            }
        }
    }
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, perms);
    if (fd < 0) {
        last_errno = errno;
        return -1;
    }
    return new_handle(fd);
}

int host_create(std::string_view dos_path, int attributes) { return create_common(dos_path, attributes, false); }
int host_create_new(std::string_view dos_path, int attributes) { return create_common(dos_path, attributes, true); }

long host_read(int handle, void* buffer, size_t count)
{
    if (int e = host_fault("read")) {
        last_errno = e;
        return -1;
    }
    int fd = fd_of(handle);
    if (fd < 0) {
        last_errno = EBADF;
        return -1;
    }
    size_t done = 0;
    char* p = static_cast<char*>(buffer);
    while (done < count) {
        ssize_t r = ::read(fd, p + done, count - done);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            last_errno = errno;
            return done > 0 ? long(done) : -1;
        }
        if (r == 0)
            break;
        done += size_t(r);
        if (fd == 0)
            break;  // standard input returns what it has
    }
    return long(done);
}

long host_write(int handle, const void* buffer, size_t count)
{
    if (int e = host_fault("write")) {
        last_errno = e;
        return -1;
    }
    int fd = fd_of(handle);
    if (fd < 0) {
        last_errno = EBADF;
        return -1;
    }
    size_t done = 0;
    const char* p = static_cast<const char*>(buffer);
    while (done < count) {
        ssize_t w = ::write(fd, p + done, count - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            last_errno = errno;
            return -1;
        }
        done += size_t(w);
    }
    return long(done);
}

int64_t host_seek(int handle, int64_t offset, int whence)
{
    if (int e = host_fault("seek")) {
        last_errno = e;
        return -1;
    }
    int fd = fd_of(handle);
    if (fd < 0) {
        last_errno = EBADF;
        return -1;
    }
    off_t r = ::lseek(fd, off_t(offset), whence);
    if (r < 0) {
        last_errno = errno;
        return -1;
    }
    return int64_t(r);
}

int host_close(int handle)
{
    if (handle >= 0 && handle < FIRST_HANDLE)
        return 0;
    int fd = fd_of(handle);
    if (fd < 0) {
        last_errno = EBADF;
        return -1;
    }
    fds[handle] = 0;
    int fault = host_fault("close");
    int r = ::close(fd);
    if (fault) {
        last_errno = fault;
        return -1;
    }
    if (r != 0) {
        last_errno = errno;
        return -1;
    }
    return 0;
}

int host_fsync(int handle)
{
    if (int e = host_fault("fsync")) {
        last_errno = e;
        return -1;
    }
    int fd = fd_of(handle);
    if (fd < 0 || ::fsync(fd) != 0) {
        last_errno = fd < 0 ? EBADF : errno;
        return -1;
    }
    return 0;
}

int host_truncate(int handle)
{
    int fd = fd_of(handle);
    off_t pos = fd < 0 ? -1 : ::lseek(fd, 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(fd, pos) != 0) {
        last_errno = errno;
        return -1;
    }
    return 0;
}

int64_t host_file_size(int handle)
{
    int fd = fd_of(handle);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return -1;
    return int64_t(st.st_size);
}

int host_remove(std::string_view dos_path)
{
    std::string p = host_path(dos_path);
    if (::unlink(p.c_str()) != 0) {
        last_errno = errno;
        return -1;
    }
    return 0;
}

int host_rename(std::string_view from, std::string_view to)
{
    if (int e = host_fault("rename")) {
        last_errno = e;
        return -1;
    }
    std::string a = host_path(from), b = host_path(to);
    if (::rename(a.c_str(), b.c_str()) != 0) {
        last_errno = errno;
        return -1;
    }
    return 0;
}

bool host_file_exists(std::string_view dos_path)
{
    struct stat st;
    return stat(host_path(dos_path).c_str(), &st) == 0;
}

bool host_is_directory(std::string_view dos_path)
{
    struct stat st;
    return stat(host_path(dos_path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint32_t host_file_dos_time(int handle)
{
    int fd = fd_of(handle);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return 0;
    return host_dos_datetime(int64_t(st.st_mtime));
}

int host_set_file_dos_time(std::string_view dos_path, uint32_t dos_datetime)
{
    timespec times[2];
    times[0].tv_sec = time_t(host_unix_time(dos_datetime));
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return utimensat(AT_FDCWD, host_path(dos_path).c_str(), times, 0) == 0 ? 0 : -1;
}

int host_link_or_copy(std::string_view from, std::string_view to)
{
    std::string a = host_path(from), b = host_path(to);
    if (::link(a.c_str(), b.c_str()) == 0)
        return 0;
    int in = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    int out = ::open(b.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        ::close(in);
        return -1;
    }
    char buf[65536];
    int result = 0;
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0 || ::write(out, buf, size_t(n)) != n) {
            result = -1;
            break;
        }
    }
    if (::fsync(out) != 0)
        result = -1;
    ::close(in);
    if (::close(out) != 0)
        result = -1;
    if (result != 0)
        ::unlink(b.c_str());
    return result;
}

int host_set_file_dos_time_handle(int handle, uint32_t dos_datetime)
{
    int fd = fd_of(handle);
    timespec times[2];
    times[0].tv_sec = time_t(host_unix_time(dos_datetime));
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return fd >= 0 && futimens(fd, times) == 0 ? 0 : -1;
}

int host_make_read_only(std::string_view dos_path)
{
    std::string p = host_path(dos_path);
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return chmod(p.c_str(), st.st_mode & ~mode_t(0222)) == 0 ? 0 : -1;
}
