// Every form of every switch, from the command line and from the VEX variable, and what it
// leaves in the Options record and the settings beside it; and the layout of the
// configuration record, field by field.
#include "frame/fatal.h"
#include "frame/names.h"
#include "frame/options.h"
#include "frame/state.h"
#include "host/state.h"
#include "ui/state.h"
#include "frame_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

using namespace frame_test;

namespace {

void add_word(std::ostringstream& out, const char* name, const std::string& value)
{
    if (out.tellp() > 0)
        out << ' ';
    out << name << '=' << value;
}

void add_number(std::ostringstream& out, const char* name, unsigned value, unsigned fallback)
{
    if (value != fallback)
        add_word(out, name, std::to_string(value));
}

// A text with its controls and high bytes as \xNN.
std::string shown(const char* s)
{
    std::string r;
    for (; *s; s++) {
        auto c = uint8_t(*s);
        if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02X", c);
            r += buf;
        } else {
            r += char(c);
        }
    }
    return r;
}

void add_text(std::ostringstream& out, const char* name, const char* value)
{
    if (*value)
        add_word(out, name, shown(value));
}

// What the switches changed: every field of the record that differs from its default, in
// the record's order, then the colour display, the comment file and the number of
// exclusion masks, as "name=value" words ("" when nothing changed).
std::string changes()
{
    const Options& o = options;
    const Options d;
    std::ostringstream out;
    add_number(out, "std_output", o.std_output, d.std_output);
    add_number(out, "sound", o.sound, d.sound);
    add_number(out, "mouse", o.mouse, d.mouse);
    add_number(out, "assume_yes", o.assume_yes, d.assume_yes);
    add_number(out, "color", o.color, d.color);
    add_number(out, "level", o.level, d.level);
    add_text(out, "work_dir", o.work_dir);
    if (o.attr_mask != d.attr_mask) {
        char buf[8];
        snprintf(buf, sizeof buf, "0x%02X", o.attr_mask);
        add_word(out, "attr_mask", buf);
    }
    add_number(out, "skip_empty_dirs", o.skip_empty_dirs, d.skip_empty_dirs);
    add_number(out, "panel_sort", o.panel_sort, d.panel_sort);
    add_number(out, "backup", o.backup, d.backup);
    add_number(out, "log_errors", o.log_errors, d.log_errors);
    add_number(out, "solid", o.solid, d.solid);
    add_number(out, "use_ems", o.use_ems, d.use_ems);
    add_number(out, "fast_crc", o.fast_crc, d.fast_crc);
    add_number(out, "recovery", o.recovery, d.recovery);
    add_number(out, "multimedia", o.multimedia, d.multimedia);
    add_text(out, "comment_file", o.comment_file);
    add_text(out, "viewer", o.viewer);
    add_number(out, "authenticity", o.authenticity, d.authenticity);
    add_number(out, "recurse", o.recurse, d.recurse);
    add_number(out, "overwrite", o.overwrite, d.overwrite);
    add_number(out, "path_mode", o.path_mode, d.path_mode);
    add_number(out, "freshen", o.freshen, d.freshen);
    add_number(out, "update", o.update, d.update);
    add_number(out, "archive_time", o.archive_time, d.archive_time);
    add_number(out, "volumes", o.volumes, d.volumes);
    add_number(out, "volume_size", o.volume_size, d.volume_size);
    add_number(out, "volume_auto", o.volume_auto, d.volume_auto);
    add_number(out, "volume_wipe", o.volume_wipe, d.volume_wipe);
    add_number(out, "labels", o.labels, d.labels);
    if (o.label_drive)
        add_word(out, "label_drive", std::string(1, o.label_drive));
    add_text(out, "password", o.password);
    add_number(out, "no_solid_sort", o.no_solid_sort, d.no_solid_sort);
    add_number(out, "share_open", o.share_open, d.share_open);
    add_number(out, "right_alt", o.right_alt, d.right_alt);
    add_number(out, "no_comments", o.no_comments, d.no_comments);
    add_number(out, "no_authenticity", o.no_authenticity, d.no_authenticity);
    add_number(out, "sfx", o.sfx, d.sfx);
    add_text(out, "sfx_module", o.sfx_module);
    add_number(out, "color_on", color_on, true);
    add_text(out, "comment", comment_file_name);
    add_number(out, "excludes", exclude_count(), 0);
    return out.str();
}

