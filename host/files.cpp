// Files: DOS handles over file descriptors, sharing modes as advisory locks, and fault
// injection for the reliability tests.
#include "host/host.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

// Handles 0 to 4 stand for the descriptors of the same number and have no entry in the table. The
// table gives out 5 to 63, so 59 files can be open at once.
constexpr int FIRST_HANDLE = 5;
constexpr int MAX_HANDLES = 64;

// The stored value is one more than the descriptor, so the zeroed static array starts out with
// every handle free: descriptor 7 is kept as 8.
int fds[MAX_HANDLES];  // fd + 1 for each handle number; 0 = free
// For files created on a drive mapped with free=BYTES: the drive of each handle, and the
// bytes such files have grown by, per drive.
char handle_drive[MAX_HANDLES];
// Indexed by the drive letter minus 'A', so a letter used here must be an upper-case one.
// host_write adds to it and host_free_bytes subtracts it from the size set for the drive.
uint64_t grown_on_drive[26];
int last_errno = 0;
// The file position of each handle on a regular file, as this process moved it; -1 where it
// is not known (a pipe or a device, a file opened for appending, after a failed call). A
// seek to where the handle already is then needs no call: the archive walk seeks to each
// header and to each name just after reading up to it.
bool position_kept[MAX_HANDLES];
int64_t known_position[MAX_HANDLES];

// Takes ownership of fd. The lowest free handle gets it, and when the table is full the descriptor
// is closed here and the caller gets -1 with EMFILE. A regular file is taken to stand at offset 0,
// so fd must be freshly opened and not yet read.
int new_handle(int fd, bool regular_file = false)
{
    for (int h = FIRST_HANDLE; h < MAX_HANDLES; h++)
        if (fds[h] == 0) {
            fds[h] = fd + 1;
            position_kept[h] = regular_file;
            known_position[h] = regular_file ? 0 : -1;
            return h;
        }
    ::close(fd);
    last_errno = EMFILE;
    return -1;
}

bool keeps_position(int handle) { return handle >= FIRST_HANDLE && handle < MAX_HANDLES && position_kept[handle]; }

// Gives -1 both for a handle whose position is not tracked and for one whose position has been
// lost, so callers need one test for the two.
int64_t position_of(int handle) { return keeps_position(handle) ? known_position[handle] : -1; }

// A read or write moved the handle by n bytes; n < 0: to where is not known.
void moved(int handle, int64_t n)
{
    if (!keeps_position(handle))
        return;
    // Once lost, the position stays unknown through later reads and writes, since adding to -1
    // would give a false offset. A successful lseek in host_seek sets it again.
    if (n < 0 || known_position[handle] < 0)
        known_position[handle] = -1;
    else
        known_position[handle] += n;
}

// Translates a handle to its descriptor, or -1 for a number out of range or a free slot. The
// standard handles pass through without a check that they are open.
int fd_of(int handle)
{
    if (handle >= 0 && handle < FIRST_HANDLE)
        return handle;
    if (handle < FIRST_HANDLE || handle >= MAX_HANDLES || fds[handle] == 0)
        return -1;
    return fds[handle] - 1;
}

// One entry of VEX_FAULT, written op:N:error. With write:3+:ENOSPC the third write and all later
// ones fail with ENOSPC; without the plus sign just the third does.
struct Fault {
    std::string op;
    long nth;
    bool onwards;  // the N-th and every later call
    int err;
};

// Accepts a name from the table or a plain decimal number. Any other text becomes 0, which
// host_fault's callers take as no fault.
int errno_by_name(const std::string& s)
{
    static const std::pair<const char*, int> names[] = {
        {"ENOSPC", ENOSPC}, {"EIO", EIO},       {"EACCES", EACCES}, {"EPERM", EPERM},
        {"ENOENT", ENOENT}, {"EEXIST", EEXIST}, {"EMFILE", EMFILE}, {"EROFS", EROFS},
        {"EBADF", EBADF},   {"EINVAL", EINVAL}, {"EDQUOT", EDQUOT}, {"EPIPE", EPIPE},
        {"EXDEV", EXDEV},   {"ENOMEM", ENOMEM}, {"EBUSY", EBUSY},   {"ENOTDIR", ENOTDIR},
        {"EISDIR", EISDIR}, {"ENAMETOOLONG", ENAMETOOLONG},         {"EILSEQ", EILSEQ},
        {"ENXIO", ENXIO},   {"ENODEV", ENODEV}, {"ENOMEDIUM", ENOMEDIUM},
    };
    for (auto& [n, e] : names)
        if (s == n)
            return e;
    return atoi(s.c_str());
}

