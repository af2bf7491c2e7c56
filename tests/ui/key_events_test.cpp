// Key events of the kitty keyboard protocol: every key form gives the code the terminal's
// plain forms give, releases give nothing, the Alt keys' presses and releases set the held
// Alt state, and broken sequences never hang or crash.
#include "host/keyboard.h"
#include "host/state.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Decoded {
    std::vector<int> codes;
    int left_alt = -1, right_alt = -1;  // the last report of each
    bool interrupt = false;
};

Decoded decode_events(const std::string& bytes, bool key_events = true)
{
    Decoded out;
    size_t i = 0;
    while (i < bytes.size()) {
        DecodedInput d =
            decode_terminal_input(reinterpret_cast<const uint8_t*>(bytes.data()) + i, bytes.size() - i, true, key_events);
        EXPECT_NE(d.kind, INPUT_INCOMPLETE);
        EXPECT_GT(d.used, 0);
        EXPECT_LE(size_t(d.used), bytes.size() - i);
        if (d.used <= 0)
            break;
        for (int k = 0; k < d.count; k++)
            out.codes.push_back(d.codes[k]);
        if (d.left_alt >= 0)
            out.left_alt = d.left_alt;
        if (d.right_alt >= 0)
            out.right_alt = d.right_alt;
        out.interrupt = out.interrupt || d.interrupt;
        i += size_t(d.used);
    }
    return out;
}

struct EventCase {
    const char* name;
    std::string bytes;
    std::vector<int> codes;
};

