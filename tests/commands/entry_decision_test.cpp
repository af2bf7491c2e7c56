// What extract, test and print do with one entry: the selection, the refusals and their
// order, -f and -u, the versions the decoders know, directories and labels, and what a
// solid archive still decodes, as a table of facts and decisions.
#include "commands/entry_decision.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using A = EntryAction;

const char* action_name(EntryAction a)
{
    switch (a) {
    case A::Skip: return "Skip";
    case A::Ignore: return "Ignore";
    case A::TestEntry: return "TestEntry";
    case A::Label: return "Label";
    case A::Directory: return "Directory";
    case A::DecodeOnly: return "DecodeOnly";
    case A::Extract: return "Extract";
    case A::Test: return "Test";
    case A::Print: return "Print";
    }
    return "?";
}

std::string describe(const EntryDecision& d)
{
    std::string s = action_name(d.action);
    if (d.cannot_create) s += " +cannot_create";
    if (d.unknown_method) s += " +unknown_method";
    if (d.counts_directory) s += " +counts_directory";
    return s;
}

constexpr uint32_t FILE_ATTR = ATTR_ARCHIVE;
constexpr uint32_t DIR_ATTR = ATTR_DIRECTORY;
constexpr uint32_t LABEL_ATTR = ATTR_LABEL;

struct DecisionCase {
    const char* what;
    EntryFacts facts;
    EntryDecision expected;
};