// The parsed table and the number of calls seen so far for each operation. Counting is by
// operation name, so several entries for the same operation share one counter.
struct FaultState {
    bool loaded = false;
    std::vector<Fault> table;
    std::map<std::string, long> counts;
};

// Parses VEX_FAULT on first use and keeps the result until host_fault_reload. Entries are
// separated by commas, and one with fewer than two colons is skipped.
FaultState& fault_state()
{
    static FaultState state;
    if (!state.loaded) {
        state.loaded = true;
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
                if (c2 != std::string::npos) {
                    std::string n = entry.substr(c1 + 1, c2 - c1 - 1);
                    // atol stops at the plus sign, so "3+" yields 3 and the sign is noted here.
                    bool onwards = !n.empty() && n.back() == '+';
                    state.table.push_back(Fault{entry.substr(0, c1), atol(n.c_str()), onwards,
                                                errno_by_name(entry.substr(c2 + 1))});
                }
                pos = end + 1;
            }
        }
    }
    return state;
}

// The files this process holds locked, by handle, so that a conflict with a lock of our
// own fails at once as a sharing violation instead of waiting for ourselves forever.
struct HeldLock {
    bool held = false;
    dev_t device = 0;
    ino_t inode = 0;
};
HeldLock held_locks[MAX_HANDLES];

// Compares device and inode, not names, so the same file reached by another path or a hard link is
// recognised too.
bool locked_by_us(const struct stat& st)
{
    for (const HeldLock& l : held_locks)
        if (l.held && l.device == st.st_dev && l.inode == st.st_ino)
            return true;
    return false;
}

// LOCK_TAKEN: the lock is held and the name still refers to this file. LOCK_NONE: go on without a
// lock. LOCK_OURS: this process holds a conflicting lock. LOCK_STALE: the name now refers to
// another file or to none.
enum LockResult { LOCK_TAKEN, LOCK_NONE, LOCK_OURS, LOCK_STALE };

