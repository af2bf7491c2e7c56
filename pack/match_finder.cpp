// The LZ match finder and compression driver of the 2.0 compressor.
#include "pack/match_finder.h"

#include <algorithm>
#include <cstring>

namespace {

// Bytes compared by the main search (258 equal bytes count as 257) and by the lazy look
// one position ahead (256 equal bytes count as 255).
constexpr unsigned MAIN_COMPARE = 258;
constexpr unsigned LAZY_COMPARE = 256;

// A candidate this far back or more lies in the half of the window that reads overwrite
// next; a far match must be two bytes longer than a near best to replace it.
constexpr uint16_t FAR_DISTANCE = 32768;
// Three-byte matches cannot be coded at this distance or beyond.
constexpr uint16_t LENGTH3_LIMIT = 8192;
// The lazy look gives up on candidates this far back.
constexpr uint16_t LAZY_FAR = 63216;

inline uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Number of equal leading bytes of a and b, at most limit. Both may run up to limit bytes
// past the end of the window: the mirror holds them.
inline unsigned equal_bytes(const uint8_t* a, const uint8_t* b, unsigned limit)
{
    unsigned n = 0;
    while (n + 8 <= limit) {
        uint64_t x = load64(a + n) ^ load64(b + n);
        if (x != 0)
            return n + unsigned(__builtin_ctzll(x)) / 8;
        n += 8;
    }
    while (n < limit && a[n] == b[n])
        n++;
    return n;
}

// The copy of window[0..WINDOW_MIRROR) behind the window, for the bytes in [from, to).
inline void mirror_range(Compressor& z, uint32_t from, uint32_t to)
{
    if (from < WINDOW_MIRROR) {
        uint32_t end = std::min(to, WINDOW_MIRROR);
        if (end > from)
            std::memcpy(z.window.data() + WINDOW_SIZE + from, z.window.data() + from, end - from);
    }
}

inline uint16_t hash_bits(uint8_t mask) { return uint16_t(mask * 256 + 255); }

// The window record in a form the hot loops can use with few indirections.
struct Finder {
    Compressor& z;
    uint8_t* w;
    uint16_t* head;
    uint16_t* chain;
    uint8_t* pairs;
    uint16_t mask_bits;

    explicit Finder(Compressor& zz)
        : z(zz), w(zz.window.data()), head(zz.HashHead.data()), chain(zz.HashChain.data()),
          pairs(zz.PairTable.data()), mask_bits(hash_bits(zz.hash_mask))
    {
    }

    uint16_t roll(uint16_t h, uint8_t c) const
    {
        uint16_t t = uint16_t(h << 4);
        t = uint16_t((t & 0xFF00) | ((t + c) & 0xFF));
        return uint16_t(uint16_t(t << 1) & mask_bits);
    }
    uint16_t direct(uint16_t s) const
    {
        uint16_t t = uint16_t(w[s] << 5);
        t = uint16_t((t & 0xFF00) | ((t + w[uint16_t(s + 1)]) & 0xFF));
        t = uint16_t(t << 5);
        t = uint16_t((t & 0xFF00) | ((t + w[uint16_t(s + 2)]) & 0xFF));
        return uint16_t(uint16_t(t << 1) & mask_bits);
    }
    uint16_t key(uint16_t s) const { return pair_key(w[s], w[s + 1]); }

