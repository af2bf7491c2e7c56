// The shell's main loop, its key table and the shell's return point.
#include "shell/shell.h"
#include "archive/archive.h"
#include "archive/state.h"
#include "archive/volumes.h"
#include "commands/state.h"
#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/names.h"
#include "frame/options.h"
#include "frame/state.h"
#include "host/host.h"
#include "host/keyboard.h"
#include "host/screen.h"
#include "services/comments.h"
#include "services/state.h"
#include "shell/dialog_calls.h"
#include "shell/panel.h"
#include "shell/search_mouse.h"
#include "shell/state.h"
#include "ui/message.h"
#include "ui/state.h"
#include "ui/toolkit.h"

#include <algorithm>
#include <cstring>

namespace {

// Runs the full-screen shell as nested loops. shell_main_loop owns the screen and catches
// FatalExit, and run_shell handles one stay in the panel until a command, a volume change or a
// quit ends it. Inside run_shell a code comes from wait_for_code and goes to run_code, which
// either acts at once or stores a letter in CommandCode. The next pass turns that letter into a
// name and a file list through command_pending and finish_command. S holds what must survive from
// one stay to the next, such as depth, cursor stack and reopen flags, while loop starts afresh
// with each run_shell. Cursor moves may run past the ends of the panel, so clamp_cursor follows
// them.
constexpr int KEY_F12 = 500 + 0x86;
// shell_translate_key turns this range into the Alt-F keys, so the key table has no cases for it.
constexpr int KEY_ALT_1 = 500 + 0x78;  // Alt-1 .. Alt-9, Alt-0: 620 .. 629
constexpr int KEY_CTRL_BACKSLASH = 28;
constexpr int KEY_ALT_W = 517, KEY_ALT_P = 525, KEY_ALT_S = 531, KEY_ALT_D = 532, KEY_ALT_C = 546, KEY_ALT_M = 550;
constexpr int KEY_SHIFT_F4 = 587;

// Loop-local state of one call of run_shell.
struct LoopState {
    bool quit = false;
    int pending = 0;        // a code to run next without reading a key
    int pushed = -1;        // a key given back (by the quick search)
    // Stored with 10 added because drive number 0 is a valid choice and would otherwise look like
    // none.
    int pending_drive = 0;  // drive number + 10, 0 for none
    bool drag = false;
    // -1 means no direction yet, 1 means the drag selects and 0 means it clears. It is fixed by
    // the first entry of the drag, so the entries that follow are all treated alike.
    int drag_direction = -1;
    bool alt_shown = false;
    bool alt_held = false;  // the held Alt key as last seen (from the terminal's key events)
};
LoopState loop;
// The last resize count acted on. Several resizes between two looks at the count lead to one
// reread.
unsigned resizes_seen = 0;

ShellState& S = shell_state;

int R() { return screen_rows; }

// Cuts a longer string at HOST_PATH_MAX bytes and adds the terminator, so dst needs room for
// HOST_PATH_MAX + 1 bytes.
void copy_name(char* dst, const std::string& s)
{
    size_t n = std::min(s.size(), HOST_PATH_MAX);
    memcpy(dst, s.data(), n);
    dst[n] = 0;
}

// Gives null for an empty panel or a cursor past its end, so callers test before use. The pointer
// goes into panel and must not be kept across a reread.
PanelEntry* current_entry() { return S.count > 0 && S.cursor < int32_t(panel.size()) ? &panel[size_t(S.cursor)] : nullptr; }

// The row that leads back up is a panel entry too. Selecting, inverting, deleting and building the
// file list all pass through this test so that they leave it out.
bool selectable(int32_t i) { return i >= 0 && i < int32_t(panel.size()) && !is_way_back(i); }

void draw_frame_and_box()
{
    if (S.archive_mode) {
        draw_archive_frame(0);
        draw_archive_info_box();
    } else {
        draw_directory_frame(0);
        draw_settings_box();
    }
}

// The handle is kept both in archive_info and in the slot table, and both are zeroed together. A
// second call therefore closes nothing.
void close_archive()
{
    if (archive_info.handle > 0)
        host_close(archive_info.handle);
    archive_info.handle = 0;
    handle_slots[SLOT_ARCHIVE] = 0;
}

void warn_box(const char* text)
{
    timed_message_box(gb("警告!!!"), text, 4, 1000);
}

void not_built_box()
{
    timed_message_box(gb("提示"), gb("%^%#n尚不可用   \n"), 1, 1500);
}

// ---- The Alt overlay ----------------------------------------------------------------------

void show_alt_overlay()
{
    if (loop.alt_shown)
        return;
    save_screen();
    // With 25 rows the box spans rows 13 to 21 and the seven lines go on rows 14 to 20, just
    // inside its border. Another line needs a taller box.
    draw_box(44, R() - 12, 75, R() - 4, 3, " ALT ");
    static const char* const lines[] = {"%#i%`ALT-C   改变颜色    ", "%#i%`ALT-D   选择驱动器  ", "%#i%`ALT-J   临时退出 ",
                                        "%#i%`ALT-M   选择压缩方式      ", "%#i%`ALT-P   设置口令    ",
                                        "%#i%`ALT-S   保存设置  ", "%#i%`ALT-W   设置工作目录      "};
    select_window(0);
    for (int i = 0; i < 7; i++)
        message_printf(gb(lines[i]), 47, R() - 11 + i);
    if (S.archive_mode)
        draw_archive_frame(2);
    else
        draw_directory_frame(2);
    ui_refresh();
    loop.alt_shown = true;
}

void hide_alt_overlay()
{
    if (!loop.alt_shown)
        return;
    restore_screen();
    loop.alt_shown = false;
}

// The Alt key as the terminal reports it (key events): only the right one with -ialt.
bool alt_key_held() { return host_alt_held(options.right_alt); }

// Alt watch: the overlay comes up when the Alt key goes down and goes when it comes up
// (unless F12 latched it). Without key events from the terminal the state never changes.
void watch_held_alt()
{
    bool held = alt_key_held();
    if (held == loop.alt_held)
        return;
    loop.alt_held = held;
    if (held)
        show_alt_overlay();
    else if (!S.alt_latched)
        hide_alt_overlay();
}

// ---- Selection --------------------------------------------------------------------------------

void toggle_current()
{
    if (S.count > 0 && selectable(S.cursor)) {
        bool on = panel[size_t(S.cursor)].flags & ENTRY_SELECTED;
        if (!on && (!loop.drag || loop.drag_direction == 1))
            set_selected(S.cursor, true);
        else if (on && (!loop.drag || loop.drag_direction == 0))
            set_selected(S.cursor, false);
    }
    if (!loop.drag)
        S.cursor++;
    loop.drag = false;
}

void invert_selection()
{
    for (int32_t i = 0; i < int32_t(panel.size()); i++)
        if (selectable(i))
            set_selected(i, !(panel[size_t(i)].flags & ENTRY_SELECTED));
}

// Changes only the entries that match and leaves the others as they were, so successive masks add
// up. A cancelled dialog changes nothing.
void mask_selection(bool select)
{
    std::string mask;
    if (!mask_dialog(mask, select ? 0 : 1))
        return;
    for (auto& c : mask)
        c = char(upper_key(uint8_t(c)));
    for (int32_t i = 0; i < int32_t(panel.size()); i++)
        if (selectable(i) && match_wildcard(mask.c_str(), panel[size_t(i)].name.c_str(), 0))
            set_selected(i, select);
}

// ---- Opening entries ----------------------------------------------------------------------------

void reset_to_root_state()
{
    S.depth = 64;
    std::fill(std::begin(S.cursor_stack), std::end(S.cursor_stack), 0);
    S.cursor = S.top = 0;
}

void push_depth()
{
    if (S.depth < 127)
        S.depth++;
}
void pop_depth()
{
    if (S.depth > 0)
        S.depth--;
}

// Reads the current directory into the panel and draws it (directory mode).
void show_directory()
{
    clear_selection_counters();
    read_directory();
    draw_directory_frame(0);
    draw_settings_box();
}

// Opens archive_name as an archive; false (with nothing open) when it cannot be opened
// or is neither of the program's own format nor a foreign type.
bool open_as_archive(bool& opened)
{
    opened = false;
    int h = host_open(archive_name, OPEN_READ);
    if (h < 0)
        return false;
    opened = true;
    archive_info.handle = h;
    // Entered in the slot before identify_archive runs, because the FatalExit handler in
    // shell_main_loop closes the handle only if this slot still holds it.
    handle_slots[SLOT_ARCHIVE] = h;
    int kind = identify_archive();
    // Set once more so that the handle is h whatever identify_archive leaves in archive_info.
    archive_info.handle = h;
    if (kind == 0 && !archive_info.foreign) {
        close_archive();
        return false;
    }
    // A damaged main header counts as a refusal for the program's own format only; foreign
    // archives skip this test.
    if (archive_info.main_damaged && !archive_info.foreign) {
        close_archive();
        return false;
    }
    return true;
}

// Handles four moves: changing directory, leaving an archive from its root, changing level inside
// an archive, and opening a file as an archive. With open_in_shell set, the name comes from
// archive_name and the entry under the cursor is ignored.
void open_current_entry()
{
    PanelEntry* e = current_entry();
    bool leaving_archive = S.archive_mode && S.cursor == 0 && S.archive_path.empty();
    if ((!S.archive_mode && !open_in_shell && e && entry_is_directory(*e)) || leaving_archive) {
        std::string left_archive;
        if (!S.archive_mode) {
            // Each level remembers its row. Entering a subdirectory from row 5 at depth 64 stores
            // 5 in slot 64 and moves to depth 65; the way back returns to depth 64 and puts the
            // cursor on row 5 again.
            S.cursor_stack[S.depth] = S.cursor;
            if (is_way_back(S.cursor)) {
                pop_depth();
            } else {
                push_depth();
                // Clears the row left by another directory visited earlier at the same depth, so
                // the new one starts at its top.
                S.cursor_stack[S.depth] = 0;
            }
            std::string target = e->name;
            if (host_change_directory(target) != 0) {
                show_directory();
                return;
            }
        } else {
            // Takes back the level that was pushed when the archive was opened.
            pop_depth();
            close_archive();
            // Esc quits from an archive only while this is 1. Once the user has left the first
            // archive by hand, Esc in a later one goes back to the directory.
            S.esc_behaviour = -1;
            left_archive = name_part(archive_name);
            S.archive_mode = 0;
        }
        S.archive_mode = 0;
        show_directory();
        // The cursor should land on the archive just left, whose row may have changed. The exact
        // name is tried first and then a prefix; if neither is found, the row remembered for this
        // depth stays in force.
        if (!left_archive.empty()) {
            int32_t at = -1;
            for (size_t i = 0; i < panel.size(); i++)
                if (panel[i].name == left_archive) {
                    at = int32_t(i);
                    break;
                }
            if (at < 0)
                at = panel_find_prefix(left_archive);
            if (at >= 0)
                S.cursor_stack[S.depth] = at;
        }
        S.cursor = S.cursor_stack[S.depth];
        // With 25 rows, cursor 40 gives top 23, while cursor 5 gives -12, a value that exists only
        // until clamp_cursor runs.
        S.top = S.cursor - R() + 8;
        clamp_cursor();
        return;
    }
    if (S.archive_mode) {
        if (!e || !entry_is_directory(*e))
            return;
        clear_selection_counters();
        // Below the archive's root, row 0 is the way back. The last part of the path is cut off,
        // so DOC\SUB becomes DOC, and DOC becomes the empty root path.
        if (S.cursor == 0) {
            pop_depth();
            S.cursor = S.cursor_stack[S.depth];
            size_t cut = S.archive_path.rfind('\\');
            S.archive_path = cut == std::string::npos ? std::string() : S.archive_path.substr(0, cut);
        } else {
            S.cursor_stack[S.depth] = S.cursor;
            push_depth();
            std::string name = e->name;
            S.cursor = 0;
            if (S.archive_path.size() + 1 + name.size() > HOST_PATH_MAX)
                return;
            if (!S.archive_path.empty())
                S.archive_path += '\\';
            S.archive_path += name;
        }
        // Moves inside an open archive pass 0. The callers that have just invalidated the header
        // cache pass 1.
        read_archive_listing(0);
        draw_archive_frame(0);
        draw_archive_info_box();
        return;
    }
    // Directory mode: a file, or the archive named to open.
    bool named = open_in_shell;
    if (!named) {
        if (!e)
            return;
        // Only a regular file (or a link to one) is opened: never a FIFO or a device.
        HostFileInfo info;
        if (host_file_info(e->name, info) != 0 || (info.attr & 0x10) || !(info.attr & ATTR_ARCHIVE))
            return;
        copy_name(archive_name, e->name);
    }
    bool opened = false;
    if (!open_as_archive(opened)) {
        // True only for an archive named at the program's start. It must be worked out before the
        // flags it depends on are cleared below.
        bool first = named && !S.reopen_archive && !S.volume_move && !S.first_entry_done;
        bool was_reopen = S.reopen_archive;
        // run_shell sends Enter for as long as this is set, so leaving it set after a failure
        // would try the same name again and again.
        open_in_shell = false;
        S.reopen_archive = false;
        S.volume_move = false;
        clear_selection_counters();
        if (named) {
            // format_message turns each doubled percent sign into a single one, which the message
            // code then reads as a colour mark. The file name is escaped because it passes through
            // that second step as well.
            std::string text = format_message(opened ? gb("%%^%%#e错误的文件  %s\n") : gb("%%^%%#e无法打开    %s\n"),
                                              {escape_percent(name_part(archive_name))});
            // A name that cannot be opened is reported only at the start. An archive that is gone
            // after a command, or a volume that fails to open, leads back to the directory without
            // a message.
            if (opened || first)
                message_box(gb("错误!"), text.c_str(), 4);
            if (first)
                fatal_exit(ERR_NONE, 0x8002);
        }
        (void)was_reopen;
        S.archive_mode = 0;
        show_directory();
        return;
    }
    S.archive_mode = 1;
    // On a fresh opening the directory row is stored before the push. On a reopening the slots
    // already hold what finish_command saved, and storing here would overwrite the directory's
    // row.
    if (!S.reopen_archive) {
        S.cursor_stack[S.depth] = S.cursor;
        S.show_comment = true;
        clear_selection_counters();
    }
    push_depth();
    invalidate_header_cache();
    S.cursor = S.top = 0;
    S.selected_dirs = 0;
    if (S.reopen_archive) {
        // Undoes finish_command: if it left depth 65 with the cursor on row 12, slot 65 holds 12
        // and the depth is 64. The push above returns to 65 and the cursor to row 12.
        S.cursor = S.cursor_stack[S.depth];
        S.top = S.saved_top;
    } else {
        S.archive_path.clear();
    }
    open_in_shell = false;
    S.reopen_archive = false;
    S.volume_move = false;
    // The archive comment once, on entering the archive and after the comment command.
    if (S.show_comment && !archive_info.foreign)
        show_archive_comment();
    S.show_comment = false;
    read_archive_listing(1);
    // Has to follow the listing, since the selection is put back on the entries just read.
    restore_selection();
    draw_archive_frame(0);
    draw_archive_info_box();
}

// ---- Viewing --------------------------------------------------------------------------------

void view_current(int key)
{
    PanelEntry* e = current_entry();
    if (!e || entry_is_directory(*e) || (e->flags & ATTR_LABEL))
        return;
    // Only F3 itself uses the configured viewer. Alt-F3 reaches the same method with another key
    // code and so gets the built-in one.
    bool external = key == KEY_F1 + 2 && options.viewer[0];
    // finish_command compares entries with this name, so that a view command takes this file alone
    // and not the other selected ones.
    S.view_name = e->name;
    S.view_size = e->size;
    // Both ways of viewing read the panel again afterwards, so the selection is put aside here.
    // The early returns below must call restore_selection to bring it back.
    if (S.selected)
        save_selection();
    if (S.archive_mode) {
        CommandCode[0] = CMD_VIEW_EXTRACTED;
        CommandCode[1] = external ? 1 : 0;
        return;
    }
    if (external) {
        CommandCode[0] = CMD_VIEW_FILE;
        return;
    }
    HostFileInfo info;
    if (host_file_info(e->name, info) != 0 || (info.attr & 0x10) || !(info.attr & ATTR_ARCHIVE)) {
        restore_selection();
        return;
    }
    int h = host_open(e->name, OPEN_READ_SHARED);
    if (h < 0) {
        restore_selection();
        return;
    }
    save_screen();
    view_file(h, 0, 0, 1);
    message_printf(gb("%#I%`显示  %s"), 3, 1, e->shown);
    int64_t size = host_file_size(h);
    // A failed size is negative and would become a huge number in the unsigned cast, so it counts
    // as 0.
    uint64_t total = size < 0 ? 0 : uint64_t(size);
    view_file(h, total, total, 0);
    host_close(h);
    // The cursor row is carried over the reread by hand, as read_directory rebuilds the panel.
    int32_t cursor = S.cursor;
    read_directory();
    restore_selection();
    S.cursor = cursor;
    restore_screen();
}

// ---- Deleting in directory mode ----------------------------------------------------------------

void delete_in_directory()
{
    if (!confirm_delete(S.selected))
        return;
    // Queued before the first deletion, so the panel is read again even if some entries could not
    // be removed.
    loop.pending = CODE_REREAD;
    if (S.selected == 0 && S.count > 0 && selectable(S.cursor))
        set_selected(S.cursor, true);
    for (int32_t i = 0; i < int32_t(panel.size()); i++) {
        const PanelEntry& e = panel[size_t(i)];
        if (!(e.flags & ENTRY_SELECTED) || !selectable(i))
            continue;
        // The exact name: a name with `*` or `?` is that name alone.
        HostFileInfo info;
        if (host_entry_info(e.name, info) != 0)
            continue;
        // A link to a directory is removed as a link and its target stays. Only a real directory
        // goes through host_rmdir, which fails when it still has contents.
        if (!info.link && (info.attr & 0x10)) {
            if (host_rmdir(e.name) != 0) {
                std::string text = format_message(gb("%%^%%#e不能删除一个含有文件的目录        %s\n"), {escape_percent(e.name)});
                warn_box(text.c_str());
            }
        } else if (info.link || !(info.attr & ATTR_READ_ONLY)) {
            host_remove(e.name);
        }
    }
}

// ---- Volumes --------------------------------------------------------------------------------

bool move_to_volume(bool next)
{
    std::string saved = archive_name;
    if (next)
        next_volume_name(archive_name);
    else
        previous_volume_name();
    if (!archive_name[0] || !host_file_exists(archive_name)) {
        copy_name(archive_name, saved);
        return false;
    }
    close_archive();
    S.archive_mode = 0;
    S.volume_move = true;
    open_in_shell = true;
    // Out of every level of the archive: the next volume opens at its root.
    while (!S.archive_path.empty()) {
        size_t cut = S.archive_path.rfind('\\');
        S.archive_path = cut == std::string::npos ? std::string() : S.archive_path.substr(0, cut);
        pop_depth();
    }
    pop_depth();
    return true;
}

// ---- Setting up a command -------------------------------------------------------------------

void clear_command_options()
{
    options.update = options.freshen = options.sfx = false;
    options.volumes = false;
    options.volume_auto = false;
    options.volume_size = 0;
    CommandCode[0] = 0;
    command_solid = options.solid;
}

bool add_allowed() { return true; }

// All four bytes are cleared and at most three copied, so the code is terminated and no second
// letter of an earlier command is left behind.
void set_command(const char* word)
{
    memset(CommandCode, 0, 4);
    strncpy(CommandCode, word, 3);
}

// The archive name and drive bookkeeping of the command line: the default extension, the
// archive's drive and the temporary directory.
void archive_bookkeeping()
{
    const char* np = name_part(archive_name);
    // A dot anywhere in the name part counts as an extension: DATA becomes DATA.VEX, while DATA.1
    // stays as it is. The length test leaves room for the four characters added.
    if (archive_name[0] && !strchr(np, '.') && strlen(archive_name) + 4 <= HOST_PATH_MAX)
        strcat(archive_name, ".VEX");
    archive_drive = (archive_name[0] && archive_name[1] == ':') ? archive_name[0] : host_current_drive();
    if (options.work_dir[0]) {
        std::string w = host_resolve_case(options.work_dir);
        if (w.back() != ':' && w.back() != '\\')
            w += '\\';
        copy_name(temp_directory, w);
        work_drive = (w.size() > 1 && w[1] == ':') ? char(upper_key(uint8_t(w[0]))) : host_current_drive();
    } else {
        // Without a work directory the temporary files go beside the archive: C:\A\B.VEX gives
        // C:\A\, and a bare name gives an empty string.
        std::string dir(archive_name, size_t(name_part(archive_name) - archive_name));
        copy_name(temp_directory, dir);
        work_drive = archive_drive;
    }
}

// Leaving the loop with a command: returns false when the command was dropped (Esc in the
// volume menu) and the loop goes on.
bool finish_command()
{
    bool arc = S.archive_mode;
    // Read now, while the archive is still open and its header data is current.
    bool multi = arc && (archive_info.main_flags & MAIN_VOLUME);
    char c = CommandCode[0];
    bool whole_volumes = false;
    // Asked before anything is closed or saved, so Esc can drop the command and leave the panel
    // just as it was. Results count from 1, which makes the first item the whole set of volumes.
    if (arc && multi && (c == 'X' || c == 'E' || c == 'T')) {
        static const char* items[2];
        items[0] = gb(" 程序处理所有当前目录下的压缩包分卷文件");
        items[1] = gb(" 只处理已经选择的文件                  ");
        int r = menu_select(items, 2, 1, -1, -1, 0, "");
        if (r < 0) {
            CommandCode[0] = 0;
            return false;
        }
        whole_volumes = r == 1;
    }
    if (arc) {
        // The command opens the archive itself. What is saved here lets the next run_shell and
        // open_current_entry bring back the same level, row and top line.
        close_archive();
        S.reopen_archive = true;
        S.saved_archive = archive_name;
        S.cursor_stack[S.depth] = S.cursor;
        S.saved_top = S.top;
        pop_depth();
    }
    if (c == CMD_VIEW_FILE) {
        S.cursor_stack[S.depth] = S.cursor;
        S.saved_top = S.top;
        // With an empty name run_shell does not search the panel for an archive, and the cursor
        // returns to the row stored just above.
        archive_name[0] = 0;
    }
    archive_bookkeeping();
    // Volumes sized by the free space, on the drive of the temporary files: the archive may
    // go to another drive.
    if (options.volume_auto && archive_drive == work_drive && target_drive_dialog())
        archive_bookkeeping();
    // The reading commands go through the list of archive names, as on the command line.
    if (c && !strchr("AMFUD", c) && c != CMD_VIEW_FILE)
        expand_archive_names();
    file_list_init();
    std::string prefix;
    if (arc && !S.archive_path.empty()) {
        S.archive_path += '\\';
        prefix = S.archive_path;
    }
    if (whole_volumes) {
        file_list_add("*.*");
        return true;
    }
    bool internal = c == CMD_VIEW_EXTRACTED || c == CMD_VIEW_FILE;
    if (S.selected == 0 || internal) {
        if (S.count > 0 && selectable(S.cursor)) {
            if (internal) {
                // The flag is set directly and not through set_selected, because the view only
                // borrows the entry for the loop below.
                if (S.selected == 0)
                    panel[size_t(S.cursor)].flags |= ENTRY_SELECTED;
            } else {
                set_selected(S.cursor, true);
            }
        }
    }
    // The number of entries that can be selected: 8 rows with a way back make 7. When all 7 are
    // selected, a single mask can stand for them.
    int32_t level = S.count - (is_way_back(0) ? 1 : 0);
    // Names from the panel go into the FileList as literal names: each is that entry alone.
    auto add_literal = [](const std::string& name) { file_list_add((std::string(1, LITERAL_MASK) + name).c_str()); };
    // Names are listed one by one unless the whole level is selected. Volumes and the view
    // commands are always listed by name.
    if (S.selected != level || c == CMD_VIEW_EXTRACTED || multi || internal) {
        for (int32_t i = 0; i < int32_t(panel.size()); i++) {
            const PanelEntry& e = panel[size_t(i)];
            if (!(e.flags & ENTRY_SELECTED) || !selectable(i))
                continue;
            if (internal && e.name != S.view_name)
                continue;
            std::string name = prefix + e.name;
            // Leaves room for the \*.* that may be added to a directory's name below.
            if (name.size() + 5 > HOST_PATH_MAX) {
                std::string text = format_message(gb("%%^%%#e名字太长: %s\n"), {escape_percent(name)});
                warn_box(text.c_str());
                file_list_free();
                CommandCode[0] = 0;  // nothing to run: the shell comes back where it was
                return true;
            }
            add_literal(name);
            // A directory in an archive needs two entries, one for itself and one for what lies in
            // it.
            if (arc && entry_is_directory(e))
                file_list_add((name + "\\*.*").c_str());
        }
    } else if (arc) {
        S.archive_path += "*.*";
        S.whole_level = true;
        file_list_add(S.archive_path.c_str());
    } else {
        // In directory mode the selected directories are added by name next to the mask.
        file_list_add("*.*");
        for (int32_t i = 0; i < int32_t(panel.size()); i++)
            if ((panel[size_t(i)].flags & ENTRY_SELECTED) && entry_is_directory(panel[size_t(i)]) && selectable(i))
                add_literal(panel[size_t(i)].name);
    }
    return true;
}

// Step 2 of a pass: a command letter is set. Returns true when the loop is left.
bool command_pending()
{
    // An archive on display and the view commands need no name from the user. In directory mode a
    // name is proposed first, and R takes the entry under the cursor because it works on an
    // existing archive.
    char c = CommandCode[0];
    if (!c)
        return false;
    if (S.archive_mode || c == CMD_VIEW_FILE || c == CMD_VIEW_EXTRACTED)
        return finish_command();
    std::string proposal;
    if (c == 'R') {
        PanelEntry* e = current_entry();
        proposal = e ? e->name : std::string();
    } else {
        proposal = propose_archive_name(S.selected);
    }
    bool accepted = false;
    if (proposal == "?" || proposal.empty()) {
        warn_box(gb("%^%#e没有选择文件.   \n"));
    } else if (archive_name_dialog(proposal)) {
        accepted = true;
    }
    if (accepted)
        return finish_command();
    // Also clears CommandCode, without which the next pass would ask for the name again.
    clear_command_options();
    return false;
}

// ---- The temporary exit ---------------------------------------------------------------------

// Alt-J: the terminal is given back (normal screen, its own mode, no mouse tracking) while
// the command processor runs; then it is taken again and everything drawn anew.
void temporary_exit()
{
    const char* program = host_getenv("COMSPEC");
    if (!program || !*program)
        program = host_getenv("SHELL");
    if (!program || !*program)
        program = "/bin/sh";
    mouse_hide();
    // The steps after the program mirror those before it. The screen is invalidated because
    // another program has written to the terminal and its contents are no longer known.
    ui_leave_screen();
    host_console_write("\n", 1);
    host_run_program({program});
    ui_enter_screen();
    host_screen_invalidate();
    mouse_init();
    S.force_redraw = true;
}

// ---- Reading a code ----------------------------------------------------------------------------

int wait_for_code()
{
    for (;;) {
        // Ctrl-C while the shell waits is a key, not the break.
        if (shell_break_as_key())
            return KEY_CTRL_C;
        if (host_screen_resize_count() != resizes_seen) {
            resizes_seen = host_screen_resize_count();
            return CODE_REREAD;
        }
        watch_held_alt();
        // The wait is limited, so that resizes, the held Alt key and the mouse are looked at even
        // when no key comes.
        bool waiting = key_waiting_for(100);
        if (waiting || loop.pending || loop.pushed >= 0) {
            int code;
            if (loop.pending) {
                code = loop.pending;
                // A drive chosen inside an archive takes two codes. After the first, which leaves
                // the archive, KEY_ALT_D is queued to change the drive. When KEY_ALT_D itself is
                // taken, the queue becomes empty and the chain ends.
                loop.pending = (loop.pending_drive && code != KEY_ALT_D) ? KEY_ALT_D : 0;
            } else if (loop.pushed >= 0) {
                code = loop.pushed;
                loop.pushed = -1;
            } else {
                code = read_key();
                if (code == KEY_END_OF_INPUT)
                    return KEY_F1 + 9;
                // With the Alt key held, Alt-F1 (and Alt-1) is only the key, which does
                // nothing: the latch is for terminals that do not report the Alt key.
                if ((code == KEY_ALT_F1 || code == KEY_ALT_1) && loop.alt_held)
                    continue;
                bool latched = S.alt_latched;
                code = shell_translate_key(code, latched);
                S.alt_latched = latched;
                // A code of 0 with the latch off means the overlay was cancelled. For a real code
                // the overlay is taken down by run_shell just before the code runs.
                if (latched)
                    show_alt_overlay();
                else if (code == 0)
                    hide_alt_overlay();
            }
            if (code)
                return code;
            continue;
        }
        if (input_at_end())
            return KEY_F1 + 9;
        int direction = loop.drag_direction;
        int m = shell_mouse_event(loop.drag, direction);
        // A click on the key bar with the Alt key held is the Alt form of the key.
        if (m >= KEY_F1 && m <= KEY_F1 + 9 && alt_key_held())
            m += KEY_ALT_F1 - KEY_F1;
        if (direction == -1 && loop.drag) {
            // A drag has just started: it selects when the entry under it is not selected.
            bool on = S.count > 0 && (panel[size_t(S.cursor)].flags & ENTRY_SELECTED);
            direction = on ? 0 : 1;
        }
        loop.drag_direction = direction;
        if (m)
            return m;
        ui_refresh();
    }
}

// ---- The key table --------------------------------------------------------------------------

void redraw_settings_box_if_directory()
{
    if (!S.archive_mode)
        draw_settings_box();
}

bool volume_size_ok() { return volume_size_dialog() != 0; }

// The command keys only record a command and its options; nothing is run here. Some keys queue a
// further code in loop.pending or loop.pushed, which wait_for_code hands out on the next pass.
void run_code(int code)
{
    bool arc = S.archive_mode;
    int type = arc ? panel_foreign_type() : 0;
    bool own = arc && type == 0;
    bool multi = arc && (archive_info.main_flags & MAIN_VOLUME);
    bool locked = arc && archive_info.locked;
    switch (code) {
    case KEY_ESC:
        if (!arc || S.esc_behaviour == 1) {
            loop.quit = true;
            break;
        }
        while (!S.archive_path.empty()) {
            size_t cut = S.archive_path.rfind('\\');
            S.archive_path = cut == std::string::npos ? std::string() : S.archive_path.substr(0, cut);
            pop_depth();
        }
        S.cursor = 0;
        // With the path empty and the cursor on row 0, this Enter is the case in which
        // open_current_entry leaves the archive.
        loop.pushed = KEY_ENTER;
        break;
    case KEY_F1 + 9:
        loop.quit = true;
        break;
    case KEY_CTRL_BACKSLASH:
        reset_to_root_state();
        clear_selection_counters();
        if (!arc) {
            std::string root = std::string(1, panel_drive()) + ":\\";
            host_change_directory(root);
            read_directory();
            draw_directory_frame(0);
            draw_settings_box();
        } else {
            // The archive's level is depth 65 below the directory it lies in.
            S.depth = 65;
            S.archive_path.clear();
            read_archive_listing(0);
            draw_archive_frame(0);
            draw_archive_info_box();
        }
        break;
    case KEY_ENTER:
    case KEY_CTRL_PGDN:
        open_current_entry();
        break;
    case KEY_CTRL_PGUP:
        // A directory without a way back has nothing above it, so the key does nothing there.
        if (arc || (!panel.empty() && is_way_back(0))) {
            S.cursor = 0;
            open_current_entry();
        }
        break;
    case ' ':
    case KEY_INS:
        toggle_current();
        break;
    case '*':
        invert_selection();
        break;
    case '+':
    case '-':
        mask_selection(code == '+');
        break;
    case KEY_F1:
        show_help();
        break;
    case KEY_F1 + 1:
        if (arc)
            set_command("T");
        else if (add_allowed())
            set_command("A");
        break;
    case KEY_F1 + 2:
    case KEY_ALT_F1 + 2:
        view_current(code);
        break;
    case KEY_F1 + 3:
        if (arc) {
            set_command("X");
        } else if (add_allowed()) {
            set_command("A");
            options.freshen = true;
        }
        break;
    case KEY_F1 + 4:
        if (arc) {
            if (type != FOREIGN_LZH)
                set_command("C");
            // The archive comment is shown once more when the archive is opened again after the
            // command.
            S.show_comment = true;
        } else if (add_allowed() && volume_size_ok()) {
            set_command("A");
            options.volumes = true;
        }
        break;
    case KEY_F1 + 5:
        set_command(arc ? "E" : "M");
        break;
    case KEY_F1 + 6:
        // In an archive this is offered only while it has no self-extracting part yet and is not a
        // later volume.
        if (arc) {
            if (!archive_info.sfx_offset && !archive_info.not_first_volume)
                set_command("S");
        } else if (add_allowed()) {
            set_command("A");
            options.update = true;
        }
        break;
    case KEY_F1 + 7:
    case KEY_DEL:
        if (!arc) {
            // Row 0 in an archive is the way back, so with nothing selected there is nothing to
            // delete there. Volumes and locked archives are refused before the user is asked.
            delete_in_directory();
        } else if ((S.cursor > 0 || S.selected) && !multi && !locked && confirm_delete(S.selected)) {
            set_command("D");
        }
        break;
    case KEY_F1 + 8: {
        int r = options_menu();
        if (r)
            loop.pending = r;
        break;
    }
    case KEY_ALT_F1 + 1:
        if (!arc && add_allowed()) {
            set_command("A");
            command_solid = true;
        }
        break;
    case KEY_ALT_F1 + 3:
    case KEY_SHIFT_F4:
        if (arc) {
            // The destination is only entered here. The queued F4 then sets the extract command on
            // the next pass.
            if (destination_dialog())
                loop.pending = KEY_F1 + 3;
        } else if (add_allowed()) {
            set_command("A");
            options.sfx = true;
        }
        break;
    case KEY_ALT_F1 + 4:
        if (arc) {
            if (!multi && type != FOREIGN_LZH && !locked)
                set_command("CF");
        } else if (add_allowed() && volume_size_ok()) {
            set_command("A");
            options.volumes = true;
            options.sfx = true;
        }
        break;
    case KEY_ALT_F1 + 5:
        if (arc) {
            if (own)
                set_command("RR");
        } else if (add_allowed() && volume_size_ok()) {
            set_command("A");
            options.volumes = true;
            command_solid = true;
        }
        break;
    case KEY_ALT_F1 + 6:
        if (arc) {
            if (own && !locked)
                set_command("K");
        } else if (add_allowed() && volume_size_ok()) {
            set_command("A");
            options.volumes = true;
            options.sfx = true;
            command_solid = true;
        }
        break;
    case KEY_ALT_F1 + 7:
        if (!arc)
            set_command("R");
        break;
    case KEY_ALT_F1 + 8:
        if (!arc && add_allowed()) {
            set_command("A");
            options.sfx = true;
            command_solid = true;
        }
        break;
    case KEY_HOME:
        S.cursor = 0;
        break;
    case KEY_END:
        // An empty panel gives -1 until clamp_cursor runs after this call.
        S.cursor = S.count - 1;
        break;
    case KEY_UP:
        if (S.cursor > 0)
            S.cursor--;
        break;
    case KEY_DOWN:
        if (S.count >= 2)
            S.cursor++;
        break;
    case KEY_PGUP:
        // Cursor and top move by the same amount, so the cursor keeps its place on the screen.
        // With 25 rows a page is 17 entries.
        S.cursor -= R() - 8;
        S.top -= R() - 8;
        break;
    case KEY_PGDN:
        S.cursor += R() - 8;
        S.top += R() - 8;
        break;
    case KEY_LEFT:
    case KEY_RIGHT:
        if (arc && move_to_volume(code == KEY_RIGHT))
            loop.quit = true;
        break;
    case KEY_ALT_C:
        if (!monochrome) {
            color_on = !color_on;
            options.color = color_on;
            draw_frame_and_box();
        }
        break;
    case KEY_ALT_D:
        if (arc) {
            auto drives = scan_drives();
            int d = drive_picker(&drives, panel_drive());
            if (d >= 0) {
                // Picking drive C gives d = 2 and stores 12. Ctrl-PgUp leaves the archive first,
                // then KEY_ALT_D comes back in directory mode, takes 10 off again and arrives at
                // the letter C.
                loop.pending_drive = d + 10;
                // With the path emptied, one Ctrl-PgUp is enough from any level. The depth left
                // over does not matter, because the change of drive resets the stack.
                S.archive_path.clear();
                loop.pending = KEY_CTRL_PGUP;
            }
        } else {
            int d;
            if (loop.pending_drive) {
                d = loop.pending_drive - 10;
                loop.pending_drive = 0;
            } else {
                auto drives = scan_drives();
                d = drive_picker(&drives, panel_drive());
            }
            if (d < 0)
                break;
            char letter = char('A' + d);
            std::string root = host_drive_root(letter);
            // The panel's drive is set only after the change has worked; on failure the old
            // directory stays on display.
            if (root.empty() || host_change_directory(std::string(1, letter) + ":\\") != 0)
                break;
            set_panel_drive(letter);
            show_directory();
            reset_to_root_state();
        }
        break;
    case KEY_ALT_J:
        temporary_exit();
        break;
    case KEY_ALT_M:
        method_menu();
        redraw_settings_box_if_directory();
        break;
    case KEY_ALT_P:
        password_dialog(2, "");
        redraw_settings_box_if_directory();
        break;
    case KEY_ALT_S:
        save_settings(1);
        loop.pending = CODE_REREAD;
        break;
    case KEY_ALT_W:
        if (input_dialog(options.work_dir, sizeof options.work_dir, options.work_dir, gb("请输入供程序建立临时文件的目录")))
            archive_bookkeeping();
        break;
    case CODE_COMMENT_FILE:
        input_dialog(options.comment_file, sizeof options.comment_file, options.comment_file, gb(" 请输入自定义的注释文件名 "));
        redraw_settings_box_if_directory();
        break;
    case CODE_VIEWER_PROGRAM:
        input_dialog(options.viewer, sizeof options.viewer, options.viewer, gb("请输入自定义的扩展流览器程序 "));
        break;
    case CODE_REREAD:
        // A resize arrives here too, so the size is settled before anything is drawn.
        read_screen_info();
        if (host_screen_rows() != screen_rows)
            host_screen_setup(screen_rows);
        host_screen_invalidate();
        clear_selection_counters();
        if (arc) {
            invalidate_header_cache();
            read_archive_listing(1);
        } else {
            read_directory();
        }
        draw_frame_and_box();
        break;
    case CODE_REDRAW:
        break;
    default: {
        save_screen();
        cursor_normal();
        // A key without a case of its own starts the quick search. The key that ends the search,
        // if any, is given back and handled as a normal code on the next pass.
        int r = quick_search(code);
        cursor_hide();
        restore_screen();
        if (r)
            loop.pushed = r;
        break;
    }
    }
}

void too_small_message()
{
    options.std_output = 1;
    message_printf(gb("\nVEX 的全屏界面需要 80 列 25 行的终端\n"));
}

} // namespace

