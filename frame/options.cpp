// Options: the 361-byte configuration record VEX.CFG and the switches of the command line
// and the VEX environment variable.
#include "frame/options.h"
#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/names.h"
#include "frame/state.h"
#include "host/host.h"
#include "ui/message.h"
#include "ui/state.h"
#include "ui/toolkit.h"

#include <cstdlib>
#include <cstring>
#include <string>

Options options;

namespace {

// Field offsets of the configuration record.
enum ConfigOffset {
    CFG_SIGNATURE = 0,       // 10 bytes
    CFG_COLOR = 10,
    CFG_LEVEL = 11,
    CFG_WORK_DIR = 12,       // 65 bytes
    CFG_MOUSE = 77,
    CFG_ATTR_MASK = 79,
    CFG_SKIP_EMPTY_DIRS = 80,
    CFG_PANEL_SORT = 81,
    CFG_BACKUP = 82,
    CFG_STD_OUTPUT = 84,
    CFG_SOUND = 85,
    CFG_LOG_ERRORS = 86,
    CFG_SOLID = 87,
    CFG_USE_EMS = 88,
    CFG_FAST_CRC = 89,
    CFG_RECOVERY = 90,
    CFG_MULTIMEDIA = 91,
    CFG_COMMENT_FILE = 100,  // 80 bytes
    CFG_VIEWER = 180,        // 80 bytes
    CFG_AUTHENTICITY = 260,
    CFG_MIN_SIZE = 260,      // shorter files are ignored
};
static_assert(CFG_AUTHENTICITY + 1 + 100 == CONFIG_RECORD_SIZE);

uint8_t flag_or(uint8_t v, uint8_t max, uint8_t fallback) { return v <= max ? v : fallback; }

// Copies at most n bytes of a string into a field of the record; the rest of the field keeps
// its zeros.
void put_field(uint8_t* dst, const char* src, size_t n) { memcpy(dst, src, strnlen(src, n)); }

void copy_field(char* dst, size_t dst_size, const uint8_t* src, size_t src_size)
{
    size_t n = 0;
    while (n < src_size && n + 1 < dst_size && src[n])
        n++;
    memcpy(dst, src, n);
    dst[n] = 0;
}

[[noreturn]] void bad_switch()
{
    file_list_free();
    usage();
    fatal_exit(ERR_NONE, EXIT_USER);
}

// -p alone: the password prompt with entry and confirmation, repeated until it succeeds.
// At the end of standard input it ends the program as a cancel does.
void read_password_interactively()
{
    while (password_dialog(2, nullptr) != 1) {
        if (input_at_end())
            fatal_exit(ERR_NONE, EXIT_BREAK);
    }
    message_printf("\n");
}

} // namespace

const uint8_t* config_signature()
{
    static uint8_t sig[10];
    static bool made = false;
    if (!made) {
        const char* s = gb("VEX 的设置");
        memcpy(sig, s, 10);
        made = true;
    }
    return sig;
}

std::array<uint8_t, CONFIG_RECORD_SIZE> encode_config(const Options& o)
{
    std::array<uint8_t, CONFIG_RECORD_SIZE> r{};
    memcpy(r.data() + CFG_SIGNATURE, config_signature(), 10);
    r[CFG_COLOR] = o.color;
    r[CFG_LEVEL] = o.level;
    put_field(r.data() + CFG_WORK_DIR, o.work_dir, 64);
    r[CFG_MOUSE] = o.mouse;
    r[CFG_ATTR_MASK] = o.attr_mask;
    r[CFG_SKIP_EMPTY_DIRS] = o.skip_empty_dirs;
    r[CFG_PANEL_SORT] = o.panel_sort;
    r[CFG_BACKUP] = o.backup;
    r[CFG_STD_OUTPUT] = o.std_output;
    r[CFG_SOUND] = o.sound;
    r[CFG_LOG_ERRORS] = o.log_errors;
    r[CFG_SOLID] = o.solid;
    r[CFG_USE_EMS] = o.use_ems;
    r[CFG_FAST_CRC] = o.fast_crc;
    r[CFG_RECOVERY] = o.recovery;
    r[CFG_MULTIMEDIA] = o.multimedia;
    put_field(r.data() + CFG_COMMENT_FILE, o.comment_file, 79);
    put_field(r.data() + CFG_VIEWER, o.viewer, 79);
    r[CFG_AUTHENTICITY] = o.authenticity;
    return r;
}

