// The fast decoder against the plain one on random input: plain random bytes (any bit
// sequence is a stream), and generated streams that use every symbol kind, every length and
// distance slot, complete, incomplete and over-full tables, the keep flag, run codes, audio
// with 1 to 4 channels and solid chains, with unpacked sizes that end anywhere. Both
// decoders see the same read pieces.
#include "reference/test_streams.h"

#include <gtest/gtest.h>

#include <random>

using namespace testing_unpack;

namespace {

// Builds random packed input and checks that two decoders give the same output for it. A Generator
// writes a stream into w: header() draws new tables and step() writes one symbol with them,
// calling header() again when the symbol is a table switch. Until the first header the alphabets
// are empty and step() can write only random bits. compare_chain decodes several files on one pair
// of decoder states, so a solid file goes on from what the file before it left.
struct Generator {
    std::mt19937& rng;
    bool paged;
    BitWriter w;
    // Table lengths last written, passed to put_table_header along with the new ones. The largest
    // set is 4 audio channels of 257 lengths, 1028 in all.
    std::vector<uint8_t> previous = std::vector<uint8_t>(1028);
    bool audio = false;
    int channels = 1;
    int channel = 0;
    // An alphabet of the tables in force, with its canonical codes and used symbols.
    struct Alphabet {
        std::vector<Code> codes;
        std::vector<int> used;
        // Symbols count from 0 again in the slice: with from = 298, symbol 5 is l[303]. A symbol
        // of length 0 has no code and stays out of `used`.
        void set(const std::vector<uint8_t>& l, size_t from, int n)
        {
            std::vector<uint8_t> sub(l.begin() + long(from), l.begin() + long(from) + n);
            codes = canonical_codes(sub);
            used.clear();
            for (int s = 0; s < n; s++)
                if (sub[size_t(s)]) used.push_back(s);
        }
    };
    Alphabet main, distance, repeat;
    std::array<Alphabet, 4> sound;
    uint64_t produced = 0;                      // bytes the steps are meant to produce
    uint32_t last_length = 0;

    explicit Generator(std::mt19937& r, bool p) : rng(r), paged(p) {}

    uint32_t pick(uint32_t n) { return uint32_t(rng() % n); }
    bool chance(int percent) { return int(pick(100)) < percent; }

    // A complete prefix code over k symbols (leaves split at random, at most 15 deep),
    // sometimes with leaves dropped (incomplete) or extra codes (over-full).
    std::vector<uint8_t> lengths(int n, int k)
    {
        // Splitting a leaf of depth d into two of depth d + 1 keeps the code complete: {0}, {1,
        // 1}, then {2, 1, 2}, where 1/4 + 1/2 + 1/4 = 1. With k = 1 the single leaf keeps length
        // 0, so the alphabet has no codes at all.
        std::vector<uint8_t> leaves{0};
        while (int(leaves.size()) < k) {
            size_t i = pick(uint32_t(leaves.size()));
            if (leaves[i] >= 15) continue;
            uint8_t l = uint8_t(leaves[i] + 1);
            leaves[i] = l;
            leaves.push_back(l);
        }
        std::vector<uint8_t> out(static_cast<size_t>(n));
        std::vector<int> order(static_cast<size_t>(n));
        for (int i = 0; i < n; i++) order[size_t(i)] = i;
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t i = 0; i < leaves.size() && i < size_t(n); i++) out[size_t(order[i])] = leaves[i];
        int style = int(pick(10));
        if (style == 0) { // incomplete
            // The bound is drawn again at each test, so one to three drops are made; two may hit
            // the same symbol.
            for (int d = 0; d < 1 + int(pick(3)); d++) out[size_t(order[pick(uint32_t(std::min(k, n)))])] = 0;
        } else if (style == 1) { // over-full
            // The symbol may already have a code, which is then replaced, so the table is not
            // certain to end up over-full.
            for (int d = 0; d < 1 + int(pick(4)); d++) out[size_t(pick(uint32_t(n)))] = uint8_t(1 + pick(15));
        }
        return out;
    }

    void header()
    {
        bool new_audio = chance(25);
        int new_channels = new_audio ? 1 + int(pick(4)) : 1;
        // Keeping makes sense only when old and new lengths have the same layout, hence the same
        // mode and channel count.
        bool keep = new_audio == audio && new_channels == channels && chance(50);
        std::vector<uint8_t> l;
        if (new_audio) {
            for (int c = 0; c < new_channels; c++) {
                std::vector<uint8_t> a = lengths(257, 2 + int(pick(255)));
                sound[size_t(c)].set(a, 0, 257);
                l.insert(l.end(), a.begin(), a.end());
            }
        } else {
            std::vector<uint8_t> m = lengths(298, 4 + int(pick(294)));
            m[269] = m[269] ? m[269] : uint8_t(1 + pick(15)); // keep a way to switch
            std::vector<uint8_t> d = lengths(48, 1 + int(pick(48)));
            std::vector<uint8_t> r = lengths(28, 1 + int(pick(28)));
            l = m;
            l.insert(l.end(), d.begin(), d.end());
            l.insert(l.end(), r.begin(), r.end());
            main.set(l, 0, 298);
            distance.set(l, 298, 48);
            repeat.set(l, 346, 28);
        }
        put_table_header(w, new_audio, new_channels, keep, l, previous, chance(70));
        // Must follow put_table_header, which still needs the old lengths. Without keep, entries
        // past the end of l become zero; with it they stay.
        if (!keep) std::fill(previous.begin(), previous.end(), 0);
        std::copy(l.begin(), l.end(), previous.begin());
        audio = new_audio;
        channels = new_channels;
        if (channel >= channels) channel = 0;
    }

