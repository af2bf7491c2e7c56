// Keyboard and mouse input. A terminal on standard input is decoded as a terminal: escape
// sequences become the PC's extended key codes, SGR mouse reports feed the mouse state,
// typed UTF-8 becomes GB2312 bytes. A pipe or a file is read as text: UTF-8 becomes GB2312
// bytes and the line ends fold into one Enter.
#include "host/keyboard.h"
#include "host/host.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// ---- Scan codes of the extended keys ------------------------------------------------------

// Forms of one key: plain, with Shift, with Ctrl, with Alt. The PC gives the same scan code
// for the cursor keys with and without Shift.
struct KeyForms {
    uint8_t plain, shift, ctrl, alt;
};

enum KeyId { K_UP, K_DOWN, K_RIGHT, K_LEFT, K_HOME, K_END, K_PGUP, K_PGDN, K_INS, K_DEL,
             K_F1, K_F2, K_F3, K_F4, K_F5, K_F6, K_F7, K_F8, K_F9, K_F10, K_F11, K_F12, K_COUNT };

constexpr KeyForms key_forms[K_COUNT] = {
    {0x48, 0x48, 0x8D, 0x98},  // Up
    {0x50, 0x50, 0x91, 0xA0},  // Down
    {0x4D, 0x4D, 0x74, 0x9D},  // Right
    {0x4B, 0x4B, 0x73, 0x9B},  // Left
    {0x47, 0x47, 0x77, 0x97},  // Home
    {0x4F, 0x4F, 0x75, 0x9F},  // End
    {0x49, 0x49, 0x84, 0x99},  // PgUp
    {0x51, 0x51, 0x76, 0xA1},  // PgDn
    {0x52, 0x52, 0x92, 0xA2},  // Ins
    {0x53, 0x53, 0x93, 0xA3},  // Del
    {0x3B, 0x54, 0x5E, 0x68},  // F1
    {0x3C, 0x55, 0x5F, 0x69},  // F2
    {0x3D, 0x56, 0x60, 0x6A},  // F3
    {0x3E, 0x57, 0x61, 0x6B},  // F4
    {0x3F, 0x58, 0x62, 0x6C},  // F5
    {0x40, 0x59, 0x63, 0x6D},  // F6
    {0x41, 0x5A, 0x64, 0x6E},  // F7
    {0x42, 0x5B, 0x65, 0x6F},  // F8
    {0x43, 0x5C, 0x66, 0x70},  // F9
    {0x44, 0x5D, 0x67, 0x71},  // F10
    {0x85, 0x87, 0x89, 0x8B},  // F11
    {0x86, 0x88, 0x8A, 0x8C},  // F12
};

// Modifier bits of the xterm parameter (parameter - 1).
constexpr int MOD_SHIFT = 1, MOD_ALT = 2, MOD_CTRL = 4, MOD_META = 8;

int extended(KeyId key, int mods)
{
    const KeyForms& f = key_forms[key];
    int scan = (mods & (MOD_ALT | MOD_META)) ? f.alt : (mods & MOD_CTRL) ? f.ctrl : (mods & MOD_SHIFT) ? f.shift : f.plain;
    return 500 + scan;
}

// Alt with a letter, digit or punctuation: the scan code of the key (0 when the PC has no
// Alt form of it).
int alt_scan(uint8_t c)
{
    static constexpr uint8_t letters[26] = {
        0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
        0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
    };
    if (c >= 'a' && c <= 'z')
        return letters[c - 'a'];
    if (c >= 'A' && c <= 'Z')
        return letters[c - 'A'];
    if (c >= '1' && c <= '9')
        return 0x78 + (c - '1');
    switch (c) {
    case '0': return 0x81;
    case '-': return 0x82;
    case '=': return 0x83;
    case '[': return 0x1A;
    case ']': return 0x1B;
    case ';': return 0x27;
    case '\'': return 0x28;
    case '`': return 0x29;
    case '\\': return 0x2B;
    case ',': return 0x33;
    case '.': return 0x34;
    case '/': return 0x35;
    case 8:
    case 127: return 0x0E;  // Alt-Backspace
    case 13: return 0x1C;   // Alt-Enter
    case 9: return 0xA5;    // Alt-Tab
    default: return 0;
    }
}

DecodedInput keys(int used, std::initializer_list<int> codes)
{
    DecodedInput d;
    d.kind = INPUT_KEYS;
    d.used = used;
    for (int c : codes)
        d.codes[d.count++] = c;
    return d;
}

DecodedInput ignored(int used)
{
    DecodedInput d;
    d.kind = INPUT_IGNORED;
    d.used = used;
    return d;
}

DecodedInput incomplete()
{
    return DecodedInput{};
}

// The code of a plain byte as a key: DEL (what terminals send for Backspace) is the PC's
// Backspace, 8.
int plain_byte(uint8_t b) { return b == 127 ? 8 : b; }

