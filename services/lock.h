// Locked archives and self-extracting modules: the modification check that every command
// that changes an archive runs first, and the modules that go in front of an archive.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The modification check. Opens archive_name for reading and writing under the exclusive
// update lock (archive_info.handle and the archive slot hold it until the archive is
// replaced), examines it (not an archive: the error box and exit 2; a damaged main header:
// exit 3), shows its comment when asked, and refuses what may not be changed with
// refuse_change's box and exit 4; mask as for refuse_change: bit 0 allows a locked archive,
// bit 1 a volume. An archive that cannot be opened ends the command with the open error
// (exit 6). Returns the handle.
int open_archive_for_change(int mask, bool show_comment);

// A module is an MS-DOS executable ("MZ") with the signature "VSFX" at offset 0x1C, of
// SFX_MODULE_MIN to SFX_MODULE_MAX bytes, in which no archive signature ("Vex!", "QX~^")
// begins at offset SFX_MODULE_MIN or later: the archive behind it is found by the first
// signature from that offset on.
constexpr size_t SFX_MODULE_MIN = 39;
constexpr size_t SFX_MODULE_MAX = 32752;
bool sfx_module_valid(std::span<const uint8_t> module);

// The module file to use: the name after the command word S, else the name of -sfx<name>
// (a bare name that is not in the current directory is taken from the program directory);
// empty for the built-in module.
std::string chosen_sfx_module_name();
// The module of chosen_sfx_module_name into module. A file that cannot be read or fails
// the checks is refused with "无效的自解模块: NAME" and false; nothing is ever cut.
bool load_sfx_module(std::vector<uint8_t>& module);
