// The F9 menu, the settings dialog (keys, mouse, what OK puts into the record and that
// Cancel changes nothing) and the settings saved to VEX.CFG and read back.
#include "shell_support.h"

#include "tests/support/test_support.h"

#include "frame/fatal.h"
#include "frame/options.h"
#include "host/host.h"
#include "shell/settings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

using namespace keys;
using testing_support::ScratchDir;

// The encoded record as a std::array, so EXPECT_EQ compares two settings byte for byte as they
// would be stored in the file. A field that encode_config left out would go unnoticed, so tests
// that depend on a particular field check it by name as well.
std::array<uint8_t, CONFIG_RECORD_SIZE> record_of(const Options& o) { return encode_config(o); }

// ---- The F9 menu ------------------------------------------------------------------------------

TEST_F(ShellWindow, OptionsMenuCodesAndItsMemory)
{
    // The rows form one sequence: options_menu_item is not reset between them, so each menu opens
    // where the row before left it. Down from item 1 gives item 2 and code 525, the next Down
    // gives item 3 and code 517, and so on to item 7. Esc sets the memory back to 1, and Up from
    // there wraps round to item 7 with code 531. A row added or moved changes what the later ones
    // expect.
    struct Case {
        std::string input;
        int code;
        int remembered;
    } cases[] = {
        {DOWN + ENTER, 525, 2},        {DOWN + ENTER, 517, 3},  // opens on the item chosen last
        {DOWN + ENTER, 800, 4},        {DOWN + ENTER, 801, 5},
        {DOWN + ENTER, 532, 6},        {DOWN + ENTER, 531, 7},
        {"\x1b", 0, 1},                // Esc: the next F9 opens on the first item
        {ENTER + "\x1b", 1000, 1},     // the settings dialog (cancelled), then everything redrawn
        {UP + ENTER, 531, 7},
    };
    for (const Case& c : cases) {
        host_reset_input();
        paint();
        // The painted cells all carry a known pattern, so a part of the menu left on the screen
        // shows as a difference from this copy.
        auto before = snapshot();
        push(c.input);
        EXPECT_EQ(options_menu(), c.code) << c.input;
        EXPECT_EQ(options_menu_item, c.remembered) << c.input;
        // Code 1000 comes after the settings dialog, which leaves its box on the screen for the
        // caller to draw over, so the cells cannot match there.
        if (c.code != 1000) {
            EXPECT_EQ(snapshot(), before) << c.input;
        }
    }
}

// ---- The settings dialog -------------------------------------------------------------------------

