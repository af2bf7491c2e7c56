// The file panel: reading, sorting, drawing and the side boxes.
#include "shell/panel.h"
#include "archive/archive.h"
#include "archive/state.h"
#include "commands/commands.h"
#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/state.h"
#include "host/host.h"
#include "host/keyboard.h"
#include "shell/foreign.h"
#include "ui/message.h"
#include "ui/state.h"
#include "ui/toolkit.h"

#include <algorithm>
#include <cstring>

namespace {

// Fills the global panel with the entries of a directory or of one level of the open archive, and
// draws them with the frame, key bar, status line and side boxes. Both readers rebuild panel from
// nothing, set shell_state.count and sort; clamp_cursor then brings the cursor and scroll position
// back into range for draw_panel_rows. Headers of an archive are kept in header_cache, so that
// changing the level needs no new pass over the file. The selection lives in the entry flags, and
// set_selected keeps the counters of shell_state in step with them.
char drive_letter = 'C';

// One header of the open archive as the cache keeps it.
struct CachedHeader {
    std::string name;  // `\` between directories
    uint64_t size = 0;
    uint64_t packed = 0;
    uint32_t ftime = 0;
    uint8_t attr = 0;
    uint16_t flags = 0;  // own format: the file flags (split, encrypted)
    // Filled for own and foreign archives alike, while flags stays 0 for a foreign one.
    bool encrypted = false;
};
std::vector<CachedHeader> header_cache;
// Kept apart from header_cache because an archive without entries gives an empty cache that is
// still valid. It is set after a read that did not overflow the panel.
bool cache_valid = false;

uint32_t panel_capacity()
{
    // Entries are 32 bytes in the work area; the host's work area lifts the DOS limit of
    // 4000 entries with it.
    return std::max<uint32_t>(host_work_area_size() / 32, 16);
}

bool ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

// Stores at most ten characters and no terminator; draw_row reads them as five pairs. A shorter
// text leaves the rest of the field as it was.
void set_date(PanelEntry& e, uint32_t ftime)
{
    std::string d = format_file_date(ftime);
    memcpy(e.date, d.data(), std::min<size_t>(10, d.size()));
}

// Masking with 0x3F drops the two top bits, so a digit carrying a mark there still counts: 0xB3
// becomes 0x33, the digit 3. The blanks, stars and dashes of the way-back entries stay below '0'
// and fail the test.
bool date_is_digits(const PanelEntry& e)
{
    char c = char(e.date[0] & 0x3F);
    return c >= '0' && c <= '9';
}

// Must run after name and flags are set, since shown is made from both; sorting and drawing then
// work on shown.
void finish_entry(PanelEntry& e) { e.shown = panel_display_name(e.name, e.flags); }

void limit_warning()
{
    timed_message_box(gb("警告!!!"), gb("%^%#e没有足够的内存去处理所有的文件        \n"), 4, 1000);
}

// ---- Archive reading -----------------------------------------------------------------------

ForeignListing foreign;
// A read of the own format: the next header, or false at the end.
bool next_own_header(CachedHeader& h)
{
    if (read_block(BLOCK_FILE) <= 0)
        return false;
    // Choice 1 goes on with the header as it was read; another answer ends the program with the
    // damage code.
    if (archive_info.file_damaged) {
        dialog(4, gb("警告!!!"), {gb("%^%#r文件头已经被破坏了!还继续吗 ? "), gb("_是 _不")});
        if (last_choice != 1)
            fatal_exit(ERR_DAMAGED, EXIT_CRC);
    }
    const FileHeader& f = archive_info.file;
    // The caller moves h into its list and passes it in again, so each field is first set back to
    // its default.
    h = CachedHeader{};
    h.name = archive_info.name;
    for (auto& c : h.name)
        if (c == '/')
            c = '\\';
    h.size = f.unp_size;
    h.packed = f.pack_size;
    h.ftime = f.ftime;
    h.attr = uint8_t(f.attr & 0x3F);
    h.flags = f.head_flags;
    // The directory mark is one value of the dictionary bits. It is turned into the DOS bit 0x10
    // here, so later code can test that bit for own and foreign archives alike.
    if ((f.head_flags & FILE_DICT_MASK) == FILE_DIRECTORY)
        h.attr |= 0x10;
    h.encrypted = (f.head_flags & FILE_ENCRYPTED) != 0;
    // Keeps the largest dictionary seen, leaving out values above 0x80. draw_archive_info_box
    // turns 0x80 into 64 << 4 = 1024 Kb.
    int dict = f.head_flags & FILE_DICT_MASK;
    if (dict <= 0x80 && dict > archive_stats.dictionary)
        archive_stats.dictionary = dict;
    // -2 stands for no host seen yet and -1 for several different ones, which the info box shows
    // as "Many".
    if (archive_stats.host == -2)
        archive_stats.host = f.host_os;
    else if (archive_stats.host != f.host_os)
        archive_stats.host = -1;
    if (archive_info.format == 2 && f.unp_ver > archive_stats.version)
        archive_stats.version = f.unp_ver;
    if (f.head_flags & FILE_COMMENT)
        archive_stats.file_comment = true;
    // Jumps over the packed data: the next read_block expects the file to stand at the following
    // header.
    seek_or_die(archive_info.handle, archive_info.next_block, SEEK_SET);
    return true;
}

// Fills the same CachedHeader as next_own_header, so the listing code need not know the archive
// type. The flags stay 0, which means a foreign entry is not taken for a split file. A host of -2
// in the header leaves the host statistics unchanged.
bool next_foreign_header(CachedHeader& h)
{
    ForeignHeader f;
    if (!foreign_next(foreign, f))
        return false;
    h = CachedHeader{};
    h.name = f.name;
    h.size = f.size;
    h.packed = f.packed;
    h.ftime = f.ftime;
    h.attr = f.attr;
    h.encrypted = f.encrypted;
    if (f.version > archive_stats.version)
        archive_stats.version = f.version;
    if (f.comment)
        archive_stats.file_comment = true;
    if (f.host != -2) {
        if (archive_stats.host == -2)
            archive_stats.host = f.host;
        else if (archive_stats.host != f.host)
            archive_stats.host = -1;
    }
    return true;
}

bool names_equal_nocase(std::string_view a, std::string_view b)
{
    // Equal lengths are checked first, so the loop can index both texts with i.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (upper_key(uint8_t(a[i])) != upper_key(uint8_t(b[i])))
            return false;
    return true;
}

// The entries of one level: a name below the path, cut at its next `\`. Directory names
// seen are looked up in a set: a level of many entries is read in one pass.
struct LevelBuilder {
    std::vector<std::string> dirs_seen;  // sorted
    bool has_dir(const std::string& n) const { return std::binary_search(dirs_seen.begin(), dirs_seen.end(), n); }
    // Inserting at the lower bound keeps the list sorted, which the binary search in has_dir
    // relies on. add_to_level asks has_dir first, so no name is stored twice.
    void add_dir(const std::string& n) { dirs_seen.insert(std::lower_bound(dirs_seen.begin(), dirs_seen.end(), n), n); }
};

// Turns a header into at most one panel entry of the current level. With the path "A\B", the name
// "A\B\C\x.txt" leaves "C\x.txt" and gives the directory C, while "A\B\y.txt" gives the file
// y.txt. Names outside the path are passed over, and full is set when the panel has no room.
void add_to_level(const CachedHeader& h, LevelBuilder& level, bool& full)
{
    const std::string& path = shell_state.archive_path;
    size_t p = path.size();
    if (h.name.size() <= p || h.name.compare(0, p, path) != 0)
        return;
    // The path must end at a whole component: "AB\x" starts with "A" but does not lie below it.
    // The size test above makes index p valid.
    if (p && h.name[p] != '\\')
        return;
    std::string rest = h.name.substr(p ? p + 1 : 0);
    // Nothing is left when the name is the path with a closing backslash, which is no entry of
    // this level.
    if (rest.empty())
        return;
    if (panel.size() >= panel_capacity()) {
        full = true;
        return;
    }
    size_t cut = rest.find('\\');
    PanelEntry e;
    if (cut != std::string::npos) {
        rest.resize(cut);
        // A doubled or leading backslash gives an empty component, which is dropped. A directory
        // already listed is not added again.
        if (rest.empty() || level.has_dir(rest))
            return;
        level.add_dir(rest);
        e.name = rest;
        e.flags = 0x10;
        // Later headers below the same directory return above, so the first one met decides the
        // date shown, be it a file deeper down.
        set_date(e, h.ftime);
    } else if (h.attr & 0x10) {
        if (level.has_dir(rest))
            return;
        level.add_dir(rest);
        e.name = rest;
        e.flags = 0x10;
        set_date(e, h.ftime);
    } else {
        e.name = rest;
        // Just the six DOS attribute bits are taken over, because the marks for encrypted and
        // selected entries share this byte.
        e.flags = uint8_t(h.attr & 0x3F) | (h.encrypted ? ENTRY_ENCRYPTED : 0);
        e.size = h.size;
        e.packed = h.packed;
        set_date(e, h.ftime);
        // The split marks are added to the first date character, so this has to follow set_date,
        // which would overwrite them.
        if (h.flags & 0x01)
            e.date[0] = char(e.date[0] | DATE_SPLIT_BEFORE);
        if (h.flags & 0x02)
            e.date[0] = char(uint8_t(e.date[0]) | DATE_SPLIT_AFTER);
    }
    finish_entry(e);
    panel.push_back(std::move(e));
}

// Fits ten cells: 9999999999 is still printed in full, while 10000000000 becomes 9765625 with a K,
// padded to nine digits' width.
std::string size_cells(uint64_t v)
{
    char buf[32];
    if (v < 10000000000ull)
        snprintf(buf, sizeof buf, "%10llu", static_cast<unsigned long long>(v));
    else
        snprintf(buf, sizeof buf, "%9lluK", static_cast<unsigned long long>(v / 1024));
    return buf;
}

// The high four bits are the background and the low four the text colour. In monochrome a selected
// entry under the cursor looks like an unselected one there, 0x70, and the check mark of draw_row
// tells them apart.
uint8_t row_attr(bool selected, bool cursor)
{
    bool colour = color_on;
    if (selected && cursor)
        return colour ? 0x3E : monochrome ? 0x70 : 0x7F;
    if (cursor)
        return colour ? 0x30 : 0x70;
    if (selected)
        return colour ? 0x1E : 0x0F;
    return colour ? 0x1B : 0x07;
}

void put_cells(const std::string& s, uint8_t attr)
{
    for (char c : s)
        screen_put(video_cell(uint8_t(c), attr));
}

void put_graphic(int ch, uint8_t attr) { screen_put(pc_glyph(ch, attr)); }

// The cells must meet the column lines of the frame. From column 2, two marks and 12 name cells
// end at 15 with a line at 16, and ten size cells end at 26 with a line at 27. A change of width
// here needs the same change in the column lists of draw_directory_frame and draw_archive_frame.
void draw_row(int32_t index, int row, bool cursor)
{
    const PanelEntry& e = panel[size_t(index)];
    bool arc = shell_state.archive_mode;
    uint8_t a = row_attr(e.flags & ENTRY_SELECTED, cursor);
    screen_goto(2, row);
    if (e.flags & ENTRY_SELECTED)
        put_graphic(0xFB, a);
    else
        put_cells(" ", a);
    put_cells((e.flags & ENTRY_ENCRYPTED) ? "*" : " ", a);
    std::string cells = panel_name_cells(e);
    for (size_t i = 0; i < cells.size(); i++) {
        uint8_t c = uint8_t(cells[i]);
        // Control codes have glyphs but would not print as text. Byte 0xB0 is the hidden mark just
        // in cell 8 of a hidden name; elsewhere it may be half of a GB2312 character and is put
        // out as text.
        if (c < 0x20 || c == 0x7F || (c == 0xB0 && i == 8 && (e.flags & ATTR_HIDDEN) && e.name[0] != '.'))
            put_graphic(c, a);
        else
            screen_put(video_cell(c, a));
    }
    put_graphic(0xB3, a);
    // read_archive_listing fills the date of its first entry with stars at the archive's root and
    // with dashes below it, and these characters serve as the mark here. In a directory the name
    // ".." is enough.
    bool way_back = e.date[0] == '*' || e.date[0] == '-' || (!arc && e.name == "..");
    if (e.name == ".." && way_back) {
        put_graphic(0x10, a);
        put_cells(gb("上级目录"), a);
        put_graphic(0x11, a);
    } else if (way_back) {
        put_cells("          ", a);
    } else if (entry_is_directory(e)) {
        put_graphic(0x10, a);
        put_cells(gb("下级目录"), a);
        put_graphic(0x11, a);
    } else {
        put_cells(size_cells(e.size), a);
    }
    put_graphic(0xB3, a);
    if (arc) {
        // Two cells show the arrows for a file that began in an earlier volume or goes on in a
        // later one. They are blank otherwise, so that the packed size starts at column 30 on each
        // row.
        if (uint8_t(e.date[0]) & DATE_SPLIT_BEFORE && date_is_digits(e))
            put_graphic(0x11, a);
        else
            put_cells(" ", a);
        if (uint8_t(e.date[0]) & DATE_SPLIT_AFTER && date_is_digits(e))
            put_graphic(0x10, a);
        else
            put_cells(" ", a);
        if (entry_is_directory(e) || way_back)
            put_cells("          ", a);
        else
            put_cells(size_cells(e.packed), a);
        put_graphic(0xB3, a);
    }
    // The ten characters are split into pairs: 0123456789 is printed as 01-23-45 and 67:89. The
    // mask takes off the split marks before printing.
    if (date_is_digits(e)) {
        char d[10];
        for (int i = 0; i < 10; i++)
            d[i] = char(e.date[i] & 0x3F);
        char buf[16];
        snprintf(buf, sizeof buf, "%c%c-%c%c-%c%c", d[0], d[1], d[2], d[3], d[4], d[5]);
        put_cells(buf, a);
        put_graphic(0xB3, a);
        snprintf(buf, sizeof buf, "%c%c:%c%c", d[6], d[7], d[8], d[9]);
        put_cells(buf, a);
    } else {
        // Eight and five blanks replace the date and time, so the line between them stays in its
        // column.
        put_cells("        ", a);
        put_graphic(0xB3, a);
        put_cells("     ", a);
    }
}

void clear_cells(int left, int right, int top, int bottom, uint8_t attr)
{
    for (int r = top; r <= bottom; r++) {
        screen_goto(left, r);
        screen_fill(video_cell(' ', attr), right - left + 1);
    }
}

void draw_frame_common(const int* columns, int n)
{
    int R = screen_rows;
    // The frame ends one row above the bottom, which is left to the key bar. With separators on
    // rows 3 and R - 3, entries have rows 4 to R - 4, 18 of them on 25 rows, and the status line
    // has row R - 2.
    draw_frame(1, 1, 80, R - 1, 11, 1, true);
    bool g = set_pc_graphics(true);
    for (int row : {3, R - 3}) {
        message_printf("%~%`", 11, 1, 1, row);
        std::string line;
        line += char(0xC7);
        line.append(78, char(0xC4));
        line += char(0xB6);
        message_printf("%s", program_text(line.c_str()));
    }
    set_pc_graphics(g);
    uint8_t a = color_on ? 0x1B : 0x07;
    for (int i = 0; i < n; i++) {
        for (int r = 4; r <= R - 4; r++) {
            screen_goto(columns[i], r);
            put_graphic(0xB3, a);
        }
        // The ends of a column line are drawn over the separators as tees, so this must come after
        // the separators.
        screen_goto(columns[i], 3);
        put_graphic(0xC2, a);
        screen_goto(columns[i], R - 3);
        put_graphic(0xC1, a);
    }
}

// Labels in these four tables are six cells wide, a Chinese character counting as two, because
// draw_key_bar cuts or pads to six.
const char* const dir_labels[10] = {"帮  助", "压  缩", "显  示", "更  新", "分  卷", "移  动", "追  加", "删  除", "配  置", "退  出"};
const char* const dir_alt_labels[10] = {"      ", "紧密  ", "显示..", "自解  ", "自解卷", "紧密卷", "紧自卷", "修复  ", "自紧卷", "      "};
const char* const arc_labels[10] = {"帮  助", "测  试", "显  示", "展  开", "注  释", "释  放", "自解  ", "删  除", "配  置", "退  出"};
const char* const arc_alt_labels[10] = {"      ", "      ", "显示..", "释放到", "注释文", "加记录", "锁定  ", "      ", "      ", "      "};

// Text from outside the program cut at its start to fit the columns ("..." and the end).
std::string fit_columns(const std::string& text, int columns)
{
    // At least one column must be left beside the three dots.
    if (columns < 4)
        columns = 4;
    if (int(host_text_columns(text)) <= columns)
        return text;
    size_t start = 0;
    // Drops one whole character at a time, skipping UTF-8 continuation bytes so that the rest does
    // not start inside a character. "abcdefghij" in 8 columns has 5 left for text and becomes
    // "...fghij".
    while (start < text.size() && int(host_text_columns(std::string_view(text).substr(start))) > columns - 3) {
        start++;
        while (start < text.size() && (uint8_t(text[start]) & 0xC0) == 0x80)
            start++;
    }
    return "..." + text.substr(start);
}

// A path that ends in a separator gives an empty string; propose_archive_name has a fixed name for
// that case.
std::string last_component(const std::string& dir)
{
    size_t s = dir.find_last_of("/\\:");
    return s == std::string::npos ? dir : dir.substr(s + 1);
}

const char* yes_no(bool on) { return on ? gb("允许使用  ") : gb("禁止使用  "); }

} // namespace

