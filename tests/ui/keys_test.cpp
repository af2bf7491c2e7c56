// Terminal input decoding: escape sequences to the PC's key codes, UTF-8 to GB2312 codes,
// SGR mouse reports, and the key queue's folding of line ends.
#include "host/keyboard.h"
#include "host/state.h"
#include "ui/toolkit.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// One table row. The bytes go through decode_all to their end and codes is the complete expected
// list in order, so an empty list means the bytes must be consumed without giving a key.
struct KeyCase {
    const char* name;
    std::string bytes;
    std::vector<int> codes;
};

// Runs the decoder over the bytes until they are used up, moving on each time by the count it
// reports. The last argument true says that no more bytes will come, so a lone ESC is settled at
// once and INPUT_INCOMPLETE is never a right answer here. Only key codes are collected.
std::vector<int> decode_all(const std::string& bytes)
{
    std::vector<int> out;
    size_t i = 0;
    while (i < bytes.size()) {
        DecodedInput d = decode_terminal_input(reinterpret_cast<const uint8_t*>(bytes.data()) + i, bytes.size() - i, true);
        EXPECT_NE(d.kind, INPUT_INCOMPLETE);
        EXPECT_GT(d.used, 0);
        // A failed EXPECT does not end the test, so without this break a count of 0 would repeat
        // the same bytes forever.
        if (d.used <= 0)
            break;
        // One step can give no code (a dropped character) or several: the three UTF-8 bytes e6 98
        // af give the two codes 0xCA and 0xC7.
        for (int k = 0; k < d.count; k++)
            out.push_back(d.codes[k]);
        i += size_t(d.used);
    }
    return out;
}