TEST_F(ShellWindow, SettingsDialogItemsAndNavigation)
{
    // Each row starts from a fresh record, changes it with set, plays the keys and looks at the
    // result. Enter on an item accepts the dialog just as the OK button does. Tab goes to the next
    // group: one Tab stands on item 4 (solid), and two stand on the levels, where Down reaches 1
    // and Right reaches 3. In the authenticity row four Ups lead from item 4 to item 0 and the
    // fifth to Cancel, before the Downs come back past the solid item. Clicks count from 0, so
    // click(27, 5) hits the sound mark at cell (28, 6).
    struct Case {
        const char* what;
        std::string input;
        void (*set)(Options&);    // the record before
        bool (*check)(const Options&);
    } cases[] = {
        {"Space on 普通 sets level 3", TAB + TAB + RIGHT + SPACE + ENTER, [](Options& o) { o.level = 5; },
         [](const Options& o) { return o.level == 3; }},
        {"the level radio buttons by Down", TAB + TAB + DOWN + SPACE + ENTER, [](Options& o) { o.level = 5; },
         [](const Options& o) { return o.level == 1; }},
        {"recovery: 0 becomes 255", TAB + DOWN + DOWN + SPACE + ENTER, [](Options& o) { o.recovery = 0; },
         [](const Options& o) { return o.recovery == 255; }},
        {"recovery: 255 becomes 0", TAB + DOWN + DOWN + SPACE + ENTER, [](Options& o) { o.recovery = 255; },
         [](const Options& o) { return o.recovery == 0; }},
        {"recovery: 5 becomes 0", TAB + DOWN + DOWN + SPACE + ENTER, [](Options& o) { o.recovery = 5; },
         [](const Options& o) { return o.recovery == 0; }},
        {"multimedia: 2 becomes 3", TAB + DOWN + SPACE + ENTER, [](Options& o) { o.multimedia = 2; },
         [](const Options& o) { return o.multimedia == 3; }},
        {"multimedia: 3 becomes 2", TAB + DOWN + SPACE + ENTER, [](Options& o) { o.multimedia = 3; },
         [](const Options& o) { return o.multimedia == 2; }},
        {"sound by Right", RIGHT + SPACE + ENTER, [](Options& o) { o.sound = 0; },
         [](const Options& o) { return o.sound == 1; }},
        {"authenticity: Up from the solid item", TAB + UP + UP + UP + UP + UP + DOWN + DOWN + DOWN + DOWN + DOWN + DOWN +
                                                    DOWN + DOWN + SPACE + ENTER,
         [](Options& o) { o.authenticity = 1; }, [](const Options& o) { return o.authenticity == 0; }},
        {"the attribute bits", TAB + TAB + TAB + SPACE + DOWN + SPACE + RIGHT + SPACE + UP + SPACE + ENTER,
         [](Options& o) { o.attr_mask = 0x27; }, [](const Options& o) { return o.attr_mask == 0; }},
        {"the panel sort", TAB + TAB + TAB + TAB + DOWN + DOWN + DOWN + SPACE + ENTER,
         [](Options& o) { o.panel_sort = 0; }, [](const Options& o) { return o.panel_sort == 3; }},
        {"the last group by Shift-Tab", SHIFT_TAB + SHIFT_TAB + SHIFT_TAB + SPACE + DOWN + SPACE + DOWN + SPACE + ENTER,
         [](Options& o) { o.fast_crc = 0, o.use_ems = 1, o.log_errors = 0; },
         [](const Options& o) { return o.fast_crc == 1 && o.use_ems == 0 && o.log_errors == 1; }},
        {"Enter on OK", RIGHT + SPACE + END + ENTER, [](Options& o) { o.sound = 0; },
         [](const Options& o) { return o.sound == 1; }},
        {"Up from the first item is Cancel", RIGHT + SPACE + HOME + UP + ENTER, [](Options& o) { o.sound = 0; },
         [](const Options& o) { return o.sound == 0; }},
        {"Cancel by its button", RIGHT + SPACE + END + RIGHT + ENTER, [](Options& o) { o.sound = 0; },
         [](const Options& o) { return o.sound == 0; }},
        {"Cancel by Tab from OK", RIGHT + SPACE + END + TAB + ENTER, [](Options& o) { o.sound = 0; },
         [](const Options& o) { return o.sound == 0; }},
        {"Esc", RIGHT + SPACE + "\x1b", [](Options& o) { o.sound = 0; }, [](const Options& o) { return o.sound == 0; }},
        {"a click on a mark", click(27, 5) + ENTER, [](Options& o) { o.sound = 0; },
         [](const Options& o) { return o.sound == 1; }},
        {"a click near a mark", click(31, 5) + ENTER, [](Options& o) { o.sound = 0; },
         [](const Options& o) { return o.sound == 1; }},
        {"a click on the Cancel button", RIGHT + SPACE + click(47, 19), [](Options& o) { o.sound = 0; },
         [](const Options& o) { return o.sound == 0; }},
        {"a click on the OK button", RIGHT + SPACE + click(31, 19), [](Options& o) { o.sound = 0; },
         [](const Options& o) { return o.sound == 1; }},
    };
    for (const auto& c : cases) {
        host_reset_input();
        // Puts the options back to their defaults, so that a setting accepted in one row cannot
        // make a later row pass. It has to run before set, which would otherwise be undone.
        reset_frame_state();
        c.set(options);
        push(c.input);
        settings_dialog();
        // Only the record is looked at, not the dialog's result; the tests below check the result
        // for OK and Cancel.
        EXPECT_TRUE(c.check(options)) << c.what;
    }
}

