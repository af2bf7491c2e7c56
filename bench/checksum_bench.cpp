// Throughput of the archive checksums over buffers of the sizes the extraction path hands
// them: whole 64 KB window flushes, short flushes and header-sized pieces.
#include "archive/checksum.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<uint8_t> bench_data(size_t n)
{
    std::vector<uint8_t> d(n);
    uint32_t x = 1;
    for (auto& b : d) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 24);
    }
    return d;
}

void crc32(benchmark::State& state)
{
    std::vector<uint8_t> d = bench_data(size_t(state.range(0)));
    uint32_t c = 0xFFFFFFFFu;
    for (auto _ : state) {
        c = checksum(c, d.data(), d.size(), CHECKSUM_CRC32);
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void old_checksum(benchmark::State& state)
{
    std::vector<uint8_t> d = bench_data(size_t(state.range(0)));
    uint32_t c = 0;
    for (auto _ : state) {
        c = checksum(c, d.data(), d.size(), CHECKSUM_OLD);
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

} // namespace

BENCHMARK(crc32)->Arg(32)->Arg(300)->Arg(8192)->Arg(65536);
BENCHMARK(old_checksum)->Arg(65536);