// The final bytes that ESC [ and ESC O sequences share: the cursor keys, Home, End and F1
// to F4 (with the modifier of the sequence), and rxvt's arrows in lower case (with one
// fixed modifier each: Shift after ESC [, Ctrl after ESC O).
struct FinalKey {
    uint8_t final_byte;
    KeyId key;
};
constexpr FinalKey shared_finals[] = {
    {'A', K_UP},   {'B', K_DOWN}, {'C', K_RIGHT}, {'D', K_LEFT}, {'H', K_HOME},
    {'F', K_END},  {'P', K_F1},   {'Q', K_F2},    {'R', K_F3},   {'S', K_F4},
};
constexpr FinalKey rxvt_arrows[] = {{'a', K_UP}, {'b', K_DOWN}, {'c', K_RIGHT}, {'d', K_LEFT}};

template <size_t N>
KeyId final_key(const FinalKey (&table)[N], uint8_t final_byte)
{
    for (const FinalKey& f : table)
        if (f.final_byte == final_byte)
            return f.key;
    return K_COUNT;
}
KeyId shared_final_key(uint8_t final_byte) { return final_key(shared_finals, final_byte); }
KeyId rxvt_arrow_key(uint8_t final_byte) { return final_key(rxvt_arrows, final_byte); }


// ---- Key events (kitty keyboard protocol) ---------------------------------------------------

// Modifier bits of a key event (the field minus 1). Caps Lock and Num Lock (64, 128) and
// Super and Hyper change nothing; Meta counts as Alt.
constexpr int EV_SHIFT = 1, EV_ALT = 2, EV_CTRL = 4, EV_META = 32;
// Event types.
constexpr int EV_PRESS = 1, EV_REPEAT = 2, EV_RELEASE = 3;
// Key codes of the private-use range.
constexpr int KC_KP_0 = 57399, KC_KP_BEGIN = 57427;
constexpr int KC_LEFT_ALT = 57443, KC_LEFT_META = 57446, KC_RIGHT_ALT = 57449, KC_RIGHT_META = 57452;
constexpr int KC_PRIVATE_FIRST = 57344, KC_PRIVATE_LAST = 63743;

// The codes of one typed character: ASCII as it is, others as GB2312 (none when GB2312
// lacks it).
int character_codes(uint32_t cp, int* out)
{
    if (cp < 0x80)
        return (out[0] = plain_byte(uint8_t(cp))), 1;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    std::string u;
    if (cp < 0x800) {
        u += char(0xC0 | (cp >> 6));
    } else if (cp < 0x10000) {
        u += char(0xE0 | (cp >> 12));
        u += char(0x80 | ((cp >> 6) & 0x3F));
    } else {
        u += char(0xF0 | (cp >> 18));
        u += char(0x80 | ((cp >> 12) & 0x3F));
        u += char(0x80 | ((cp >> 6) & 0x3F));
    }
    u += char(0x80 | (cp & 0x3F));
    std::string g = utf8_to_gb2312(u);
    if (g.size() == 2 && g != "??") {
        out[0] = uint8_t(g[0]);
        out[1] = uint8_t(g[1]);
        return 2;
    }
    if (g.size() == 1 && g[0] != '?')
        return (out[0] = uint8_t(g[0])), 1;
    return 0;
}

// Ctrl with a character key, as a terminal's plain forms give it: the control codes for
// letters and @ [ \ ] ^ _, NUL for Space and 2, ESC .. US for 3 .. 7, Backspace for 8 and
// US for /; any other key as itself (0 when it has no one-byte form).
int ctrl_code(uint32_t key)
{
    if (key >= 'a' && key <= 'z')
        return int(key - 'a' + 1);
    if (key >= '@' && key <= '_')
        return int(key & 0x1F);
    switch (key) {
    case ' ': case '2': return 0;
    case '3': case '4': case '5': case '6': case '7': return int(key - '3' + 27);
    case '8': return 8;
    case '/': return 31;
    default: return key < 0x80 ? int(key) : -1;
    }
}