// Turns a raw key into a code for the key table and returns 0 when the key is used up here. The
// latch holds for one key: F5 becomes Alt-F5, Esc only cancels, and other keys pass unchanged but
// still release it. The digits are mapped first, which lets Alt-1 work the latch just as Alt-F1
// does.
int shell_translate_key(int key, bool& latched)
{
    if (key >= KEY_ALT_1 && key <= KEY_ALT_1 + 9)
        key = KEY_ALT_F1 + (key - KEY_ALT_1);
    if (key == KEY_BACKSPACE)
        key = KEY_CTRL_PGUP;
    if (key == KEY_F12 || key == KEY_ALT_F1) {
        latched = !latched;
        return 0;
    }
    if (latched) {
        latched = false;
        if (key == KEY_ESC)
            return 0;
        if (key >= KEY_F1 && key <= KEY_F1 + 9)
            return KEY_ALT_F1 + (key - KEY_F1);
    }
    return key;
}

// Changes archive_name to the volume before it, or empties it when the extension shows there is
// none. The new name is not sure to exist, so move_to_volume tests it.
void previous_volume_name()
{
    char* name = archive_name;
    char* base = const_cast<char*>(name_part(name));
    char* dot = strrchr(base, '.');
    size_t ext_len = dot ? strlen(dot) : 0;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The second character of the extension must be a digit, as in .V01. A first volume such as
    // .VEX has a letter there and so has no predecessor.
    if (!dot || ext_len < 3 || !digit(dot[2])) {
        name[0] = 0;
        return;
    }
    std::string stem(name, size_t(dot - name));
    // The volume before .V00 has no number. The usual extension is tried in two spellings, then
    // .EXE for a self-extracting first volume.
    if (strcasecmp(dot, ".V00") == 0) {
        std::string v = stem + ".VEX";
        std::string found = host_resolve_case(v);
        if (!host_file_exists(found)) {
            std::string lower = stem + ".vex";
            found = host_file_exists(lower) ? lower : host_resolve_case(stem + ".EXE");
        }
        copy_name(name, found);
        return;
    }
    if (archive_info.foreign == FOREIGN_ARJ && strcasecmp(dot, ".A01") == 0) {
        std::string found = host_resolve_case(stem + ".ARJ");
        if (!host_file_exists(found))
            found = host_resolve_case(stem + ".EXE");
        copy_name(name, found);
        return;
    }
    // Three zero digits: there is no volume before.
    if (ext_len >= 4 && dot[ext_len - 1] == '0' && dot[ext_len - 2] == '0' && dot[ext_len - 3] == '0') {
        name[0] = 0;
        return;
    }
    // Subtracts 1 from the right with a borrow: in .V10 the 0 becomes 9 and the 1 becomes 0,
    // giving .V09. The first character that is not a digit ends the loop.
    for (size_t i = ext_len; i-- > 1;) {
        char& c = dot[i];
        if (!digit(c))
            break;
        if (c == '0') {
            c = '9';
            continue;
        }
        c--;
        break;
    }
}