// ---- Globals ---------------------------------------------------------------------------------

std::vector<PanelEntry> panel;
ArchiveStats archive_stats;
// One bit for each panel entry by index, the highest bit first. It fits the panel just as long as
// the entries keep their order between save_selection and restore_selection.
std::vector<uint8_t> selection_bitmap;

char panel_drive() { return drive_letter; }
void set_panel_drive(char drive) { drive_letter = char(upper_key(uint8_t(drive))); }

// The current directory relative to the drive's root, without a leading slash and empty at the
// root itself. With the root /mnt/d, the directory /mnt/d/work gives "work". A directory outside
// that root is given from the system root instead.
std::string panel_directory()
{
    std::string cwd = host_current_directory();
    std::string root = host_drive_root(drive_letter);
    if (root.empty())
        root = "/";
    // Closing slashes go so that the comparison below ends at a component border; a lone "/" is
    // kept.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (root == "/")
        return cwd.size() > 1 ? cwd.substr(1) : std::string();
    // The character after the root must be a slash or the end, or /mnt/data would pass as lying
    // below /mnt/d.
    if (cwd.compare(0, root.size(), root) == 0 && (cwd.size() == root.size() || cwd[root.size()] == '/'))
        return cwd.size() > root.size() ? cwd.substr(root.size() + 1) : std::string();
    return cwd.size() > 1 ? cwd.substr(1) : std::string();
}