void decode_config(const uint8_t* r, Options& o)
{
    o.color = flag_or(r[CFG_COLOR], 1, 1);
    o.level = flag_or(r[CFG_LEVEL], 5, 5);
    copy_field(o.work_dir, sizeof o.work_dir, r + CFG_WORK_DIR, 65);
    o.mouse = flag_or(r[CFG_MOUSE], 1, 1);
    o.attr_mask = r[CFG_ATTR_MASK];
    o.skip_empty_dirs = flag_or(r[CFG_SKIP_EMPTY_DIRS], 1, 0);
    o.panel_sort = flag_or(r[CFG_PANEL_SORT], 3, 0);
    o.backup = 0;  // never taken from the file
    o.std_output = flag_or(r[CFG_STD_OUTPUT], 1, 0);
    o.sound = flag_or(r[CFG_SOUND], 1, 0);
    o.log_errors = flag_or(r[CFG_LOG_ERRORS], 1, 0);
    o.solid = flag_or(r[CFG_SOLID], 1, 0);
    o.use_ems = flag_or(r[CFG_USE_EMS], 1, 1);
    o.fast_crc = flag_or(r[CFG_FAST_CRC], 1, 0);
    uint8_t rec = r[CFG_RECOVERY];
    o.recovery = (rec <= 9 || rec == 255) ? rec : 0;
    o.multimedia = flag_or(r[CFG_MULTIMEDIA], 2, 1);
    copy_field(o.comment_file, sizeof o.comment_file, r + CFG_COMMENT_FILE, 80);
    copy_field(o.viewer, sizeof o.viewer, r + CFG_VIEWER, 80);
    o.authenticity = flag_or(r[CFG_AUTHENTICITY], 1, 1);
}

int load_config(bool skip)
{
    int h = host_open(config_path, OPEN_READ);
    if (h < 0)
        return 0;
    uint8_t record[CONFIG_RECORD_SIZE] = {};
    long total = 0;
    while (total < CONFIG_RECORD_SIZE) {
        long n = host_read(h, record + total, size_t(CONFIG_RECORD_SIZE - total));
        if (n <= 0)
            break;
        total += n;
    }
    if (total < CFG_MIN_SIZE || memcmp(record, config_signature(), 10) != 0) {
        host_close(h);
        return 0;
    }
    if (!skip) {
        record[CFG_BACKUP] = 0;
        decode_config(record, options);
        color_on = options.color != 0;
    }
    host_close(h);
    return 1;
}

void save_config()
{
    Options o = options;
    o.color = color_on ? 1 : 0;
    auto record = encode_config(o);
    host_make_program_dir();
    int h = create_or_die(config_path, 0);
    write_or_die(h, record.data(), record.size());
    close_or_die(h);
}

// The module as typed, looked up without regard to case; a bare name that is not in the
// current directory is the one in the program directory.
std::string resolve_sfx_module(const std::string& name)
{
    std::string here = host_resolve_case(name);
    if (name.find('\\') == std::string::npos && name.find(':') == std::string::npos && !host_file_exists(here))
        return host_resolve_case(host_program_dir() + name);
    return here;
}

