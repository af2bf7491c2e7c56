// Unpack15 against the plain reference decoder on random and damaged streams: both must
// produce the same bytes and leave the same record, never hand more than the unpacked size
// to the write channel, and end every file (at the unpacked size, or after the bounded
// number of steps past the end of the packed data).
#include <gtest/gtest.h>

#include <random>

#include "support/test_support.h"
#include "reference/unpack15_reference.h"
#include "reference/unpack15_walker.h"

using namespace unpack15_testing;

namespace {

struct Pair {
    Unpack15State fast, ref;
    std::vector<uint8_t> fast_window = std::vector<uint8_t>(UNPACK15_WINDOW_SIZE);
    std::vector<uint8_t> ref_window = std::vector<uint8_t>(UNPACK15_WINDOW_SIZE);

    // Decodes one file with both decoders; returns Unpack15's output.
    std::vector<uint8_t> decode(const std::vector<uint8_t>& packed, uint32_t size, bool solid, size_t chunk,
                                const std::string& what)
    {
        MemoryChannels a, b;
        a.set_input(packed);
        b.set_input(packed);
        a.chunk = b.chunk = chunk;
        a.state = &fast;
        b.state = &ref;
        fast.RemainingOutput = ref.RemainingOutput = size;
        fast.UnpackSuspended = ref.UnpackSuspended = 0;
        Unpack15(fast_window.data(), fast, memory_read, memory_write, &a, solid ? 1 : 0);
        reference_unpack15(ref_window.data(), ref, memory_read, memory_write, &b, solid ? 1 : 0);
        EXPECT_EQ(a.out, b.out) << what;
        EXPECT_EQ(state_difference(fast, ref), "") << what;
        EXPECT_TRUE(fast_window == ref_window) << what;
        EXPECT_LE(a.out.size(), size) << what;
        bool bounded = fast.steps_past_end > UNPACK15_STEPS_PAST_END;
        if (size > 0 && !bounded) {
            EXPECT_EQ(a.out.size(), size) << what << ": a finished file hands over its whole size";
        }
        EXPECT_EQ(fast.RemainingOutput, 0u) << what << ": the file ended";
        return a.out;
    }
};

std::vector<uint8_t> random_bytes(std::mt19937& rng, size_t n, int kind)
{
    std::vector<uint8_t> v(n);
    for (auto& x : v) {
        uint32_t r = rng();
        switch (kind) {
        case 0: x = uint8_t(r); break;                         // uniform
        case 1: x = uint8_t(r & (r >> 8) & (r >> 16)); break;  // mostly zero bits
        case 2: x = uint8_t(r | (r >> 8) | (r >> 16)); break;  // mostly one bits
        default: x = (r % 7 == 0) ? uint8_t(r >> 8) : 0; break; // sparse bytes
        }
    }
    return v;
}

} // namespace

TEST(Unpack15Differential, RandomStreamsAndSolidChains)
{
    std::mt19937 rng(1505);
    for (int round = 0; round < 120; round++) {
        Pair p;
        int files = 1 + int(rng() % 4);
        for (int f = 0; f < files; f++) {
            size_t n = rng() % 3 == 0 ? rng() % 64 : rng() % 30000;
            uint32_t size = rng() % 5 == 0 ? rng() % 8 : rng() % 120000;
            size_t chunk = rng() % 4 == 0 ? 1 + rng() % 5000 : size_t(1) << 30;
            std::vector<uint8_t> packed = random_bytes(rng, n, int(rng() % 4));
            bool solid = f > 0 && rng() % 4 != 0;
            p.decode(packed, size, solid, chunk,
                     "round " + std::to_string(round) + " file " + std::to_string(f));
            if (HasFailure())
                return;
        }
    }
}

TEST(Unpack15Differential, DamagedGoldenFiles)
{
    // Flip or cut the packed data of real entries at listed offsets. Non-solid entries are
    // damaged alone; in the solid archive, damaging one file also disturbs the files after it.
    for (const char* name : {"golden/random/rnd-plain15.vex", "golden/random/rnd-solid15.vex"}) {
        WalkedArchive a = walk_archive(testing_support::read_bytes(testing_support::data_path(name)));
        ASSERT_EQ(a.files.size(), 40u);
        for (size_t victim = 0; victim < a.files.size(); victim += 3) {
            size_t n = a.files[victim].packed.size();
            struct Damage {
                const char* kind;
                size_t at;
            };
            std::vector<Damage> damages = {{"flip", 0},      {"flip", 1},     {"flip", n / 3},
                                           {"flip", n / 2},  {"flip", n - 1}, {"cut", 0},
                                           {"cut", 1},       {"cut", n / 2},  {"cut", n - 1},
                                           {"ones", n / 2}};
            for (const Damage& d : damages) {
                if (n == 0 || d.at >= n)
                    continue;
                Pair p;
                // Solid archives: decode the chain from its start up to two files past the victim.
                size_t first = a.solid() ? 0 : victim;
                size_t last = a.solid() ? std::min(a.files.size(), victim + 3) : victim + 1;
                for (size_t i = first; i < last; i++) {
                    std::vector<uint8_t> packed = a.files[i].packed;
                    if (i == victim) {
                        if (std::string(d.kind) == "flip")
                            packed[d.at] ^= 0x5A;
                        else if (std::string(d.kind) == "cut")
                            packed.resize(d.at);
                        else
                            std::fill(packed.begin() + long(d.at), packed.end(), 0xFF);
                    }
                    p.decode(packed, a.files[i].unp_size, a.solid() && i > 0, size_t(1) << 30,
                             std::string(name) + " " + a.files[i].name + " " + d.kind + " " + std::to_string(d.at));
                    if (HasFailure())
                        return;
                }
            }
        }
    }
}

TEST(Unpack15Differential, ConstantBuffersEndWithinTheBound)
{
    // Constant input bytes keep their pattern through every refill; whatever commands they
    // decode to, the file ends.
    for (int byte = 0; byte < 256; byte += 17) {
        Pair p;
        std::vector<uint8_t> packed(100, uint8_t(byte));
        p.decode(packed, 50000000, false, size_t(1) << 30, "byte " + std::to_string(byte));
    }
}