bool panel_at_root() { return panel_directory().empty(); }

int panel_foreign_type() { return archive_info.foreign; }

// archive_stats is left alone: the next listing reads the headers again but recounts the sums only
// when called with full equal to 1.
void invalidate_header_cache()
{
    cache_valid = false;
    header_cache.clear();
    header_cache.shrink_to_fit();
}

std::string panel_display_name(const std::string& name, uint8_t attr)
{
    std::string s = name;
    if (attr & 0x10) {
        for (auto& c : s)
            if (ascii_lower(c))
                c = char(c - 32);
    } else {
        for (auto& c : s)
            if (ascii_upper(c))
                c = char(c + 32);
        if ((attr & ATTR_SYSTEM) && !s.empty() && ascii_lower(s[0]))
            s[0] = char(s[0] - 32);
    }
    return gb2312_shown(s);
}

// Gives 12 cells: eight for the name, one for the hidden mark and three for the extension, so
// "readme.txt" becomes "readme", three blanks and "txt". Names that do not fit this form are shown
// as they are up to 12 bytes, and longer ones are cut and closed with "}".
std::string panel_name_cells(const PanelEntry& e)
{
    // GB2312 pairs are never cut: a cut keeps whole characters.
    auto cut = [](const std::string& s, size_t width) {
        size_t i = 0;
        while (i < s.size()) {
            // A byte from 0xA1 up starts a two-byte character; a single one at the very end counts
            // as one byte.
            size_t len = uint8_t(s[i]) >= 0xA1 && i + 1 < s.size() ? 2 : 1;
            if (i + len > width)
                break;
            i += len;
        }
        return s.substr(0, i);
    };
    const std::string& s = e.shown;
    std::string out;
    size_t dot = s.rfind('.');
    bool is_way = e.date[0] == '*' || e.date[0] == '-';
    if (!is_way && s[0] != '.' && dot != std::string::npos && dot <= 8 && s.size() - dot - 1 <= 3) {
        out = s.substr(0, dot);
        // The test for a dot at position 8 or less keeps this subtraction from going below zero.
        out.append(8 - out.size(), ' ');
        out += (e.flags & ATTR_HIDDEN) ? char(0xB0) : ' ';
        out += s.substr(dot + 1);
    } else if (!is_way && s[0] != '.' && dot == std::string::npos && s.size() <= 8) {
        out = s;
        if (e.flags & ATTR_HIDDEN) {
            out.append(8 - out.size(), ' ');
            out += char(0xB0);
        }
    } else if (s.size() <= 12) {
        out = s;
    } else {
        // When a pair would cross byte 11 the cut keeps ten bytes, and the padding below makes up
        // the missing cell.
        out = cut(s, 11) + "}";
    }
    if (out.size() < 12)
        out.append(12 - out.size(), ' ');
    return out;
}