    // Inserts the count positions from `from` on (wrapping at the end of the window) as
    // matches and audio bytes do: pair table, rolling hash, chain, head. The pointers and
    // the hash are locals, which the table stores (bytes, which may alias anything)
    // cannot touch: otherwise they would be reloaded at every position.
    void insert_run(uint16_t from, uint32_t count)
    {
        uint8_t* const pair_table = pairs;
        uint16_t* const heads = head;
        uint16_t* const links = chain;
        uint16_t h = z.hash;
        for (uint32_t i = 0; i < count; i++) {
            const uint16_t s = uint16_t(from + i);
            pair_table[key(s)] = uint8_t(s);
            h = roll(h, w[s + 2]);
            links[s] = heads[h >> 1];
            heads[h >> 1] = s;
        }
        z.hash = h;
    }
};

// ---- The chain walks ----------------------------------------------------------------

// Units added to a walk's budget when its first candidate passes the quick test, whose
// examination costs nothing: the examination takes one unit like every other, and a
// budget of 0 (which the first cost after that exhausts) needs two to stay at 1.
inline int first_exam_credit(int budget, bool passes)
{
    return passes ? (budget > 0 ? 1 : 2) : 0;
}

// The candidates of the lazy look at p + 1, fetched while the main walk at p runs.
//
// Both walks are pointer chases through HashChain, bound by the latency of each load
// (the table does not fit the first-level cache), and the lazy look starts only when the
// main walk is done. But its chain is known from the start (the tables do not change in
// between): the main walk chases it alongside its own, one step per candidate, so the two
// chains' loads overlap, and the lazy look then finds its first candidates here. This
// only fetches: which candidates the lazy look examines, and how, is unchanged.
constexpr uint32_t AHEAD_SIZE = 3 * LAZY_DEPTH_CAP + 4;
struct ChainAhead {
    uint32_t count;                       // positions[0 .. count) are known
    uint16_t positions[AHEAD_SIZE + 1];   // positions[0] = the head entry, then chain links;
                                          // the last slot is the chase's spare
};

// The main search at p from the first candidate c, improving the best (m, d) that the pair
// finder left (m is 1 or 2). With Lazy, the lazy chain is chased too.
//
// The walk is a pointer chase through HashChain, and most candidates fail the one-byte
// quick test, so that loop is kept short: positions are 32-bit (no sign or width fixes on
// the address path) and the quick-test byte is read through a pointer that already holds
// the offset m.
template <bool Lazy>
void chain_walk(Finder& f, uint16_t p, uint16_t first_candidate, uint16_t& best_length, uint16_t& best_distance,
                ChainAhead* ahead)
{
    const uint8_t* const w = f.w;
    const uint16_t* const chain = f.chain;
    const uint16_t H = f.z.hash;
    const uint32_t maxlen = f.z.max_length;
    // Candidates at or behind the fill position (within this reach) hold bytes that are
    // about to be overwritten, or are the lookahead itself.
    const uint32_t stale_reach = uint32_t(uint16_t(f.z.fill_position - p)) + 272;
    const uint8_t* const here = w + p;
    const uint8_t fifth = here[2] & 31;
    uint32_t m = best_length;
    uint32_t d = best_distance;
    int budget = f.z.search_depth;
    const uint8_t* quick = w + m; // quick[c] = window[c + m]
    uint8_t x = here[m];
    uint8_t y = here[m - 1];
    unsigned quick_failures = 0;
    uint32_t c = first_candidate;
    // The first candidate has no predecessor for the test on entering the other half of
    // the window, and its full examination is free: credited here, so that the loop
    // charges every examination alike (quick_failures is still 0 there, so the reset that
    // goes with the charge changes nothing).
    budget += first_exam_credit(budget, quick[c] == x);
    uint32_t previous = c;
    // The lazy chain: ahead_count positions known, the last one in ahead_at. Without a
    // lazy look the count starts full and nothing is chased.
    //
    // The chase is branch-free: every step stores at positions[count] and counts only
    // below the limit, so past it the spare slot takes the stores. The limit is what the
    // lazy look can use at its depth (each budget unit buys at most three candidates);
    // beyond the known positions the lazy look follows the chain itself.
    uint32_t ahead_count = 0;
    uint32_t ahead_limit = 0;
    uint32_t ahead_at = 0;
    uint16_t* ahead_slots = nullptr;
    if (Lazy) {
        ahead_at = f.head[f.roll(H, w[uint16_t(p + 3)]) >> 1];
        ahead_slots = ahead->positions;
        ahead_slots[0] = uint16_t(ahead_at);
        ahead_count = 1;
        ahead_limit = std::min<uint32_t>(AHEAD_SIZE, 3u * f.z.lazy_depth + 4u);
    }

    for (;;) {
        if (Lazy) {
            ahead_at = chain[ahead_at];
            ahead_slots[ahead_count] = uint16_t(ahead_at);
            ahead_count += ahead_count < ahead_limit ? 1u : 0u;
        }
        if (quick[c] == x) {
            if (w[c + m - 1] == y) {
                uint32_t n = equal_bytes(w + c, here, MAIN_COMPARE);
                if (n == MAIN_COMPARE)
                    n = MAIN_COMPARE - 1;
                if (n > m) {
                    n = std::min(n, maxlen);
                    // A distance of 0 is the position itself, 65536 bytes back.
                    const uint32_t e = uint16_t(p - c) == 0 ? 65536u : uint16_t(p - c);
                    bool reject = false;
                    if (e >= FAR_DISTANCE) {
                        if (uint16_t(c - p) <= stale_reach)
                            break;
                        if (d <= FAR_DISTANCE && n == m + 1)
                            reject = true;
                    }
                    if (e >= LENGTH3_LIMIT && n <= 3)
                        reject = true;
                    if (n <= 2)
                        reject = true;
                    if (!reject) {
                        m = n;
                        d = e;
                        quick = w + m;
                        x = here[m];
                        y = here[m - 1];
                        if (m + 1 >= maxlen)
                            break;
                    }
                }
            }
            if (--budget <= 0)
                break;
            quick_failures = 0;
        } else if (++quick_failures == 3) {
            // Three quick failures in a row: a chain that drifted to another hash value no
            // longer agrees with p in the five bits the hash takes from the third byte.
            if (((w[c + 2] & 31) ^ fifth) != 0)
                break;
            if (--budget <= 0)
                break;
            quick_failures = 0;
        }

        if (c == 0)
            break;
        if (((c ^ previous) & 0x8000) != 0) {
            // Entering the other half of the window: its chain links may be stale.
            if (--budget <= 0)
                break;
            quick_failures = 0;
            if (f.direct(uint16_t(c)) != H)
                break;
        }
        previous = c;
        c = chain[c];
    }
    best_length = uint16_t(m);
    best_distance = uint16_t(d);
    if (Lazy)
        ahead->count = ahead_count;
}

// The lazy look at q = p + 1 with p's best (m, d): whether q has a match good enough to
// code p as a literal instead.
bool lazy_wins(Finder& f, uint16_t p, uint16_t best_length, uint16_t best_distance, const ChainAhead& ahead)
{
    const uint8_t* const w = f.w;
    const uint16_t* const chain = f.chain;
    const uint16_t q = uint16_t(p + 1);
    const uint16_t H = f.roll(f.z.hash, w[uint16_t(p + 3)]);
    const uint32_t maxlen = f.z.max_length;
    const uint32_t last_distance = f.z.last_distance;
    const uint32_t m = best_length;
    const uint32_t d = best_distance;
    const uint8_t* const here = w + q;
    const uint8_t fifth = here[2] & 31;
    const uint8_t* const quick = w + m - 1; // quick[c] = window[c + m - 1]
    const uint8_t x = here[m - 1];
    int budget = f.z.lazy_depth;
    unsigned quick_failures = 0;
    uint32_t c = ahead.positions[0]; // f.head[H >> 1]
    // The first candidate's examination is free, as in the main walk.
    budget += first_exam_credit(budget, quick[c] == x);
    uint32_t previous = c;
    uint32_t k = 0;

    for (;;) {
        if (quick[c] == x) {
            uint32_t n = equal_bytes(w + c, here, LAZY_COMPARE);
            if (n == LAZY_COMPARE)
                n = LAZY_COMPARE - 1;
            n = std::min(n, maxlen);
            if (n > m) {
                const uint32_t e = uint16_t(q - c) == 0 ? 65536u : uint16_t(q - c);
                if (e < d)
                    return true;
                if (e >= LAZY_FAR)
                    return false;
                if (n >= m + 2)
                    return true;
                if (e == last_distance)
                    return true;
            }
            if (--budget <= 0)
                return false;
            quick_failures = 0;
        } else if (++quick_failures == 3) {
            if (((w[c + 2] & 31) ^ fifth) != 0)
                return false;
            if (--budget <= 0)
                return false;
            quick_failures = 0;
        }

        if (c == 0)
            return false;
        if (((c ^ previous) & 0x8000) != 0) {
            if (--budget <= 0)
                return false;
            quick_failures = 0;
            if (f.direct(uint16_t(c)) != H)
                return false;
        }
        previous = c;
        k++;
        c = k < ahead.count ? ahead.positions[k] : chain[c];
    }
}

// ---- Tokens -------------------------------------------------------------------------

// After every token: a full buffer is encoded.
inline void check_block(Compressor& z)
{
    if (z.coder.tokens.count >= TOKEN_BLOCK_LIMIT)
        encode_block(z.coder);
}

inline void push_distance(Compressor& z, uint16_t d)
{
    z.old_distances[z.ring_index] = d;
    z.ring_index = uint16_t((z.ring_index + 1) & 3);
}

void emit_literal(Compressor& z)
{
    append_token(z.coder.tokens, TOKEN_LITERAL, z.window[z.position]);
    z.position++;
    check_block(z);
}

// Emits the match (m, d) at p: inserts the positions it covers and appends the shortest
// token that the decoder's state allows.
void emit_match(Finder& f, uint16_t m, uint16_t d)
{
    Compressor& z = f.z;
    const uint16_t p = z.position;
    f.insert_run(uint16_t(p + 1), m - 1u);

    TokenBuffer& t = z.coder.tokens;
    if (d == z.last_distance && m == z.last_length) {
        append_token(t, TOKEN_REPEAT_MATCH);
        push_distance(z, d);
    } else {
        z.last_distance = d;
        z.last_length = m;
        int age = -1;
        for (int i = 0; i < 4; i++) {
            if (z.old_distances[(z.ring_index - 1 - i) & 3] == d) {
                age = i;
                break;
            }
        }
        push_distance(z, d);
        if (age >= 0) {
            int L = m - 2 - (d >= 257 ? 1 : 0) - (d >= LENGTH3_LIMIT ? 1 : 0);
            append_token(t, TOKEN_OLD_DISTANCE, uint8_t(age), uint8_t(L));
        } else if (m == 2) {
            append_token(t, TOKEN_SHORT_MATCH, uint8_t(d - 1));
        } else {
            int L = m - 3 - (d >= LENGTH3_LIMIT ? 1 : 0);
            append_match_token(t, uint8_t(L), uint16_t(d - 1));
        }
    }
    z.position = uint16_t(p + m);
    check_block(z);
}

// ---- Reading and mode changes -------------------------------------------------------

// One read into the window at the fill position. Returns the count or -1.
int read_chunk(Compressor& z, bool big)
{
    uint32_t size;
    if (big) {
        size = FIRST_READ_SIZE;
    } else {
        size = READ_STEP - (z.fill_position % READ_STEP);
        if (z.fill_position == 0)
            z.window_has_wrapped = true;
    }
    // A read never runs past the end of the window.
    size = std::min<uint32_t>(size, WINDOW_SIZE - z.fill_position);
    int n = z.read_source ? z.read_source(z.read_context, z.window.data() + z.fill_position, uint16_t(size)) : 0;
    if (n < 0)
        return -1;
    if (uint32_t(n) > size)
        n = int(size);
    const uint16_t start = z.fill_position;
    z.last_read_count = n;
    z.fill_position = uint16_t(start + n);
    if (n > 0)
        z.window_holds_data = true;
    mirror_range(z, start, uint32_t(start) + uint32_t(n));

    // Mode changes among the bytes just read, made absolute. The list of the previous read
    // has always been passed: reads happen only with less than 297 bytes of lookahead.
    z.segments = analyse_audio(z.audio, z.window.data(), start, uint32_t(n), z.multimedia);
    if (z.segments.count == 0) {
        z.segments.entries[0] = {0, AUDIO_SEGMENT_END};
        z.segments.count = 1;
    }
    for (unsigned i = 0; i + 1 < z.segments.count; i++)
        z.segments.entries[i].position = uint16_t(z.segments.entries[i].position + start);
    z.next_segment = 0;
    z.next_boundary = z.segments.entries[0].position;
    return n;
}

// Acts on every mode change less than 272 bytes ahead: each ends the block and starts the
// next with the new mode.
void check_segments(Compressor& z)
{
    while (z.next_boundary != AUDIO_SEGMENT_END && uint16_t(z.next_boundary - z.position) < SEGMENT_REACH) {
        const uint16_t n = z.segments.entries[z.next_segment].channels;
        z.next_segment++;
        z.next_boundary = z.segments.entries[z.next_segment].position;
        if (!z.audio_mode) {
            audio_enter_segment(z.audio, n);
            if (n != 0) {
                z.audio_mode = true;
                encode_block(z.coder);
                append_token(z.coder.tokens, TOKEN_AUDIO_MODE, uint8_t(n));
            }
        } else if (n == 0) {
            z.audio_mode = false;
            encode_block(z.coder);
            append_token(z.coder.tokens, TOKEN_LZ_MODE);
        } else {
            audio_enter_segment(z.audio, n);
            encode_block(z.coder);
            append_token(z.coder.tokens, TOKEN_AUDIO_MODE, uint8_t(n));
        }
    }
}

// ---- Steps --------------------------------------------------------------------------

// One audio byte at p: coded by the audio coder and inserted into the tables, so that LZ
// data after the segment can match it.
void audio_byte(Finder& f)
{
    Compressor& z = f.z;
    const uint16_t p = z.position;
    AudioByte b = audio_step(z.audio, z.window[p]);
    append_token(z.coder.tokens, uint8_t(TOKEN_AUDIO_BYTE + b.channel), b.delta);
    f.insert_run(p, 1);
    z.position = uint16_t(p + 1);
    check_block(z);
}

// A stretch of audio bytes from p on, coded at once: as many bytes as the byte-by-byte
// loop (check_segments, audio_byte, the end-of-data test) would code before anything
// else happens there, which gives the same tokens and the same tables.
//   - No mode change comes within reach: check_segments has just run, so the next
//     boundary lies D >= SEGMENT_REACH bytes ahead, and it is still out of reach at the
//     positions p + 1 .. p + D - SEGMENT_REACH.
//   - The token buffer fills only with the last byte: check_block then encodes it.
//   - The lookahead stays at LOOKAHEAD_REFILL or more but after the last byte, where the
//     main loop makes its end-of-data test.
//   - The run ends at the end of the window, so that its bytes lie in one piece.
void audio_run(Finder& f)
{
    Compressor& z = f.z;
    const uint32_t p = z.position;
    TokenBuffer& t = z.coder.tokens;
    uint32_t k = WINDOW_SIZE - p;
    if (z.next_boundary != AUDIO_SEGMENT_END)
        k = std::min<uint32_t>(k, uint32_t(uint16_t(z.next_boundary - p)) - (SEGMENT_REACH - 1));
    k = std::min<uint32_t>(k, (TOKEN_BLOCK_LIMIT - t.count + 1u) / 2);
    const uint32_t lookahead = uint16_t(z.fill_position - p);
    k = std::min<uint32_t>(k, lookahead > LOOKAHEAD_REFILL - 1 ? lookahead - (LOOKAHEAD_REFILL - 1) : 1);

    audio_code_bytes(z.audio, f.w + p, k, t.bytes.data() + t.count);
    count_audio_tokens(t, t.count, k);
    t.count = uint16_t(t.count + 2 * k);
    f.insert_run(uint16_t(p), k);
    z.position = uint16_t(p + k);
    check_block(z);
}

// A byte coded directly near the end of the data: a literal (not inserted anywhere) in
// LZ mode, an audio byte in audio mode.
void direct_byte(Finder& f)
{
    if (f.z.audio_mode)
        audio_byte(f);
    else
        emit_literal(f.z);
}

void lz_step(Finder& f)
{
    Compressor& z = f.z;
    const uint8_t* w = f.w;
    const uint16_t p = z.position;

    // Insert p. A head entry whose bytes no longer give the low 8 bits of this hash was
    // overwritten since it was entered.
    z.hash = f.roll(z.hash, w[p + 2]);
    uint16_t c = f.head[z.hash >> 1];
    f.head[z.hash >> 1] = p;
    if (((f.direct(c) ^ z.hash) & 0xFF) != 0)
        c = 0;
    f.chain[p] = c;

    // Pair finder: the newest position 1 to 256 bytes back with the same two-byte key.
    const uint16_t k = f.key(p);
    const uint8_t r = f.pairs[k];
    f.pairs[k] = uint8_t(p);
    uint16_t q = uint16_t((p & 0xFF00) + r);
    if (q >= p)
        q = uint16_t(q - 256);
    uint16_t m = 1;
    uint16_t d = 0;
    if (w[q] == w[p] && w[q + 1] == w[p + 1]) {
        m = 2;
        d = uint16_t(p - q);
    }

    const bool lazy = z.search_depth >= LAZY_MIN_DEPTH;
    ChainAhead ahead;
    if (lazy)
        chain_walk<true>(f, p, c, m, d, &ahead);
    else
        chain_walk<false>(f, p, c, m, d, nullptr);

    bool literal = m == 1 || (!z.window_has_wrapped && d > p);
    if (!literal && lazy && m != MAX_MATCH_LENGTH && d != z.last_distance)
        literal = lazy_wins(f, p, m, d, ahead);
    if (literal)
        emit_literal(z);
    else
        emit_match(f, m, d);
}

// Maximum length after a read at zero lookahead that returned n bytes.
uint16_t length_after_read(int n)
{
    if (n < 5)
        return 1;
    return n > MAX_LENGTH_FULL ? MAX_LENGTH_FULL : uint16_t(n - 3);
}

// The main loop, entered after the file's first read returned n > 0 bytes. Returns 0 when
// the input is exhausted, -1 on a read error.
int main_loop(Finder& f, int n)
{
    Compressor& z = f.z;
    z.max_length = length_after_read(n);
    bool step = true;
    if (z.max_length < 3) {
        direct_byte(f);
        step = false;
    }
    for (;;) {
        if (step) {
            check_segments(z);
            if (z.audio_mode)
                audio_run(f);
            else
                lz_step(f);
        }
        step = true;

        // End-of-data handling, after every token.
        uint16_t a = uint16_t(z.fill_position - z.position);
        if (a >= LOOKAHEAD_REFILL)
            continue;
        if (a == 0) {
            int got = read_chunk(z, false);
            if (got < 0)
                return -1;
            if (got == 0)
                return 0;
            z.max_length = length_after_read(got);
            if (z.max_length < 3) {
                direct_byte(f);
                step = false;
            }
            continue;
        }
        if (z.last_read_count != 0 && read_chunk(z, false) < 0)
            return -1;
        a = uint16_t(z.fill_position - z.position);
        z.max_length = uint16_t(std::min<int>(MAX_LENGTH_FULL, a - 1));
        if (z.max_length < 2)
            z.max_length = 1;
        if (a > 6)
            continue;
        direct_byte(f);
        step = false;
    }
}

void start_file(Compressor& z, uint16_t solid, uint16_t depth)
{
    if (solid == 0) {
        z.last_distance = 0;
        z.last_length = 0;
        z.old_distances.fill(0);
        z.ring_index = 0;
        z.segments.entries[0] = {0, AUDIO_SEGMENT_END};
        z.segments.count = 1;
        z.next_segment = 0;
        z.next_boundary = AUDIO_SEGMENT_END;
        z.max_length = 0;
        z.hash = 0;
        z.fill_position = 0;
        z.window_has_wrapped = false;
        z.HashHead.fill(0);
        z.PairTable.fill(0xC0);
        z.resume_position = 0;
        z.decoder_wrapped = false;
        clear_audio_state(z.audio);
    }
    z.search_depth = depth;
    z.lazy_depth = std::min<uint16_t>(depth / 2, LAZY_DEPTH_CAP);
    z.audio_mode = false;
    z.window_has_wrapped = z.window_has_wrapped || z.decoder_wrapped;
    z.position = z.resume_position;
    z.fill_position = z.resume_position;
}

} // namespace

