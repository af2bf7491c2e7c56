// The shell's key table, panel and selection, run in-process on the fake console.
#include "tests/shell/shell_fixture.h"
#include "shell/search_mouse.h"
#include "tests/shell/foreign_builders.h"

#include <algorithm>
#include <csignal>
#include "frame/files.h"

using testing_support::ArchiveBuilder;

namespace {

// A literal name of the FileList, as the shell hands the panel's names to a command.
std::string L(const std::string& name) { return std::string(1, LITERAL_MASK) + name; }

// Builds an archive of stored files whose contents are "data of " and the name. A name that ends
// in a backslash becomes a directory entry without that backslash. Directories in the middle of a
// path, such as DOCS in DOCS\A.TXT, get no entry of their own, so the panel has to derive them.
// main_flags goes into the main header; the volume test passes 0x01.
void write_archive(const std::string& path, const std::vector<std::string>& names, uint16_t main_flags = 0)
{
    ArchiveBuilder b;
    b.marker();
    b.main_header(main_flags);
    for (auto& n : names) {
        // back() on an empty string is undefined, so the emptiness test must stand first.
        if (!n.empty() && n.back() == '\\')
            b.file(ArchiveBuilder::directory(n.substr(0, n.size() - 1)));
        else
            b.file(ArchiveBuilder::stored(n, "data of " + n));
    }
    testing_support::write_bytes(path, b.bytes);
}

} // namespace

// ---- Directory mode: reading, sorting, selecting --------------------------------------------

TEST_F(ShellTest, HostileNamesAreListedSortedAndSelectedByTheirExactNames)
{
    // The names are chosen to break simple handling: one far wider than a panel column, one with
    // bytes outside ASCII, twins that differ in case alone, and names that contain the wildcard
    // characters themselves.
    std::string long_name(200, 'L');
    std::string utf8 = "长文件名字.txt";
    for (const char* n : {"README", "readme", "a*b", "a?b", ".dot", "b.c"})
        file(n);
    file(long_name);
    file(utf8);
    dir("SUBDIR");
    dir("aa");
    options.panel_sort = 1;
    keys({'*'});
    EXPECT_EQ(run_shell(), 0);
    // The way back is first, directories next; names compare as displayed (lower case for
    // files), case twins by their bytes.
    std::vector<std::string> want = {"..", "AA", "SUBDIR"};
    (void)want;
    // An ASSERT, because the fixed indices and the begin() + 3 below would run past a shorter
    // panel.
    ASSERT_GE(panel.size(), 3u);
    EXPECT_EQ(panel[0].name, "..");
    EXPECT_EQ(panel[1].name, "aa");
    EXPECT_EQ(panel[2].name, "SUBDIR");
    std::vector<std::string> all = panel_names();
    std::vector<std::string> files(all.begin() + 3, all.end());
    // The 200 letters L are compared in lower case and so stand between b.c and README. README
    // comes before readme because its bytes are smaller, and the name in UTF-8 comes last.
    std::vector<std::string> expect = {".dot", "a*b", "a?b", "b.c", long_name, "README", "readme", utf8};
    EXPECT_EQ(files, expect);
    // `*` selected every entry but the way back.
    EXPECT_FALSE(panel[0].flags & ENTRY_SELECTED);
    for (size_t i = 1; i < panel.size(); i++)
        EXPECT_TRUE(panel[i].flags & ENTRY_SELECTED) << panel[i].name;
    EXPECT_EQ(shell_state.selected, int32_t(panel.size() - 1));
    EXPECT_EQ(shell_state.selected_dirs, 2);
    // Eight files of one byte each, the default text of file(); the two selected directories add
    // nothing to the size.
    EXPECT_EQ(shell_state.selected_size, uint64_t(8));
}