TEST(KeyDecoding, SequencesGiveThePcCodes)
{
    // F1 to F10 run in blocks of ten: plain from 559, Shift from 584, Ctrl from 594, Alt from 604,
    // so Alt-F5 is 604 + 4 = 608. F11 and F12 lie outside them at 633 and 634. Some literals are
    // split, as in "\x1b" "c", because a hex escape takes in every hex digit that follows it, and
    // c, d, 0 and 1 are such digits.
    const KeyCase cases[] = {
        // Plain keys.
        {"letter", "a", {'a'}},
        {"enter (CR)", "\r", {13}},
        {"tab", "\t", {9}},
        {"backspace (DEL)", "\x7f", {8}},
        {"ctrl-h", "\x08", {8}},
        {"ctrl-c", "\x03", {3}},
        {"ctrl-backslash", "\x1c", {28}},
        {"lone esc", "\x1b", {27}},
        {"two escs", "\x1b\x1b", {27, 27}},
        // Cursor keys, CSI and SS3 forms.
        {"up", "\x1b[A", {572}},
        {"down", "\x1b[B", {580}},
        {"right", "\x1b[C", {577}},
        {"left", "\x1b[D", {575}},
        {"up ss3", "\x1bOA", {572}},
        {"left ss3", "\x1bOD", {575}},
        {"home", "\x1b[H", {571}},
        {"end", "\x1b[F", {579}},
        {"home ss3", "\x1bOH", {571}},
        {"home vt", "\x1b[1~", {571}},
        {"end vt", "\x1b[4~", {579}},
        {"home rxvt", "\x1b[7~", {571}},
        {"end rxvt", "\x1b[8~", {579}},
        {"ins", "\x1b[2~", {582}},
        {"del", "\x1b[3~", {583}},
        {"pgup", "\x1b[5~", {573}},
        {"pgdn", "\x1b[6~", {581}},
        {"shift-tab", "\x1b[Z", {515}},
        // Shift with a cursor key is the plain key on the PC.
        {"shift-up", "\x1b[1;2A", {572}},
        // Ctrl forms.
        {"ctrl-left", "\x1b[1;5D", {615}},
        {"ctrl-right", "\x1b[1;5C", {616}},
        {"ctrl-home", "\x1b[1;5H", {619}},
        {"ctrl-end", "\x1b[1;5F", {617}},
        {"ctrl-pgup", "\x1b[5;5~", {632}},
        {"ctrl-pgdn", "\x1b[6;5~", {618}},
        {"ctrl-up", "\x1b[1;5A", {641}},
        {"ctrl-left rxvt", "\x1bOd", {615}},
        {"ctrl-pgup rxvt", "\x1b[5^", {632}},
        // Alt forms of cursor keys.
        {"alt-up", "\x1b[1;3A", {652}},
        // Function keys.
        {"f1", "\x1bOP", {559}},
        {"f2", "\x1bOQ", {560}},
        {"f3", "\x1bOR", {561}},
        {"f4", "\x1bOS", {562}},
        {"f1 vt", "\x1b[11~", {559}},
        {"f5", "\x1b[15~", {563}},
        {"f6", "\x1b[17~", {564}},
        {"f7", "\x1b[18~", {565}},
        {"f8", "\x1b[19~", {566}},
        {"f9", "\x1b[20~", {567}},
        {"f10", "\x1b[21~", {568}},
        {"f11", "\x1b[23~", {633}},
        {"f12", "\x1b[24~", {634}},
        {"f1 linux", "\x1b[[A", {559}},
        {"f5 linux", "\x1b[[E", {563}},
        {"shift-f1", "\x1b[1;2P", {584}},
        {"shift-f4", "\x1b[1;2S", {587}},
        {"shift-f5", "\x1b[15;2~", {588}},
        {"shift-f10", "\x1b[21;2~", {593}},
        {"ctrl-f1", "\x1b[1;5P", {594}},
        {"ctrl-f10", "\x1b[21;5~", {603}},
        {"alt-f1", "\x1b[1;3P", {604}},
        {"alt-f3", "\x1b[1;3R", {606}},
        {"alt-f5", "\x1b[15;3~", {608}},
        {"alt-f10", "\x1b[21;3~", {613}},
        // Alt with letters and digits: ESC first.
        {"alt-j", "\x1bj", {536}},
        {"alt-J", "\x1bJ", {536}},
        {"alt-c", "\x1b" "c", {546}},
        {"alt-d", "\x1b" "d", {532}},
        {"alt-m", "\x1bm", {550}},
        {"alt-p", "\x1bp", {525}},
        {"alt-s", "\x1bs", {531}},
        {"alt-w", "\x1bw", {517}},
        {"alt-x", "\x1bx", {545}},
        {"alt-1", "\x1b" "1", {620}},
        {"alt-0", "\x1b" "0", {629}},
        {"alt-O (not a cut SS3)", "\x1bO", {524}},
        {"alt-[ (not a cut CSI)", "\x1b[", {526}},
        // Typed UTF-8: GB2312 codes, lead byte first.
        {"chinese yes", "\xe6\x98\xaf", {0xCA, 0xC7}},
        {"chinese no", "\xe4\xb8\x8d", {0xB2, 0xBB}},
        {"full-width letter", "\xef\xbc\xa1", {0xA3, 0xC1}},
        // Raw GB2312 from a terminal in a GB locale passes as it is.
        {"raw gb2312", "\xca\xc7", {0xCA, 0xC7}},
        // A character GB2312 lacks is dropped.
        {"emoji", "\xf0\x9f\x98\x80", {}},
        // Sequences of no use are consumed without a key.
        {"focus in", "\x1b[I", {}},
        {"private mode report", "\x1b[?1;2c", {}},
        {"unknown tilde", "\x1b[99~", {}},
        // Several keys in one burst.
        {"burst", "y\x1b[C\r", {'y', 577, 13}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_all(c.bytes), c.codes) << c.name;
}

TEST(KeyDecoding, UnfinishedSequencesWaitForTheirEnd)
{
    // Each entry could still grow into a longer sequence, so with the last argument false the
    // decoder must ask for more. Three of them, ESC alone, ESC [ and ESC O, are also keys in their
    // own right and give 27, 526 and 524 in the table above once the input is given up on.
    const char* partial[] = {"\x1b", "\x1b[", "\x1b[1;5", "\x1bO", "\x1b[<0;10", "\xe6\x98", "\xca"};
    for (const char* p : partial) {
        std::string s = p;
        DecodedInput d = decode_terminal_input(reinterpret_cast<const uint8_t*>(s.data()), s.size(), false);
        EXPECT_EQ(d.kind, INPUT_INCOMPLETE) << testing::PrintToString(s);
    }
    // Given up on: the bytes become keys, ESC first.
    std::string cut = "\x1b[1;5";
    // Only the ESC is used of the five bytes. The other four stay with the caller for the next
    // calls, unlike a bare ESC [, which is taken whole as Alt-[.
    DecodedInput d = decode_terminal_input(reinterpret_cast<const uint8_t*>(cut.data()), cut.size(), true);
    EXPECT_EQ(d.kind, INPUT_KEYS);
    EXPECT_EQ(d.used, 1);
    EXPECT_EQ(d.codes[0], 27);
}

TEST(KeyDecoding, SgrMouseReports)
{
    // Columns and rows count from 0 here but from 1 in the report, so 30;14 becomes column 29, row
    // 13. Each row of the table sets exactly one of the four flags.
    struct MouseCase {
        const char* bytes;
        int button, column, row;
        bool press, release, motion, wheel;
    };
    // The final M or m tells a press from a release. The first number holds the button in its low
    // bits, with 32 added for motion and 64 for the wheel: 35 is 32 + 3, motion with button 3,
    // which means that no button is down.
    const MouseCase cases[] = {
        {"\x1b[<0;1;1M", 0, 0, 0, true, false, false, false},
        {"\x1b[<0;30;14m", 0, 29, 13, false, true, false, false},
        {"\x1b[<2;80;25M", 2, 79, 24, true, false, false, false},
        {"\x1b[<1;5;6M", 1, 4, 5, true, false, false, false},
        {"\x1b[<32;7;8M", 0, 6, 7, false, false, true, false},
        {"\x1b[<35;7;8M", 3, 6, 7, false, false, true, false},
        {"\x1b[<64;7;8M", 0, 6, 7, false, false, false, true},
    };
    for (const auto& c : cases) {
        std::string s = c.bytes;
        // The last argument is false, so a finished report must be recognised without waiting for
        // more input.
        DecodedInput d = decode_terminal_input(reinterpret_cast<const uint8_t*>(s.data()), s.size(), false);
        // ASSERT ends the test here because the mouse fields mean nothing for another kind. The +
        // 1 skips the ESC, so that a failure message does not send a live sequence to the
        // terminal.
        ASSERT_EQ(d.kind, INPUT_MOUSE) << c.bytes + 1;
        EXPECT_EQ(d.used, int(s.size()));
        EXPECT_EQ(d.mouse.button, c.button) << c.bytes + 1;
        EXPECT_EQ(d.mouse.column, c.column) << c.bytes + 1;
        EXPECT_EQ(d.mouse.row, c.row) << c.bytes + 1;
        EXPECT_EQ(d.mouse.press, c.press) << c.bytes + 1;
        EXPECT_EQ(d.mouse.release, c.release) << c.bytes + 1;
        EXPECT_EQ(d.mouse.motion, c.motion) << c.bytes + 1;
        EXPECT_EQ(d.mouse.wheel, c.wheel) << c.bytes + 1;
    }
}

// The host state outlives a single test, so it is reset on both sides: before, to start with an
// empty queue, and after, to leave nothing for the next test. The fake keyboard makes the pushed
// bytes the input.
class KeyQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_host_state();
        host_keyboard_fake(true);
    }
    void TearDown() override { reset_host_state(); }
    // Drains the queue up to -1, which host_read_key gives when the pushed input has run out.
    std::vector<int> read_all()
    {
        std::vector<int> out;
        for (int k; (k = host_read_key()) != -1;)
            out.push_back(k);
        return out;
    }
};

