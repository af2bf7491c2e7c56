// File routines, temporary names and the overwrite prompt.
#include "frame/files.h"
#include "frame/fatal.h"
#include "frame/names.h"
#include "frame/state.h"
#include "host/host.h"
#include "ui/message.h"
#include "ui/state.h"
#include "ui/toolkit.h"

#include <cerrno>
#include <cstring>
#include <vector>

bool overwrite_all = false;

namespace {

// An output file being written under a temporary name in place of an existing file.
struct Replacement {
    int handle;
    HostFileInfo identity;  // of the open temporary file, to know the handle is still ours
    std::string temp_name;
    std::string final_name;
};
std::vector<Replacement> replacements;

Replacement* replacement_of(int handle)
{
    for (auto& r : replacements)
        if (r.handle == handle)
            return &r;
    return nullptr;
}

void forget_replacement(int handle)
{
    for (size_t i = 0; i < replacements.size(); i++)
        if (replacements[i].handle == handle) {
            replacements.erase(replacements.begin() + long(i));
            return;
        }
}

void error_box(const char* format, const char* path)
{
    std::string text = format_message(format, {escape_percent(path)});
    message_box(gb("错 误"), text.c_str(), 4);
}

std::string directory_part(const std::string& path)
{
    return path.substr(0, size_t(name_part(path.c_str()) - path.c_str()));
}

} // namespace

std::string escape_percent(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : shown_text(text)) {
        uint8_t b = uint8_t(c);
        if (b < 0x20 || b == 0x7F || b >= 0x80)
            out += "%@";
        out += c;
        if (c == '%')
            out += '%';
    }
    return out;
}

long read_or_die(int handle, void* buffer, size_t count)
{
    take_shell_break();
    long n = host_read(handle, buffer, count);
    if (n < 0)
        fatal_exit(ERR_READ, EXIT_FATAL);
    return n;
}

void write_or_die(int handle, const void* buffer, size_t count)
{
    take_shell_break();
    if (count == 0)
        return;
    long n = host_write(handle, buffer, count);
    if (n < 0 || size_t(n) != count)
        fatal_exit(ERR_WRITE, EXIT_WRITE);
}