TEST_F(ShellTest, NamesAreDisplayedInTwelveColumnsAndCutWithABrace)
{
    // The twelve columns are eight for the name, one blank and three for the extension. "readme"
    // fills six of the eight, so three blanks stand before "txt". Plain files are shown in lower
    // case, the directory (0x10) in upper case, and the file with the system bit (0x04) with a
    // capital first letter. A leading dot starts no extension. A name that does not fit keeps its
    // first eleven characters and gets a brace as the twelfth.
    struct Case {
        std::string name;
        uint8_t attr;
        std::string cells;
    } cases[] = {
        {"README.TXT", 0x20, "readme   txt"},
        {"dos", 0x10, "DOS         "},
        {"IO.SYS", 0x24, "Io       sys"},
        {".profile", 0x22, ".profile    "},
        {"a_very_long_name.text", 0x20, "a_very_long}"},
        {"x*y.c", 0x20, "x*y      c  "},
    };
    for (auto& c : cases) {
        PanelEntry e;
        e.name = c.name;
        e.flags = c.attr;
        memcpy(e.date, "0101801200", 10);
        // panel_name_cells works on an entry that already has its display name, so shown is filled
        // from the name and the attributes first.
        e.shown = panel_display_name(e.name, e.flags);
        EXPECT_EQ(panel_name_cells(e), c.cells) << c.name;
    }
}

TEST_F(ShellTest, SortByExtensionAndBySize)
{
    // b.bat and c.asm have the same size on purpose. By extension the order is none, asm, bat, c;
    // by size the largest comes first, and the two equal ones fall back to their names.
    file("a.c", "1234567890");
    file("b.bat", "12");
    file("c.asm", "12");
    file("noext", "1");
    options.panel_sort = 2;
    EXPECT_EQ(run_shell(), 0);
    EXPECT_EQ(panel_names(), (std::vector<std::string>{"..", "noext", "c.asm", "b.bat", "a.c"}));
    // Without this reset the second run would go on from the state of the first instead of
    // starting afresh with the other sort order.
    reset_shell_state();
    options.panel_sort = 3;
    EXPECT_EQ(run_shell(), 0);
    EXPECT_EQ(panel_names(), (std::vector<std::string>{"..", "a.c", "b.bat", "c.asm", "noext"}));
}

TEST_F(ShellTest, SpaceSelectsAndMovesOnAndTheWayBackIsNeverSelected)
{
    file("one", "1");
    file("two", "22");
    options.panel_sort = 1;
    keys({' ', ' ', ' '});  // on "..": nothing but the move; then one, two
    EXPECT_EQ(run_shell(), 0);
    EXPECT_FALSE(panel[0].flags & ENTRY_SELECTED);
    EXPECT_TRUE(panel[1].flags & ENTRY_SELECTED);
    EXPECT_TRUE(panel[2].flags & ENTRY_SELECTED);
    EXPECT_EQ(shell_state.selected, 2);
    // The one byte of "one" and the two of "two"; the first Space, on the way back, added nothing.
    EXPECT_EQ(shell_state.selected_size, 3u);
}

TEST_F(ShellTest, EnteringADirectoryAndComingBackKeepsTheCursor)
{
    dir("alpha");
    dir("beta");
    file("beta/inner");
    options.panel_sort = 1;
    // The panel is "..", alpha, beta, so two Downs reach beta and Enter goes into it.
    keys({KEY_DOWN, KEY_DOWN, KEY_ENTER});
    EXPECT_EQ(run_shell(), 0);
    EXPECT_EQ(panel_names(), (std::vector<std::string>{"..", "inner"}));
    // The starting directory counts as depth 64 and each level entered adds one.
    EXPECT_EQ(shell_state.depth, 65);
    // Only the host side is made new for the second run. The shell's state is kept, since the way
    // back to beta depends on what the first run remembered.
    reset_host_state();
    host_keyboard_fake(true);
    host_screen_fake(true, 25, 80);
    ASSERT_TRUE(ui_enter_screen());
    keys({KEY_CTRL_PGUP});
    EXPECT_EQ(run_shell(), 0);
    EXPECT_EQ(shell_state.depth, 64);
    ASSERT_LT(size_t(shell_state.cursor), panel.size());
    // After going up, the cursor stands on the directory just left and not on the first entry.
    EXPECT_EQ(panel[size_t(shell_state.cursor)].name, "beta");
}

TEST_F(ShellTest, CtrlPgUpAtTheRootOfADriveDoesNothing)
{
    // The root of the file system plays the root of the drive, where there is no level above to go
    // to.
    ASSERT_EQ(chdir("/"), 0);
    keys({KEY_CTRL_PGUP});
    EXPECT_EQ(run_shell(), 0);
    EXPECT_TRUE(panel_at_root());
    ASSERT_EQ(chdir(scratch_.path().c_str()), 0);
}

// ---- Archive mode: the key table and the file list of the command -------------------------

