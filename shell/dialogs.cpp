// The shell's dialogs and menus, drawn with the toolkit's boxes and the line editor.
#include "shell/dialogs.h"
#include "frame/files.h"
#include "frame/state.h"
#include "host/host.h"
#include "host/keyboard.h"
#include "shell/state.h"
#include "ui/line_editor.h"
#include "ui/message.h"
#include "ui/state.h"
#include "ui/toolkit.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The 0 ends each list, since line_editor gets only a pointer. A listed key makes the editor
// return EDIT_EXIT_KEY, which the dialogs take as a change of focus.
const int TAB_UP_DOWN[] = {KEY_TAB, KEY_UP, KEY_DOWN, 0};
const int TAB_ONLY[] = {KEY_TAB, 0};

// Copies text into a buffer of capacity bytes, ended by a NUL, never cutting a UTF-8
// character or GB2312 pair in two (the text was typed within the capacity anyway).
void copy_into(char* destination, size_t capacity, const std::string& text)
{
    // With no capacity there is not even room for the NUL, and capacity - 1 below would wrap to a
    // huge count.
    if (capacity == 0)
        return;
    size_t n = std::min(text.size(), capacity - 1);
    memcpy(destination, text.data(), n);
    destination[n] = 0;
}

// The last component of a DOS path begins after its last `\` (or the drive's `:`).
size_t name_start(const std::string& path)
{
    // find_last_of stops at either character, so "C:\A\B.VEX" gives 5, "C:B.VEX" gives 2 and a
    // bare "B.VEX" gives 0.
    size_t slash = path.find_last_of("\\:");
    return slash == std::string::npos ? 0 : slash + 1;
}

// The text of a field as stored: a name as UTF-8, other text as typed.
std::string stored_text(const std::string& field, const std::string& original, bool names_file)
{
    return names_file ? name_of_field_text(field, original) : field;
}

std::string field_text(const std::string& text, bool names_file)
{
    return names_file ? field_text_of_name(text) : text;
}

// Waits for a key or a mouse press. Returns the key, or 0 with the press in button (0
// left, 1 right) and its cell in x, y.
int key_or_press(int& button, int& x, int& y)
{
    // Polling rather than blocking on the keyboard lets one loop watch keys and mouse, and
    // refreshes the screen on every pass. A waiting key goes before a press.
    for (;;) {
        ui_refresh();
        if (host_key_waiting(50))
            return read_key();
        if (!mouse_present)
            continue;
        mouse_position(x, y);
        if (mouse_pressed(1, x, y) > 0) {
            button = 1;
            return 0;
        }
        if (mouse_pressed(0, x, y) > 0) {
            button = 0;
            return 0;
        }
    }
}

// Reads off the presses taken in before a dialog starts (without taking in more).
void forget_presses()
{
    // The counts build up while nobody reads them, so without this a click made before the dialog
    // would act on its first pass.
    for (int b = 0; b < 3; b++)
        host_mouse_state().presses[b] = 0;
}

// The separator of the archive-name box: ╟───...───╢ in the box's colours.
void draw_separator(int column, int row, int inner)
{
    // The mode found here is put back after the line is drawn, so the caller's later text is not
    // affected.
    bool old = set_pc_graphics(true);
    message_printf("%#r%`%c%$%c", column, row, 0xC7, 0xC4, inner, 0xB6);
    set_pc_graphics(old);
}

// The end of input counts as a cancel, so the key loops that use this test finish when no more
// keys can come.
bool is_cancel_key(int key) { return key == KEY_ESC || key == KEY_CTRL_C || key == KEY_END_OF_INPUT; }

} // namespace

std::string field_text_of_name(const std::string& name) { return gb2312_shown(name); }

std::string name_of_field_text(const std::string& field, const std::string& original_name)
{
    // An unedited field gives back the original name byte for byte. Converting the shown text back
    // instead could change a name with characters GB2312 cannot hold.
    if (field == gb2312_shown(original_name))
        return original_name;
    return gb2312_to_utf8(field);
}

// ---- The input dialog --------------------------------------------------------------------------