// In an archive entry 0 is the way back at each level, because read_archive_listing puts it there
// first. In a directory it exists only below the root and is known by its blank date.
bool is_way_back(int32_t index)
{
    if (index != 0 || panel.empty())
        return false;
    const PanelEntry& e = panel[0];
    if (shell_state.archive_mode)
        return true;
    return e.name == ".." && e.date[0] == ' ';
}

bool entry_is_directory(const PanelEntry& e) { return (e.flags & 0x10) != 0; }

// Directories come before files in each order. Equal shown names are told apart by the exact name,
// since "A.txt" and "a.txt" look alike in the panel but are different files.
int compare_entries(const PanelEntry& a, const PanelEntry& b)
{
    bool da = entry_is_directory(a), db = entry_is_directory(b);
    if (da != db)
        return da ? -1 : 1;
    int c = 0;
    auto by_name = [&]() {
        int r = a.shown.compare(b.shown);
        if (r == 0)
            r = a.name.compare(b.name);
        return r;
    };
    switch (options.panel_sort) {
    case 2: {
        size_t xa = a.shown.rfind('.'), xb = b.shown.rfind('.');
        // A dot in first place does not start an extension, so ".profile" sorts with the names
        // that have none, ahead of the others.
        bool na = xa == std::string::npos || xa == 0, nb = xb == std::string::npos || xb == 0;
        if (na != nb)
            return na ? -1 : 1;
        if (!na)
            c = a.shown.compare(xa + 1, std::string::npos, b.shown, xb + 1, std::string::npos);
        if (c == 0)
            c = by_name();
        break;
    }
    case 3:
        // Larger files come first; equal sizes fall back to the name.
        if (a.size != b.size)
            return a.size > b.size ? -1 : 1;
        c = by_name();
        break;
    default:
        c = by_name();
        break;
    }
    return c;
}

void sort_panel()
{
    if (panel.size() < 2 || options.panel_sort == 0)
        return;
    // The way back stays at index 0, where is_way_back looks for it, and just the entries after it
    // are sorted. Sorting moves entries, so an index or selection bitmap taken earlier no longer
    // fits.
    auto first = panel.begin() + (is_way_back(0) ? 1 : 0);
    std::sort(first, panel.end(), [](const PanelEntry& a, const PanelEntry& b) { return compare_entries(a, b) < 0; });
}

// Returns the first match in panel order or -1, comparing the exact name and not the shown one. An
// empty prefix matches entry 0 if there is one.
int32_t panel_find_prefix(const std::string& name)
{
    for (size_t i = 0; i < panel.size(); i++)
        if (panel[i].name.size() >= name.size() && names_equal_nocase(std::string_view(panel[i].name).substr(0, name.size()), name))
            return int32_t(i);
    return -1;
}

// Resets the counters alone and leaves the selected marks in the entries. Neither reader calls it,
// so the caller has to when the panel is rebuilt.
void clear_selection_counters()
{
    shell_state.selected = 0;
    shell_state.selected_dirs = 0;
    shell_state.selected_size = 0;
}