struct ArchiveKeysCase {
    const char* what;
    // Pushed in full before run_shell starts. Keys after the one that ends the run are there to
    // show that they have no effect, as F4 after F10 or F2 after Alt-7.
    std::vector<int> keys;
    const char* command;             // "" when no command was set up
    std::vector<std::string> list;   // the FileList handed to the command
};

class ArchiveKeys : public ShellTest, public ::testing::WithParamInterface<ArchiveKeysCase> {};

// Opens the archive, plays the keys and compares the command code and its file list. Two Downs
// from the way back pass DOCS and stop on a*b, so F4 must give X with the literal name a*b and not
// a pattern. A selected directory gives two names, its own literal one and a wildcard for its
// contents, while a fully selected level shrinks to a single wildcard.
TEST_P(ArchiveKeys, SetUpTheCommandForTheDispatcher)
{
    const ArchiveKeysCase& c = GetParam();
    write_archive(scratch_ / "test.vex", {"README", "readme", "a*b", "DOCS\\A.TXT", "DOCS\\SUB\\B.TXT"});
    options.panel_sort = 1;
    name_archive("test.vex");
    for (int k : c.keys)
        host_push_key_code(k);
    int r = run_shell();
    EXPECT_EQ(command(), c.command) << c.what << "\n" << testing::PrintToString(panel_names());
    // Rows without a command stop here: with no command set up, there is no file list to compare.
    if (*c.command) {
        EXPECT_EQ(r, 1) << c.what;
        EXPECT_EQ(file_list(), c.list) << c.what;
    }
}

// The level shown at the archive's root (sorted by name): < 返回 >, DOCS, a*b, README, readme.
// With the cursor on the way back and nothing selected, a command concerns no entry.
INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveKeys,
    ::testing::Values(
        ArchiveKeysCase{"F4 on one file extracts that file by its exact name", {KEY_DOWN, KEY_DOWN, K_F(4)}, "X", {L("a*b")}},
        ArchiveKeysCase{"F6 on a case twin", {KEY_END, K_F(6)}, "E", {L("readme")}},
        ArchiveKeysCase{"F2 tests the selection", {KEY_DOWN, KEY_DOWN, ' ', ' ', K_F(2)}, "T", {L("a*b"), L("README")}},
        ArchiveKeysCase{"every entry of the level is the wildcard", {'*', K_F(4)}, "X", {"*.*"}},
        ArchiveKeysCase{"a whole level inside a directory", {KEY_DOWN, KEY_ENTER, '*', K_F(4)}, "X", {"DOCS\\*.*"}},
        ArchiveKeysCase{"a selected directory adds its contents", {KEY_DOWN, ' ', K_F(6)}, "E", {L("DOCS"), "DOCS\\*.*"}},
        ArchiveKeysCase{"a file inside a directory", {KEY_DOWN, KEY_ENTER, KEY_END, K_F(4)}, "X", {L("DOCS\\A.TXT")}},
        ArchiveKeysCase{"the latched Alt makes F7 Alt-F7 (lock)", {K_F12, K_F(7)}, "K", {}},
        ArchiveKeysCase{"Alt-7 is Alt-F7", {500 + 0x78 + 6, K_F(2)}, "K", {}},
        ArchiveKeysCase{"F12 twice unlatches: F4 is X again", {K_F12, K_F12, KEY_DOWN, KEY_DOWN, K_F(4)}, "X", {L("a*b")}},
        ArchiveKeysCase{"Esc unlatches without other effect", {K_F12, KEY_ESC, KEY_DOWN, KEY_DOWN, K_F(4)}, "X", {L("a*b")}},
        ArchiveKeysCase{"Alt-F6 adds a recovery record", {K_ALT_F(6)}, "RR", {}},
        ArchiveKeysCase{"F7 makes it self-extracting", {K_F(7)}, "S", {}},
        ArchiveKeysCase{"F5 comments the archive", {K_F(5)}, "C", {}},
        ArchiveKeysCase{"Esc leaves an archive named at start", {KEY_ESC, KEY_DOWN, K_F(4)}, "", {}},
        ArchiveKeysCase{"F10 quits", {K_F(10), K_F(4)}, "", {}},
        ArchiveKeysCase{"Left in a single archive does nothing", {KEY_LEFT, KEY_DOWN, KEY_DOWN, K_F(4)}, "X", {L("a*b")}}));

