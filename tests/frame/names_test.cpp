// The wildcard matcher, the FileList with its spill file, the ExcludeList, list files and
// the ArchiveNameList.
#include "frame_fixture.h"

#include "archive/archive.h"
#include "archive/state.h"
#include "frame/fatal.h"
#include "frame/names.h"
#include "frame/state.h"
#include "host/host.h"

#include <cstring>
#include <string>
#include <vector>

using namespace frame_test;

namespace {

// One call of match_wildcard with its expected result. The table serves two tests: all rows go to
// match_wildcard, and the mode 0 rows without directories or $VEX names are also put to the host's
// own matcher, which has to agree.
struct MatchCase {
    const char* mask;
    const char* name;
    int mode;
    int expected;
};

// Mask and name are each split at their last dot and compared part by part. "*.TAR.GZ" becomes
// "*.TAR" and "GZ"; the star ends the first part, so ".TAR" is never compared. "ARCHIVE.*" fails
// on archive.tar.gz because "ARCHIVE" has to equal "archive.tar", while "ARCHIVE*.*" takes it.
const MatchCase match_cases[] = {
    // "*.*" takes names with and without an extension.
    {"*.*", "README", 0, 1},
    {"*.*", "A.TXT", 0, 1},
    {"*.*", ".PROFILE", 0, 1},
    // `?` stands for one character or for none at the end of a part.
    {"A?.TXT", "A.TXT", 0, 1},
    {"A?.TXT", "AB.TXT", 0, 1},
    {"A?.TXT", "ABC.TXT", 0, 0},
    {"???.TXT", "AB.TXT", 0, 1},
    {"???.TXT", "ABCD.TXT", 0, 0},
    {"A.T?T", "A.TXT", 0, 1},
    {"A.?", "A", 0, 1},
    {"A.?", "A.BC", 0, 0},
    // "A*" has an empty extension: only names without one.
    {"A*", "ABC", 0, 1},
    {"A*", "A", 0, 1},
    {"A*", "ABC.TXT", 0, 0},
    {"A*.*", "ABC.TXT", 0, 1},
    {"A*.*", "A", 0, 1},
    {"A*.*", "BA.TXT", 0, 0},
    {"*", "README", 0, 1},
    {"*", "A.TXT", 0, 0},
    {"*.", "README", 0, 1},
    {"*.", "A.TXT", 0, 0},
    {"A", "A.TXT", 0, 0},
    {"A.", "A", 0, 1},
    // `*` ends the part: what follows it in the mask is not looked at.
    {"*A.TXT", "XYZ.TXT", 0, 1},
    // Letters without regard to case.
    {"*.TXT", "a.txt", 0, 1},
    {"a.txt", "A.TXT", 0, 1},
    // The program's temporary files are never selected.
    {"$VEX$_AB.C", "$VEX$_AB.C", 0, 0},
    {"*.*", "$VEX$_AB.C", 0, 0},
    {"*.*", "$vex$_aa.aaa", 0, 0},
    {"*.*", "$VEX$A.C", 0, 1},
    {"*.*", "SUB\\$VEX$_AA.AAA", 1, 0},
    // Long names split at their last dot and keep every character.
    {"*.GZ", "archive.tar.gz", 0, 1},
    {"*.TAR.GZ", "archive.tar.gz", 0, 1},
    {"ARCHIVE.TAR.GZ", "archive.tar.gz", 0, 1},
    {"ARCHIVE.*", "archive.tar.gz", 0, 0},
    {"ARCHIVE*.*", "archive.tar.gz", 0, 1},
    {"????????.TXT", "LONGERNAME.TXT", 0, 0},
    {"??????????.TXT", "LONGERNAME.TXT", 0, 1},
    {"LONGER*.TXT", "LongerName.txt", 0, 1},
    {"*.HTML", "PAGE.HTML", 0, 1},
    {"*.HTM", "PAGE.HTML", 0, 0},
    {".*", ".PROFILE", 0, 1},
    {".*", "A.TXT", 0, 0},
    // Mode 0 looks at final names only.
    {"*.C", "SUB\\A.C", 0, 1},
    {"SUB\\*.C", "A.C", 0, 1},
    // Mode 1: equal directories.
    {"SUB\\*.C", "SUB\\A.C", 1, 1},
    {"sub\\a.c", "SUB\\A.C", 1, 1},
    {"SUB\\*.C", "A.C", 1, 0},
    {"SUB\\*.C", "SUB\\X\\A.C", 1, 0},
    {"*.C", "SUB\\A.C", 1, 0},
    {"C:A.C", "C:A.C", 1, 1},
    {"C:A.C", "A.C", 1, 0},
    // Mode 2: with wildcards the mask's directory may begin the name's directory.
    {"SUB\\*.C", "SUB\\X\\A.C", 2, 1},
    {"*.C", "X\\Y\\A.C", 2, 1},
    {"SUB\\*.C", "SUBX\\A.C", 2, 0},
    {"SUB\\A.C", "SUB\\X\\A.C", 2, 0},
    {"SUB\\A.C", "SUB\\A.C", 2, 1},
};

TEST(MatchWildcard, TableOfMasksAndNames)
{
    // Mode 2 depends on options.recurse and shell_mode, and these plain tests have no fixture to
    // reset them.
    reset_frame_state();
    for (const auto& c : match_cases)
        EXPECT_EQ(match_wildcard(c.mask, c.name, c.mode), c.expected)
            << "mask " << c.mask << " name " << c.name << " mode " << c.mode;
}

TEST(MatchWildcard, ModeTwoWithRecursionOutsideTheShell)
{
    reset_frame_state();
    options.recurse = true;
    // The table expects 0 for this same pair without recursion. With it, a mask without wildcards
    // also reaches below its directory, as long as the name's directory begins with the mask's.
    EXPECT_EQ(match_wildcard("SUB\\A.C", "SUB\\X\\A.C", 2), 1);
    EXPECT_EQ(match_wildcard("SUB\\A.C", "OTHER\\A.C", 2), 0);
    // Shell mode cancels the effect of recursion, and the answer goes back to that of the table.
    shell_mode = true;
    EXPECT_EQ(match_wildcard("SUB\\A.C", "SUB\\X\\A.C", 2), 0);
    reset_frame_state();
}

TEST(MatchWildcard, HostSearchAgreesOnFinalNames)
{
    // The directory search filters with the same rule before the program looks again.
    for (const auto& c : match_cases) {
        // Rows that involve directories are left out, and so are names beginning with $VEX, where
        // match_wildcard applies its rule for temporary files. The prefix is compared in both
        // spellings that the table uses.
        if (c.mode != 0 || strchr(c.name, '\\') || strchr(c.mask, '\\') || strncmp(c.name, "$VEX", 4) == 0 ||
            strncmp(c.name, "$vex", 4) == 0)
            continue;
        EXPECT_EQ(host_name_matches(c.mask, c.name) ? 1 : 0, c.expected) << c.mask << " " << c.name;
    }
}

// ---- FileList and matching -------------------------------------------------------------------

class NameLists : public InScratch {
protected:
    // Starts a new list, so a test may call it repeatedly. Exclusions added beforehand must
    // survive file_list_init; ExcludedNamesNeverMatch relies on that.
    void masks(std::initializer_list<const char*> list)
    {
        file_list_init();
        for (const char* m : list)
            file_list_add(m);
    }
    // Each step puts the next mask into current_mask, so it is copied out before the walk goes on.
    // The read position is left at the end, and a test that goes on reading has to rewind first.
    std::vector<std::string> all_masks()
    {
        std::vector<std::string> out;
        file_list_rewind();
        while (file_list_next())
            out.emplace_back(current_mask);
        return out;
    }
};

struct ListMatchCase {
    std::vector<const char*> masks;
    const char* name;
    // Mode 0 compares directories as well, so A.TXT does not select SUB\A.TXT; mode 1, used for
    // listing, lets a mask without a directory match the final name anywhere.
    int mode;
    int expected;
};

TEST_F(NameLists, MatchesFileListByMode)
{
    const ListMatchCase cases[] = {
        // DIR\*.* selects DIR and below; DIR\A.TXT only that file.
        {{"DIR\\*.*"}, "DIR\\A.TXT", 0, 1},
        {{"DIR\\*.*"}, "DIR\\SUB\\B.TXT", 0, 1},
        {{"DIR\\*.*"}, "OTHER\\A.TXT", 0, 0},
        {{"DIR\\*.*"}, "A.TXT", 0, 0},
        {{"DIR\\A.TXT"}, "DIR\\A.TXT", 0, 1},
        {{"DIR\\A.TXT"}, "DIR\\SUB\\A.TXT", 0, 0},
        // A mask with wildcards and no directory selects in every directory.
        {{"*.TXT"}, "SUB\\A.TXT", 0, 1},
        // Listing: a mask without a directory matches the final name anywhere.
        {{"A.TXT"}, "SUB\\A.TXT", 1, 1},
        {{"A.TXT"}, "SUB\\A.TXT", 0, 0},
        {{"B.TXT", "A.TXT"}, "A.TXT", 0, 1},
        {{}, "A.TXT", 1, 0},
    };
    for (const auto& c : cases) {
        // Each row starts with an empty list. The last row adds nothing to it, and a list without
        // masks must select no name.
        file_list_init();
        for (const char* m : c.masks)
            file_list_add(m);
        EXPECT_EQ(matches_name(c.name, c.mode), c.expected) << c.name << " mode " << c.mode;
    }
}

TEST_F(NameLists, MatchesTheCurrentHeaderName)
{
    masks({"*.TXT"});
    // matches_file_list takes no name: it judges the one in archive_info.name, so the test changes
    // that field between calls.
    snprintf(archive_info.name, sizeof archive_info.name, "%s", "DOC\\READ.TXT");
    EXPECT_EQ(matches_file_list(0), 1);
    snprintf(archive_info.name, sizeof archive_info.name, "%s", "DOC\\READ.ME");
    EXPECT_EQ(matches_file_list(0), 0);
}

TEST_F(NameLists, ExcludedNamesNeverMatch)
{
    exclude_add("*.BAK");
    exclude_add("SUB\\KEEP.TXT");
    masks({"*.*"});
    EXPECT_EQ(matches_name("A.BAK", 0), 0);
    EXPECT_EQ(matches_name("SUB\\A.BAK", 0), 0);
    EXPECT_EQ(matches_name("SUB\\KEEP.TXT", 0), 0);
    // An exclusion with a directory and no wildcard hits exactly that path. KEEP.TXT in the
    // current directory and the one under OTHER\SUB stay selected, whereas *.BAK excludes in every
    // directory.
    EXPECT_EQ(matches_name("KEEP.TXT", 0), 1);
    EXPECT_EQ(matches_name("OTHER\\SUB\\KEEP.TXT", 0), 1);
    EXPECT_EQ(is_excluded("X\\Y.BAK"), 1);
    EXPECT_EQ(exclude_count(), 2u);
}

TEST_F(NameLists, MasksComeBackInOrderWithTheWildcardFlag)
{
    masks({"A.TXT", "B.TXT"});
    EXPECT_FALSE(file_list_has_wildcards());
    file_list_add("*.C");
    EXPECT_TRUE(file_list_has_wildcards());
    EXPECT_EQ(all_masks(), (std::vector<std::string>{"A.TXT", "B.TXT", "*.C"}));
    EXPECT_EQ(file_list_count(), 3u);
}

TEST_F(NameLists, StopCheckCountsNamedFiles)
{
    // Digits, dots and underscores have no upper or lower case, so each of these masks can select
    // only one file.
    masks({"1.23", "12\\4_5"});
    EXPECT_EQ(all_named_found(), 0);
    // Each call counts one more file found. The second call reaches the number of masks, and the
    // answer turns to 1.
    EXPECT_EQ(all_named_found(), 1);
    reset_found_count();
    EXPECT_EQ(all_named_found(), 0);
    // A wildcard, or a letter (README also selects readme, which may come later), never
    // lets the walk stop early.
    for (auto list : {std::initializer_list<const char*>{"1.23", "*.C"}, {"1.23", "A.TXT"}, {"z"}}) {
        masks(list);
        // Five calls are more than the one or two masks in each list, so a check that only counted
        // would have said yes by now.
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(all_named_found(), 0) << *list.begin();
    }
}

TEST_F(NameLists, AMaskLongerThanARecordIsRefused)
{
    // A record holds 1024 bytes with the terminator. A mask of 1023 characters just fits; one of
    // 1024 leaves no room for the terminator.
    std::string mask(1024, 'A');
    EXPECT_EQ(fatal_code([&] { file_list_add(mask.c_str()); }), EXIT_USER);
    // fatal_code gives -1 when the call returns normally, so this is the accepted case.
    EXPECT_EQ(fatal_code([&] { file_list_add(std::string(1023, 'A').c_str()); }), -1);
    EXPECT_EQ(fatal_code([&] { exclude_add(mask.c_str()); }), EXIT_USER);
    EXPECT_EQ(fatal_code([&] { exclude_add(std::string(1023, 'A').c_str()); }), -1);
}

// The command-line area of `L` is the work size less 0x12120 bytes.
constexpr uint32_t LIST_AREA_BASE = 0x12120;

TEST_F(NameLists, AreaSizeFollowsTheCommand)
{
    EnvGuard w("VEX_WORK_AREA", std::to_string(0x80000));
    struct Case {
        const char* command;
        bool shell;
        // The work size less an amount that depends on the command and, for X, on shell mode. For
        // X outside the shell that is 524288 - 74016 = 450272 bytes.
        uint32_t size;
    } cases[] = {
        {"A", false, 0x80000 - 0x30100}, {"MF", false, 0x80000 - 0x30100}, {"D", false, 0x80000 - 0x650A0},
        {"X", false, 0x80000 - 0x12120}, {"X", true, 0x80000 - 0x20100},
    };
    for (const auto& c : cases) {
        snprintf(CommandCode, sizeof CommandCode, "%s", c.command);
        shell_mode = c.shell;
        EXPECT_EQ(file_list_area_size(), c.size) << c.command;
    }
    // The ExcludeList at the top takes its 80 bytes a mask from the area.
    snprintf(CommandCode, sizeof CommandCode, "X");
    shell_mode = false;
    exclude_add("*.BAK");
    // The short mask *.BAK costs a full 80 bytes, which brings 450272 down to 450192.
    EXPECT_EQ(file_list_area_size(), 0x80000u - 0x12120 - 80);
}

TEST_F(NameLists, SpillsToRecordsOfAPathAndItsTerminatorWhenTheAreaIsFull)
{
    // Room for 100 bytes: twelve masks of 7 characters and their terminators fit.
    EnvGuard w("VEX_WORK_AREA", std::to_string(LIST_AREA_BASE + 100));
    snprintf(CommandCode, sizeof CommandCode, "L");
    dir("WORK");
    snprintf(temp_directory, sizeof temp_directory, "WORK\\");
    file_list_init();
    std::vector<std::string> added;
    for (int i = 0; i < 12; i++) {
        added.push_back(std::string("M") + char('A' + i) + "?.TXT");
        file_list_add(added.back().c_str());
    }
    // Twelve masks of 8 bytes each, terminator included, take 96 of the 100 bytes.
    EXPECT_FALSE(file_list_spilled());
    added.push_back("SUB\\LAST.TXT");
    // SUB\LAST.TXT needs 13 bytes and would bring the total to 109. This add moves the twelve
    // earlier masks to the file, followed by the new one.
    file_list_add(added.back().c_str());
    ASSERT_TRUE(file_list_spilled());
    EXPECT_EQ(file_list_spill_name(), "WORK\\$VEX$_AA.AAA");
    EXPECT_GT(handle_slots[SLOT_SPILL], 4);

    // Every mask, in order, as a zero-filled record of 1024 bytes.
    constexpr size_t R = 1024;
    auto bytes = testing_support::read_bytes(at("WORK/$VEX$_AA.AAA"));
    // The file is read while the list still has it open, so all 13 records, 13312 bytes, must
    // already have been written out.
    ASSERT_EQ(bytes.size(), 13u * R);
    for (size_t i = 0; i < added.size(); i++) {
        std::string rec(bytes.begin() + long(i * R), bytes.begin() + long(i * R + R));
        EXPECT_EQ(rec, added[i] + std::string(R - added[i].size(), '\0')) << i;
    }
    // Later masks go to the file as well; reading and matching see them all.
    file_list_add("Z.C");
    added.push_back("Z.C");
    EXPECT_EQ(all_masks(), added);
    // The name is taken by ME?.TXT, the fifth mask, whose record is in the middle of the file.
    EXPECT_EQ(matches_name("ME1.TXT", 0), 1);
    EXPECT_EQ(matches_name("SUB\\LAST.TXT", 0), 1);
    EXPECT_EQ(matches_name("Z.C", 0), 1);
    EXPECT_EQ(matches_name("M99.TXT", 0), 0);
    // Reading in the middle and adding more keeps both right.
    file_list_rewind();
    ASSERT_EQ(file_list_next(), 1);
    // The new record goes to the end of the same file that is being read. The reading position
    // must survive this, so the next mask is the second one and not the end of the list.
    file_list_add("Y.C");
    ASSERT_EQ(file_list_next(), 1);
    EXPECT_STREQ(current_mask, added[1].c_str());

    // Freeing closes the spill file, deletes it and sets its slot back to 0, the value for no open
    // handle.
    file_list_free();
    EXPECT_FALSE(exists("WORK/$VEX$_AA.AAA"));
    EXPECT_EQ(handle_slots[SLOT_SPILL], 0);
    EXPECT_EQ(file_list_count(), 0u);
}

TEST_F(NameLists, ManyMasksSpillAndStillMatch)
{
    EnvGuard w("VEX_WORK_AREA", std::to_string(LIST_AREA_BASE + 1000));
    snprintf(CommandCode, sizeof CommandCode, "X");
    file_list_init();
    // The 1000 bytes hold at most 123 of these masks: ten of 7 bytes, ninety of 8 and then
    // twenty-three of 9. The rest can only be in the file.
    for (int i = 0; i < 500; i++)
        file_list_add(("F" + std::to_string(i) + ".DAT").c_str());
    EXPECT_TRUE(file_list_spilled());
    EXPECT_EQ(file_list_count(), 500u);
    // Fourteen samples from 0 to 481 cover masks from before and after the point where the area
    // ran full.
    for (int i = 0; i < 500; i += 37)
        EXPECT_EQ(matches_name(("F" + std::to_string(i) + ".DAT").c_str(), 0), 1) << i;
    EXPECT_EQ(matches_name("F500.DAT", 0), 0);
    EXPECT_EQ(all_masks().size(), 500u);
    file_list_free();
    EXPECT_EQ(temp_files(), 0);
}

TEST_F(NameLists, SpillFailuresEndWithTheFileRoutinesCodesAndLeaveNothing)
{
    struct Case {
        const char* fault;
        int code;
    } cases[] = {
        {"create:1:ENOSPC", EXIT_FATAL},  // the spill file cannot be created
        {"write:1:ENOSPC", EXIT_WRITE},   // the first records cannot be written
        {"write:2:EIO", EXIT_WRITE},      // a later record
        {"read:1:EIO", EXIT_FATAL},       // reading the masks back
        {"seek:1:EIO", EXIT_FATAL},
    };
    for (const auto& c : cases) {
        // The fatal exits are caught in this same process, so whatever one row left in the state
        // has to go before the next. The reset also undoes the std_output setting from SetUp,
        // hence the line after it.
        reset_frame_state();
        options.std_output = 1;
        // Twenty bytes hold two masks of 7 bytes at most, so the third add at the latest creates
        // the spill file.
        EnvGuard w("VEX_WORK_AREA", std::to_string(LIST_AREA_BASE + 20));
        snprintf(CommandCode, sizeof CommandCode, "X");
        EnvGuard f("VEX_FAULT", c.fault);
        int code = fatal_code([] {
            file_list_init();
            for (int i = 0; i < 6; i++)
                file_list_add(("N" + std::to_string(i) + ".TXT").c_str());
            file_list_rewind();
            while (file_list_next()) {
            }
            // Rewinding after the end was reached makes the next read start at the first record
            // again, and the add that follows comes in the middle of reading. Together they give
            // the seek fault a call to hit.
            file_list_rewind();
            file_list_next();  // a seek back to the start
            file_list_add("LAST.TXT");
            while (file_list_next()) {
            }
        });
        EXPECT_EQ(code, c.code) << c.fault;
        // Nothing here calls file_list_free, so closing the spill file and removing it is the work
        // of the fatal exit itself.
        EXPECT_EQ(temp_files(), 0) << c.fault;
        EXPECT_EQ(handle_slots[SLOT_SPILL], 0) << c.fault;
    }
}

TEST_F(NameLists, ExclusionsStayAwayFromTheBottomOfTheWorkArea)
{
    // The size leaves room for two entries of 80 bytes above the lowest 0x10000 bytes, so the
    // third exclusion has no place left.
    EnvGuard w("VEX_WORK_AREA", std::to_string(0x10000 + 2 * 80));
    exclude_add("A.C");
    exclude_add("B.C");
    EXPECT_EQ(fatal_code([] { exclude_add("C.C"); }), EXIT_MEMORY);
    // The refused entry took no space: 2 * 80 = 160 bytes are in use, as before the failed call.
    EXPECT_EQ(top_lists_bytes(), 160u);
}

// ---- List files --------------------------------------------------------------------------------

std::vector<std::string> collected;
// The callback receives nothing but the entry, so the results go to a variable outside it, which
// each test clears before reading a list.
void collect(const char* entry) { collected.emplace_back(entry); }

TEST_F(NameLists, ListFileEntriesAreRunsAboveBlank)
{
    std::string long1023(1023, 'L'), long1024(1024, 'M'), huge(5000, 'H');
    // Blanks, tabs, line ends and the 0x1A character all separate entries. The 0x1A does not end
    // the list, since the entries after it are still delivered, and the last entry needs no line
    // end.
    file("L.LST", "A.TXT\r\nB.TXT  C.TXT\tD.TXT\x1a\n" + long1023 + " " + long1024 + "\r\n" + huge + "\nE.TXT");
    collected.clear();
    read_list_file("L.LST", collect, false);
    EXPECT_EQ(collected, (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT", "D.TXT", long1023, "E.TXT"}));
    // The two entries that do not fit were reported, not split.
    EXPECT_EQ(exit_status, EXIT_WARNING);
}

TEST_F(NameLists, ListFileReportsAreShown)
{
    file("L.LST", std::string(1100, 'Q') + " OK.TXT");
    auto r = run_child("", [] {
        collected.clear();
        read_list_file("L.LST", collect, false);
        // The warning status itself becomes the exit code if the one good entry came through; 99
        // marks a wrong set of entries.
        return collected.size() == 1 && collected[0] == "OK.TXT" ? exit_status : 99;
    });
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has_text(r.out, "名字太长, 已忽略: " )) << r.out;
    EXPECT_NE(r.out.find(std::string(1023, 'Q') + "..."), std::string::npos) << r.out;
}

TEST_F(NameLists, PlainListsTakeAtSignsAsMasks)
{
    file("P.LST", "@OTHER A.C");
    collected.clear();
    // With false as the last argument an entry beginning with @ is handed on like any other, and
    // no file named OTHER is looked for. Exclusion lists, tested next, do follow such entries.
    read_list_file("P.LST", collect, false);
    EXPECT_EQ(collected, (std::vector<std::string>{"@OTHER", "A.C"}));
}

TEST_F(NameLists, ExclusionListsNestEightDeep)
{
    // X1.LST names X2.LST ... each list adds one mask; the ninth is not read.
    for (int i = 1; i <= 10; i++)
        file("X" + std::to_string(i) + ".LST", "E" + std::to_string(i) + ".C @X" + std::to_string(i + 1) + ".LST");
    auto r = run_child("", [] {
        exclude_add("@X1.LST");
        // Packs both results into one exit code: eight masks from X1.LST to X8.LST and the warning
        // status 1 give 81.
        return int(exclude_count()) * 10 + exit_status;
    });
    EXPECT_EQ(r.code, 81) << r.out;
    EXPECT_TRUE(has_text(r.out, "列表文件嵌套太深, 未读取: X9.LST")) << r.out;
}

TEST_F(NameLists, AListNamingItselfOrAnOuterOneIsNotFollowed)
{
    file("S.LST", "@S.LST A.C");
    file("O1.LST", "B.C @O2.LST");
    // The outer list is recognised although its name is in the other case. Only the reference is
    // passed over: D.C after it is still added.
    file("O2.LST", "C.C @o1.lst D.C");
    dir("SUB");
    // S.LST is not being read at this point, so it is opened under this longer path. Its own line
    // @S.LST must then be recognised as the same file. If the two spellings counted as different
    // files, S.LST would be read once more and the result would be 61.
    file("SUB/IN.LST", "@SUB\\..\\S.LST");  // the same file by another name
    auto r = run_child("", [] {
        exclude_add("@S.LST");
        exclude_add("@O1.LST");
        exclude_add("@SUB\\IN.LST");
        return int(exclude_count()) * 10 + exit_status;
    });
    // A.C, B.C, C.C, D.C, then A.C again through SUB\IN.LST.
    EXPECT_EQ(r.code, 51) << r.out;
    EXPECT_TRUE(has_text(r.out, "列表文件引用了自己, 未读取: S.LST")) << r.out;
    EXPECT_TRUE(has_text(r.out, "列表文件引用了自己, 未读取: o1.lst")) << r.out;
}

TEST_F(NameLists, AListThatCannotBeOpenedEndsWithCodeSix)
{
    auto r = run_child("", [] {
        exclude_add("@MISSING.LST");
        return 0;
    });
    EXPECT_EQ(r.code, EXIT_OPEN);
    EXPECT_TRUE(has_text(r.out, "无法打开    MISSING.LST")) << r.out;
    // The same holds one level down: a missing inner list ends the command, even though the outer
    // list was opened and already gave a mask.
    file("N.LST", "A.C @MISSING.LST");
    EXPECT_EQ(fatal_code([] { exclude_add("@N.LST"); }), EXIT_OPEN);
}

TEST_F(NameLists, ReadFailureOfAListFileIsTheReadError)
{
    file("R.LST", "A.C B.C");
    EnvGuard f("VEX_FAULT", "read:1:EIO");
    EXPECT_EQ(fatal_code([] {
                  collected.clear();
                  read_list_file("R.LST", collect, false);
              }),
              EXIT_FATAL);
}

// ---- ArchiveNameList -------------------------------------------------------------------------------

std::vector<std::string> drain_archive_names()
{
    std::vector<std::string> out;
    // Each step writes the next name into archive_name and so overwrites the pattern, which is why
    // the tests set it again before every expand_archive_names.
    while (next_archive_name())
        out.emplace_back(archive_name);
    return out;
}

TEST_F(NameLists, ArchiveNamesComeOutInReverseOrderOfFinding)
{
    // Made out of order on purpose: the names are found sorted, .H.VEX first and C.VEX last, and
    // then come out backwards. D.TXT shows that the pattern is applied.
    for (const char* n : {"B.VEX", "A.VEX", "C.VEX", "D.TXT", ".H.VEX"})
        file(n);
    dir("SUB");
    file("SUB/E.VEX");
    snprintf(archive_name, sizeof archive_name, "*.VEX");
    expand_archive_names();
    EXPECT_EQ(archive_names_found(), 4u);
    EXPECT_EQ(drain_archive_names(), (std::vector<std::string>{"C.VEX", "B.VEX", "A.VEX", ".H.VEX"}));

    options.recurse = true;
    snprintf(archive_name, sizeof archive_name, "*.VEX");
    expand_archive_names();
    // The subdirectory is searched after the files beside it, so its archive is found last and
    // comes out first.
    EXPECT_EQ(drain_archive_names(), (std::vector<std::string>{"SUB\\E.VEX", "C.VEX", "B.VEX", "A.VEX", ".H.VEX"}));

    // -r inside the shell does not walk.
    shell_mode = true;
    snprintf(archive_name, sizeof archive_name, "*.VEX");
    expand_archive_names();
    // Recursion is still switched on, but the count is 4 and not 5: SUB\E.VEX is left out.
    EXPECT_EQ(archive_names_found(), 4u);
}

TEST_F(NameLists, ArchiveNamesInADirectoryAndPlainNames)
{
    dir("ARC");
    file("ARC/one.vex");
    file("ARC/two.vex");
    snprintf(archive_name, sizeof archive_name, "ARC\\*.VEX");
    expand_archive_names();
    // With a wildcard the directory comes from the pattern and the final name from the disk, in
    // the lower case it has there.
    EXPECT_EQ(drain_archive_names(), (std::vector<std::string>{"ARC\\two.vex", "ARC\\one.vex"}));
    // A plain name keeps its spelling; a missing one gives none.
    snprintf(archive_name, sizeof archive_name, "ARC\\ONE.VEX");
    expand_archive_names();
    // The file on disk is one.vex. It is found without regard to case, but the name comes out as
    // it was given.
    EXPECT_EQ(drain_archive_names(), (std::vector<std::string>{"ARC\\ONE.VEX"}));
    snprintf(archive_name, sizeof archive_name, "ARC\\NONE.VEX");
    expand_archive_names();
    EXPECT_EQ(archive_names_found(), 0u);
    EXPECT_EQ(next_archive_name(), 0);
}

TEST_F(NameLists, ArchiveWalkNeverFollowsALinkToADirectory)
{
    dir("D");
    file("D/X.VEX");
    // Following this link would lead back to the scratch directory and from there into D again,
    // round and round.
    ASSERT_EQ(symlink("..", at("D/UP").c_str()), 0);
    // Following this one would list X.VEX a second time, as LD\X.VEX.
    ASSERT_EQ(symlink("D", at("LD").c_str()), 0);
    options.recurse = true;
    snprintf(archive_name, sizeof archive_name, "*.VEX");
    expand_archive_names();
    EXPECT_EQ(drain_archive_names(), (std::vector<std::string>{"D\\X.VEX"}));
}

TEST_F(NameLists, ArchiveNamesStayFourKilobytesAway)
{
    for (const char* n : {"A.VEX", "B.VEX", "C.VEX"})
        file(n);
    // Twelve bytes are left above the 4096 that must stay free. A name like A.VEX takes 6 with its
    // terminator, so two fit and the third ends in EXIT_MEMORY.
    EnvGuard w("VEX_WORK_AREA", std::to_string(0x1000 + 12));
    snprintf(archive_name, sizeof archive_name, "?.VEX");
    EXPECT_EQ(fatal_code([] { expand_archive_names(); }), EXIT_MEMORY);
    EnvGuard w2("VEX_WORK_AREA", std::to_string(0x1000 + 18));
    snprintf(archive_name, sizeof archive_name, "?.VEX");
    EXPECT_EQ(fatal_code([] { expand_archive_names(); }), -1);
    // Three names of 6 bytes fill the 18 exactly, which is still allowed. Names stored by the
    // failed run before it are not counted.
    EXPECT_EQ(top_lists_bytes(), 18u);
}

// ---- Earlier masks -------------------------------------------------------------------------------

TEST_F(NameLists, EarlierMasksCoverAPath)
{
    masks({"*.C", "A.C", "D:*.H", "B.H"});
    // What counts as earlier depends on the reading position: only masks before the current one
    // are considered, so the calls of file_list_next between the checks are part of the test.
    file_list_rewind();
    file_list_next();
    EXPECT_EQ(covered_by_earlier_mask("A.C"), 0);  // the first mask has none before it
    file_list_next();
    EXPECT_EQ(covered_by_earlier_mask("A.C"), 1);
    // Without recursion *.C covers only names that have no directory either.
    EXPECT_EQ(covered_by_earlier_mask("SUB\\A.C"), 0);
    EXPECT_EQ(covered_by_earlier_mask("B.H"), 0);
    file_list_next();
    file_list_next();
    EXPECT_EQ(covered_by_earlier_mask("B.H"), 0);  // D:*.H is on another drive
    // Looking through the earlier masks must not disturb the one being worked on: the current mask
    // is still the fourth.
    EXPECT_STREQ(current_mask, "B.H");
    shell_mode = true;
    // In shell mode nothing counts as covered; outside it, *.C would cover this name.
    EXPECT_EQ(covered_by_earlier_mask("A.C"), 0);
}

TEST_F(NameLists, WithRecursionAMaskNamingADirectoryCoversItsContents)
{
    options.recurse = true;
    masks({"SUB", "SUB\\X.C", "C:\\TOP\\", "TOP\\DEEP\\Y.C"});
    file_list_rewind();
    file_list_next();
    file_list_next();
    EXPECT_EQ(covered_by_earlier_mask("SUB\\X.C"), 1);
    // The directory has to match as a whole name: SUB is only the beginning of SUBX and does not
    // cover it.
    EXPECT_EQ(covered_by_earlier_mask("SUBX\\X.C"), 0);
    file_list_next();
    file_list_next();
    EXPECT_EQ(covered_by_earlier_mask("TOP\\DEEP\\Y.C"), 1);
    options.recurse = false;
    EXPECT_EQ(covered_by_earlier_mask("TOP\\DEEP\\Y.C"), 0);
}

} // namespace