void read_directory()
{
    panel.clear();
    shell_state.count = 0;
    std::string cwd = host_current_directory();
    // Without a current directory the panel stays empty, without even a way back.
    if (cwd.empty()) {
        shell_state.cursor = shell_state.top = 0;
        return;
    }
    bool at_root = panel_at_root();
    uint8_t mask = options.attr_mask;
    // Directories are always searched for, hidden and system entries if the mask asks for them.
    // The archive and read-only bits are filtered in the loop below.
    int search = 0x10 | (mask & (0x02 | 0x04));
    HostFind find;
    HostFindEntry f;
    bool full = false;
    if (!at_root) {
        PanelEntry up;
        up.name = "..";
        up.flags = 0x10;
        // The blank date is what is_way_back tests, and it makes draw_row leave the date and time
        // empty.
        memset(up.date, ' ', sizeof up.date);
        finish_entry(up);
        panel.push_back(std::move(up));
    }
    uint32_t cap = panel_capacity();
    for (int r = host_find_first("*.*", search, find, f); r == 0; r = host_find_next(find, f)) {
        // The way up was already added above, so the host's own dot entries would double it.
        if (f.name == "." || f.name == "..")
            continue;
        if ((f.attr & 0x20) && !(mask & 0x20))
            continue;
        if ((f.attr & 0x01) && !(mask & 0x01))
            continue;
        if (panel.size() >= cap) {
            full = true;
            break;
        }
        PanelEntry e;
        e.name = f.name;
        // Size 0 keeps directories out of the byte sum that set_selected builds.
        e.size = (f.attr & 0x10) ? 0 : f.size;
        e.flags = uint8_t(f.attr & 0x3F);
        set_date(e, f.dos_time);
        finish_entry(e);
        panel.push_back(std::move(e));
    }
    if (full)
        limit_warning();
    // The cursor is not moved here and may lie past the new end until clamp_cursor has run.
    shell_state.count = int32_t(panel.size());
    sort_panel();
}

// Lists the level named by shell_state.archive_path. With full equal to 1 the statistics are
// reset, the cache is dropped and the headers are read and counted afresh; with another value the
// cache is used if valid, and else the headers are read again without recounting. The way back is
// added first in each case.
void read_archive_listing(int full)
{
    panel.clear();
    PanelEntry back;
    if (shell_state.archive_path.empty()) {
        back.name = gb("< 返回 >");
        memset(back.date, '*', sizeof back.date);
    } else {
        back.name = "..";
        memset(back.date, '-', sizeof back.date);
    }
    back.flags = 0x10;
    // Set directly and not through finish_entry, so the case change and gb2312_shown do not touch
    // this fixed text.
    back.shown = back.name;
    panel.push_back(std::move(back));
    if (full == 1) {
        archive_stats = ArchiveStats{};
        archive_stats.main_flags = archive_info.foreign ? 0 : archive_info.main_flags;
        invalidate_header_cache();
    }
    LevelBuilder level;
    bool limit = false;
    if (cache_valid) {
        for (const auto& h : header_cache)
            add_to_level(h, level, limit);
    } else {
        int type = archive_info.foreign;
        bool started = true;
        if (type) {
            foreign_on_handle(foreign, type, archive_info.handle);
            started = foreign_start(foreign);
        } else {
            // The first file header lies behind the self-extracting part, seven more bytes in
            // format 2, and the main header. With no such part and a main header of 13 bytes,
            // format 2 starts at 0 + 7 + 13 = 20.
            seek_or_die(archive_info.handle,
                        int64_t(archive_info.sfx_offset) + (archive_info.format == 2 ? 7 : 0) + archive_info.main_head_size,
                        SEEK_SET);
        }
        uint32_t start = clock_ms();
        bool box = false;
        long headers = 0;
        CachedHeader h;
        // Headers are gathered apart from the cache, so a read that stops halfway leaves no
        // partial cache behind.
        std::vector<CachedHeader> fresh;
        while (started && (type ? next_foreign_header(h) : next_own_header(h))) {
            if (archive_stats.host == -2 && !type)
                archive_stats.host = 0;
            // The clock is looked at on every eighth header, and the box appears after more than a
            // second, so short reads do not flash it.
            if (++headers % 8 == 0 && clock_ms() - start > 1000) {
                if (!box) {
                    save_screen();
                    centred_box(24, 4, 7, "");
                    message_printf(gb("%^%#r 正在读压缩包  \n"));
                    message_printf(gb("%^%#r  请稍候   \n"));
                    box = true;
                }
                message_printf(gb("%^%`%#r%4ld 文件 "), 1, 201, long(headers));
            }
            // Sums are built on a full read alone; a repeated pass over the same headers would
            // count them twice.
            if (full == 1) {
                if (!(h.attr & 0x10) && !(h.flags & 0x01))
                    archive_stats.files++;
                if (h.encrypted)
                    archive_stats.encrypted = true;
                // Bit 0x01 marks a file continued from the volume before. Its packed part lies in
                // this archive and is added, but its size is not, nor is it counted as a file.
                archive_stats.total += (h.flags & 0x01) ? 0 : h.size;
                archive_stats.packed += h.packed;
            }
            add_to_level(h, level, limit);
            // Moving h empties its name, so this has to come after add_to_level.
            fresh.push_back(std::move(h));
            if (limit)
                break;
        }
        // For a foreign archive the comment is known after the pass over its headers, so the flag
        // is added here to the 0 set at the start.
        if (type && foreign.archive_comment)
            archive_stats.main_flags |= MAIN_COMMENT;
        if (box) {
            restore_screen();
            // Keys typed while the long read went on are thrown away.
            while (key_waiting() && !input_at_end())
                if (read_key() == KEY_END_OF_INPUT)
                    break;
        }
        // After an overflow the list of headers is incomplete and is thrown away; opening another
        // level then reads the archive again.
        if (!limit) {
            header_cache = std::move(fresh);
            cache_valid = true;
        }
    }
    if (limit)
        limit_warning();
    shell_state.count = int32_t(panel.size());
    sort_panel();
}

// Brings the cursor into the panel and scrolls as little as needed to keep it in view. With 25
// rows, page is 17 for 18 visible entries: a cursor at 30 with top at 5 moves top to 13, which
// shows entries 13 to 30.
void clamp_cursor()
{
    ShellState& s = shell_state;
    int32_t page = screen_rows - 8;
    s.count = int32_t(panel.size());
    if (s.count == 0) {
        s.cursor = s.top = 0;
        return;
    }
    s.cursor = std::clamp(s.cursor, 0, s.count - 1);
    if (s.top > s.cursor)
        s.top = s.cursor;
    if (s.top < s.cursor - page)
        s.top = s.cursor - page;
    if (s.top < 0)
        s.top = 0;
}

void draw_panel_rows()
{
    ShellState& s = shell_state;
    // Just rows that hold an entry are painted. When a list has become shorter, the old rows below
    // it go away by drawing the frame first.
    int32_t n = std::min(s.count - s.top, int32_t(screen_rows - 7));
    if (n < 1)
        return;
    bool shown = mouse_shown;
    // The pointer is taken off while cells change under it and put back only if it was shown
    // before.
    mouse_hide();
    for (int32_t i = 0; i < n; i++)
        draw_row(s.top + i, 4 + i, s.top + i == s.cursor);
    if (shown)
        mouse_show();
    ui_refresh();
}