TEST_F(KeyQueue, LineEndsFoldIntoOneEnter)
{
    // CR LF counts as one Enter and a lone LF as another, but CR CR stays two, so folding must
    // join only an LF that directly follows a CR.
    std::string in = "a\r\nb\nc\r\rd";
    host_push_input(in.data(), int(in.size()));
    EXPECT_EQ(read_all(), (std::vector<int>{'a', 13, 'b', 13, 'c', 13, 13, 'd'}));
}

TEST_F(KeyQueue, MouseReportsGoToTheMouseStateNotTheKeys)
{
    // Left press, the key x, left release, right press. The order matters, since the calls below
    // take the reports one at a time.
    std::string in = "\x1b[<0;11;3Mx\x1b[<0;12;3m\x1b[<2;2;2M";
    host_push_input(in.data(), int(in.size()));
    // The wait for a key stops at the press so that the button can be seen down.
    EXPECT_FALSE(host_key_waiting(0));
    // A reference to the live state, so the checks after each later poll see the new values
    // through it.
    HostMouseState& m = host_mouse_state();
    // The buttons are a bit mask: left is 1 and right is 2. The counters below are indexed
    // instead, left 0 and right 1.
    EXPECT_EQ(m.buttons, 1);
    EXPECT_EQ(m.column, 10);
    EXPECT_EQ(m.row, 2);
    // The press is already taken, so this second wait gets as far as the x.
    EXPECT_TRUE(host_key_waiting(0));
    EXPECT_EQ(host_read_key(), 'x');
    EXPECT_EQ(host_poll_input(0), 2);  // the release
    EXPECT_EQ(m.buttons, 0);
    EXPECT_EQ(host_poll_input(0), 2);  // the right button
    EXPECT_EQ(m.buttons, 2);
    EXPECT_EQ(m.presses[0], 1);
    EXPECT_EQ(m.presses[1], 1);
    EXPECT_EQ(m.releases[0], 1);
    // The release was reported at column 12, which is 11 from 0. It must still be readable after
    // the right press at another place.
    EXPECT_EQ(m.release_column[0], 11);
    EXPECT_EQ(host_read_key(), -1);
}

