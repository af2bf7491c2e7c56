// Console text: GB2312 inside the program, the terminal's character set outside.
#include "host/host.h"
#include "host/screen.h"
#include "host/state.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <mutex>
#include <unistd.h>
#include <unordered_map>

namespace {

// Code page 437, bytes 0x80..0xFF.
constexpr char32_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Code page 437 control-range glyphs 0x01..0x1F (shown on the screen; the console keeps
// the control meaning of \n, \r, \b, \t, BEL in text output).
constexpr char32_t cp437_low[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

bool locale_is_gb()
{
    static int cached = -1;
    if (cached < 0 && host_locale_name_rules_out_gb()) {
        cached = getenv("VEX_RAW_OUTPUT") ? 1 : 0;
    } else if (cached < 0) {
        setlocale(LC_CTYPE, "");
        const char* cs = nl_langinfo(CODESET);
        std::string s = cs ? cs : "";
        for (auto& ch : s) ch = char(toupper(static_cast<unsigned char>(ch)));
        cached = (s.find("GB2312") != std::string::npos || s.find("GBK") != std::string::npos ||
                  s.find("GB18030") != std::string::npos || s == "EUC-CN")
                     ? 1 : 0;
        if (getenv("VEX_RAW_OUTPUT"))
            cached = 1;
    }
    return cached == 1;
}

// The character set of a GB terminal: the locale's own (GB2312, GBK or GB18030), or
// GB18030 when raw output is forced under another locale.
const char* gb_terminal_charset()
{
    static std::string charset;
    static std::once_flag once;
    std::call_once(once, [] {
        setlocale(LC_CTYPE, "");
        const char* cs = nl_langinfo(CODESET);
        std::string s = cs ? cs : "";
        for (auto& ch : s) ch = char(toupper(static_cast<unsigned char>(ch)));
        charset = s.find("GB2312") != std::string::npos || s == "EUC-CN" ? "GB2312"
                  : s.find("GBK") != std::string::npos                 ? "GBK"
                                                                        : "GB18030";
    });
    return charset.c_str();
}

// Length of the UTF-8 sequence a lead byte begins (1 for a byte that begins none).
size_t utf8_length(uint8_t lead)
{
    if (lead >= 0xF5)
        return 1;
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
}

// The code point of the well-formed UTF-8 sequence at text[i]; i moves past it.
char32_t next_char(std::string_view text, size_t& i)
{
    uint8_t b = uint8_t(text[i]);
    size_t n = utf8_length(b);
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < n && i + k < text.size(); k++)
        c = (c << 6) | (uint8_t(text[i + k]) & 0x3F);
    i += n;
    return c;
}

bool has_high_bytes(std::string_view text)
{
    for (char c : text)
        if (uint8_t(c) >= 0x80)
            return true;
    return false;
}

// Valid UTF-8 in a GB terminal's character set, character by character: `?` for one the
// character set lacks.
std::string utf8_to_gb_terminal(std::string_view text)
{
    iconv_t cd = iconv_open(gb_terminal_charset(), "UTF-8");
    if (cd == iconv_t(-1))
        return std::string(text);
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t n = utf8_length(uint8_t(text[i]));
        if (n == 1) {
            out += text[i++];
            continue;
        }
        char in[4], conv[8];
        memcpy(in, text.data() + i, n);
        char* src = in;
        size_t src_left = n;
        char* dst = conv;
        size_t dst_left = sizeof conv;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &src, &src_left, &dst, &dst_left) != size_t(-1) && src_left == 0)
            out.append(conv, sizeof conv - dst_left);
        else
            out += '?';
        i += n;
    }
    iconv_close(cd);
    return out;
}

#include "host/gb2312_table.inc"

// The GB2312 pair of a Unicode character, 0 for one GB2312 lacks.
uint16_t gb2312_pair_of(char32_t c)
{
    auto end = std::end(gb2312_by_char);
    auto it = std::lower_bound(std::begin(gb2312_by_char), end, c,
                               [](const Gb2312Entry& e, char32_t u) { return e.ucs < u; });
    return it != end && it->ucs == c ? it->pair : 0;
}

