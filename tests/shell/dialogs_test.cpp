// The shell's dialogs and menus driven by terminal input: what each one stores, what Esc
// and clicks outside leave alone, and the screen put back afterwards.
#include "shell_support.h"

#include "host/host.h"
#include "frame/options.h"
#include "shell/dialogs.h"
#include "ui/line_editor.h"

#include <cstdlib>
#include <cstring>

namespace {

using namespace keys;

// ---- The input dialog --------------------------------------------------------------------------

TEST_F(ShellWindow, InputDialogStoresOnlyOnEnter)
{
    char work[65] = "OLD";
    paint();
    auto before = snapshot();
    push("new" + ENTER);
    EXPECT_EQ(input_dialog(work, work, "T"), 1);
    EXPECT_STREQ(work, "new");
    EXPECT_EQ(snapshot(), before);  // the screen behind it is back

    push("gone\x1b");
    EXPECT_EQ(input_dialog(work, work, "T"), 0);
    EXPECT_STREQ(work, "new");
    push("gone" + CTRL_C);
    EXPECT_EQ(input_dialog(work, work, "T"), 0);
    push("gone");  // then the end of input
    EXPECT_EQ(input_dialog(work, work, "T"), 0);
    EXPECT_STREQ(work, "new");
    EXPECT_EQ(snapshot(), before);
}

TEST_F(ShellWindow, InputDialogFieldAndCapacity)
{
    // The field starts at column 11 of the middle row: a click on its third cell puts the
    // cursor before the third character.
    char text[80] = "abcd";
    push(click(12, 11) + "X" + ENTER);
    EXPECT_EQ(input_dialog(text, text, "T"), 1);
    EXPECT_STREQ(text, "abXcd");

    // A destination of 65 bytes takes 64; the field scrolls past its 60 columns.
    char work[65] = "";
    push(std::string(70, 'w') + ENTER);
    EXPECT_EQ(input_dialog(work, "", "T"), 1);
    EXPECT_EQ(std::string(work), std::string(64, 'w'));
    // A path takes up to 1023 bytes.
    static char path[HOST_PATH_MAX + 1];
    push(std::string(1030, 'p') + ENTER);
    EXPECT_EQ(input_dialog(path, "", "T"), 1);
    EXPECT_EQ(strlen(path), HOST_PATH_MAX);
}

TEST_F(ShellWindow, InputDialogStoresNamesAsUtf8)
{
    char name[80] = "";
    push("文件" + ENTER);
    EXPECT_EQ(input_dialog(name, "", "T"), 1);
    EXPECT_STREQ(name, "文件");
    // A proposal GB2312 cannot show is kept as it is when accepted unchanged...
    push(ENTER);
    EXPECT_EQ(input_dialog(name, "x€y", "T"), 1);
    EXPECT_STREQ(name, "x€y");
    // ... and a name of GB2312 characters edited stays UTF-8.
    push(END + "s" + ENTER);
    EXPECT_EQ(input_dialog(name, "中文", "T"), 1);
    EXPECT_STREQ(name, "中文s");
}

// ---- The archive name --------------------------------------------------------------------------

struct NameCase {
    const char* what;
    const char* command;
    bool sfx;
    const char* proposal;
    std::string input;
    int result;
    const char* name;       // archive_name afterwards
    char command_after;
};

TEST_F(ShellWindow, ArchiveNameDialog)
{
    const int half = 12;  // 25 rows: the box's rows are 10..12 counted from 0
    const NameCase cases[] = {
        {"Enter takes the proposal and the extension", "A", false, "DOCS", ENTER, 1, "DOCS.VEX", 'A'},
        {"typing replaces the proposal", "A", false, "DOCS", "new" + ENTER, 1, "new.VEX", 'A'},
        {"End and typing append", "A", false, "DOCS", END + "2" + ENTER, 1, "DOCS2.VEX", 'A'},
        {"an extension is kept", "A", false, "DOCS", "a.zip" + ENTER, 1, "a.zip", 'A'},
        {"a dot in a directory is no extension", "A", false, "my.dir\\arc", ENTER, 1, "my.dir\\arc.VEX", 'A'},
        {"self-extracting: .EXE", "A", true, "DOCS", ENTER, 1, "DOCS.EXE", 'A'},
        {"Tab and Space: add becomes move", "A", false, "DOCS", END + "X" + TAB + SPACE + ENTER, 1, "DOCSX.VEX",
         'M'},
        {"Space twice: back to add", "A", false, "DOCS", DOWN + SPACE + SPACE + ENTER, 1, "DOCS.VEX", 'A'},
        {"move becomes add", "M", false, "DOCS", UP + SPACE + ENTER, 1, "DOCS.VEX", 'A'},
        {"back from the check box, the edits kept", "A", false, "DOCS", END + "X" + TAB + TAB + END + "Y" + ENTER, 1,
         "DOCSXY.VEX", 'A'},
        {"Esc in the field", "A", false, "DOCS", "zz\x1b", 0, "OLD", 'A'},
        {"Esc in the check box", "A", false, "DOCS", TAB + SPACE + "\x1b", 0, "OLD", 'M'},
        {"a click on the check box", "A", false, "DOCS", click(10, half) + ENTER, 1, "DOCS.VEX", 'M'},
        {"a click above the box cancels", "A", false, "DOCS", click(30, half - 3), 0, "OLD", 'A'},
        {"a click below the box cancels", "A", false, "DOCS", click(30, half + 1), 0, "OLD", 'A'},
        {"a click in the box elsewhere goes on", "A", false, "DOCS", click(40, half - 1) + END + "Z" + ENTER, 1,
         "DOCSZ.VEX", 'A'},
        {"a right click accepts", "A", false, "DOCS", click(30, 3, 2), 1, "DOCS.VEX", 'A'},
        {"check box: a click on the field row goes back", "A", false, "DOCS",
         TAB + click(30, half - 2) + END + "Q" + ENTER, 1, "DOCSQ.VEX", 'A'},
        {"check box: a right click accepts", "A", false, "DOCS", TAB + SPACE + click(5, 5, 2), 1, "DOCS.VEX", 'M'},
        {"check box: a click outside cancels", "A", false, "DOCS", TAB + click(5, 2), 0, "OLD", 'A'},
        {"a UTF-8 proposal", "A", false, "文档", ENTER, 1, "文档.VEX", 'A'},
        {"typed Chinese", "A", false, "DOCS", "中" + ENTER, 1, "中.VEX", 'A'},
        {"repair: one field, no check box", "R", false, "DOCS", TAB + END + "1" + ENTER, 1, "DOCS1.VEX", 'R'},
    };
    paint();
    auto before = snapshot();
    for (const NameCase& c : cases) {
        host_reset_input();
        strcpy(CommandCode, c.command);
        strcpy(archive_name, "OLD");
        options.sfx = c.sfx;
        std::string proposal = c.proposal;
        push(c.input);
        EXPECT_EQ(archive_name_dialog(proposal), c.result) << c.what;
        EXPECT_STREQ(archive_name, c.name) << c.what;
        EXPECT_EQ(CommandCode[0], c.command_after) << c.what;
        EXPECT_EQ(snapshot(), before) << c.what;
    }
    options.sfx = false;
}

// ---- Destination and masks ------------------------------------------------------------------

TEST_F(ShellWindow, DestinationDialog)
{
    struct Case {
        const char* archive;
        std::string input;
        int result;
        const char* destination;
    } cases[] = {
        {"DOCS.VEX", ENTER, 1, "DOCS\\"},
        {"sub.d\\DOCS.VEX", ENTER, 1, "sub.d\\DOCS\\"},
        {"sub.d\\DOCS", ENTER, 1, "sub.d\\DOCS\\"},
        {"DOCS.VEX", "out\\" + ENTER, 1, "out\\"},
        {"DOCS.VEX", "D:" + ENTER, 1, "D:"},
        {"DOCS.VEX", "x\x7f" + ENTER, 1, ""},
        {"DOCS.VEX", "x\x1b", 0, "KEEP"},
    };
    for (const Case& c : cases) {
        host_reset_input();
        strcpy(archive_name, c.archive);
        strcpy(destination_path, "KEEP");
        push(c.input);
        EXPECT_EQ(destination_dialog(), c.result) << c.archive << " " << c.input;
        EXPECT_STREQ(destination_path, c.destination) << c.archive << " " << c.input;
    }
    // The `\` is added only when it fits.
    std::string full(HOST_PATH_MAX, 'd');
    strcpy(archive_name, (full + ".VEX").substr(0, HOST_PATH_MAX).c_str());
    push(ENTER);
    EXPECT_EQ(destination_dialog(), 1);
    EXPECT_EQ(strlen(destination_path), HOST_PATH_MAX);
}

TEST_F(ShellWindow, MaskDialogRemembersTheMask)
{
    std::string mask;
    push(ENTER);
    EXPECT_EQ(mask_dialog(mask, false), 1);
    EXPECT_EQ(mask, "*.*");
    push("*.TXT" + ENTER);
    EXPECT_EQ(mask_dialog(mask, false), 1);
    EXPECT_EQ(mask, "*.TXT");
    mask.clear();
    push(ENTER);
    EXPECT_EQ(mask_dialog(mask, true), 1);  // the unselect mask offers the same
    EXPECT_EQ(mask, "*.TXT");
    push("*.C\x1b");
    EXPECT_EQ(mask_dialog(mask, true), 0);
    EXPECT_EQ(remembered_mask, "*.TXT");
}

// ---- Menus --------------------------------------------------------------------------------------

TEST_F(ShellWindow, MethodMenu)
{
    struct Case {
        int level;
        std::string input;
        int after;
    } cases[] = {
        {3, ENTER, 3},       {3, DOWN + ENTER, 4}, {0, UP + ENTER, 5}, {5, DOWN + ENTER, 0},
        {2, HOME + ENTER, 0}, {2, END + ENTER, 5},  {4, DOWN + "\x1b", 4}, {4, UP + CTRL_C, 4},
        {1, "x" + ENTER, 1},  // other keys do nothing
    };
    paint();
    auto before = snapshot();
    for (const Case& c : cases) {
        host_reset_input();
        options.level = uint8_t(c.level);
        push(c.input);
        method_menu();
        EXPECT_EQ(options.level, c.after) << c.level << " " << c.input;
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(ShellWindow, MenuSelectDrawsKeysAndMouse)
{
    const char* items[] = {" one   ", " two   ", " three "};
    // Centred: x = 39 - 7 / 2 = 36, y = (25 - 3) / 2 - 1 = 10; items from column 38, row 11.
    push(CTRL_C);
    EXPECT_EQ(menu_select(items, 3, 2, 0, 0, 0, "T"), -1);
    EXPECT_EQ(cells(11, 38, 44), " one   ");
    EXPECT_EQ(attr(38, 11), 0x70);
    EXPECT_EQ(attr(38, 12), 0x0F);  // the selected item
    EXPECT_EQ(ch(36, 10), 201);     // the frame's corner
    push(CTRL_C);
    host_screen_set_cell(36, 10, ScreenCell{});
    EXPECT_EQ(menu_select(items, 3, 2, -1, -1, 0, "T"), -1);  // below 0: centred too
    EXPECT_EQ(ch(36, 10), 201);

    // Drawn only.
    EXPECT_EQ(menu_select(items, 3, 0, 20, 5, 0, ""), -1);
    EXPECT_EQ(cells(6, 22, 28), " one   ");
    EXPECT_EQ(attr(22, 6), 0x70);

    // The extra key: -2, the selected item shown unselected.
    push(DOWN + TAB);
    EXPECT_EQ(menu_select(items, 3, 1, 20, 5, KEY_TAB, ""), -2);
    EXPECT_EQ(attr(22, 7), 0x70);

    // Pressing and releasing on an item chooses it.
    push(click(23, 7));
    EXPECT_EQ(menu_select(items, 3, 1, 20, 5, 0, ""), 3);
    // A press outside ends as Esc and is remembered.
    push(click(60, 20));
    EXPECT_EQ(menu_select(items, 3, 1, 20, 5, 0, ""), -1);
    EXPECT_EQ(click_memory_x, 60);
    EXPECT_EQ(click_memory_y, 20);
    // Released on another item: nothing chosen; the keys go on from the item pressed.
    push("\x1b[<0;24;7M\x1b[<0;24;8m" + ENTER);
    EXPECT_EQ(menu_select(items, 3, 1, 20, 5, 0, ""), 2);

    // Without colour: the selected item black on grey, the others grey on black.
    color_on = false;
    push(ENTER);
    EXPECT_EQ(menu_select(items, 3, 1, 20, 5, 0, ""), 1);
    EXPECT_EQ(attr(22, 6), 0x70);
    EXPECT_EQ(attr(22, 7), 0x07);
}

// ---- Volume size --------------------------------------------------------------------------------

TEST_F(ShellWindow, VolumeSizeDialog)
{
    struct Case {
        const char* what;
        std::string input;
        int result;
        uint32_t size;
        bool automatic;
    } cases[] = {
        {"field 1 counts 1000 bytes", "700" + ENTER, 1, 700000, false},
        {"field 2 counts 1024 bytes", TAB + "700" + ENTER, 1, 716800, false},
        {"the field where Enter ended decides", "5" + TAB + "7" + ENTER, 1, 7168, false},
        {"back in field 1 after the list", TAB + TAB + TAB + "3" + ENTER, 1, 3000, false},
        {"the list: 1.44 M", TAB + TAB + DOWN + DOWN + DOWN + ENTER, 1, 1457664, false},
        {"the list: 360 K", TAB + TAB + ENTER, 1, 362496, false},
        {"the list: automatic", TAB + TAB + END + ENTER, 1, 0, true},
        {"an empty field is automatic", ENTER, 1, 0, true},
        {"a non-numeric field is automatic", "abc" + ENTER, 1, 0, true},
        {"read as atol: blanks and digits", "  12x" + ENTER, 1, 12000, false},
        {"a negative size is automatic", "-5" + ENTER, 1, 0, true},
        {"no wrapping", "99999999999999" + ENTER, 1, 0xFFFFFFFFu, false},
        {"Esc in a field", "700\x1b", 0, 1234, false},
        {"Esc in the list", TAB + TAB + "\x1b", 0, 1234, false},
        {"a click on the list", click(45, 12) + ENTER, 1, 1457664, false},
        {"a click on field 2", click(30, 14) + "2" + ENTER, 1, 2048, false},
        {"a click elsewhere cancels", click(5, 5), 0, 1234, false},
    };
    paint();
    auto before = snapshot();
    for (const Case& c : cases) {
        host_reset_input();
        options.volume_size = 1234;
        options.volume_auto = false;
        box_shadows = true;
        push(c.input);
        EXPECT_EQ(volume_size_dialog(), c.result) << c.what;
        EXPECT_EQ(options.volume_size, c.size) << c.what;
        EXPECT_EQ(options.volume_auto, c.automatic) << c.what;
        EXPECT_TRUE(box_shadows) << c.what;  // the shadows are back
        EXPECT_EQ(snapshot(), before) << c.what;
    }
}

// ---- Drives -------------------------------------------------------------------------------------

class Drives : public ShellWindow {
protected:
    void SetUp() override
    {
        ShellWindow::SetUp();
        const char* old = getenv("VEX_DRIVES");
        saved_ = old ? old : "";
        had_ = old != nullptr;
        setenv("VEX_DRIVES", "A=/tmp,removable;D=/tmp;Q=/tmp", 1);
    }
    void TearDown() override
    {
        if (had_)
            setenv("VEX_DRIVES", saved_.c_str(), 1);
        else
            unsetenv("VEX_DRIVES");
        ShellWindow::TearDown();
    }
    std::string saved_;
    bool had_ = false;
};

TEST_F(Drives, ScanFindsTheMappedDrives)
{
    auto d = scan_drives();
    std::string found;
    for (int i = 0; i < 26; i++)
        if (d[size_t(i)])
            found += char('A' + i);
    EXPECT_EQ(found, "ACDQ");
}

TEST_F(Drives, DrivePickerKeys)
{
    struct Case {
        std::string input;
        int drive;
    } cases[] = {
        {ENTER, 2},                    // starts at the current drive, C:
        {"d", 3},                      // a letter of a drive returns at once
        {"Q", 16},
        {"e" + ENTER, 2},              // a missing drive does nothing
        {RIGHT + ENTER, 3},
        {RIGHT + RIGHT + RIGHT + ENTER, 0},  // after the last, the first
        {LEFT + LEFT + ENTER, 16},     // before the first, the last
        {HOME + ENTER, 0},
        {END + ENTER, 16},
        {"\x1b", -1},
        {CTRL_C, -1},
        {"", -1},                      // the end of input
    };
    paint();
    auto before = snapshot();
    for (const Case& c : cases) {
        host_reset_input();
        push(c.input);
        EXPECT_EQ(drive_picker(), c.drive) << c.input;
        EXPECT_EQ(snapshot(), before) << c.input;
    }
}

TEST_F(Drives, DrivePickerLayoutAndMouse)
{
    // Four drives: the window from column 36 to 46, the letters from column 38, two apart.
    push(CTRL_C);
    drive_picker();
    paint();
    // A click on the letter D (the third, column 42, row 11; counted from 0: 41, 10).
    push(click(41, 10));
    EXPECT_EQ(drive_picker(), 3);
    push(click(40, 10));  // between two letters
    EXPECT_EQ(drive_picker(), -1);
    push(click(37, 10, 2));  // a right click
    EXPECT_EQ(drive_picker(), -1);

    std::array<bool, 26> none{};
    EXPECT_EQ(drive_picker(&none), -1);  // nothing shown, nothing returned
}

TEST_F(Drives, TargetDriveDialogMovesTheArchive)
{
    work_drive = 'C';
    strcpy(archive_name, "C:DOCS.VEX");
    push("a");
    EXPECT_EQ(target_drive_dialog(), 1);
    EXPECT_STREQ(archive_name, "A:DOCS.VEX");
    strcpy(archive_name, "DOCS.VEX");
    push("D");
    EXPECT_EQ(target_drive_dialog(), 1);
    EXPECT_STREQ(archive_name, "D:DOCS.VEX");
    // The drive of the temporary directory is not offered.
    strcpy(archive_name, "DOCS.VEX");
    push("c\x1b");
    EXPECT_EQ(target_drive_dialog(), 0);
    EXPECT_STREQ(archive_name, "DOCS.VEX");
    EXPECT_TRUE(box_shadows);

    // No other drive: nothing asked.
    setenv("VEX_DRIVES", "", 1);
    push("x");
    EXPECT_EQ(target_drive_dialog(), 0);
    EXPECT_STREQ(archive_name, "DOCS.VEX");
}

// ---- The delete question --------------------------------------------------------------------------

TEST_F(ShellWindow, ConfirmDeleteDropsWaitingKeysAndIgnoresYes)
{
    paint();
    auto before = snapshot();
    // The keys typed before the question are thrown away (up to the mouse report that stands
    // for the user's pause); the answer comes after.
    push("n" + click(0, 0) + ENTER);
    EXPECT_EQ(confirm_delete(3), 1);
    EXPECT_EQ(snapshot(), before);
    push("y" + click(0, 0) + "\x1b");
    EXPECT_EQ(confirm_delete(0), 0);
    push(click(0, 0) + "n");
    EXPECT_EQ(confirm_delete(1), 0);
    // -y answers the questions of commands, not this one.
    ui_options->assume_yes = true;
    push(click(0, 0) + "\x1b");
    EXPECT_EQ(confirm_delete(2), 0);
    ui_options->assume_yes = false;
}

} // namespace

namespace {

using namespace keys;

// ---- The password (the frame's prompt, in the input dialog's box) ---------------------------------

TEST_F(ShellWindow, PasswordDialog)
{
    struct Case {
        const char* what;
        int mode;
        std::string input;
        int result;
        const char* password;
    } cases[] = {
        {"mode 2: the same twice", 2, "sesame" + ENTER + "sesame" + ENTER, 1, "sesame"},
        {"mode 2: two different entries leave none", 2, "sesame" + ENTER + "sesamf" + ENTER, 0, ""},
        {"mode 2: the second cancelled", 2, "sesame" + ENTER + "ses\x1b", -1, ""},
        {"the first cancelled", 2, "ses\x1b", -1, ""},
        {"an empty first entry", 2, ENTER, -1, ""},
        {"mode 1: one entry", 1, "k" + std::string("中") + ENTER, 1, "k中"},
        {"the end of input", 1, "abc", -1, ""},
        {"77 bytes at most", 1, std::string(90, 'p') + ENTER, 1, "ppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppp"},
    };
    paint();
    auto before = snapshot();
    for (const Case& c : cases) {
        host_reset_input();
        strcpy(options.password, "OLD");
        push(c.input);
        EXPECT_EQ(password_dialog(c.mode, "DIR\\FILE.TXT"), c.result) << c.what;
        EXPECT_EQ(gb2312_to_utf8(options.password), c.password) << c.what;
        EXPECT_FALSE(password_echo) << c.what;
        EXPECT_EQ(snapshot(), before) << c.what;
    }
}

} // namespace
