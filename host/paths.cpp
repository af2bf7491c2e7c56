// DOS paths to host paths, drives and the program directory.
#include "host/host.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct DriveMap {
    char letter;
    std::string dir;
    bool removable;
    int64_t free;  // free=BYTES: the free space the program sees there; -1: the real one
};

std::vector<DriveMap> drive_maps()
{
    std::vector<DriveMap> maps;
    const char* v = getenv("VEX_DRIVES");
    if (!v)
        return maps;
    std::string s = v;
    size_t pos = 0;
    while (pos <= s.size()) {
        size_t end = s.find(';', pos);
        if (end == std::string::npos)
            end = s.size();
        std::string entry = s.substr(pos, end - pos);
        if (entry.size() > 2 && entry[1] == '=') {
            DriveMap m{char(toupper(static_cast<unsigned char>(entry[0]))), entry.substr(2), false, -1};
            size_t comma = m.dir.find(',');
            if (comma != std::string::npos) {
                // The properties after the directory, separated by commas.
                std::string props = m.dir.substr(comma + 1);
                m.dir = m.dir.substr(0, comma);
                size_t at = 0;
                while (at <= props.size()) {
                    size_t next = props.find(',', at);
                    if (next == std::string::npos)
                        next = props.size();
                    std::string prop = props.substr(at, next - at);
                    if (prop == "removable")
                        m.removable = true;
                    else if (prop.rfind("free=", 0) == 0 && prop.size() > 5)
                        m.free = int64_t(strtoull(prop.c_str() + 5, nullptr, 10));
                    at = next + 1;
                }
            }
            maps.push_back(m);
        }
        pos = end + 1;
    }
    return maps;
}

// The absolute form of a host path whose last components may not exist yet: the longest
// part that exists with its links resolved, the rest as it is.
std::string resolved_path(const std::string& path)
{
    std::string head = path;
    if (head.empty() || head[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd))
            return path;
        head = std::string(cwd) + "/" + head;
    }
    std::string rest;
    for (;;) {
        char buf[PATH_MAX];
        if (realpath(head.c_str(), buf)) {
            std::string r = buf;
            return r == "/" && !rest.empty() ? rest : r + rest;
        }
        size_t slash = head.find_last_of('/');
        if (slash == std::string::npos)
            return path;
        rest = head.substr(slash) + rest;
        head = slash == 0 ? "/" : head.substr(0, slash);
    }
}

// Whether path lies in dir or below it (both resolved).
bool path_inside(const std::string& path, const std::string& dir)
{
    if (dir == "/")
        return true;
    return path.compare(0, dir.size(), dir) == 0 && (path.size() == dir.size() || path[dir.size()] == '/');
}

