// Name lists and matching.
#include "frame/names.h"
#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/log.h"
#include "frame/state.h"
#include "host/host.h"
#include "ui/message.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_map>

char current_mask[HOST_PATH_MAX + 1];
std::vector<FileEntry> FileTable;
std::vector<DirEntry> DirTable;
uint32_t scan_total_size = 0;
uint32_t scan_failures = 0;

namespace {

// ---- Names -------------------------------------------------------------------------------

constexpr size_t MAX_NAME = HOST_PATH_MAX;
constexpr size_t RECORD_SIZE = MAX_NAME + 1;  // a spill record: a mask and its NUL

int upper(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

bool has_wild(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

bool has_letter(std::string_view s)
{
    for (char c : s)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            return true;
    return false;
}

bool equal_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (upper(uint8_t(a[i])) != upper(uint8_t(b[i])))
            return false;
    return true;
}

bool starts_nocase(std::string_view prefix, std::string_view s)
{
    return prefix.size() <= s.size() && equal_nocase(prefix, s.substr(0, prefix.size()));
}

// A path splits into directory (up to the last `\`, else up to the first `:`), base name
// and extension. The extension follows the last dot of the final name; a dot that begins
// the name belongs to the base (".PROFILE" has no extension). Long names keep all their
// characters.
struct NameParts {
    std::string_view dir, base, ext;
};

NameParts split_name(std::string_view path)
{
    size_t start = path.find_last_of('\\');
    if (start != std::string_view::npos) {
        start++;
    } else {
        size_t colon = path.find(':');
        start = colon == std::string_view::npos ? 0 : colon + 1;
    }
    NameParts p;
    p.dir = path.substr(0, start);
    std::string_view name = path.substr(start);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        p.base = name;
    } else {
        p.base = name.substr(0, dot);
        p.ext = name.substr(dot + 1);
    }
    return p;
}

char drive_of(std::string_view path)
{
    return (path.size() >= 2 && path[1] == ':') ? char(upper(uint8_t(path[0]))) : host_current_drive();
}

// Texts shown for a name that may be of any length.
std::string shown(std::string_view name)
{
    if (name.size() <= MAX_NAME)
        return std::string(name);
    return std::string(name.substr(0, MAX_NAME)) + "...";
}

// A non-fatal problem: printed, logged, and the exit status raised to 1.
void report(const char* format, std::string_view name)
{
    std::string arg = shown(name);
    message_printf(format, arg);
    std::string text = format_message(format, {arg});
    size_t start = text.find_first_not_of('\n');
    log_error(1, start == std::string::npos ? "" : text.c_str() + start);
    raise_exit_status(EXIT_WARNING);
}

} // namespace

void refuse_long_name(std::string_view name)
{
    message_printf(gb("\n名字太长: %s\n"), shown(name));
    fatal_exit(ERR_NONE, EXIT_USER);
}

