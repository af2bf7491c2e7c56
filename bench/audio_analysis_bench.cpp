// Speed of the automatic audio analysis alone: the classification the packer runs on every
// read when neither -mm nor -mm- is given, without the match finder and the block coder
// around it (pack_bench's multimedia groups measure it inside the whole packer).
//
//   audio_analysis/text   the text files of the corpus, where the analysis finds nothing
//   audio_analysis/wav    the WAV files, where it finds sound
//
// The files are read into the 64 KB window as the packer reads them: a first read of
// 61440 bytes, then reads up to the next multiple of 2048, wrapping at the end of the
// window. Reported: bytes/s of input.
#include "pack/audio_coder.h"
#include "pack/match_finder.h"

#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace bench_support;

// Classifies the whole file read by read, as one file of a command; returns the number
// of mode changes found (kept so that the work is not optimised away).
uint32_t analyse_file(std::vector<uint8_t>& window, const std::vector<uint8_t>& data)
{
    AudioCoder audio{};
    clear_audio_state(audio);
    reset_audio_analyser(audio);
    uint32_t fill = 0, changes = 0;
    size_t at = 0;
    bool first = true;
    while (at < data.size()) {
        uint32_t size = first ? FIRST_READ_SIZE : READ_STEP - fill % READ_STEP;
        first = false;
        size = std::min<uint32_t>(size, 65536 - fill);
        const uint32_t n = uint32_t(std::min<size_t>(size, data.size() - at));
        std::copy(data.begin() + ptrdiff_t(at), data.begin() + ptrdiff_t(at + n), window.begin() + fill);
        const AudioSegmentList list = analyse_audio(audio, window.data(), uint16_t(fill), n, MULTIMEDIA_AUTO);
        changes += list.count;
        at += n;
        fill = (fill + n) % 65536;
    }
    return changes;
}

void BM_Analyse(benchmark::State& state, std::vector<std::string> paths)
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
    std::vector<uint8_t> window(65536);
    for (auto _ : state)
        for (const auto& data : files)
            benchmark::DoNotOptimize(analyse_file(window, data));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}

// Text as pack_bench takes it: all but at most 1 in 100 bytes printable ASCII, tab, CR
// or LF.
bool is_text(const std::vector<uint8_t>& data)
{
    size_t other = 0;
    for (uint8_t b : data)
        other += !(b == '\t' || b == '\n' || b == '\r' || (b >= 0x20 && b < 0x7F));
    return !data.empty() && other * 100 <= data.size();
}

int register_groups()
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(corpus_dir(), ec))
        if (e.is_regular_file() && e.path().filename() != "MANIFEST.txt")
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> text, wav;
    for (const auto& f : files) {
        std::string ext = f.extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (ext == ".wav")
            wav.push_back(f.string());
        else if (is_text(read_file(f.string())))
            text.push_back(f.string());
    }
    benchmark::RegisterBenchmark("audio_analysis/text", BM_Analyse, text)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("audio_analysis/wav", BM_Analyse, wav)->Unit(benchmark::kMillisecond);
    return 0;
}

const int registered = register_groups();

} // namespace
