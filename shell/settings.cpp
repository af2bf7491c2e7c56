// The F9 menu, the settings dialog and VEX.CFG.
#include "shell/settings.h"
#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/options.h"
#include "frame/state.h"
#include "host/host.h"
#include "host/keyboard.h"
#include "shell/dialogs.h"
#include "shell/state.h"
#include "ui/line_editor.h"
#include "ui/message.h"
#include "ui/state.h"
#include "ui/toolkit.h"

#include <cstdint>
#include <cstdlib>
#include <string>

// ---- The F9 menu ------------------------------------------------------------------------------

int options_menu()
{
    // The order of the labels must match the codes array below, which is indexed by the choice.
    const char* items[] = {gb("程序设置...                    "), gb("设置口令                  ALT-P"),
                           gb("工作目录                  ALT-W"), gb("定义默认注释文件               "),
                           gb("扩展显示程序                   "), gb("改变驱动器                ALT-D"),
                           gb("存储设置                  ALT-S")};
    save_screen();
    int k = menu_select(items, 7, options_menu_item, 0, 0, 0, "Options");
    restore_screen();
    // Leaving without a choice also resets the remembered item to the first; otherwise the menu
    // reopens on the last one chosen.
    if (k < 1) {
        options_menu_item = 1;
        return 0;
    }
    options_menu_item = k;
    static constexpr int codes[] = {1000, 525, 517, 800, 801, 532, 531};
    // The dialog has already run when 1000 is returned, and its result is ignored: OK and Cancel
    // give the same code.
    if (k == 1)
        settings_dialog();
    return codes[k - 1];
}

// ---- The settings dialog -----------------------------------------------------------------------