namespace {

// ---- Memory plan of the lists ---------------------------------------------------------------

constexpr uint32_t DOS_WORK_AREA = 0xA0000;  // 640 KB: the DOS layout below holds up to here
constexpr uint32_t FILE_TABLE_START = 0x8000;
constexpr uint32_t DIR_TABLE_TOP = 0x2F000;
constexpr uint32_t TABLE_GAP = 200;
constexpr uint32_t FILE_ENTRY_BYTES = 21;
constexpr uint32_t EXCLUDE_ENTRY_BYTES = 80;
constexpr uint32_t EXCLUDE_FLOOR = 0x10000;    // the ExcludeList stays 64 KB above the bottom
constexpr uint32_t ARCHIVE_NAMES_FLOOR = 0x1000;

uint64_t work_beyond_dos(uint64_t w) { return w > DOS_WORK_AREA ? w - DOS_WORK_AREA : 0; }

// ---- FileList ------------------------------------------------------------------------------

struct FileListState {
    std::vector<char> area;      // NUL-terminated masks while in memory
    uint32_t count = 0;
    uint32_t read_index = 0;     // the read position: index of the next mask
    size_t read_offset = 0;      // and its offset in the area
    bool wild = false;
    bool lettered = false;       // some mask holds an ASCII letter
    bool spilled = false;
    int spill_handle = 0;
    HostFileInfo spill_identity;
    std::string spill_name;
    int64_t spill_position = -1; // where the spill file's position is, -1 unknown
    // Records read from the spill file, kept for the next reads.
    std::vector<char> cache;
    uint32_t cache_first = 0;
    uint32_t cache_count = 0;
    uint32_t found = 0;          // files found for the stop check
};
FileListState list;

constexpr uint32_t CACHE_RECORDS = 64;

void spill_write_at(uint32_t index, const char* records, size_t count)
{
    int64_t at = int64_t(index) * int64_t(RECORD_SIZE);
    if (list.spill_position != at)
        seek_or_die(list.spill_handle, at, SEEK_SET);
    write_or_die(list.spill_handle, records, count * RECORD_SIZE);
    list.spill_position = at + int64_t(count * RECORD_SIZE);
}

// A position in the list, for walks that leave the read position alone.
struct ListCursor {
    uint32_t index = 0;
    size_t offset = 0;
};

// Copies the mask at the cursor into out (RECORD_SIZE bytes) and moves on; false at the end.
bool read_mask(ListCursor& c, char* out)
{
    if (c.index >= list.count)
        return false;
    if (!list.spilled) {
        const char* s = list.area.data() + c.offset;
        size_t n = strlen(s);
        memcpy(out, s, n + 1);
        c.offset += n + 1;
        c.index++;
        return true;
    }
    if (c.index < list.cache_first || c.index >= list.cache_first + list.cache_count) {
        uint32_t n = std::min(CACHE_RECORDS, list.count - c.index);
        list.cache.resize(size_t(n) * RECORD_SIZE);
        int64_t at = int64_t(c.index) * int64_t(RECORD_SIZE);
        if (list.spill_position != at)
            seek_or_die(list.spill_handle, at, SEEK_SET);
        long got = read_or_die(list.spill_handle, list.cache.data(), list.cache.size());
        if (got < long(RECORD_SIZE))
            fatal_exit(ERR_READ, EXIT_FATAL);  // the spill file is shorter than the list
        list.spill_position = at + got;
        list.cache_first = c.index;
        list.cache_count = uint32_t(size_t(got) / RECORD_SIZE);
    }
    const char* rec = list.cache.data() + size_t(c.index - list.cache_first) * RECORD_SIZE;
    memcpy(out, rec, RECORD_SIZE);
    out[RECORD_SIZE - 1] = 0;
    c.index++;
    return true;
}

// The handle still refers to the spill file (the clean-up may have closed it already).
bool spill_handle_open()
{
    if (list.spill_handle <= 4)
        return false;
    HostFileInfo now;
    return host_handle_info(list.spill_handle, now) == 0 && same_file(now, list.spill_identity);
}

// ---- ExcludeList and ArchiveNameList ------------------------------------------------------

std::vector<std::string> exclude_list;
std::vector<std::string> archive_names;  // taken from the back: the reverse of finding
uint64_t archive_names_bytes = 0;
uint32_t archive_names_total = 0;

uint64_t top_bytes() { return uint64_t(exclude_list.size()) * EXCLUDE_ENTRY_BYTES + archive_names_bytes; }

// The available memory of the work area once the lists at its top are taken.
uint64_t available_memory()
{
    uint64_t w = host_work_area_size();
    uint64_t used = top_bytes() + 20;
    return w > used ? w - used : 0;
}

// A mask of -x, or an entry of its list: `/` separates directories as on the command line.
void add_one_exclude(const char* mask)
{
    size_t n = strlen(mask);
    if (n > MAX_NAME)
        refuse_long_name(mask);
    if (top_bytes() + EXCLUDE_ENTRY_BYTES + EXCLUDE_FLOOR > host_work_area_size())
        fatal_exit(ERR_MEMORY, EXIT_MEMORY);
    exclude_list.push_back(dos_path_from_arg(std::string_view(mask, n)));
}

void push_archive_name(const std::string& name)
{
    if (top_bytes() + name.size() + 1 + ARCHIVE_NAMES_FLOOR > host_work_area_size())
        fatal_exit(ERR_MEMORY, EXIT_MEMORY);
    archive_names.push_back(name);
    archive_names_bytes += name.size() + 1;
}

bool inside_already(const std::vector<HostFileInfo>& inside, const HostFileInfo& dir)
{
    for (const auto& d : inside)
        if (same_file(d, dir))
            return true;
    return false;
}

void search_archives(const std::string& dir, const char* mask, bool recursive, std::vector<HostFileInfo>& inside)
{
    HostFind find;
    HostFindEntry e;
    std::string pattern = dir + (recursive ? "*.*" : mask);
    int attrs = ATTR_HIDDEN | ATTR_SYSTEM | (recursive ? ATTR_DIRECTORY : 0);
    for (int r = host_find_first(pattern, attrs, find, e); r == 0; r = host_find_next(find, e)) {
        if (e.name == "." || e.name == "..")
            continue;
        if (e.attr & ATTR_DIRECTORY) {
            // A link to a directory is not followed; no directory is entered twice.
            if (!recursive || e.link || inside_already(inside, e))
                continue;
            inside.push_back(e);
            search_archives(dir + e.name + "\\", mask, recursive, inside);
            inside.pop_back();
            continue;
        }
        if (!match_wildcard(mask, e.name.c_str(), 0))
            continue;
        std::string full = dir + e.name;
        if (full.size() > MAX_NAME) {
            report(gb("\n名字太长: %s\n"), full);
            continue;
        }
        push_archive_name(full);
    }
}

// ---- List files --------------------------------------------------------------------------

std::vector<HostFileInfo> open_list_files;  // the list files being read, outermost first
constexpr size_t MAX_LIST_DEPTH = 8;

// Closes the list file and leaves its level, also when the program ends while reading.
struct ListFileLevel {
    int handle = 0;
    bool entered = false;
    ~ListFileLevel()
    {
        if (handle > 0)
            host_close(handle);
        if (entered)
            open_list_files.pop_back();
    }
};

void read_list(const char* path, void (*add)(const char*), bool nested)
{
    if (open_list_files.size() >= MAX_LIST_DEPTH) {
        report(gb("\n列表文件嵌套太深, 未读取: %s\n"), path);
        return;
    }
    ListFileLevel level;
    // A list named by the user is looked up as typed, else without regard to case.
    level.handle = open_or_die(host_resolve_case(path).c_str(), OPEN_READ);
    HostFileInfo id;
    if (host_handle_info(level.handle, id) == 0) {
        if (inside_already(open_list_files, id)) {
            report(gb("\n列表文件引用了自己, 未读取: %s\n"), path);
            return;
        }
        open_list_files.push_back(id);
        level.entered = true;
    }
    std::string entry;
    bool too_long = false;
    auto finish_entry = [&]() {
        if (too_long)
            report(gb("\n名字太长, 已忽略: %s\n"), entry);
        else if (!entry.empty()) {
            if (nested && entry[0] == '@')
                read_list(entry.c_str() + 1, add, nested);
            else
                add(entry.c_str());
        }
        entry.clear();
        too_long = false;
    };
    char buf[100];
    for (;;) {
        long n = read_or_die(level.handle, buf, sizeof buf);
        if (n == 0)
            break;
        for (long i = 0; i < n; i++) {
            if (uint8_t(buf[i]) <= 0x20) {
                finish_entry();
            } else if (entry.size() < MAX_NAME) {
                entry += buf[i];
            } else if (!too_long) {
                too_long = true;  // one character more kept: the report ends in "..."
                entry += buf[i];
            }
        }
    }
    finish_entry();
    int h = level.handle;
    level.handle = 0;
    close_or_die(h);
}

// ---- Scan ----------------------------------------------------------------------------------

struct ScanState {
    bool have_archive = false;
    HostFileInfo archive;                  // the archive itself is never picked up
    std::vector<HostFileInfo> inside;      // directories being walked
    uint64_t file_bytes = 0;               // FileTable bytes from 0x8000 upwards
    uint64_t dir_bytes = 0;                // DirTable bytes from the top downwards
    uint64_t top = 0;
    // Path -> DirTable index. Paths are host names, kept apart by their exact bytes: `SUB`
    // and `sub` are two directories.
    std::unordered_map<std::string, uint32_t> dirs;
};
ScanState scan;

void check_table_room(uint64_t need)
{
    if (uint64_t(FILE_TABLE_START) + scan.file_bytes + need + TABLE_GAP + scan.dir_bytes > scan.top) {
        message_box(gb("错 误"), gb("这里包含了太多的文件和子目录！"), 4);
        fatal_exit(ERR_NONE, EXIT_MEMORY);
    }
}

void add_file_entry(const std::string& name, uint32_t dir_index, uint8_t attr, uint32_t ftime, uint64_t size)
{
    FileTable.push_back(FileEntry{name, dir_index, attr, ftime, size});
    scan.file_bytes += FILE_ENTRY_BYTES;
}

// One directory of a mask: dir (empty or ending in `\`), the mask's final name, whether
// to walk subdirectories, and the length of the directory that came from the mask. Without
// descend the directories found are taken as entries but not entered.
// A literal mask of the shell is being scanned: the final name is matched byte for byte.
bool exact_scan = false;

void scan_directory(const std::string& dir, const std::string& name_mask, bool recursion, size_t mask_part,
                    int depth, bool descend = true)
{
    HostFind find;
    HostFindEntry e;
    bool exact = exact_scan && depth == 0;
    std::string pattern = dir + (recursion || exact ? "*.*" : name_mask);
    int attrs = (options.attr_mask & (ATTR_HIDDEN | ATTR_SYSTEM)) | (options.recurse ? ATTR_DIRECTORY : 0);
    int r = host_find_first(pattern, attrs, find, e);
    if (r != 0) {
        int err = host_errno();
        if (err != ENOENT && err != ENOTDIR) {
            report(gb("%#w%wf\n 无法打开    %s"), dir.empty() ? std::string(".") : dir);
            scan_failures++;
        }
        return;
    }
    bool named_mask = exact || !has_wild(name_mask);
    int64_t this_dir = -1;  // DirTable index of dir, once known
    for (; r == 0; r = host_find_next(find, e)) {
        if (e.name == "." || e.name == "..")
            continue;
        if (e.attr & (ATTR_READ_ONLY | ATTR_ARCHIVE) & ~options.attr_mask)
            continue;
        bool is_dir = (e.attr & ATTR_DIRECTORY) != 0;
        bool name_matches = exact ? e.name == name_mask : match_wildcard(name_mask.c_str(), e.name.c_str(), 0) != 0;
        if (!is_dir && !name_matches)
            continue;
        if (!is_dir && scan.have_archive && same_file(e, scan.archive))
            continue;
        if (is_dir) {
            // A link to a directory is entered only when the mask names it; a directory the
            // walk is already inside is never entered again.
            bool named = depth == 0 && named_mask && name_matches;
            if ((e.link && !named) || inside_already(scan.inside, e))
                continue;
        }
        std::string path = dir + e.name;
        if (path.size() > MAX_NAME) {
            report(gb("%#w%wf\n 名字太长    %s"), path);
            scan_failures++;
            continue;
        }
        uint64_t need = FILE_ENTRY_BYTES;
        std::string key;
        if (this_dir < 0) {
            key = dir;
            auto it = scan.dirs.find(key);
            if (it != scan.dirs.end())
                this_dir = it->second;
            else
                need += 2 + dir.size();
        }
        check_table_room(need);
        if (this_dir < 0) {
            this_dir = int64_t(DirTable.size());
            DirTable.push_back(DirEntry{dir, uint16_t(mask_part)});
            scan.dir_bytes += 2 + dir.size();
            scan.dirs.emplace(std::move(key), uint32_t(this_dir));
        }
        uint32_t di = uint32_t(this_dir);
        if (is_dir) {
            if (!covered_by_earlier_mask(path.c_str()) && !options.skip_empty_dirs && options.path_mode != 1 &&
                name_matches && !is_excluded(path.c_str()))
                add_file_entry(e.name, di, ATTR_DIRECTORY, e.dos_time, 0);
            if (!descend)
                continue;
            scan.inside.push_back(e);
            scan_directory(path + "\\", name_mask, recursion, mask_part, depth + 1);
            scan.inside.pop_back();
        } else if (!covered_by_earlier_mask(path.c_str()) && !is_excluded(path.c_str())) {
            add_file_entry(e.name, di, e.attr, e.dos_time, e.size);
            uint64_t total = uint64_t(scan_total_size) + e.size;
            scan_total_size = total > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(total);
        }
    }
}

// named_directory: the mask names an existing directory; this scan takes that directory
// alone (the scan of its contents follows), and no other directory is searched for it.
void scan_mask(const std::string& mask, bool wild, bool named_directory = false)
{
    NameParts p = split_name(mask);
    std::string dir(p.dir);
    std::string name = mask.substr(dir.size());
    if (name.empty()) {
        name = "*.*";
        wild = true;
    }
    bool recursion = options.recurse && (wild || !shell_mode) && !named_directory;
    scan.inside.clear();
    HostFileInfo top;
    if (host_file_info(dir.empty() ? std::string(".") : dir, top) == 0)
        scan.inside.push_back(top);
    scan_directory(dir, name, recursion, dir.size(), 0, !named_directory);
}

} // namespace