    // Writes the code of a random used symbol of `a` that satisfies `ok` (a few tries), and
    // returns it; -1 when there is none.
    template <typename Ok>
    int put_symbol(const Alphabet& a, Ok ok)
    {
        // On -1 nothing has been written, and the caller decides what goes out instead.
        if (a.used.empty()) return -1;
        for (int tries = 0; tries < 8; tries++) {
            int s = a.used[pick(uint32_t(a.used.size()))];
            if (!ok(s)) continue;
            w.put(a.codes[size_t(s)].bits, a.codes[size_t(s)].length);
            return s;
        }
        return -1;
    }

    void step()
    {
        if (audio) {
            int s = put_symbol(sound[size_t(channel)], [&](int v) { return v < 256 || chance(3); });
            // The switch symbol has already gone out in the old codes when header() replaces them.
            if (s == 256) {
                header();
            } else if (s >= 0) {
                produced++;
                channel = (channel + 1) % channels;
            } else {
                // These bits may decode to anything, so `produced` is only an estimate; it serves
                // to choose an unpacked size.
                w.put(rng(), 8);
            }
            return;
        }
        int s = put_symbol(main, [&](int v) { return v != 269 || chance(3); });
        if (s < 0) {
            w.put(rng(), 8);
            return;
        }
        if (s < 256) {
            produced++;
        } else if (s == 256) {
            produced += last_length;
        } else if (s <= 260) {
            int r = put_symbol(repeat, [](int) { return true; });
            if (r >= 0) w.put(rng(), kLengthExtra[size_t(r)]);
            // Leaves out the extra bits just written, another reason the total is approximate.
            last_length = 2 + (r >= 0 ? uint32_t(r) : 0);
            produced += last_length;
        } else if (s <= 268) {
            w.put(rng(), kShortExtra[size_t(s - 261)]);
            last_length = 2;
            produced += 2;
        } else if (s == 269) {
            header();
        } else {
            w.put(rng(), kLengthExtra[size_t(s - 270)]);
            // In compact mode slots from 32 up are let through only 2 times in 100 tries, so they
            // stay rare but do occur.
            int t = put_symbol(distance, [&](int v) { return paged || v < 32 || chance(2); });
            if (t >= 0) w.put(rng(), kDistanceExtra[size_t(t)]);
            last_length = uint32_t(s - 270) + 3;
            produced += last_length;
        }
    }
};

void compare_chain(std::mt19937& rng, bool paged, int files, bool structured)
{
    auto fast = std::make_unique<Unpack20State>();
    auto plain = std::make_unique<reference20::State>();
    Generator g(rng, paged);
    for (int f = 0; f < files; f++) {
        bool solid = f > 0 && rng() % 4 != 0;
        std::vector<uint8_t> packed;
        uint32_t unp;
        if (structured) {
            g.w = BitWriter();
            g.produced = 0;
            // A solid file starts with no header and goes on with the generator's current tables.
            // If its size cut the previous file short, the decoders may not have reached those
            // tables; that does no harm, as only agreement is checked.
            if (!solid) {
                g.previous.assign(1028, 0);
                g.channel = 0;
                g.header();
            }
            int steps = int(rng() % (rng() % 8 == 0 ? 40000 : 600));
            for (int i = 0; i < steps; i++) g.step();
            packed = g.w.bytes();
            switch (rng() % 4) {
            case 0: unp = uint32_t(g.produced); break;
            // Ends the file early: with 2000 bytes produced and a draw of 37, the size is 740.
            case 1: unp = uint32_t(g.produced * (rng() % 100) / 100); break;
            case 2: unp = uint32_t(g.produced + rng() % 3000); break;
            default: unp = uint32_t(rng() % 100000); break;
            }
        } else {
            packed.resize(rng() % 3000);
            for (auto& b : packed) b = uint8_t(rng());
            unp = rng() % 5000;
        }
        // One file in five is read in pieces of 1 to 9000 bytes; 1 << 30 exceeds any stream built
        // here.
        int chunk = rng() % 5 == 0 ? 1 + int(rng() % 9000) : 1 << 30;
        MemoryChannels ch;
        ch.start(packed, unp);
        ch.read_chunk = chunk;
        UnpackStatus status = paged ? Unpack20Paged(*fast, ch.io, solid) : Unpack20Compact(*fast, ch.io, solid);
        bool stalled = false;
        std::vector<uint8_t> ref = reference20::decode(*plain, paged, solid, unp, packed, &stalled, chunk);
        ASSERT_EQ(ch.out.size(), ref.size()) << "file " << f;
        ASSERT_TRUE(ch.out == ref) << "file " << f;
        EXPECT_EQ(status == UnpackStatus::Stalled, stalled);
        // A last match may run past the size, so even a file of size 0 may give up to 259 bytes.
        EXPECT_LE(ch.out.size(), size_t(unp) + 259);
    }
}

} // namespace

TEST(Unpack20Random, RandomBytesAgreeWithPlainDecoder)
{
    std::mt19937 rng(20);
    for (int round = 0; round < 300; round++) {
        SCOPED_TRACE(round);
        compare_chain(rng, round % 2 == 1, 4, false);
        // A failed ASSERT returns only from compare_chain; without this check the remaining rounds
        // would still run.
        if (testing::Test::HasFatalFailure()) return;
    }
}

TEST(Unpack20Random, GeneratedStreamsAgreeWithPlainDecoder)
{
    // One engine serves all rounds, so an added or removed draw changes every stream after it, and
    // a failing round can't be replayed without the rounds before it.
    std::mt19937 rng(2020);
    for (int round = 0; round < 200; round++) {
        SCOPED_TRACE(round);
        compare_chain(rng, round % 2 == 1, 5, true);
        if (testing::Test::HasFatalFailure()) return;
    }
}