uint16_t rolling_hash(uint16_t h, uint8_t c, uint8_t mask)
{
    uint16_t t = uint16_t(h << 4);
    t = uint16_t((t & 0xFF00) | ((t + c) & 0xFF));
    return uint16_t(uint16_t(t << 1) & hash_bits(mask));
}

uint16_t direct_hash(uint8_t a, uint8_t b, uint8_t c, uint8_t mask)
{
    uint16_t t = uint16_t(a << 5);
    t = uint16_t((t & 0xFF00) | ((t + b) & 0xFF));
    t = uint16_t(t << 5);
    t = uint16_t((t & 0xFF00) | ((t + c) & 0xFF));
    return uint16_t(uint16_t(t << 1) & hash_bits(mask));
}

std::unique_ptr<Compressor> new_compressor()
{
    auto z = std::make_unique<Compressor>();
    z->hash_mask = HASH_MASK_LARGE;
    z->multimedia = MULTIMEDIA_AUTO;
    z->segments.entries[0] = {0, AUDIO_SEGMENT_END};
    z->segments.count = 1;
    z->next_boundary = AUDIO_SEGMENT_END;
    z->coder.bits.pending = 0;
    return z;
}

void sync_window_mirror(Compressor& z) { mirror_range(z, 0, WINDOW_MIRROR); }