// ESC [ <fields> <final> as a key event: fields separated by ';', their parts by ':'.
// Returns false when the sequence is no key event (the plain decoder takes it then).
bool decode_key_event(const uint8_t* p, size_t end, uint8_t final_byte, DecodedInput& d)
{
    // Fields: key code (with shifted and base keys), modifiers (with the event type), text.
    constexpr int FIELDS = 3, PARTS = 8;
    uint32_t f[FIELDS][PARTS] = {};
    bool given[FIELDS][PARTS] = {};
    int field = 0, part = 0;
    for (size_t i = 2; i < end; i++) {
        uint8_t c = p[i];
        if (c == ';') {
            field++;
            part = 0;
        } else if (c == ':') {
            part++;
        } else if (field < FIELDS && part < PARTS) {
            given[field][part] = true;
            if (f[field][part] < 10000000)
                f[field][part] = f[field][part] * 10 + (c - '0');
        }
    }
    uint32_t key = given[0][0] ? f[0][0] : 1;
    int mods = given[1][0] && f[1][0] > 1 && f[1][0] <= 256 ? int(f[1][0] - 1) : 0;
    int event = given[1][1] ? int(f[1][1]) : EV_PRESS;
    if (event != EV_PRESS && event != EV_REPEAT && event != EV_RELEASE)
        event = EV_PRESS;
    bool alt = mods & (EV_ALT | EV_META);
    // The legacy modifier bits of the plain decoder: Shift 1, Alt 2, Ctrl 4.
    int pc_mods = (mods & EV_SHIFT) | (alt ? MOD_ALT : 0) | (mods & EV_CTRL);

    d = DecodedInput{};
    d.kind = INPUT_IGNORED;
    d.used = int(end + 1);
    bool alt_key = final_byte == 'u' && (key == KC_LEFT_ALT || key == KC_LEFT_META || key == KC_RIGHT_ALT ||
                                         key == KC_RIGHT_META);
    if (alt_key) {
        int8_t held = event == EV_RELEASE ? 0 : 1;
        if (key == KC_LEFT_ALT || key == KC_LEFT_META)
            d.left_alt = held;
        else
            d.right_alt = held;
        return true;
    }
    if (event == EV_RELEASE)
        return true;
    // A key pressed without Alt: no Alt key is held, whatever release went astray.
    if (!alt)
        d.left_alt = d.right_alt = 0;

    auto give = [&](std::initializer_list<int> codes) {
        d.kind = INPUT_KEYS;
        d.count = 0;
        for (int c : codes)
            d.codes[d.count++] = c;
    };
    if (final_byte != 'u') {
        KeyId k = K_COUNT;
        if (final_byte == '~') {
            switch (key) {
            case 1: case 7: k = K_HOME; break;
            case 2: k = K_INS; break;
            case 3: k = K_DEL; break;
            case 4: case 8: k = K_END; break;
            case 5: k = K_PGUP; break;
            case 6: k = K_PGDN; break;
            case 11: case 12: case 13: case 14: case 15: k = KeyId(K_F1 + (key - 11)); break;
            case 17: case 18: case 19: case 20: case 21: k = KeyId(K_F6 + (key - 17)); break;
            case 23: k = K_F11; break;
            case 24: k = K_F12; break;
            default: break;
            }
        } else {
            k = shared_final_key(final_byte);
        }
        if (k != K_COUNT)
            give({extended(k, pc_mods)});
        return true;
    }
    // ESC [ ... u
    switch (key) {
    case 27:
        give({27});
        return true;
    case 13:
        if (alt)
            give({500 + alt_scan(13)});
        else
            give({(mods & EV_CTRL) ? 10 : 13});
        return true;
    case 9:
        if (alt)
            give({500 + alt_scan(9)});
        else
            give({(mods & EV_SHIFT) ? KEY_SHIFT_TAB : 9});
        return true;
    case 127:
    case 8:
        give({alt ? 500 + alt_scan(8) : 8});
        return true;
    default:
        break;
    }
    if (key >= uint32_t(KC_KP_0) && key <= uint32_t(KC_KP_BEGIN)) {
        static constexpr char keypad_chars[] = "0123456789./*-+\r=,";
        static constexpr KeyId keypad_keys[] = {K_LEFT, K_RIGHT, K_UP, K_DOWN, K_PGUP, K_PGDN, K_HOME, K_END, K_INS, K_DEL};
        uint32_t n = key - uint32_t(KC_KP_0);
        if (n < sizeof keypad_chars - 1)
            give({keypad_chars[n] == '\r' ? 13 : keypad_chars[n]});
        else if (n - (sizeof keypad_chars - 1) < sizeof keypad_keys / sizeof keypad_keys[0])
            give({extended(keypad_keys[n - (sizeof keypad_chars - 1)], pc_mods)});
        return true;
    }
    if (key < 32 || (key >= uint32_t(KC_PRIVATE_FIRST) && key <= uint32_t(KC_PRIVATE_LAST)))
        return true;  // modifier keys, lock keys, media keys, F13 and beyond
    if (mods & EV_CTRL) {
        uint32_t base = key < 0x80 && key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key;
        int c = ctrl_code(base);
        if (c < 0)
            return true;
        if (alt && alt_scan(uint8_t(c)))
            give({500 + alt_scan(uint8_t(c))});
        else
            give({c});
        d.interrupt = c == 3 && !alt;
        return true;
    }
    if (alt) {
        if (key < 0x80) {
            if (int scan = alt_scan(uint8_t(key)))
                give({500 + scan});
            else
                give({27, int(key)});
        }
        return true;
    }
    // A character: the text the key typed, else the key (shifted where Shift is held).
    int codes[8];
    int n = 0;
    if (given[2][0]) {
        for (int k = 0; k < PARTS && given[2][k]; k++) {
            int one[2];
            int m = character_codes(f[2][k], one);
            if (n + m > 8)
                break;
            for (int j = 0; j < m; j++)
                codes[n++] = one[j];
        }
    } else {
        uint32_t cp = key;
        if (mods & EV_SHIFT) {
            if (given[0][1])
                cp = f[0][1];
            else if (cp >= 'a' && cp <= 'z')
                cp = cp - 'a' + 'A';
        }
        n = character_codes(cp, codes);
    }
    if (n > 0) {
        d.kind = INPUT_KEYS;
        d.count = n;
        for (int j = 0; j < n; j++)
            d.codes[j] = codes[j];
    }
    return true;
}

