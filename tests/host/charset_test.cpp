// The built-in GB2312 table against the C library's converter: every pair, every
// character, and the handling of bytes that begin no character.
#include "host/host.h"
#include "host/screen.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <langinfo.h>
#include <iconv.h>
#include <string>

namespace {

// The C library's UTF-8 to GB2312 conversion, a `?` for each byte it cannot take.
std::string library_to_gb2312(const std::string& in)
{
    iconv_t cd = iconv_open("GB2312", "UTF-8");
    if (cd == iconv_t(-1))
        return "";
    std::string out(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    char* dst = out.data();
    size_t room = out.size();
    while (left > 0) {
        if (iconv(cd, &src, &left, &dst, &room) == size_t(-1)) {
            *dst++ = '?';
            room--;
            src++;
            left--;
        }
    }
    iconv_close(cd);
    out.resize(out.size() - room);
    return out;
}

std::string utf8_of(char32_t c)
{
    std::string s;
    append_utf8(s, c);
    return s;
}

bool have_library_converter()
{
    iconv_t cd = iconv_open("GB2312", "UTF-8");
    if (cd == iconv_t(-1))
        return false;
    iconv_close(cd);
    return true;
}

} // namespace

TEST(Charset, EveryPairConvertsAsTheLibraryDoes)
{
    if (!have_library_converter())
        GTEST_SKIP() << "the C library has no GB2312 converter here";
    iconv_t cd = iconv_open("UTF-8", "GB2312");
    for (int lead = 0xA1; lead <= 0xF7; lead++)
        for (int trail = 0xA1; trail <= 0xFE; trail++) {
            char in[2] = {char(lead), char(trail)};
            char out[8];
            char* src = in;
            size_t left = 2;
            char* dst = out;
            size_t room = sizeof out;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            std::string pair(in, 2);
            std::string ours = gb2312_to_utf8(pair);
            if (iconv(cd, &src, &left, &dst, &room) != size_t(-1)) {
                std::string theirs(out, sizeof out - room);
                ASSERT_EQ(ours, theirs) << std::hex << lead << " " << trail;
                ASSERT_EQ(utf8_to_gb2312(theirs), pair) << std::hex << lead << " " << trail;
            } else {
                // No character: each byte is shown by itself.
                ASSERT_NE(ours.size(), 0u);
            }
        }
    iconv_close(cd);
}

TEST(Charset, EveryCharacterAndEveryBadByteAsTheLibrary)
{
    if (!have_library_converter())
        GTEST_SKIP() << "the C library has no GB2312 converter here";
    std::string all;
    // Every character of the first plane, the tag characters, and a spread of the rest.
    for (char32_t c = 1; c < 0x110000; c += c < 0x10000 || (c >= 0xE0000 && c < 0xE0080) ? 1 : 251) {
        if (c >= 0xD800 && c < 0xE000)
            continue;
        all += utf8_of(c);
    }
    ASSERT_EQ(utf8_to_gb2312(all), library_to_gb2312(all));
    const std::string bad[] = {
        "\xE4\xB8",               // a character cut at the end
        "\xE4\xB8" "A\xE4\xB8\xAD", // cut in the middle, then a whole one
        "\xC0\xAF", "\xE0\x80\xAF", // overlong forms
        "\xED\xA0\x80",           // a surrogate
        "\xF4\x90\x80\x80",       // past U+10FFFF
        "\xF8\x88\x80\x80\x80", "\xFF\xFE", "\x80\xBF",
        "\xB0\xA1",               // GB2312 bytes as they are
        "\xF0\x9F\x98\x80 smile", // a character GB2312 lacks
        "\xF3\xA0\x80\x81tag",    // a tag character
    };
    for (const std::string& s : bad)
        EXPECT_EQ(utf8_to_gb2312(s), library_to_gb2312(s)) << s;
}

// The locales that the console takes as surely not GB without loading them, against the
// settings of the environment: the first set of LC_ALL, LC_CTYPE, LANG counts, and only no
// name, C, POSIX or a UTF-8 codeset rules GB out. Every name it rules out loads, when it
// loads at all, as a locale of another character set than GB's.
TEST(Charset, LocaleNamesThatRuleOutAGbTerminal)
{
    struct Case {
        const char* lc_all;
        const char* lc_ctype;
        const char* lang;
        bool rules_out;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, true},
        {"", "", "", true},
        {nullptr, nullptr, "C", true},
        {nullptr, nullptr, "POSIX", true},
        {nullptr, nullptr, "C.UTF-8", true},
        {nullptr, nullptr, "en_US.utf8", true},
        {nullptr, nullptr, "de_DE.UTF-8@euro", true},
        {nullptr, nullptr, "zh_CN.Utf_8", true},
        {nullptr, nullptr, "zh_CN.GB2312", false},
        {nullptr, nullptr, "zh_CN.GBK", false},
        {nullptr, nullptr, "zh_CN.gb18030", false},
        {nullptr, nullptr, "zh_CN", false},
        {nullptr, nullptr, "chinese", false},
        {nullptr, nullptr, "en_US.ISO-8859-1", false},
        {nullptr, nullptr, "zh_CN.UTF-16", false},
        {nullptr, nullptr, "zh_CN.utf8x", false},
        {"C", nullptr, "zh_CN.GB2312", true},
        {"zh_CN.GB2312", "C.UTF-8", "C", false},
        {"", "zh_CN.GB18030", "C.UTF-8", false},
        {"", "C.UTF-8", "zh_CN.GB18030", true},
        {nullptr, "", "zh_CN.GBK", false},
    };
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::string saved[3];
    bool had[3];
    for (int i = 0; i < 3; i++) {
        const char* v = getenv(names[i]);
        had[i] = v != nullptr;
        saved[i] = v ? v : "";
    }
    for (const Case& c : cases) {
        const char* values[] = {c.lc_all, c.lc_ctype, c.lang};
        for (int i = 0; i < 3; i++) {
            if (values[i])
                setenv(names[i], values[i], 1);
            else
                unsetenv(names[i]);
        }
        EXPECT_EQ(host_locale_name_rules_out_gb(), c.rules_out)
            << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " " << (c.lang ? c.lang : "-");
        if (c.rules_out) {
            // Where the locale is installed, the library loads it with another codeset.
            if (setlocale(LC_CTYPE, "")) {
                std::string cs = nl_langinfo(CODESET);
                EXPECT_EQ(cs.find("GB"), std::string::npos) << cs;
            }
            setlocale(LC_CTYPE, "C");
        }
    }
    for (int i = 0; i < 3; i++) {
        if (had[i])
            setenv(names[i], saved[i].c_str(), 1);
        else
            unsetenv(names[i]);
    }
}