TEST(KeyEvents, EveryKeyFormGivesThePcCode)
{
    const EventCase cases[] = {
        // Keys with codes of their own.
        {"enter", "\x1b[13u", {13}},
        {"enter with text field", "\x1b[13;;13u", {13}},
        {"esc", "\x1b[27u", {27}},
        {"tab", "\x1b[9u", {9}},
        {"shift-tab", "\x1b[9;2u", {515}},
        {"backspace", "\x1b[127u", {8}},
        {"alt-backspace", "\x1b[127;3u", {500 + 0x0E}},
        {"alt-enter", "\x1b[13;3u", {500 + 0x1C}},
        {"ctrl-enter is code 10", "\x1b[13;5u", {10}},
        // Typed text: the associated text, else the key (shifted with Shift).
        {"letter with text", "\x1b[97;;97u", {'a'}},
        {"letter without text", "\x1b[97u", {'a'}},
        {"shift letter with text", "\x1b[97:65;2;65u", {'A'}},
        {"shift letter, shifted key only", "\x1b[97:65;2u", {'A'}},
        {"shift letter, nothing else", "\x1b[97;2u", {'A'}},
        {"shift digit, shifted key", "\x1b[49:33;2u", {'!'}},
        {"plus from its text", "\x1b[61:43;2;43u", {'+'}},
        {"space", "\x1b[32;;32u", {' '}},
        {"caps lock on", "\x1b[97;65;65u", {'A'}},
        {"chinese text", "\x1b[26159;;26159u", {0xCA, 0xC7}},
        {"two characters of text", "\x1b[97;;26159:19981u", {0xCA, 0xC7, 0xB2, 0xBB}},
        {"text GB2312 lacks", "\x1b[128512;;128512u", {}},
        // Ctrl with letters and the other control keys.
        {"ctrl-a", "\x1b[97;5u", {1}},
        {"ctrl-shift-a", "\x1b[97:65;6u", {1}},
        {"ctrl-j is code 10", "\x1b[106;5u", {10}},
        {"ctrl-z", "\x1b[122;5u", {26}},
        {"ctrl-backslash", "\x1b[92;5u", {28}},
        {"ctrl-]", "\x1b[93;5u", {29}},
        {"ctrl-space", "\x1b[32;5u", {0}},
        {"ctrl-with num lock", "\x1b[122;133u", {26}},
        // Alt with letters, digits and punctuation.
        {"alt-j", "\x1b[106;3u", {536}},
        {"alt-shift-j", "\x1b[106:74;4u", {536}},
        {"alt-c", "\x1b[99;3u", {546}},
        {"alt-1", "\x1b[49;3u", {620}},
        {"alt-0", "\x1b[48;3u", {629}},
        {"alt-minus", "\x1b[45;3u", {500 + 0x82}},
        {"meta-d", "\x1b[100;33u", {532}},
        {"alt with a key of no Alt form", "\x1b[33;3u", {27, '!'}},
        // Functional keys: cursor keys, the editing block, F1 .. F12.
        {"up", "\x1b[A", {572}},
        {"up with press event", "\x1b[1;1:1A", {572}},
        {"ctrl-left", "\x1b[1;5D", {615}},
        {"alt-up", "\x1b[1;3A", {652}},
        {"home", "\x1b[H", {571}},
        {"ctrl-end", "\x1b[1;5F", {617}},
        {"ins", "\x1b[2~", {582}},
        {"del", "\x1b[3~", {583}},
        {"ctrl-pgup", "\x1b[5;5~", {632}},
        {"pgdn", "\x1b[6~", {581}},
        {"f1", "\x1b[P", {559}},
        {"f1 with 1", "\x1b[1P", {559}},
        {"f2", "\x1b[Q", {560}},
        {"f3", "\x1b[13~", {561}},
        {"f4", "\x1b[S", {562}},
        {"f5", "\x1b[15~", {563}},
        {"f10", "\x1b[21~", {568}},
        {"f11", "\x1b[23~", {633}},
        {"f12", "\x1b[24~", {634}},
        {"shift-f4", "\x1b[1;2S", {587}},
        {"shift-f5", "\x1b[15;2~", {588}},
        {"ctrl-f1", "\x1b[1;5P", {594}},
        {"ctrl-f10", "\x1b[21;5~", {603}},
        {"alt-f1", "\x1b[1;3P", {604}},
        {"alt-f3", "\x1b[13;3~", {606}},
        {"alt-f9", "\x1b[20;3~", {612}},
        {"alt-f10 repeated", "\x1b[21;3:2~", {613}},
        {"super is not alt", "\x1b[15;9~", {563}},
        // The keypad.
        {"keypad plus", "\x1b[57413;;43u", {'+'}},
        {"keypad minus", "\x1b[57412u", {'-'}},
        {"keypad star", "\x1b[57411u", {'*'}},
        {"keypad 7", "\x1b[57406u", {'7'}},
        {"keypad enter", "\x1b[57414u", {13}},
        {"keypad up", "\x1b[57419u", {572}},
        {"keypad delete", "\x1b[57426u", {583}},
        {"keypad begin", "\x1b[57427u", {}},
        // Repeats act as presses; releases give nothing.
        {"letter repeated", "\x1b[97;1:2;97u", {'a'}},
        {"letter released", "\x1b[97;1:3u", {}},
        {"f2 released", "\x1b[12;1:3~", {}},
        {"up released", "\x1b[1;1:3A", {}},
        {"press then release", "\x1b[100;1;100u\x1b[100;1:3u", {'d'}},
        // Keys of no use: modifiers, locks, media keys, F13 and beyond.
        {"left shift", "\x1b[57441;2u", {}},
        {"caps lock", "\x1b[57358u", {}},
        {"f13", "\x1b[57376u", {}},
        {"play", "\x1b[57428u", {}},
        // What terminals send besides key events still decodes as before.
        {"plain text (input method)", "\xe6\x98\xaf", {0xCA, 0xC7}},
        {"plain letter", "x", {'x'}},
        {"mouse report", "\x1b[<0;1;1M", {}},
        {"focus in", "\x1b[I", {}},
        {"focus out", "\x1b[O", {}},
        {"query answer", "\x1b[?31u", {}},
        {"device attributes", "\x1b[?62;22c", {}},
        {"paste bracket", "\x1b[200~", {}},
        // Malformed key events: consumed whole, nothing or the plain key.
        {"empty fields", "\x1b[;;u", {}},
        {"huge key code", "\x1b[99999999999999999999u", {}},
        {"huge modifiers", "\x1b[97;99999999999u", {'a'}},
        {"unknown event type", "\x1b[97;1:9u", {'a'}},
        {"many parts", "\x1b[97:1:2:3:4:5:6:7:8:9:10;1:1:1:1;97:98:99:100:101:102:103:104:105:106u",
         {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}},
        {"many fields", "\x1b[97;1;97;1;1;1;1u", {'a'}},
        {"control code as key", "\x1b[3u", {}},
        {"surrogate as text", "\x1b[97;;55296u", {}},
        {"beyond unicode as text", "\x1b[97;;1114112u", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_events(c.bytes).codes, c.codes) << c.name;
}

TEST(KeyEvents, CtrlCIsTheBreakAndAltKeysAreHeldState)
{
    EXPECT_TRUE(decode_events("\x1b[99;5u").interrupt);
    EXPECT_TRUE(decode_events("\x1b[99;5:2u").interrupt);
    EXPECT_FALSE(decode_events("\x1b[99;5:3u").interrupt);
    EXPECT_FALSE(decode_events("\x1b[99;;99u").interrupt);

    struct AltCase {
        const char* name;
        std::string bytes;
        int left, right;  // last reports, -1 none
    } cases[] = {
        {"left alt down", "\x1b[57443;3u", 1, -1},
        {"left alt repeat", "\x1b[57443;3:2u", 1, -1},
        {"left alt up", "\x1b[57443;1:3u", 0, -1},
        {"right alt down", "\x1b[57449;3u", -1, 1},
        {"right alt up", "\x1b[57449;1:3u", -1, 0},
        {"left meta", "\x1b[57446;33u", 1, -1},
        {"right meta up", "\x1b[57452;1:3u", -1, 0},
        // A key pressed without Alt: no Alt key is down.
        {"plain key", "\x1b[97;;97u", 0, 0},
        {"f1", "\x1b[P", 0, 0},
        // With Alt: nothing is told (which one is down is not known).
        {"alt key", "\x1b[106;3u", -1, -1},
        // A release tells nothing either.
        {"plain release", "\x1b[97;1:3u", -1, -1},
        // Focus lost: the release goes to another window.
        {"focus out", "\x1b[O", 0, 0},
        {"shift down", "\x1b[57441;2u", 0, 0},
    };
    for (const auto& c : cases) {
        Decoded d = decode_events(c.bytes);
        EXPECT_EQ(d.left_alt, c.left) << c.name;
        EXPECT_EQ(d.right_alt, c.right) << c.name;
        EXPECT_TRUE(d.codes.empty() || c.left == 0 || c.left == -1) << c.name;
    }
}

TEST(KeyEvents, WithoutKeyEventsNothingChanges)
{
    // Bytes a terminal that grants no key events could send keep their plain meaning.
    const EventCase cases[] = {
        {"csi u is of no use", "\x1b[97;5u", {}},
        {"alt key is of no use", "\x1b[57443;3u", {}},
        {"focus out", "\x1b[O", {}},
        {"f1", "\x1bOP", {559}},
        {"alt-f1", "\x1b[1;3P", {604}},
        {"meta-f1 is alt", "\x1b[1;9P", {604}},
        {"alt-j", "\x1bj", {536}},
    };
    for (const auto& c : cases) {
        Decoded d = decode_events(c.bytes, false);
        EXPECT_EQ(d.codes, c.codes) << c.name;
        EXPECT_EQ(d.left_alt, -1) << c.name;
        EXPECT_EQ(d.right_alt, -1) << c.name;
        EXPECT_FALSE(d.interrupt) << c.name;
    }
}

TEST(KeyEvents, CutSequencesWaitAndAreGivenUp)
{
    const std::string whole[] = {"\x1b[97;1:3u", "\x1b[57443;3u", "\x1b[1;3:1P", "\x1b[21;3~", "\x1b[97;;26159u"};
    for (const auto& w : whole) {
        for (size_t cut = 1; cut < w.size(); cut++) {
            std::string part = w.substr(0, cut);
            const auto* p = reinterpret_cast<const uint8_t*>(part.data());
            DecodedInput waiting = decode_terminal_input(p, part.size(), false, true);
            EXPECT_EQ(waiting.kind, INPUT_INCOMPLETE) << testing::PrintToString(part);
            EXPECT_EQ(waiting.used, 0);
            DecodedInput given_up = decode_terminal_input(p, part.size(), true, true);
            EXPECT_NE(given_up.kind, INPUT_INCOMPLETE) << testing::PrintToString(part);
            EXPECT_GE(given_up.used, 1);
            EXPECT_LE(size_t(given_up.used), part.size());
        }
        DecodedInput d = decode_terminal_input(reinterpret_cast<const uint8_t*>(w.data()), w.size(), false, true);
        EXPECT_EQ(d.used, int(w.size())) << testing::PrintToString(w);
    }
    // A sequence that never ends is given up when it grows too long.
    std::string endless = "\x1b[" + std::string(300, '1');
    DecodedInput d = decode_terminal_input(reinterpret_cast<const uint8_t*>(endless.data()), endless.size(), false, true);
    EXPECT_NE(d.kind, INPUT_INCOMPLETE);
    EXPECT_GE(d.used, 1);
}

class KeyEventQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_host_state();
        host_keyboard_fake(true);
        host_key_events_fake(true);
    }
    void TearDown() override
    {
        host_key_events_fake(false);
        reset_host_state();
    }
    void push(const std::string& s) { host_push_input(s.data(), int(s.size())); }
};

