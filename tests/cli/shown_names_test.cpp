// Names are shown as they are: UTF-8 names through every command in a UTF-8 terminal and
// in GB terminals, names stored under DOS (GB2312 and code page 437 bytes) shown, matched
// and created in UTF-8 while an update keeps their stored bytes, and names in prompts and
// error lines.
#include "host/host.h"
#include "services/crypt.h"
#include "support/archive_builder.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>

using namespace testing_support;

namespace {

// The columns a terminal gives a line of UTF-8: two for CJK and emoji, one for any other.
size_t columns(const std::string& line)
{
    size_t n = 0;
    for (size_t i = 0; i < line.size();) {
        uint8_t b = uint8_t(line[i]);
        size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k < len && i + k < line.size(); k++)
            c = (c << 6) | (uint8_t(line[i + k]) & 0x3F);
        n += (c >= 0x4E00 && c <= 0x9FFF) || c >= 0x1F300 ? 2 : 1;
        i += len;
    }
    return n;
}

// The line of the output holding text, without its trailing blanks ("" when none).
std::string line_with(const std::string& out, const std::string& text)
{
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (line.find(text) != std::string::npos) {
            line.erase(line.find_last_not_of(' ') + 1);
            return line;
        }
    return "";
}

// The column at which text begins in the line holding key.
size_t column_in_line(const std::string& out, const std::string& key, const std::string& text)
{
    std::string line = line_with(out, key);
    size_t at = line.find(text, line.find(key) + key.size());
    return at == std::string::npos ? 0 : columns(line.substr(0, at));
}

// Every entry below root, relative, directories ending in "/".
std::set<std::string> tree(const std::string& root)
{
    namespace fs = std::filesystem;
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = it->path().lexically_relative(root).string();
        out.insert(it->is_directory() ? rel + "/" : rel);
    }
    return out;
}

struct Named {
    std::string name;     // UTF-8, as on disk
    std::string content;
};
const Named unicode_files[] = {
    {"你好世界.TXT", "chinese"},
    {"CAFé.TXT", "accented"},
    {"😀.TXT", "emoji"},
    {"PLAIN.TXT", "plain"},
};

