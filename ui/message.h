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

// A string argument that is the program's own GB2312 text (a title, a choice, a part of a
// message) rather than text from outside the program: program_text(gb("...")).
struct ProgramText {
    const char* text;
};
inline ProgramText program_text(const char* text) { return ProgramText{text}; }

// An argument of message_printf: a number or a string. Numbers are taken as 16-bit by %d,
// %u, %x, %X and %c, as 32-bit after an `l`, as 64-bit after `ll`.
struct PrintArg {
    int64_t number = 0;
    const char* text = nullptr;
    bool own = false;  // the program's own text (ProgramText)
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
    PrintArg(ProgramText s) : text(s.text ? s.text : ""), own(true) {}
};

// Formats GB2312 text with the printer's own codes (colours %#x, cursor %`, centring %^,
// repeat %$, windows %ws/%wf, colours from arguments %~) and writes it to standard output
// (standard-output mode, each flush one write) or into the current window.
//
// The format is the program's own text; a %s argument is text from outside it (a stored
// name, a path, an archive comment), unless given as program_text, and is shown through
// shown_text, with every byte below 0x20 and 0x7F as its code page 437 glyph: no control
// of an archive reaches the terminal, in standard-output mode and in the windows alike.
// It is never converted from GB2312 as the program's own text is: the console shows its
// bytes as host bytes, and the windows show valid UTF-8 as GB2312 (`?` for a character
// GB2312 lacks). A field width counts the columns the text takes there. Such text put
// into a format goes through escape_percent, whose `%@` code shows one byte the same way.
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

// The `%@` codes from p on (a name put into a format by escape_percent): sets end past
// them and returns the cells they take in a window.
int shown_code_run(const char* p, const char** end);
// The cells that a line of the program's own text takes in a window, names put into it
// by escape_percent counted by the cells of their bytes (`%%` one).
int shown_length(const char* text);

// Foreground colour of a box's text by the box's background colour.
extern const uint8_t box_foreground[8];
// Standard-output mode: the switch is on, or no window takes the printer's text.
bool std_output_mode();

void beep(int kind);
uint32_t clock_ms();
void message_box(const char* title, const char* text, int colour);
void timed_message_box(const char* title, const char* text, int colour, uint32_t wait_ms);
void clear_screen();
