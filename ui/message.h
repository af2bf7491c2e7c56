// The message printer: printf conversions plus the program's own codes for colours, cursor
// positions, centring, repeated characters and windows; the beep, the clock and the
// message boxes built on it. The toolkit draws its frames and boxes through the printer,
// and the printer writes into the toolkit's windows while the screen is up (the window
// hooks of ui/state.h), so both are one floor.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

// An argument of message_printf: a number or a string. Numbers are taken as 16-bit by %d,
// %u, %x, %X and %c, as 32-bit after an `l`, as 64-bit after `ll`.
struct PrintArg {
    int64_t number = 0;
    const char* text = nullptr;
    PrintArg(int v) : number(v) {}
    PrintArg(unsigned v) : number(v) {}
    PrintArg(long v) : number(v) {}
    PrintArg(unsigned long v) : number(int64_t(v)) {}
    PrintArg(long long v) : number(v) {}
    PrintArg(unsigned long long v) : number(int64_t(v)) {}
    PrintArg(char v) : number(uint8_t(v)) {}
    PrintArg(const char* s) : text(s ? s : "(null)") {}
    PrintArg(char* s) : text(s ? s : "(null)") {}
    PrintArg(const std::string& s) : text(s.c_str()) {}
};

// Formats GB2312 text with the printer's own codes (colours %#x, cursor %`, centring %^,
// repeat %$, windows %ws/%wf, colours from arguments %~) and writes it to standard output
// (standard-output mode, each flush one write) or into the current window.
//
// The format is the program's own text; a %s argument is text from outside it (a stored
// name, a path, an archive comment) and is shown through shown_text, with every byte
// below 0x20 and 0x7F as its code page 437 glyph: no control of an archive reaches the
// terminal, in standard-output mode and in the windows alike. Such text put into a format
// goes through escape_percent, whose `%@` code shows one byte the same way.
void message_printf_args(const char* format, std::initializer_list<PrintArg> args);
template <typename... A>
inline void message_printf(const char* format, A... args)
{
    message_printf_args(format, {PrintArg(args)...});
}
// The bytes message_printf would write in standard-output mode, with the %s arguments as
// they are given (the result is a format of a box or dialog, or a log line).
std::string format_message(const char* format, std::initializer_list<PrintArg> args);
// Text from outside the program as the printer shows it: UTF-8 C1 controls (U+0080 to
// U+009F) become `?`; the other bytes stay (the console shows the controls below 0x20
// and 0x7F as glyphs).
std::string shown_text(std::string_view text);

// Foreground colour of a box's text by the box's background colour.
extern const uint8_t box_foreground[8];
// Standard-output mode: the switch is on, or no window takes the printer's text.
bool std_output_mode();

void beep(int kind);
uint32_t clock_ms();
void message_box(const char* title, const char* text, int colour);
void timed_message_box(const char* title, const char* text, int colour, uint32_t wait_ms);
void clear_screen();
