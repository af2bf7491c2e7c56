// Names keep their case end to end: files whose names differ only in case are separate
// entries and come back as separate files, directories are made with the stored or typed
// name, updates replace an entry by its exact name, and what the user types (masks,
// archive names, destinations, names of files) matches without regard to case.
#include "support/archive_builder.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <sys/stat.h>

using namespace testing_support;

namespace {

// The stored names of the full listing, in archive order: between the two rules, each
// entry is a line " NAME" followed by a line of figures that begins with blanks.
std::vector<std::string> stored_names(const std::string& dir, const std::string& archive)
{
    auto r = run_vex({"v", archive}, dir);
    const std::string rule(78, '-');
    size_t start = r.out.find(rule);
    size_t end = start == std::string::npos ? start : r.out.find(rule, start + rule.size());
    std::vector<std::string> names;
    if (end == std::string::npos)
        return names;
    std::istringstream body(r.out.substr(start + rule.size(), end - start - rule.size()));
    for (std::string line; std::getline(body, line);)
        if (line.size() > 1 && line[1] != ' ')
            names.push_back(line.substr(1));
    return names;
}

// A tree with names that differ only in case, at the top and in directories.
void mixed_tree(const std::string& root)
{
    for (const char* d : {"Docs", "DOCS", "docs", "Docs/Sub", "Docs/SUB"})
        mkdir((root + "/" + d).c_str(), 0777);
    const std::pair<const char*, const char*> files[] = {
        {"README", "upper\n"},           {"readme", "lower\n"},          {"ReadMe", "mixed\n"},
        {"Docs/Guide.md", "guide 1\n"},  {"DOCS/guide.MD", "guide 2\n"}, {"docs/GUIDE.md", "guide 3\n"},
        {"Docs/Sub/a.txt", "sub a\n"},   {"Docs/SUB/a.txt", "SUB a\n"},  {"Docs/SUB/A.TXT", "SUB A\n"},
    };
    for (const auto& [name, text] : files)
        write_text(root + "/" + name, text);
}

TEST(Case, AMixedCaseTreeComesBackAsItWas)
{
    for (const char* level : {"-m0", "-m3", "-s"}) {
        ScratchDir dir;
        mkdir((dir / "src").c_str(), 0777);
        mixed_tree(dir / "src");
        auto r = run_vex({"a", "-r", level, "../Tree", "*.*"}, dir / "src");
        ASSERT_EQ(r.code, 0) << level << r.out;
        // The archive name keeps its typed base and gets .VEX.
        EXPECT_TRUE(file_exists(dir / "Tree.VEX")) << level;
        auto names = stored_names(dir.path(), "Tree.VEX");
        std::set<std::string> stored(names.begin(), names.end());
        EXPECT_EQ(names.size(), stored.size()) << level << r.out;
        EXPECT_EQ(stored, (std::set<std::string>{"README", "readme", "ReadMe", "Docs", "DOCS", "docs",
                                                 "Docs\\Sub", "Docs\\SUB", "Docs\\Guide.md", "DOCS\\guide.MD",
                                                 "docs\\GUIDE.md", "Docs\\Sub\\a.txt", "Docs\\SUB\\a.txt",
                                                 "Docs\\SUB\\A.TXT"}))
            << level;
        mkdir((dir / "out").c_str(), 0777);
        r = run_vex({"x", "../Tree.VEX"}, dir / "out");
        ASSERT_EQ(r.code, 0) << level << r.out;
        EXPECT_EQ(system(("diff -r '" + dir / "src" + "' '" + dir / "out" + "'").c_str()), 0) << level << r.out;
        EXPECT_EQ(tree_below(dir / "out"), tree_below(dir / "src")) << level;
    }
}

// The solid order sorts by extension and name without regard to case, and names equal
// that way by their bytes.
TEST(Case, SolidOrderIgnoresCaseThenTakesTheBytes)
{
    ScratchDir dir;
    for (const char* f : {"x.Doc", "y.cfg", "readme", "README", "b.TXT", "A.txt"})
        write_text(dir / f, f);
    auto r = run_vex({"a", "-s", "S", "*.*"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(stored_names(dir.path(), "S.VEX"),
              (std::vector<std::string>{"README", "readme", "y.cfg", "x.Doc", "A.txt", "b.TXT"}));
}

// An update replaces each entry by its exact name: a changed file replaces its own entry,
// never one whose name differs only in case, and a new spelling is a new entry.
TEST(Case, UpdateReplacesByExactName)
{
    ScratchDir dir;
    write_text(dir / "README", "upper 1\n");
    write_text(dir / "readme", "lower 1\n");
    auto r = run_vex({"a", "U", "README", "readme"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    ASSERT_EQ(stored_names(dir.path(), "U.VEX"), (std::vector<std::string>{"README", "readme"}));

    // Only readme is newer.
    write_text(dir / "readme", "lower 2, longer\n");
    std::filesystem::last_write_time(dir / "readme",
                                     std::filesystem::last_write_time(dir / "README") + std::chrono::hours(1));
    r = run_vex({"u", "U", "*.*"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("正在更新  readme"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("正在更新  README"), std::string::npos) << r.out;
    EXPECT_EQ(stored_names(dir.path(), "U.VEX"), (std::vector<std::string>{"README", "readme"}));

    // a with one spelling on disk replaces that entry alone; a third spelling is added.
    std::filesystem::remove(dir / "readme");
    write_text(dir / "README", "upper 2\n");
    write_text(dir / "ReadMe", "mixed\n");
    r = run_vex({"a", "u.vex", "README", "ReadMe"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(stored_names(dir.path(), "U.VEX"), (std::vector<std::string>{"README", "readme", "ReadMe"}));
    EXPECT_FALSE(file_exists(dir / "u.vex"));

    ScratchDir out;
    r = run_vex({"x", dir / "U.VEX"}, out.path());
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_text(out / "README"), "upper 2\n");
    EXPECT_EQ(read_text(out / "readme"), "lower 2, longer\n");
    EXPECT_EQ(read_text(out / "ReadMe"), "mixed\n");
    EXPECT_EQ(out.list(), (std::vector<std::string>{"README", "ReadMe", "readme"}));
}

// A destination is made as typed, or is the one directory that exists in another case.
TEST(Case, DestinationsAreMadeAsTyped)
{
    ScratchDir dir;
    write_bytes(dir / "D.VEX", [] {
        ArchiveBuilder b;
        b.marker();
        b.main_header(0);
        b.file(ArchiveBuilder::stored("Sub\\note.txt", "note"));
        return b.bytes;
    }());
    struct Case {
        const char* command;
        const char* destination;
        const char* made;  // the file it gives
    } cases[] = {
        {"x", "out1/", "out1/Sub/note.txt"},
        {"e", "out2/deeper/", "out2/deeper/note.txt"},
        {"x", "Mixed/Case/", "Mixed/Case/Sub/note.txt"},
        // An existing directory typed in another case.
        {"x", "HAVE/", "have/Sub/note.txt"},
        {"e", "have", "have/note.txt"},
    };
    mkdir((dir / "have").c_str(), 0777);
    for (const auto& c : cases) {
        auto r = run_vex({c.command, "d", c.destination}, dir.path());
        EXPECT_EQ(r.code, 0) << c.destination << r.out;
        EXPECT_EQ(read_text(dir / c.made), "note") << c.destination << r.out;
    }
    EXPECT_EQ(tree_below(dir.path()),
              (std::set<std::string>{"D.VEX", "out1/", "out1/Sub/", "out1/Sub/note.txt", "out2/", "out2/deeper/",
                                     "out2/deeper/note.txt", "Mixed/", "Mixed/Case/", "Mixed/Case/Sub/",
                                     "Mixed/Case/Sub/note.txt", "have/", "have/Sub/", "have/Sub/note.txt",
                                     "have/note.txt"}));
}

// Masks and archive names match without regard to case; a plain name selects every entry
// that it matches, also one that comes after the first.
TEST(Case, MasksMatchWithoutRegardToCase)
{
    ScratchDir dir;
    mkdir((dir / "src").c_str(), 0777);
    mixed_tree(dir / "src");
    auto r = run_vex({"a", "-r", "../Mixed", "*.*"}, dir / "src");
    ASSERT_EQ(r.code, 0) << r.out;
    struct Case {
        std::vector<std::string> masks;
        std::set<std::string> files;
    } cases[] = {
        {{"readme"}, {"README", "ReadMe", "readme"}},
        {{"README", "x.none"}, {"README", "ReadMe", "readme"}},
        {{"DOCS\\GUIDE.MD"}, {"DOCS/", "DOCS/guide.MD", "Docs/", "Docs/Guide.md", "docs/", "docs/GUIDE.md"}},
        {{"docs/sub/*.TXT"},
         {"Docs/", "Docs/Sub/", "Docs/Sub/a.txt", "Docs/SUB/", "Docs/SUB/a.txt", "Docs/SUB/A.TXT"}},
        {{"*.MD"}, {"DOCS/", "DOCS/guide.MD", "Docs/", "Docs/Guide.md", "docs/", "docs/GUIDE.md"}},
    };
    for (const auto& c : cases) {
        ScratchDir out;
        // The archive typed in another case.
        std::vector<std::string> args = {"x", dir / "MIXED"};
        args.insert(args.end(), c.masks.begin(), c.masks.end());
        r = run_vex(args, out.path());
        EXPECT_EQ(r.code, 0) << c.masks[0] << r.out;
        EXPECT_EQ(tree_below(out.path()), c.files) << c.masks[0] << r.out;
    }
    // Listing and testing by a mask in another case.
    r = run_vex({"l", dir / "mixed.vex", "a.TXT"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("\n    3 "), std::string::npos) << r.out;
    r = run_vex({"t", dir / "Mixed.vex", "docs\\Guide.MD"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("正在测试    docs\\GUIDE.md"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("正在测试    DOCS\\guide.MD"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("正在测试    Docs\\Guide.md"), std::string::npos) << r.out;

    // Adding: a mask and -x take every spelling; a name typed in another case is the one
    // file of its directory that it matches.
    r = run_vex({"a", "-xreadme", "../Two", "read*", "docs/guide.md"}, dir / "src");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(stored_names(dir.path(), "Two.VEX"), std::vector<std::string>{"docs\\GUIDE.md"}) << r.out;
    // A directory typed in another case is that directory and its tree.
    mkdir((dir / "src/Lib").c_str(), 0777);
    write_text(dir / "src/Lib/x.c", "x");
    r = run_vex({"a", "-r", "../Three", "LIB"}, dir / "src");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(stored_names(dir.path(), "Three.VEX"), (std::vector<std::string>{"Lib", "Lib\\x.c"})) << r.out;
}

// An archive written under DOS holds upper-case names: they are created as stored, beside
// entries of the destination that differ only in case.
TEST(Case, DosArchiveExtractsAsStored)
{
    ScratchDir dir;
    ArchiveBuilder b;
    b.marker();
    b.main_header(0);
    auto d = ArchiveBuilder::directory("DOCS");
    b.file(d);
    b.file(ArchiveBuilder::stored("DOCS\\README.TXT", "from dos"));
    b.file(ArchiveBuilder::stored("DOCS\\SUB\\A.C", "a c"));
    b.file(ArchiveBuilder::stored("TOP.BAT", "bat"));
    write_bytes(dir / "DOS.VEX", b.bytes);
    mkdir((dir / "out").c_str(), 0777);
    mkdir((dir / "out/docs").c_str(), 0777);
    write_text(dir / "out/docs/readme.txt", "linux");
    write_text(dir / "out/top.bat", "linux bat");
    auto r = run_vex({"x", "dos", "out/"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    // Nothing existed under the stored names: no question was asked, nothing overwritten.
    EXPECT_EQ(r.out.find("覆盖文件"), std::string::npos) << r.out;
    EXPECT_EQ(tree_below(dir / "out"), (std::set<std::string>{"DOCS/", "DOCS/README.TXT", "DOCS/SUB/", "DOCS/SUB/A.C",
                                                        "TOP.BAT", "docs/", "docs/readme.txt", "top.bat"}));
    EXPECT_EQ(read_text(dir / "out/DOCS/README.TXT"), "from dos");
    EXPECT_EQ(read_text(dir / "out/docs/readme.txt"), "linux");
    EXPECT_EQ(read_text(dir / "out/top.bat"), "linux bat");
    // e as well, and -u sees no file to compare with in the other case.
    r = run_vex({"e", "-u", "DOS.VEX", "top.bat", "out/"}, dir.path());
    EXPECT_EQ(r.code, 1) << r.out;  // TOP.BAT exists and is not older: nothing extracted
    std::filesystem::remove(dir / "out/TOP.BAT");
    r = run_vex({"e", "-u", "DOS.VEX", "top.bat", "out/"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_text(dir / "out/TOP.BAT"), "bat");
    EXPECT_EQ(read_text(dir / "out/top.bat"), "linux bat");
}

} // namespace