void apply_switch(const char* text)
{
    std::string up = text;
    for (auto& c : up)
        c = char(upper_key(uint8_t(c)));
    const char* s = up.c_str();
    switch (s[0]) {
    case '?':
        usage();
        fatal_exit(ERR_NONE, EXIT_OK);
    case 'H':
        if (strcmp(s, "H") != 0)
            bad_switch();
        help_page();
        fatal_exit(ERR_NONE, EXIT_OK);
    case '-':
        // The long forms --help and --version.
        if (strcmp(s, "-HELP") == 0) {
            help_page();
            fatal_exit(ERR_NONE, EXIT_OK);
        }
        if (strcmp(s, "-VERSION") == 0) {
            print_version();
            cleanup(CLEAN_FILES | CLEAN_MEMORY);
            throw FatalExit{ERR_NONE, EXIT_OK};
        }
        bad_switch();
    case '$':
        options.labels = true;
        if (s[1])
            options.label_drive = s[1];
        break;
    case 'A':
        if (strcmp(s, "AV") == 0) {
            options.authenticity = 1;
            options.no_authenticity = false;
        } else if (strcmp(s, "AV-") == 0) {
            options.authenticity = 0;
            options.no_authenticity = true;
        }
        break;
    case 'B':
        if (strcmp(s, "B") == 0)
            options.backup = 1;
        else if (strcmp(s, "BW") == 0) {
            color_on = false;
            options.color = 0;
        }
        break;
    case 'C':
        if (strcmp(s, "C-") == 0)
            options.no_comments = true;
        else if (strcmp(s, "COL") == 0 && !monochrome) {
            color_on = true;
            options.color = 1;
        }
        break;
    case 'D':
        if (strcmp(s, "DS") == 0)
            options.no_solid_sort = true;
        else if (strcmp(s, "DH") == 0)
            options.share_open = true;
        break;
    case 'E':
        if (strcmp(s, "EMS-") == 0) {
            options.use_ems = 0;
        } else if (strncmp(s, "EP", 2) == 0) {
            options.path_mode = s[2] ? 2 : 1;
        } else {
            for (int i = 1; i <= 9 && s[i]; i++) {
                switch (s[i]) {
                case 'A': options.attr_mask &= uint8_t(~0x20); break;
                case 'H': options.attr_mask &= uint8_t(~0x02); break;
                case 'R': options.attr_mask &= uint8_t(~0x01); break;
                case 'S': options.attr_mask &= uint8_t(~0x04); break;
                case 'D': options.skip_empty_dirs = 1; break;
                default: bad_switch();
                }
            }
        }
        break;
    case 'F':
        if (strcmp(s, "F") == 0)
            options.freshen = true;
        break;
    case 'I':
        if (strcmp(s, "IALT") == 0)
            options.right_alt = true;
        break;
    case 'M':
        if (s[1] == 'M') {
            if (s[2] == 0)
                options.multimedia = 1;
            else if (s[2] == 'F' && s[3] == 0)
                options.multimedia = 2;
            else if (s[2] == '-' && s[3] == 0)
                options.multimedia = 0;
            else
                bad_switch();
        } else if (s[1] >= '0' && s[1] <= '5') {
            options.level = uint8_t(s[1] - '0');
        } else {
            bad_switch();
        }
        break;
    case 'O':
        if (strcmp(s, "O+") == 0)
            options.overwrite = 1;
        else if (strcmp(s, "O-") == 0)
            options.overwrite = 2;
        else
            bad_switch();
        break;
    case 'P':
        if (text[1] == 0)
            read_password_interactively();
        else
            snprintf(options.password, 78, "%s", text + 1);  // the password keeps its case
        break;
    case 'R':
        if (strcmp(s, "R") == 0)
            options.recurse = true;
        else if (s[1] == 'R')
            options.recovery = s[2] ? uint8_t(s[2] - '0') : 255;
        break;
    case 'S':
        if (strcmp(s, "S") == 0) {
            options.solid = 1;
        } else if (strcmp(s, "STD") == 0) {
            options.std_output = 1;
        } else if (strncmp(s, "SFX", 3) == 0) {
            options.sfx = true;
            if (s[3])
                snprintf(options.sfx_module, sizeof options.sfx_module, "%s", text + 3);
        }
        break;
    case 'T':
        if (strcmp(s, "TK") == 0)
            options.archive_time = 1;
        else if (strcmp(s, "TL") == 0)
            options.archive_time = 2;
        else
            bad_switch();
        break;
    case 'U':
        if (strcmp(s, "U") == 0)
            options.update = true;
        break;
    case 'V': {
        if (strcmp(s, "VD") == 0) {
            options.volume_wipe = true;
            break;
        }
        // The size is computed without wrapping (held at 2^32 - 1 beyond); the add command
        // turns volumes off for 2^31 bytes or more, the reading commands follow them.
        uint64_t n = 0;
        const char* p = s + 1;
        while (*p >= '0' && *p <= '9') {
            n = n * 10 + uint64_t(*p - '0');
            if (n > 0xFFFFFFFFull)
                n = 0xFFFFFFFFull;
            p++;
        }
        size_t len = strlen(s);
        char last = len > 1 ? s[len - 1] : 0;
        if (n == 0) {
            options.volume_auto = true;
        } else {
            uint64_t size = last == 'K' ? n * 1024 : last == 'B' ? n : n * 1000;
            options.volume_size = size > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(size);
            options.volume_auto = false;
        }
        if (options.volume_size >= 1000 || options.volume_auto)
            options.volumes = true;
        break;
    }
    case 'W':
        snprintf(options.work_dir, sizeof options.work_dir, "%s", text + 1);
        break;
    case 'X':
        exclude_add(text + 1);
        break;
    case 'Y':
        options.assume_yes = true;
        break;
    case 'Z':
        if (text[1] == 0)
            snprintf(comment_file_name, sizeof comment_file_name, "\x01");
        else
            snprintf(comment_file_name, sizeof comment_file_name, "%s", text + 1);
        break;
    default:
        bad_switch();
    }
}

void parse_switches(const char* text, bool from_environment)
{
    if (!from_environment) {
        apply_switch(text);
        return;
    }
    const char* p = text;
    for (;;) {
        while (*p && *p != '-')
            p++;
        if (!*p || !p[1])
            return;
        p++;
        std::string sw;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && sw.size() < 80)
            sw += *p++;
        if (!sw.empty())
            apply_switch(sw.c_str());
    }
}