// Bit i - 1 of the mask blanks the label of key i, so 0x10 blanks F5; its number stays.
void draw_key_bar(const char* const labels[10], unsigned mask)
{
    // Written straight into the cells: the bar ends in the screen's last cell, which must
    // not scroll the screen. Each key takes eight columns (the mouse relies on it): its
    // number in 7 on 0, its label in 0 on 3, a blank in 7 on 0 between two keys.
    screen_goto(1, screen_rows);
    for (int i = 1; i <= 10; i++) {
        const char* label = (mask >> (i - 1)) & 1 ? "      " : gb(labels[i - 1]);
        put_cells(std::to_string(i), 0x07);
        std::string l(label);
        l.resize(6, ' ');
        put_cells(l, color_on ? 0x30 : 0x70);
        // Nine keys take a digit, six label cells and a blank. The tenth has two digits and no
        // blank, so the bar fills 10 * 8 = 80 columns exactly.
        if (i < 10)
            put_cells(" ", 0x07);
    }
    ui_refresh();
}

// Bar 0 draws the frame, title, headings and plain key bar. Another value changes just the bar to
// the Alt labels and leaves the rest of the screen alone.
void draw_directory_frame(int bar)
{
    int R = screen_rows;
    select_window(0);
    if (bar == 0) {
        // Clears the list columns up to 41; the settings box to the right is painted by
        // draw_settings_box.
        clear_cells(2, 41, 4, R - 4, color_on ? 0x1B : 0x07);
        static const int columns[] = {16, 27, 36, 42};
        draw_frame_common(columns, 4);
        std::string dir = fit_columns(panel_directory(), 70);
        message_printf(gb("%`%^%#I %c:\\%s "), 1, 1, panel_drive(), dir);
        message_printf(gb("%#h%`     文件名       大小      日期   时间    %35s"), 2, 2, "");
        draw_key_bar(dir_labels, 0);
    } else {
        draw_key_bar(dir_alt_labels, 0);
    }
}

void draw_archive_frame(int bar)
{
    int R = screen_rows;
    select_window(0);
    int type = archive_info.foreign;
    bool multi = archive_info.main_flags & MAIN_VOLUME;
    if (bar == 0) {
        clear_cells(2, 54, 4, R - 4, color_on ? 0x1B : 0x07);
        static const int columns[] = {16, 27, 40, 49, 55};
        draw_frame_common(columns, 5);
        std::string kind;
        if (type)
            kind = format_message(gb("%s 压缩包 "), {type == 1 ? "ZIP" : type == 2 ? "ARJ" : "LZH"});
        else if (multi && !archive_info.sfx_offset)
            kind = gb("分  卷");
        else if (multi)
            kind = gb("自解分卷包");
        else if (archive_info.sfx_offset)
            kind = gb("自解压缩包 ");
        else
            kind = gb("压缩包 ");
        const std::string& p = shell_state.archive_path;
        std::string name = fit_columns(name_part(archive_name), 30);
        message_printf(gb("%`%^%#I %s %s%s%s "), 1, 1, program_text(kind.c_str()), name,
                       program_text(p.empty() ? "" : " :\\"), fit_columns(p, 60 - int(host_text_columns(name))));
        message_printf(gb("%#h%`   文件名称     文件大小     压缩后      日期   时间    %22s"), 2, 2, "");
        // Blanks labels that do not fit the archive: F5, the comment, for LZH; F7, the conversion
        // to self-extracting, when it is one already or is not the first volume; F8, deleting, for
        // volumes and locked archives.
        unsigned mask = 0;
        if (type == FOREIGN_LZH)
            mask |= 0x10;
        if (archive_info.sfx_offset || archive_info.not_first_volume)
            mask |= 0x40;
        if (multi || archive_info.locked)
            mask |= 0x80;
        draw_key_bar(arc_labels, mask);
    } else {
        // Here 0x10 blanks Alt-F5, the file comments, and 0x40 blanks Alt-F7, the lock, which is
        // offered for own archives not yet locked.
        unsigned mask = 0;
        if (type == FOREIGN_LZH || multi || archive_info.locked)
            mask |= 0x10;
        if (type || archive_info.locked)
            mask |= 0x40;
        draw_key_bar(arc_alt_labels, mask);
    }
}

