// Decoding throughput of the 2.0 decoder on the golden packed streams (tests/data/golden/raw),
// through memory channels, for both forms. Bytes per second count unpacked bytes.
#include "pack/pack_codec.h"
#include "unpack/unpack20.h"

#include "bench/bench_support.h"

#include <benchmark/benchmark.h>
#ifdef VEX_HAVE_ZLIB
#include <zlib.h>
#endif

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace bench_support;

// Times the decoders by giving them the same packed bytes from memory in every iteration. One
// function reads ready-made streams, another packs a corpus file first, and a third, built only
// with zlib, does the same with deflate for comparison. Reading and packing happen before the
// timed loop. The 2.0 decoder's state object is kept across iterations, while the channel and
// UnpackIo are made anew so that each pass starts at the first packed byte. The registrations at
// the end pair each corpus file with the functions that run on it.
void decode(benchmark::State& state, const char* raw, const char* source, bool paged)
{
    std::string dir = std::string(VEX_TEST_DATA) + "/golden/";
    std::vector<uint8_t> packed = read_file(dir + "raw/" + raw);
    // Only the length of the source file is used: it is the output count given to the decoder and
    // the basis of the throughput.
    size_t size = read_file(dir + "in/" + source).size();
    if (packed.empty() || size == 0) {
        state.SkipWithError("golden data missing");
        return;
    }
    // Allocated once outside the loop, so its allocation is not part of the measured time.
    auto st = std::make_unique<Unpack20State>();
    for (auto _ : state) {
        Channels c{&packed};
        UnpackIo io;
        io.read = bench_read;
        io.write = bench_write;
        io.context = &c;
        // Tells the decoder how many bytes to produce. The field is set from a 32-bit value, so a
        // source has to be smaller than 4 GB.
        io.RemainingOutput = uint32_t(size);
        // Both forms get the same stream and the same channels, so a case and its _paged twin can
        // be compared directly.
        if (paged) Unpack20Paged(*st, io, false);
        else Unpack20Compact(*st, io, false);
        benchmark::DoNotOptimize(c.written);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    // A fraction of the unpacked size, not a percentage: 25 KB packed from 100 KB shows as 0.25.
    state.counters["ratio"] = double(packed.size()) / double(size);
}

// A corpus file packed once by our own packer at level 3, then decoded in the loop.
void corpus_decode(benchmark::State& state, const char* name)
{
    std::vector<uint8_t> data = read_file(corpus_dir() + "/" + name);
    if (data.empty()) {
        state.SkipWithError("corpus file missing");
        return;
    }
    // The compressor is used just once, ahead of the loop, so its speed does not affect the
    // result.
    auto z = new_compressor();
    std::vector<uint8_t> packed = pack_memory(*z, data.data(), data.size(), 3);
    auto st = std::make_unique<Unpack20State>();
    for (auto _ : state) {
        Channels c{&packed};
        UnpackIo io;
        io.read = bench_read;
        io.write = bench_write;
        io.context = &c;
        io.RemainingOutput = uint32_t(data.size());
        // Corpus files go through the compact form only; the paged form is measured on the golden
        // streams.
        Unpack20Compact(*st, io, false);
        benchmark::DoNotOptimize(c.written);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    state.counters["ratio"] = double(packed.size()) / double(data.size());
}

#ifdef VEX_HAVE_ZLIB
// zlib's inflate on the same file deflated at level 6: the speed reference.
void corpus_inflate(benchmark::State& state, const char* name)
{
    std::vector<uint8_t> data = read_file(corpus_dir() + "/" + name);
    if (data.empty()) {
        state.SkipWithError("corpus file missing");
        return;
    }
    // compress2 takes the room available in packed_size and returns the real length there.
    // compressBound gives the worst case, so data that does not shrink still fits.
    uLongf packed_size = compressBound(uLong(data.size()));
    std::vector<uint8_t> packed(packed_size);
    compress2(packed.data(), &packed_size, data.data(), uLong(data.size()), 6);
    // Cuts the buffer to the bytes really produced; otherwise the ratio and the input length
    // passed to uncompress would count the unused tail.
    packed.resize(packed_size);
    std::vector<uint8_t> out(data.size());
    for (auto _ : state) {
        // uncompress overwrites out_size with the count it produced, so the full capacity has to
        // be set again before each call.
        uLongf out_size = uLongf(out.size());
        // This call sets up and frees zlib's inflate state every time, and that cost is within the
        // measurement, whereas corpus_decode reuses one state object.
        uncompress(out.data(), &out_size, packed.data(), uLong(packed.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    state.counters["ratio"] = double(packed.size()) / double(data.size());
}
#endif

} // namespace

// Registers one file under both codecs with the same label. CORPUS_ZLIB may be defined further
// down because a macro's body is expanded where it is used, not where it is defined.
#define CORPUS_CASE(label, file)                          \
    BENCHMARK_CAPTURE(corpus_decode, label, file);        \
    CORPUS_ZLIB(label, file)
#ifdef VEX_HAVE_ZLIB
#define CORPUS_ZLIB(label, file) BENCHMARK_CAPTURE(corpus_inflate, label, file);
#else
// Expands to nothing without zlib, so the list below needs no conditions of its own.
#define CORPUS_ZLIB(label, file)
#endif
// Gives corpus_decode/alice29 and, with zlib, corpus_inflate/alice29. The macros supply the
// semicolons.
CORPUS_CASE(alice29, "alice29.txt")
CORPUS_CASE(astronaut, "astronaut.bmp")
CORPUS_CASE(asyoulik, "asyoulik.txt")
CORPUS_CASE(bible, "bible.txt")
CORPUS_CASE(cp, "cp.html")
CORPUS_CASE(fields, "fields.c")
CORPUS_CASE(fireworks, "fireworks.jpeg")
CORPUS_CASE(geo_protodata, "geo.protodata")
CORPUS_CASE(grammar, "grammar.lsp")
CORPUS_CASE(html, "html")
CORPUS_CASE(html_x_4, "html_x_4")
CORPUS_CASE(kennedy, "kennedy.xls")
CORPUS_CASE(kppkn, "kppkn.gtb")
CORPUS_CASE(lcet10, "lcet10.txt")
CORPUS_CASE(music16s, "music16s.wav")
CORPUS_CASE(ooffice, "ooffice")
CORPUS_CASE(paper_100k_pdf, "paper-100k.pdf")
CORPUS_CASE(plrabn12, "plrabn12.txt")
CORPUS_CASE(ptt5, "ptt5")
CORPUS_CASE(speech8m, "speech8m.wav")
CORPUS_CASE(sum, "sum")
CORPUS_CASE(urls_10K, "urls.10K")
CORPUS_CASE(world192, "world192.txt")
CORPUS_CASE(x_ray, "x-ray")
CORPUS_CASE(xargs, "xargs.1")
CORPUS_CASE(xml, "xml")

BENCHMARK_CAPTURE(decode, text, "play.txt.m5", "play.txt", false);
BENCHMARK_CAPTURE(decode, html, "page.html.m5", "page.html", false);
BENCHMARK_CAPTURE(decode, records, "proto.bin.m5", "proto.bin", false);
BENCHMARK_CAPTURE(decode, spreadsheet, "sheet.xls.m5", "sheet.xls", false);
BENCHMARK_CAPTURE(decode, fax, "fax.bin.m5", "fax.bin", false);
BENCHMARK_CAPTURE(decode, random, "random.bin.m5", "random.bin", false);
BENCHMARK_CAPTURE(decode, audio_mono, "voice.wav.m3.mmf", "voice.wav", false);
BENCHMARK_CAPTURE(decode, audio_stereo, "stereo.wav.m3.mmf", "stereo.wav", false);
// The last two cases repeat the text and records streams through the paged form.
BENCHMARK_CAPTURE(decode, text_paged, "play.txt.m5", "play.txt", true);
BENCHMARK_CAPTURE(decode, records_paged, "proto.bin.m5", "proto.bin", true);