// ESC [ <private> <params> <intermediates> <final>
DecodedInput decode_csi(const uint8_t* p, size_t n, bool complete, bool key_events)
{
    constexpr size_t MAX_SEQUENCE = 64;
    size_t i = 2;
    if (key_events) {
        // A key event with its text may be longer than the plain sequences.
        constexpr size_t MAX_KEY_EVENT = 256;
        size_t e = 2;
        while (e < n && e < MAX_KEY_EVENT && ((p[e] >= '0' && p[e] <= '9') || p[e] == ';' || p[e] == ':'))
            e++;
        if (e >= n && !complete && n < MAX_KEY_EVENT)
            return incomplete();
        if (e < n && e < MAX_KEY_EVENT) {
            uint8_t fb = p[e];
            bool event_final = fb == 'u' || fb == '~' || shared_final_key(fb) != K_COUNT;
            DecodedInput d;
            if (event_final && decode_key_event(p, e, fb, d))
                return d;
            // Focus lost: the Alt key's release goes to another window.
            if (fb == 'O' && e == 2) {
                d = ignored(3);
                d.left_alt = d.right_alt = 0;
                return d;
            }
        }
    }
    char priv = 0;
    if (i < n && (p[i] == '<' || p[i] == '?' || p[i] == '>' || p[i] == '='))
        priv = char(p[i++]);
    int params[8] = {};
    int count = 0;
    bool any_digit = false;
    while (i < n && ((p[i] >= '0' && p[i] <= '9') || p[i] == ';' || p[i] == ':')) {
        if (p[i] == ';' || p[i] == ':') {
            if (count < 8)
                count++;
        } else {
            any_digit = true;
            if (count < 8 && params[count] < 100000)
                params[count] = params[count] * 10 + (p[i] - '0');
        }
        i++;
    }
    if (any_digit || count > 0)
        count = count < 8 ? count + 1 : 8;
    // rxvt ends modified keys with $ (Shift), ^ (Ctrl) or @ (Ctrl-Shift).
    if (i < n && p[i] == '$' && !priv && count >= 1) {
        int mods = MOD_SHIFT;
        i++;
        static constexpr KeyId tilde_keys[9] = {K_COUNT, K_HOME, K_INS, K_DEL, K_END, K_PGUP, K_PGDN, K_HOME, K_END};
        if (params[0] >= 1 && params[0] <= 8)
            return keys(int(i), {extended(tilde_keys[params[0]], mods)});
        return ignored(int(i));
    }
    while (i < n && p[i] >= 0x20 && p[i] <= 0x2F)
        i++;
    if (i >= n) {
        if (!complete && n < MAX_SEQUENCE)
            return incomplete();
        if (n == 2)
            return keys(2, {500 + alt_scan('[')});
        // A cut sequence: its bytes were typed, ESC first.
        return keys(1, {27});
    }
    uint8_t final_byte = p[i];
    int used = int(i + 1);
    if (final_byte < 0x40 || final_byte > 0x7E)
        return keys(1, {27});
    if (priv == '<' && (final_byte == 'M' || final_byte == 'm')) {
        DecodedInput d;
        d.kind = INPUT_MOUSE;
        d.used = used;
        int b = params[0];
        MouseReport& m = d.mouse;
        m.column = params[1] > 0 ? params[1] - 1 : 0;
        m.row = params[2] > 0 ? params[2] - 1 : 0;
        m.button = b & 3;
        if (b & 64) {
            m.wheel = true;
        } else if (b & 32) {
            m.motion = true;
        } else if (final_byte == 'm') {
            m.release = true;
        } else if (m.button != 3) {
            m.press = true;
        }
        return d;
    }
    if (priv)
        return ignored(used);
    int mods = count >= 2 && params[1] > 1 ? params[1] - 1 : 0;
    if (KeyId k = shared_final_key(final_byte); k != K_COUNT)
        return keys(used, {extended(k, mods)});
    // rxvt: Shift with the arrows.
    if (KeyId k = rxvt_arrow_key(final_byte); k != K_COUNT)
        return keys(used, {extended(k, MOD_SHIFT)});
    switch (final_byte) {
    case 'Z': return keys(used, {500 + 0x0F});  // Shift-Tab
    case '~':
    case '^':
    case '@': {
        if (final_byte == '^')
            mods |= MOD_CTRL;
        if (final_byte == '@')
            mods |= MOD_CTRL | MOD_SHIFT;
        KeyId k;
        switch (params[0]) {
        case 1: case 7: k = K_HOME; break;
        case 2: k = K_INS; break;
        case 3: k = K_DEL; break;
        case 4: case 8: k = K_END; break;
        case 5: k = K_PGUP; break;
        case 6: k = K_PGDN; break;
        case 11: case 12: case 13: case 14: case 15: k = KeyId(K_F1 + params[0] - 11); break;
        case 17: case 18: case 19: case 20: case 21: k = KeyId(K_F6 + params[0] - 17); break;
        case 23: k = K_F11; break;
        case 24: k = K_F12; break;
        default: return ignored(used);
        }
        return keys(used, {extended(k, mods)});
    }
    case '[':
        // The Linux console: ESC [ [ A .. E for F1 .. F5.
        if (i + 1 < n) {
            uint8_t c = p[i + 1];
            if (c >= 'A' && c <= 'E')
                return keys(used + 1, {extended(KeyId(K_F1 + (c - 'A')), 0)});
            return ignored(used + 1);
        }
        if (!complete)
            return incomplete();
        return ignored(used);
    default:
        return ignored(used);  // focus reports and the like
    }
}