TEST_F(ShellWindow, SettingsDialogCancelChangesNothing)
{
    // The option and its live counterpart command_solid start out in agreement, so a dialog that
    // wrote to either of them before it was accepted would be noticed below.
    options.solid = 0;
    command_solid = false;
    options.level = 2;
    options.mouse = 1;
    Options before = options;
    bool colour_before = color_on;
    // Every item pressed, then Esc; then the same with the Cancel button.
    std::string all;
    // Space changes or chooses the item under the cursor and Down steps on, so the dialog's own
    // marks differ widely from the record by the time the cancelling key arrives.
    for (int i = 0; i < 25; i++)
        all += SPACE + DOWN;
    // Esc, the Cancel button and Ctrl-C must have the same effect. End lands on OK and Right goes
    // from there to Cancel, so that ending presses the button itself.
    for (const std::string& end : {std::string("\x1b"), END + RIGHT + ENTER, std::string(CTRL_C), std::string("")}) {
        host_reset_input();
        // The options are not set again between the rounds, so a change that slipped through one
        // way of cancelling also fails the rounds after it.
        push(all + end);
        EXPECT_EQ(settings_dialog(), 0);
        EXPECT_EQ(record_of(options), record_of(before));
        EXPECT_EQ(options.attr_mask, before.attr_mask);
        // These three are the live state that an accepted dialog changes along with the record, as
        // the next test shows; a cancelled one must leave them alone too.
        EXPECT_FALSE(command_solid);
        EXPECT_EQ(color_on, colour_before);
        EXPECT_TRUE(mouse_present);
    }
}

TEST_F(ShellWindow, SettingsDialogOkTakesEffect)
{
    // All four settings begin opposite to what the keys make of them: solid goes from 0 to 1,
    // colour and mouse from 1 to 0, and the recorded standard output from 0 to 1.
    options.solid = 0;
    options.color = 1;
    options.mouse = 1;
    command_solid = false;
    // Solid (item 4), colour (0), mouse (3), standard output (1).
    push(TAB + SPACE + HOME + SPACE + DOWN + SPACE + RIGHT + SPACE + ENTER);
    EXPECT_EQ(settings_dialog(), 1);
    EXPECT_EQ(options.solid, 1);
    EXPECT_TRUE(command_solid);
    EXPECT_EQ(options.color, 0);
    EXPECT_FALSE(color_on);
    EXPECT_EQ(options.mouse, 0);
    EXPECT_FALSE(mouse_present);  // the mouse is off at once
    // The standard-output item changes the record only: the windows stay.
    EXPECT_EQ(record_std_output, 1);
    // options.std_output is what the running program goes by and record_std_output is what the
    // file gets. If the dialog changed the first, the shell would lose its windows in the middle
    // of the session.
    EXPECT_EQ(options.std_output, 0);
    EXPECT_FALSE(std_output_mode());

    // And back: the mouse is found again; the dialog shows the record's settings.
    push(HOME + SPACE + DOWN + SPACE + RIGHT + SPACE + ENTER);
    EXPECT_EQ(settings_dialog(), 1);
    EXPECT_EQ(options.mouse, 1);
    EXPECT_TRUE(mouse_present);
    EXPECT_TRUE(color_on);
    // This proves that the dialog opened with the record's value 1, which Space turned into 0. Had
    // it shown options.std_output, which is 0, Space would have made it 1.
    EXPECT_EQ(record_std_output, 0);

    // On a monochrome display the colour stays off.
    monochrome = true;
    color_on = false;
    options.color = 0;
    // The dialog opens on item 0, the colour, so Space alone changes it.
    push(SPACE + ENTER);
    EXPECT_EQ(settings_dialog(), 1);
    // The record takes the choice even on a monochrome display, while color_on, the colour in use,
    // stays off.
    EXPECT_EQ(options.color, 1);
    EXPECT_FALSE(color_on);
}