const DecisionCase decision_cases[] = {
    // A selected file, by command; the shell's internal code extracts as X does.
    {"X extracts", {.command = 'X', .selected = true}, {.action = A::Extract}},
    {"E extracts", {.command = 'E', .selected = true}, {.action = A::Extract}},
    {"T tests", {.command = 'T', .selected = true}, {.action = A::Test}},
    {"P prints", {.command = 'P', .selected = true}, {.action = A::Print}},
    {"internal code extracts", {.command = 1, .selected = true}, {.action = A::Extract}},
    {"solid archive changes nothing for a selected file", {.command = 'T', .selected = true, .solid = true},
     {.action = A::Test}},

    // Files that are not selected: passed over, or decoded for the stream of a solid
    // archive; a part that goes on from the previous volume never counts as a file.
    {"unselected", {.command = 'X'}, {.action = A::Skip}},
    {"unselected in a solid archive", {.command = 'X', .solid = true}, {.action = A::DecodeOnly}},
    {"continued part in a solid archive", {.command = 'X', .head_flags = FILE_SPLIT_BEFORE, .solid = true},
     {.action = A::Skip}},
    {"continued part of a directory in a solid archive",
     {.command = 'X', .head_flags = FILE_SPLIT_BEFORE, .attr = DIR_ATTR, .solid = true}, {.action = A::Skip}},

    // A path that would leave the destination (E and X only): refused, and decoded only
    // in a solid archive; a directory there is only named as ignored.
    {"unsafe path X", {.command = 'X', .selected = true, .unsafe_path = true},
     {.action = A::Skip, .cannot_create = true}},
    {"unsafe path E solid", {.command = 'E', .selected = true, .solid = true, .unsafe_path = true},
     {.action = A::DecodeOnly, .cannot_create = true}},
    {"unsafe directory X solid",
     {.command = 'X', .attr = DIR_ATTR, .selected = true, .solid = true, .unsafe_path = true},
     {.action = A::Ignore, .cannot_create = true}},
    {"unsafe path means nothing to T", {.command = 'T', .selected = true, .unsafe_path = true}, {.action = A::Test}},
    {"unsafe path means nothing to P", {.command = 'P', .selected = true, .unsafe_path = true}, {.action = A::Print}},
    // The refusal of an unsafe path comes before -f and -u are looked at.
    {"unsafe path before freshen",
     {.command = 'X', .selected = true, .solid = true, .unsafe_path = true, .freshen = true},
     {.action = A::DecodeOnly, .cannot_create = true}},

    // An output path too long to create: refused for files, not for directories.
    {"long path X", {.command = 'X', .selected = true, .path_too_long = true},
     {.action = A::Skip, .cannot_create = true}},
    {"long path X solid", {.command = 'X', .selected = true, .solid = true, .path_too_long = true},
     {.action = A::DecodeOnly, .cannot_create = true}},
    {"long path of a directory", {.command = 'X', .attr = DIR_ATTR, .selected = true, .path_too_long = true},
     {.action = A::Directory, .counts_directory = true}},
    {"long path of an unselected solid file", {.command = 'X', .solid = true, .path_too_long = true},
     {.action = A::DecodeOnly}},

    // -f and -u against the file at the output path (E and X only).
    {"-f, existing older", {.command = 'X', .selected = true, .freshen = true, .exists = true}, {.action = A::Extract}},
    {"-f, existing not older", {.command = 'X', .selected = true, .freshen = true, .exists = true, .not_older = true},
     {.action = A::Skip}},
    {"-f, absent", {.command = 'E', .selected = true, .freshen = true}, {.action = A::Skip}},
    {"-f, absent, solid", {.command = 'E', .selected = true, .solid = true, .freshen = true},
     {.action = A::DecodeOnly}},
    {"-u, absent", {.command = 'X', .selected = true, .update = true}, {.action = A::Extract}},
    {"-u, existing older", {.command = 'X', .selected = true, .update = true, .exists = true}, {.action = A::Extract}},
    {"-u, existing not older", {.command = 'X', .selected = true, .update = true, .exists = true, .not_older = true},
     {.action = A::Skip}},
    {"-u, existing not older, solid",
     {.command = 'X', .selected = true, .solid = true, .update = true, .exists = true, .not_older = true},
     {.action = A::DecodeOnly}},
    {"-f means nothing to T", {.command = 'T', .selected = true, .freshen = true}, {.action = A::Test}},
    {"-f means nothing to P", {.command = 'P', .selected = true, .freshen = true}, {.action = A::Print}},
    {"-f means nothing to a directory", {.command = 'X', .attr = DIR_ATTR, .selected = true, .freshen = true},
     {.action = A::Directory, .counts_directory = true}},

    // Versions: 13 to 20 are known; a selected entry of another is refused, an unselected
    // one in a solid archive passed over without a word (it cannot be decoded).
    {"version 13", {.command = 'T', .unp_ver = 13, .selected = true}, {.action = A::Test}},
    {"version 15", {.command = 'T', .unp_ver = 15, .selected = true}, {.action = A::Test}},
    {"version 12", {.command = 'T', .unp_ver = 12, .selected = true}, {.action = A::Skip, .unknown_method = true}},
    {"version 21", {.command = 'X', .unp_ver = 21, .selected = true}, {.action = A::Skip, .unknown_method = true}},
    {"version 21, unselected, solid", {.command = 'X', .unp_ver = 21, .solid = true}, {.action = A::Skip}},
    {"version 21 of a directory", {.command = 'X', .attr = DIR_ATTR, .unp_ver = 21, .selected = true},
     {.action = A::Skip, .unknown_method = true}},
    // Both refusals, in this order: a long path in a solid archive is decoded only, and
    // then the version stops it.
    {"long path and version 10, solid",
     {.command = 'X', .unp_ver = 10, .selected = true, .solid = true, .path_too_long = true},
     {.action = A::Skip, .cannot_create = true, .unknown_method = true}},
    // Outside a solid archive the long path ends the entry before the version is seen.
    {"long path and version 10", {.command = 'X', .unp_ver = 10, .selected = true, .path_too_long = true},
     {.action = A::Skip, .cannot_create = true}},

    // Directories: X creates them, E and P pass them over, T tests them; each counts.
    {"directory X", {.command = 'X', .attr = DIR_ATTR, .selected = true},
     {.action = A::Directory, .counts_directory = true}},
    {"directory internal code", {.command = 1, .attr = DIR_ATTR, .selected = true},
     {.action = A::Directory, .counts_directory = true}},
    {"directory E", {.command = 'E', .attr = DIR_ATTR, .selected = true}, {.action = A::Skip}},
    {"directory P", {.command = 'P', .attr = DIR_ATTR, .selected = true}, {.action = A::Skip}},
    {"directory T", {.command = 'T', .attr = DIR_ATTR, .selected = true},
     {.action = A::TestEntry, .counts_directory = true}},
    {"directory unselected", {.command = 'X', .attr = DIR_ATTR}, {.action = A::Skip}},
    {"directory unselected, solid", {.command = 'X', .attr = DIR_ATTR, .solid = true}, {.action = A::Ignore}},
    {"directory E unselected, solid", {.command = 'E', .attr = DIR_ATTR, .solid = true}, {.action = A::Ignore}},

    // Labels: named (never created) by E and X, tested by T, passed over by P; a label
    // counts as a directory only when it carries the directory bit as well.
    {"label X", {.command = 'X', .attr = LABEL_ATTR, .selected = true}, {.action = A::Label}},
    {"label E", {.command = 'E', .attr = LABEL_ATTR, .selected = true}, {.action = A::Label}},
    {"label T", {.command = 'T', .attr = LABEL_ATTR, .selected = true}, {.action = A::TestEntry}},
    {"label P", {.command = 'P', .attr = LABEL_ATTR, .selected = true}, {.action = A::Skip}},
    {"label with the directory bit X", {.command = 'X', .attr = LABEL_ATTR | DIR_ATTR, .selected = true},
     {.action = A::Label, .counts_directory = true}},
    {"label with the directory bit E", {.command = 'E', .attr = LABEL_ATTR | DIR_ATTR, .selected = true},
     {.action = A::Skip}},
    {"label unselected, solid", {.command = 'T', .attr = LABEL_ATTR, .solid = true}, {.action = A::Ignore}},

    // Other attributes do not make an entry a directory.
    {"read-only hidden system file", {.command = 'X', .attr = FILE_ATTR | ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM,
                                      .selected = true},
     {.action = A::Extract}},
};