// The length of the well-formed UTF-8 sequence at text[i] (overlong forms, surrogates and
// code points above U+10FFFF are not), or 0.
size_t well_formed_at(std::string_view text, size_t i)
{
    uint8_t b = uint8_t(text[i]);
    size_t n = utf8_length(b);
    if (n == 1 || i + n > text.size())
        return 0;
    uint8_t t = uint8_t(text[i + 1]);
    uint8_t low = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
    uint8_t high = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
    if (t < low || t > high)
        return 0;
    for (size_t k = 2; k < n; k++)
        if ((uint8_t(text[i + k]) & 0xC0) != 0x80)
            return 0;
    return n;
}

} // namespace

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

char32_t cp437_char(uint8_t byte)
{
    if (byte >= 0x80)
        return cp437_high[byte - 0x80];
    if (byte < 0x20)
        return cp437_low[byte];
    if (byte == 0x7F)
        return 0x2302;
    return byte;
}

std::string utf8_to_gb2312(std::string_view utf8)
{
    // ASCII stays; a character GB2312 has becomes its pair; a byte that begins no
    // well-formed sequence, or the first byte of a character GB2312 lacks, becomes `?` and
    // the rest is read on from the next byte. The tag characters U+E0000..U+E007F are
    // dropped, as the GB2312 converters of the C library do.
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        uint8_t b = uint8_t(utf8[i]);
        if (b < 0x80) {
            out += char(b);
            i++;
            continue;
        }
        size_t n = well_formed_at(utf8, i);
        if (n == 0) {
            out += '?';
            i++;
            continue;
        }
        size_t at = i;
        char32_t c = next_char(utf8, at);
        if (c >= 0xE0000 && c <= 0xE007F) {
            i += n;
            continue;
        }
        uint16_t pair = gb2312_pair_of(c);
        if (pair == 0) {
            out += '?';
            i++;
            continue;
        }
        out += char(pair >> 8);
        out += char(pair & 0xFF);
        i += n;
    }
    return out;
}

std::string gb2312_to_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    size_t i = 0;
    while (i < bytes.size()) {
        uint8_t b = uint8_t(bytes[i]);
        if (b < 0x80) {
            out += char(b);
            i++;
            continue;
        }
        if (b >= 0xA1 && b <= 0xF7 && i + 1 < bytes.size()) {
            uint8_t t = uint8_t(bytes[i + 1]);
            if (t >= 0xA1 && t <= 0xFE) {
                char32_t c = gb2312_pairs[(b - 0xA1) * 94 + (t - 0xA1)];
                if (c != 0) {
                    append_utf8(out, c);
                    i += 2;
                    continue;
                }
            }
        }
        append_utf8(out, cp437_char(b));
        i++;
    }
    return out;
}