// ---- Matching ------------------------------------------------------------------------------

int match_wildcard(const char* mask, const char* name, int mode)
{
    NameParts m = split_name(mask), n = split_name(name);
    if (mode == 1 && !equal_nocase(m.dir, n.dir))
        return 0;
    if (mode == 2) {
        if (has_wild(mask) || (options.recurse && !shell_mode)) {
            if (!starts_nocase(m.dir, n.dir))
                return 0;
        } else if (!equal_nocase(m.dir, n.dir)) {
            return 0;
        }
    }
    // The program's temporary files are never selected.
    if (starts_nocase("$VEX$_", n.base))
        return 0;
    return host_name_part_matches(m.base, n.base) && host_name_part_matches(m.ext, n.ext) ? 1 : 0;
}

// ---- FileList ------------------------------------------------------------------------------

uint32_t file_list_area_size()
{
    uint64_t w = host_work_area_size();
    uint64_t top = top_bytes();
    uint64_t work = w > top ? w - top : 0;
    uint64_t start, reserve = 0x100;
    char c = CommandCode[0];
    if (c == 'A' || c == 'F' || c == 'M' || c == 'U') {
        start = 0x30000 + work_beyond_dos(w);
    } else if (c == 'D') {
        start = 0x640A0;
        reserve = 0x1000;
    } else if (shell_mode) {
        start = 0x20000;
    } else {
        start = 0x12020;
    }
    uint64_t size = work > start + reserve ? work - start - reserve : 0;
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(size);
}