TEST_F(KeyEventQueue, TheHeldAltStateFollowsTheAltKeys)
{
    EXPECT_TRUE(host_key_events_on());
    EXPECT_FALSE(host_alt_held(false));
    push("\x1b[57443;3u");
    // The wait for a key ends when the Alt key goes down, so that the box can be shown.
    EXPECT_FALSE(host_key_waiting(0));
    EXPECT_TRUE(host_alt_held(false));
    EXPECT_FALSE(host_alt_held(true));  // -ialt: only the right one counts
    push("\x1b[57449;3u\x1b[57443;3:3u");
    host_poll_input(0);
    host_poll_input(0);
    EXPECT_TRUE(host_alt_held(false));
    EXPECT_TRUE(host_alt_held(true));
    // Alt-F5 while held, then the release; other keys' releases give nothing.
    push("\x1b[15;3~\x1b[15;3:3~\x1b[57449;1:3u");
    EXPECT_TRUE(host_key_waiting(0));
    EXPECT_EQ(host_read_key(), KEY_ALT_F1 + 4);
    EXPECT_FALSE(host_key_waiting(0));
    EXPECT_FALSE(host_key_waiting(0));
    EXPECT_FALSE(host_alt_held(false));
    // Repeats act as presses.
    push("\x1b[57443;3u\x1b[57443;3:2u\x1b[97;1:2;97u");
    EXPECT_EQ(host_read_key(), 'a');
    EXPECT_FALSE(host_alt_held(false));  // a key without Alt: the release went astray
    EXPECT_EQ(host_read_key(), -1);
    // Without key events the state is never reported.
    push("\x1b[57443;3u");
    host_key_events_fake(false);
    host_poll_input(0);
    EXPECT_FALSE(host_alt_held(false));
}

TEST_F(KeyEventQueue, PushedCtrlCIsTheKey)
{
    // Only the terminal's Ctrl-C is raised as the break; pushed input gives the key.
    push("\x1b[99;5u");
    EXPECT_EQ(host_read_key(), 3);
}

} // namespace