// ESC O <modifier digit>? <final>: the application-mode cursor keys, F1 to F4, the keypad.
DecodedInput decode_ss3(const uint8_t* p, size_t n, bool complete)
{
    size_t i = 2;
    int mods = 0;
    if (i < n && p[i] >= '2' && p[i] <= '9') {
        mods = p[i] - '1';
        i++;
    }
    if (i >= n) {
        if (!complete)
            return incomplete();
        if (n == 2)
            return keys(2, {500 + alt_scan('O')});
        return keys(1, {27});
    }
    int used = int(i + 1);
    uint8_t c = p[i];
    if (KeyId k = shared_final_key(c); k != K_COUNT)
        return keys(used, {extended(k, mods)});
    // rxvt: Ctrl with the arrows.
    if (KeyId k = rxvt_arrow_key(c); k != K_COUNT)
        return keys(used, {extended(k, MOD_CTRL)});
    switch (c) {
    case 'M': return keys(used, {13});
    case 'X': return keys(used, {'='});
    default:
        if (c >= 'j' && c <= 'y') {
            static constexpr char keypad[] = "*+,-./0123456789";
            return keys(used, {keypad[c - 'j']});
        }
        if (c >= 0x40 && c <= 0x7E)
            return ignored(used);
        return keys(2, {500 + alt_scan('O')});
    }
}

// A character of 0x80 and above: UTF-8 becomes GB2312 bytes; a GB2312 pair (from a
// terminal in a GB locale) passes as it is; any other byte is its own code.
DecodedInput decode_high(const uint8_t* p, size_t n, bool complete)
{
    uint8_t b = p[0];
    int len = (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 1;
    bool valid = len > 1;
    for (int k = 1; valid && k < len; k++) {
        if (size_t(k) >= n) {
            if (!complete)
                return incomplete();
            valid = false;
            break;
        }
        if ((p[k] & 0xC0) != 0x80)
            valid = false;
    }
    if (valid) {
        std::string g = utf8_to_gb2312(std::string_view(reinterpret_cast<const char*>(p), size_t(len)));
        if (g.size() == 2 && g != "??")
            return keys(len, {uint8_t(g[0]), uint8_t(g[1])});
        if (g.size() == 1 && g[0] != '?')
            return keys(len, {uint8_t(g[0])});
        return ignored(len);  // a character GB2312 does not have
    }
    if (b >= 0xA1 && b <= 0xF7) {
        if (n < 2 && !complete)
            return incomplete();
        if (n >= 2 && p[1] >= 0xA1 && p[1] <= 0xFE)
            return keys(2, {b, p[1]});
    }
    return keys(1, {b});
}

} // namespace

DecodedInput decode_terminal_input(const uint8_t* p, size_t n, bool complete, bool key_events)
{
    if (n == 0)
        return incomplete();
    uint8_t b = p[0];
    if (b == 27) {
        if (n == 1)
            return complete ? keys(1, {27}) : incomplete();
        uint8_t c = p[1];
        if (c == '[')
            return decode_csi(p, n, complete, key_events);
        if (c == 'O')
            return decode_ss3(p, n, complete);
        if (c == 27)
            return keys(1, {27});
        if (int scan = alt_scan(c))
            return keys(2, {500 + scan});
        return keys(1, {27});
    }
    if (b >= 0x80)
        return decode_high(p, n, complete);
    return keys(1, {plain_byte(b)});
}