TEST_F(ShellWindow, SettingsDialogDrawsTheMarks)
{
    // Level 5 is set first so that the choice of level 3 below has an old radio mark to remove.
    options.level = 5;
    options.sound = 1;
    options.color = 1;
    options.recovery = 0;
    options.panel_sort = 2;
    push(TAB + TAB + RIGHT + SPACE + ENTER);  // 普通
    settings_dialog();
    // The dialog is left on the screen for the shell to draw over.
    EXPECT_EQ(ch(11, 6), 'X');   // colour
    // Check boxes are marked with the letter X, radio buttons with character 7 drawn as a PC
    // graphic; the checks below tell the two apart.
    EXPECT_EQ(ch(28, 6), 'X');   // sound
    EXPECT_EQ(ch(11, 12), ' ');  // recovery
    EXPECT_EQ(ch(28, 16), 7);    // 普通, a radio mark
    EXPECT_TRUE(graphic(28, 16));
    // A radio group holds one mark: choosing level 3 at row 16 must clear level 5 two rows below
    // it in the same column.
    EXPECT_EQ(ch(28, 18), ' ');  // 最大比 no longer
    EXPECT_EQ(ch(45, 12), 7);    // sorted by extension
    EXPECT_EQ(cells(20, 30, 35), gb("[确定]"));
    EXPECT_EQ(ch(5, 4), 201);  // the box's corner at (5, 4)
    EXPECT_EQ(host_screen_cursor_shape(), CURSOR_HIDDEN);
}

// ---- Saving --------------------------------------------------------------------------------------