// Returns 1 when a command is ready in CommandCode, 2 when another volume is to be opened, and 0
// when the user quits. It is entered again after each command, so it clears the last command's
// options but keeps the depth and the cursor stack.
int run_shell()
{
    loop = LoopState{};
    if (!S.first_entry_done) {
        // An archive named at the start makes Esc quit the program from it, since the user did not
        // come from a directory panel.
        S.esc_behaviour = open_in_shell ? 1 : -1;
        reset_to_root_state();
    }
    mouse_init();
    int old_rows = screen_rows;
    read_screen_info();
    if (screen_rows != old_rows || host_screen_rows() != screen_rows)
        host_screen_setup(screen_rows);
    resizes_seen = host_screen_resize_count();
    options.volumes = options.volume_auto = false;
    options.volume_size = 0;
    options.sfx = options.freshen = options.update = false;
    destination_path[0] = 0;
    CommandCode[0] = CommandCode[1] = 0;
    S.whole_level = false;
    S.archive_mode = 0;
    command_solid = options.solid;
    if (!S.selection_kept)
        clear_selection_counters();
    S.top = 0;
    if (S.reopen_archive) {
        copy_name(archive_name, S.saved_archive);
        // Opened only to see whether the archive is still there, since the command may have
        // removed it. If it is gone, the shell comes back in directory mode.
        int h = host_open(archive_name, OPEN_READ_SHARED);
        if (h < 0) {
            open_in_shell = false;
            S.reopen_archive = false;
        } else {
            host_close(h);
            size_t cut = S.archive_path.rfind('\\');
            S.archive_path = cut == std::string::npos ? std::string() : S.archive_path.substr(0, cut);
            if (!S.archive_path.empty() && S.archive_path[0] == '*')
                S.archive_path.clear();
            open_in_shell = true;
        }
    }
    // After a command from an archive this is the row of the directory around it, as
    // finish_command has popped the archive's level.
    S.cursor = S.cursor_stack[S.depth];
    clear_area(0);
    if (!open_in_shell) {
        read_directory();
        restore_selection();
        draw_directory_frame(0);
        draw_settings_box();
        size_t n = strlen(archive_name);
        if (n >= 1) {
            std::string base = name_part(archive_name);
            int32_t at = -1;
            for (size_t i = 0; i < panel.size(); i++)
                if (panel[i].name == base) {
                    at = int32_t(i);
                    break;
                }
            if (at < 0 && !base.empty())
                at = panel_find_prefix(base);
            if (at >= 0)
                S.cursor = at;
        }
    }
    S.top = S.saved_top;
    clamp_cursor();
    for (;;) {
        mouse_show();
        // Tested before a new code is read, so a command set by the last run_code is dealt with
        // first. If the user gives it up, the pass goes on as usual.
        if (CommandCode[0] && command_pending()) {
            S.first_entry_done = true;
            return 1;
        }
        // Nothing is drawn when an archive is about to be opened or a reread is queued, since both
        // draw the panel anew.
        if (!open_in_shell && loop.pending != CODE_REREAD) {
            if (S.force_redraw) {
                S.force_redraw = false;
                loop.pending = CODE_REREAD;
            }
            if (loop.pending != CODE_REREAD)
                draw_status_line();
            draw_panel_rows();
        }
        int code;
        if (open_in_shell)
            code = KEY_ENTER;
        else if (loop.drag)
            code = ' ';
        else
            code = wait_for_code();
        // Must come before run_code: restoring the saved screen later would cover what the code
        // has drawn.
        hide_alt_overlay();
        run_code(code);
        S.first_entry_done = true;
        clamp_cursor();
        mouse_hide();
        if (loop.quit)
            break;
    }
    if (S.volume_move)
        return 2;
    color_on = false;
    select_window(0);
    clear_screen();
    return 0;
}

