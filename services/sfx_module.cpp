// A minimal module: an MS-DOS executable header ("MZ", the signature "VSFX" at 0x1C) and a
// program that ends at once with exit code 1.
#include "services/sfx_module.h"

#include <array>

namespace {

constexpr size_t MODULE_SIZE = 512;

constexpr std::array<uint8_t, MODULE_SIZE> make_module()
{
    std::array<uint8_t, MODULE_SIZE> m{};
    m[0] = 'M';
    m[1] = 'Z';
    m[2] = 0;      // bytes on the last page: the page is full
    m[4] = 1;      // pages of 512 bytes
    m[8] = 4;      // header paragraphs: the code starts at 0x40
    m[0x0C] = 0xFF; // maximum memory
    m[0x0D] = 0xFF;
    m[0x10] = 0x00; // stack pointer 0x0100
    m[0x11] = 0x01;
    m[0x18] = 0x20; // relocation table (empty)
    m[0x1C] = 'V';
    m[0x1D] = 'S';
    m[0x1E] = 'F';
    m[0x1F] = 'X';
    // mov ax, 4C01h; int 21h
    m[0x40] = 0xB8;
    m[0x41] = 0x01;
    m[0x42] = 0x4C;
    m[0x43] = 0xCD;
    m[0x44] = 0x21;
    return m;
}

constexpr std::array<uint8_t, MODULE_SIZE> MODULE = make_module();

} // namespace

std::span<const uint8_t> builtin_sfx_module() { return MODULE; }