TEST_F(KeyQueue, KeyCodesAndTrailBytes)
{
    // A code pushed directly and bytes pushed afterwards must come out in the order they went in.
    host_push_key_code(KEY_F1);
    std::string yes = "\xe6\x98\xaf";
    host_push_input(yes.data(), int(yes.size()));
    EXPECT_EQ(host_read_key(), KEY_F1);
    EXPECT_EQ(host_read_key(), 0xCA);
    // Called after the lead byte 0xCA has been read, it takes the waiting 0xC7 away, so that half
    // a character is not read as a key of its own.
    drop_trail_byte();
    EXPECT_EQ(host_read_key(), -1);
    EXPECT_TRUE(host_input_at_end());
}

TEST(UpperKey, OnlyAsciiLettersChange)
{
    EXPECT_EQ(upper_key('a'), 'A');
    EXPECT_EQ(upper_key('z'), 'Z');
    EXPECT_EQ(upper_key('A'), 'A');
    EXPECT_EQ(upper_key('1'), '1');
    // Bytes above ASCII can be halves of a GB2312 pair, so changing their case would turn the pair
    // into another character.
    EXPECT_EQ(upper_key(0xE0), 0xE0);
    EXPECT_EQ(upper_key(0xCA), 0xCA);
    EXPECT_EQ(upper_key(KEY_ALT_J), KEY_ALT_J);
    // Codes beyond the byte range must not be moved by the 32 that separates small letters from
    // capitals, or one key would become another.
    EXPECT_EQ(upper_key(KEY_F1 + 32), KEY_F1 + 32);
}

} // namespace
