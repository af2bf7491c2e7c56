// Compression speed and ratio of the 2.0 compressor on the corpus files, in memory.
//
// Each file is packed as a chain of non-solid entries through one record, the way `vex a`
// packs a file: the channels are memory channels, so the numbers are the codec's alone.
// The corpus folder is $VEX_CORPUS, else the build's corpus path, else tests/data/corpus.
// Reported: bytes/s of input (MB/s) and the ratio packed/unpacked in percent.
#include "pack/pack_codec.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string corpus_dir()
{
    if (const char* env = std::getenv("VEX_CORPUS"); env && *env)
        return env;
    if (std::filesystem::is_directory(VEX_CORPUS))
        return VEX_CORPUS;
    return std::string(VEX_TEST_DATA) + "/corpus";
}

std::vector<uint8_t> load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Packs data the way the archive writer does for a file of a non-solid archive.
size_t pack_once(Compressor& z, const std::vector<uint8_t>& data, unsigned level)
{
    return pack_memory(z, data.data(), data.size(), level).size();
}

void BM_Pack(benchmark::State& state, std::string path, unsigned level)
{
    const std::vector<uint8_t> data = load(path);
    if (data.empty()) {
        state.SkipWithError(("cannot read " + path).c_str());
        return;
    }
    auto z = new_compressor();
    size_t packed = 0;
    for (auto _ : state) {
        packed = pack_once(*z, data, level);
        benchmark::DoNotOptimize(packed);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    state.counters["ratio%"] = 100.0 * double(packed) / double(data.size());
    state.counters["packed"] = double(packed);
}

// Registers every regular file of the corpus (but its manifest) at levels 1, 3 and 5.
int register_corpus()
{
    const std::string dir = corpus_dir();
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.is_regular_file() && e.path().filename() != "MANIFEST.txt")
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files)
        for (unsigned level : {1u, 3u, 5u})
            benchmark::RegisterBenchmark(("pack/m" + std::to_string(level) + "/" + f.filename().string()).c_str(),
                                         BM_Pack, f.string(), level)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(1.0);
    return int(files.size());
}

const int registered = register_corpus();

} // namespace