int input_dialog(char* destination, size_t capacity, const char* initial, const char* title, bool names_file)
{
    save_screen();
    // In standard output mode the title is also printed as a prompt. An empty or null title skips
    // the whole block there, so the test on title also guards the std::string built from it.
    if (!std_output_mode() || (title && *title)) {
        centred_box(64, 2, 7, title ? title : "");
        if (std_output_mode())
            message_printf((std::string(title) + ": ").c_str());
    }
    message_printf("%`", 11, 200);
    std::string original = initial ? initial : "";
    std::string edited;
    // One byte is kept for the NUL that copy_into adds; a capacity of 0 stays 0 instead of
    // wrapping.
    size_t room = capacity > 0 ? capacity - 1 : 0;
    int r = line_editor(edited, field_text(original, names_file), 60, 0, 3, nullptr, room);
    // The destination is written on acceptance only, so a cancelled dialog leaves its earlier
    // content as it was.
    if (r == EDIT_ACCEPTED)
        copy_into(destination, capacity, stored_text(edited, original, names_file));
    restore_screen();
    return r;
}

// ---- The archive name ---------------------------------------------------------------------------

int archive_name_dialog(const std::string& offered)
{
    std::string proposal = offered;
    const char* title = gb(" 请输入压缩文件名 ");
    int result;
    // With command R only the name is asked. Other commands get the box with the check box below
    // the name, which switches the command between M and A.
    if (CommandCode[0] == 'R') {
        result = input_dialog(archive_name, proposal.c_str(), title);
    } else {
        save_screen();
        centred_box(64, 4, 7, title);
        draw_separator(9, 200, 62);
        int half = screen_rows / 2;  // the box's rows, counted from 0: half - 2 .. half
        std::string field = field_text_of_name(proposal);
        bool on_field = true;
        // EDIT_EXIT_KEY doubles as "not finished": the loop runs until result becomes accepted or
        // cancelled.
        result = EDIT_EXIT_KEY;
        // The check box has no variable of its own: CommandCode[0] is its state, so a toggle takes
        // effect at once, before the dialog is accepted. Any letter other than M becomes M.
        auto toggle = [] { CommandCode[0] = CommandCode[0] == 'M' ? 'A' : 'M'; };
        auto on_box = [&](int x, int y) { return y == half && x >= 9 && x <= 12; };
        while (result == EDIT_EXIT_KEY) {
            // Drawn again on each pass, because a click taken in the field branch toggles the box
            // without redrawing it.
            message_printf(gb("%#r%`[%c] 移动文件  %`"), 11, 201, CommandCode[0] == 'M' ? 'X' : ' ', 11, 199);
            if (on_field) {
                std::string edited;
                int r = line_editor(edited, field, 60, 0, 3, TAB_UP_DOWN, HOST_PATH_MAX);
                // The editor has no result of its own for a click: it shows as a click_memory_x
                // that is not negative, so it is tested apart from r.
                bool clicked = click_memory_x >= 0;
                if (r == EDIT_EXIT_KEY || clicked) {
                    // The edits survive the change of focus.
                    field = edited;
                    // The proposal follows the field, so its shown form matches the field again.
                    // An unedited second visit then keeps this name unconverted through
                    // name_of_field_text.
                    proposal = name_of_field_text(field, proposal);
                }
                if (r == EDIT_ACCEPTED) {
                    field = edited;
                    result = EDIT_ACCEPTED;
                } else if (r == EDIT_EXIT_KEY) {
                    on_field = false;
                } else if (clicked) {
                    int x = click_memory_x, y = click_memory_y;
                    // The mouse rows count from 0, as half does. A click above or below the box
                    // cancels, one on the check box toggles it and moves the focus there, and any
                    // other leaves result alone so that the loop opens the field again.
                    if (y < half - 2 || y > half) {
                        result = EDIT_CANCELLED;
                    } else if (on_box(x, y)) {
                        toggle();
                        on_field = false;
                    }
                    // A click elsewhere in the box: the field goes on.
                } else {
                    result = EDIT_CANCELLED;
                }
                continue;
            }
            // The check box.
            message_printf("%`", 12, 201);
            cursor_normal();
            // The click that brought the focus here from the field must not be read a second time,
            // or it would toggle the box back.
            forget_presses();
            for (;;) {
                int button = -1, x = 0, y = 0;
                int key = key_or_press(button, x, y);
                // Presses are turned into keys so that the tests below serve both: right button is
                // Enter, left on the check box is a space, on the field's row Tab, outside the
                // box's rows Esc. Other presses are ignored.
                if (key == 0) {
                    if (button == 1)
                        key = KEY_ENTER;
                    else if (on_box(x, y))
                        key = ' ';
                    else if (y == half - 2)
                        key = KEY_TAB;
                    else if (y < half - 2 || y > half)
                        key = KEY_ESC;
                    else
                        continue;
                }
                // Leaving only the inner loop keeps result at EDIT_EXIT_KEY, so the outer loop
                // opens the field with the text saved in field.
                if (key == KEY_TAB || key == KEY_UP || key == KEY_DOWN || key == KEY_SHIFT_TAB) {
                    on_field = true;
                    break;
                }
                if (key == KEY_ENTER) {
                    result = EDIT_ACCEPTED;
                    break;
                }
                if (is_cancel_key(key)) {
                    result = EDIT_CANCELLED;
                    break;
                }
                if (key == ' ') {
                    toggle();
                    // This redraw leaves the cursor on the check box, while the one at the top of
                    // the outer loop leaves it in the field.
                    message_printf(gb("%#r%`[%c] 移动文件  %`"), 11, 201, CommandCode[0] == 'M' ? 'X' : ' ', 12, 201);
                }
            }
            cursor_hide();
        }
        // Callers read the click memory to tell a click from Esc, so a click used up here must not
        // remain in it.
        click_memory_x = click_memory_y = -1;
        restore_screen();
        if (result == EDIT_ACCEPTED)
            copy_into(archive_name, sizeof archive_name, name_of_field_text(field, proposal));
    }
    if (result != EDIT_ACCEPTED)
        return 0;
    std::string name = archive_name;
    // The search starts at the last component, so a dot in a directory does not count:
    // "C:\A.B\DATA" becomes "C:\A.B\DATA.VEX", while "DATA.X" and "DATA." stay as typed. A name
    // too long for the extension is left without it.
    if (name.find('.', name_start(name)) == std::string::npos) {
        std::string ext = options.sfx ? ".EXE" : ".VEX";
        if (name.size() + ext.size() <= HOST_PATH_MAX)
            copy_into(archive_name, sizeof archive_name, name + ext);
    }
    return result;
}