TEST_F(ShellTest, TheWayBackLeavesTheArchiveWithTheCursorOnIt)
{
    file("aaa");
    write_archive(scratch_ / "test.vex", {"README"});
    options.panel_sort = 1;
    keys({KEY_DOWN, KEY_DOWN, KEY_ENTER, KEY_ENTER});  // into the archive, then < 返回 >
    EXPECT_EQ(run_shell(), 0);
    // The second Enter works because an opened archive starts with the cursor on the way back.
    // Leaving returns to directory mode at the starting depth, on the archive's own line.
    EXPECT_EQ(shell_state.archive_mode, 0);
    EXPECT_EQ(shell_state.depth, 64);
    EXPECT_EQ(panel[size_t(shell_state.cursor)].name, "test.vex");
}

TEST_F(ShellTest, ACommandInAnArchiveComesBackToTheSameLevelAndLine)
{
    write_archive(scratch_ / "test.vex", {"DOCS\\A.TXT", "DOCS\\B.TXT", "DOCS\\C.TXT"});
    options.panel_sort = 1;
    name_archive("test.vex");
    // Down and Enter go into DOCS; two more Downs pass A.TXT and stop on B.TXT, which F2 then
    // tests.
    keys({KEY_DOWN, KEY_ENTER, KEY_DOWN, KEY_DOWN, K_F(2)});
    ASSERT_EQ(run_shell(), 1);
    EXPECT_EQ(command(), "T");
    EXPECT_EQ(file_list(), (std::vector<std::string>{L("DOCS\\B.TXT")}));
    // Clears what the command left, but not shell_state, which holds the level and the line that
    // the next run has to come back to.
    file_list_free();
    reset_command_state();
    keys({K_F(10)});
    EXPECT_EQ(run_shell(), 0);
    EXPECT_EQ(shell_state.archive_mode, 1);
    EXPECT_EQ(shell_state.archive_path, "DOCS");
    EXPECT_EQ(panel[size_t(shell_state.cursor)].name, "B.TXT");
}

TEST_F(ShellTest, AFileThatIsNoArchiveIsNotEntered)
{
    // Reached through the panel, a file that is no archive leaves the shell running in directory
    // mode. The next test names such a file at the start, where it ends the program.
    file("plain.txt", "not an archive");
    options.panel_sort = 1;
    keys({KEY_DOWN, KEY_ENTER});
    EXPECT_EQ(run_shell(), 0);
    EXPECT_EQ(shell_state.archive_mode, 0);
}

TEST_F(ShellTest, ANamedFileThatIsNoArchiveEndsTheProgram)
{
    file("plain.txt", "not an archive");
    name_archive("plain.txt");
    // FatalExit is thrown through run_shell, so reaching the line after the call means that the
    // file was accepted.
    try {
        run_shell();
        FAIL() << "no fatal exit";
    } catch (const FatalExit& e) {
        EXPECT_EQ(e.code, 0x8002);
    }
}

TEST_F(ShellTest, AnArchiveWithADamagedHeaderAsksAndStopsOnNo)
{
    ArchiveBuilder b;
    b.marker();
    b.main_header(0);
    auto f = ArchiveBuilder::stored("BAD", "x");
    // The header's checksum is made wrong while the marker and the main header stay good, so the
    // file is recognised as an archive and the damage is met while it is being read.
    f.wrong_crc = true;
    b.file(f);
    testing_support::write_bytes(scratch_ / "bad.vex", b.bytes);
    name_archive("bad.vex");
    // The key is already waiting when the question about the damage comes up. Answering no must
    // end in a fatal exit of the damaged kind and not in a partly filled panel.
    keys({'n'});
    try {
        run_shell();
        FAIL() << "no fatal exit";
    } catch (const FatalExit& e) {
        EXPECT_EQ(e.kind, ERR_DAMAGED);
        EXPECT_EQ(e.code, EXIT_CRC);
    }
}

// ---- Keys ------------------------------------------------------------------------------------