// Applies the switches of a blank-separated list in order (each without its '-'), as the
// command line does; returns the code of a fatal end, or -1 when every switch returned.
int apply_all(const std::string& list)
{
    std::istringstream words(list);
    std::string w;
    std::vector<std::string> switches;
    while (words >> w)
        switches.push_back(w);
    if (switches.empty())
        switches.push_back("");  // "-" alone: the empty switch
    return fatal_code([&] {
        for (const auto& s : switches)
            apply_switch(s.c_str());
    });
}

class Switches : public InScratch {
protected:
    void SetUp() override
    {
        InScratch::SetUp();
        options.std_output = 0;
        // The usage text of the bad forms goes nowhere and never pauses.
        output_redirected = true;
        host_console_muted = true;
    }
    void TearDown() override
    {
        reset_host_state();
        InScratch::TearDown();
    }
    void fresh()
    {
        reset_frame_state();
        reset_ui_state();
        output_redirected = true;
    }
};

std::string repeat(char c, size_t n) { return std::string(n, c); }

TEST_F(Switches, EveryFormLeavesItsSettings)
{
    struct Case {
        std::string switches;  // blank-separated, applied in order
        std::string changes;
    };
    const Case cases[] = {
        // -$[drive]: the drive letter is upper-cased; only the first character counts.
        {"$", "labels=1"},
        {"$c", "labels=1 label_drive=C"},
        {"$cd", "labels=1 label_drive=C"},
        // -av and -av-; other -a forms do nothing.
        {"AV", ""},
        {"AV-", "authenticity=0 no_authenticity=1"},
        {"av-", "authenticity=0 no_authenticity=1"},
        {"AV- AV", ""},
        {"A", ""},
        {"AVX", ""},
        {"AV+", ""},
        {"AX", ""},
        // -b and -bw; other -b forms do nothing.
        {"B", "backup=1"},
        {"b", "backup=1"},
        {"BW", "color=0 color_on=0"},
        {"bw", "color=0 color_on=0"},
        {"BX", ""},
        {"B-", ""},
        {"BWX", ""},
        // -c- and -col (whole switch); -cfg- and other -c forms do nothing here.
        {"C-", "no_comments=1"},
        {"BW COL", ""},
        {"BW col", ""},
        {"BW COLX", "color=0 color_on=0"},
        {"C", ""},
        {"CFG-", ""},
        {"C--", ""},
        // -ds and -dh; other -d forms do nothing.
        {"DS", "no_solid_sort=1"},
        {"DH", "share_open=1"},
        {"dh", "share_open=1"},
        {"D", ""},
        {"DSH", ""},
        {"DX", ""},
        // -ems- (whole switch), -ep and -ep<anything>.
        {"EMS-", "use_ems=0"},
        {"ems-", "use_ems=0"},
        {"EP", "path_mode=1"},
        {"ep", "path_mode=1"},
        {"EP1", "path_mode=2"},
        {"EPX", "path_mode=2"},
        {"EP1 EP", "path_mode=1"},
        // -e<letters>: attributes left out, -ed empty directories; nine letters at most.
        {"E", ""},
        {"EA", "attr_mask=0x07"},
        {"EH", "attr_mask=0x25"},
        {"ER", "attr_mask=0x26"},
        {"ES", "attr_mask=0x23"},
        {"ED", "skip_empty_dirs=1"},
        {"esh", "attr_mask=0x21"},
        {"EAHRS", "attr_mask=0x00"},
        {"EAHRSD", "attr_mask=0x00 skip_empty_dirs=1"},
        {"EAA", "attr_mask=0x07"},
        {"E" + repeat('A', 9) + "Q", "attr_mask=0x07"},
        // Exactly -f, -ialt, -u.
        {"F", "freshen=1"},
        {"f", "freshen=1"},
        {"FX", ""},
        {"F-", ""},
        {"IALT", "right_alt=1"},
        {"ialt", "right_alt=1"},
        {"I", ""},
        {"IALTX", ""},
        {"U", "update=1"},
        {"u", "update=1"},
        {"UX", ""},
        // -m<digit>: only the character after m counts; -mm, -mmf, -mm- leave the level.
        {"M0", "level=0"},
        {"M1", "level=1"},
        {"M2", "level=2"},
        {"M3", "level=3"},
        {"M4", "level=4"},
        {"M5", ""},
        {"M3X", "level=3"},
        {"m3x", "level=3"},
        {"M05", "level=0"},
        {"MMF", "multimedia=2"},
        {"mmf", "multimedia=2"},
        {"MM-", "multimedia=0"},
        {"MMF MM", ""},
        {"M1 MM", "level=1"},
        // -o+ and -o-.
        {"O+", "overwrite=1"},
        {"o+", "overwrite=1"},
        {"O-", "overwrite=2"},
        {"O- O+", "overwrite=1"},
        // -p<password> keeps its case, 77 characters at most.
        {"PSecret", "password=Secret"},
        {"pSeCrEt", "password=SeCrEt"},
        {"P" + repeat('x', 100), "password=" + repeat('x', 77)},
        // Exactly -r; -rr alone and -rr<c> set the recovery record (c minus "0").
        {"R", "recurse=1"},
        {"r", "recurse=1"},
        {"RR", "recovery=255"},
        {"RR3", "recovery=3"},
        {"rr9", "recovery=9"},
        {"RR34", "recovery=3"},
        {"RR RR0", ""},
        {"RRX", "recovery=40"},
        {"R-", ""},
        {"RX", ""},
        // Exactly -s; -std whole; -sfx[<module>], the module keeping its case.
        {"S", "solid=1"},
        {"s", "solid=1"},
        {"STD", "std_output=1"},
        {"std", "std_output=1"},
        {"STDX", ""},
        {"SFX", "sfx=1"},
        {"SFXmine.sfx", "sfx=1 sfx_module=mine.sfx"},
        {"sfxMine.Sfx", "sfx=1 sfx_module=Mine.Sfx"},
        {"SFXa SFX", "sfx=1 sfx_module=a"},
        {"SF", ""},
        {"SX", ""},
        {"S-", ""},
        // -tk and -tl.
        {"TK", "archive_time=1"},
        {"tl", "archive_time=2"},
        {"TL TK", "archive_time=1"},
        // -vd, and -v[<n>][k|b]: the last character of the switch picks the unit.
        {"VD", "volume_wipe=1"},
        {"vd", "volume_wipe=1"},
        {"VDX", "volumes=1 volume_auto=1"},
        {"V", "volumes=1 volume_auto=1"},
        {"V0", "volumes=1 volume_auto=1"},
        {"VK", "volumes=1 volume_auto=1"},
        {"V1", "volumes=1 volume_size=1000"},
        {"V100", "volumes=1 volume_size=100000"},
        {"V1K", "volumes=1 volume_size=1024"},
        {"v1k", "volumes=1 volume_size=1024"},
        {"V1000B", "volumes=1 volume_size=1000"},
        {"V999B", "volume_size=999"},
        {"V100B", "volume_size=100"},
        {"V1X", "volumes=1 volume_size=1000"},
        {"V1KB", "volume_size=1"},
        {"V1BK", "volumes=1 volume_size=1024"},
        {"V12X3", "volumes=1 volume_size=12000"},
        {"V2147484", "volumes=1 volume_size=2147484000"},
        {"V4294967", "volumes=1 volume_size=4294967000"},
        {"V4294968", "volumes=1 volume_size=4294967295"},
        {"V4294967295K", "volumes=1 volume_size=4294967295"},
        {"V99999999999999999999", "volumes=1 volume_size=4294967295"},
        // A later size keeps volumes on; -v alone keeps the size it had.
        {"V5000 V", "volumes=1 volume_size=5000000 volume_auto=1"},
        {"V V100B", "volumes=1 volume_size=100"},
        {"V1K VD", "volumes=1 volume_size=1024 volume_wipe=1"},
        // -w<path>, keeping its case.
        {"W", ""},
        {"W/tmp/Work", "work_dir=/tmp/Work"},
        // -x<mask>.
        {"X*.BAK", "excludes=1"},
        {"x*.bak X*.TMP", "excludes=2"},
        // -y in any form.
        {"Y", "assume_yes=1"},
        {"y", "assume_yes=1"},
        {"YX", "assume_yes=1"},
        {"Y-", "assume_yes=1"},
        // -z: standard input; -z<file> keeps its case.
        {"Z", "comment=\\x01"},
        {"Znotes.txt", "comment=notes.txt"},
        {"ZNotes.Txt", "comment=Notes.Txt"},
        {"ZA Z", "comment=\\x01"},
    };
    for (const auto& c : cases) {
        fresh();
        EXPECT_EQ(apply_all(c.switches), -1) << c.switches;
        EXPECT_EQ(changes(), c.changes) << c.switches;
    }
}