void file_list_init()
{
    if (list.spilled || !list.spill_name.empty())
        file_list_free();
    list = FileListState{};
}

void file_list_add(const char* mask)
{
    size_t n = strlen(mask);
    if (n > MAX_NAME)
        refuse_long_name(mask);
    if (is_literal_mask(mask)) {
        // Never the early stop of extraction: an archive may hold one name twice.
        list.lettered = true;
    } else {
        if (has_wild(mask))
            list.wild = true;
        if (has_letter(mask))
            list.lettered = true;
    }
    if (!list.spilled && list.area.size() + n + 1 <= file_list_area_size()) {
        list.area.insert(list.area.end(), mask, mask + n + 1);
    } else {
        file_list_spill();
        char record[RECORD_SIZE] = {};
        memcpy(record, mask, n);
        spill_write_at(list.count, record, 1);
        list.cache_count = 0;
    }
    list.count++;
}

void file_list_spill()
{
    if (list.spilled)
        return;
    std::string name;
    int h = create_temp(name, temp_directory);
    list.spill_name = name;
    list.spill_handle = h;
    handle_slots[SLOT_SPILL] = h;
    host_handle_info(h, list.spill_identity);
    list.spill_position = 0;
    list.spilled = true;
    // Every mask so far becomes a record, in order.
    std::vector<char> records(size_t(list.count) * RECORD_SIZE, 0);
    size_t off = 0;
    for (uint32_t i = 0; i < list.count; i++) {
        size_t len = strlen(list.area.data() + off);
        memcpy(records.data() + size_t(i) * RECORD_SIZE, list.area.data() + off, len);
        off += len + 1;
    }
    if (!records.empty())
        spill_write_at(0, records.data(), list.count);
    list.area.clear();
    list.area.shrink_to_fit();
    list.read_offset = 0;
    list.cache_count = 0;
}

