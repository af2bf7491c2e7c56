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
#include <string_view>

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

// The byte fields of the record: where each lies, the largest value it takes from a file,
// and what a larger value reads as (the field's default, or 0). The recovery record (0 to 9
// and 255) and the three strings are written and read on their own.
struct ConfigByte {
    ConfigOffset offset;
    uint8_t Options::*field;
    uint8_t max;
    uint8_t fallback;
};
constexpr ConfigByte CONFIG_BYTES[] = {
    {CFG_COLOR, &Options::color, 1, 1},
    {CFG_LEVEL, &Options::level, 5, 5},
    {CFG_MOUSE, &Options::mouse, 1, 1},
    {CFG_ATTR_MASK, &Options::attr_mask, 255, 0},
    {CFG_SKIP_EMPTY_DIRS, &Options::skip_empty_dirs, 1, 0},
    {CFG_PANEL_SORT, &Options::panel_sort, 3, 0},
    {CFG_BACKUP, &Options::backup, 0, 0},  // written, but never taken from the file
    {CFG_STD_OUTPUT, &Options::std_output, 1, 0},
    {CFG_SOUND, &Options::sound, 1, 0},
    {CFG_LOG_ERRORS, &Options::log_errors, 1, 0},
    {CFG_SOLID, &Options::solid, 1, 0},
    {CFG_USE_EMS, &Options::use_ems, 1, 1},
    {CFG_FAST_CRC, &Options::fast_crc, 1, 0},
    {CFG_MULTIMEDIA, &Options::multimedia, 2, 1},
    {CFG_AUTHENTICITY, &Options::authenticity, 1, 1},
};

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