TEST_F(Switches, ColourStaysOffOnAMonochromeDisplay)
{
    fresh();
    monochrome = true;
    EXPECT_EQ(apply_all("BW COL"), -1);
    EXPECT_EQ(changes(), "color=0 color_on=0");
    // A record that says colour while the display is monochrome: -col leaves it.
    fresh();
    monochrome = true;
    color_on = false;
    EXPECT_EQ(apply_all("COL"), -1);
    EXPECT_EQ(changes(), "color_on=0");
}

TEST_F(Switches, ExclusionListFiles)
{
    file("LIST", "*.obj *.tmp\r\n  *.bak\n");
    EXPECT_EQ(apply_all("X@LIST"), -1);
    EXPECT_EQ(changes(), "excludes=3");
    EXPECT_EQ(is_excluded("A.TMP"), 1);
    EXPECT_EQ(is_excluded("A.C"), 0);

    // A list that cannot be opened ends the run.
    fresh();
    EXPECT_EQ(apply_all("X@MISSING"), EXIT_OPEN);
}

TEST_F(Switches, HelpAndBadFormsEndTheRun)
{
    struct Case {
        std::string switches;
        int code;
    };
    const Case cases[] = {
        // The usage, the help page and the version end the run at once.
        {"?", EXIT_OK},
        {"?X", EXIT_OK},
        {"H", EXIT_OK},
        {"h", EXIT_OK},
        {"-HELP", EXIT_OK},
        {"-help", EXIT_OK},
        {"-Help", EXIT_OK},
        {"-VERSION", EXIT_OK},
        {"-version", EXIT_OK},
        {"S ? Q", EXIT_OK},
        // Letters that are no switch, the empty switch, bad -h and -- forms.
        {"", EXIT_USER},
        {"q", EXIT_USER},
        {"G", EXIT_USER},
        {"J", EXIT_USER},
        {"K", EXIT_USER},
        {"L", EXIT_USER},
        {"N", EXIT_USER},
        {"9", EXIT_USER},
        {"0", EXIT_USER},
        {"@", EXIT_USER},
        {"=", EXIT_USER},
        {"/", EXIT_USER},
        {"+", EXIT_USER},
        {".", EXIT_USER},
        {"HX", EXIT_USER},
        {"HELP", EXIT_USER},
        {"-", EXIT_USER},
        {"-H", EXIT_USER},
        {"-V", EXIT_USER},
        {"--HELP", EXIT_USER},
        {"-HELPX", EXIT_USER},
        // -e letters other than a, h, r, s, d within the first nine.
        {"EQ", EXIT_USER},
        {"E-", EXIT_USER},
        {"E1", EXIT_USER},
        {"EMS", EXIT_USER},
        {"EMS-X", EXIT_USER},
        {"EDP", EXIT_USER},
        {"EAQ", EXIT_USER},
        {"E" + repeat('A', 8) + "Q", EXIT_USER},
        // -m without a level 0 to 5, -mm followed by anything but f or -.
        {"M", EXIT_USER},
        {"M6", EXIT_USER},
        {"M9", EXIT_USER},
        {"MX", EXIT_USER},
        {"M-", EXIT_USER},
        {"MMX", EXIT_USER},
        {"MMF-", EXIT_USER},
        {"MM--", EXIT_USER},
        {"MMFF", EXIT_USER},
        {"MM0", EXIT_USER},
        // -o and -t alone or followed by anything else.
        {"O", EXIT_USER},
        {"OX", EXIT_USER},
        {"O+X", EXIT_USER},
        {"O--", EXIT_USER},
        {"O+-", EXIT_USER},
        {"T", EXIT_USER},
        {"TX", EXIT_USER},
        {"TKX", EXIT_USER},
        {"TLL", EXIT_USER},
        // A bad switch after good ones still ends the run.
        {"S R Q", EXIT_USER},
    };
    for (const auto& c : cases) {
        fresh();
        EXPECT_EQ(apply_all(c.switches), c.code) << c.switches;
    }
}