namespace {

std::deque<int> pending;        // key codes ready to be delivered
std::string pushed_input;       // terminal bytes pushed by tests, decoded as one burst
std::string terminal_bytes;     // bytes read from the terminal, not yet decoded
bool at_end = false;
bool last_was_cr = false;
bool fake_keyboard = false;

bool input_ended() { return at_end || fake_keyboard; }
HostMouseState mouse;

// Key events: whether the terminal was asked (0 not yet, 1 it grants them, 2 it does not),
// whether they are on now, and the Alt keys as last reported.
int key_events_support = 0;
volatile sig_atomic_t key_events_active = 0;
bool key_events_faked = false;
int key_events_wait_ms = 300;
bool left_alt_held = false;
bool right_alt_held = false;
bool decoding_terminal = false;  // the item being delivered came from the terminal

termios saved_mode{};
volatile sig_atomic_t saved_mode_valid = 0;
volatile sig_atomic_t session_raw = 0;

// Raw mode for the time of one read when no full-screen session holds it already.
struct ReadRawMode {
    termios saved{};
    bool active = false;
    ReadRawMode()
    {
        if (!session_raw && isatty(0) && tcgetattr(0, &saved) == 0) {
            termios raw = saved;
            raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            active = tcsetattr(0, TCSANOW, &raw) == 0;
        }
    }
    ~ReadRawMode()
    {
        if (active)
            tcsetattr(0, TCSANOW, &saved);
    }
};

// Waits up to timeout_ms (a negative timeout: for ever) until standard input can be read;
// false when nothing came.
bool input_ready(int timeout_ms)
{
    pollfd p{0, POLLIN, 0};
    int r;
    do
        r = poll(&p, 1, timeout_ms);
    while (r < 0 && errno == EINTR);
    return r > 0;
}

// Reads one byte of standard input: -2 when nothing came within timeout_ms (a negative
// timeout waits), -1 at its end.
int read_byte(int timeout_ms)
{
    if (timeout_ms >= 0 && !input_ready(timeout_ms))
        return -2;
    unsigned char b;
    for (;;) {
        ssize_t n = ::read(0, &b, 1);
        if (n == 1)
            return b;
        if (n < 0 && errno == EINTR)
            continue;
        return -1;
    }
}

// Reads what the terminal has (at least one byte, waiting up to timeout_ms): -2 when
// nothing came, -1 at the end, else the count.
int read_terminal(int timeout_ms)
{
    if (!input_ready(timeout_ms))
        return -2;
    char buf[256];
    for (;;) {
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n > 0) {
            terminal_bytes.append(buf, size_t(n));
            return int(n);
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return -2;
        return -1;
    }
}

// Queues a key, folding CR LF into one Enter and LF into Enter.
void deliver_key(int code)
{
    if (code == 10) {
        if (last_was_cr) {
            last_was_cr = false;
            return;
        }
        code = 13;
        last_was_cr = false;
    } else {
        last_was_cr = code == 13;
    }
    pending.push_back(code);
}

// Takes one decoded item into the queues. True when it was a mouse report or changed the
// held Alt keys (a reader waiting for keys looks at both).
bool deliver(const DecodedInput& d)
{
    bool alt_before = left_alt_held || right_alt_held;
    bool right_before = right_alt_held;
    if (d.left_alt >= 0)
        left_alt_held = d.left_alt != 0;
    if (d.right_alt >= 0)
        right_alt_held = d.right_alt != 0;
    bool alt_changed = alt_before != (left_alt_held || right_alt_held) || right_before != right_alt_held;
    if (d.interrupt && decoding_terminal) {
        // The terminal's line discipline would have turned Ctrl-C into the break.
        raise(SIGINT);
        return alt_changed;
    }
    if (d.kind == INPUT_KEYS)
        for (int k = 0; k < d.count; k++)
            deliver_key(d.codes[k]);
    if (d.kind == INPUT_MOUSE) {
        host_mouse_report(d.mouse);
        return true;
    }
    return alt_changed;
}

// Decodes the front of buf; false when it holds no complete item.
bool decode_front(std::string& buf, bool complete, bool& was_mouse)
{
    if (buf.empty())
        return false;
    bool events = &buf == &pushed_input ? key_events_faked || key_events_active : bool(key_events_active);
    DecodedInput d = decode_terminal_input(reinterpret_cast<const uint8_t*>(buf.data()), buf.size(), complete, events);
    if (d.kind == INPUT_INCOMPLETE)
        return false;
    buf.erase(0, size_t(d.used > 0 ? d.used : 1));
    decoding_terminal = &buf == &terminal_bytes;
    was_mouse = deliver(d);
    decoding_terminal = false;
    return true;
}

// Text from a pipe or file: ASCII as it is, UTF-8 as GB2312 bytes, raw GB2312 as it is.
bool take_text(int timeout_ms)
{
    ReadRawMode raw;
    for (;;) {
        int b = read_byte(timeout_ms);
        if (b == -2)
            return false;
        if (b == -1) {
            at_end = true;
            return true;
        }
        if (b == '\n' && last_was_cr) {
            last_was_cr = false;
            continue;
        }
        last_was_cr = b == '\r';
        if (b == '\r' || b == '\n') {
            pending.push_back(13);
            return true;
        }
        if (b < 0x80) {
            pending.push_back(b);
            return true;
        }
        int len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
        std::string seq(1, char(b));
        for (int i = 1; i < len; i++) {
            int c = read_byte(200);
            if (c < 0)
                break;
            seq += char(c);
        }
        std::string g = len > 1 ? utf8_to_gb2312(seq) : seq;
        if (g.empty() || g == "?")
            g = seq;  // raw GB2312 bytes pass as they are
        for (unsigned char c : g)
            pending.push_back(c);
        return true;
    }
}

// How long the rest of an escape sequence may take to arrive before a lone ESC counts as
// the Esc key.
constexpr int ESCAPE_WAIT_MS = 40;

bool take_terminal(int timeout_ms, bool& was_mouse)
{
    ReadRawMode raw;
    for (;;) {
        if (decode_front(terminal_bytes, false, was_mouse))
            return true;
        bool partial = !terminal_bytes.empty();
        int r = read_terminal(partial ? ESCAPE_WAIT_MS : timeout_ms);
        if (r == -1) {
            at_end = true;
            decode_front(terminal_bytes, true, was_mouse);
            return true;
        }
        if (r == -2) {
            if (partial)
                return decode_front(terminal_bytes, true, was_mouse);
            return false;
        }
    }
}

} // namespace

