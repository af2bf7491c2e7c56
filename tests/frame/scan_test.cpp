// The directory scan of the add command: masks, -r, attributes, exclusions, masks covered
// by earlier ones, the second scan of a mask naming a directory, the archive kept out,
// symbolic links, and the table room.
#include "frame_fixture.h"

#include "frame/fatal.h"
#include "frame/names.h"
#include "frame/state.h"
#include "host/host.h"

#include <string>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

using namespace frame_test;

namespace {

class Scan : public InScratch {
protected:
    void SetUp() override
    {
        InScratch::SetUp();
        snprintf(CommandCode, sizeof CommandCode, "A");
    }

    // A.C B.H .HIDDEN.C RO.C ARC.VEX $VEX$_AA.AAA LINKF.C->A.C LINKD->SUB EMPTY\ LOOP\BACK->..
    // SUB\X.C SUB\Y.TXT SUB\DEEP\Z.C
    void tree()
    {
        file("A.C", "aaaa");
        file("B.H", "bb");
        file(".HIDDEN.C", "h");
        file("RO.C", "ro");
        chmod(at("RO.C").c_str(), 0444);
        file("ARC.VEX", "arc");
        file("$VEX$_AA.AAA", "t");
        ASSERT_EQ(symlink("A.C", at("LINKF.C").c_str()), 0);
        dir("SUB");
        dir("SUB/DEEP");
        file("SUB/X.C", "xxx");
        file("SUB/Y.TXT", "y");
        file("SUB/DEEP/Z.C", "zz");
        ASSERT_EQ(symlink("SUB", at("LINKD").c_str()), 0);
        dir("EMPTY");
        dir("LOOP");
        ASSERT_EQ(symlink("..", at("LOOP/BACK").c_str()), 0);
    }

    std::vector<std::string> scan(std::initializer_list<const char*> masks)
    {
        file_list_init();
        for (const char* m : masks)
            file_list_add(m);
        scan_files();
        return table();
    }

