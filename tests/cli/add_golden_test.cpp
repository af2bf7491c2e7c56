// `vex a` writes the golden archives byte for byte from the golden inputs.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

using namespace testing_support;

namespace {

// 2020-06-15 12:34:56 UTC, the date of every golden input.
void stamp(const std::string& path)
{
    timespec t[2];
    t[0].tv_sec = 1592224496;
    t[0].tv_nsec = 0;
    // Entry 0 is the access time and entry 1 the modification time, so both get the same whole
    // second.
    t[1] = t[0];
    utimensat(AT_FDCWD, path.c_str(), t, 0);
}

struct GoldenArchive {
    // A file name under golden/archives, from which the test's name is also derived.
    const char* archive;
    std::vector<std::string> switches;
    // Names under golden/in, passed to the command in this order.
    std::vector<std::string> files;
};

class AddGolden : public ::testing::TestWithParam<GoldenArchive> {};

TEST_P(AddGolden, SameBytes)
{
    const auto& g = GetParam();
    ScratchDir dir;
    // The golden archives store the upper-case forms of the input names, and names keep
    // their case: each input is copied under that name.
    std::vector<std::string> names;
    for (const auto& f : g.files) {
        std::string upper = f;
        // The cast keeps toupper defined for bytes above 127, which a signed char would pass as
        // negative numbers; play.txt becomes PLAY.TXT.
        for (auto& c : upper)
            c = char(toupper(static_cast<unsigned char>(c)));
        write_bytes(dir / upper, read_bytes(data_path("golden/in/" + f)));
        // The date is set after the write, because writing the copy gives it the current time.
        stamp(dir / upper);
        names.push_back(upper);
    }
    std::vector<std::string> args = {"a"};
    args.insert(args.end(), g.switches.begin(), g.switches.end());
    // The archive is named without an extension, and the result is read back as OUT.VEX.
    args.push_back("OUT");
    args.insert(args.end(), names.begin(), names.end());
    auto r = run_vex(args, dir.path());
    // A failed run stops here, before its output is compared.
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_bytes(dir / "OUT.VEX"), read_bytes(data_path(std::string("golden/archives/") + g.archive)))
        << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Archives, AddGolden,
    ::testing::Values(GoldenArchive{"THREE-M3.VEX", {"-m3"}, {"play.txt", "page.html", "tiny.txt"}},
                      GoldenArchive{"THREE-M5-SOLID.VEX", {"-m5", "-s", "-ds"}, {"play.txt", "page.html", "tiny.txt"}},
                      GoldenArchive{"MIXED-M2-SOLID.VEX", {"-m2", "-s", "-ds"},
                                    {"voice.wav", "random.bin", "empty.bin", "fax.bin"}},
                      GoldenArchive{"STORED-M0.VEX", {"-m0"}, {"tiny.txt", "runs.bin"}},
                      GoldenArchive{"REFILL-M1-SOLID.VEX", {"-m1", "-s", "-ds", "-mm-"},
                                    {"refill1.bin", "refill2.bin", "refill3.txt"}}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so
        // THREE-M3.VEX becomes THREE_M3_VEX; the names must also stay distinct after this
        // replacement.
        std::string n = info.param.archive;
        for (auto& c : n)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return n;
    });

} // namespace
