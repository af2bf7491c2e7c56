/*
 * Turns code lengths into canonical codes and writes the table header that carries those lengths.
 * put_table_header first describes a fixed bit-length alphabet, then walks the lengths, trying a
 * zero run, then a repeat, then a single symbol. With keep, previous must hold the lengths the
 * decoder has at that point.
 */
#include "stream_writer.h"

namespace testing_unpack {

std::vector<Code> canonical_codes(const std::vector<uint8_t>& lengths)
{
    std::vector<Code> codes(lengths.size());
    uint32_t next = 0;
    for (int len = 1; len <= 15; len++) {
        for (size_t s = 0; s < lengths.size(); s++) {
            if (lengths[s] == len) {
                // Lengths 2, 1, 2 give the codes 10, 0 and 11: the shift after each length moves
                // next on to the first free code one bit longer.
                codes[s].bits = next++;
                codes[s].length = len;
            }
        }
        next <<= 1;
    }
    return codes;
}

void put_table_header(BitWriter& w, bool audio, int channels, bool keep,
                      const std::vector<uint8_t>& lengths, const std::vector<uint8_t>& previous,
                      bool run_codes)
{
    w.put(audio ? 1 : 0, 1);
    w.put(keep ? 1 : 0, 1);
    if (audio) w.put(uint32_t(channels - 1), 2);
    // Bit-length alphabet: all 19 symbols with 5-bit codes, so symbol k is coded as k.
    for (int k = 0; k < 19; k++) w.put(5, 4);
    auto length_symbol = [&](uint32_t s) { w.put(s, 5); };
    size_t i = 0;
    while (i < lengths.size()) {
        uint8_t prev = keep && i < previous.size() ? previous[i] : 0;
        if (run_codes && lengths[i] == 0 && (!keep || prev == 0)) {
            size_t n = 0;
            // 138 is the most symbol 18 can carry: 11 plus 127 from its 7 bits.
            while (i + n < lengths.size() && lengths[i + n] == 0 && (!keep || previous[i + n] == 0) && n < 138)
                n++;
            if (n >= 11) {
                length_symbol(18);
                w.put(uint32_t(n - 11), 7);
                i += n;
                continue;
            }
            if (n >= 3) {
                length_symbol(17);
                w.put(uint32_t(n - 3), 3);
                i += n;
                continue;
            }
        }
        if (run_codes && !keep && i > 0 && lengths[i] == lengths[i - 1]) {
            size_t n = 0;
            while (i + n < lengths.size() && lengths[i + n] == lengths[i - 1] && n < 6)
                n++;
            if (n >= 3) {
                length_symbol(16);
                w.put(uint32_t(n - 3), 2);
                i += n;
                continue;
            }
        }
        // The mask makes the difference wrap: length 5 over a previous 9 is sent as 12.
        length_symbol(uint32_t((lengths[i] - prev) & 15));
        i++;
    }
}

} // namespace testing_unpack
