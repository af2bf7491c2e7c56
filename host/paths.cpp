// DOS paths to host paths, drives and the program directory.
#include "host/host.h"

#include <cerrno>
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
            DriveMap m{char(toupper(static_cast<unsigned char>(entry[0]))), entry.substr(2), false};
            size_t comma = m.dir.find(',');
            if (comma != std::string::npos) {
                m.removable = m.dir.substr(comma + 1) == "removable";
                m.dir = m.dir.substr(0, comma);
            }
            maps.push_back(m);
        }
        pos = end + 1;
    }
    return maps;
}

bool exists(const std::string& p)
{
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

bool same_ignoring_case(const char* a, const std::string& b)
{
    size_t n = strlen(a);
    if (n != b.size())
        return false;
    for (size_t i = 0; i < n; i++)
        if (toupper(static_cast<unsigned char>(a[i])) != toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Resolves the components of a host path case-insensitively where the exact spelling does
// not exist and exactly one entry of the directory matches.
std::string resolve_case(const std::string& path)
{
    if (path.empty() || exists(path))
        return path;
    std::string done;
    size_t pos = 0;
    if (path[0] == '/') {
        done = "/";
        pos = 1;
    }
    while (pos < path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos)
            end = path.size();
        std::string comp = path.substr(pos, end - pos);
        std::string candidate = done + comp;
        if (!comp.empty() && comp != "." && comp != ".." && !exists(candidate)) {
            DIR* d = opendir(done.empty() ? "." : done.c_str());
            std::string found;
            int matches = 0;
            if (d) {
                while (dirent* e = readdir(d))
                    if (same_ignoring_case(e->d_name, comp)) {
                        found = e->d_name;
                        matches++;
                    }
                closedir(d);
            }
            if (matches == 1)
                candidate = done + found;
        }
        done = candidate;
        if (end < path.size())
            done += '/';
        pos = end + 1;
    }
    return done;
}

} // namespace

char host_current_drive() { return 'C'; }

bool host_drive_is_removable(char drive)
{
    char letter = char(toupper(static_cast<unsigned char>(drive)));
    for (auto& m : drive_maps())
        if (m.letter == letter)
            return m.removable;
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
    std::string p = prefix + s;
    if (p.empty())
        p = ".";
    return resolve_case(p);
}

const char* host_getenv(const char* name) { return getenv(name); }

std::string host_program_dir()
{
    std::string dir;
    if (const char* h = getenv("VEX_HOME"); h && *h)
        dir = h;
    else if (const char* x = getenv("XDG_CONFIG_HOME"); x && *x)
        dir = std::string(x) + "/vex";
    else if (const char* home = getenv("HOME"); home && *home)
        dir = std::string(home) + "/.config/vex";
    else
        dir = ".";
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
