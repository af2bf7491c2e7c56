// What extract (E, X), test (T) and print (P) do with one entry of the archive, decided
// from facts gathered beforehand: the command, the entry's header, its selection, the
// solid flag, the output path and the file already there. The decision reads and changes
// nothing else, so the command's rules can be checked case by case.
#pragma once
#include <cstdint>

#include "archive/archive.h"
#include "host/host.h"

// The attributes an output file of E and X is created with.
constexpr uint32_t OUTPUT_ATTRIBUTES = ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;
// Entries that are no files: nothing is decoded for them.
constexpr uint32_t ATTR_DIRECTORY_OR_LABEL = ATTR_DIRECTORY | ATTR_LABEL;

// The entry's attributes as extraction takes them: entries of hosts above 2 have no DOS
// attributes, so they count as a directory (dictionary code 7) or a plain file.
uint32_t entry_attributes(const FileHeader& f);

// The stored unpack versions the decoders know.
constexpr bool known_unpack_version(uint8_t unp_ver) { return unp_ver >= 13 && unp_ver <= 20; }

// An entry is selected when it matches the file list and is a file's first part with a
// sound header.
constexpr bool entry_selected(bool matches, uint16_t head_flags, bool damaged)
{
    return matches && !(head_flags & FILE_SPLIT_BEFORE) && !damaged;
}

struct EntryFacts {
    char command = 'X';             // E, X, T, P, or the shell's internal code (extracts as X)
    uint16_t head_flags = 0;        // of the file header
    uint32_t attr = ATTR_ARCHIVE;   // entry_attributes
    uint8_t unp_ver = 20;
    bool selected = false;          // entry_selected
    bool solid = false;             // the archive is solid: unselected files keep its stream
    // E and X of a selected entry: the output path passes through a link, or the stored
    // name leaves nothing below the destination.
    bool unsafe_path = false;
    bool path_too_long = false;     // E, X: the output path is longer than this host holds
    // E and X with -f or -u of a selected file: the file at the output path.
    bool freshen = false;           // -f
    bool update = false;            // -u
    bool exists = false;
    bool not_older = false;         // its DOS date and time are not older than the entry's
};

enum class EntryAction : uint8_t {
    Skip,       // passed over: the walk seeks to the next block
    Ignore,     // a directory or label of a solid stream that is not extracted: "忽略文件"
    TestEntry,  // T of a directory or label: its test line ends in Ok
    Label,      // a volume label: named with -$, never created on this host
    Directory,  // X: the directory is created
    DecodeOnly, // decoded for the solid stream: no output, no checksum, "忽略文件"
    Extract,    // E, X: decoded into the output file
    Test,       // T: decoded and checked, nothing written
    Print,      // P: decoded to standard output
};

struct EntryDecision {
    EntryAction action = EntryAction::Skip;
    // Reported first, each an error: the output path cannot be created ("无法进行创建"),
    // then the method is unknown ("用不知道的方法").
    bool cannot_create = false;
    bool unknown_method = false;
    bool counts_directory = false;  // Directory, Label, TestEntry of an entry with ATTR_DIRECTORY
};

EntryDecision decide_entry(const EntryFacts& facts);