bool valid_utf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        uint8_t b = uint8_t(text[i]);
        if (b < 0x80) {
            i++;
            continue;
        }
        size_t n = utf8_length(b);
        if (n == 1 || i + n > text.size())
            return false;
        // The second byte's range rules out overlong forms, surrogates and code points
        // above U+10FFFF.
        uint8_t t = uint8_t(text[i + 1]);
        uint8_t low = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
        uint8_t high = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
        if (t < low || t > high)
            return false;
        for (size_t k = 2; k < n; k++)
            if ((uint8_t(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

std::string host_name_of_stored(std::string_view stored)
{
    if (valid_utf8(stored))
        return std::string(stored);
    return gb2312_to_utf8(stored);
}

std::string gb2312_shown(std::string_view text)
{
    if (!has_high_bytes(text) || !valid_utf8(text))
        return std::string(text);
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        char32_t c = next_char(text, i);
        if (c < 0x80) {
            out += char(c);
            continue;
        }
        uint16_t pair = gb2312_pair_of(c);
        if (pair == 0) {
            out += '?';
            continue;
        }
        out += char(pair >> 8);
        out += char(pair & 0xFF);
    }
    return out;
}

size_t host_text_columns(std::string_view text)
{
    if (!has_high_bytes(text) || !valid_utf8(text))
        return text.size();
    size_t columns = 0;
    size_t i = 0;
    while (i < text.size())
        columns += host_wide_char(next_char(text, i)) ? 2 : 1;
    return columns;
}

const char* gb(const char* utf8)
{
    static std::mutex lock;
    static std::unordered_map<const char*, std::string> cache;
    std::lock_guard<std::mutex> guard(lock);
    auto it = cache.find(utf8);
    if (it == cache.end())
        it = cache.emplace(utf8, utf8_to_gb2312(utf8)).first;
    return it->second.c_str();
}

static bool write_all(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool host_console_muted = false;

bool host_locale_name_rules_out_gb()
{
    // The name the C library takes: the first of LC_ALL, LC_CTYPE and LANG that is set and
    // not empty; none is the C locale.
    const char* name = nullptr;
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char* v = getenv(var); v && *v) {
            name = v;
            break;
        }
    if (!name || strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0)
        return true;
    // language[_territory][.codeset][@modifier]: a UTF-8 codeset, written in any of its
    // forms ("UTF-8", "utf8"), is compared as the library compares it, in lower case with
    // only letters and digits. Such a locale loads as UTF-8 or, missing, falls back to C.
    const char* dot = strchr(name, '.');
    if (!dot)
        return false;
    std::string codeset;
    for (const char* p = dot + 1; *p && *p != '@'; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 'A' && c <= 'Z')
            codeset += char(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            codeset += char(c);
    }
    return codeset == "utf8";
}

namespace {
int console_fd = 1;
} // namespace

void host_console_use_stderr(bool on) { console_fd = on ? 2 : 1; }
int host_console_fd() { return console_fd; }

bool host_console_write(const char* bytes, size_t count, const char* marks)
{
    if (host_console_muted)
        return true;
    bool gb = locale_is_gb();
    if (!marks) {
        if (gb)
            return write_all(console_fd, bytes, count);
        std::string u = gb2312_to_utf8(std::string_view(bytes, count));
        return write_all(console_fd, u.data(), u.size());
    }
    // Runs of the program's own text are converted as usual; runs of text from outside it
    // pass as host bytes (a GB terminal gets valid UTF-8 in its character set); each of
    // its control bytes becomes its glyph (a control byte is never part of a GB2312 pair).
    auto control = [&](size_t i) { return marks[i] && (uint8_t(bytes[i]) < 0x20 || uint8_t(bytes[i]) == 0x7F); };
    std::string out;
    size_t i = 0;
    while (i < count) {
        if (control(i)) {
            std::string glyph;
            append_utf8(glyph, cp437_char(uint8_t(bytes[i])));
            if (gb)
                glyph = utf8_to_gb_terminal(glyph);
            out += glyph;
            i++;
            continue;
        }
        bool outside = marks[i] != 0;
        size_t end = i + 1;
        while (end < count && (marks[end] != 0) == outside && !control(end))
            end++;
        std::string_view run(bytes + i, end - i);
        if (!outside)
            out += gb ? std::string(run) : gb2312_to_utf8(run);
        else if (gb && has_high_bytes(run) && valid_utf8(run))
            out += utf8_to_gb_terminal(run);
        else
            out += run;
        i = end;
    }
    return write_all(console_fd, out.data(), out.size());
}

long host_stdout_write_raw(const void* bytes, size_t count)
{
    const char* p = static_cast<const char*>(bytes);
    size_t done = 0;
    while (done < count) {
        ssize_t w = ::write(1, p + done, count - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        done += size_t(w);
    }
    return long(done);
}

bool host_stdout_is_console() { return isatty(1) == 1; }
bool host_stdin_is_console() { return isatty(0) == 1; }