// ---- Destination and masks ------------------------------------------------------------------

int destination_dialog()
{
    std::string name = archive_name;
    size_t dot = name.rfind('.');
    // The directory offered is the archive's name without its extension. The dot must lie in the
    // last component, or "C:\A.B\DATA" would be cut to "C:\A".
    if (dot != std::string::npos && dot >= name_start(name))
        name.resize(dot);
    int r = input_dialog(destination_path, name.c_str(), gb("  请输入目标目录           "));
    size_t len = strlen(destination_path);
    // The ending `\` marks the path as a directory. A path ending in `:` is left alone because
    // "C:" and "C:\" mean different directories, and one already HOST_PATH_MAX long gets nothing
    // added. The len > 0 test must come before the look at len - 1.
    if (r == EDIT_ACCEPTED && len > 0 && destination_path[len - 1] != '\\' && destination_path[len - 1] != ':' &&
        len < HOST_PATH_MAX) {
        destination_path[len] = '\\';
        destination_path[len + 1] = 0;
    }
    return r;
}

// Asks for a file mask; unselect changes only the title. The last accepted mask is offered again,
// and a cancel changes neither it nor buffer.
int mask_dialog(std::string& buffer, int unselect)
{
    save_screen();
    centred_box(16, 2, 7, unselect ? gb(" 不选择 ") : gb(" 选择 "));
    message_printf("%`", 35, 200);
    std::string edited;
    int r = line_editor(edited, field_text_of_name(remembered_mask), 12, 0, 3, nullptr, HOST_PATH_MAX);
    if (r == EDIT_ACCEPTED) {
        buffer = name_of_field_text(edited, remembered_mask);
        remembered_mask = buffer;
    }
    restore_screen();
    return r;
}

// ---- Menus --------------------------------------------------------------------------------------

