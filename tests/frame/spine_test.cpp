// The spine in-process: switches, the configuration record, the message printer and the
// classification of command-line arguments.
#include "frame/fatal.h"
#include "frame/options.h"
#include "frame/state.h"
#include "host/host.h"
#include "ui/message.h"
#include "ui/state.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

class Spine : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_frame_state();
        reset_ui_state();
        options.std_output = 1;
        // The usage text of a bad switch never waits for a key on the test's own input
        // (reading it to its end would leave the end of input behind for later tests).
        output_redirected = true;
    }
};

// Runs apply_switch and reports the exit code of a fatal end, or -1 when it returned.
int switch_exit(const char* s)
{
    try {
        apply_switch(s);
    } catch (const FatalExit& e) {
        return e.code;
    }
    return -1;
}

TEST_F(Spine, VolumeSizes)
{
    struct Case {
        const char* sw;
        bool volumes;
        uint32_t size;
        bool automatic;
    };
    const Case cases[] = {
        {"V100B", false, 100, false}, {"V100", true, 100000, false}, {"V1", true, 1000, false},
        {"V1K", true, 1024, false},   {"V1000B", true, 1000, false}, {"V", true, 0, true},
        {"V0", true, 0, true},        {"VD", false, 0, false},       {"v1k", true, 1024, false},
        // Sizes do not wrap: 2^31 bytes or more still switch volumes on here (reading
        // commands follow them; the add command turns them off); beyond 2^32 - 1 the size
        // is held there.
        {"V3000000K", true, 3072000000u, false}, {"V4294968", true, 0xFFFFFFFFu, false},
        {"V4294967295K", true, 0xFFFFFFFFu, false}, {"V99999999999999999999", true, 0xFFFFFFFFu, false},
        {"V999B", false, 999, false},
    };
    for (const auto& c : cases) {
        options = Options{};
        EXPECT_EQ(switch_exit(c.sw), -1) << c.sw;
        EXPECT_EQ(options.volumes, c.volumes) << c.sw;
        EXPECT_EQ(options.volume_size, c.size) << c.sw;
        EXPECT_EQ(options.volume_auto, c.automatic) << c.sw;
    }
}

TEST_F(Spine, BadSwitchesEndWithUserError)
{
    for (const char* s : {"q", "9", "EQ", "M6", "MX", "M", "MMX", "O", "OX", "T", "TX"})
        EXPECT_EQ(switch_exit(s), EXIT_USER) << s;
    EXPECT_EQ(switch_exit("?"), EXIT_OK);
}

TEST_F(Spine, SwitchEffects)
{
    EXPECT_EQ(switch_exit("esh"), -1);
    EXPECT_EQ(options.attr_mask, 0x27 & ~0x06);
    EXPECT_EQ(switch_exit("m3x"), -1);
    EXPECT_EQ(options.level, 3);
    EXPECT_EQ(switch_exit("mm"), -1);
    EXPECT_EQ(options.level, 3);
    EXPECT_EQ(options.multimedia, 1);
    EXPECT_EQ(switch_exit("mm-"), -1);
    EXPECT_EQ(options.multimedia, 0);
    EXPECT_EQ(switch_exit("rr3"), -1);
    EXPECT_EQ(options.recovery, 3);
    EXPECT_FALSE(options.recurse);
    EXPECT_EQ(switch_exit("r-"), -1);
    EXPECT_FALSE(options.recurse);
    EXPECT_EQ(switch_exit("ep1"), -1);
    EXPECT_EQ(options.path_mode, 2);
    EXPECT_EQ(switch_exit("pSecret"), -1);
    EXPECT_STREQ(options.password, "Secret");
    EXPECT_EQ(switch_exit("av-"), -1);
    EXPECT_TRUE(options.no_authenticity);
    EXPECT_EQ(options.authenticity, 0);
    EXPECT_EQ(switch_exit("z"), -1);
    EXPECT_STREQ(comment_file_name, "\x01");
}

TEST_F(Spine, EnvironmentStringAppliesEverySwitch)
{
    parse_switches("junk before -s  -m2\t-y", true);
    EXPECT_EQ(options.solid, 1);
    EXPECT_EQ(options.level, 2);
    EXPECT_TRUE(options.assume_yes);
}