namespace {

// Items are numbered 0 to 26 in groups: 0-3 interface, 4-7 compression, 8-13 method, 14-17 file
// attributes, 18-21 sort order, 22-24 other, then the two buttons. The tables below and the ranges
// tested in marked, press and radio all rely on this numbering, so inserting an item means
// changing them together.
constexpr int ITEMS = 27;
constexpr int OK_ITEM = 25, CANCEL_ITEM = 26;
// Columns and rows count from 1 and name the cell between the brackets, so they must agree with
// the positions printed in draw_items: a line at column 10 has its first mark at 11.
constexpr int mark_column[ITEMS] = {11, 11, 28, 28, 11, 11, 11, 11, 11, 11, 11, 28, 28, 28,
                                    45, 45, 62, 62, 45, 45, 45, 45, 45, 45, 45, 33, 46};
constexpr int mark_row[ITEMS] = {6, 7, 6, 7, 10, 11, 12, 13, 16, 17, 18, 16, 17, 18,
                                 6, 7, 6, 7, 10, 11, 12, 13, 16, 17, 18, 20, 20};
// Left and Right both follow this table. In two-column groups it swaps sides (0 and 2, 8 and 11);
// in single-column groups it steps round the group, as in 4, 5, 6, 7, 4.
constexpr int partner[ITEMS] = {2, 3, 0, 1, 5, 6, 7, 4, 11, 12, 13, 8, 9, 10,
                                16, 17, 14, 15, 19, 20, 21, 18, 23, 24, 22, 26, 25};
// Tab goes to the first item of the following group: 0, 4, 8, 14, 18, 22, 25, 26 and back to 0.
constexpr int next_group[ITEMS] = {4, 4, 4, 4, 8, 8, 8, 8, 14, 14, 14, 14, 14, 14,
                                   18, 18, 18, 18, 22, 22, 22, 22, 25, 25, 25, 26, 0};
// The reverse of the Tab order, also landing on the first item of a group: from 15 to 8, from 0 to
// 26.
constexpr int previous_group[ITEMS] = {26, 26, 26, 26, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4,
                                       8, 8, 8, 8, 14, 14, 14, 14, 18, 18, 18, 22, 25};
// The DOS attribute bits in item order: read-only, archive, system, hidden.
constexpr uint8_t attr_bits[4] = {0x01, 0x20, 0x04, 0x02};  // items 14..17

// The byte of the record a check box stands for (items 0..7, 22..24).
uint8_t* toggle_field(Options& o, int item)
{
    // The null result for other items is what lets marked and press fall through to their range
    // tests.
    switch (item) {
    case 0: return &o.color;
    case 1: return &o.std_output;
    case 2: return &o.sound;
    case 3: return &o.mouse;
    case 4: return &o.solid;
    case 5: return &o.multimedia;
    case 6: return &o.recovery;
    case 7: return &o.authenticity;
    case 22: return &o.fast_crc;
    case 23: return &o.use_ems;
    case 24: return &o.log_errors;
    default: return nullptr;
    }
}

// Whether an item is marked: a check box by the lowest bit of its byte (the recovery
// record when it is not 0), an attribute by its bit, a radio button by its value.
bool marked(const Options& o, int item)
{
    // Recovery is tested before the general rule because a nonzero value with a clear lowest bit,
    // such as 2, must still show as marked.
    if (item == 6)
        return o.recovery != 0;
    // The const_cast only reuses the lookup; nothing is written through the pointer.
    if (uint8_t* f = toggle_field(const_cast<Options&>(o), item))
        return (*f & 1) != 0;
    if (item >= 8 && item <= 13)
        return o.level == item - 8;
    if (item >= 14 && item <= 17)
        return (o.attr_mask & attr_bits[item - 14]) != 0;
    if (item >= 18 && item <= 21)
        return o.panel_sort == item - 18;
    return false;
}

// Space on an item.
void press(Options& o, int item)
{
    // Flipping the lowest bit would turn 255 into 254, which still counts as on, so this item
    // switches between 0 and 255. Any other nonzero value is lost once it is switched off.
    if (item == 6) {
        o.recovery = o.recovery == 0 ? 255 : 0;
    } else if (uint8_t* f = toggle_field(o, item)) {
        *f ^= 1;
    } else if (item >= 8 && item <= 13) {
        // The group shares one value, so choosing a button unmarks the previous one, and pressing
        // the marked button changes nothing.
        o.level = uint8_t(item - 8);
    } else if (item >= 14 && item <= 17) {
        o.attr_mask ^= attr_bits[item - 14];
    } else if (item >= 18 && item <= 21) {
        o.panel_sort = uint8_t(item - 18);
    }
}

bool radio(int item) { return (item >= 8 && item <= 13) || (item >= 18 && item <= 21); }

void draw_frames()
{
    draw_box(5, 4, 75, 21, 3, gb(" 有关配置选项  "));
    for (int left : {8, 42}) {
        draw_frame(left, 5, left + 30, 8, 0, 3, false);
        draw_frame(left, 9, left + 30, 14, 0, 3, false);
        draw_frame(left, 15, left + 30, 19, 0, 3, false);
    }
    message_printf(gb("%#i%` 程序界面配置选项  "), 10, 5);
    message_printf(gb("%#i%` 程序压缩配置选项  "), 10, 9);
    message_printf(gb("%#i%`压缩方式选项 "), 10, 15);
    message_printf(gb("%#i%` 可压缩的文件属性  "), 44, 5);
    message_printf(gb("%#i%`  排序方式  "), 44, 9);
    message_printf(gb("%#i%`  其他配置选项 "), 44, 15);
}

void draw_items(const Options& o, int focus)
{
    struct Line {
        const char* format;
        int column, row;
        int items[2];
    };
    // A second item of -1 means the line has one mark. A line with two marks must use a format
    // starting with %#i, because the two-mark call below passes no colour pair.
    const Line lines[] = {
        {"%#i%`[%c] 颜色         [%c] 声音  ", 10, 6, {0, 2}},
        {"%#i%`[%c] 标准输入模式 [%c] 鼠标  ", 10, 7, {1, 3}},
        {"%#i%`[%c] 默认紧密压缩方式       ", 10, 10, {4, -1}},
        {"%#i%`[%c] 多种媒体压缩方式       ", 10, 11, {5, -1}},
        {"%#i%`[%c] 加入修复记录           ", 10, 12, {6, -1}},
        {"%~%`[%c] 自动加入,程序检验信息  ", 10, 13, {7, -1}},
        {"%#i%`(%c) 排序         (%c) 普通  ", 10, 16, {8, 11}},
        {"%#i%`(%c) 最快速       (%c) 大比率", 10, 17, {9, 12}},
        {"%#i%`(%c) 快速         (%c) 最大比", 10, 18, {10, 13}},
        {"%#i%`[%c] 只读         [%c] 系统  ", 44, 6, {14, 16}},
        {"%#i%`[%c] 档案         [%c] 隐藏  ", 44, 7, {15, 17}},
        {"%#i%`(%c) 不排序                  ", 44, 10, {18, -1}},
        {"%#i%`(%c) 根据文件名              ", 44, 11, {19, -1}},
        {"%#i%`(%c) 根据扩展名              ", 44, 12, {20, -1}},
        {"%#i%`(%c) 根据文件大小            ", 44, 13, {21, -1}},
        {"%#i%`[%c] 使用386模式            ", 44, 16, {22, -1}},
        {"%#i%`[%c] 使用扩展内存           ", 44, 17, {23, -1}},
        {"%~%`[%c] 记录错误到文件         ", 44, 18, {24, -1}},
    };
    // A marked radio button gets a blank here; its dot is put on top once the line has been
    // printed.
    auto mark = [&](int item) -> int {
        if (item < 0)
            return ' ';
        return marked(o, item) && !radio(item) ? 'X' : ' ';
    };
    for (const Line& l : lines) {
        const char* f = gb(l.format);
        // A format starting with %~ takes two colour numbers ahead of the position. Passing the
        // wrong set would shift all the arguments after it.
        bool pair = f[1] == '~';
        if (l.items[1] >= 0)
            message_printf(f, l.column, l.row, mark(l.items[0]), mark(l.items[1]));
        else if (pair)
            message_printf(f, 0, 3, l.column, l.row, mark(l.items[0]));
        else
            message_printf(f, l.column, l.row, mark(l.items[0]));
        // A radio button's mark is the PC's dot glyph (byte 7), drawn as a cell: through
        // the printer it would be the bell.
        for (int item : l.items)
            if (item >= 0 && radio(item) && marked(o, item)) {
                screen_goto(mark_column[item], mark_row[item]);
                screen_put(pc_glyph(7, color_on ? 0x30 : 0x07));
            }
    }
    message_printf(gb("%~%`[确定]"), focus == OK_ITEM ? 11 : 0, focus == OK_ITEM ? 0 : 3, 30, 20);
    message_printf(gb("%~%`[ 放  弃 ]"), focus == CANCEL_ITEM ? 11 : 0, focus == CANCEL_ITEM ? 0 : 3, 42, 20);
    select_window(0);
    // Printing moves the cursor, so it is placed on the focused mark last; for the check boxes and
    // radio buttons it is the only sign of the focus.
    goto_xy(mark_column[focus], mark_row[focus]);
    cursor_normal();
    ui_refresh();
}

// The item whose mark is within 4 columns of a click (cells counted from 0), or -1.
int item_at(int x, int y)
{
    // A click at x = 12, y = 5 becomes column 13, row 6 and hits item 0, whose mark is at 11.
    // Marks on one row are at least 13 columns apart, so at most one item fits.
    for (int i = 0; i < ITEMS; i++)
        if (mark_row[i] == y + 1 && std::abs(mark_column[i] - (x + 1)) <= 4)
            return i;
    return -1;
}

} // namespace