int menu_select(const char* const* items, int count, int preselect, int x, int y, int extra_key, const char* title)
{
    // Clearing the memory first lets the caller tell the two causes of -1 apart: after a click
    // outside the menu it holds the cell, after a cancel key it is still -1. Results from 1 are
    // the item chosen, and -2 means extra_key.
    click_memory_x = click_memory_y = -1;
    if (count < 1)
        return -1;
    // The first item sets the width for the whole box, so the items must be equally long; a longer
    // one would be drawn over the frame.
    int w = int(strlen(items[0]));
    // A position of 0 or less centres the box. Six items of 10 characters on 25 rows give x = 39 -
    // 5 = 34 and y = 19 / 2 - 1 = 8, a box from (34, 8) to (47, 15).
    if (x <= 0)
        x = 39 - w / 2;
    if (y <= 0)
        y = (screen_rows - count) / 2 - 1;
    draw_box(x, y, x + w + 3, y + count + 1, 7, title ? title : "");
    int selected = preselect;
    auto draw_item = [&](int k, bool chosen) {
        uint8_t attr = chosen ? (color_on ? 0x0F : 0x70) : (color_on ? 0x70 : 0x07);
        screen_goto(x + 2, y + k);
        const char* s = items[k - 1];
        for (size_t i = 0; s[i]; i++)
            screen_put(video_cell(uint8_t(s[i]), attr));
    };
    auto put_cursor = [&] {
        select_window(0);
        goto_xy(std::min(x + 2 + int(strlen(items[selected - 1])), 80), y + selected);
    };
    for (int k = 1; k <= count; k++)
        draw_item(k, k == selected);
    // A preselect outside 1..count draws the list with nothing highlighted and returns at once.
    // volume_size_dialog uses this to show the list while a field has the focus. The box stays on
    // the screen in every case, so saving and restoring are the caller's work.
    if (selected < 1 || selected > count) {
        ui_refresh();
        return -1;
    }
    put_cursor();
    forget_presses();
    bool mouse_was = mouse_shown;
    mouse_show();
    int pressed = 0;  // the item the left button went down on
    // Only a change of this counter matters, so a release from before the menu opened is not taken
    // for a choice.
    uint16_t releases = host_mouse_state().releases[0];
    int result = 0;
    auto item_at = [&](int mx, int my) {
        // Mouse cells count from 0 and screen positions from 1, hence the + 1. With y = 9, mouse
        // row 9 is item 1. The side borders count as part of the item.
        int k = my + 1 - y;
        if (k >= 1 && k <= count && mx + 1 >= x && mx + 1 <= x + w + 3)
            return k;
        return 0;
    };
    auto select = [&](int k) {
        if (k == selected)
            return;
        // The old item must lose its highlight before selected changes, since selected is the only
        // record of which one is lit.
        draw_item(selected, false);
        selected = k;
        draw_item(selected, true);
        put_cursor();
    };
    while (result == 0) {
        ui_refresh();
        if (!host_key_waiting(50)) {
            if (!mouse_present)
                continue;
            int mx, my;
            mouse_position(mx, my);
            HostMouseState& m = host_mouse_state();
            if (mouse_pressed(0, mx, my) > 0) {
                int k = item_at(mx, my);
                if (k == 0) {
                    // The cell is handed to the caller, which may move the focus to whatever was
                    // clicked instead of treating it as a cancel.
                    click_memory_x = mx;
                    click_memory_y = my;
                    result = -1;
                    break;
                }
                pressed = k;
                select(k);
            }
            if (m.releases[0] != releases) {
                releases = m.releases[0];
                // An item is chosen when the button comes up on the same item it went down on;
                // sliding off before the release only leaves the highlight where the press put it.
                if (pressed && item_at(m.release_column[0], m.release_row[0]) == pressed) {
                    result = pressed;
                    break;
                }
                pressed = 0;
            }
            continue;
        }
        int key = read_key();
        if (is_cancel_key(key)) {
            result = -1;
        } else if (key == KEY_ENTER) {
            result = selected;
        } else if (key == KEY_UP) {
            select(selected > 1 ? selected - 1 : count);
        } else if (key == KEY_DOWN) {
            select(selected < count ? selected + 1 : 1);
        } else if (key == KEY_HOME) {
            select(1);
        } else if (key == KEY_END) {
            // An extra_key of 0 means there is none. The item is written again before leaving
            // because the menu stays visible while the focus moves elsewhere.
            select(count);
        } else if (extra_key != 0 && key == extra_key) {
            message_printf("%#r%`%s", x + 2, y + selected, program_text(items[selected - 1]));
            result = -2;
        }
    }
    // Waiting for the button to come up keeps a press still held from reaching the next dialog.
    mouse_wait_release();
    if (!mouse_was)
        mouse_hide();
    ui_refresh();
    return result;
}