TEST_F(Spine, ConfigRecordRoundTripAndLimits)
{
    Options o;
    o.level = 2;
    o.sound = 1;
    o.backup = 1;
    snprintf(o.viewer, sizeof o.viewer, "less");
    auto rec = encode_config(o);
    ASSERT_EQ(rec.size(), 361u);
    EXPECT_EQ(memcmp(rec.data(), config_signature(), 10), 0);
    Options back;
    decode_config(rec.data(), back);
    EXPECT_EQ(back.level, 2);
    EXPECT_EQ(back.sound, 1);
    EXPECT_EQ(back.backup, 0);  // never taken from the file
    EXPECT_STREQ(back.viewer, "less");
    // Out-of-range values take their defaults; strings end at their last byte.
    rec[11] = 9;
    rec[91] = 7;
    memset(rec.data() + 180, 'x', 80);
    decode_config(rec.data(), back);
    EXPECT_EQ(back.level, 5);
    EXPECT_EQ(back.multimedia, 1);
    EXPECT_EQ(strlen(back.viewer), 79u);
}

TEST_F(Spine, LoadConfigAcceptsShortRecordsAndIgnoresForeignOnes)
{
    ScratchDir dir;
    Options o;
    o.level = 1;
    o.backup = 1;
    auto rec = encode_config(o);
    snprintf(config_path, sizeof config_path, "%s", dos_path_from_arg(dir / "VEX.CFG").c_str());

    write_bytes(dir / "VEX.CFG", std::vector<uint8_t>(rec.begin(), rec.begin() + 260));
    options = Options{};
    EXPECT_EQ(load_config(false), 1);
    EXPECT_EQ(options.level, 1);
    EXPECT_EQ(options.backup, 0);
    EXPECT_EQ(options.authenticity, 0);  // the missing tail reads as zeros

    write_bytes(dir / "VEX.CFG", std::vector<uint8_t>(rec.begin(), rec.begin() + 259));
    options = Options{};
    EXPECT_EQ(load_config(false), 0);
    EXPECT_EQ(options.level, 5);

    rec[0] = 'W';
    write_bytes(dir / "VEX.CFG", std::vector<uint8_t>(rec.begin(), rec.end()));
    EXPECT_EQ(load_config(false), 0);

    rec[0] = 'V';
    write_bytes(dir / "VEX.CFG", std::vector<uint8_t>(rec.begin(), rec.end()));
    EXPECT_EQ(load_config(true), 1);  // -cfg-: read but not applied
    EXPECT_EQ(options.level, 5);
}

TEST_F(Spine, PrinterCodesLeaveNoTraceInStandardOutput)
{
    std::string out = format_message(gb("%#e%`%^%ws%wf%~中文\n"), {5, -1, 15, 4});
    EXPECT_EQ(out, std::string(gb("中文\n")));
    EXPECT_EQ(format_message("%$", {'-', 78}), std::string(78, '-'));
    EXPECT_EQ(format_message("%$x", {'-', 0}), "x");
    EXPECT_EQ(format_message("%d|%u|%ld|%lu|%5.5lX|%c|%%", {-1, 65535, -70000L, 4000000000UL, 0xABCUL, 'z'}),
              "-1|65535|-70000|4000000000|00ABC|z|%");
    // 16-bit arguments wrap as 16-bit numbers.
    EXPECT_EQ(format_message("%d %u", {70000, 70000}), "4464 4464");
    EXPECT_EQ(format_message("%-5s|%3d%%", {"ab", 7}), "ab   |  7%");
}

TEST_F(Spine, MonochromeMappingOfColourCodes)
{
    color_on = false;
    format_message("%#e", {});
    EXPECT_EQ(text_foreground, 15);
    EXPECT_EQ(text_background, 0);
    format_message("%#r", {});
    EXPECT_EQ(text_foreground, 0);
    EXPECT_EQ(text_background, 7);
    format_message("%#n", {});
    EXPECT_EQ(text_foreground, 7);
    EXPECT_EQ(text_background, 0);
}

} // namespace