    // The paths of the FileTable; directories end in `\`.
    static std::vector<std::string> table()
    {
        std::vector<std::string> out;
        for (const auto& e : FileTable)
            out.push_back(scan_entry_path(e) + ((e.attr & 0x10) ? "\\" : ""));
        return out;
    }
};

using Paths = std::vector<std::string>;

TEST_F(Scan, OneDirectoryWithAttributes)
{
    tree();
    EXPECT_EQ(scan({"*.C"}), (Paths{".HIDDEN.C", "A.C", "LINKF.C", "RO.C"}));
    ASSERT_EQ(FileTable.size(), 4u);
    EXPECT_EQ(FileTable[0].attr, 0x22);  // hidden, archive
    EXPECT_EQ(FileTable[1].attr, 0x20);
    EXPECT_EQ(FileTable[2].attr, 0x20);  // the link is added as the file it points to
    EXPECT_EQ(FileTable[2].size, 4u);
    EXPECT_EQ(FileTable[3].attr, 0x21);  // read-only
    EXPECT_EQ(scan_total_size, 1u + 4 + 4 + 2);
    ASSERT_EQ(DirTable.size(), 1u);
    EXPECT_EQ(DirTable[0].path, "");
    EXPECT_EQ(file_list_count(), 0u);  // the scan frees the FileList
}

TEST_F(Scan, AttributeMaskLeavesFilesOut)
{
    tree();
    struct Case {
        uint8_t attr_mask;
        Paths expected;
    } cases[] = {
        {0x25, {"A.C", "LINKF.C", "RO.C"}},          // -eh
        {0x26, {".HIDDEN.C", "A.C", "LINKF.C"}},     // -er
        {0x07, {}},                                  // -ea: every file has the archive bit
    };
    for (const auto& c : cases) {
        options.attr_mask = c.attr_mask;
        EXPECT_EQ(scan({"*.C"}), c.expected) << int(c.attr_mask);
    }
}

TEST_F(Scan, ReadOnlyIsAboutFilesNotDirectories)
{
    dir("RODIR");
    file("RODIR/F.C");
    file("RODIR/R.C");
    chmod(at("RODIR/R.C").c_str(), 0444);
    chmod(at("RODIR").c_str(), 0555);
    options.recurse = true;
    options.attr_mask = 0x26;  // -er
    Paths p = scan({"*.C"});
    chmod(at("RODIR").c_str(), 0755);
    EXPECT_EQ(p, (Paths{"RODIR\\F.C"}));
}

TEST_F(Scan, DosTimeOfTheFile)
{
    file("T.C");
    utimbuf t{1000000000, 1000000000};  // 2001-09-09
    utime(at("T.C").c_str(), &t);
    scan({"T.C"});
    ASSERT_EQ(FileTable.size(), 1u);
    EXPECT_EQ(FileTable[0].ftime, host_dos_datetime(1000000000));
}

TEST_F(Scan, RecursionWalksSubdirectoriesButNotLinksToThem)
{
    tree();
    options.recurse = true;
    EXPECT_EQ(scan({"*.C"}), (Paths{".HIDDEN.C", "A.C", "LINKF.C", "RO.C", "SUB\\DEEP\\Z.C", "SUB\\X.C"}));
}

TEST_F(Scan, EverythingWithRecursionKeepsTheArchiveOut)
{
    tree();
    options.recurse = true;
    snprintf(archive_name, sizeof archive_name, "ARC.VEX");
    const Paths all = {".HIDDEN.C", "A.C",   "B.H",       "EMPTY\\",          "LINKF.C",  "LOOP\\",
                       "RO.C",      "SUB\\", "SUB\\DEEP\\", "SUB\\DEEP\\Z.C", "SUB\\X.C", "SUB\\Y.TXT"};
    EXPECT_EQ(scan({"*.*"}), all);
    // Another archive name: ARC.VEX is an ordinary file.
    snprintf(archive_name, sizeof archive_name, "OTHER.VEX");
    Paths with_arc = scan({"*.*"});
    EXPECT_NE(std::find(with_arc.begin(), with_arc.end(), "ARC.VEX"), with_arc.end());
}

TEST_F(Scan, DirectoryEntriesLeftOutByTheSwitches)
{
    tree();
    options.recurse = true;
    snprintf(archive_name, sizeof archive_name, "ARC.VEX");
    const Paths files = {".HIDDEN.C", "A.C", "B.H", "LINKF.C", "RO.C", "SUB\\DEEP\\Z.C", "SUB\\X.C", "SUB\\Y.TXT"};
    options.skip_empty_dirs = 1;
    EXPECT_EQ(scan({"*.*"}), files);
    options.skip_empty_dirs = 0;
    options.path_mode = 1;
    EXPECT_EQ(scan({"*.*"}), files);
}

TEST_F(Scan, ExcludedMasks)
{
    tree();
    options.recurse = true;
    snprintf(archive_name, sizeof archive_name, "ARC.VEX");
    exclude_add("*.H");
    exclude_add("SUB\\Y.TXT");
    exclude_add("EMPTY");
    exclude_add("LINK?.*");
    EXPECT_EQ(scan({"*.*"}), (Paths{".HIDDEN.C", "A.C", "LOOP\\", "RO.C", "SUB\\", "SUB\\DEEP\\", "SUB\\DEEP\\Z.C",
                                    "SUB\\X.C"}));
}

TEST_F(Scan, MasksCoveredByEarlierMasksAddAFileOnce)
{
    tree();
    EXPECT_EQ(scan({"*.C", "A.C"}), (Paths{".HIDDEN.C", "A.C", "LINKF.C", "RO.C"}));
    EXPECT_EQ(scan({"A.C", "*.C"}), (Paths{"A.C", ".HIDDEN.C", "LINKF.C", "RO.C"}));
    EXPECT_EQ(scan({"*.C", "*.*"}), (Paths{".HIDDEN.C", "A.C", "LINKF.C", "RO.C", "ARC.VEX", "B.H"}));
    // A mask naming a directory covers what its second scan took.
    EXPECT_EQ(scan({"SUB", "SUB\\X.C"}), (Paths{"SUB\\X.C", "SUB\\Y.TXT"}));
    options.recurse = true;
    EXPECT_EQ(scan({"SUB\\*.C", "SUB\\DEEP\\Z.C"}), (Paths{"SUB\\DEEP\\Z.C", "SUB\\X.C"}));
    EXPECT_EQ(scan({"SUB", "SUB\\DEEP"}), (Paths{"SUB\\", "SUB\\DEEP\\", "SUB\\DEEP\\Z.C", "SUB\\X.C", "SUB\\Y.TXT"}));
    // In the shell nothing is taken as covered.
    options.recurse = false;
    shell_mode = true;
    EXPECT_EQ(scan({"*.C", "A.C"}), (Paths{".HIDDEN.C", "A.C", "LINKF.C", "RO.C", "A.C"}));
}

TEST_F(Scan, AMaskNamingADirectoryAddsItsContents)
{
    tree();
    EXPECT_EQ(scan({"SUB"}), (Paths{"SUB\\X.C", "SUB\\Y.TXT"}));
    ASSERT_EQ(DirTable.size(), 1u);
    EXPECT_EQ(DirTable[0].path, "SUB\\");
    EXPECT_EQ(DirTable[0].mask_part, 4);
    // A link named on the command line is followed.
    EXPECT_EQ(scan({"LINKD"}), (Paths{"LINKD\\X.C", "LINKD\\Y.TXT"}));
    // A file named exactly has no contents to add.
    EXPECT_EQ(scan({"A.C"}), (Paths{"A.C"}));
    // With -r the directory itself and its whole tree.
    options.recurse = true;
    EXPECT_EQ(scan({"SUB"}), (Paths{"SUB\\", "SUB\\DEEP\\", "SUB\\DEEP\\Z.C", "SUB\\X.C", "SUB\\Y.TXT"}));
    // In the shell a directory named without wildcards is entered through the directory
    // attribute of the search.
    shell_mode = true;
    EXPECT_EQ(scan({"SUB"}), (Paths{"SUB\\", "SUB\\DEEP\\", "SUB\\DEEP\\Z.C", "SUB\\X.C", "SUB\\Y.TXT"}));
}

// A mask without wildcards that names an existing directory is that directory (with -r
// its tree); nothing of that name elsewhere is taken. A mask that names no directory is
// looked for in every subdirectory with -r.
TEST_F(Scan, ANamedDirectoryIsThatTreeAlone)
{
    tree();
    dir("OTHER");
    dir("OTHER/SUB");
    file("OTHER/SUB/O.C");
    dir("OTHER/DEEPER");
    file("OTHER/DEEPER/SUB", "a file named SUB");
    file("SUB/SUB", "a file named SUB inside SUB");
    const Paths sub_tree = {"SUB\\", "SUB\\DEEP\\", "SUB\\DEEP\\Z.C", "SUB\\SUB", "SUB\\X.C", "SUB\\Y.TXT"};
    options.recurse = true;
    struct Case {
        const char* mask;
        Paths expected;
    };
    const Case cases[] = {
        {"SUB", sub_tree},
        {"OTHER\\SUB", {"OTHER\\SUB\\", "OTHER\\SUB\\O.C"}},
        {"OTHER\\DEEPER\\SUB", {"OTHER\\DEEPER\\SUB"}},
        // A link to a directory, named: the directory it points to, entered.
        {"LINKD", {"LINKD\\", "LINKD\\DEEP\\", "LINKD\\DEEP\\Z.C", "LINKD\\SUB", "LINKD\\X.C", "LINKD\\Y.TXT"}},
        // No such directory: the name is looked for in every subdirectory.
        {"Z.C", {"SUB\\DEEP\\Z.C"}},
        {"O.C", {"OTHER\\SUB\\O.C"}},
        // Wildcards keep their rule: every match below.
        {"SU?", {"OTHER\\DEEPER\\SUB", "OTHER\\SUB\\", "SUB\\", "SUB\\SUB"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scan({c.mask}), c.expected) << c.mask;
    // Without -r the named directory gives its own files.
    options.recurse = false;
    EXPECT_EQ(scan({"SUB"}), (Paths{"SUB\\SUB", "SUB\\X.C", "SUB\\Y.TXT"}));
}

TEST_F(Scan, MaskDirectoryLengthIsKeptPerDirectory)
{
    tree();
    options.recurse = true;
    EXPECT_EQ(scan({"SUB\\*.C"}), (Paths{"SUB\\DEEP\\Z.C", "SUB\\X.C"}));
    ASSERT_EQ(DirTable.size(), 2u);
    EXPECT_EQ(DirTable[0].path, "SUB\\");
    EXPECT_EQ(DirTable[0].mask_part, 4);
    EXPECT_EQ(DirTable[1].path, "SUB\\DEEP\\");
    EXPECT_EQ(DirTable[1].mask_part, 4);
    EXPECT_EQ(FileTable[0].dir_index, 1u);
    EXPECT_EQ(FileTable[1].dir_index, 0u);
    EXPECT_EQ(FileTable[1].name, "X.C");
}

TEST_F(Scan, StoredNames)
{
    struct Case {
        const char* path;
        uint8_t path_mode;
        size_t mask_part;
        const char* stored;
    } cases[] = {
        {"..\\..\\x.txt", 0, 0, "x.txt"},
        {".\\a", 0, 0, "a"},
        {".profile", 0, 0, ".profile"},
        {"C:\\TMP\\A.C", 0, 0, "TMP\\A.C"},
        {"D:A.C", 0, 0, "A.C"},
        {"\\\\SRV\\X", 0, 0, "SRV\\X"},
        {"SUB\\.\\DEEP\\..\\Z.C", 0, 0, "SUB\\DEEP\\Z.C"},
        {"SUB\\DEEP\\Z.C", 1, 4, "Z.C"},
        {"SUB\\DEEP\\Z.C", 2, 4, "DEEP\\Z.C"},
        {"long name.tar.gz", 0, 0, "long name.tar.gz"},
        {"Mixed\\Case.Txt", 0, 0, "Mixed\\Case.Txt"},
        {"Mixed\\Case.Txt", 1, 0, "Case.Txt"},
    };
    for (const auto& c : cases) {
        options.path_mode = c.path_mode;
        EXPECT_EQ(stored_name(c.path, c.mask_part), c.stored) << c.path;
    }
    options.path_mode = 2;
    tree();
    options.recurse = true;
    scan({"SUB\\*.C"});
    ASSERT_EQ(FileTable.size(), 2u);
    EXPECT_EQ(scan_stored_name(FileTable[0]), "DEEP\\Z.C");
    EXPECT_EQ(scan_stored_name(FileTable[1]), "X.C");
}

// Names that differ only in case are separate files and directories: each is an entry of
// its own, in its own directory, stored with its own spelling.
TEST_F(Scan, NamesDifferingOnlyInCaseStayApart)
{
    file("README", "upper");
    file("readme", "lower");
    dir("Sub");
    dir("SUB");
    file("Sub/a.txt", "1");
    file("SUB/a.txt", "2");
    file("SUB/A.TXT", "3");
    options.recurse = true;
    EXPECT_EQ(scan({"*.*"}), (Paths{"README", "SUB\\", "SUB\\A.TXT", "SUB\\a.txt", "Sub\\", "Sub\\a.txt", "readme"}));
    std::vector<std::string> stored;
    for (const auto& e : FileTable)
        stored.push_back(scan_stored_name(e));
    EXPECT_EQ(stored, (std::vector<std::string>{"README", "SUB", "SUB\\A.TXT", "SUB\\a.txt", "Sub", "Sub\\a.txt", "readme"}));
    // A mask matches without regard to case: it takes both spellings, each once.
    options.recurse = false;
    EXPECT_EQ(scan({"ReadMe", "README"}), (Paths{"README", "readme"}));
    EXPECT_EQ(scan({"sub\\a.txt"}), Paths{});
    EXPECT_EQ(scan({"SUB\\a.txt"}), (Paths{"SUB\\A.TXT", "SUB\\a.txt"}));
}

TEST_F(Scan, NoVolumeLabelsOnThisHost)
{
    tree();
    options.labels = true;
    EXPECT_EQ(scan({"*.C"}), (Paths{".HIDDEN.C", "A.C", "LINKF.C", "RO.C"}));
}

TEST_F(Scan, AMissingDirectoryFindsNothingQuietly)
{
    EXPECT_EQ(scan({"NOWHERE\\*.*", "NOFILE.C"}), Paths{});
    EXPECT_EQ(exit_status, 0);
    EXPECT_EQ(scan_failures, 0u);
}

TEST_F(Scan, ADirectoryThatCannotBeReadIsReportedAndSkipped)
{
    tree();
    options.recurse = true;
    snprintf(archive_name, sizeof archive_name, "ARC.VEX");
    {
        // The second directory searched is EMPTY, the third LOOP.
        EnvGuard f("VEX_FAULT", "find:3:EACCES");
        Paths p = scan({"*.*"});
        EXPECT_EQ(p.size(), 12u);
        EXPECT_EQ(scan_failures, 1u);
        EXPECT_EQ(exit_status, EXIT_WARNING);
    }
    auto r = run_child("", [] {
        EnvGuard f("VEX_FAULT", "find:1:EACCES");
        file_list_add("*.*");
        scan_files();
        return int(FileTable.size()) * 10 + exit_status;
    });
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has_text(r.out, " 无法打开    .")) << r.out;
    if (geteuid() != 0) {
        chmod(at("SUB").c_str(), 0);
        exit_status = 0;
        Paths p = scan({"*.*"});
        chmod(at("SUB").c_str(), 0755);
        EXPECT_EQ(scan_failures, 1u);
        EXPECT_EQ(exit_status, EXIT_WARNING);
        EXPECT_NE(std::find(p.begin(), p.end(), "SUB\\"), p.end());
        EXPECT_EQ(std::find(p.begin(), p.end(), "SUB\\X.C"), p.end());
    }
}

TEST_F(Scan, PathsLongerThanTheHostLimitAreReportedNotCut)
{
    // L\ then five directories of 200 characters (1006 bytes); in the deepest, a file whose
    // path is 1023 bytes, one of 1024, and a sixth level beyond the limit.
    std::string d = "L";
    dir(d);
    for (int i = 0; i < 5; i++) {
        d += "/" + std::string(200, char('a' + i));
        dir(d);
    }
    std::string fits = d + "/" + std::string(12, 'F') + ".TXT", over = d + "/" + std::string(13, 'G') + ".TXT";
    ASSERT_EQ(fits.size(), 1023u);
    file(fits);
    file(over);
    dir(d + "/" + std::string(200, 'f'));
    file(d + "/" + std::string(200, 'f') + "/H.TXT");
    options.recurse = true;
    scan({"L\\*.*"});
    std::vector<std::string> paths;
    for (const auto& e : FileTable) {
        paths.push_back(scan_entry_path(e));
        EXPECT_LE(paths.back().size(), 1023u);
    }
    // The 1024-byte file and the directory past the limit (with what lies in it) are left
    // out, each reported and counted.
    EXPECT_EQ(scan_failures, 2u);
    EXPECT_EQ(exit_status, EXIT_WARNING);
    std::string want = fits;
    for (auto& c : want)
        if (c == '/')
            c = '\\';
    EXPECT_NE(std::find(paths.begin(), paths.end(), want), paths.end());
    EXPECT_EQ(paths.size(), 6u);  // five directories and the file that fits
}

// With a DOS-sized work area the tables end at the available memory: three entries and a
// DirTable path of two bytes fit exactly, a fourth does not.
TEST_F(Scan, TheTablesRunOutWithASmallWorkArea)
{
    dir("T");
    for (int i = 1; i <= 3; i++)
        file("T/F" + std::to_string(i));
    // 0x8000 + 3 entries of 21 + DirTable "T\" (2 + 2) + 200 apart, plus the 20 bytes kept.
    uint32_t w = 0x8000 + 3 * 21 + 4 + 200 + 20;
    {
        EnvGuard g("VEX_WORK_AREA", std::to_string(w));
        EXPECT_EQ(fatal_code([&] { scan({"T\\*"}); }), -1);
        EXPECT_EQ(FileTable.size(), 3u);
        file("T/F4");
        EXPECT_EQ(fatal_code([&] { scan({"T\\*"}); }), EXIT_MEMORY);
        EXPECT_EQ(temp_files(), 0);  // the spill file of the FileList went with the clean-up
    }
    auto r = run_child("", [&] {
        EnvGuard g("VEX_WORK_AREA", std::to_string(w));
        snprintf(CommandCode, sizeof CommandCode, "A");
        file_list_add("T\\*");
        scan_files();
        return 0;
    });
    EXPECT_EQ(r.code, EXIT_MEMORY);
    EXPECT_TRUE(has_text(r.out, "这里包含了太多的文件和子目录！")) << r.out;
}

TEST_F(Scan, TablesGrowWithTheDefaultWorkArea)
{
    // More entries than the DOS layout holds (0x2F000 - 0x8000 - 200 bytes: 7597 entries).
    dir("BIG");
    for (int i = 0; i < 8000; i++)
        file("BIG/F" + std::to_string(i), "");
    {
        EnvGuard g("VEX_WORK_AREA", std::to_string(0x80000));
        EXPECT_EQ(fatal_code([&] { scan({"BIG\\*"}); }), EXIT_MEMORY);
    }
    EXPECT_EQ(fatal_code([&] { scan({"BIG\\*"}); }), -1);
    EXPECT_EQ(FileTable.size(), 8000u);
}

} // namespace