// Takes the lock of the open mode on fd: shared for readers, exclusive for a file being
// changed. Another process's lock is waited for. Since an update replaces a file by a
// rename, the name may refer to a new file once the lock is ours; the caller then opens
// the name again.
LockResult take_lock(int fd, int mode, const std::string& host_name, const struct stat& st)
{
    if (mode == OPEN_READ_SHARED)
        return LOCK_NONE;
    int op = mode == OPEN_READ_WRITE ? LOCK_EX : LOCK_SH;
    // The first try does not wait, which leaves room to find out whether the holder is this
    // process before blocking.
    if (flock(fd, op | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            return LOCK_NONE;  // a file system without locks
        if (locked_by_us(st))
            return LOCK_OURS;
        // A signal may interrupt the wait, which then starts again. Another failure means going on
        // without a lock, as above.
        while (flock(fd, op) != 0)
            if (errno != EINTR)
                return LOCK_NONE;
    }
    struct stat now;
    // Looks the name up again after the lock is granted and compares it with the file that was
    // opened. Without this, a process that waited through an update would go on with the replaced
    // file.
    if (::stat(host_name.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
        return LOCK_STALE;
    return LOCK_TAKEN;
}

} // namespace

// Returns the errno to inject for this call of op, or 0. The act of asking counts as a call, so
// each host function must ask once per attempt. Operations with no entry in the table are not
// counted.
int host_fault(const char* op)
{
    FaultState& state = fault_state();
    if (state.table.empty())
        return 0;
    long n = 0;
    int err = 0;
    for (const Fault& f : state.table) {
        if (f.op != op)
            continue;
        // Counted at the first matching entry, so two entries for one operation do not advance the
        // counter twice. The first call gets number 1.
        if (n == 0)
            n = ++state.counts[op];
        // The last entry that applies wins: with write:2+:EIO,write:4:ENOSPC, calls 2 and 3 give
        // EIO, call 4 gives ENOSPC and call 5 gives EIO again.
        if (n == f.nth || (f.onwards && n >= f.nth))
            err = f.err;
    }
    return err;
}

bool host_faults_set() { return !fault_state().table.empty(); }

// Reads VEX_FAULT anew and starts the counts from zero, so a changed environment takes effect
// within the same process.
void host_fault_reload()
{
    FaultState& state = fault_state();
    state.loaded = false;
    state.table.clear();
    state.counts.clear();
    fault_state();
}

// The error of the latest failed call that recorded one. Success does not clear it, so it has a
// meaning just after a failure.
int host_errno() { return last_errno; }

HostCriticalHandler host_critical_handler = nullptr;
// Called by carry_out_abort with the operation letter that was aborted.
void (*host_critical_abort_hook)(char op) = nullptr;
// While set, failures go straight back to the caller and the handler is not asked.
bool host_critical_quiet = false;
// The operation letter of an abort answered but not yet carried out, 0 if there is none. While it
// is set no further question is asked, so the caller can clean up without new prompts.
char host_critical_abort_op = 0;

namespace {

char handle_letter[MAX_HANDLES];  // the drive letter of the path each handle was opened by

// The handler's question for a failure with err: true when the call is to be repeated.
bool critical_retry(int err, char op, char drive, int handle)
{
    // Standard handles, whose errors go directly to the caller, are left out. A handle of -1 means
    // the failure came before there was one, as in opening, and does allow the question.
    if (!host_critical_handler || host_critical_quiet || host_critical_abort_op || (handle >= 0 && handle < FIRST_HANDLE))
        return false;
    int fd = handle >= 0 ? fd_of(handle) : -1;
    int code;
    switch (err) {
    case EROFS: code = 0; break;
    case ENOMEDIUM:
    case ENXIO:
    case ENODEV: code = 2; break;
    // Errors outside this switch, such as ENOENT or EACCES, are ordinary results and are not put
    // to the handler. For EIO the code depends on whether the call was writing, reading or doing
    // something else.
    case EIO: code = op == 'w' ? 10 : op == 'r' ? 11 : 12; break;
    default: return false;
    }
    struct stat st;
    // A terminal is a character device too, but is not reported as one here.
    bool device = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && !isatty(fd);
    int answer = host_critical_handler(code, drive ? drive : host_drive_of(""), device, op);
    // The handler may make host calls of its own that change last_errno; the caller must still see
    // the error that was asked about.
    last_errno = err;
    // An abort returns false here, so the failing call first gives its caller -1. The command is
    // ended at the next call that begins with carry_out_abort, unless the caller stops by itself
    // before that.
    if (answer == HOST_CRITICAL_ABORT)
        host_critical_abort_op = op;
    return answer == HOST_CRITICAL_RETRY;
}

// An abort the caller did not end with its own error ends the command now.
void carry_out_abort()
{
    if (host_critical_abort_op && host_critical_abort_hook) {
        char op = host_critical_abort_op;
        // Cleared before the hook runs, so that a host call made from the hook does not come back
        // in here.
        host_critical_abort_op = 0;
        host_critical_abort_hook(op);
    }
}

char letter_of(int handle)
{
    return handle >= FIRST_HANDLE && handle < MAX_HANDLES ? handle_letter[handle] : 0;
}


} // namespace

// The descriptor behind a handle for one call of an operation, or -1 with host_errno set:
// the injected fault of that call, or EBADF for a handle that is not open.
static int fd_for_call(const char* op, int handle)
{
    // The fault is asked for before the handle is looked at, so a call on a bad handle counts as
    // well.
    if (int e = host_fault(op)) {
        last_errno = e;
        return -1;
    }
    int fd = fd_of(handle);
    if (fd < 0)
        last_errno = EBADF;
    return fd;
}

static int open_once(std::string_view dos_path, int mode);

// Repeats the whole opening as long as the handler answers retry. Each attempt counts as a new
// call for fault injection: with open:1:EIO the first attempt fails and a retry goes through.
int host_open(std::string_view dos_path, int mode)
{
    carry_out_abort();
    for (;;) {
        int h = open_once(dos_path, mode);
        if (h >= 0) {
            handle_letter[h] = host_drive_of(dos_path);
            return h;
        }
        if (!critical_retry(last_errno, 'o', host_drive_of(dos_path), -1))
            return -1;
    }
}

// One attempt to open an existing file and take the lock its mode asks for. Directories are
// refused with EISDIR, since a read-only open of one would succeed.
static int open_once(std::string_view dos_path, int mode)
{
    if (int e = host_fault("open")) {
        last_errno = e;
        return -1;
    }
    std::string p = host_path(dos_path);
    int flags = (mode == OPEN_READ_WRITE ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    for (;;) {
        int fd = ::open(p.c_str(), flags);
        if (fd < 0) {
            last_errno = errno;
            return -1;
        }
        struct stat st;
        if (fstat(fd, &st) != 0) {
            last_errno = errno;
            ::close(fd);
            return -1;
        }
        if (S_ISDIR(st.st_mode)) {
            ::close(fd);
            last_errno = EISDIR;
            return -1;
        }
        LockResult lock = take_lock(fd, mode, p, st);
        if (lock == LOCK_STALE) {
            ::close(fd);
            // Closing the descriptor also drops the lock just taken on the old file. The next
            // round opens what the name refers to now, or fails if it is gone.
            continue;
        }
        if (lock == LOCK_OURS) {
            ::close(fd);
            last_errno = EACCES;  // a sharing violation
            return -1;
        }
        int h = new_handle(fd, S_ISREG(st.st_mode));
        // Recorded so that a later conflicting open in this process is refused by locked_by_us.
        // Without a lock there is nothing to record. Handles start at 5, so a positive number
        // means success.
        if (h > 0 && lock == LOCK_TAKEN)
            held_locks[h] = HeldLock{true, st.st_dev, st.st_ino};
        return h;
    }
}

// Creates a file open for reading and writing. With exclusive set, an existing entry of any kind
// makes it fail; otherwise an existing entry is removed first, so other hard links to the old file
// keep their contents.
static int create_common(std::string_view dos_path, int attributes, bool exclusive)
{
    if (int e = host_fault("create")) {
        last_errno = e;
        return -1;
    }
    std::string p = host_path(dos_path);
    // Bit 0 of the attributes asks for a read-only file. The mode applies to later opens, so the
    // new handle can still write. The umask may take away more bits.
    mode_t perms = (attributes & 0x01) ? 0444 : 0666;
    if (!exclusive) {
        struct stat st;
        // lstat looks at the entry itself, so a symbolic link is seen as a link and its target is
        // left alone.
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
    // O_EXCL in both cases: if another process puts an entry there after the unlink, the call
    // fails with EEXIST and does not open that entry.
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, perms);
    if (fd < 0) {
        last_errno = errno;
        return -1;
    }
    int h = new_handle(fd, true);
    if (h > 0) {
        char drive = host_drive_of(dos_path);
        // Set just for a drive with a fixed amount of free space; for the others 0 tells
        // host_write to skip the growth count.
        handle_drive[h] = host_drive_set_free(drive) >= 0 ? drive : 0;
    }
    return h;
}

// Creation through the critical-error road; the handle remembers its drive.
static int create_asking(std::string_view dos_path, int attributes, bool exclusive)
{
    carry_out_abort();
    for (;;) {
        int h = create_common(dos_path, attributes, exclusive);
        if (h >= 0) {
            handle_letter[h] = host_drive_of(dos_path);
            return h;
        }
        if (!critical_retry(last_errno, 'c', host_drive_of(dos_path), -1))
            return -1;
    }
}

int host_create(std::string_view dos_path, int attributes) { return create_asking(dos_path, attributes, false); }

// Opens or creates a file whose writes all go to its end. It takes no lock and puts no question to
// the critical-error handler.
int host_open_append(std::string_view dos_path)
{
    if (int e = host_fault("open")) {
        last_errno = e;
        return -1;
    }
    std::string p = host_path(dos_path);
    // O_NOFOLLOW: the log is never written through a symbolic link.
    int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        last_errno = errno;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        last_errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return -1;
    }
    // The position is left untracked, because O_APPEND moves it to the end of the file at each
    // write.
    return new_handle(fd);
}
int host_create_new(std::string_view dos_path, int attributes) { return create_asking(dos_path, attributes, true); }

// Reads until count bytes are there, so a short result means end of file, an error after some
// data, or standard input. It returns -1 just when nothing was read before the error.
long host_read(int handle, void* buffer, size_t count)
{
    carry_out_abort();
    int fd;
    // An injected fault or a closed handle ends up here. Each retry asks for the fault again and
    // so counts as another read.
    while ((fd = fd_for_call("read", handle)) < 0)
        if (!critical_retry(last_errno, 'r', letter_of(handle), handle))
            return -1;
    size_t done = 0;
    char* p = static_cast<char*>(buffer);
    while (done < count) {
        ssize_t r = ::read(fd, p + done, count - done);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            last_errno = errno;
            // The handler is asked only while nothing has been read. After some data, the part
            // that arrived is returned, and an error that persists shows up at the next read.
            if (done == 0 && critical_retry(last_errno, 'r', letter_of(handle), handle))
                continue;
            moved(handle, done > 0 ? int64_t(done) : -1);
            return done > 0 ? long(done) : -1;
        }
        if (r == 0)
            break;
        done += size_t(r);
        if (fd == 0)
            break;  // standard input returns what it has
    }
    moved(handle, int64_t(done));
    return long(done);
}

static long read_at_fd(int fd, void* buffer, size_t count, int64_t offset);

// Reads at an absolute offset with pread, which leaves the handle's position alone, so
// known_position stays right. It counts as a read for fault injection but does not ask the
// critical-error handler.
long host_read_at(int handle, void* buffer, size_t count, int64_t offset)
{
    int fd = fd_for_call("read", handle);
    if (fd < 0)
        return -1;
    return read_at_fd(fd, buffer, count, offset);
}

// For reads made ahead of need: no fault is counted, so the numbering in VEX_FAULT does not shift,
// and host_errno is as it was before, even after a failure.
long host_read_ahead(int handle, void* buffer, size_t count, int64_t offset)
{
    int fd = fd_of(handle);
    if (fd < 0)
        return -1;
    int saved = last_errno;
    long n = read_at_fd(fd, buffer, count, offset);
    last_errno = saved;
    return n;
}

static long read_at_fd(int fd, void* buffer, size_t count, int64_t offset)
{
    if (offset < 0) {
        last_errno = EINVAL;
        return -1;
    }
    size_t done = 0;
    char* p = static_cast<char*>(buffer);
    while (done < count) {
        // The offset advances with done, since pread does not move the file position: after 4096
        // bytes from offset 1000 the next call starts at 5096.
        ssize_t r = ::pread(fd, p + done, count - done, off_t(offset + int64_t(done)));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            last_errno = errno;
            return done > 0 ? long(done) : -1;
        }
        if (r == 0)
            break;
        done += size_t(r);
    }
    return long(done);
}

