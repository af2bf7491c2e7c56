// The built-in self-extracting module: the MS-DOS program that goes in front of an archive
// to make it a self-extracting one. Its bytes are written unchanged.
#pragma once
#include <cstdint>
#include <span>

std::span<const uint8_t> builtin_sfx_module();