int settings_dialog()
{
    cursor_hide();
    // Changes are collected in this copy, so leaving without OK needs no undoing.
    Options work = options;
    // The record's standard-output setting: the windows stay while the shell runs.
    if (record_std_output < 0)
        record_std_output = options.std_output;
    // The dialog shows the value meant for the record, which can differ from the one the running
    // shell uses.
    work.std_output = uint8_t(record_std_output);
    // Presses counted before the dialog opened are dropped, so an earlier click cannot act on an
    // item.
    for (int b = 0; b < 3; b++)
        host_mouse_state().presses[b] = 0;
    bool mouse_was = mouse_shown;
    mouse_show();
    draw_frames();
    int focus = 0;
    // -1 keeps the dialog open; 0 is Cancel and 1 is OK.
    int ok = -1;
    while (ok < 0) {
        draw_items(work, focus);
        int key = 0;
        // Keys and clicks are polled in turn until one gives a key. A click that hits no item is
        // ignored.
        for (;;) {
            ui_refresh();
            if (host_key_waiting(50)) {
                key = read_key();
                break;
            }
            if (!mouse_present)
                continue;
            int x, y;
            mouse_position(x, y);
            if (mouse_pressed(0, x, y) > 0) {
                int item = item_at(x, y);
                if (item >= 0) {
                    // The focus moves first because the switch below acts on the focused item. A
                    // click thus works like Space on an option and like Enter on a button.
                    focus = item;
                    key = item >= OK_ITEM ? KEY_ENTER : ' ';
                    break;
                }
            }
        }
        switch (key) {
        case KEY_TAB: focus = next_group[focus]; break;
        case KEY_SHIFT_TAB: focus = previous_group[focus]; break;
        case KEY_LEFT:
        case KEY_RIGHT: focus = partner[focus]; break;
        case KEY_UP: focus = focus > 0 ? focus - 1 : ITEMS - 1; break;
        case KEY_DOWN: focus = focus < ITEMS - 1 ? focus + 1 : 0; break;
        case KEY_HOME: focus = 0; break;
        case KEY_END: focus = OK_ITEM; break;
        case ' ': press(work, focus); break;
        // Enter confirms from every item except Cancel, so the focus need not be on OK.
        case KEY_ENTER: ok = focus == CANCEL_ITEM ? 0 : 1; break;
        case KEY_ESC:
        case KEY_CTRL_C:
        case KEY_END_OF_INPUT: ok = 0; break;
        default: break;
        }
    }
    if (ok == 1) {
        // This has to be compared before options is overwritten, or the change would go unnoticed.
        bool mouse_changed = work.mouse != options.mouse;
        // The chosen standard-output value is set aside for saving, and the copy gets the running
        // value back before it replaces options. In the other order the setting would take effect
        // at once.
        record_std_output = work.std_output;
        work.std_output = options.std_output;
        options = work;
        if (mouse_changed) {
            if (options.mouse) {
                mouse_init();
                mouse_show();
            } else {
                mouse_hide();
                mouse_present = false;
            }
        }
        // EMS is an emulated driver set up at start on this host: the setting takes
        // effect with the next start.
        if (!monochrome)
            color_on = options.color != 0;
        command_solid = options.solid != 0;
    }
    // Without this wait, the click that closed the dialog could still be down when the panel next
    // reads the mouse.
    mouse_wait_release();
    if (!mouse_was)
        mouse_hide();
    cursor_hide();
    ui_refresh();
    return ok;
}