TEST(ShellKeys, TranslationAndTheAltLatch)
{
    // Code 0 means that the key was used up and the shell has nothing to do. A latched Alt lasts
    // for one key: F4 becomes Alt-F4 and the latch drops, and a letter drops it too while staying
    // the same letter. The Alt digits follow the function keys, so 500 + 0x81, nine after Alt-1,
    // is Alt-F10.
    struct Case {
        int key;
        bool latched_before;
        int code;
        bool latched_after;
    } cases[] = {
        {K_F12, false, 0, true},
        {K_F12, true, 0, false},
        {KEY_ALT_F1, false, 0, true},
        {KEY_F1 + 3, true, KEY_ALT_F1 + 3, false},
        {KEY_F1 + 3, false, KEY_F1 + 3, false},
        {KEY_ESC, true, 0, false},
        {KEY_ESC, false, KEY_ESC, false},
        {'a', true, 'a', false},
        {500 + 0x78, false, 0, true},                 // Alt-1 is Alt-F1: the latch
        {500 + 0x79, false, KEY_ALT_F1 + 1, false},   // Alt-2
        {500 + 0x81, false, KEY_ALT_F1 + 9, false},   // Alt-0
        {KEY_BACKSPACE, false, KEY_CTRL_PGUP, false},
        {10, false, 10, false},                        // Ctrl-J is not Enter
    };
    for (auto& c : cases) {
        // A copy, since shell_translate_key changes the latch through its argument and the row's
        // own value should stay as written.
        bool latched = c.latched_before;
        EXPECT_EQ(shell_translate_key(c.key, latched), c.code) << c.key;
        EXPECT_EQ(latched, c.latched_after) << c.key;
    }
}

TEST_F(ShellTest, PreviousVolumeNames)
{
    file("SET.VEX");
    file("ONLY.EXE");
    // The number is counted down in decimal with two digits kept, so V10 gives V09. Before V00
    // comes the first volume, which is looked up on the disk: SET.VEX and ONLY.EXE exist, and that
    // decides the extension. The other volumes need not exist. A name that has no V with exactly
    // two digits gives an empty result, and the dot in "dir.d" is not taken for the start of the
    // extension.
    struct Case {
        const char* name;
        const char* previous;
    } cases[] = {
        {"SET.V03", "SET.V02"}, {"SET.V10", "SET.V09"}, {"SET.V00", "SET.VEX"}, {"ONLY.V00", "ONLY.EXE"},
        {"SET.VEX", ""},        {"SET", ""},            {"SET.V000", ""},       {"dir.d\\SET.V01", "dir.d\\SET.V00"},
    };
    for (auto& c : cases) {
        // archive_name is both input and output: previous_volume_name replaces it in place.
        snprintf(archive_name, sizeof archive_name, "%s", c.name);
        previous_volume_name();
        EXPECT_STREQ(archive_name, c.previous) << c.name;
    }
}

TEST_F(ShellTest, TheProposedArchiveName)
{
    file("README.TXT");
    file("other.vex");
    options.panel_sort = 1;
    // The panel is "..", other.vex, README.TXT, so End stands on README.TXT.
    keys({KEY_END});
    EXPECT_EQ(run_shell(), 0);
    // The cursor on README.TXT, nothing selected.
    EXPECT_EQ(propose_archive_name(0), "README.VEX");
    // The self-extracting option changes the extension alone, from VEX to EXE. It is switched off
    // again because the proposals below expect VEX.
    options.sfx = true;
    EXPECT_EQ(propose_archive_name(0), "README.EXE");
    options.sfx = false;
    // The cursor is moved by hand; the panel read by the run above is still in place, so no second
    // run is needed.
    shell_state.cursor = 1;  // other.vex: the archive under the cursor
    EXPECT_EQ(propose_archive_name(0), "other.VEX");
    shell_state.cursor = 0;  // the way back alone is nothing
    EXPECT_EQ(propose_archive_name(0), "?");
    // The last part of the scratch path, because the argument 2 proposes the name of the current
    // directory whatever the cursor stands on.
    std::string d = scratch_.path().substr(scratch_.path().rfind('/') + 1);
    EXPECT_EQ(propose_archive_name(2), d + ".VEX");
}

// ---- Literal names of the panel -----------------------------------------------------------