TEST_F(Switches, PasswordAskedByPAlone)
{
    auto r = run_child("Pw\nPw\n", [] {
        options.std_output = 1;
        apply_switch("p");
        return strcmp(options.password, "Pw") == 0 ? 0 : 1;
    });
    EXPECT_EQ(r.code, 0) << r.out;

    // A mismatch asks again; the end of input ends the run as a cancel does.
    r = run_child("one\ntwo\n", [] {
        options.std_output = 1;
        apply_switch("P");
        return 0;
    });
    EXPECT_EQ(r.code, EXIT_BREAK);
    r = run_child("", [] {
        options.std_output = 1;
        apply_switch("P");
        return 0;
    });
    EXPECT_EQ(r.code, EXIT_BREAK);
}

TEST_F(Switches, EnvironmentStrings)
{
    struct Case {
        std::string text;
        int code;
        std::string changes;
    };
    const Case cases[] = {
        {"", -1, ""},
        {"no switches here", -1, ""},
        {"-", -1, ""},
        {"-s -", -1, "solid=1"},
        {"a-s", -1, "solid=1"},
        {"junk before -s  -m2\t-y", -1, "assume_yes=1 level=2 solid=1"},
        {"-s\r\n-y", -1, "assume_yes=1 solid=1"},
        // Only - starts a switch; the text up to the next blank belongs to it.
        {"/r -s", -1, "solid=1"},
        {"-s/r", -1, ""},
        {"-pOpen-Sesame", -1, "password=Open-Sesame"},
        {"-cfg- -u", -1, "update=1"},
        // A switch runs to the next blank, however long: a - inside it starts nothing.
        {"-d" + repeat('x', 79) + "-y", -1, ""},
        {"-d" + repeat('x', 78) + "-y", -1, ""},
        {"-p" + repeat('x', 79) + "r -u", -1, "update=1 password=" + repeat('x', 77)},
        // A bad switch in the variable ends the run as on the command line.
        {"-s -q", EXIT_USER, ""},
        {"-m6", EXIT_USER, ""},
        {"-?", EXIT_OK, ""},
    };
    for (const auto& c : cases) {
        fresh();
        EXPECT_EQ(fatal_code([&] { parse_switches(c.text.c_str(), true); }), c.code) << c.text;
        if (c.code == -1) {
            EXPECT_EQ(changes(), c.changes) << c.text;
        }
    }
    // From the command line the text is one switch, blanks and dashes included.
    fresh();
    EXPECT_EQ(fatal_code([] { parse_switches("pa -s b", false); }), -1);
    EXPECT_EQ(changes(), "password=a -s b");
}