// A path switch whose value does not fit its field is refused, never cut.
void set_path_switch(char* field, size_t size, const char* value)
{
    if (strlen(value) >= size)
        refuse_long_name(value);
    snprintf(field, size, "%s", value);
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

// ---- Switches ------------------------------------------------------------------------------
//
// A switch is the text after its '-'. It is matched upper-cased against SWITCH_FORMS below,
// in the order of the table; the first form that matches applies, and a switch that no
// form matches is a bad switch (the usage text, exit code 7). A form either sets one field
// of the record to a fixed value or hands the switch to a small function that reads its
// argument. Each letter's catch-all comes after its exact forms: `no_effect` where other
// spellings are accepted and ignored (-a..., -b..., -c..., and so on), nothing where they
// are bad switches (-h..., -o..., -t..., --...).

// The switch being applied: as given (passwords, paths and names keep their case) and
// upper-cased (what the forms and the letters of an argument are compared with).
struct Switch {
    const char* text;
    const char* up;
};

using SwitchAction = void (*)(const Switch& s, uint8_t value);

enum Match : uint8_t {
    WHOLE,   // the form is the whole switch
    PREFIX,  // the switch begins with the form; the rest is its argument, or ignored
};

// A field of the record that a form sets: an on/off flag or a byte.
struct Setting {
    bool Options::*flag = nullptr;
    uint8_t Options::*byte = nullptr;
    constexpr Setting() = default;
    constexpr Setting(bool Options::*f) : flag(f) {}
    constexpr Setting(uint8_t Options::*b) : byte(b) {}
};

struct SwitchForm {
    std::string_view form;  // upper case, without the '-'
    Match match;
    Setting setting;        // set to value, unless the form has an action
    SwitchAction action;    // called with the switch and value
    uint8_t value;

    constexpr SwitchForm(std::string_view f, Match m, Setting s, uint8_t v)
        : form(f), match(m), setting(s), action(nullptr), value(v) {}
    constexpr SwitchForm(std::string_view f, Match m, SwitchAction a, uint8_t v = 0)
        : form(f), match(m), setting(), action(a), value(v) {}
};

void no_effect(const Switch&, uint8_t) {}

[[noreturn]] void bad_form(const Switch&, uint8_t) { bad_switch(); }

// -?: the usage text; -h, --help: the help page; --version: the title line.
[[noreturn]] void show_usage(const Switch&, uint8_t)
{
    usage();
    fatal_exit(ERR_NONE, EXIT_OK);
}

[[noreturn]] void show_help(const Switch&, uint8_t)
{
    help_page();
    fatal_exit(ERR_NONE, EXIT_OK);
}

[[noreturn]] void show_version(const Switch&, uint8_t)
{
    print_version();
    cleanup(CLEAN_FILES | CLEAN_MEMORY);
    throw FatalExit{ERR_NONE, EXIT_OK};
}

// -$[drive]: the drive letter, upper-cased, is the one whose label extraction sets.
void set_labels(const Switch& s, uint8_t)
{
    options.labels = true;
    if (s.up[1])
        options.label_drive = s.up[1];
}

// -av (value 1) and -av-.
void set_authenticity(const Switch&, uint8_t on)
{
    options.authenticity = on;
    options.no_authenticity = !on;
}

// -bw (value 0) and -col (value 1); a monochrome display keeps black and white.
void set_colour(const Switch&, uint8_t on)
{
    if (on && monochrome)
        return;
    color_on = on != 0;
    options.color = on;
}

// -e<letters>: of the first nine letters, a, h, r and s leave files with that attribute
// out of additions and d leaves out empty directories; any other letter is a bad switch.
void leave_out_attributes(const Switch& s, uint8_t)
{
    for (int i = 1; i <= 9 && s.up[i]; i++) {
        switch (s.up[i]) {
        case 'A': options.attr_mask &= uint8_t(~0x20); break;
        case 'H': options.attr_mask &= uint8_t(~0x02); break;
        case 'R': options.attr_mask &= uint8_t(~0x01); break;
        case 'S': options.attr_mask &= uint8_t(~0x04); break;
        case 'D': options.skip_empty_dirs = 1; break;
        default: bad_switch();
        }
    }
}

// -m<level>: only the character after m counts (-m3x is level 3).
void set_level(const Switch& s, uint8_t)
{
    if (s.up[1] < '0' || s.up[1] > '5')
        bad_switch();
    options.level = uint8_t(s.up[1] - '0');
}

// -p alone.
void ask_password(const Switch&, uint8_t) { read_password_interactively(); }

// -p<password>: the password keeps its case, 77 characters at most.
void set_password(const Switch& s, uint8_t) { snprintf(options.password, 78, "%s", s.text + 1); }

// -rr<c>: the size digit of the recovery record, taken as c minus the code of "0".
void set_recovery(const Switch& s, uint8_t) { options.recovery = uint8_t(s.up[2] - '0'); }

// -sfx[<module>]: a self-extracting archive, with the module named after sfx.
void make_sfx(const Switch& s, uint8_t)
{
    options.sfx = true;
    if (s.up[3])
        set_path_switch(options.sfx_module, sizeof options.sfx_module, s.text + 3);
}

// -v[<n>][k|b]: n is read as a decimal number; 0 or none sizes each volume by the free
// space, otherwise the size is n x 1000 bytes, n x 1024 when the switch ends in k, or n
// bytes when it ends in b. The size is computed without wrapping (held at 2^32 - 1
// beyond); the add command turns volumes off for 2^31 bytes or more, the reading commands
// follow them.
void set_volume_size(const Switch& s, uint8_t)
{
    uint64_t n = 0;
    for (const char* p = s.up + 1; *p >= '0' && *p <= '9'; p++) {
        n = n * 10 + uint64_t(*p - '0');
        if (n > 0xFFFFFFFFull)
            n = 0xFFFFFFFFull;
    }
    size_t len = strlen(s.up);
    char last = len > 1 ? s.up[len - 1] : 0;
    if (n == 0) {
        options.volume_auto = true;
    } else {
        uint64_t size = last == 'K' ? n * 1024 : last == 'B' ? n : n * 1000;
        options.volume_size = size > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(size);
        options.volume_auto = false;
    }
    if (options.volume_size >= 1000 || options.volume_auto)
        options.volumes = true;
}

// -w<path>: the work directory, 64 characters at most.
void set_work_dir(const Switch& s, uint8_t)
{
    set_path_switch(options.work_dir, sizeof options.work_dir, s.text + 1);
}

// -x<mask> and -x@<list file>.
void add_exclusion(const Switch& s, uint8_t) { exclude_add(s.text + 1); }

// -z: the comment from standard input (the name becomes the byte 0x01); -z<file>.
void set_comment_file(const Switch& s, uint8_t)
{
    set_path_switch(comment_file_name, sizeof comment_file_name, s.text[1] ? s.text + 1 : "\x01");
}

// Every form of every switch, by letter; the first that matches applies.
constexpr SwitchForm SWITCH_FORMS[] = {
    {"?", PREFIX, show_usage},
    {"H", WHOLE, show_help},
    {"-HELP", WHOLE, show_help},
    {"-VERSION", WHOLE, show_version},
    {"$", PREFIX, set_labels},

    {"AV", WHOLE, set_authenticity, 1},
    {"AV-", WHOLE, set_authenticity, 0},
    {"A", PREFIX, no_effect},

    {"B", WHOLE, &Options::backup, 1},
    {"BW", WHOLE, set_colour, 0},
    {"B", PREFIX, no_effect},

    // -cfg- is taken by the start-up before any switch is applied.
    {"C-", WHOLE, &Options::no_comments, 1},
    {"COL", WHOLE, set_colour, 1},
    {"C", PREFIX, no_effect},

    {"DS", WHOLE, &Options::no_solid_sort, 1},
    {"DH", WHOLE, &Options::share_open, 1},
    {"D", PREFIX, no_effect},

    {"EMS-", WHOLE, &Options::use_ems, 0},
    {"EP", WHOLE, &Options::path_mode, 1},
    {"EP", PREFIX, &Options::path_mode, 2},  // -ep1, or -ep and any other character
    {"E", PREFIX, leave_out_attributes},

    {"F", WHOLE, &Options::freshen, 1},
    {"F", PREFIX, no_effect},

    {"IALT", WHOLE, &Options::right_alt, 1},
    {"I", PREFIX, no_effect},

    {"MM", WHOLE, &Options::multimedia, 1},
    {"MMF", WHOLE, &Options::multimedia, 2},
    {"MM-", WHOLE, &Options::multimedia, 0},
    {"MM", PREFIX, bad_form},
    {"M", PREFIX, set_level},

    {"O+", WHOLE, &Options::overwrite, 1},
    {"O-", WHOLE, &Options::overwrite, 2},

    {"P", WHOLE, ask_password},
    {"P", PREFIX, set_password},

    {"R", WHOLE, &Options::recurse, 1},
    {"RR", WHOLE, &Options::recovery, 255},
    {"RR", PREFIX, set_recovery},
    {"R", PREFIX, no_effect},

    {"S", WHOLE, &Options::solid, 1},
    {"STD", WHOLE, &Options::std_output, 1},
    {"SFX", PREFIX, make_sfx},
    {"S", PREFIX, no_effect},

    {"TK", WHOLE, &Options::archive_time, 1},
    {"TL", WHOLE, &Options::archive_time, 2},

    {"U", WHOLE, &Options::update, 1},
    {"U", PREFIX, no_effect},

    {"VD", WHOLE, &Options::volume_wipe, 1},
    {"V", PREFIX, set_volume_size},

    {"W", PREFIX, set_work_dir},
    {"X", PREFIX, add_exclusion},
    {"Y", PREFIX, &Options::assume_yes, 1},
    {"Z", PREFIX, set_comment_file},
};

void apply_form(const SwitchForm& f, const Switch& s)
{
    if (f.action)
        f.action(s, f.value);
    else if (f.setting.flag)
        options.*f.setting.flag = f.value != 0;
    else
        options.*f.setting.byte = f.value;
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
    for (const ConfigByte& f : CONFIG_BYTES)
        r[f.offset] = o.*f.field;
    r[CFG_RECOVERY] = o.recovery;
    put_field(r.data() + CFG_WORK_DIR, o.work_dir, 64);
    put_field(r.data() + CFG_COMMENT_FILE, o.comment_file, 79);
    put_field(r.data() + CFG_VIEWER, o.viewer, 79);
    return r;
}

void decode_config(const uint8_t* r, Options& o)
{
    for (const ConfigByte& f : CONFIG_BYTES)
        o.*f.field = r[f.offset] <= f.max ? r[f.offset] : f.fallback;
    uint8_t rec = r[CFG_RECOVERY];
    o.recovery = (rec <= 9 || rec == 255) ? rec : 0;
    copy_field(o.work_dir, sizeof o.work_dir, r + CFG_WORK_DIR, 65);
    copy_field(o.comment_file, sizeof o.comment_file, r + CFG_COMMENT_FILE, 80);
    copy_field(o.viewer, sizeof o.viewer, r + CFG_VIEWER, 80);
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
    for (const SwitchForm& f : SWITCH_FORMS) {
        if (f.match == WHOLE ? up == f.form : up.starts_with(f.form)) {
            apply_form(f, Switch{text, up.c_str()});
            return;
        }
    }
    bad_switch();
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
        while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
            sw += *p++;
        if (!sw.empty())
            apply_switch(sw.c_str());
    }
}