int shell_main_loop()
{
    // Redirected standard input or output: the shell uses the controlling terminal; without
    // one there is no screen to show.
    if (!host_screen_is_fake() && !host_use_controlling_terminal()) {
        options.std_output = 1;
        message_printf(gb("\nVEX 的全屏界面需要一个终端\n"));
        return EXIT_FATAL;
    }
    if (ui_terminal_too_small()) {
        too_small_message();
        return EXIT_USER;
    }
    output_redirected = false;
    options.std_output = 0;
    if (!ui_enter_screen()) {
        too_small_message();
        return EXIT_USER;
    }
    // Tells the rest of the program that a FatalExit is caught here. It is cleared before the
    // exception is passed on and before the final cleanup.
    return_point_set = true;
    bool color_saved = color_on;
    for (;;) {
        try {
            int r = run_shell();
            if (r == 0)
                break;
            if (r == 2) {
                color_on = color_saved;
                continue;  // another volume: the shell starts again on it
            }
            // Taken after run_shell because Alt-C may have changed the colour there, and put back
            // after the command in case that changes it.
            color_saved = color_on;
            if (CommandCode[0] && shell_run_command && !shell_run_command())
                not_built_box();
        } catch (const FatalExit& e) {
            if (e.code & EXIT_ALWAYS_FATAL) {
                return_point_set = false;
                throw;
            }
            // A break the user asked for is no failure of the command.
            if (e.code != EXIT_BREAK)
                raise_exit_status(uint16_t(e.code & 0xFF));
            // The command's own state goes; the shell comes back where it was.
            reset_commands_state();
            reset_services_state();
            // The number is kept before the reset wipes it. It is closed only if the slot still
            // holds it, since a command may have closed the archive already and the number may now
            // belong to another file.
            int h = archive_info.handle;
            reset_archive_state();
            if (h > 0 && handle_slots[SLOT_ARCHIVE] == h)
                host_close(h);
            handle_slots[SLOT_ARCHIVE] = 0;
            S.archive_mode = 0;
            if (S.depth < 64)
                S.depth = 64;
            options.std_output = 0;
            // The failed command may have left the full screen, so it is entered again before the
            // shell draws.
            ui_enter_screen();
        }
        color_on = color_saved;
        file_list_free();
        reset_command_state();
        S.first_entry_done = true;
        // A view command's selection comes back with the next read.
        if (CommandCode[0] == CMD_VIEW_EXTRACTED || CommandCode[0] == CMD_VIEW_FILE)
            CommandCode[0] = 0;
    }
    return_point_set = false;
    cleanup(CLEAN_SCREEN | CLEAN_MEMORY | CLEAN_FILES);
    return exit_status;
}