void method_menu()
{
    const char* items[] = {gb(" 排序方式            "), gb(" 最快速压缩方式      "), gb(" 快速压缩方式        "),
                           gb(" 正常压缩方式        "), gb(" 大比率压缩方式      "), gb(" 最大比率压缩方式    ")};
    save_screen();
    int k = menu_select(items, 6, options.level + 1, 0, 0, 0, gb(" 压缩方式  "));
    restore_screen();
    // Items count from 1 and levels from 0: the third item sets level 2, and the current level is
    // preselected with the opposite shift. A cancel returns -1 and keeps the level.
    if (k >= 1 && k <= 6)
        options.level = uint8_t(k - 1);
}

// ---- Volume size ----------------------------------------------------------------------------------

namespace {

// A field read as atol reads it (blanks, a sign, digits), times the unit, held at
// 2^32 - 1; a negative value counts as 0.
uint32_t field_size(const std::string& text, uint64_t unit)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        i++;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    uint64_t n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        n = n * 10 + uint64_t(text[i] - '0');
        // Holding the value on every digit keeps n * 10 within 64 bits however long the text is,
        // and the product with the unit below fits as well.
        if (n > 0xFFFFFFFFull)
            n = 0xFFFFFFFFull;
    }
    // The 0 is not refused later: volume_size_dialog takes it as automatic, as it does an empty
    // field.
    if (negative)
        return 0;
    // For example "1440" with unit 1024 gives 1474560, while "5000000" with unit 1000 would be
    // 5000000000 and is held at 4294967295.
    uint64_t size = n * unit;
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(size);
}

} // namespace

int volume_size_dialog()
{
    const char* items[] = {"  360  K  ", "  720  K  ", "  1.2  M  ", "  1.44 M  ", "  2.88 M  ", gb("自动检测  ")};
    // Runs parallel to items, so the two must keep the same order and length; the 0 belongs to the
    // automatic entry.
    static constexpr uint32_t item_sizes[] = {362496, 730112, 1213952, 1457664, 2915328, 0};
    save_screen();
    bool shadows = box_shadows;
    box_shadows = false;
    draw_box(21, 8, 60, 17, 7, gb(" 请输入分卷大小  "));
    message_printf(gb("%#r%`以1000B 为单位  %`%#b%14s"), 25, 10, 25, 11, "");
    message_printf(gb("%#r%`以1024B为单位   %`%#b%14s"), 25, 14, 25, 15, "");
    // A preselect of 0 only draws the list, so all three parts are visible while the first field
    // is edited.
    menu_select(items, 6, 0, 43, 9, 0, "");
    std::string fields[2];
    int part = 1;     // 1, 2: the fields; 3: the list
    int preselect = 1;
    int result = 0, ended_in = 0, item = 0;
    for (;;) {
        bool clicked = false;
        if (part != 3) {
            int row = part == 1 ? 11 : 15;
            message_printf("%`", 25, row);
            std::string edited;
            // Each visit to a field starts from empty text, and what is typed replaces the earlier
            // content. Only the part in which Enter was pressed decides the size.
            int r = line_editor(edited, "", 14, 15, 0, TAB_ONLY, 14);
            fields[part - 1] = edited;
            message_printf("%`%#b%14s", 25, row, program_text(edited.c_str()));
            // Tab goes from the first field to the second and on to the list, where menu_select
            // reports it as -2 and the round starts again.
            if (r == EDIT_EXIT_KEY) {
                part++;
                continue;
            }
            if (r == EDIT_ACCEPTED) {
                result = 1;
                ended_in = part;
                break;
            }
            clicked = click_memory_x >= 0;
        } else {
            int r = menu_select(items, 6, preselect, 43, 9, KEY_TAB, "");
            // The preselection from a click holds for one visit; later ones by Tab start at the
            // first item.
            preselect = 1;
            if (r == -2) {
                part = 1;
                continue;
            }
            if (r >= 1) {
                result = 1;
                ended_in = 3;
                item = r;
                break;
            }
            clicked = click_memory_x >= 0;
        }
        if (!clicked)
            break;  // Esc
        int x = click_memory_x, y = click_memory_y;
        click_memory_x = click_memory_y = -1;
        // The ranges are in mouse cells, counted from 0. The list's items lie on rows 9 to 14, so
        // row 11 preselects item 3. The click only moves the focus; choosing takes a further click
        // or Enter.
        if (x >= 44 && x <= 51 && y >= 9 && y <= 14) {
            part = 3;
            preselect = y - 9 + 1;
        } else if (x >= 24 && x <= 38 && y >= 9 && y <= 11) {
            part = 1;
        } else if (x >= 24 && x <= 38 && y >= 13 && y <= 15) {
            part = 2;
        } else {
            break;  // a click elsewhere cancels
        }
    }
    box_shadows = shadows;
    mouse_wait_release();
    restore_screen();
    // A cancel returns before any option is touched, but after the shadows and the screen have
    // been put back.
    if (result != 1)
        return 0;
    options.volume_auto = false;
    uint32_t size = ended_in == 1   ? field_size(fields[0], 1000)
                    : ended_in == 2 ? field_size(fields[1], 1024)
                                    : item_sizes[item - 1];
    options.volume_size = size;
    // A size of 0 stands for automatic, whether it came from the list's last item, an empty field
    // or a negative number.
    if (size == 0)
        options.volume_auto = true;
    return 1;
}

