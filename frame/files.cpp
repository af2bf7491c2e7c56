// File routines, temporary names and the overwrite prompt.
#include "frame/frame.h"
#include "host/host.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>

bool overwrite_all = false;

long read_or_die(int handle, void* buffer, size_t count)
{
    long n = host_read(handle, buffer, count);
    if (n < 0)
        fatal_exit(ERR_READ, EXIT_FATAL);
    return n;
}

void write_or_die(int handle, const void* buffer, size_t count)
{
    if (count == 0)
        return;
    long n = host_write(handle, buffer, count);
    if (n < 0 || size_t(n) != count)
        fatal_exit(ERR_WRITE, EXIT_WRITE);
}

int64_t seek_or_die(int handle, int64_t offset, int whence)
{
    int64_t r = host_seek(handle, offset, whence);
    if (r < 0)
        fatal_exit(ERR_SEEK, EXIT_FATAL);
    return r;
}

int open_or_die(const char* path, int mode)
{
    int h = host_open(path, mode);
    if (h < 0) {
        std::string text = format_message(gb("无法打开    %s"), {path});
        message_box(gb("错 误"), text.c_str(), 4);
        fatal_exit(ERR_NONE, EXIT_OPEN);
    }
    return h;
}

int create_or_die(const char* path, int attributes)
{
    int h = host_create(path, attributes);
    if (h < 0) {
        std::string text = format_message(gb("程序无法创建: %s"), {path});
        message_box(gb("错 误"), text.c_str(), 4);
        fatal_exit(ERR_NONE, EXIT_FATAL);
    }
    return h;
}

void close_or_die(int handle)
{
    if (host_close(handle) != 0)
        fatal_exit(ERR_CLOSE, EXIT_FATAL);
}

int open_or_report(const char* path, int mode)
{
    int h = host_open(path, mode);
    if (h < 0) {
        std::string text = format_message(gb("   无法打开  %s "), {path});
        timed_message_box(gb("错 误"), text.c_str(), 4, 2000);
        return -1;
    }
    return h;
}

static std::string temp_prefix(const std::string& directory)
{
    std::string dir = directory;
    if (!dir.empty() && dir.back() != '\\' && dir.back() != ':')
        dir += '\\';
    return dir + "$VEX$_";
}

// The six places run AA.AAA, AA.AAB, ... with the last letter fastest.
static std::string temp_candidate(const std::string& prefix, uint32_t n)
{
    char letters[5];
    for (int i = 4; i >= 0; i--) {
        letters[i] = char('A' + n % 26);
        n /= 26;
    }
    std::string s = prefix;
    s += letters[0];
    s += letters[1];
    s += '.';
    s += letters[2];
    s += letters[3];
    s += letters[4];
    return s;
}

std::string make_temp_name(const std::string& directory)
{
    std::string prefix = temp_prefix(directory);
    for (uint32_t n = 0; n < 26u * 26 * 26 * 26 * 26; n++) {
        std::string name = temp_candidate(prefix, n);
        if (!host_file_exists(name))
            return name;
    }
    return temp_candidate(prefix, 0);
}

int create_temp(std::string& path_out, const std::string& directory)
{
    std::string prefix = temp_prefix(directory);
    for (uint32_t n = 0; n < 26u * 26 * 26 * 26 * 26; n++) {
        std::string name = temp_candidate(prefix, n);
        if (host_file_exists(name))
            continue;
        int h = host_create_new(name, 0);
        if (h >= 0) {
            path_out = name;
            return h;
        }
        if (host_errno() != EEXIST)
            break;
    }
    path_out = temp_candidate(prefix, 0);
    return create_or_die(path_out.c_str(), 0);
}

void make_parent_dirs(const std::string& path)
{
    for (size_t i = 0; i < path.size(); i++) {
        if (path[i] != '\\' || i == 0 || path[i - 1] == ':')
            continue;
        std::string dir = path.substr(0, i);
        if (::mkdir(host_path(dir).c_str(), 0777) == 0)
            message_printf(gb("%wf\n 正在创建    %-56s"), dir);
    }
}