// Opens for reading and refuses anything but a regular file: EISDIR for a directory, EINVAL for
// the rest. Unlike host_open it takes no lock and does not ask the critical-error handler.
int host_open_regular(std::string_view dos_path)
{
    if (int e = host_fault("open")) {
        last_errno = e;
        return -1;
    }
    std::string p = host_path(dos_path);
    // Non-blocking, so that a FIFO or a device never holds the program; only a regular
    // file is kept, and it is read in the normal (blocking) way.
    int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        last_errno = errno;
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        last_errno = errno;
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        last_errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    int h = new_handle(fd, true);
    if (h < 0)
        ::close(fd);
    return h;
}

// Writes all count bytes or returns -1; a short count is not reported. After a failure part of the
// data may already be in the file.
long host_write(int handle, const void* buffer, size_t count)
{
    carry_out_abort();
    int fd;
    while ((fd = fd_for_call("write", handle)) < 0)
        if (!critical_retry(last_errno, 'w', letter_of(handle), handle))
            return -1;
    if (handle >= FIRST_HANDLE && handle < MAX_HANDLES && handle_drive[handle]) {
        struct stat st;
        // Only bytes past the present end count as growth: writing 80 bytes at offset 100 of a
        // 150-byte file adds 30. Overwriting inside the file adds nothing.
        off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at >= 0 && ::fstat(fd, &st) == 0 && uint64_t(at) + count > uint64_t(st.st_size))
            grown_on_drive[handle_drive[handle] - 'A'] += uint64_t(at) + count - uint64_t(st.st_size);
    }
    size_t done = 0;
    const char* p = static_cast<const char*>(buffer);
    while (done < count) {
        ssize_t w = ::write(fd, p + done, count - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            last_errno = errno;
            // Retry: the part not yet written.
            if (critical_retry(last_errno, 'w', letter_of(handle), handle))
                continue;
            // Part of the data may have gone out, so the position is marked unknown and the next
            // host_seek asks the system.
            moved(handle, -1);
            return -1;
        }
        done += size_t(w);
    }
    moved(handle, int64_t(done));
    return long(done);
}