// ---- Drives -----------------------------------------------------------------------------------------

std::array<bool, 26> scan_drives()
{
    std::array<bool, 26> drives{};
    for (int d = 0; d < 26; d++)
        drives[size_t(d)] = host_drive_exists(char('A' + d));
    return drives;
}

// Returns the drive as 0 for A to 25 for Z, or -1 when cancelled or when there is nothing to pick.
// A null table means the drives scan_drives finds.
int drive_picker(const std::array<bool, 26>* table, char current)
{
    std::array<bool, 26> drives = table ? *table : scan_drives();
    std::string letters;
    for (int d = 0; d < 26; d++)
        if (drives[size_t(d)])
            letters += char('A' + d);
    int n = int(letters.size());
    if (n == 0)
        return -1;
    mouse_wait_release();
    save_screen();
    // Each letter takes two cells after a leading blank, 2n + 1 in all. With three drives the box
    // spans columns 37 to 45 and the letters stand at 39, 41 and 43, as column_of gives them.
    draw_box(40 - n, 10, 42 + n, 12, 7, "");
    screen_goto(41 - n, 11);
    screen_put(video_cell(' ', 0x70));
    for (char l : letters) {
        screen_put(video_cell(l, 0x70));
        screen_put(video_cell(' ', 0x70));
    }
    if (current == 0)
        current = host_current_drive();
    current = char(upper_key(uint8_t(current)));
    size_t at = letters.find(current);
    // A current drive that is not offered, such as the one target_drive_dialog takes out, falls
    // back to the first letter.
    int selected = at == std::string::npos ? 0 : int(at);
    forget_presses();
    bool mouse_was = mouse_shown;
    mouse_show();
    int result = -2;
    auto column_of = [&](int k) { return 42 - n + 2 * k; };
    while (result == -2) {
        screen_goto(column_of(selected), 11);
        screen_put(video_cell(letters[size_t(selected)], color_on ? 0x30 : 0x70));
        select_window(0);
        goto_xy(column_of(selected), 11);
        int button = -1, x = 0, y = 0;
        int key = key_or_press(button, x, y);
        // The highlight is taken off as soon as an input arrives, so the next pass can light the
        // new selection without knowing the old one.
        screen_goto(column_of(selected), 11);
        screen_put(video_cell(letters[size_t(selected)], 0x70));
        if (key == 0) {
            int k = (x + 1 - (42 - n));
            // With three drives a press at x = 40 gives k = 41 - 39 = 2, the second letter. Odd
            // values are the blanks between letters. The test for k >= 0 is needed because -2 % 2
            // is 0 too. Any other press, the right button included, cancels.
            if (button == 0 && y == 10 && k >= 0 && k % 2 == 0 && k / 2 < n) {
                result = k / 2;
            } else {
                result = -1;
            }
            continue;
        }
        int up = upper_key(key);
        // The range is tested before the cast to char, so a special key cannot be cut down to a
        // letter. An offered letter picks its drive at once, without Enter.
        size_t found = up >= 'A' && up <= 'Z' ? letters.find(char(up)) : std::string::npos;
        if (found != std::string::npos)
            result = int(found);
        else if (key == KEY_LEFT)
            selected = selected > 0 ? selected - 1 : n - 1;
        else if (key == KEY_RIGHT)
            selected = selected < n - 1 ? selected + 1 : 0;
        else if (key == KEY_HOME)
            selected = 0;
        else if (key == KEY_END)
            selected = n - 1;
        else if (key == KEY_ENTER)
            result = selected;
        else if (is_cancel_key(key))
            result = -1;
    }
    mouse_wait_release();
    if (!mouse_was)
        mouse_hide();
    restore_screen();
    return result < 0 ? -1 : letters[size_t(result)] - 'A';
}