static int create_output_impl(std::string& path, int attributes, int mode, std::string* temp_out);

int create_output(std::string& path, int attributes, int mode) { return create_output_impl(path, attributes, mode, nullptr); }

int create_output_replacing(std::string& path, int attributes, int mode, std::string& temp_out)
{
    temp_out.clear();
    return create_output_impl(path, attributes, mode, &temp_out);
}

// Creates the replacement of an existing file: a fresh temporary name in its directory.
static int create_replacement(const std::string& path, int attributes, std::string* temp_out)
{
    if (!temp_out) {
        int h = host_create(path, attributes);
        return h >= 0 ? h : -1;
    }
    struct stat st;
    if (::stat(host_path(path).c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR)))
        return -1;
    std::string dir(path.c_str(), size_t(name_part(path.c_str()) - path.c_str()));
    std::string prefix = dir;
    for (uint32_t n = 0; n < 100000; n++) {
        std::string name = make_temp_name(dir);
        int h = host_create_new(name, 0);
        if (h >= 0) {
            *temp_out = name;
            return h;
        }
        if (host_errno() != EEXIST)
            return -1;
    }
    return -1;
}

static int create_output_impl(std::string& path, int attributes, int mode, std::string* temp_out)
{
    for (;;) {
        int h = host_create_new(path, attributes);
        if (h >= 0)
            return h;
        int err = host_errno();
        if (err != EEXIST) {
            make_parent_dirs(path);
            h = host_create_new(path, attributes);
            if (h < 0 && host_errno() != EEXIST)
                h = host_create_new(path, 0);
            if (h >= 0)
                return h;
            if (host_errno() != EEXIST)
                return -1;
        }
        // The file exists.
        if (mode == 2)
            return -2;
        if (options.assume_yes)
            mode = 1;
        if (mode == 1 || overwrite_all)
            return create_replacement(path, attributes, temp_out);
        save_screen();
        std::string line = format_message(gb("%%^%%#r覆盖文件  %s ?"), {path});
        dialog(4, gb("文件已经存在       "), {line.c_str(), gb("_是 _不_全 _改  名_退出")});
        restore_screen();
        int answer = last_choice;
        if (answer == 2)
            return -2;
        if (answer == 3)
            overwrite_all = true;
        if (answer == 4) {
            std::string fresh;
            if (std_output_mode()) {
                message_printf(gb("\n请输入新文件名: "));
                if (!read_line(fresh, 55))
                    fatal_exit(ERR_NONE, EXIT_BREAK);
            } else if (!input_box(gb("请输入新文件名"), path, fresh, 55)) {
                fatal_exit(ERR_NONE, EXIT_BREAK);
            }
            path = fresh;
            continue;
        }
        if (answer != 1 && answer != 3)
            fatal_exit(ERR_NONE, EXIT_BREAK);
        return create_replacement(path, attributes, temp_out);
    }
}

const char* name_part(const char* path)
{
    const char* slash = strrchr(path, '\\');
    if (slash)
        return slash + 1;
    const char* colon = strchr(path, ':');
    return colon ? colon + 1 : path;
}

std::string replace_extension(const std::string& path, const std::string& extension)
{
    size_t name_start = size_t(name_part(path.c_str()) - path.c_str());
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < name_start)
        return path + "." + extension;
    return path.substr(0, dot + 1) + extension;
}

uint32_t free_bytes(char drive)
{
    std::string root = std::string(1, drive) + ":\\";
    if (!temp_directory[0] && drive == archive_drive)
        root = std::string(1, drive) + ":";
    std::string p = host_path(root);
    struct statvfs st;
    if (statvfs(p.c_str(), &st) != 0)
        return 0;
    uint64_t bytes = uint64_t(st.f_bavail) * st.f_frsize;
    return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(bytes);
}