// The configuration record, one row per byte field: where it lies, the largest value it
// takes from a file and the value a larger one gives.
struct ByteField {
    int offset;
    uint8_t Options::*field;
    unsigned max;
    uint8_t fallback;
};
const ByteField byte_fields[] = {
    {10, &Options::color, 1, 1},
    {11, &Options::level, 5, 5},
    {77, &Options::mouse, 1, 1},
    {79, &Options::attr_mask, 255, 0},
    {80, &Options::skip_empty_dirs, 1, 0},
    {81, &Options::panel_sort, 3, 0},
    {84, &Options::std_output, 1, 0},
    {85, &Options::sound, 1, 0},
    {86, &Options::log_errors, 1, 0},
    {87, &Options::solid, 1, 0},
    {88, &Options::use_ems, 1, 1},
    {89, &Options::fast_crc, 1, 0},
    {91, &Options::multimedia, 2, 1},
    {260, &Options::authenticity, 1, 1},
};

TEST(ConfigRecord, EveryByteFieldAtItsOffset)
{
    for (const auto& f : byte_fields) {
        Options o;
        o.*f.field = 0xA5;
        auto rec = encode_config(o);
        EXPECT_EQ(rec[size_t(f.offset)], 0xA5) << f.offset;
        for (unsigned v : {0u, 1u, 2u, 3u, 5u, 6u, 9u, 10u, 254u, 255u}) {
            std::array<uint8_t, CONFIG_RECORD_SIZE> r = encode_config(Options{});
            r[size_t(f.offset)] = uint8_t(v);
            Options back;
            decode_config(r.data(), back);
            EXPECT_EQ(back.*f.field, v <= f.max ? v : f.fallback) << f.offset << " " << v;
        }
    }
    // backup is written but never read back; recovery takes 0 to 9 and 255.
    Options o;
    o.backup = 1;
    o.recovery = 7;
    auto rec = encode_config(o);
    EXPECT_EQ(rec[82], 1);
    EXPECT_EQ(rec[90], 7);
    for (unsigned v = 0; v < 256; v++) {
        rec[82] = uint8_t(v);
        rec[90] = uint8_t(v);
        Options back;
        back.backup = 1;
        decode_config(rec.data(), back);
        EXPECT_EQ(back.backup, 0) << v;
        EXPECT_EQ(back.recovery, v <= 9 || v == 255 ? v : 0) << v;
    }
}