void file_list_rewind()
{
    list.read_index = 0;
    list.read_offset = 0;
}

int file_list_next()
{
    ListCursor c{list.read_index, list.read_offset};
    if (!read_mask(c, current_mask))
        return 0;
    list.read_index = c.index;
    list.read_offset = c.offset;
    return 1;
}

void file_list_free()
{
    if (!list.spill_name.empty()) {
        if (spill_handle_open())
            host_close(list.spill_handle);
        if (handle_slots[SLOT_SPILL] == list.spill_handle)
            handle_slots[SLOT_SPILL] = 0;
        host_remove(list.spill_name);
    }
    list = FileListState{};
}

uint32_t file_list_count() { return list.count; }
bool file_list_has_wildcards() { return list.wild; }
bool file_list_spilled() { return list.spilled; }
std::string file_list_spill_name() { return list.spilled ? list.spill_name : std::string(); }

void read_list_file(const char* path, void (*add)(const char*), bool nested) { read_list(path, add, nested); }

namespace {
// Paths equal byte for byte, `/` and `\` being one separator.
bool same_path_bytes(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i] == '/' ? '\\' : a[i], y = b[i] == '/' ? '\\' : b[i];
        if (x != y)
            return false;
    }
    return true;
}
} // namespace

int matches_name(const char* name, int mode)
{
    if (list.count == 0 || is_excluded(name))
        return 0;
    NameParts f = split_name(name);
    ListCursor c;
    char mask[RECORD_SIZE];
    while (read_mask(c, mask)) {
        if (is_literal_mask(mask)) {
            if (same_path_bytes(mask + 1, name))
                return 1;
            continue;
        }
        if (!match_wildcard(mask, name, 0))
            continue;
        NameParts m = split_name(mask);
        if (mode == 1 && m.dir.empty())
            return 1;
        if (equal_nocase(m.dir, f.dir))
            return 1;
        // DIR\*.* also selects the files below DIR.
        if (has_wild(mask) && starts_nocase(m.dir, f.dir))
            return 1;
    }
    return 0;
}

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
        read_list_file(mask_or_list + 1, add_one_exclude, true);
    else
        add_one_exclude(mask_or_list);
}

