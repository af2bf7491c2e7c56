// The file set of the tests that compare runs on one and on several threads: random bytes
// and a directory of corpus files and edge cases.
#pragma once
#include "support/test_support.h"

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace testing_support {

inline std::vector<uint8_t> random_bytes(size_t n, uint32_t seed)
{
    std::mt19937 g(seed);
    std::vector<uint8_t> b(n);
    for (auto& c : b)
        c = uint8_t(g());
    return b;
}

// Copies of the small corpus, the larger one's files of up to max_size bytes where it is
// present, and files made for the edges: empty, a few bytes, random bytes (packed larger
// than they are: stored), a file of more than the window, and audio-like samples.
inline void make_set(const std::filesystem::path& dir, size_t max_size)
{
    for (const auto& e : std::filesystem::directory_iterator(data_path("corpus")))
        std::filesystem::copy_file(e.path(), dir / e.path().filename());
    std::error_code ec;
    if (std::filesystem::is_directory(VEX_CORPUS, ec))
        for (const auto& e : std::filesystem::directory_iterator(VEX_CORPUS))
            if (e.is_regular_file() && e.file_size() <= max_size)
                std::filesystem::copy_file(e.path(), dir / ("c_" + e.path().filename().string()), std::filesystem::copy_options::overwrite_existing);
    write_bytes((dir / "empty").string(), {});
    write_bytes((dir / "three").string(), {'a', 'b', 'a'});
    write_bytes((dir / "noise1").string(), random_bytes(70000, 1));
    write_bytes((dir / "noise2").string(), random_bytes(300, 2));
    std::vector<uint8_t> wave(90000);
    for (size_t i = 0; i < wave.size(); i++)
        wave[i] = uint8_t(128 + 100 * ((i / 2) % 64 < 32 ? 1 : -1) * int((i / 2) % 32) / 32);
    write_bytes((dir / "wave.wav").string(), wave);
    std::vector<uint8_t> repeat;
    for (int i = 0; i < 4000; i++)
        for (char c : std::string("line ") + std::to_string(i * 7919 % 1000) + "\n")
            repeat.push_back(uint8_t(c));
    write_bytes((dir / "lines.txt").string(), repeat);
}

}  // namespace testing_support