// Returns the new offset or -1. The fault check comes before the shortcut, so a seek that needs no
// system call still counts as one for VEX_FAULT.
int64_t host_seek(int handle, int64_t offset, int whence)
{
    carry_out_abort();
    for (;;) {
        int fd = fd_for_call("seek", handle);
        int64_t at = fd >= 0 ? position_of(handle) : -1;
        if (at >= 0 && ((whence == SEEK_SET && offset == at) || (whence == SEEK_CUR && offset == 0)))
            return at;
        off_t r = fd < 0 ? -1 : ::lseek(fd, off_t(offset), whence);
        // A failed lseek makes the position unknown, which turns off the shortcut until a later
        // one succeeds. SEEK_END is not shortened, since the size is not tracked.
        if (fd >= 0 && keeps_position(handle))
            known_position[handle] = r >= 0 ? int64_t(r) : -1;
        if (r >= 0)
            return int64_t(r);
        // With no descriptor, last_errno already holds the injected error or EBADF and errno has
        // nothing to do with this call.
        if (fd >= 0)
            last_errno = errno;
        if (!critical_retry(last_errno, 's', letter_of(handle), handle))
            return -1;
    }
}

// Closing a standard handle succeeds without doing anything, so descriptors 0 to 4 stay open.
int host_close(int handle)
{
    if (handle >= 0 && handle < FIRST_HANDLE)
        return 0;
    int fd = fd_of(handle);
    if (fd < 0) {
        last_errno = EBADF;
        return -1;
    }
    // The slot is freed before the result is known, so the handle is gone even when -1 is returned
    // and must not be closed a second time.
    fds[handle] = 0;
    position_kept[handle] = false;
    handle_drive[handle] = 0;
    held_locks[handle] = HeldLock{};
    int fault = host_fault("close");
    // The descriptor is closed even when a fault is injected, so a simulated failure does not leak
    // it or keep its lock.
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

// Makes the file end at the handle's current position, whether that shortens or extends it. The
// position itself does not move.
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

// An existing file under the new name is replaced in one step. Both names must be on the same file
// system, or the call fails with EXDEV.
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

bool host_is_regular_file(std::string_view dos_path)
{
    struct stat st;
    return stat(host_path(dos_path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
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

// Sets access and modification time alike. A failure gives -1 without changing host_errno.
int host_set_file_dos_time(std::string_view dos_path, uint32_t dos_datetime)
{
    timespec times[2];
    times[0].tv_sec = time_t(host_unix_time(dos_datetime));
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return utimensat(AT_FDCWD, host_path(dos_path).c_str(), times, 0) == 0 ? 0 : -1;
}

// Tries a hard link first, which shares the data and costs no copying. If that fails, for instance
// across file systems, the contents are copied into a new file, which does not take over the times
// or mode of the old one.
int host_link_or_copy(std::string_view from, std::string_view to)
{
    std::string a = host_path(from), b = host_path(to);
    if (::link(a.c_str(), b.c_str()) == 0)
        return 0;
    int in = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    // O_EXCL keeps an existing target from being overwritten, and means that the unlink after a
    // failed copy removes a file made here.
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
        // A short write counts as a failure, as on a full disk.
        if (n < 0 || ::write(out, buf, size_t(n)) != n) {
            result = -1;
            break;
        }
    }
    // Success is reported only once the copy has been flushed and closed without error, since a
    // late write error may show up at either point.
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

// Takes away write permission for owner, group and others, so 0644 becomes 0444. A symbolic link
// is refused, because chmod would follow it and change the target.
int host_make_read_only(std::string_view dos_path)
{
    std::string p = host_path(dos_path);
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return chmod(p.c_str(), st.st_mode & ~mode_t(0222)) == 0 ? 0 : -1;

}

namespace {

// Fills the record from st alone, overwriting what was in it. The hidden attribute depends on the
// name, so callers that know the name add it afterwards.
void fill_info(const struct stat& st, bool link, HostFileInfo& info)
{
    info = HostFileInfo{};
    bool dir = S_ISDIR(st.st_mode);
    if (dir)
        info.attr |= ATTR_DIRECTORY;
    else if (S_ISREG(st.st_mode))
        info.attr |= ATTR_ARCHIVE;
    // Read-only is a property of files: a directory the owner cannot write to is still
    // walked and added like any other.
    if (!dir && !(st.st_mode & S_IWUSR))
        info.attr |= ATTR_READ_ONLY;
    info.dos_time = host_dos_datetime(int64_t(st.st_mtime));
    info.size = dir ? 0 : uint64_t(st.st_size);
    info.device = uint64_t(st.st_dev);
    info.inode = uint64_t(st.st_ino);
    info.link = link;
}

// Looks at the last part of the path: "dir/.rc" is hidden, ".dir/rc" is not, nor are "." and "..".
bool is_hidden_name(const std::string& host_name)
{
    size_t slash = host_name.find_last_of('/');
    const char* name = host_name.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    return name[0] == '.' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

} // namespace

// Describes what the name leads to: for a symbolic link the attributes, size and inode are those
// of its target, with info.link set. A dangling link is an error.
int host_file_info(std::string_view dos_path, HostFileInfo& info)
{
    if (int e = host_fault("stat")) {
        last_errno = e;
        return -1;
    }
    std::string p = host_path(dos_path);
    // The entry itself first: only a link needs the second look-up, of what it names.
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
        last_errno = errno;
        return -1;
    }
    bool link = S_ISLNK(st.st_mode);
    if (link && ::stat(p.c_str(), &st) != 0) {
        last_errno = errno;
        return -1;
    }
    fill_info(st, link, info);
    if (is_hidden_name(p))
        info.attr |= ATTR_HIDDEN;
    return 0;
}

// Describes the entry itself. A symbolic link is not followed, so a dangling one succeeds, and it
// gets neither the directory nor the archive attribute.
int host_entry_info(std::string_view dos_path, HostFileInfo& info)
{
    if (int e = host_fault("stat")) {
        last_errno = e;
        return -1;
    }
    std::string p = host_path(dos_path);
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
        last_errno = errno;
        return -1;
    }
    fill_info(st, S_ISLNK(st.st_mode), info);
    if (is_hidden_name(p))
        info.attr |= ATTR_HIDDEN;
    return 0;
}

// No name is known here, so neither the hidden attribute nor the link flag is set.
int host_handle_info(int handle, HostFileInfo& info)
{
    int fd = fd_of(handle);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        last_errno = fd < 0 ? EBADF : errno;
        return -1;
    }
    fill_info(st, false, info);
    return 0;
}

int host_mkdir(std::string_view dos_path)
{
    if (int e = host_fault("mkdir")) {
        last_errno = e;
        return -1;
    }
    if (::mkdir(host_path(dos_path).c_str(), 0777) != 0) {
        last_errno = errno;
        return -1;
    }
    return 0;
}

int host_rmdir(std::string_view dos_path)
{
    if (int e = host_fault("rmdir")) {
        last_errno = e;
        return -1;
    }
    if (::rmdir(host_path(dos_path).c_str()) != 0) {
        last_errno = errno;
        return -1;
    }
    return 0;
}

// A drive with a set size answers from that size less the growth counted by host_write: 1000000
// set and 300000 grown leaves 700000. Other drives ask the file system. Both answers are capped at
// 0xFFFFFFFF to fit the result.
uint32_t host_free_bytes(std::string_view dos_path)
{
    char drive = host_drive_of(dos_path);
    int64_t set = host_drive_set_free(drive);
    if (set >= 0) {
        uint64_t grown = grown_on_drive[drive - 'A'];
        // Growth may exceed the set size; the test keeps the unsigned subtraction from wrapping to
        // a huge number.
        uint64_t left = uint64_t(set) > grown ? uint64_t(set) - grown : 0;
        return left > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(left);
    }
    std::string p = host_path(dos_path);
    // A directory that does not exist yet: ask for the nearest one that does.
    for (;;) {
        struct statvfs st;
        if (statvfs(p.c_str(), &st) == 0) {
            uint64_t bytes = uint64_t(st.f_bavail) * st.f_frsize;
            return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(bytes);
        }
        // Trailing slashes go first, so that cutting at the last slash really removes a name.
        // "/a/b/" is followed by "/a" and then "/". If even "/" or "." fails, the answer is 0.
        while (!p.empty() && p.back() == '/')
            p.pop_back();
        size_t slash = p.find_last_of('/');
        if (p.empty() || p == ".")
            return 0;
        p = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    }
}

bool host_volume_label(char drive, std::string& label)
{
    label.clear();
    return false;
}

// Counts a dangling symbolic link as existing, which host_file_exists does not, because it follows
// the link.
bool host_entry_exists(std::string_view dos_path)
{
    struct stat st;
    return ::lstat(host_path(dos_path).c_str(), &st) == 0;
}

// ---- Directory search ------------------------------------------------------------------

namespace {

int upper_ascii(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// A name splits into base and extension at its last dot, unless that dot begins the name
// (".PROFILE" is a base name without extension).
void split_base_ext(std::string_view n, std::string_view& base, std::string_view& ext)
{
    size_t dot = n.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        base = n;
        ext = {};
    } else {
        base = n.substr(0, dot);
        ext = n.substr(dot + 1);
    }
}

} // namespace

bool host_name_part_matches(std::string_view mask, std::string_view name)
{
    for (size_t i = 0; i < mask.size(); i++) {
        if (mask[i] == '*')
            return true;
        if (i < name.size()) {
            if (mask[i] != '?' && upper_ascii(uint8_t(mask[i])) != upper_ascii(uint8_t(name[i])))
                return false;
        } else if (mask[i] != '?') {
            return false;
        }
    }
    // Without a star the name may not be longer than the mask: "AB" does not accept "ABC".
    return name.size() <= mask.size();
}

// Base and extension must both match. So "*.*" accepts "README", whose empty extension fits the
// star, while "*" alone accepts only names without an extension.
bool host_name_matches(std::string_view pattern, std::string_view name)
{
    std::string_view pb, pe, nb, ne;
    split_base_ext(pattern, pb, pe);
    split_base_ext(name, nb, ne);
    return host_name_part_matches(pb, nb) && host_name_part_matches(pe, ne);
}

// Reads the whole directory into find before returning the first match. Later calls to
// host_find_next work from that list, so files created during the walk do not appear in it.
int host_find_first(std::string_view dos_pattern, int attributes, HostFind& find, HostFindEntry& entry)
{
    find = HostFind{};
    std::string pattern(dos_pattern);
    std::string dir;
    size_t cut = pattern.find_last_of('\\');
    // The directory part keeps its backslash or colon: "C:\DIR\*.TXT" gives "C:\DIR\" and "*.TXT",
    // and "C:*.TXT" gives "C:" and "*.TXT".
    if (cut != std::string::npos) {
        dir = pattern.substr(0, cut + 1);
        pattern = pattern.substr(cut + 1);
    } else if (pattern.size() >= 2 && pattern[1] == ':') {
        dir = pattern.substr(0, 2);
        pattern = pattern.substr(2);
    }
    find.pattern = pattern;
    find.attributes = attributes;
    if (attributes == ATTR_LABEL) {
        last_errno = ENOENT;  // no volume labels here
        return -1;
    }
    if (int e = host_fault("find")) {
        last_errno = e;
        return -1;
    }
    find.directory = dir.empty() ? std::string(".") : host_path(dir);
    if (find.directory.back() != '/')
        find.directory += '/';
    DIR* d = opendir(find.directory.c_str());
    if (!d) {
        last_errno = errno;
        return -1;
    }
    // readdir returns null both at the end and on an error, and errno tells them apart only if it
    // was zero before. It is saved ahead of closedir, which may change it.
    errno = 0;
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            find.names.emplace_back(e->d_name);
    }
    int read_error = errno;
    closedir(d);
    if (read_error != 0) {
        last_errno = read_error;
        return -1;
    }
    // Ascending byte order, the same on every file system.
    std::sort(find.names.begin(), find.names.end());
    return host_find_next(find, entry);
}

// Continues from find.next and returns the next entry that passes the name, type and attribute
// tests. The end of the list is reported as -1 with ENOENT.
int host_find_next(HostFind& find, HostFindEntry& entry)
{
    std::string path;
    while (find.next < find.names.size()) {
        // Advanced before the tests, so a rejected name is not looked at again.
        const std::string& name = find.names[find.next++];
        if (!host_name_matches(find.pattern, name))
            continue;
        path = find.directory;
        path += name;
        struct stat st;
        // The entry may have been removed since the directory was read; it is passed over and does
        // not end the search.
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        bool link = S_ISLNK(st.st_mode);
        if (link && ::stat(path.c_str(), &st) != 0)
            continue;  // a dangling link
        // Only files and directories: a pipe or a device would hang or mean nothing here.
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            continue;
        HostFileInfo& info = entry;
        fill_info(st, link, info);
        if (name[0] == '.')
            entry.attr |= ATTR_HIDDEN;
        // Hidden, system and directory entries appear only if the search asked for that attribute;
        // a hidden directory needs both. Read-only and archive do not exclude an entry.
        if (entry.attr & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY) & ~find.attributes)
            continue;
        entry.name = name;
        return 0;
    }
    last_errno = ENOENT;
    return -1;
}