// A directory SRC with the files, and ARC.VEX holding SRC and its tree.
void make_unicode_archive(ScratchDir& dir)
{
    std::filesystem::create_directories(dir / "SRC");
    for (const Named& f : unicode_files)
        write_text(dir / ("SRC/" + f.name), f.content);
    auto r = run_vex({"a", "-r", "ARC", "SRC"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    for (const Named& f : unicode_files)
        EXPECT_NE(r.out.find("SRC\\" + f.name), std::string::npos) << f.name << r.out;
}

TEST(ShownNames, UnicodeNamesThroughEveryCommand)
{
    ScratchDir dir;
    make_unicode_archive(dir);

    auto r = run_vex({"l", "ARC"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    // The columns after the name stay in place whatever the name's bytes.
    size_t attr_column = column_in_line(r.out, " PLAIN.TXT", ".....A");
    EXPECT_GT(attr_column, 0u) << r.out;
    for (const Named& f : unicode_files) {
        EXPECT_NE(r.out.find("\n " + f.name + " "), std::string::npos) << f.name << r.out;
        EXPECT_EQ(column_in_line(r.out, " " + f.name, ".....A"), attr_column) << f.name << r.out;
    }

    r = run_vex({"v", "ARC"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    for (const Named& f : unicode_files)
        EXPECT_NE(r.out.find("\n SRC\\" + f.name + "\n"), std::string::npos) << f.name << r.out;

    r = run_vex({"t", "ARC"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    size_t end_column = columns(line_with(r.out, "SRC\\PLAIN.TXT"));
    for (const Named& f : unicode_files) {
        std::string line = line_with(r.out, "正在测试    SRC\\" + f.name);
        EXPECT_FALSE(line.empty()) << f.name << r.out;
        EXPECT_EQ(columns(line), end_column) << line;
    }

    r = run_vex({"x", "ARC", "OUT/"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    for (const Named& f : unicode_files) {
        EXPECT_NE(r.out.find("正在解压缩  OUT\\SRC\\" + f.name), std::string::npos) << f.name << r.out;
        EXPECT_EQ(read_text(dir / ("OUT/SRC/" + f.name)), f.content) << f.name;
    }

    // A mask in UTF-8 selects the name.
    r = run_vex({"x", "ARC", "src/你好世界.txt", "ONE/"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(tree(dir / "ONE"), (std::set<std::string>{"SRC/", "SRC/你好世界.TXT"}));
    r = run_vex({"e", "ARC", "SRC/😀.TXT", "FLAT/"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(tree(dir / "FLAT"), (std::set<std::string>{"😀.TXT"}));
}

// Locales of GB terminals made for the test with localedef (skipped where that cannot be
// done), and zh_CN.GB18030 where the system has it.
struct GbTerminal {
    std::vector<std::string> env;
    std::string charset;
};

std::vector<GbTerminal> gb_terminals(std::string& skipped)
{
    static std::unique_ptr<ScratchDir> locales;
    std::vector<GbTerminal> out;
    out.push_back({{"VEX_RAW_OUTPUT=1"}, "GB18030"});  // raw output forced under C.UTF-8
    if (locale_t l = newlocale(LC_CTYPE_MASK, "zh_CN.GB18030", locale_t(0))) {
        freelocale(l);
        out.push_back({{"LC_ALL=zh_CN.GB18030"}, "GB18030"});
    } else {
        skipped += " zh_CN.GB18030 (not installed)";
    }
    if (!locales)
        locales = std::make_unique<ScratchDir>();
    for (const char* cs : {"GB2312", "GBK"}) {
        std::string name = std::string("zh_CN.") + cs;
        std::string path = *locales / name;
        if (!std::filesystem::exists(path)) {
            std::string cmd = "localedef -i zh_CN -f " + std::string(cs) + " '" + path + "' >/dev/null 2>&1";
            if (system(cmd.c_str()) != 0 && !std::filesystem::exists(path + "/LC_CTYPE")) {
                skipped += " " + name + " (localedef failed)";
                continue;
            }
        }
        out.push_back({{"LOCPATH=" + locales->path(), "LC_ALL=" + name}, cs});
    }
    return out;
}

TEST(ShownNames, GbTerminalsGetNamesInTheirCharacterSet)
{
    ScratchDir dir;
    make_unicode_archive(dir);
    std::string skipped;
    auto terminals = gb_terminals(skipped);
    const std::string ni_hao_shi_jie = "\xc4\xe3\xba\xc3\xca\xc0\xbd\xe7";
    int n = 0;
    for (const GbTerminal& t : terminals) {
        const std::string what = t.env.back();
        // How each name reaches this terminal: GB2312 has the Chinese characters and the
        // pinyin é; only GB18030 has the emoji.
        const std::string shown[] = {
            ni_hao_shi_jie + ".TXT",
            "CAF\xa8\xa6.TXT",
            (t.charset == "GB18030" ? std::string("\x94\x39\xfc\x36") : std::string("?")) + ".TXT",
            "PLAIN.TXT",
        };
        auto r = run_vex({"l", "ARC"}, dir.path(), t.env);
        EXPECT_EQ(r.code, 0) << what << r.out;
        EXPECT_NE(r.out.find(gb(" 名字")), std::string::npos) << what << r.out;  // the program's text as stored
        for (const std::string& s : shown)
            EXPECT_NE(r.out.find("\n " + s + " "), std::string::npos) << what << " " << s << "\n" << r.out;

        r = run_vex({"v", "ARC"}, dir.path(), t.env);
        EXPECT_EQ(r.code, 0) << what << r.out;
        for (const std::string& s : shown)
            EXPECT_NE(r.out.find("\n SRC\\" + s + "\n"), std::string::npos) << what << " " << s << "\n" << r.out;

        r = run_vex({"t", "ARC"}, dir.path(), t.env);
        EXPECT_EQ(r.code, 0) << what << r.out;
        for (const std::string& s : shown)
            EXPECT_NE(r.out.find(std::string(gb("正在测试    ")) + "SRC\\" + s), std::string::npos)
                << what << " " << s << "\n" << r.out;

        // The files are created under their names as stored, whatever the terminal shows.
        const std::string out_dir = "OUT" + std::to_string(n++);
        r = run_vex({"x", "ARC", out_dir + "/"}, dir.path(), t.env);
        EXPECT_EQ(r.code, 0) << what << r.out;
        for (const std::string& s : shown)
            EXPECT_NE(r.out.find(std::string(gb("正在解压缩  ")) + out_dir + "\\SRC\\" + s), std::string::npos)
                << what << " " << s << "\n" << r.out;
        for (const Named& f : unicode_files)
            EXPECT_EQ(read_text(dir / (out_dir + "/SRC/" + f.name)), f.content) << what << " " << f.name;

        // Adding shows the names from the disk the same way.
        r = run_vex({"a", "-r", "NEW" + std::to_string(n), "SRC"}, dir.path(), t.env);
        EXPECT_EQ(r.code, 0) << what << r.out;
        for (const std::string& s : shown)
            EXPECT_NE(r.out.find("SRC\\" + s), std::string::npos) << what << " " << s << "\n" << r.out;
    }
    if (!skipped.empty())
        std::cout << "[ NOTE     ] GB terminals not tried:" << skipped << "\n";
}

// An archive written under DOS: names of GB2312 pairs and of code page 437 bytes, in both
// formats.
struct DosEntry {
    std::string stored;   // the bytes in the header
    std::string host;     // the name it stands for (UTF-8)
    std::string content;
};
const DosEntry dos_entries[] = {
    {"\xc4\xe3\xba\xc3.TXT", "你好.TXT", "gb2312 name"},
    {"DOS\\\x80\x81.TXT", "DOS/Çü.TXT", "code page 437 name"},
    {"\xca\xc0\xbd\xe7\\\x82\xb1.TXT", "世界/é▒.TXT", "both"},
};

ArchiveBuilder::File dos_file(const DosEntry& e) { return ArchiveBuilder::stored(e.stored, e.content); }

std::vector<uint8_t> dos_archive()
{
    ArchiveBuilder b;
    b.marker();
    b.main_header(0);
    for (const DosEntry& e : dos_entries)
        b.file(dos_file(e));
    return b.bytes;
}

std::string backslashed(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

bool contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle)
{
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

TEST(ShownNames, NamesStoredUnderDosAreShownMatchedAndCreatedInUtf8)
{
    ScratchDir dir;
    write_bytes(dir / "DOS.VEX", dos_archive());

    auto r = run_vex({"l", "DOS"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    for (const DosEntry& e : dos_entries) {
        std::string base = e.host.substr(e.host.rfind('/') + 1);
        EXPECT_NE(r.out.find("\n " + base + " "), std::string::npos) << e.host << r.out;
    }
    r = run_vex({"v", "DOS"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    for (const DosEntry& e : dos_entries)
        EXPECT_NE(r.out.find("\n " + backslashed(e.host) + "\n"), std::string::npos) << e.host << r.out;

    // The header checksums cover the stored bytes: nothing is reported damaged.
    r = run_vex({"t", "DOS"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find("文件头信息已被破坏"), std::string::npos) << r.out;
    for (const DosEntry& e : dos_entries)
        EXPECT_NE(r.out.find("正在测试    " + backslashed(e.host)), std::string::npos) << e.host << r.out;

    r = run_vex({"x", "DOS", "OUT/"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(tree(dir / "OUT"),
              (std::set<std::string>{"你好.TXT", "DOS/", "DOS/Çü.TXT", "世界/", "世界/é▒.TXT"}));
    for (const DosEntry& e : dos_entries) {
        EXPECT_EQ(read_text(dir / ("OUT/" + e.host)), e.content) << e.host;
        EXPECT_NE(r.out.find("正在解压缩  OUT\\" + backslashed(e.host)), std::string::npos) << e.host << r.out;
    }

    // Masks in UTF-8 select them.
    struct Mask {
        std::vector<std::string> args;
        std::string dest;
        std::set<std::string> made;
    };
    const Mask masks[] = {
        {{"x", "DOS", "你好.TXT", "M1/"}, "M1", {"你好.TXT"}},
        {{"x", "DOS", "dos/Çü.txt", "M2/"}, "M2", {"DOS/", "DOS/Çü.TXT"}},
        {{"e", "DOS", "世界\\*.*", "M3/"}, "M3", {"é▒.TXT"}},
    };
    for (const Mask& m : masks) {
        r = run_vex(m.args, dir.path());
        EXPECT_EQ(r.code, 0) << m.dest << r.out;
        EXPECT_EQ(tree(dir / m.dest), m.made) << m.dest << r.out;
    }

    // An update copies the entries it keeps with their stored bytes, headers and all.
    write_text(dir / "NEW.TXT", "new");
    r = run_vex({"a", "DOS", "NEW.TXT"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    auto updated = read_bytes(dir / "DOS.VEX");
    for (const DosEntry& e : dos_entries) {
        ArchiveBuilder block;
        block.file(dos_file(e));
        EXPECT_TRUE(contains(updated, block.bytes)) << e.host;
    }
    r = run_vex({"v", "DOS"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    for (const DosEntry& e : dos_entries)
        EXPECT_NE(r.out.find("\n " + backslashed(e.host) + "\n"), std::string::npos) << e.host << r.out;
    EXPECT_NE(r.out.find("\n NEW.TXT\n"), std::string::npos) << r.out;
}

TEST(ShownNames, OldFormatNamesStoredUnderDos)
{
    ScratchDir dir;
    ArchiveBuilder b;
    b.old_main(0);
    b.old_file("\xb2\xe2\xca\xd4.TXT", "old gb2312");
    b.old_file("\x9b\x9c.TXT", "old code page 437");
    write_bytes(dir / "OLD.VEX", b.bytes);
    auto r = run_vex({"l", "OLD"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("\n 测试.TXT "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n ¢£.TXT "), std::string::npos) << r.out;
    r = run_vex({"e", "OLD", "测试.TXT", "OUT/"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(tree(dir / "OUT"), (std::set<std::string>{"测试.TXT"}));
    EXPECT_EQ(read_text(dir / "OUT/测试.TXT"), "old gb2312");
}

// A header whose checksum fails is reported under the name it stands for.
TEST(ShownNames, DamagedHeaderIsReportedUnderTheShownName)
{
    ScratchDir dir;
    ArchiveBuilder b;
    b.marker();
    b.main_header(0);
    auto f = ArchiveBuilder::stored("\xb2\xe2.TXT", "damaged");
    f.wrong_crc = true;
    b.file(f);
    write_bytes(dir / "BAD.VEX", b.bytes);
    auto r = run_vex({"t", "BAD"}, dir.path());
    EXPECT_NE(r.out.find("测.TXT: 文件头信息已被破坏"), std::string::npos) << r.out;
}

// Names put into lines of the program's own text: the password prompt and the line of an
// archive that is none.
TEST(ShownNames, NamesInPromptsAndErrorLines)
{
    ScratchDir dir;
    ArchiveBuilder b;
    b.marker();
    b.main_header(0);
    for (const std::string& name : {std::string("你好.TXT"), std::string("\xca\xc0\xbd\xe7.TXT")}) {
        auto f = ArchiveBuilder::stored(name, "secret");
        CipherState cs;
        SetPasswordKeys(cs, "key");
        OldCipher(cs, f.data.data(), f.data.size(), 2);
        f.unp_ver = 15;
        f.flags |= 0x04;
        b.file(f);
    }
    write_bytes(dir / "PW.VEX", b.bytes);
    auto r = run_vex({"x", "PW", "OUT/"}, dir.path(), {}, "key\n是");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find(" 请输入密码    for 你好.TXT: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("世界.TXT - 您使用正确的密码了吗 ?"), std::string::npos) << r.out;
    EXPECT_EQ(read_text(dir / "OUT/世界.TXT"), "secret");

    for (const char* name : {"坏的", "100%"}) {
        write_text(dir / (std::string(name) + ".VEX"), "this is not an archive at all");
        write_text(dir / "A.TXT", "a");
        r = run_vex({"a", name, "A.TXT"}, dir.path());
        EXPECT_EQ(r.code, 2) << name << r.out;
        EXPECT_NE(r.out.find(std::string("错误压缩包  ") + name + ".VEX"), std::string::npos) << name << r.out;
    }
}

} // namespace