uint32_t exclude_count() { return uint32_t(exclude_list.size()); }

int all_named_found()
{
    // A name with a letter also selects the names that differ from it only in case, which
    // may come later in the archive: only names without letters can all be found early.
    if (list.wild || list.lettered)
        return 0;
    list.found++;
    return list.found >= list.count ? 1 : 0;
}

void reset_found_count() { list.found = 0; }

// ---- ArchiveNameList -------------------------------------------------------------------------

void expand_archive_names()
{
    archive_names.clear();
    archive_names_bytes = 0;
    const char* np = name_part(archive_name);
    std::string dir(archive_name, size_t(np - archive_name));
    std::string mask = np;
    bool recursive = options.recurse && !shell_mode;
    bool plain = !recursive && !has_wild(mask);
    // The directory searched is known by its identity, so that a walk through links never
    // enters it twice. A plain name is no search; it is still looked up where injected
    // faults count the look-ups.
    bool counted = host_faults_set();
    std::vector<HostFileInfo> inside;
    HostFileInfo top;
    if ((!plain || counted) && host_file_info(dir.empty() ? std::string(".") : dir, top) == 0)
        inside.push_back(top);
    if (plain) {
        // A plain name keeps the spelling it was given when it exists: a file of that
        // spelling, or else one the search finds in another case.
        HostFind find;
        HostFindEntry e;
        if ((!counted && host_is_regular_file(archive_name)) ||
            host_find_first(archive_name, ATTR_HIDDEN | ATTR_SYSTEM, find, e) == 0)
            push_archive_name(archive_name);
    } else {
        search_archives(dir, mask.c_str(), recursive, inside);
    }
    archive_names_total = uint32_t(archive_names.size());
}