TEST(EntryDecision, TableOfCases)
{
    for (const DecisionCase& c : decision_cases) {
        EntryDecision got = decide_entry(c.facts);
        EXPECT_EQ(describe(got), describe(c.expected)) << c.what;
    }
}

TEST(EntryDecision, SelectionNeedsAMatchingFirstPartWithASoundHeader)
{
    struct Case {
        bool matches;
        uint16_t flags;
        bool damaged;
        bool selected;
    };
    const Case cases[] = {
        {true, 0, false, true},
        {true, FILE_SPLIT_AFTER, false, true},   // a first part: the file starts here
        {true, FILE_ENCRYPTED | FILE_SOLID, false, true},
        {false, 0, false, false},
        {true, FILE_SPLIT_BEFORE, false, false},  // goes on from the previous volume
        {true, FILE_SPLIT_BEFORE | FILE_SPLIT_AFTER, false, false},
        {true, 0, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(entry_selected(c.matches, c.flags, c.damaged), c.selected)
            << c.matches << " " << c.flags << " " << c.damaged;
}

TEST(EntryDecision, AttributesOfOtherHostsAreADirectoryOrAPlainFile)
{
    struct Case {
        uint8_t host_os;
        uint16_t flags;
        uint32_t attr;
        uint32_t expected;
    };
    const Case cases[] = {
        // DOS, OS/2 and Windows keep their attributes, directory or not.
        {0, 0, ATTR_ARCHIVE | ATTR_READ_ONLY, ATTR_ARCHIVE | ATTR_READ_ONLY},
        {2, 0, ATTR_HIDDEN, ATTR_HIDDEN},
        {0, FILE_DIRECTORY, ATTR_DIRECTORY, ATTR_DIRECTORY},
        {1, FILE_DIRECTORY, 0, 0},
        // Above 2 the stored attributes mean nothing here: only the dictionary code tells.
        {3, 0, 0x81A4, ATTR_ARCHIVE},
        {3, 0, ATTR_DIRECTORY, ATTR_ARCHIVE},
        {3, FILE_DIRECTORY, 0x41ED, ATTR_DIRECTORY},
        {5, 0x40, ATTR_READ_ONLY, ATTR_ARCHIVE},  // dictionary code 2 is no directory
    };
    for (const Case& c : cases) {
        FileHeader f;
        f.host_os = c.host_os;
        f.head_flags = uint16_t(FLAG_ADD_SIZE | c.flags);
        f.attr = c.attr;
        EXPECT_EQ(entry_attributes(f), c.expected) << int(c.host_os) << " " << c.flags << " " << c.attr;
    }
}

} // namespace
