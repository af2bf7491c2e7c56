// The built-in self-extracting module: services/sfx/vexsfx.exe, a 16-bit MS-DOS program
// assembled from services/sfx/vexsfx.asm. It starts with "MZ", carries "VSFX" at 0x1C and
// extracts the archive that follows its load image. The build turns the committed file into
// the array below.
#include "services/sfx_module.h"

namespace {

constexpr uint8_t MODULE[] = {
#include "sfx_module_bytes.inc"
};

} // namespace

std::span<const uint8_t> builtin_sfx_module() { return MODULE; }
