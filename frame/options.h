// Options: the record of every setting, its 361-byte image VEX.CFG, the switches of the
// command line and of the VEX environment variable, the usage text and the password prompt
// that sets the password switch. The record itself is `options` (frame/state.h).
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "host/host.h"
#include "ui/state.h"

constexpr int CONFIG_RECORD_SIZE = 361;

// The switches that the toolkit and the printer honour (std_output, sound, mouse and
// assume_yes) are the UiOptions part of the record.
struct Options : UiOptions {
    // Persistent part: the configuration record (with std_output, sound and mouse).
    uint8_t color = 1;
    uint8_t level = 5;
    char work_dir[65] = {};
    uint8_t attr_mask = 0x27;
    uint8_t skip_empty_dirs = 0;
    uint8_t panel_sort = 0;
    uint8_t backup = 0;
    uint8_t log_errors = 0;
    uint8_t solid = 0;
    uint8_t use_ems = 1;
    uint8_t fast_crc = 0;
    uint8_t recovery = 0;
    uint8_t multimedia = 1;
    char comment_file[80] = {};
    char viewer[80] = {};
    uint8_t authenticity = 1;

    // Run-time part (with assume_yes).
    bool recurse = false;
    uint8_t overwrite = 0;     // 0 ask, 1 overwrite, 2 never
    uint8_t path_mode = 0;     // 0 full paths, 1 no paths (-ep), 2 without base (-ep1)
    bool freshen = false;
    bool update = false;
    uint8_t archive_time = 0;  // 1 keep (-tk), 2 latest file (-tl)
    bool volumes = false;
    uint32_t volume_size = 0;
    bool volume_auto = false;
    bool volume_wipe = false;
    bool labels = false;
    char label_drive = 0;
    char password[80] = {};
    bool no_solid_sort = false;
    bool share_open = false;
    bool right_alt = false;
    bool no_comments = false;
    bool no_authenticity = false;
    bool sfx = false;
    char sfx_module[HOST_PATH_MAX + 1] = {};
};

// The 361-byte image of the persistent part; decode_config applies out-of-range values as
// their defaults and ends every string field at its last byte.
std::array<uint8_t, CONFIG_RECORD_SIZE> encode_config(const Options& o);
void decode_config(const uint8_t* record, Options& o);
int load_config(bool skip);
void save_config();
void parse_switches(const char* text, bool from_environment);
void apply_switch(const char* text);
std::string resolve_sfx_module(const std::string& name);
// The signature at the start of VEX.CFG: "VEX 的设置" in GB2312.
const uint8_t* config_signature();

// The program's name and version, and the usage text with a pause on a short screen
// (startup.cpp).
void print_banner();
void usage();
// The usage text followed by the notes on this host (-h, --help).
void help_page();
// The banner's title line alone (--version).
void print_version();

// The password prompt: mode 1 asks for the password of one file (file_name), mode 2 sets
// it with entry and confirmation. The password goes to options.password. Returns 1
// accepted, 0 mismatch, -1 cancelled.
int password_dialog(int mode, const char* file_name);
