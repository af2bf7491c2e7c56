// Real runs of the built-in self-extracting module under DOSBox: archives written by vex,
// the module put in front of them, the program run inside DOS with its output redirected to
// a file, and the extracted files compared with their sources. Skipped where dosbox is not
// installed.
#include "services/sfx_module.h"
#include "support/archive_builder.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iconv.h>
#include <random>
#include <string>
#include <vector>

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

bool have_dosbox()
{
    static const bool found = std::system("command -v dosbox >/dev/null 2>&1") == 0;
    return found;
}

#define NEED_DOSBOX() \
    if (!have_dosbox()) GTEST_SKIP() << "dosbox is not installed: the module is not run"

std::string from_gb2312(const std::string& in)
{
    iconv_t cd = iconv_open("UTF-8", "GB2312");
    if (cd == iconv_t(-1)) return in;
    std::string out(in.size() * 2 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    char* dst = out.data();
    size_t room = out.size();
    while (left > 0 && iconv(cd, &src, &left, &dst, &room) == size_t(-1)) {
        // an unconvertible byte is shown as '?'
        if (room == 0) break;
        *dst++ = '?';
        room--;
        src++;
        left--;
    }
    iconv_close(cd);
    out.resize(out.size() - room);
    return out;
}

struct DosRun {
    int code = -1;     // exit code of the module, -1 when it was not found
    std::string out;   // its standard output, as UTF-8
};

// Runs "SFX.EXE args" in drive C: = dir. The exit code is read back through IF ERRORLEVEL,
// which leaves a directory RC<code> behind.
DosRun run_sfx(const std::string& dir, const std::string& args)
{
    static const int codes[] = {255, 8, 7, 5, 3, 2, 1};
    std::string bat = "SFX.EXE " + args + " > OUT.TXT\r\n";
    for (int c : codes) bat += "IF ERRORLEVEL " + std::to_string(c) + " GOTO R" + std::to_string(c) + "\r\n";
    bat += "MD RC0\r\nGOTO END\r\n";
    for (int c : codes)
        bat += ":R" + std::to_string(c) + "\r\nMD RC" + std::to_string(c) + "\r\nGOTO END\r\n";
    bat += ":END\r\nEXIT\r\n";
    write_text(dir + "/RUN.BAT", bat);

    // DOSBox keeps its own settings under $HOME; it gets a home of its own beside drive C.
    std::string home = dir + ".home";
    fs::create_directories(home);
    write_text(home + "/sfx.conf",
               "[sdl]\noutput=surface\n[cpu]\ncycles=max\n[mixer]\nnosound=true\n"
               "[speaker]\npcspeaker=false\n");
    std::string cmd = "cd '" + home + "' && HOME='" + home +
                      "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 240 dosbox -conf sfx.conf"
                      " -c 'mount c \"" + dir + "\"' -c 'c:' -c 'RUN.BAT' -c exit > dosbox.log 2>&1";
    std::system(cmd.c_str());

    DosRun r;
    for (int c : {0, 1, 2, 3, 5, 7, 8, 255}) {
        std::string marker = dir + "/RC" + std::to_string(c);
        if (fs::is_directory(marker)) {
            r.code = c;
            fs::remove(marker);
        }
    }
    if (file_exists(dir + "/OUT.TXT")) {
        std::vector<uint8_t> b = read_bytes(dir + "/OUT.TXT");
        r.out = from_gb2312(std::string(b.begin(), b.end()));
        fs::remove(dir + "/OUT.TXT");
    }
    fs::remove(dir + "/RUN.BAT");
    return r;
}

// Drive C of one run: SFX.EXE is the module followed by the archive; further volumes of the
// archive (ARC.V00, ...) are copied beside it as SFX.V00, ...
std::string make_drive(const ScratchDir& scratch, const std::string& archive)
{
    std::string c = scratch / "C";
    fs::create_directories(c);
    std::span<const uint8_t> m = builtin_sfx_module();
    std::vector<uint8_t> exe(m.begin(), m.end());
    std::vector<uint8_t> arc = read_bytes(archive);
    exe.insert(exe.end(), arc.begin(), arc.end());
    write_bytes(c + "/SFX.EXE", exe);
    std::string stem = archive.substr(0, archive.size() - 4);
    for (int v = 0; v < 10; v++) {
        std::string vol = stem + ".V0" + std::to_string(v);
        if (file_exists(vol)) fs::copy_file(vol, c + "/SFX.V0" + std::to_string(v));
    }
    return c;
}

std::vector<uint8_t> random_bytes(size_t n, unsigned seed)
{
    std::mt19937 g(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(g());
    return v;
}

std::string text_lines(int n, int salt)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += std::to_string(i) + " the quick brown fox " + std::to_string((i * i + salt) % 97) + " jumps\r\n";
    return s;
}

// A RIFF WAVE file: 16-bit stereo, two sine tones.
std::vector<uint8_t> wave(int frames)
{
    ArchiveBuilder b;
    std::vector<uint8_t> data;
    for (int i = 0; i < frames; i++) {
        int16_t l = int16_t(8000 * std::sin(i / 20.0)), r = int16_t(6000 * std::sin(i / 33.0));
        data.push_back(uint8_t(l));
        data.push_back(uint8_t(uint16_t(l) >> 8));
        data.push_back(uint8_t(r));
        data.push_back(uint8_t(uint16_t(r) >> 8));
    }
    b.raw("RIFF");
    b.u32(uint32_t(36 + data.size()));
    b.raw("WAVEfmt ");
    b.u32(16);
    b.u16(1);
    b.u16(2);
    b.u32(22050);
    b.u32(88200);
    b.u16(4);
    b.u16(16);
    b.raw("data");
    b.u32(uint32_t(data.size()));
    b.raw(data);
    return b.bytes;
}

// The source files, 8.3 names in upper case as DOS writes them.
void write_sources(const ScratchDir& dir)
{
    fs::create_directories(dir / "SRC/TREE/SUB1/DEEP");
    fs::create_directories(dir / "SRC/TREE/SUB2");
    fs::create_directories(dir / "SRC/TREE/EMPTY");
    write_text(dir / "SRC/TEXT.TXT", text_lines(3000, 1));
    write_bytes(dir / "SRC/NOISE.BIN", random_bytes(20000, 7));
    write_bytes(dir / "SRC/SOUND.WAV", wave(30000));
    std::string big = text_lines(6000, 5);
    std::vector<uint8_t> bigb(big.begin(), big.end());
    std::vector<uint8_t> tail = random_bytes(40000, 9);
    bigb.insert(bigb.end(), tail.begin(), tail.end());
    write_bytes(dir / "SRC/BIG.TXT", bigb);
    write_text(dir / "SRC/EMPTY.TXT", "");
    write_text(dir / "SRC/TREE/SUB1/ONE.TXT", text_lines(200, 2));
    write_text(dir / "SRC/TREE/SUB1/DEEP/TWO.TXT", text_lines(400, 3));
    write_bytes(dir / "SRC/TREE/SUB2/THREE.BIN", random_bytes(7000, 4));
}

void vex_add(const ScratchDir& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), "a");
    RunResult r = run_vex(args, dir / "SRC");
    ASSERT_EQ(r.code, 0) << r.out;
}

