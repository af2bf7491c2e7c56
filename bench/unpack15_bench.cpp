// Decoding throughput of the 1.5 decoder on corpus files packed once by the test writer
// (greedy matching), through memory channels. Bytes per second count unpacked bytes. The
// corpus is VEX_CORPUS (environment), else the shared corpus, else tests/data/corpus.
#include "unpack/unpack15.h"

#include "bench/bench_support.h"
#include "tests/reference/unpack15_writer.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace bench_support;

// One corpus file packed once (max_match cuts every match, 0: no cut), decoded in the loop.
void corpus_decode(benchmark::State& state, const char* name, uint32_t max_match)
{
    std::vector<uint8_t> data = read_file(corpus_dir() + "/" + name);
    if (data.empty()) {
        state.SkipWithError("corpus file missing");
        return;
    }
    unpack15_testing::Unpack15Writer w;
    w.max_match = max_match;
    w.begin_file(false);
    w.pack(data.data(), data.size());
    std::vector<uint8_t> packed = w.end_file();
    auto st = std::make_unique<Unpack15State>();
    std::vector<uint8_t> window(UNPACK15_WINDOW_SIZE);
    size_t written = 0;
    for (auto _ : state) {
        Channels c{&packed};
        st->RemainingOutput = uint32_t(data.size());
        st->UnpackSuspended = 0;
        Unpack15(window.data(), *st, bench_read, bench_write, &c, 0);
        written = c.written;
        benchmark::DoNotOptimize(written);
    }
    if (written != data.size())
        state.SkipWithError("decoded size differs");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    state.counters["ratio"] = double(packed.size()) / double(data.size());
}

} // namespace

BENCHMARK_CAPTURE(corpus_decode, alice29, "alice29.txt", 0);
BENCHMARK_CAPTURE(corpus_decode, cp_html, "cp.html", 0);
BENCHMARK_CAPTURE(corpus_decode, fields_c, "fields.c", 0);
BENCHMARK_CAPTURE(corpus_decode, kennedy, "kennedy.xls", 0);
BENCHMARK_CAPTURE(corpus_decode, ooffice, "ooffice", 0);
BENCHMARK_CAPTURE(corpus_decode, xml, "xml", 0);
BENCHMARK_CAPTURE(corpus_decode, world192, "world192.txt", 0);
BENCHMARK_CAPTURE(corpus_decode, fireworks, "fireworks.jpeg", 0);
// Matches cut to 10 bytes: mostly short commands, the slowest mix per byte.
BENCHMARK_CAPTURE(corpus_decode, alice29_short, "alice29.txt", 10);
BENCHMARK_CAPTURE(corpus_decode, xml_short, "xml", 10);
