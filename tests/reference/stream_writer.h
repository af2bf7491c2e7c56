// Test-side writer of 2.0 streams: an MSB-first bit writer, the canonical codes the decoder
// expects for a set of code lengths, and table headers. Hand-built tests use put() with
// each field commented; the random tests use the higher-level helpers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testing_unpack {

class BitWriter {
public:
    // Appends the low n bits of value, most significant first.
    void put(uint32_t value, int n)
    {
        for (int k = n - 1; k >= 0; k--) {
            if (bits_ % 8 == 0) bytes_.push_back(0);
            if ((value >> k) & 1) bytes_.back() |= uint8_t(0x80 >> (bits_ % 8));
            bits_++;
        }
    }
    size_t bits() const { return bits_; }
    // The bytes so far, the last one padded with zero bits.
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

// Canonical code of every symbol for the given lengths (0 = unused): codes of each length in
// symbol order, shorter lengths first. Only meaningful when the lengths are not over-full.
struct Code {
    uint32_t bits = 0;
    int length = 0;
};
std::vector<Code> canonical_codes(const std::vector<uint8_t>& lengths);

// Writes a table header that sets `lengths` (374 in LZ mode, 257 x channels in audio mode).
// With keep, the lengths are coded as differences to `previous`. run_codes picks runs of
// zeros (17, 18) and repeats (16) where they fit. The bit-length alphabet gets 5-bit codes.
void put_table_header(BitWriter& w, bool audio, int channels, bool keep,
                      const std::vector<uint8_t>& lengths, const std::vector<uint8_t>& previous,
                      bool run_codes);

} // namespace testing_unpack