TEST_F(ShellTest, LiteralNamesMatchOnlyThemselves)
{
    // A literal name is compared as a whole path with its case, and * and ? stand for themselves;
    // a backslash and a slash count as the same separator. The last row is an ordinary mask
    // without the literal mark, to show that wildcards still work beside it.
    struct Case {
        std::string mask, name;
        bool matches;
    } cases[] = {
        {L("README"), "README", true},       {L("README"), "readme", false},
        {L("README"), "DOCS\\README", false}, {L("a*b"), "a*b", true},
        {L("a*b"), "aXb", false},            {L("a?b"), "aXb", false},
        {L("DOCS\\A.TXT"), "DOCS/A.TXT", true}, {L("DOCS\\A.TXT"), "docs\\a.txt", false},
        {"DOCS\\*.*", "DOCS\\A.TXT", true},
    };
    for (auto& c : cases) {
        // The list is built anew for each row, so that a mask from an earlier row cannot supply
        // the match.
        file_list_init();
        file_list_add(c.mask.c_str());
        // Both match modes must agree on each row; a literal name leaves no room for a looser
        // comparison.
        EXPECT_EQ(matches_name(c.name.c_str(), 1) != 0, c.matches) << c.mask << " / " << c.name;
        EXPECT_EQ(matches_name(c.name.c_str(), 2) != 0, c.matches) << c.mask << " / " << c.name;
        file_list_free();
    }
}

TEST_F(ShellTest, ALiteralNameAddsThatFileAlone)
{
    file("README", "upper");
    file("readme", "lower");
    file("a*b", "star");
    // aXb and readme are the decoys: a*b read as a pattern would bring in the first, and a
    // comparison without case the second.
    file("aXb", "x");
    dir("d*r");
    file("d*r/inside", "in");
    file_list_init();
    file_list_add(L("README").c_str());
    file_list_add(L("a*b").c_str());
    file_list_add(L("d*r").c_str());
    scan_files();
    std::vector<std::string> found;
    // The literal directory d*r stands for what is inside it, so d*r\inside is found and the
    // directory itself is not in the expected list.
    for (auto& e : FileTable)
        found.push_back(scan_entry_path(e));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"README", "a*b", "d*r\\inside"}));
}

// ---- The break in the shell ----------------------------------------------------------------

TEST_F(ShellTest, ABreakDuringACommandEndsItAtItsNextFileOperation)
{
    file("data", "0123456789");
    int h = host_open("data", OPEN_READ);
    ASSERT_GT(h, 0);
    // The handle is entered in the slot table because the clean-up closes what it finds there; the
    // check after the catch reads the same slot.
    handle_slots[SLOT_DATA] = h;
    // Marks that there is a shell to return to, which makes the handler note the break instead of
    // ending the program.
    return_point_set = true;
    auto old = signal(SIGINT, handle_signal);
    raise(SIGINT);  // the shell is not ended: the break waits for the command
    char buf[4];
    try {
        // The data is there and could be read. The call fails because the pending break is looked
        // at before the operation goes on.
        read_or_die(h, buf, 4);
        FAIL() << "the read went on";
    } catch (const FatalExit& e) {
        EXPECT_EQ(e.code, EXIT_BREAK);
    }
    EXPECT_EQ(handle_slots[SLOT_DATA], 0);  // the clean-up closed the command's files
    // A break while the shell waits is the key Ctrl-C.
    raise(SIGINT);
    EXPECT_TRUE(shell_break_as_key());
    // The first call took the break, so one press of Ctrl-C cannot count as two keys.
    EXPECT_FALSE(shell_break_as_key());
    // The old handler and the flag are put back, since both belong to the whole process and would
    // change later tests.
    signal(SIGINT, old);
    return_point_set = false;
}

// ---- Quick search and the mouse -------------------------------------------------------------

TEST_F(ShellTest, QuickSearchByTypedPrefix)
{
    for (const char* n : {"apple", "readme", "recipe", "zebra"})
        file(n);
    options.panel_sort = 1;
    keys({'r', 'e'});
    EXPECT_EQ(run_shell(), 0);
    EXPECT_EQ(panel[size_t(shell_state.cursor)].name, "readme");
    // Gives the second run a new console and an empty input, while the cursor stays on readme in
    // the kept shell state.
    reset_host_state();
    host_keyboard_fake(true);
    host_screen_fake(true, 25, 80);
    ASSERT_TRUE(ui_enter_screen());
    // Ctrl-J goes to the next match; a letter no name continues with is dropped; a key
    // outside the text ends the search and runs (Up).
    keys({'R', 'E', 10, 'x', KEY_UP});
    EXPECT_EQ(run_shell(), 0);
    // Capital R and E find readme as well, Ctrl-J goes on to recipe, x is dropped, and Up moves
    // from recipe back to readme. Had Ctrl-J done nothing, Up would have ended on apple.
    EXPECT_EQ(panel[size_t(shell_state.cursor)].name, "readme");
}