TEST(ConfigRecord, TextFieldsAndReservedBytes)
{
    // Each text field at its offset and width; the last byte of the field always ends it.
    struct Text {
        int offset;
        int width;
        char* (*field)(Options&);
        size_t kept;
    };
    const Text texts[] = {
        {12, 65, [](Options& o) { return o.work_dir; }, 64},
        {100, 80, [](Options& o) { return o.comment_file; }, 79},
        {180, 80, [](Options& o) { return o.viewer; }, 79},
    };
    for (const auto& t : texts) {
        Options o;
        memset(t.field(o), 'q', t.kept);
        auto rec = encode_config(o);
        for (int i = 0; i < t.width; i++)
            EXPECT_EQ(rec[size_t(t.offset + i)], i < int(t.kept) ? 'q' : 0) << t.offset << "+" << i;
        memset(rec.data() + t.offset, 'z', size_t(t.width));
        Options back;
        decode_config(rec.data(), back);
        EXPECT_EQ(std::string(t.field(back)), std::string(t.kept, 'z')) << t.offset;
    }
    // Every byte that is no field is written as zero, whatever the record holds.
    Options full;
    full.std_output = full.sound = full.mouse = 1;
    full.backup = full.log_errors = full.solid = full.fast_crc = full.skip_empty_dirs = 1;
    full.recovery = 255;
    full.multimedia = 2;
    full.panel_sort = 3;
    auto rec = encode_config(full);
    for (int i : {78, 83, 92, 93, 94, 95, 96, 97, 98, 99})
        EXPECT_EQ(rec[size_t(i)], 0) << i;
    for (int i = 261; i < CONFIG_RECORD_SIZE; i++)
        EXPECT_EQ(rec[size_t(i)], 0) << i;
}

} // namespace
