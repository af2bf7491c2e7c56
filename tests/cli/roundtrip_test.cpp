// Round trips through our own packer and decoder: audio-like data with every multimedia
// setting, and passwords at every kind of level, solid and not.
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// Packs the given data files into R.VEX in one scratch directory, extracts that archive into a
// second, empty one, and compares each result byte for byte with its source. The tests that try
// many switch combinations go through here; the other two drive the command themselves, as they
// need split input or failing exit codes. A password has to be passed in both switch lists,
// because extraction gets none of the packing switches.
void round_trip(const std::vector<std::string>& files, const std::vector<std::string>& switches,
                const std::vector<std::string>& extract_switches = {})
{
    ScratchDir dir;
    std::vector<std::string> args = {"a"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.push_back("R");
    // Only the part after the last slash is kept, so "golden/in/voice.wav" is packed as
    // "voice.wav"; without a slash, rfind gives npos, which plus 1 wraps to 0 and keeps the whole
    // name. Two inputs with the same base name would overwrite each other.
    for (auto& f : files)
        args.push_back(f.substr(f.rfind('/') + 1));
    // The inputs are copied under their final names.
    for (auto& f : files)
        write_bytes(dir / f.substr(f.rfind('/') + 1), read_bytes(data_path(f)));
    std::string what;
    for (auto& s : switches)
        what += s + " ";
    auto r = run_vex(args, dir.path());
    // A failed ASSERT returns from this helper only, so the calling test goes on to its next
    // combination; the switches in the message tell which one failed.
    ASSERT_EQ(r.code, 0) << what << r.out;
    ScratchDir out;
    std::vector<std::string> x = {"x"};
    x.insert(x.end(), extract_switches.begin(), extract_switches.end());
    x.push_back(dir / "R.VEX");
    r = run_vex(x, out.path());
    ASSERT_EQ(r.code, 0) << what << r.out;
    for (auto& f : files) {
        std::string name = f.substr(f.rfind('/') + 1);
        EXPECT_EQ(read_bytes(out / name), read_bytes(data_path(f))) << what << name;
    }
}

const std::vector<std::string> audio_like = {"golden/in/voice.wav", "golden/in/stereo.wav", "golden/in/fax.bin",
                                             "golden/in/sheet.xls", "golden/in/play.txt"};

TEST(RoundTrip, AudioEveryMultimediaSetting)
{
    // Three settings, three levels, solid or not: 18 round trips.
    for (const char* mm : {"-mm", "-mmf", "-mm-"})
        for (const char* level : {"-m1", "-m3", "-m5"}) {
            round_trip(audio_like, {mm, level});
            round_trip(audio_like, {mm, level, "-s"});
        }
}

TEST(RoundTrip, SolidAudioStateCarriesAcrossFiles)
{
    // Two halves of one recording in a solid archive: the second file continues the first
    // one's predictor state.
    ScratchDir dir;
    auto wav = read_bytes(data_path("golden/in/stereo.wav"));
    // An odd size leaves the extra byte in the second half: 1001 bytes split into 500 and 501.
    std::vector<uint8_t> a(wav.begin(), wav.begin() + long(wav.size() / 2));
    std::vector<uint8_t> b(wav.begin() + long(wav.size() / 2), wav.end());
    write_bytes(dir / "A.WAV", a);
    write_bytes(dir / "B.WAV", b);
    auto r = run_vex({"a", "-s", "-ds", "-mmf", "S", "A.WAV", "B.WAV"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    ScratchDir out;
    r = run_vex({"x", dir / "S.VEX"}, out.path());
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_bytes(out / "A.WAV"), a);
    EXPECT_EQ(read_bytes(out / "B.WAV"), b);
}

TEST(RoundTrip, Passwords)
{
    const std::vector<std::string> files = {"corpus/alice29.txt", "corpus/fields.c", "golden/in/random.bin",
                                            "golden/in/empty.bin", "golden/in/tiny.txt", "golden/in/voice.wav"};
    for (const char* level : {"-m0", "-m1", "-m3", "-m5"}) {
        round_trip(files, {level, "-pSesame"}, {"-pSesame"});
        round_trip(files, {level, "-s", "-pSesame"}, {"-pSesame"});
    }
}

TEST(RoundTrip, WrongPasswordIsACrcErrorAndAPromptAsksForAMissingOne)
{
    ScratchDir dir;
    write_bytes(dir / "A.TXT", read_bytes(data_path("corpus/alice29.txt")));
    ASSERT_EQ(run_vex({"a", "-pright", "P", "A.TXT"}, dir.path()).code, 0);
    auto r = run_vex({"t", "-pwrong", "P.VEX"}, dir.path());
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_NE(r.out.find("被加密了的文件:  CRC 检验失败在 A.TXT (是不是密码不正确呀?)"), std::string::npos) << r.out;
    // The last argument answers the password prompt.
    r = run_vex({"t", "P.VEX"}, dir.path(), {}, "right\n");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("请输入密码"), std::string::npos) << r.out;
    // This searches the whole output, so no file or archive name here may contain the password.
    EXPECT_EQ(r.out.find("right"), std::string::npos);  // never shown in the clear
    r = run_vex({"t", "P.VEX"}, dir.path());
    EXPECT_EQ(r.code, 255) << r.out;
    // The listing marks the encrypted file.
    r = run_vex({"l", "P.VEX"}, dir.path());
    // The leading newline ties the asterisk to the start of the line.
    EXPECT_NE(r.out.find("\n*A.TXT"), std::string::npos) << r.out;
}

} // namespace