int host_poll_input(int timeout_ms)
{
    bool was_mouse = false;
    bool took;
    if (!pushed_input.empty())
        took = decode_front(pushed_input, true, was_mouse);
    else if (input_ended())
        took = false;
    else if (isatty(0))
        took = take_terminal(timeout_ms, was_mouse);
    else
        took = take_text(timeout_ms);
    return was_mouse ? 2 : took ? 1 : 0;
}

int host_read_key()
{
    while (pending.empty()) {
        if (!pushed_input.empty()) {
            host_poll_input(0);
            continue;
        }
        if (input_ended())
            return -1;
        host_poll_input(-1);
    }
    int k = pending.front();
    pending.pop_front();
    return k;
}

bool host_key_waiting(int timeout_ms)
{
    if (!pending.empty())
        return true;
    uint32_t start = host_clock_ms();
    for (;;) {
        if (input_ended() && pushed_input.empty())
            return true;  // the end of input is there to be read (as -1)
        int left = -1;
        if (timeout_ms >= 0) {
            left = timeout_ms - int(host_clock_ms() - start);
            if (left < 0)
                left = 0;
        }
        bool was_mouse = false;
        bool took;
        if (!pushed_input.empty())
            took = decode_front(pushed_input, true, was_mouse);
        else if (isatty(0))
            took = take_terminal(left, was_mouse);
        else
            took = take_text(left);
        if (!pending.empty())
            return true;
        if (was_mouse || !took)
            return false;
        // Something without a key (a sequence of no use): wait on while time is left.
        if (timeout_ms >= 0 && int(host_clock_ms() - start) >= timeout_ms)
            return false;
    }
}

bool host_input_at_end() { return input_ended() && pending.empty() && pushed_input.empty(); }

void drop_trail_byte()
{
    if (pending.empty() && !pushed_input.empty())
        host_poll_input(0);
    if (!pending.empty() && pending.front() >= 0xA1 && pending.front() <= 0xFE)
        pending.pop_front();
}

void host_push_keys(const char* bytes, int count)
{
    for (int i = 0; i < count; i++)
        pending.push_back(uint8_t(bytes[i]));
}

void host_push_key_code(int code) { pending.push_back(code); }

void host_push_input(const char* bytes, int count) { pushed_input.append(bytes, size_t(count)); }

void host_reset_input()
{
    pending.clear();
    pushed_input.clear();
    terminal_bytes.clear();
    last_was_cr = false;
    left_alt_held = right_alt_held = false;
    // The count of reports runs on, so that a reader comparing it sees new reports as new.
    uint32_t reports = mouse.reports;
    mouse = HostMouseState{};
    mouse.reports = reports;
}

void host_keyboard_fake(bool on) { fake_keyboard = on; }

// ---- Key events --------------------------------------------------------------------------

namespace {

// The reports asked for: key releases (2), every key as an escape code, the modifier keys
// among them (8), with the alternate keys (4) and the text a key types (16), so that typed
// text still arrives as characters; 1 (unambiguous Esc) comes with them.
constexpr char key_events_push[] = "\x1b[>31u";
constexpr char key_events_pop[] = "\x1b[<u";
// With the reports on, focus changes are reported too: the release of an Alt key held when
// the window lost focus never comes.
constexpr char focus_on[] = "\x1b[?1004h";
constexpr char focus_off[] = "\x1b[?1004l";

void write_terminal(const char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(1, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += w;
        n -= size_t(w);
    }
}

// Finds the answers in what the terminal sent: ESC [ ? flags u (key events granted) and
// ESC [ ? ... c (the device attributes, which every terminal answers, after the first).
// The answers are taken out; other bytes (keys typed meanwhile) stay. Returns 1 when the
// device attributes came, else 0; granted is set when the first answer came before them.
int take_answers(std::string& bytes, bool& granted)
{
    size_t at = 0;
    while ((at = bytes.find("\x1b[?", at)) != std::string::npos) {
        size_t e = at + 3;
        while (e < bytes.size() && ((bytes[e] >= '0' && bytes[e] <= '9') || bytes[e] == ';'))
            e++;
        if (e >= bytes.size())
            return 0;  // the rest is still on its way
        char fb = bytes[e];
        if (fb == 'u' || fb == 'c') {
            bytes.erase(at, e + 1 - at);
            if (fb == 'c')
                return 1;
            granted = true;
            continue;
        }
        at = e;
    }
    return 0;
}

} // namespace