void draw_settings_box()
{
    int R = screen_rows;
    select_window(0);
    message_printf(gb("%~%`       中文 VEX 文件压缩程序         "), 11, 1, 43, 4);
    message_printf(gb("%~%`     Linux 终端版  F1 帮助  F12 Alt  "), 11, 1, 43, 5);
    message_printf("%~%`%37s", 11, 1, 43, 6, "");
    bool g = set_pc_graphics(true);
    std::string sep;
    sep += char(0xC3);
    // The title line runs from the column line at 42 to the border at 80: a tee and 14 cells,
    // eight of title, then 15 cells and a tee make 39.
    sep.append(14, char(0xC4));
    message_printf("%~%`%s", 11, 1, 42, 7, program_text(sep.c_str()));
    // Graphics mode goes off for the title, whose two-byte characters would otherwise come out as
    // PC glyphs.
    set_pc_graphics(false);
    message_printf(gb("  内存  "));
    set_pc_graphics(true);
    sep.assign(15, char(0xC4));
    sep += char(0xB6);
    message_printf("%s", program_text(sep.c_str()));
    sep.assign(1, char(0xC3));
    sep.append(13, char(0xC4));
    message_printf("%~%`%s", 11, 1, 42, R - 12, program_text(sep.c_str()));
    set_pc_graphics(false);
    message_printf(gb(" 设置情况 "));
    set_pc_graphics(true);
    sep.assign(14, char(0xC4));
    sep += char(0xB6);
    message_printf("%s", program_text(sep.c_str()));
    set_pc_graphics(g);
    // With 25 rows the memory lines end on row 12 and the settings title follows on row 13. A
    // taller screen leaves rows between them, which are blanked here.
    if (R > 25)
        clear_cells(43, 79, 13, R - 13, color_on ? 0x1B : 0x07);
    long kb = long(host_work_area_size() / 1024);
    // A large work area takes more digits than the line has room for: the blanks at its
    // end give way.
    std::string mem = format_message(gb("   程序使用内存  %8s  %3ld Kb    "), {"", kb});
    while (mem.size() > 37 && mem.back() == ' ')
        mem.pop_back();
    message_printf("%~%`%s", 11, 1, 43, 8, program_text(mem.c_str()));
    static const char* const mem_lines[] = {"   展开压缩包文件          ", "   添加压缩包              ",
                                            "   添加固体压缩包          ", "   追加固体压缩包          "};
    for (int i = 0; i < 4; i++)
        message_printf((std::string("%~%`") + gb(mem_lines[i]) + "%~%s").c_str(), 11, 1, 43, 9 + i, 11, 1,
                       program_text(yes_no(true)));
    static const char* const levels[] = {"排序      ", "最快速    ", "快速      ", "普通      ", "大比率    ", "最大比率  "};
    // Eight settings fill rows R - 11 to R - 4, the last one just above the lower separator. Each
    // line moves row on, so a ninth would write over the separator.
    int row = R - 11;
    bool pw = options.password[0] != 0;
    message_printf(gb("%~%`   口令保护                %~%s"), 11, 1, 43, row++, pw ? 12 : 11, 1, program_text(yes_no(pw)));
    // A level above 5 shows the last label instead of reading past the array.
    message_printf(gb("%~%`   压缩级别                %s"), 11, 1, 43, row++, program_text(gb(levels[std::min<int>(options.level, 5)])));
    message_printf(gb("%~%`   多媒体压缩              %s"), 11, 1, 43, row++, program_text(yes_no(options.multimedia & 1)));
    message_printf(gb("%~%`   添加修复记录            %s"), 11, 1, 43, row++, program_text(yes_no(options.recovery)));
    message_printf(gb("%~%`   添加 AV 到压缩包        %s"), 11, 1, 43, row++, program_text(yes_no(options.authenticity)));
    message_printf(gb("%~%`   建立固体压缩包          %s"), 11, 1, 43, row++,
                   program_text(options.solid ? gb("默认      ") : gb("选择      ")));
    message_printf(gb("%~%`   记录错误到文件          %s"), 11, 1, 43, row++, program_text(yes_no(options.log_errors)));
    message_printf(gb("%~%`   默认备注文件            %s"), 11, 1, 43, row++, program_text(yes_no(options.comment_file[0])));
}

// Paints columns 56 to 79 beside the archive list from archive_info and archive_stats, so
// read_archive_listing has to run first. Its text lines are 22 cells wide, from column 57 to 78.
void draw_archive_info_box()
{
    int R = screen_rows;
    select_window(0);
    uint8_t a = color_on ? 0x1B : 0x07;
    message_printf("%~%`%23s", 11, 1, 57, 4, "");
    clear_cells(56, 56, 4, R - 4, a);
    clear_cells(79, 79, 4, R - 4, a);
    int type = archive_info.foreign;
    bool multi = archive_info.main_flags & MAIN_VOLUME;
    int row = 5;
    // Both helpers share row and move it on, so a line left out for some archive type leaves no
    // gap.
    auto line = [&](const std::string& fmt, std::initializer_list<PrintArg> args) {
        std::string text = format_message(fmt.c_str(), args);
        message_printf("%~%`", 11, 1, 57, row++);
        message_printf("%s", program_text(text.c_str()));
    };
    // Lines with a coloured mark: the label in the box colour, the mark in its own.
    auto mark_line = [&](const char* label, bool on, const char* yes, const char* no, int on_colour) {
        message_printf("%~%`", 11, 1, 57, row++);
        message_printf("%s%~%s", program_text(gb(label)), on ? on_colour : 11, 1, program_text(on ? gb(yes) : gb(no)));
    };
    std::string kind;
    if (type)
        kind = format_message(gb("%s Arch."), {type == 1 ? "ZIP" : type == 2 ? "ARJ" : "LZH"});
    else if (multi && !archive_info.sfx_offset)
        kind = gb("分卷包   ");
    else if (multi)
        kind = gb("自解卷 . ");
    else if (archive_info.sfx_offset)
        kind = gb("自解包  .");
    else
        kind = gb("压缩包   ");
    message_printf("%~%`", 11, 1, 57, row++);
    message_printf("%s %12.12s", program_text(kind.c_str()), name_part(archive_name));
    if (!type)
        mark_line("压缩包的类型   ", archive_info.solid, "  固体 ", " 普通  ", 14);
    uint16_t mf = archive_stats.main_flags;
    mark_line("主要注释       ", mf & MAIN_COMMENT, " 使 用 ", " 未使用", 14);
    mark_line("文件注释       ", archive_stats.file_comment, " 使 用 ", " 未使用", 14);
    mark_line("密码           ", archive_stats.encrypted, " 使 用 ", " 未使用", 14);
    if (!type) {
        mark_line("恢复数据       ", mf & MAIN_RECOVERY, " 使 用 ", " 未使用", 14);
        mark_line("锁             ", archive_info.locked, " 使 用 ", " 未使用", 14);
        mark_line("自动检验       ", archive_info.has_authenticity, " 使 用 ", " 未使用", 14);
        // The dictionary bits go up in steps of 32, each doubling the size: 0x60 gives 64 << 3 =
        // 512 Kb.
        line(gb("字典           %4d Kb"), {64 << (archive_stats.dictionary / 32)});
    }
    line(gb("文件          %8lu"), {static_cast<unsigned long>(archive_stats.files)});
    line(gb("总长度        %8llu"), {static_cast<unsigned long long>(archive_stats.total)});
    line(gb("压缩后长度    %8llu"), {static_cast<unsigned long long>(archive_stats.packed)});
    // A volume can hold a part of a file without its size in the total, as counted in
    // read_archive_listing, so a ratio would mislead.
    if (!multi)
        line(gb("压缩比            %3u%%"), {unsigned(ratio_percent(archive_stats.packed, archive_stats.total, 100))});
    if (!type || type == FOREIGN_ZIP)
        line(gb("压缩软件版本      %d.%d0"), {archive_stats.version / 10, archive_stats.version % 10});
    if (type != FOREIGN_LZH && archive_stats.host < 10 && archive_stats.host != -2) {
        if (archive_stats.host == -1) {
            line("Host OS           Many", {});
        } else {
            static const char* const own_hosts[] = {"DOS", "OS/2", "Win95/NT"};
            // Own archives with a host above 2 have no name in the table, and the null pointer
            // leaves the line out.
            const char* name = type ? foreign_host_name(type, archive_stats.host)
                                    : (archive_stats.host <= 2 ? own_hosts[archive_stats.host] : nullptr);
            if (name)
                line(std::string(gb("主操作系统  ")) + "%10s", {name});
        }
    }
    // Blanks the rows down to the separator, which may still hold lines of an archive with more to
    // show.
    while (row <= R - 4)
        message_printf("%~%`%23s", 11, 1, 57, row++, "");
}

