// The built-in self-extracting module as the program holds it: the committed DOS program,
// byte for byte; its header fields; the markers it must not carry; and, where the assembler
// is installed, a rebuild from its source that gives the same bytes.
#include "services/sfx_module.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

const std::string SFX_DIR = std::string(VEX_TEST_DATA) + "/../../services/sfx";

std::vector<uint8_t> module_bytes()
{
    std::span<const uint8_t> m = builtin_sfx_module();
    return std::vector<uint8_t>(m.begin(), m.end());
}

uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

bool have_tool(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

TEST(SfxModule, IsTheCommittedProgram)
{
    EXPECT_EQ(module_bytes(), read_bytes(SFX_DIR + "/vexsfx.exe"));
}

TEST(SfxModule, HeaderSignatureAndSize)
{
    std::vector<uint8_t> m = module_bytes();
    ASSERT_GE(m.size(), 39u);
    EXPECT_LE(m.size(), 32752u);
    EXPECT_EQ(m[0], 'M');
    EXPECT_EQ(m[1], 'Z');
    EXPECT_EQ(std::string(m.begin() + 0x1C, m.begin() + 0x20), "VSFX");
    // The module takes the end of its load image as the start of the archive: the pages and
    // the bytes of the last page give exactly the module's size, so that an archive written
    // behind it is found.
    uint32_t pages = le16(m, 4), last = le16(m, 2);
    uint32_t image = last ? (pages - 1) * 512 + last : pages * 512;
    EXPECT_EQ(image, m.size());
    // No relocations; the header's paragraphs lie inside the file.
    EXPECT_EQ(le16(m, 6), 0);
    EXPECT_LT(le16(m, 8) * 16u, m.size());
}

TEST(SfxModule, CarriesNeitherArchiveMarkerAfterTheHeader)
{
    // The archive reader looks for the first marker from offset 39 on; one inside the module
    // would be taken for the archive.
    std::vector<uint8_t> m = module_bytes();
    std::string s(m.begin() + 39, m.end());
    EXPECT_EQ(s.find("Vex!"), std::string::npos);
    EXPECT_EQ(s.find("QX~^"), std::string::npos);
}

TEST(SfxModule, RebuildsFromItsSource)
{
    if (!have_tool("nasm") || !have_tool("iconv")) GTEST_SKIP() << "nasm or iconv is not installed";
    ScratchDir dir;
    std::string cmd = "iconv -f UTF-8 -t GB2312 '" + SFX_DIR + "/vexsfx.asm' > '" + dir / "vexsfx.gb" +
                      "' && nasm -f bin -o '" + dir / "vexsfx.exe" + "' '" + dir / "vexsfx.gb" + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    EXPECT_EQ(read_bytes(dir / "vexsfx.exe"), read_bytes(SFX_DIR + "/vexsfx.exe"))
        << "services/sfx/vexsfx.exe is not the assembled services/sfx/vexsfx.asm";
}
