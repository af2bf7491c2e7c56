// The compressor on generated inputs several windows long, the kind that keeps the match
// finder busiest: machine code (long hash chains full of near misses, runs of zeros,
// tables of addresses) and program source (many equal lines). The golden streams are all
// shorter than the window; here the window wraps several times, so chains run into stale
// links and the other half of the window, lazy looks walk past what the main walk fetched
// for them, and far matches compete with near ones. The packed bytes are pinned by their
// size and digest, and each stream must decode to its input.
#include "pack/pack_codec.h"
#include "unpack/unpack20.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A small fixed generator, so that the inputs are the same on every machine.
struct Generator {
    uint64_t s;
    uint32_t next()
    {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(s >> 33);
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

// Machine-code-like bytes: a vocabulary of short instruction patterns with varying
// operands, stretches of zero padding and little-endian address tables.
std::vector<uint8_t> machine_code(size_t size)
{
    Generator g{12345};
    std::vector<std::vector<uint8_t>> patterns;
    for (int i = 0; i < 96; i++) {
        std::vector<uint8_t> p(2 + g.below(7));
        for (auto& b : p)
            b = uint8_t(g.below(4) == 0 ? 0x48 + g.below(8) : g.next());
        patterns.push_back(p);
    }
    std::vector<uint8_t> out;
    uint32_t address = 0x401000;
    while (out.size() < size) {
        const uint32_t kind = g.below(100);
        if (kind < 80) {
            const auto& p = patterns[g.below(uint32_t(patterns.size()))];
            out.insert(out.end(), p.begin(), p.end());
            if (g.below(3) == 0)
                out.push_back(uint8_t(g.below(16)));
        } else if (kind < 86) {
            out.insert(out.end(), 4 + g.below(60), 0);
        } else if (kind < 92) {
            for (uint32_t n = 2 + g.below(12); n > 0; n--) {
                address += 4 + 4 * g.below(8);
                for (int k = 0; k < 4; k++)
                    out.push_back(uint8_t(address >> (8 * k)));
            }
        } else {
            for (uint32_t n = 1 + g.below(24); n > 0; n--)
                out.push_back(uint8_t(g.next()));
        }
    }
    out.resize(size);
    return out;
}

// Program-source-like text: indented lines of a small vocabulary, many of them repeated.
std::vector<uint8_t> program_source(size_t size)
{
    Generator g{777};
    static const char* const words[] = {"int", "const", "return", "if", "else", "for", "auto", "std::vector",
                                        "size_t", "uint8_t", "template", "typename", "namespace", "struct",
                                        "value", "count", "index", "buffer", "next", "size()", "begin()",
                                        "end()", "==", "!=", "+=", "<<", "(", ")", "{", "}", ";", "0", "1"};
    const uint32_t nwords = uint32_t(sizeof words / sizeof words[0]);
    std::vector<std::string> recent;
    std::string text;
    while (text.size() < size) {
        std::string line;
        if (!recent.empty() && g.below(4) == 0) {
            line = recent[g.below(uint32_t(recent.size()))];
        } else {
            line.assign(2 * g.below(5), ' ');
            for (uint32_t n = 1 + g.below(9); n > 0; n--) {
                line += words[g.below(nwords)];
                line += ' ';
            }
            line += '\n';
            recent.push_back(line);
            if (recent.size() > 400)
                recent.erase(recent.begin());
        }
        text += line;
    }
    text.resize(size);
    return std::vector<uint8_t>(text.begin(), text.end());
}

uint64_t digest(const std::vector<uint8_t>& bytes)
{
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : bytes)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

struct Channels {
    const std::vector<uint8_t>* packed;
    size_t offset = 0;
    std::vector<uint8_t> out;
};

int read_packed(void* context, uint8_t* buffer, int maximum)
{
    auto& c = *static_cast<Channels*>(context);
    const size_t n = std::min(size_t(maximum), c.packed->size() - c.offset);
    std::memcpy(buffer, c.packed->data() + c.offset, n);
    c.offset += n;
    return int(n);
}

int write_unpacked(void* context, const uint8_t* buffer, int count)
{
    static_cast<Channels*>(context)->out.insert(static_cast<Channels*>(context)->out.end(), buffer, buffer + count);
    return count;
}

struct LongCase {
    const char* input; // "code" or "source"
    unsigned level;
    uint8_t hash_mask;
    size_t packed_size;     // of the packed stream
    uint64_t packed_digest; // FNV-1a of the packed stream
};

std::ostream& operator<<(std::ostream& os, const LongCase& c)
{
    return os << c.input << "_m" << c.level << "_hm" << unsigned(c.hash_mask);
}

class LongStream : public ::testing::TestWithParam<LongCase> {};

TEST_P(LongStream, PacksToThePinnedBytesAndBack)
{
    const LongCase& c = GetParam();
    constexpr size_t SIZE = 300000;
    const std::vector<uint8_t> input =
        std::string(c.input) == "code" ? machine_code(SIZE) : program_source(SIZE);
    auto z = new_compressor();
    z->hash_mask = c.hash_mask;
    const std::vector<uint8_t> packed = pack_memory(*z, input.data(), input.size(), c.level);
    EXPECT_EQ(packed.size(), c.packed_size);
    EXPECT_EQ(digest(packed), c.packed_digest) << std::hex << digest(packed);

    auto st = std::make_unique<Unpack20State>();
    Channels ch{&packed};
    UnpackIo io;
    io.read = read_packed;
    io.write = write_unpacked;
    io.context = &ch;
    io.RemainingOutput = uint32_t(input.size());
    EXPECT_EQ(Unpack20Compact(*st, io, false), UnpackStatus::Done);
    ch.out.resize(std::min(ch.out.size(), input.size()));
    EXPECT_TRUE(ch.out == input);
}

INSTANTIATE_TEST_SUITE_P(Generated, LongStream,
                         ::testing::Values(LongCase{"code", 1, HASH_MASK_LARGE, 131586, 0x510b05f8f34d5785ull},
                                           LongCase{"code", 3, HASH_MASK_LARGE, 128665, 0xcf47e1604e5b11acull},
                                           LongCase{"code", 4, HASH_MASK_LARGE, 128451, 0x6f5d54541cc37dc0ull},
                                           LongCase{"code", 5, HASH_MASK_LARGE, 128230, 0x8dbe2965ce8e315dull},
                                           LongCase{"code", 5, HASH_MASK_SMALL, 128230, 0x07d48442f972bf16ull},
                                           LongCase{"source", 3, HASH_MASK_LARGE, 56626, 0x09607be2262fa6ceull},
                                           LongCase{"source", 5, HASH_MASK_LARGE, 53386, 0xd20d7ccec728bad3ull}),
                         [](const ::testing::TestParamInfo<LongCase>& info) {
                             const LongCase& c = info.param;
                             return std::string(c.input) + "_m" + std::to_string(c.level) + "_hm" +
                                    std::to_string(unsigned(c.hash_mask));
                         });

} // namespace