bool exists(const std::string& p)
{
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

bool same_ignoring_case(const char* a, std::string_view b)
{
    size_t n = strlen(a);
    if (n != b.size())
        return false;
    for (size_t i = 0; i < n; i++) {
        int x = uint8_t(a[i]), y = uint8_t(b[i]);
        if (x >= 'a' && x <= 'z')
            x -= 32;
        if (y >= 'a' && y <= 'z')
            y -= 32;
        if (x != y)
            return false;
    }
    return true;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

} // namespace

char host_current_drive() { return 'C'; }

std::string host_current_directory()
{
    char buf[4096];
    if (!getcwd(buf, sizeof buf))
        return std::string();
    return buf;
}

int host_change_directory(std::string_view dos_path)
{
    return chdir(host_path(dos_path).c_str()) == 0 ? 0 : -1;
}

std::string host_drive_root(char drive)
{
    char letter = char(toupper(static_cast<unsigned char>(drive)));
    if (letter == 'C')
        return "/";
    for (auto& m : drive_maps())
        if (m.letter == letter)
            return m.dir;
    return std::string();
}

std::string host_drive_letters()
{
    std::string s = "C";
    for (auto& m : drive_maps())
        if (m.letter != 'C' && s.find(m.letter) == std::string::npos)
            s += m.letter;
    std::sort(s.begin(), s.end());
    return s;
}

bool host_drive_is_removable(char drive)
{
    char letter = char(toupper(static_cast<unsigned char>(drive)));
    for (auto& m : drive_maps())
        if (m.letter == letter)
            return m.removable;
    return false;
}

char host_drive_of(std::string_view dos_path)
{
    if (dos_path.size() >= 2 && dos_path[1] == ':' && isalpha(static_cast<unsigned char>(dos_path[0])))
        return char(toupper(static_cast<unsigned char>(dos_path[0])));
    // A path inside a mapped drive's directory is on that drive (the innermost one when
    // mapped directories nest).
    std::vector<DriveMap> maps = drive_maps();
    if (maps.empty())
        return 'C';
    std::string path = resolved_path(host_path(dos_path));
    char drive = 'C';
    size_t longest = 0;
    for (const auto& m : maps) {
        if (m.dir.empty() || m.letter == 'C')
            continue;
        std::string dir = resolved_path(m.dir);
        if (path_inside(path, dir) && dir.size() >= longest) {
            drive = m.letter;
            longest = dir.size();
        }
    }
    return drive;
}

int64_t host_drive_set_free(char drive)
{
    char letter = char(toupper(static_cast<unsigned char>(drive)));
    for (auto& m : drive_maps())
        if (m.letter == letter)
            return m.free;
    return -1;
}

bool host_drive_exists(char drive)
{
    char letter = char(toupper(static_cast<unsigned char>(drive)));
    if (letter == 'C')
        return true;
    for (auto& m : drive_maps())
        if (m.letter == letter)
            return true;
    return false;
}

std::string dos_path_from_arg(std::string_view arg)
{
    std::string s(arg);
    for (auto& c : s)
        if (c == '/')
            c = '\\';
    return s;
}

std::string host_path(std::string_view dos_path)
{
    std::string s(dos_path);
    std::string prefix;
    if (s.size() >= 2 && s[1] == ':' && isalpha(static_cast<unsigned char>(s[0]))) {
        char letter = char(toupper(static_cast<unsigned char>(s[0])));
        s = s.substr(2);
        if (letter != 'C') {
            for (auto& m : drive_maps())
                if (m.letter == letter) {
                    prefix = m.dir;
                    if (!prefix.empty() && prefix.back() != '/')
                        prefix += '/';
                }
            if (prefix.empty())
                prefix = std::string("/nonexistent-drive-") + letter + "/";
            if (!s.empty() && (s[0] == '\\' || s[0] == '/'))
                s = s.substr(1);
        }
    }
    for (auto& c : s)
        if (c == '\\')
            c = '/';
    if (prefix.empty() && s.empty())
        return std::string(".");
    return prefix + s;
}

namespace {

// The entries of a directory that match a name without regard to case, from a listing read
// once for all the names looked up there.
struct CaseListing {
    bool read = false;
    std::vector<std::string> names;

    // The one entry matching comp, or empty when none or several do.
    std::string unique_match(const std::string& host_dir, std::string_view comp)
    {
        if (!read) {
            read = true;
            if (DIR* d = opendir(host_dir.c_str())) {
                while (dirent* e = readdir(d))
                    names.emplace_back(e->d_name);
                closedir(d);
            }
        }
        std::string found;
        int matches = 0;
        for (const std::string& n : names)
            if (same_ignoring_case(n.c_str(), comp)) {
                found = n;
                matches++;
            }
        return matches == 1 ? found : std::string();
    }
};

// Resolves the components of whole from pos on into done (see host_resolve_case). Stops at
// the end, at a component that is missing or ambiguous, or at one holding a mask (pos then
// stays at it), or after `limit` components; listing, when given, is the listing of the
// directory that done names on entry.
void resolve_components(const std::string& whole, std::string& done, size_t& pos, bool& stopped,
                        size_t limit = std::string::npos, CaseListing* listing = nullptr)
{
    stopped = false;
    for (size_t taken = 0; pos < whole.size() && taken < limit; taken++) {
        // The separators as they were typed.
        while (pos < whole.size() && is_separator(whole[pos]))
            done += whole[pos++];
        size_t end = pos;
        while (end < whole.size() && !is_separator(whole[end]))
            end++;
        std::string_view comp(whole.data() + pos, end - pos);
        if (comp.empty())
            break;
        // A mask part is matched later, by the search; nothing past it can be looked up.
        if (comp.find_first_of("*?") != std::string_view::npos) {
            stopped = true;
            return;
        }
        if (comp != "." && comp != ".." && !exists(host_path(done + std::string(comp)))) {
            CaseListing own;
            CaseListing& names = taken == 0 && listing ? *listing : own;
            std::string found = names.unique_match(host_path(done), comp);
            if (found.empty()) {
                stopped = true;  // missing or ambiguous: the rest stays as typed
                return;
            }
            done += found;
            pos = end;
            continue;
        }
        done.append(comp);
        pos = end;
    }
}

} // namespace

std::string host_resolve_case(std::string_view dos_path)
{
    std::string whole(dos_path);
    if (whole.empty() || exists(host_path(whole)))
        return whole;
    std::string done;
    size_t pos = 0;
    if (whole.size() >= 2 && whole[1] == ':') {
        done = whole.substr(0, 2);
        pos = 2;
    }
    bool stopped;
    resolve_components(whole, done, pos, stopped);
    done.append(whole, pos, std::string::npos);
    return done;
}

std::vector<std::string> host_resolve_case_in(std::string_view dir, const std::vector<std::string>& names)
{
    std::vector<std::string> out(names.size());
    std::vector<size_t> missing;
    for (size_t i = 0; i < names.size(); i++) {
        out[i] = std::string(dir) + names[i];
        if (out[i].empty() || !exists(host_path(out[i])))
            missing.push_back(i);
    }
    if (missing.empty())
        return out;
    // The directory's part once, as host_resolve_case walks it for each of the names.
    std::string whole(dir);
    std::string done;
    size_t pos = 0;
    if (whole.size() >= 2 && whole[1] == ':') {
        done = whole.substr(0, 2);
        pos = 2;
    }
    if (whole.empty() || !is_separator(whole.back())) {
        for (size_t i : missing)
            out[i] = host_resolve_case(out[i]);
        return out;
    }
    bool stopped = false;
    resolve_components(whole, done, pos, stopped);
    // Past a missing or ambiguous component of the directory the rest stays as typed.
    if (stopped) {
        for (size_t i : missing)
            out[i] = done + whole.substr(pos) + names[i];
        return out;
    }
    CaseListing listing;
    for (size_t i : missing) {
        std::string name_done = done;
        size_t name_pos = 0;
        bool name_stopped;
        resolve_components(names[i], name_done, name_pos, name_stopped, 1, &listing);
        name_done.append(names[i], name_pos, std::string::npos);
        out[i] = name_done;
    }
    return out;
}

const char* host_getenv(const char* name) { return getenv(name); }

std::string host_program_dir()
{
    std::string dir(".");
    if (const char* h = getenv("VEX_HOME"); h && *h)
        dir.assign(h, strlen(h));
    else if (const char* x = getenv("XDG_CONFIG_HOME"); x && *x)
        dir = std::string(x) + "/vex";
    else if (const char* home = getenv("HOME"); home && *home)
        dir = std::string(home) + "/.config/vex";
    std::string dos = dos_path_from_arg(dir);
    if (dos.empty() || dos.back() != '\\')
        dos += '\\';
    return dos;
}

void host_make_program_dir()
{
    std::string p = host_path(host_program_dir());
    std::string cur;
    for (size_t i = 0; i < p.size(); i++) {
        cur += p[i];
        if ((p[i] == '/' && i > 0) || i + 1 == p.size())
            mkdir(cur.c_str(), 0777);
    }
}