class SavedSettings : public ShellWindow {
protected:
    // Points VEX_HOME at a directory inside the scratch directory, so that saving cannot touch the
    // settings of the user who runs the tests. The base set-up comes first, since config_path is
    // filled in here and must not be reset afterwards.
    void SetUp() override
    {
        ShellWindow::SetUp();
        const char* old = getenv("VEX_HOME");
        // Remembers whether the variable was set at all, since TearDown has to tell an unset
        // variable from an empty one.
        had_ = old != nullptr;
        // Copied into a string because the pointer from getenv may no longer be valid after the
        // setenv below.
        saved_ = old ? old : "";
        home_ = dir_ / "home/vex";  // missing: made when the settings are saved
        setenv("VEX_HOME", home_.c_str(), 1);
        // host_program_dir is asked after VEX_HOME has changed, so the path leads to the same
        // home_ that file_bytes and entries look into.
        strcpy(config_path, (host_program_dir() + "VEX.CFG").c_str());
    }
    void TearDown() override
    {
        if (had_)
            setenv("VEX_HOME", saved_.c_str(), 1);
        else
            unsetenv("VEX_HOME");
        // Removing the variable is not enough: host_fault_reload has to run after it, or a fault
        // already taken in would reach into the next test.
        unsetenv("VEX_FAULT");
        host_fault_reload();
        ShellWindow::TearDown();
    }
    // Gives an empty string when the file does not exist, because a stream that failed to open
    // yields no characters. AskedFirst relies on this to show that nothing was saved.
    std::string file_bytes() const
    {
        std::ifstream in(home_ + "/VEX.CFG", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> entries() const
    {
        return list_dir(home_);
    }
    static std::vector<std::string> list_dir(const std::string& dir);

    ScratchDir dir_;
    std::string home_;
    std::string saved_;
    bool had_ = false;
};

} // namespace

#include <dirent.h>

namespace {

// Lists a directory without "." and "..", sorted because readdir promises no order. A directory
// that cannot be opened gives an empty list.
std::vector<std::string> SavedSettings::list_dir(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(SavedSettings, SavedAndReadBack)
{
    options.level = 2;
    options.solid = 1;
    options.recovery = 255;
    options.attr_mask = 0x21;
    strcpy(options.work_dir, "/tmp/w");
    strcpy(options.viewer, "less -R");
    EXPECT_EQ(save_settings(0), 1);
    std::string bytes = file_bytes();
    ASSERT_EQ(bytes.size(), size_t(CONFIG_RECORD_SIZE));
    // The record starts with the 10 signature bytes, so the settings begin at byte 10.
    EXPECT_EQ(bytes.compare(0, 10, reinterpret_cast<const char*>(config_signature()), 10), 0);
    EXPECT_EQ(entries(), std::vector<std::string>{"VEX.CFG"});  // no temporary file left

    // The copy must be taken before reset_frame_state wipes the options; otherwise the comparison
    // after loading would hold the defaults against the file.
    Options saved = options;
    reset_frame_state();
    // The reset also covers the frame's state that holds the path, so it is filled in again before
    // load_config.
    strcpy(config_path, (host_program_dir() + "VEX.CFG").c_str());
    ASSERT_EQ(load_config(false), 1);
    EXPECT_EQ(record_of(options), record_of(saved));
    // Named fields are checked besides the records: a field missing from the encoding would be
    // missing on both sides above and still compare equal.
    EXPECT_EQ(options.level, 2);
    EXPECT_EQ(options.recovery, 255);
    EXPECT_STREQ(options.viewer, "less -R");
}

TEST_F(SavedSettings, TheColourOnTheScreenIsSaved)
{
    // The option and the screen disagree on purpose, here and with the values swapped below. Byte
    // 10, the first after the signature, follows color_on both times and not options.color.
    options.color = 1;
    color_on = false;  // Alt-C
    EXPECT_EQ(save_settings(0), 1);
    EXPECT_EQ(file_bytes()[10], 0);
    color_on = true;
    options.color = 0;
    EXPECT_EQ(save_settings(0), 1);
    EXPECT_EQ(file_bytes()[10], 1);
}

TEST_F(SavedSettings, TheRecordsStandardOutputSettingIsSaved)
{
    // Saving takes record_std_output for byte 84 and leaves options.std_output, the mode of this
    // run, at 0.
    record_std_output = 1;
    EXPECT_EQ(save_settings(0), 1);
    EXPECT_EQ(file_bytes()[84], 1);
    EXPECT_EQ(options.std_output, 0);
}

TEST_F(SavedSettings, AskedFirst)
{
    options.level = 1;
    paint();
    auto before = snapshot();
    // The argument 1 makes save_settings ask first, so an answer has to be waiting in the input.
    // Esc gives the result 0 and no file may appear.
    push("\x1b");
    EXPECT_EQ(save_settings(1), 0);
    EXPECT_TRUE(file_bytes().empty());
    EXPECT_EQ(snapshot(), before);
    push(RIGHT + ENTER);  // 放弃
    EXPECT_EQ(save_settings(1), 0);
    EXPECT_TRUE(file_bytes().empty());
    // -y does not answer it: the bar has no yes choice.
    ui_options->assume_yes = true;
    // Enter alone takes the first choice, which saves. The key is needed even though assume_yes is
    // set.
    push(ENTER);
    EXPECT_EQ(save_settings(1), 1);
    ui_options->assume_yes = false;
    EXPECT_EQ(file_bytes().size(), size_t(CONFIG_RECORD_SIZE));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(SavedSettings, AFailureKeepsTheOldFile)
{
    options.level = 1;
    ASSERT_EQ(save_settings(0), 1);
    std::string old = file_bytes();
    // A level other than the one in the old file makes the new record differ, so a partly or
    // wholly replaced file cannot pass for the old one.
    options.level = 4;
    // Each fault stops the save at another step: writing, flushing, renaming or closing. The old
    // file must survive in each case, with no second file beside it.
    for (const char* fault : {"write:1:ENOSPC", "fsync:1:EIO", "rename:1:EIO", "close:1:EIO"}) {
        setenv("VEX_FAULT", fault, 1);
        host_fault_reload();
        EXPECT_THROW(save_settings(0), FatalExit) << fault;
        // The fault is taken away before the checks, so that they and the next round run on an
        // undisturbed host.
        unsetenv("VEX_FAULT");
        host_fault_reload();
        EXPECT_EQ(file_bytes(), old) << fault;
        EXPECT_EQ(entries(), std::vector<std::string>{"VEX.CFG"}) << fault;
        // The temporary name must also be gone from the clean-up list, or a later clean-up would
        // still try to deal with it.
        EXPECT_TRUE(cleanup_names.further_temp.empty()) << fault;
        // The shell goes on in window mode.
        if (!ui_screen_active()) {
            ASSERT_TRUE(ui_enter_screen());
        }
    }
}

} // namespace
