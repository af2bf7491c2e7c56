// Compression speed and ratio of the 2.0 compressor on the corpus files, in memory.
//
// Each file is packed as a chain of non-solid entries through one record, the way `vex a`
// packs a file: the channels are memory channels, so the numbers are the codec's alone.
// The corpus folder is $VEX_CORPUS, else the build's corpus path, else tests/data/corpus.
// Reported: bytes/s of input (MB/s) and the ratio packed/unpacked in percent.
//
// The multimedia benchmarks pack groups of files at level 3, one record for the group as
// one command would:
//   multimedia/text/off     the text files with multimedia off (-mm-)
//   multimedia/text/auto    the same with the default, automatic analysis: what the
//                           analyser costs where it finds nothing (it should stay within
//                           a few percent of "off")
//   multimedia/wav/forced   the WAV files with multimedia forced (-mmf): the audio coder
//   multimedia/wav/auto     the WAV files with the default
// A text file is one whose bytes are, but for at most 1 in 100, printable ASCII, tab, CR
// or LF; a WAV file is one named *.wav.
#include "pack/pack_codec.h"

#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace bench_support;

// Packs data the way the archive writer does for a file of a non-solid archive.
size_t pack_once(Compressor& z, const std::vector<uint8_t>& data, unsigned level)
{
    return pack_memory(z, data.data(), data.size(), level).size();
}

void BM_Pack(benchmark::State& state, std::string path, unsigned level)
{
    const std::vector<uint8_t> data = read_file(path);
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

bool is_text(const std::vector<uint8_t>& data)
{
    size_t other = 0;
    for (uint8_t b : data)
        other += !(b == '\t' || b == '\n' || b == '\r' || (b >= 0x20 && b < 0x7F));
    return !data.empty() && other * 100 <= data.size();
}

bool is_wav(const std::filesystem::path& path)
{
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".wav";
}

// Packs every file of the group in turn through one record at level 3 with the given
// multimedia setting.
void BM_PackGroup(benchmark::State& state, std::vector<std::string> paths, uint8_t multimedia)
{
    std::vector<std::vector<uint8_t>> files;
    size_t total = 0;
    for (const auto& path : paths) {
        files.push_back(read_file(path));
        total += files.back().size();
    }
    if (total == 0) {
        state.SkipWithError("no such files in the corpus");
        return;
    }
    auto z = new_compressor();
    z->multimedia = multimedia;
    size_t packed = 0;
    for (auto _ : state) {
        packed = 0;
        for (const auto& data : files)
            packed += pack_once(*z, data, 3);
        benchmark::DoNotOptimize(packed);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
    state.counters["ratio%"] = 100.0 * double(packed) / double(total);
    state.counters["files"] = double(files.size());
}

// Registers every regular file of the corpus (but its manifest) at levels 1, 3 and 5, and
// the multimedia groups.
int register_corpus()
{
    const std::string dir = corpus_dir();
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.is_regular_file() && e.path().filename() != "MANIFEST.txt")
            files.push_back(e.path());
    std::sort(files.begin(), files.end());

    std::vector<std::string> text, wav;
    for (const auto& f : files) {
        if (is_wav(f))
            wav.push_back(f.string());
        else if (is_text(read_file(f.string())))
            text.push_back(f.string());
    }
    const struct {
        const char* name;
        const std::vector<std::string>& group;
        uint8_t multimedia;
    } groups[] = {{"multimedia/text/off", text, MULTIMEDIA_OFF},
                  {"multimedia/text/auto", text, MULTIMEDIA_AUTO},
                  {"multimedia/wav/forced", wav, MULTIMEDIA_FORCED},
                  {"multimedia/wav/auto", wav, MULTIMEDIA_AUTO}};
    for (const auto& g : groups)
        benchmark::RegisterBenchmark(g.name, BM_PackGroup, g.group, g.multimedia)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);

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