// ---- Saving ---------------------------------------------------------------------------------------

int save_settings(int ask)
{
    // The adjustments for the file are made on a copy, so saving leaves the running options
    // unchanged.
    Options o = options;
    o.color = color_on ? 1 : 0;
    // The value is negative until the settings dialog has been opened; until then the setting in
    // options is saved.
    if (record_std_output >= 0)
        o.std_output = uint8_t(record_std_output);
    auto record = encode_config(o);  // the signature first, the reserved bytes zero
    if (ask == 1) {
        save_screen();
        dialog(7, gb("设 置"), {gb("%^%#r 保存当前程序设置 "), gb("_保存_ 放弃 ")});
        restore_screen();
        // Declining returns before anything on the disk is touched.
        if (last_choice != 1)
            return 0;
    }
    // The new file is written beside the old one and takes its name only when it is
    // complete and on the disk: a failure leaves the old settings as they were.
    host_make_program_dir();
    std::string path = config_path;
    size_t cut = path.find_last_of("\\:");
    std::string directory = cut == std::string::npos ? "" : path.substr(0, cut + 1);
    std::string temp;
    int h = create_temp(temp, directory);
    // The name and the handle are recorded before the first write, because write_or_die may end
    // the command and the exit path then needs to know about both.
    cleanup_names.further_temp = temp;
    handle_slots[SLOT_SPARE] = h;
    write_or_die(h, record.data(), record.size());
    if (host_fsync(h) != 0) {
        // The handle is closed before the file is removed, and both records are cleared so that
        // fatal_exit finds nothing left to clean up.
        host_close(h);
        handle_slots[SLOT_SPARE] = 0;
        host_remove(temp);
        cleanup_names.further_temp.clear();
        fatal_exit(ERR_WRITE, EXIT_WRITE);
    }
    // The slot is emptied before closing, so a failing close does not leave the exit path a handle
    // to close again.
    handle_slots[SLOT_SPARE] = 0;
    close_or_die(h);
    // The rename comes after the flush and the close, so the old settings are replaced only by a
    // finished file. If it fails, just the temporary file is removed.
    if (host_rename(temp, path) != 0) {
        host_remove(temp);
        cleanup_names.further_temp.clear();
        fatal_exit(ERR_CLOSE, EXIT_FATAL);
    }
    // The temporary name no longer exists after the rename, so a later cleanup must not look for
    // it.
    cleanup_names.further_temp.clear();
    return 1;
}