long read_fully(int handle, void* buffer, size_t count)
{
    size_t done = 0;
    while (done < count) {
        long n = read_or_die(handle, static_cast<uint8_t*>(buffer) + done, count - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return long(done);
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
        error_box(gb("无法打开    %s"), path);
        fatal_exit(ERR_NONE, EXIT_OPEN);
    }
    return h;
}

int create_or_die(const char* path, int attributes)
{
    int h = host_create(path, attributes);
    if (h < 0) {
        error_box(gb("程序无法创建: %s"), path);
        fatal_exit(ERR_NONE, EXIT_FATAL);
    }
    return h;
}

void close_or_die(int handle)
{
    Replacement* r = replacement_of(handle);
    if (!r) {
        if (host_close(handle) != 0)
            fatal_exit(ERR_CLOSE, EXIT_FATAL);
        return;
    }
    // The new contents are complete: they reach the disk and then take the old file's
    // name, so that after a power loss the name holds the old file or the whole new one.
    // If they cannot, the old file stays and the temporary one goes.
    // Until the name is taken the file stays a replacement, so that a break meanwhile
    // removes the temporary file and keeps the old one; the name and the bookkeeping change
    // together, a break waiting for them.
    Replacement done = *r;
    bool synced = host_fsync(handle) == 0;
    bool closed = synced && host_close(handle) == 0;
    set_break_enabled(false);
    bool ok = closed && host_rename(done.temp_name, done.final_name) == 0;
    forget_replacement(handle);
    // Either the name holds the whole new file or it still holds the old one: the clean-up
    // must not remove it.
    if (cleanup_names.partial_output == done.final_name)
        cleanup_names.partial_output.clear();
    if (!ok) {
        if (!synced)
            host_close(handle);
        host_remove(done.temp_name);
    }
    set_break_enabled(true);
    if (!ok) {
        if (!synced)
            fatal_exit(ERR_WRITE, EXIT_WRITE);
        fatal_exit(ERR_CLOSE, EXIT_FATAL);
    }
}

bool discard_output(int handle)
{
    Replacement* r = replacement_of(handle);
    if (!r)
        return false;
    std::string temp = r->temp_name;
    forget_replacement(handle);
    host_close(handle);
    host_remove(temp);
    return true;
}

int open_or_report(const char* path, int mode)
{
    int h = host_open(path, mode);
    if (h < 0) {
        std::string text = format_message(gb("   无法打开  %s "), {escape_percent(path)});
        timed_message_box(gb("错 误"), text.c_str(), 4, 2000);
        return -1;
    }
    return h;
}

bool first_archive_name()
{
    if (archive_names_found() != 0 && next_archive_name())
        return true;
    int h = open_or_report(archive_name, OPEN_READ);
    if (h >= 0)
        host_close(h);
    raise_exit_status(EXIT_WARNING);
    return false;
}

std::string temp_name_candidate(const std::string& directory, uint32_t n)
{
    std::string s = directory;
    if (!s.empty() && s.back() != '\\' && s.back() != ':')
        s += '\\';
    s += "$VEX$_";
    char letters[5];
    for (int i = 4; i >= 0; i--) {
        letters[i] = char('A' + n % 26);
        n /= 26;
    }
    s += letters[0];
    s += letters[1];
    s += '.';
    s += letters[2];
    s += letters[3];
    s += letters[4];
    return s;
}

namespace {
constexpr uint32_t TEMP_NAMES = 26u * 26 * 26 * 26 * 26;

// Creates the first free temporary name exclusively; -1 (errno kept) on another failure.
int try_create_temp(std::string& path_out, const std::string& directory, int attributes)
{
    for (uint32_t n = 0; n < TEMP_NAMES; n++) {
        std::string name = temp_name_candidate(directory, n);
        int h = host_create_new(name, attributes);
        if (h >= 0) {
            path_out = name;
            return h;
        }
        if (host_errno() != EEXIST) {
            path_out = name;
            return -1;
        }
    }
    path_out = temp_name_candidate(directory, 0);
    return -1;
}
} // namespace

std::string make_temp_name(const std::string& directory)
{
    for (uint32_t n = 0; n < TEMP_NAMES; n++) {
        std::string name = temp_name_candidate(directory, n);
        if (!host_entry_exists(name))
            return name;
    }
    return temp_name_candidate(directory, 0);
}

int create_temp(std::string& path_out, const std::string& directory)
{
    int h = try_create_temp(path_out, directory, 0);
    if (h < 0) {
        error_box(gb("程序无法创建: %s"), path_out.c_str());
        fatal_exit(ERR_NONE, EXIT_FATAL);
    }
    return h;
}

void make_parent_dirs(const std::string& path)
{
    for (size_t i = 0; i < path.size(); i++) {
        // The root of a drive ("\", "C:\") is never made.
        if (path[i] != '\\' || i == 0 || path[i - 1] == ':')
            continue;
        std::string dir = path.substr(0, i);
        if (host_mkdir(dir) == 0)
            message_printf(gb("%wf\n 正在创建    %-56s"), dir);
    }
}

namespace {

// The existing file is replaced through a temporary name beside it. A read-only file or a
// directory is not replaced; a symbolic link to a file is replaced by the new file, never
// written through.
int replace_output(const std::string& path, int attributes)
{
    HostFileInfo old;
    if (host_file_info(path, old) == 0) {
        if (old.attr & ATTR_DIRECTORY)
            return -1;
        if ((old.attr & ATTR_READ_ONLY) && !old.link)
            return -1;
    } else if (host_errno() != ENOENT) {
        return -1;  // what the name holds is unknown: it is not replaced
    }
    // The temporary file is known to the clean-up from its creation on: a break that comes
    // while it is made waits until it is.
    set_break_enabled(false);
    std::string temp;
    int h = try_create_temp(temp, directory_part(path), attributes);
    if (h >= 0) {
        Replacement r{h, {}, temp, path};
        host_handle_info(h, r.identity);
        replacements.push_back(r);
    }
    set_break_enabled(true);
    return h < 0 ? -1 : h;
}


} // namespace

// The new name of the rename answer; at the end of the input, or on Esc, the program ends
// as the quit answer does. An empty line asks again.
std::string ask_new_name(const std::string& path)
{
    std::string fresh;
    for (;;) {
        bool ok;
        if (std_output_mode()) {
            message_printf(gb("\n请输入新文件名: "));
            ok = read_line(fresh, 55);
        } else {
            ok = input_box(gb("请输入新文件名"), path, fresh, 55);
        }
        if (!ok)
            fatal_exit(ERR_NONE, EXIT_BREAK);
        if (!fresh.empty())
            return dos_path_from_arg(fresh);
        if (input_at_end())
            fatal_exit(ERR_NONE, EXIT_BREAK);
    }
}

// The question of an existing file: 1 yes, 2 no, 3 all, 4 rename, 5 quit, -1 Esc.
int ask_overwrite(const std::string& path)
{
    save_screen();
    std::string line = format_message(gb("%%^%%#r覆盖文件  %s ?"), {escape_percent(path)});
    dialog(4, gb("文件已经存在       "), {line.c_str(), gb("_是 _不_全 _改  名_退出")});
    restore_screen();
    return last_choice;
}

int create_output(std::string& path, int attributes, int mode)
{
    for (;;) {
        int h = host_create_new(path, attributes);
        if (h >= 0)
            return h;
        if (host_errno() != EEXIST) {
            // Perhaps the directories are missing; then the attributes may be the trouble.
            make_parent_dirs(path);
            h = host_create_new(path, attributes);
            if (h < 0 && host_errno() != EEXIST)
                h = host_create_new(path, 0);
            if (h >= 0)
                return h;
            if (host_errno() != EEXIST)
                return -1;
        }
        // The file exists. A directory of that name cannot become the file.
        if (host_is_directory(path))
            return -1;
        if (mode == 2)
            return -2;
        if (options.assume_yes)
            mode = 1;
        if (mode != 1 && !overwrite_all) {
            int answer = ask_overwrite(path);
            if (answer == 2)
                return -2;
            if (answer == 4) {
                path = ask_new_name(path);
                continue;
            }
            if (answer == 3)
                overwrite_all = true;
            else if (answer != 1)
                fatal_exit(ERR_NONE, EXIT_BREAK);
        }
        return replace_output(path, attributes);
    }
}

std::string output_write_name(int handle)
{
    Replacement* r = replacement_of(handle);
    return r ? r->temp_name : std::string();
}

void discard_unfinished_outputs(std::string& partial_output)
{
    for (auto& r : replacements) {
        HostFileInfo now;
        if (host_handle_info(r.handle, now) == 0 && same_file(now, r.identity))
            host_close(r.handle);
        host_remove(r.temp_name);
        if (!partial_output.empty() && partial_output == r.final_name)
            partial_output.clear();
    }
    replacements.clear();
}

const char* name_part(const char* path)
{
    // `/` separates directories on this host as `\` does (stored names may hold it).
    const char* slash = nullptr;
    for (const char* p = path; *p; p++)
        if (*p == '\\' || *p == '/')
            slash = p;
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
    auto up = [](char c) { return char(upper_key(uint8_t(c))); };
    drive = up(drive);
    std::string where;
    if (temp_directory[0] && drive == up(work_drive))
        where = temp_directory;
    else if (archive_name[0] && drive == up(archive_drive))
        where = directory_part(archive_name);
    else
        where = std::string(1, drive) + ":";
    return host_free_bytes(where.empty() ? std::string(".") : where);
}