int compress_file(Compressor& z, uint16_t solid, uint16_t depth)
{
    reset_block_coder(z.coder, solid);
    reset_audio_analyser(z.audio);
    append_token(z.coder.tokens, TOKEN_FILE_START);
    check_block(z);

    start_file(z, solid, depth);
    const bool big = solid == 0 || !z.window_holds_data;
    Finder f(z);
    int n = read_chunk(z, big);
    if (n < 0)
        return -1;
    if (n > 0) {
        if (main_loop(f, n) < 0)
            return -1;
        z.resume_position = z.position;
    }

    append_token(z.coder.tokens, TOKEN_FILE_END);
    check_block(z);
    // An audio file always ends its block.
    if (z.audio_mode)
        encode_block(z.coder);
    return z.coder.bits.failed ? -1 : 0;
}

int store_source(Compressor& z)
{
    // A buffer of its own: the stored fallback runs while the bit writer's buffer may be
    // in use.
    std::array<uint8_t, PACKED_BUFFER_SIZE> buffer;
    const BitWriter& w = z.coder.bits;
    for (;;) {
        int n = z.read_source ? z.read_source(z.read_context, buffer.data(), uint16_t(PACKED_BUFFER_SIZE)) : 0;
        if (n < 0)
            return -1;
        if (n == 0)
            return 0;
        n = std::min<int>(n, int(PACKED_BUFFER_SIZE));
        const size_t end = (size_t(n) + 15) & ~size_t(15);
        std::memset(buffer.data() + n, 0, end - size_t(n));
        if (!w.write_packed || w.write_packed(w.write_context, buffer.data(), uint16_t(n)) < 0)
            return -1;
    }
}

void rebuild_match_finder(Compressor& z, uint8_t hash_mask)
{
    z.hash_mask = hash_mask;
    z.last_distance = 0;
    z.last_length = 0;
    z.old_distances.fill(0);
    z.ring_index = 0;
    z.max_length = 0;
    z.hash = 0;
    z.fill_position = 0;
    z.window_has_wrapped = false;
    z.HashHead.fill(0);
    sync_window_mirror(z);

    // The pair table starts as at a fresh start, then holds the 256 positions before the
    // resume position.
    z.PairTable.fill(0xC0);
    Finder f(z);
    const uint16_t resume = z.resume_position;
    for (unsigned i = 256; i >= 1; i--) {
        const uint16_t s = uint16_t(resume - i);
        f.pairs[f.key(s)] = uint8_t(s);
    }
    // Oldest data first; the two positions just before the resume position stay out, and
    // the first file after the rebuild starts from H = 0.
    uint16_t h = 0;
    for (unsigned i = 0; i < 65534; i++) {
        const uint16_t s = uint16_t(resume + i);
        h = f.roll(h, f.w[uint16_t(s + 2)]);
        f.chain[s] = f.head[h >> 1];
        f.head[h >> 1] = s;
    }
    z.hash = 0;
}