TEST_F(ShellTest, ADoubleClickOpensTheEntryAndAPressBelowTheLastOnlyMoves)
{
    dir("inner");
    file("inner/deep");
    file("zz");
    options.panel_sort = 1;
    // Rows counted from 0: the first entry (..) on row 3, inner on row 4.
    std::string click = "\x1b[<0;5;5M\x1b[<0;5;5m";
    // Mouse reports count from 1, so this is row 11 counted from 0, well below zz, the last of the
    // three entries.
    std::string below = "\x1b[<0;5;12M\x1b[<0;5;12m";
    host_push_input(below.data(), int(below.size()));
    host_push_input(below.data(), int(below.size()));
    EXPECT_EQ(run_shell(), 0);
    // Two presses in the same place would be a double click on an entry. Below the last one they
    // move the cursor to zz, and the depth stays at 64.
    EXPECT_EQ(panel[size_t(shell_state.cursor)].name, "zz");
    EXPECT_EQ(shell_state.depth, 64);
    reset_host_state();
    reset_shell_mouse();  // the last press of the run above was never released
    host_keyboard_fake(true);
    host_screen_fake(true, 25, 80);
    ASSERT_TRUE(ui_enter_screen());
    host_push_input(click.data(), int(click.size()));
    host_push_input(click.data(), int(click.size()));
    EXPECT_EQ(run_shell(), 0);
    // The double click went into the directory inner, so its contents are listed and not the
    // scratch directory's.
    EXPECT_EQ(panel_names(), (std::vector<std::string>{"..", "deep"}));
}

TEST_F(ShellTest, AClickOnTheKeyBarIsItsKey)
{
    write_archive(scratch_ / "test.vex", {"README"});
    name_archive("test.vex");
    std::string f2 = "\x1b[<0;12;25M\x1b[<0;12;25m";  // column 11 (from 0): key 2
    host_push_input(f2.data(), int(f2.size()));
    EXPECT_EQ(run_shell(), 1);
    EXPECT_EQ(command(), "T");
}

TEST(ShellNumbers, ThousandsAndWideSizes)
{
    // The last two values guard the width: 4,294,967,295 is the largest number of 32 bits, and the
    // one after it needs 64.
    struct Case {
        uint64_t v;
        const char* text;
    } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {4294967295u, "4,294,967,295"},
                 {5000000000000ull, "5,000,000,000,000"}};
    for (auto& c : cases)
        EXPECT_EQ(thousands_text(c.v), c.text);
}

TEST_F(ShellTest, AZipArchiveIsListedByThePanel)
{
    // The paths use slashes as zip archives do, and there are no entries for docs or docs/sub, so
    // the panel has to derive both directories.
    std::vector<foreign_builders::Entry> e = {{"docs/readme.txt", "hello", 0, 0x20, false, ""},
                                              {"docs/sub/b.txt", "x", 0, 0x20, false, ""},
                                              {"a*b?.c", "x", 0, 0x20, true, ""}};
    testing_support::write_bytes(scratch_ / "foreign.zip", foreign_builders::zip(e, "note"));
    options.panel_sort = 1;
    name_archive("foreign.zip");
    keys({KEY_DOWN, KEY_ENTER});
    EXPECT_EQ(run_shell(), 0);
    EXPECT_EQ(panel_foreign_type(), FOREIGN_ZIP);
    EXPECT_EQ(shell_state.archive_path, "docs");
    EXPECT_EQ(panel_names(), (std::vector<std::string>{"..", "sub", "readme.txt"}));
    // The statistics cover the whole archive, so three files are counted although the level shown
    // holds just one file and one directory.
    EXPECT_EQ(archive_stats.files, 3u);
    EXPECT_TRUE(archive_stats.encrypted);
    EXPECT_TRUE(archive_stats.main_flags & 0x02);  // the archive comment
    EXPECT_EQ(archive_stats.host, 3);               // Unix
}

