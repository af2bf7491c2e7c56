// The file panel: reading a directory or one level of an archive into the entry table,
// sorting, the cursor bounds, the rows, frames and key bars of both modes, the two
// information boxes, the selection bitmap, the proposed archive name and large numbers.
#pragma once
#include <cstdint>
#include <string>

#include "shell/state.h"

// The current drive of the shell (a letter) and its directory below the drive's root, in
// the host's spelling without a leading `/` ("" at the root).
char panel_drive();
void set_panel_drive(char drive);
std::string panel_directory();
bool panel_at_root();

void read_directory();
// full: read the archive file (statistics and cache anew); else use the cache when valid.
void read_archive_listing(int full);
// The header cache is no longer valid (the archive is opened or read again).
void invalidate_header_cache();
// The type of the open archive: 0 own format, else FOREIGN_ZIP, FOREIGN_ARJ, FOREIGN_LZH.
int panel_foreign_type();

// The way back is entry 0: ".." below a drive's root in directory mode, "< 返回 >" or ".."
// in archive mode.
bool is_way_back(int32_t index);
bool entry_is_directory(const PanelEntry& e);
int compare_entries(const PanelEntry& a, const PanelEntry& b);
void sort_panel();
int32_t panel_find_prefix(const std::string& name);  // the first entry beginning with name, -1

void clamp_cursor();
void draw_panel_rows();
// The 12 display columns of an entry's name (GB2312 cells).
std::string panel_name_cells(const PanelEntry& e);
// The name as displayed with the case rule applied (the sort key).
std::string panel_display_name(const std::string& name, uint8_t attr);

void draw_directory_frame(int bar);
void draw_archive_frame(int bar);
void draw_key_bar(const char* const labels[10], unsigned mask);
void draw_settings_box();
void draw_archive_info_box();
void draw_status_line();

void save_selection();
void restore_selection();
// Selection changes with the counters kept right.
void set_selected(int32_t index, bool on);
void clear_selection_counters();

std::string propose_archive_name(int32_t selected);
void print_thousands(uint64_t value);
// The digits print_thousands prints: groups of three, every group however wide the value.
std::string thousands_text(uint64_t value);