void print_thousands(uint64_t v) { message_printf("%#h%s", program_text(thousands_text(v).c_str())); }

std::string thousands_text(uint64_t v)
{
    std::string digits = std::to_string(v), out;
    int lead = int(digits.size() % 3);
    // Without this, 123456 would have an empty first group and begin with a comma. 1234567 has a
    // lead of 1 and becomes 1,234,567.
    if (lead == 0)
        lead = 3;
    out = digits.substr(0, size_t(lead));
    for (size_t i = size_t(lead); i < digits.size(); i += 3)
        out += "," + digits.substr(i, 3);
    return out;
}

void draw_status_line()
{
    ShellState& s = shell_state;
    int R = screen_rows;
    select_window(0);
    message_printf("%`  ", 2, R - 2);
    if (s.selected == 0) {
        // The exact name, as text from outside the program: its controls are shown, never
        // acted on.
        if (s.count > 0 && s.cursor < int32_t(panel.size()))
            message_printf("%~%s", 11, 1, fit_columns(panel[size_t(s.cursor)].name, 76));
    } else {
        message_printf(gb("%#h已选择了 "));
        // The counter selected covers files and directories together, so the files are the
        // difference.
        int32_t files = s.selected - s.selected_dirs;
        if (s.selected_dirs)
            message_printf(gb("%#h%d %s"), int(s.selected_dirs),
                           program_text(s.selected_dirs >= 2 ? gb("子  目  录 ") : "         "));
        if (s.selected_dirs && files)
            message_printf(gb("%#h 和  "));
        if (files) {
            print_thousands(s.selected_size);
            message_printf(gb("%#h 字节 及  %d %s"), int(files), program_text(files == 1 ? gb("文件") : gb("文件 ")));
        }
    }
    int x = where_x();
    // Overwrites what is left of a longer earlier text up to column 79. The test also keeps the
    // count from going negative, which as a size_t would be huge.
    if (x < 80)
        message_printf("%~%s", 11, 1, std::string(size_t(80 - x), ' '));
    ui_refresh();
}

// The way to change a mark together with the counters; i must be a valid index. Setting a mark
// that is already there changes nothing, so an entry is not counted twice.
void set_selected(int32_t i, bool on)
{
    PanelEntry& e = panel[size_t(i)];
    bool was = e.flags & ENTRY_SELECTED;
    if (was == on)
        return;
    int d = on ? 1 : -1;
    e.flags = uint8_t(on ? (e.flags | ENTRY_SELECTED) : (e.flags & ~ENTRY_SELECTED));
    shell_state.selected += d;
    if (entry_is_directory(e))
        shell_state.selected_dirs += d;
    // Adding zero minus the size wraps around in 64 bits and works as a subtraction: 5000 less
    // 2000 gives 3000.
    shell_state.selected_size += on ? e.size : uint64_t(0) - e.size;
}

// Moves the marks into the bitmap and clears them in the panel, while the counters keep their
// values. Ten entries need (10 + 7) / 8 = 2 bytes, and entry 9 is bit 0x40 of the second.
void save_selection()
{
    shell_state.selection_kept = true;
    selection_bitmap.assign((panel.size() + 7) / 8, 0);
    for (size_t i = 0; i < panel.size(); i++) {
        if (panel[i].flags & ENTRY_SELECTED)
            selection_bitmap[i / 8] |= uint8_t(0x80 >> (i % 8));
        panel[i].flags &= uint8_t(~ENTRY_SELECTED);
    }
}

void restore_selection()
{
    if (!shell_state.selection_kept)
        return;
    for (size_t i = 0; i < panel.size(); i++) {
        // Entries beyond the saved bitmap come back unselected, so a panel that has grown does not
        // read past its end.
        bool on = i / 8 < selection_bitmap.size() && (selection_bitmap[i / 8] & (0x80 >> (i % 8)));
        panel[i].flags = uint8_t(on ? (panel[i].flags | ENTRY_SELECTED) : (panel[i].flags & ~ENTRY_SELECTED));
    }
    // The saved marks are used once; a second call without a new save_selection does nothing.
    shell_state.selection_kept = false;
}

// Proposes a name from the number of selected entries: several take the name of the current
// directory, a single one its own name. The result ends in .VEX, or in .EXE for a self-extracting
// archive.
std::string propose_archive_name(int32_t selected)
{
    ShellState& s = shell_state;
    std::string name;
    const PanelEntry* cur = s.count > 0 && s.cursor < int32_t(panel.size()) ? &panel[size_t(s.cursor)] : nullptr;
    // With nothing selected the entry under the cursor counts as the one chosen, unless it is the
    // way back; then the answer is "?".
    if (selected == 0 && cur && !is_way_back(s.cursor)) {
        selected = 1;
    }
    if (selected >= 2) {
        std::string d = last_component(panel_directory());
        // At the root the directory has no name, so a fixed one is used.
        name = d.empty() ? std::string(gb("压缩包 ")) : d;
    } else if (selected == 0) {
        return "?";
    } else {
        const PanelEntry* first = nullptr;
        for (auto& e : panel)
            if (e.flags & ENTRY_SELECTED) {
                first = &e;
                break;
            }
        // No entry carries the mark when the cursor entry was taken in place of a selection above.
        if (!first)
            first = cur;
        name = first ? first->name : "?";
    }
    if (cur) {
        size_t dot = cur->name.rfind('.');
        // An archive under the cursor goes before the other rules, whatever is selected, so its
        // own name is proposed.
        if (dot != std::string::npos && dot > 0 && strcasecmp(cur->name.c_str() + dot + 1, "vex") == 0)
            name = cur->name;
    }
    const char* ext = options.sfx ? ".EXE" : ".VEX";
    size_t dot = name.rfind('.');
    // The extension is replaced, so "notes.txt" gives "notes.VEX". A name whose one dot comes
    // first keeps it: ".profile" gives ".profile.VEX".
    if (dot != std::string::npos && dot > 0)
        name = name.substr(0, dot) + ext;
    else
        name += ext;
    return name;
}
