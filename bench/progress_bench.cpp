// What the progress display costs while packing at -m1, the fastest level, where it weighs
// most: the same file packed with plain memory channels and with channels that update the
// display after every read and write as the archive writer's do, in window mode on the
// off-screen console. The two rates should stay within 1 % of each other.
#include "pack/pack_codec.h"
#include "host/screen.h"
#include "services/progress.h"
#include "ui/toolkit.h"

#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace bench_support;

struct ShownSource {
    MemorySource source;
    size_t size;
};

int read_shown(void* context, uint8_t* buffer, uint16_t maximum)
{
    auto& s = *static_cast<ShownSource*>(context);
    int n = read_memory_source(&s.source, buffer, maximum);
    show_file_progress(uint32_t(n > 0 ? n : 0), s.source.offset, s.size);
    return n;
}

int write_shown(void* context, const uint8_t* buffer, uint16_t count)
{
    int n = write_memory_sink(context, buffer, count);
    show_time_progress();
    return n;
}

void BM_PackLevel1(benchmark::State& state, bool shown)
{
    // A few megabytes, so that the display is drawn many times during one file.
    const std::vector<uint8_t> book = read_file(corpus_dir() + "/alice29.txt");
    if (book.empty()) {
        state.SkipWithError("cannot read alice29.txt");
        return;
    }
    std::vector<uint8_t> data;
    for (int i = 0; i < 24; i++) {
        data.insert(data.end(), book.begin(), book.end());
        data.push_back(uint8_t('a' + i));
    }
    host_screen_fake(true, 25, 80);
    ui_enter_screen();
    progress_reset();
    setup_progress_screen(0);
    auto z = new_compressor();
    for (auto _ : state) {
        ShownSource source{MemorySource{data.data(), data.size(), 0}, data.size()};
        MemorySink sink;
        if (shown) {
            progress_reset();
            progress_add_total(data.size());
            progress_file(true);
        }
        z->read_source = shown ? read_shown : read_memory_source;
        z->read_context = shown ? static_cast<void*>(&source) : static_cast<void*>(&source.source);
        z->coder.bits.write_packed = shown ? write_shown : write_memory_sink;
        z->coder.bits.write_context = &sink;
        compress_file(*z, 0, SEARCH_DEPTH[1]);
        encode_pending_block(z->coder);
        flush_bits(z->coder.bits);
        progress_file(false);
        benchmark::DoNotOptimize(sink.bytes.size());
    }
    ui_leave_screen();
    host_screen_fake(false);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

BENCHMARK_CAPTURE(BM_PackLevel1, plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PackLevel1, with_progress, true)->Unit(benchmark::kMillisecond);

} // namespace
