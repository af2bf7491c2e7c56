// Names as host text: what counts as UTF-8, the host name of a name stored under DOS, the
// GB2312 form of a name in the cell buffer, and the columns a name takes on the terminal.
#include "host/host.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HostNames, WellFormedUtf8)
{
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"PLAIN.TXT", true},
        {"caf\xc3\xa9.txt", true},                      // é
        {"\xe4\xbd\xa0\xe5\xa5\xbd.TXT", true},         // 你好
        {"\xf0\x9f\x98\x80.TXT", true},                 // 😀
        {"\xef\xbf\xbd", true},                         // U+FFFD
        {"\xf4\x8f\xbf\xbf", true},                     // U+10FFFF
        {"\xc2\x9b", true},                             // a C1 control is still UTF-8
        {"\xc4\xe3\xba\xc3.TXT", false},                // 你好 in GB2312
        {"\x80\x81.TXT", false},                        // code page 437 Çü
        {"\xc0\xaf", false},                            // overlong '/'
        {"\xe0\x80\xaf", false},                        // overlong '/'
        {"\xf0\x80\x80\xaf", false},                    // overlong '/'
        {"\xed\xa0\x80", false},                        // a surrogate
        {"\xf4\x90\x80\x80", false},                    // above U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"\xe4\xbd", false},                            // cut short
        {"\xe4\xbd" "A", false},
        {"\xbd", false},                                // a lone continuation byte
        {"\xff", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(valid_utf8(c.text), c.valid) << c.text;
}

TEST(HostNames, StoredNamesThatAreNoUtf8AreTakenAsGb2312AndCodePage437)
{
    struct Case {
        std::string stored, host;
    };
    const Case cases[] = {
        {"README.TXT", "README.TXT"},
        {"DIR\\caf\xc3\xa9.txt", "DIR\\café.txt"},              // UTF-8 stays as it is
        {"\xf0\x9f\x98\x80.TXT", "😀.TXT"},
        {"\xc4\xe3\xba\xc3.TXT", "你好.TXT"},                   // GB2312 pairs
        {"DOS\\\xca\xc0\xbd\xe7", "DOS\\世界"},
        {"\x80\x81\x82.TXT", "Çüé.TXT"},                        // code page 437
        {"\xc4\xe3\x80.TXT", "你Ç.TXT"},                        // both in one name
        {"\xb0\x41.TXT", "░A.TXT"},                             // a lead byte without its trail
        {"A\x1b" "B\xc4\xe3", std::string("A\x1b") + "B你"},    // controls stay for the glyphs
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host_name_of_stored(c.stored), c.host) << c.stored;
        EXPECT_TRUE(valid_utf8(host_name_of_stored(c.stored))) << c.stored;
    }
}

TEST(HostNames, CellBufferShowsNamesInGb2312WithQuestionMarks)
{
    struct Case {
        std::string text, cells;
    };
    const Case cases[] = {
        {"PLAIN.TXT", "PLAIN.TXT"},
        {"你好世界.TXT", "\xc4\xe3\xba\xc3\xca\xc0\xbd\xe7.TXT"},
        {"café.txt", "caf\xa8\xa6.txt"},       // pinyin é is in GB2312
        {"😀.TXT", "?.TXT"},                    // one ? for the whole character
        {"Ærø.txt", "?r?.txt"},
        {"a←b", "a\xa1\xfb" "b"},
        {std::string("A\x1b") + "你", std::string("A\x1b") + "\xc4\xe3"},
        // Bytes that are no UTF-8 (a host name in another character set) stay as they are.
        {"\xc4\xe3\xba\xc3", "\xc4\xe3\xba\xc3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gb2312_shown(c.text), c.cells) << c.text;
}

TEST(HostNames, ColumnsOfANameOnTheTerminal)
{
    struct Case {
        std::string text;
        size_t columns;
    };
    const Case cases[] = {
        {"PLAIN.TXT", 9},   {"你好世界.TXT", 12}, {"café.txt", 8},
        {"😀.TXT", 6},      {"Ærø", 3},           {"\xc4\xe3\xba\xc3", 4},  // no UTF-8: its bytes
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host_text_columns(c.text), c.columns) << c.text;
}

} // namespace