int target_drive_dialog()
{
    std::array<bool, 26> drives = scan_drives();
    // The drive for temporary files is not offered as a target: work_drive if set, otherwise the
    // drive of temp_directory.
    char work = char(upper_key(uint8_t(work_drive ? work_drive : host_drive_of(temp_directory))));
    if (work >= 'A' && work <= 'Z')
        drives[size_t(work - 'A')] = false;
    bool any = false;
    for (bool d : drives)
        any = any || d;
    // Returning before save_screen leaves nothing to restore when no other drive exists.
    if (!any)
        return 0;
    save_screen();
    draw_box(10, 8, 74, 13, 7, gb("请选择目标驱动器的名字  "));
    message_printf(gb("%`%^%#r请选择驱动器以便程序自动检测其大小用来分卷压缩  "), 1, 9);
    bool shadows = box_shadows;
    box_shadows = false;
    int d = drive_picker(&drives, 0);
    box_shadows = shadows;
    restore_screen();
    if (d < 0)
        return 0;
    std::string name = archive_name;
    // An old drive prefix is replaced: with d = 1, "C:\A.VEX" becomes "B:\A.VEX" and "A.VEX"
    // becomes "B:A.VEX". The second case adds two characters, so the length is tested before
    // archive_name is written.
    if (name.size() >= 2 && name[1] == ':')
        name.erase(0, 2);
    name.insert(0, std::string(1, char('A' + d)) + ":");
    if (name.size() > HOST_PATH_MAX)
        return 0;
    copy_into(archive_name, sizeof archive_name, name);
    return 1;
}

// ---- The delete question ---------------------------------------------------------------------------

int confirm_delete(int selected)
{
    // Keys typed ahead are thrown away so that none of them answers the question. The end-of-input
    // test stops the loop when there is nothing left to read.
    while (host_key_waiting(0) && !host_input_at_end())
        read_key();
    // A count of 0 or less means no files are marked, and the question then speaks of one file.
    int count = selected > 0 ? selected : 1;
    char line[200];
    // The doubled percent signs come out single, so the colour and centring codes reach the
    // dialog's own formatter while the count and the word are filled in here.
    snprintf(line, sizeof line, gb("%%^%%#r删  除 %d %s. 你确实想删除 ?"), count, count < 2 ? gb("文件") : gb("文件 "));
    // The question is asked whatever -y says: it is the user's, not the command's.
    bool yes = ui_options->assume_yes;
    ui_options->assume_yes = false;
    save_screen();
    dialog(4, gb("删  除"), {line, gb("_是 _不")});
    restore_screen();
    // The option is put back before the answer is returned, so the rest of the command still
    // follows -y. Only the first button gives 1.
    ui_options->assume_yes = yes;
    return last_choice == 1 ? 1 : 0;
}
