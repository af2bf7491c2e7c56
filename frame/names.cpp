// Name lists and matching.
#include "frame/frame.h"
#include "archive/archive.h"
#include "host/host.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

char current_mask[80];
std::vector<FileEntry> FileTable;
std::vector<DirEntry> DirTable;
uint32_t scan_total_size = 0;

namespace {

std::vector<std::string> file_list;
size_t file_list_pos = 0;
bool file_list_wild = false;
std::vector<std::string> exclude_list;
std::vector<std::string> archive_names;
uint32_t archive_names_total = 0;
uint32_t found_count = 0;

bool has_wild(const char* s) { return strpbrk(s, "*?") != nullptr; }

struct SplitName {
    std::string dir, base, ext;
};

SplitName split(const char* path)
{
    SplitName s;
    const char* name = name_part(path);
    s.dir.assign(path, size_t(name - path));
    const char* dot = strrchr(name, '.');
    if (dot && dot != name) {
        s.base.assign(name, size_t(dot - name));
        s.ext = dot + 1;
    } else if (dot && dot == name && strchr(name + 1, '.') == nullptr && name[1] != 0 && false) {
        s.base = name;
    } else {
        s.base = name;
        if (dot == name && s.base.size() > 1) {
            // A name beginning with a dot keeps it in its base name.
        }
    }
    return s;
}

int upper(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// The part rule of the matcher for a base name or an extension.
bool match_part(const std::string& mask, const std::string& name, bool* stopped_at_star)
{
    size_t i = 0;
    *stopped_at_star = false;
    for (; i < mask.size(); i++) {
        if (mask[i] == '*') {
            *stopped_at_star = true;
            return true;
        }
        if (i < name.size()) {
            if (mask[i] != '?' && upper(uint8_t(mask[i])) != upper(uint8_t(name[i])))
                return false;
        } else if (mask[i] != '?') {
            return false;
        }
    }
    return name.size() <= mask.size();
}

bool same_dir(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (upper(uint8_t(a[i])) != upper(uint8_t(b[i])))
            return false;
    return true;
}

bool dir_prefix(const std::string& prefix, const std::string& dir)
{
    return prefix.size() <= dir.size() && same_dir(prefix, dir.substr(0, prefix.size()));
}

} // namespace

int match_wildcard(const char* mask, const char* name, int mode)
{
    SplitName m = split(mask), n = split(name);
    if (mode == 1 && !same_dir(m.dir, n.dir))
        return 0;
    if (mode == 2) {
        if (has_wild(mask) || (options.recurse && !shell_mode)) {
            if (!dir_prefix(m.dir, n.dir))
                return 0;
        } else if (!same_dir(m.dir, n.dir)) {
            return 0;
        }
    }
    if (n.base.size() >= 6 && strncmp(n.base.c_str(), "$VEX$_", 6) == 0)
        return 0;
    bool star = false;
    if (!match_part(m.base, n.base, &star))
        return 0;
    if (star && m.base.find('*') < n.base.size()) {
        // The base stopped at `*`: the rest of the name's base is free.
    }
    bool ext_star = false;
    if (!match_part(m.ext, n.ext, &ext_star))
        return 0;
    return 1;
}

void file_list_init()
{
    file_list.clear();
    file_list_pos = 0;
    file_list_wild = false;
    found_count = 0;
}

void file_list_add(const char* mask)
{
    if (has_wild(mask))
        file_list_wild = true;
    file_list.emplace_back(mask);
}

void file_list_rewind() { file_list_pos = 0; }

int file_list_next()
{
    if (file_list_pos >= file_list.size())
        return 0;
    snprintf(current_mask, sizeof current_mask, "%s", file_list[file_list_pos++].c_str());
    return 1;
}

void file_list_free() { file_list_init(); }
void file_list_spill() {}
uint32_t file_list_count() { return uint32_t(file_list.size()); }
bool file_list_has_wildcards() { return file_list_wild; }

void read_list_file(const char* path, void (*add)(const char*), bool nested)
{
    int h = open_or_die(path, OPEN_READ);
    std::string entry;
    char buf[100];
    for (;;) {
        long n = read_or_die(h, buf, sizeof buf);
        for (long i = 0; i <= n; i++) {
            bool sep = i == n ? n == 0 : uint8_t(buf[i]) <= 0x20;
            if (i == n && n != 0)
                break;
            if (sep) {
                if (!entry.empty()) {
                    if (nested && entry[0] == '@')
                        read_list_file(entry.c_str() + 1, add, nested);
                    else
                        add(entry.c_str());
                    entry.clear();
                }
            } else if (entry.size() < 79) {
                entry += buf[i];
            }
        }
        if (n == 0)
            break;
    }
    close_or_die(h);
}

int matches_name(const char* name, int mode)
{
    SplitName f = split(name);
    for (const auto& mask : file_list) {
        if (is_excluded(name))
            return 0;
        if (!match_wildcard(mask.c_str(), name, 0))
            continue;
        SplitName m = split(mask.c_str());
        if (mode == 1 && m.dir.empty())
            return 1;
        if (same_dir(m.dir, f.dir))
            return 1;
        if (has_wild(mask.c_str()) && dir_prefix(m.dir, f.dir))
            return 1;
    }
    return 0;
}

int matches_file_list(int mode) { return matches_name(archive_info.name, mode); }

int is_excluded(const char* path)
{
    for (const auto& m : exclude_list)
        if (match_wildcard(m.c_str(), path, 2))
            return 1;
    return 0;
}

void exclude_add(const char* mask_or_list)
{
    if (mask_or_list[0] == '@')
        read_list_file(mask_or_list + 1, [](const char* e) { exclude_list.emplace_back(e); }, true);
    else
        exclude_list.emplace_back(mask_or_list);
}

uint32_t exclude_count() { return uint32_t(exclude_list.size()); }

int all_named_found()
{
    if (file_list_wild)
        return 0;
    found_count++;
    return found_count >= file_list.size() ? 1 : 0;
}

void reset_found_count() { found_count = 0; }

static void search_archives(const std::string& dir, const std::string& mask, bool recurse)
{
    std::string host = host_path(dir.empty() ? "." : dir);
    DIR* d = opendir(host.c_str());
    if (!d)
        return;
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
        if (n == "." || n == "..")
            continue;
        std::string full = dir + n;
        struct stat st;
        if (stat(host_path(full).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (recurse)
                search_archives(full + "\\", mask, recurse);
            continue;
        }
        if (match_wildcard(mask.c_str(), n.c_str(), 0))
            archive_names.push_back(full);
    }
}

void expand_archive_names()
{
    archive_names.clear();
    std::string name = archive_name;
    const char* np = name_part(archive_name);
    std::string dir(archive_name, size_t(np - archive_name));
    if (!has_wild(np) && !(options.recurse && !shell_mode)) {
        if (host_file_exists(archive_name))
            archive_names.push_back(archive_name);
    } else {
        search_archives(dir, np, options.recurse && !shell_mode);
    }
    archive_names_total = uint32_t(archive_names.size());
    // Names are taken from the top: the reverse of the order of finding.
    std::reverse(archive_names.begin(), archive_names.end());
}

int next_archive_name()
{
    if (archive_names.empty())
        return 0;
    snprintf(archive_name, sizeof archive_name, "%s", archive_names.front().c_str());
    archive_names.erase(archive_names.begin());
    return 1;
}

uint32_t archive_names_found() { return archive_names_total; }

static void scan_dir(const std::string& dir, const std::string& mask, bool recurse, uint8_t mask_part)
{
    std::string host = host_path(dir.empty() ? "." : dir);
    DIR* d = opendir(host.c_str());
    if (!d)
        return;
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    uint32_t dir_index = uint32_t(DirTable.size());
    DirTable.push_back(DirEntry{dir, mask_part});
    for (const auto& n : names) {
        if (n == "." || n == "..")
            continue;
        std::string full = dir + n;
        struct stat st;
        if (stat(host_path(full).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (recurse) {
                if (!options.skip_empty_dirs && options.path_mode != 1 && match_wildcard(mask.c_str(), n.c_str(), 0) &&
                    !is_excluded(full.c_str()))
                    FileTable.push_back(FileEntry{n, dir_index, 0x10, host_dos_datetime(st.st_mtime), 0});
                scan_dir(full + "\\", mask, recurse, mask_part);
            }
            continue;
        }
        if (!match_wildcard(mask.c_str(), n.c_str(), 0) || is_excluded(full.c_str()))
            continue;
        uint8_t attr = 0x20;
        if (!(st.st_mode & S_IWUSR))
            attr |= 0x01;
        if (n[0] == '.')
            attr |= 0x02;
        if ((attr & ~options.attr_mask & 0x23) != 0)
            continue;
        FileTable.push_back(FileEntry{n, dir_index, attr, host_dos_datetime(st.st_mtime), uint32_t(st.st_size)});
        scan_total_size += uint32_t(st.st_size);
    }
}

void scan_files()
{
    FileTable.clear();
    DirTable.clear();
    scan_total_size = 0;
    for (const auto& m : file_list) {
        const char* np = name_part(m.c_str());
        std::string dir(m.c_str(), size_t(np - m.c_str()));
        std::string name = *np ? np : "*.*";
        scan_dir(dir, name, options.recurse, uint8_t(dir.size()));
    }
}
int covered_by_earlier_mask(const char* path) { return 0; }

void reset_name_lists()
{
    file_list_init();
    exclude_list.clear();
    archive_names.clear();
    archive_names_total = 0;
    FileTable.clear();
    DirTable.clear();
    scan_total_size = 0;
}
