// The two codecs alone: this program links the compressor and the decoders and nothing else
// of the program (no host layer, no frame), so a codec that comes to need another floor no
// longer links here. Corpus files are packed in memory, decoded again and compared; each is
// packed twice with fresh records, which must give the same bytes.
#include "pack/pack_codec.h"
#include "unpack/unpack20.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using testing_support::data_path;
using testing_support::read_bytes;

namespace {

struct Input {
    const char* path;  // under tests/data
    unsigned level;
    uint8_t multimedia;
};

std::string case_name(const Input& c)
{
    std::string n = std::string(c.path) + "_m" + std::to_string(c.level);
    if (c.multimedia == MULTIMEDIA_FORCED)
        n += "_mmf";
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
}

void PrintTo(const Input& c, std::ostream* os) { *os << case_name(c); }

// The decoder's channels over memory: the packed bytes in, the unpacked bytes out.
struct MemoryChannels {
    const std::vector<uint8_t>* packed;
    size_t at = 0;
    std::vector<uint8_t> out;
};

int read_packed_memory(void* context, uint8_t* buffer, int maximum)
{
    auto& c = *static_cast<MemoryChannels*>(context);
    size_t n = std::min(size_t(maximum), c.packed->size() - c.at);
    if (n)
        std::memcpy(buffer, c.packed->data() + c.at, n);
    c.at += n;
    return int(n);
}

int write_unpacked_memory(void* context, const uint8_t* buffer, int count)
{
    auto& c = *static_cast<MemoryChannels*>(context);
    c.out.insert(c.out.end(), buffer, buffer + count);
    return count;
}

std::vector<uint8_t> pack(const std::vector<uint8_t>& data, const Input& c)
{
    auto z = new_compressor();
    z->multimedia = c.multimedia;
    return pack_memory(*z, data.data(), data.size(), c.level);
}

class CodecsAlone : public ::testing::TestWithParam<Input> {};

TEST_P(CodecsAlone, PackThenUnpackGivesTheFileBack)
{
    const Input& c = GetParam();
    const std::vector<uint8_t> data = read_bytes(data_path(c.path));
    ASSERT_FALSE(data.empty()) << c.path;

    const std::vector<uint8_t> packed = pack(data, c);
    EXPECT_EQ(pack(data, c), packed) << "a second run packed other bytes";
    EXPECT_LT(packed.size(), data.size());

    auto state = std::make_unique<Unpack20State>();
    MemoryChannels channels{&packed};
    UnpackIo io;
    io.read = read_packed_memory;
    io.write = write_unpacked_memory;
    io.context = &channels;
    io.RemainingOutput = decltype(io.RemainingOutput)(data.size());
    EXPECT_EQ(Unpack20Compact(*state, io, false), UnpackStatus::Done);
    // A last match may be handed out whole, past the end of the file.
    ASSERT_GE(channels.out.size(), data.size());
    channels.out.resize(data.size());
    EXPECT_TRUE(channels.out == data) << "the decoded bytes differ";
}

INSTANTIATE_TEST_SUITE_P(Corpus, CodecsAlone,
                         ::testing::Values(Input{"corpus/alice29.txt", 1, MULTIMEDIA_AUTO},
                                           Input{"corpus/alice29.txt", 3, MULTIMEDIA_AUTO},
                                           Input{"corpus/alice29.txt", 5, MULTIMEDIA_AUTO},
                                           Input{"corpus/cp.html", 3, MULTIMEDIA_AUTO},
                                           Input{"golden/in/stereo.wav", 3, MULTIMEDIA_FORCED},
                                           Input{"golden/in/voice.wav", 5, MULTIMEDIA_AUTO}),
                         [](const ::testing::TestParamInfo<Input>& info) { return case_name(info.param); });

} // namespace
