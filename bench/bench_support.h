// What the benchmarks share: where the corpus is, whole-file reads, and the decoders'
// channels over memory (the packed bytes in; the unpacked bytes only counted).
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bench_support {

// The corpus folder: $VEX_CORPUS, else the build's corpus path, else tests/data/corpus.
inline std::string corpus_dir()
{
    if (const char* env = std::getenv("VEX_CORPUS"); env && *env)
        return env;
    if (std::filesystem::is_directory(VEX_CORPUS))
        return VEX_CORPUS;
    return std::string(VEX_TEST_DATA) + "/corpus";
}

// The whole file; empty when it cannot be read.
inline std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Channels {
    const std::vector<uint8_t>* packed;
    size_t at = 0;
    size_t written = 0;
};

inline int bench_read(void* context, uint8_t* buffer, int maximum)
{
    auto& c = *static_cast<Channels*>(context);
    size_t n = std::min(size_t(maximum), c.packed->size() - c.at);
    if (n)
        std::memcpy(buffer, c.packed->data() + c.at, n);
    c.at += n;
    return int(n);
}

inline int bench_write(void* context, const uint8_t*, int count)
{
    static_cast<Channels*>(context)->written += size_t(count);
    return count;
}

} // namespace bench_support