bool host_key_events_begin()
{
    if (key_events_active)
        return true;
    if (key_events_support == 0) {
        key_events_support = 2;
        if (!session_raw || !isatty(0) || !isatty(1))
            return false;
        static constexpr char query[] = "\x1b[?u\x1b[c";
        write_terminal(query, sizeof query - 1);
        bool granted = false;
        uint32_t start = host_clock_ms();
        for (;;) {
            if (take_answers(terminal_bytes, granted))
                break;
            int left = key_events_wait_ms - int(host_clock_ms() - start);
            if (left <= 0 || read_terminal(left) < 0)
                break;
        }
        if (granted)
            key_events_support = 1;
    }
    if (key_events_support != 1 || !isatty(1))
        return false;
    write_terminal(key_events_push, sizeof key_events_push - 1);
    write_terminal(focus_on, sizeof focus_on - 1);
    key_events_active = 1;
    return true;
}

void host_key_events_end()
{
    host_key_events_end_now();
    left_alt_held = right_alt_held = false;
}

void host_key_events_end_now()
{
    if (!key_events_active)
        return;
    key_events_active = 0;
    write_terminal(focus_off, sizeof focus_off - 1);
    write_terminal(key_events_pop, sizeof key_events_pop - 1);
}

void host_key_events_resume_now()
{
    if (key_events_support != 1 || key_events_active)
        return;
    write_terminal(key_events_push, sizeof key_events_push - 1);
    write_terminal(focus_on, sizeof focus_on - 1);
    key_events_active = 1;
}

bool host_key_events_on() { return key_events_active || key_events_faked; }

bool host_alt_held(bool right_only)
{
    if (!host_key_events_on())
        return false;
    return right_only ? right_alt_held : left_alt_held || right_alt_held;
}

void host_key_events_fake(bool on)
{
    key_events_faked = on;
    left_alt_held = right_alt_held = false;
}

void host_key_events_answer_wait(int ms) { key_events_wait_ms = ms; }

void host_screen_size(int& rows, int& columns)
{
    winsize ws{};
    rows = 25;
    columns = 80;
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) {
        rows = ws.ws_row;
        columns = ws.ws_col;
    }
}

// ---- Terminal mode ---------------------------------------------------------------------

bool host_terminal_raw_begin()
{
    if (session_raw)
        return true;
    if (!isatty(0))
        return false;
    termios t{};
    if (tcgetattr(0, &t) != 0)
        return false;
    saved_mode = t;
    saved_mode_valid = 1;
    termios raw = t;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO | IEXTEN);
    raw.c_lflag |= ISIG;
    raw.c_iflag &= ~tcflag_t(IXON | ICRNL | INLCR | IGNCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Ctrl-\ and Ctrl-Z are keys of the program; Ctrl-C stays the break.
    raw.c_cc[VQUIT] = _POSIX_VDISABLE;
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    if (tcsetattr(0, TCSANOW, &raw) != 0)
        return false;
    session_raw = 1;
    return true;
}

void host_terminal_raw_end()
{
    if (session_raw && saved_mode_valid)
        tcsetattr(0, TCSANOW, &saved_mode);
    session_raw = 0;
}

void host_terminal_mode_restore_now()
{
    if (session_raw && saved_mode_valid)
        tcsetattr(0, TCSANOW, &saved_mode);
    session_raw = 0;
}

bool host_read_typed_line(std::string& line)
{
    line.clear();
    termios now{};
    bool changed = false;
    if (isatty(0) && tcgetattr(0, &now) == 0) {
        termios typed = session_raw && saved_mode_valid ? termios(saved_mode) : now;
        typed.c_lflag |= tcflag_t(ICANON | ECHO | ISIG);
        typed.c_iflag |= tcflag_t(ICRNL);
        typed.c_cc[VSUSP] = _POSIX_VDISABLE;
        changed = tcsetattr(0, TCSANOW, &typed) == 0;
    }
    // The line is typed in the terminal's own forms, not as key events.
    bool events = key_events_active;
    if (events)
        host_key_events_end_now();
    bool got = false;
    for (;;) {
        char c;
        ssize_t n = ::read(0, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got = true;
        line += c;
        if (c == '\n')
            break;
    }
    if (changed)
        tcsetattr(0, TCSANOW, &now);
    if (events)
        host_key_events_resume_now();
    return got;
}

// ---- Mouse -------------------------------------------------------------------------------

HostMouseState& host_mouse_state() { return mouse; }

void host_mouse_report(const MouseReport& r)
{
    if (r.wheel)
        return;
    mouse.reports++;
    mouse.column = r.column;
    mouse.row = r.row;
    // The terminal numbers left, middle, right; the mouse driver left, right, middle.
    static constexpr int driver_button[3] = {0, 2, 1};
    if (r.button > 2)
        return;
    int b = driver_button[r.button];
    if (r.press) {
        mouse.buttons |= 1 << b;
        mouse.presses[b]++;
        mouse.press_column[b] = r.column;
        mouse.press_row[b] = r.row;
    } else if (r.release) {
        mouse.buttons &= ~(1 << b);
        mouse.releases[b]++;
        mouse.release_column[b] = r.column;
        mouse.release_row[b] = r.row;
    }
}