int next_archive_name()
{
    if (archive_names.empty())
        return 0;
    const std::string& name = archive_names.back();
    snprintf(archive_name, sizeof archive_name, "%s", name.c_str());
    archive_names_bytes -= name.size() + 1;
    archive_names.pop_back();
    return 1;
}

uint32_t archive_names_found() { return archive_names_total; }

uint32_t top_lists_bytes()
{
    uint64_t t = top_bytes();
    return t > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(t);
}

// ---- Scan ------------------------------------------------------------------------------------

int covered_by_earlier_mask(const char* path)
{
    if (shell_mode || list.read_index < 2)
        return 0;
    uint32_t current = list.read_index - 1;  // the mask being scanned
    std::string_view p(path);
    char first = char(upper(uint8_t(*name_part(path))));
    char drive = drive_of(p);
    std::string_view p_rest = p;
    if (p_rest.size() >= 2 && p_rest[1] == ':')
        p_rest.remove_prefix(2);
    if (!p_rest.empty() && p_rest[0] == '\\')
        p_rest.remove_prefix(1);
    ListCursor c;
    char mask[RECORD_SIZE];
    char whole[RECORD_SIZE + 4];
    for (uint32_t k = 0; k < current && read_mask(c, mask); k++) {
        // A mask that ends in a directory selects all of it, as the scan reads it.
        strcpy(whole, mask);
        if (*name_part(mask) == 0)
            strcat(whole, "*.*");
        char m0 = char(upper(uint8_t(*name_part(whole))));
        bool same_drive = drive_of(whole) == drive;
        int mode = options.recurse ? 2 : 1;
        if ((m0 == '*' || m0 == '?' || m0 == first) && same_drive && match_wildcard(whole, path, mode))
            return 1;
        // A mask without wildcards was also read as a directory (its second scan): what
        // that scan took is covered as well.
        if (same_drive && !has_wild(mask) && *name_part(mask) != 0 && strlen(mask) + 4 < sizeof whole) {
            strcpy(whole, mask);
            strcat(whole, "\\*.*");
            if (match_wildcard(whole, path, mode))
                return 1;
        }
        if (options.recurse) {
            // A mask that named a directory covers what lies below it.
            std::string_view m(mask);
            if (m.size() >= 2 && m[1] == ':')
                m.remove_prefix(2);
            if (!m.empty() && m[0] == '\\')
                m.remove_prefix(1);
            if (!m.empty() && starts_nocase(m, p_rest) &&
                (m.back() == '\\' || (p_rest.size() > m.size() && p_rest[m.size()] == '\\')))
                return 1;
        }
    }
    return 0;
}