bool same_file(const std::string& a, const std::string& b)
{
    return file_exists(a) && file_exists(b) && read_bytes(a) == read_bytes(b);
}

} // namespace

// Every kind of archive the module extracts: its files come out as they went in.
TEST(SfxDos, ExtractsEveryKindOfArchive)
{
    NEED_DOSBOX();
    struct Case {
        const char* what;
        std::vector<std::string> add;   // switches and files of "vex a" (in SRC)
        std::string run;                // arguments of the module
        std::vector<std::string> files; // expected in OUT, relative to SRC
        int volumes;                    // further volumes expected (.V00 ...)
    };
    const std::vector<Case> cases = {
        {"stored", {"-m0", "TEXT.TXT", "NOISE.BIN"}, "-y OUT", {"TEXT.TXT", "NOISE.BIN"}, 0},
        {"packed", {"TEXT.TXT", "BIG.TXT", "NOISE.BIN", "EMPTY.TXT"}, "-y OUT",
         {"TEXT.TXT", "BIG.TXT", "NOISE.BIN", "EMPTY.TXT"}, 0},
        {"audio", {"-mm", "SOUND.WAV"}, "-y OUT", {"SOUND.WAV"}, 0},
        {"solid", {"-s", "-mm", "TEXT.TXT", "SOUND.WAV", "BIG.TXT", "NOISE.BIN"}, "-y OUT",
         {"TEXT.TXT", "SOUND.WAV", "BIG.TXT", "NOISE.BIN"}, 0},
        {"enciphered", {"-pSe7ret", "TEXT.TXT", "NOISE.BIN"}, "-y -pSe7ret OUT", {"TEXT.TXT", "NOISE.BIN"}, 0},
        {"solid enciphered", {"-s", "-pAbc", "BIG.TXT", "TEXT.TXT"}, "-y -pAbc OUT", {"BIG.TXT", "TEXT.TXT"}, 0},
        {"directory tree", {"-r", "TREE"}, "-y OUT",
         {"TREE/SUB1/ONE.TXT", "TREE/SUB1/DEEP/TWO.TXT", "TREE/SUB2/THREE.BIN"}, 0},
        {"two volumes", {"-v40k", "BIG.TXT", "TEXT.TXT"}, "-y OUT", {"BIG.TXT", "TEXT.TXT"}, 1},
        {"solid enciphered volumes", {"-s", "-v40k", "-pXy", "BIG.TXT", "TEXT.TXT"}, "-y -pXy OUT",
         {"BIG.TXT", "TEXT.TXT"}, 1},
        {"no destination", {"TEXT.TXT"}, "-y", {"TEXT.TXT"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        write_sources(dir);
        std::vector<std::string> add = c.add;
        add.insert(add.begin(), dir / "ARC.VEX");
        vex_add(dir, add);
        EXPECT_EQ(file_exists(dir / "ARC.V00"), c.volumes >= 1);
        EXPECT_EQ(file_exists(dir / "ARC.V01"), c.volumes >= 2);
        std::string drive = make_drive(dir, dir / "ARC.VEX");
        DosRun r = run_sfx(drive, c.run);
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find(" 正在解压文件,从 C:\\SFX.EXE"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" 全通过"), std::string::npos) << r.out;
        std::string out = c.run.find("OUT") != std::string::npos ? drive + "/OUT/" : drive + "/";
        for (const std::string& f : c.files) EXPECT_TRUE(same_file(dir / "SRC/" + f, out + f)) << f << "\n" << r.out;
        if (c.volumes) {
            EXPECT_NE(r.out.find(" 正在解压文件,从 C:\\SFX.V00"), std::string::npos) << r.out;
        }
        if (std::string(c.what) == "directory tree") {
            EXPECT_TRUE(fs::is_directory(out + "TREE/EMPTY"));
            EXPECT_NE(r.out.find(" 正在创建    TREE\\SUB1\\DEEP"), std::string::npos) << r.out;
        }
    }
}

// -t decodes and checks every file and writes nothing.
TEST(SfxDos, TestModeWritesNothing)
{
    NEED_DOSBOX();
    ScratchDir dir;
    write_sources(dir);
    vex_add(dir, {dir / "ARC.VEX", "-s", "TEXT.TXT", "BIG.TXT", "-r", "TREE"});
    std::string drive = make_drive(dir, dir / "ARC.VEX");
    DosRun r = run_sfx(drive, "-t OUT");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find(" 正在测试压缩包: C:\\SFX.EXE"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 正在测试    BIG.TXT"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 全通过"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(drive + "/OUT"));
    EXPECT_FALSE(fs::exists(drive + "/TEXT.TXT"));
}

// A damaged file is reported with exit code 3; the files around it still come out.
TEST(SfxDos, CrcFailureGivesExitCode3)
{
    NEED_DOSBOX();
    ScratchDir dir;
    write_sources(dir);
    vex_add(dir, {dir / "ARC.VEX", "-m0", "TEXT.TXT", "NOISE.BIN"});
    std::vector<uint8_t> arc = read_bytes(dir / "ARC.VEX");
    // A byte in the middle of TEXT.TXT's stored data: behind the marker, the main header and
    // the file header.
    arc[20 + 32 + 8 + 1000] ^= 0x20;
    write_bytes(dir / "BAD.VEX", arc);
    std::string drive = make_drive(dir, dir / "BAD.VEX");
    DosRun r = run_sfx(drive, "-y OUT");
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_NE(r.out.find(" TEXT.TXT        : CRC 失败了"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 总共发现错误: 1"), std::string::npos) << r.out;
    EXPECT_TRUE(same_file(dir / "SRC/NOISE.BIN", drive + "/OUT/NOISE.BIN"));

    DosRun t = run_sfx(drive, "-t");
    EXPECT_EQ(t.code, 3) << t.out;
}

// A wrong password shows as a CRC failure of the enciphered files.
TEST(SfxDos, WrongPasswordIsReported)
{
    NEED_DOSBOX();
    ScratchDir dir;
    write_sources(dir);
    vex_add(dir, {dir / "ARC.VEX", "-pRight", "TEXT.TXT"});
    std::string drive = make_drive(dir, dir / "ARC.VEX");
    DosRun r = run_sfx(drive, "-y -pWrong OUT");
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_NE(r.out.find(" 被加密了的文件:  CRC 检验失败在 TEXT.TXT (是不是密码不正确呀?)"), std::string::npos)
        << r.out;
    // The case of the password counts.
    DosRun upper = run_sfx(drive, "-y -pRIGHT OUT");
    EXPECT_EQ(upper.code, 3) << upper.out;
}

// -o- keeps existing files; -y replaces them.
TEST(SfxDos, ExistingFiles)
{
    NEED_DOSBOX();
    ScratchDir dir;
    write_sources(dir);
    vex_add(dir, {dir / "ARC.VEX", "TEXT.TXT", "NOISE.BIN"});
    std::string drive = make_drive(dir, dir / "ARC.VEX");
    fs::create_directories(drive + "/OUT");
    write_text(drive + "/OUT/TEXT.TXT", "old text\r\n");

    DosRun keep = run_sfx(drive, "-o- OUT");
    EXPECT_EQ(keep.code, 0) << keep.out;
    EXPECT_EQ(read_text(drive + "/OUT/TEXT.TXT"), "old text\r\n");
    EXPECT_TRUE(same_file(dir / "SRC/NOISE.BIN", drive + "/OUT/NOISE.BIN"));

    DosRun all_kept = run_sfx(drive, "-o- OUT");
    EXPECT_EQ(all_kept.code, 1) << all_kept.out;
    EXPECT_NE(all_kept.out.find(" 没有文件"), std::string::npos) << all_kept.out;

    DosRun replace = run_sfx(drive, "-y OUT");
    EXPECT_EQ(replace.code, 0) << replace.out;
    EXPECT_TRUE(same_file(dir / "SRC/TEXT.TXT", drive + "/OUT/TEXT.TXT"));
}

// In a solid archive a file that is kept (-o-) is still decoded for the files after it.
TEST(SfxDos, KeptFileInASolidArchive)
{
    NEED_DOSBOX();
    ScratchDir dir;
    write_sources(dir);
    vex_add(dir, {dir / "ARC.VEX", "-s", "TEXT.TXT", "BIG.TXT"});
    std::string drive = make_drive(dir, dir / "ARC.VEX");
    fs::create_directories(drive + "/OUT");
    write_text(drive + "/OUT/TEXT.TXT", "old text\r\n");
    DosRun r = run_sfx(drive, "-o- OUT");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_text(drive + "/OUT/TEXT.TXT"), "old text\r\n");
    EXPECT_TRUE(same_file(dir / "SRC/BIG.TXT", drive + "/OUT/BIG.TXT")) << r.out;
    EXPECT_NE(r.out.find(" 忽略文件    TEXT.TXT"), std::string::npos) << r.out;
}

// The questions read their answers from standard input: the password, and whether to
// overwrite (N, A for all); at the end of the input a password question ends the program
// with exit code 255 and an overwrite question keeps the file.
TEST(SfxDos, QuestionsAnsweredFromInput)
{
    NEED_DOSBOX();
    ScratchDir dir;
    write_sources(dir);
    vex_add(dir, {dir / "ARC.VEX", "-pKey9", "TEXT.TXT", "NOISE.BIN"});
    std::string drive = make_drive(dir, dir / "ARC.VEX");

    write_text(drive + "/KEYS.TXT", "Key9\r\n");
    DosRun asked = run_sfx(drive, "OUT < KEYS.TXT");
    EXPECT_EQ(asked.code, 0) << asked.out;
    EXPECT_NE(asked.out.find(" 请输入密码   : "), std::string::npos) << asked.out;
    EXPECT_TRUE(same_file(dir / "SRC/TEXT.TXT", drive + "/OUT/TEXT.TXT"));

    write_text(drive + "/OUT/TEXT.TXT", "old\r\n");
    write_text(drive + "/OUT/NOISE.BIN", "old\r\n");
    write_text(drive + "/KEYS.TXT", "N");
    DosRun no = run_sfx(drive, "-pKey9 OUT < KEYS.TXT");
    EXPECT_EQ(no.code, 1) << no.out;  // the first kept, the second at the end of the input
    EXPECT_NE(no.out.find(" 覆盖文件  OUT\\TEXT.TXT ?"), std::string::npos) << no.out;
    EXPECT_EQ(read_text(drive + "/OUT/TEXT.TXT"), "old\r\n");
    EXPECT_EQ(read_text(drive + "/OUT/NOISE.BIN"), "old\r\n");

    write_text(drive + "/KEYS.TXT", "A");
    DosRun all = run_sfx(drive, "-pKey9 OUT < KEYS.TXT");
    EXPECT_EQ(all.code, 0) << all.out;
    EXPECT_TRUE(same_file(dir / "SRC/TEXT.TXT", drive + "/OUT/TEXT.TXT"));
    EXPECT_TRUE(same_file(dir / "SRC/NOISE.BIN", drive + "/OUT/NOISE.BIN"));

    write_text(drive + "/KEYS.TXT", "");
    fs::remove_all(drive + "/OUT");
    DosRun eof = run_sfx(drive, "OUT < KEYS.TXT");
    EXPECT_EQ(eof.code, 255) << eof.out;
    EXPECT_FALSE(fs::exists(drive + "/OUT/TEXT.TXT"));
}

// Hand-made archives: damaged headers, methods the module does not know, entries it leaves.
TEST(SfxDos, DamagedAndUnknownEntries)
{
    NEED_DOSBOX();
    using File = ArchiveBuilder::File;
    struct Case {
        const char* what;
        File odd;            // the entry under test, between two good files
        int code;
        const char* text;    // a line of the output
        bool extracted;      // whether the entry's file comes out
    };
    File bad_crc = ArchiveBuilder::stored("ODD.TXT", "odd\r\n");
    bad_crc.wrong_crc = true;
    File old = ArchiveBuilder::stored("ODD.TXT", "odd\r\n");
    old.unp_ver = 15;
    File large = ArchiveBuilder::stored("ODD.TXT", "odd\r\n");
    large.flags |= 0x20;  // a 128 KB dictionary
    File label = ArchiveBuilder::stored("ODD.TXT", "odd\r\n");
    label.attr = 0x08;
    File foreign = ArchiveBuilder::stored("ODD.TXT", "odd\r\n");
    foreign.host_os = 3;
    foreign.attr = 0x10;  // ignored: a file of another system gets the archive attribute
    const std::vector<Case> cases = {
        {"header checksum", bad_crc, 3, " ODD.TXT: 文件头信息已被破坏", false},
        {"old version", old, 1, " ODD.TXT: 用不知道的方法", false},
        {"large dictionary", large, 1, " ODD.TXT: 用不知道的方法", false},
        {"volume label", label, 0, " 全通过", false},
        {"other host", foreign, 0, " 全通过", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        ArchiveBuilder b;
        b.marker();
        b.main_header(0);
        b.file(ArchiveBuilder::stored("FIRST.TXT", "first\r\n"));
        b.file(c.odd);
        b.file(ArchiveBuilder::stored("LAST.TXT", "last\r\n"));
        write_bytes(dir / "ARC.VEX", b.bytes);
        std::string drive = make_drive(dir, dir / "ARC.VEX");
        DosRun r = run_sfx(drive, "-y");
        EXPECT_EQ(r.code, c.code) << r.out;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
        EXPECT_EQ(read_text(drive + "/FIRST.TXT"), "first\r\n");
        EXPECT_EQ(read_text(drive + "/LAST.TXT"), "last\r\n");
        EXPECT_EQ(fs::is_regular_file(drive + "/ODD.TXT"), c.extracted);
    }
}

// The archive comment inside the main header, a file comment inside a file header and
// blocks of other kinds between the files are passed over.
TEST(SfxDos, CommentsAndOtherBlocksArePassedOver)
{
    NEED_DOSBOX();
    using File = ArchiveBuilder::File;
    ScratchDir dir;
    ArchiveBuilder b;
    b.marker();
    b.main_header(0x02, ArchiveBuilder::comment_block("the archive's comment"));
    File first = ArchiveBuilder::stored("FIRST.TXT", "first\r\n");
    first.flags |= 0x08;
    first.comment = ArchiveBuilder::comment_block("a file's comment");
    b.file(first);
    // a sub-block with data behind its header
    b.u16(0);
    b.u8(0x77);
    b.u16(0x8000);
    b.u16(11);
    b.u32(5);
    b.raw("Vex!\x1a");
    b.file(ArchiveBuilder::stored("LAST.TXT", "last\r\n"));
    write_bytes(dir / "ARC.VEX", b.bytes);
    std::string drive = make_drive(dir, dir / "ARC.VEX");
    DosRun r = run_sfx(drive, "-y");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_text(drive + "/FIRST.TXT"), "first\r\n");
    EXPECT_EQ(read_text(drive + "/LAST.TXT"), "last\r\n");
}

// A block whose data size would take the next block past 4 GB (back to itself, counted in
// 32 bits) ends the walk instead of reading the same block for ever.
TEST(SfxDos, BlockSizeWrappingAroundEndsTheWalk)
{
    NEED_DOSBOX();
    ScratchDir dir;
    ArchiveBuilder b;
    b.marker();
    b.main_header(0);
    b.file(ArchiveBuilder::stored("FIRST.TXT", "first\r\n"));
    b.u16(0);
    b.u8(0x77);
    b.u16(0x8000);
    b.u16(11);
    b.u32(0xFFFFFFF5u);
    b.file(ArchiveBuilder::stored("LAST.TXT", "last\r\n"));
    write_bytes(dir / "ARC.VEX", b.bytes);
    std::string drive = make_drive(dir, dir / "ARC.VEX");
    DosRun r = run_sfx(drive, "-y");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_text(drive + "/FIRST.TXT"), "first\r\n");
}

// A damaged main header: exit code 3, nothing extracted.
TEST(SfxDos, DamagedMainHeader)
{
    NEED_DOSBOX();
    ScratchDir dir;
    ArchiveBuilder b;
    b.marker();
    b.main_header(0, {}, true);
    b.file(ArchiveBuilder::stored("FIRST.TXT", "first\r\n"));
    write_bytes(dir / "ARC.VEX", b.bytes);
    std::string drive = make_drive(dir, dir / "ARC.VEX");
    DosRun r = run_sfx(drive, "-y");
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_NE(r.out.find(" 压缩包的文件头被损坏!"), std::string::npos) << r.out;
    EXPECT_FALSE(file_exists(drive + "/FIRST.TXT"));
}

// A missing second volume: reported, exit code 1, and no partial file left behind.
TEST(SfxDos, MissingVolume)
{
    NEED_DOSBOX();
    ScratchDir dir;
    write_sources(dir);
    vex_add(dir, {dir / "ARC.VEX", "-v40k", "BIG.TXT"});
    ASSERT_TRUE(file_exists(dir / "ARC.V00"));
    std::string drive = make_drive(dir, dir / "ARC.VEX");
    fs::remove(drive + "/SFX.V00");
    DosRun r = run_sfx(drive, "-y OUT");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find(" 无法发现分卷压缩包 C:\\SFX.V00"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(drive + "/OUT/BIG.TXT"));
}

// Stored names that climb out of the destination or name another drive or the root stay
// inside the destination.
TEST(SfxDos, NamesStayInsideTheDestination)
{
    NEED_DOSBOX();
    ScratchDir dir;
    ArchiveBuilder b;
    b.marker();
    b.main_header(0);
    b.file(ArchiveBuilder::stored("..\\..\\EVIL.TXT", "up\r\n"));
    b.file(ArchiveBuilder::stored("\\ROOT.TXT", "root\r\n"));
    b.file(ArchiveBuilder::stored("C:DRIVE.TXT", "drive\r\n"));
    b.file(ArchiveBuilder::stored("A\\.\\..\\B\\IN.TXT", "inside\r\n"));
    write_bytes(dir / "ARC.VEX", b.bytes);
    std::string drive = make_drive(dir, dir / "ARC.VEX");
    fs::create_directories(drive + "/D1/D2");
    DosRun r = run_sfx(drive, "-y D1\\D2");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_text(drive + "/D1/D2/EVIL.TXT"), "up\r\n");
    EXPECT_EQ(read_text(drive + "/D1/D2/ROOT.TXT"), "root\r\n");
    EXPECT_EQ(read_text(drive + "/D1/D2/DRIVE.TXT"), "drive\r\n");
    EXPECT_EQ(read_text(drive + "/D1/D2/A/B/IN.TXT"), "inside\r\n");
    EXPECT_FALSE(fs::exists(drive + "/EVIL.TXT"));
    EXPECT_FALSE(fs::exists(drive + "/D1/EVIL.TXT"));
    EXPECT_FALSE(fs::exists(drive + "/ROOT.TXT"));
    EXPECT_FALSE(fs::exists(drive + "/DRIVE.TXT"));
}