TEST_F(ShellTest, EnterOnAFifoDoesNothing)
{
    // Opening a FIFO for reading waits until somebody opens it for writing, and nobody does so
    // here.
    ASSERT_EQ(mkfifo((scratch_ / "pipe").c_str(), 0600), 0);
    keys({KEY_DOWN, KEY_ENTER, K_F(3)});
    EXPECT_EQ(run_shell(), 0);  // it would hang in an open of the FIFO
    EXPECT_EQ(shell_state.archive_mode, 0);
}

// ---- Directory mode keys ----------------------------------------------------------------------

TEST_F(ShellTest, DirectoryModeKeys)
{
    // Each row is a complete run from the scratch directory with the cursor on the way back, and
    // none of them may leave a command behind. F2 on the way back is refused because there is no
    // name to propose. Alt-F8 opens a dialog that finds no more input and is cancelled. The panel
    // holds four entries, so PgDn ends on the last.
    struct Case {
        const char* what;
        std::vector<int> keys;
        bool at_root;           // the run ends in the drive's root
        const char* cursor_on;  // "" for any
    } cases[] = {
        {"Ctrl-\\ goes to the root of the drive", {28}, true, ""},
        {"Home and End", {KEY_END, KEY_HOME, KEY_DOWN}, false, "alpha"},
        {"Up stops at the first entry", {KEY_UP, KEY_UP}, false, ".."},
        {"PgDn goes down a page, clamped", {KEY_PGDN}, false, "zeta"},
        {"an add command with nothing proposed is refused", {KEY_HOME, K_F(2)}, false, ".."},
        {"Left and Right do nothing in a directory", {KEY_DOWN, KEY_RIGHT, KEY_LEFT}, false, "alpha"},
        {"Alt-F8 repairs, the dialog is cancelled", {KEY_END, K_ALT_F(8)}, false, "zeta"},
    };
    for (const char* n : {"alpha", "beta", "zeta"})
        file(n);
    options.panel_sort = 1;
    for (auto& c : cases) {
        // The first row ends in the root directory, so each row has to begin by coming back.
        ASSERT_EQ(chdir(scratch_.path().c_str()), 0);
        reset_shell_state();
        reset_host_state();
        host_keyboard_fake(true);
        host_screen_fake(true, 25, 80);
        ASSERT_TRUE(ui_enter_screen());
        for (int k : c.keys)
            host_push_key_code(k);
        EXPECT_EQ(run_shell(), 0) << c.what;
        EXPECT_EQ(CommandCode[0], 0) << c.what;
        EXPECT_EQ(panel_at_root(), c.at_root) << c.what;
        if (*c.cursor_on) {
            EXPECT_EQ(panel[size_t(shell_state.cursor)].name, c.cursor_on) << c.what;
        }
        // A refused or cancelled command must not leave its switches set, or the next command
        // would run with them.
        EXPECT_FALSE(options.sfx || options.freshen || options.update || options.volumes) << c.what;
    }
    ASSERT_EQ(chdir(scratch_.path().c_str()), 0);
}

TEST_F(ShellTest, TheNextVolumeOpensAtItsRootFromAnyLevel)
{
    // Both volumes hold the directory DOCS, so keeping the old level would be possible; the test
    // asks for the root all the same.
    write_archive(scratch_ / "SET.VEX", {"DOCS\\A.TXT"}, 0x01);
    write_archive(scratch_ / "SET.V00", {"DOCS\\B.TXT"}, 0x01);
    name_archive("SET.VEX");
    keys({KEY_DOWN, KEY_ENTER, KEY_RIGHT});
    // Right ends the run with the result 2, neither quitting (0) nor a command (1). The next
    // volume's name is then in archive_name and the depth is back at 64, so the following run
    // opens that volume afresh.
    EXPECT_EQ(run_shell(), 2);
    EXPECT_STREQ(archive_name, "SET.V00");
    EXPECT_EQ(shell_state.depth, 64);
    keys({K_F(10)});
    EXPECT_EQ(run_shell(), 0);
    EXPECT_EQ(shell_state.archive_mode, 1);
    // One level below the starting depth: inside the archive, at its root, although the first
    // volume was left from within DOCS.
    EXPECT_EQ(shell_state.depth, 65);
    EXPECT_EQ(shell_state.archive_path, "");
    EXPECT_EQ(panel_names(), (std::vector<std::string>{std::string(gb("< 返回 >")), "DOCS"}));
}