void scan_files()
{
    scan = ScanState{};
    scan.have_archive = archive_name[0] && host_file_info(archive_name, scan.archive) == 0;
    FileTable.clear();
    DirTable.clear();
    scan_total_size = 0;
    scan_failures = 0;
    uint64_t w = host_work_area_size();
    scan.top = std::min<uint64_t>(DIR_TABLE_TOP + work_beyond_dos(w), available_memory());

    if (options.labels) {
        std::string label;
        char drive = options.label_drive ? options.label_drive : host_current_drive();
        if (host_volume_label(drive, label)) {
            check_table_room(FILE_ENTRY_BYTES + 2);
            DirTable.push_back(DirEntry{"", 0});
            scan.dir_bytes += 2;
            scan.dirs.emplace("", 0);
            add_file_entry(label, 0, ATTR_LABEL, 0, 0);
        }
    }

    file_list_rewind();
    while (file_list_next()) {
        std::string mask = current_mask;
        if (is_literal_mask(mask.c_str())) {
            // The name alone; a directory of that name with all it holds.
            mask.erase(0, 1);
            bool is_dir = !mask.empty() && host_is_directory(mask);
            exact_scan = true;
            scan_mask(mask, false, is_dir);
            exact_scan = false;
            if (is_dir)
                scan_mask(mask + "\\*.*", true);
            continue;
        }
        bool wild = has_wild(mask);
        // A mask without wildcards may name a directory: its contents are added too. A
        // directory that exists under that name is the one meant: with -r it is that
        // tree, and nothing of that name elsewhere in the tree is taken.
        bool names_dir = !wild && !mask.empty() && mask.back() != '\\' && mask.back() != ':';
        scan_mask(mask, wild, names_dir && host_is_directory(mask));
        if (names_dir)
            scan_mask(mask + "\\*.*", true);
    }
    scan.inside.clear();
    scan.dirs.clear();
    file_list_free();
}

std::string scan_entry_path(const FileEntry& entry)
{
    return entry.dir_index < DirTable.size() ? DirTable[entry.dir_index].path + entry.name : entry.name;
}

std::string relative_components(std::string_view path)
{
    std::string p(path);
    size_t colon = p.find(':');
    if (colon != std::string::npos)
        p = p.substr(colon + 1);
    std::string out;
    size_t pos = 0;
    while (pos <= p.size()) {
        // `/` separates directories on this host as `\` does, in stored names too.
        size_t end = p.find_first_of("\\/", pos);
        if (end == std::string::npos)
            end = p.size();
        std::string_view comp(p.data() + pos, end - pos);
        if (!comp.empty() && comp != "." && comp != "..") {
            if (!out.empty())
                out += '\\';
            out.append(comp);
        }
        pos = end + 1;
    }
    return out;
}

std::string stored_name(const std::string& disk_path, size_t mask_part)
{
    std::string p = disk_path;
    if (options.path_mode == 1)
        p = name_part(p.c_str());
    else if (options.path_mode == 2)
        p = p.substr(std::min(mask_part, p.size()));
    return relative_components(p);
}

std::string scan_stored_name(const FileEntry& entry)
{
    size_t mask_part = entry.dir_index < DirTable.size() ? DirTable[entry.dir_index].mask_part : 0;
    return stored_name(scan_entry_path(entry), mask_part);
}

bool same_entry_name(std::string_view a, std::string_view b) { return a == b; }

int compare_names_nocase(std::string_view a, std::string_view b)
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        int x = upper(uint8_t(a[i])), y = upper(uint8_t(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return 0;
}

int compare_names(std::string_view a, std::string_view b)
{
    if (int c = compare_names_nocase(a, b))
        return c;
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void reset_name_lists()
{
    file_list_free();
    list.found = 0;
    exclude_list.clear();
    archive_names.clear();
    archive_names_bytes = 0;
    archive_names_total = 0;
    open_list_files.clear();
    FileTable.clear();
    DirTable.clear();
    scan_total_size = 0;
    scan_failures = 0;
}