// Bad switches give the usage text and exit code 7; a module without an archive behind it
// is no archive (exit code 2).
TEST(SfxDos, UsageAndNoArchive)
{
    NEED_DOSBOX();
    ScratchDir dir;
    std::string c = dir / "C";
    fs::create_directories(c);
    std::span<const uint8_t> m = builtin_sfx_module();
    write_bytes(c + "/SFX.EXE", std::vector<uint8_t>(m.begin(), m.end()));
    DosRun bad = run_sfx(c, "-q");
    EXPECT_EQ(bad.code, 7) << bad.out;
    EXPECT_NE(bad.out.find("-p<密码>"), std::string::npos) << bad.out;
    DosRun none = run_sfx(c, "-y");
    EXPECT_EQ(none.code, 2) << none.out;
    EXPECT_NE(none.out.find(" 错误压缩包  C:\\SFX.EXE"), std::string::npos) << none.out;
}

// The program itself reads the self-extracting archive the module makes.
TEST(SfxDos, VexReadsTheSelfExtractingArchive)
{
    ScratchDir dir;
    write_sources(dir);
    vex_add(dir, {dir / "ARC.VEX", "-s", "TEXT.TXT", "SOUND.WAV"});
    std::string drive = make_drive(dir, dir / "ARC.VEX");
    RunResult t = run_vex({"t", "SFX.EXE"}, drive);
    EXPECT_EQ(t.code, 0) << t.out;
    EXPECT_NE(t.out.find("全通过"), std::string::npos) << t.out;
}
