// Bit-level builder for hand-assembled 1.5-method streams: fields are appended most
// significant bit first, range-coded values are found by trying every 12-bit code against
// the decoding rule (the shortest code that decodes to the value is used).
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "unpack15_reference.h"

namespace unpack15_testing {

class Bits {
public:
    // n bits of value, top bit first.
    Bits& put(uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; i--)
            bit((value >> i) & 1);
        return *this;
    }
    // A code written as a string of '0' and '1'.
    Bits& code(const std::string& s)
    {
        for (char c : s)
            bit(c == '1');
        return *this;
    }
    // The code of value in a range table.
    Bits& range(const RefRange& t, uint32_t value)
    {
        for (uint32_t top = 0; top < 4096; top++) {
            int n = 0;
            if (ref_range_decode(t, top << 4, n) == value) {
                put(top >> (12 - n), n);
                return *this;
            }
        }
        throw std::logic_error("value not codable: " + std::to_string(value));
    }
    // The bits of another builder.
    Bits& append(const Bits& other)
    {
        for (size_t i = 0; i < other.count_; i++)
            bit((other.bytes_[i / 8] >> (7 - i % 8)) & 1);
        return *this;
    }
    Bits& zeros(size_t n)
    {
        for (size_t i = 0; i < n; i++)
            bit(0);
        return *this;
    }
    size_t size() const { return count_; }
    // The bytes, padded with zero bits to a whole byte and `pad` more zero bytes.
    std::vector<uint8_t> bytes(size_t pad = 0) const
    {
        std::vector<uint8_t> out = bytes_;
        out.resize(out.size() + pad, 0);
        return out;
    }

private:
    void bit(bool b)
    {
        if (count_ % 8 == 0)
            bytes_.push_back(0);
        if (b)
            bytes_.back() = uint8_t(bytes_.back() | (0x80 >> (count_ % 8)));
        count_++;
    }
    std::vector<uint8_t> bytes_;
    size_t count_ = 0;
};

// The literal code set for a value of AvgByteRank, and the average after a literal of
// rank p, so that tests can follow the set in use.
inline const RefRange& literal_set(uint16_t avg)
{
    int h = avg >> 8;
    return h < 0x0E ? RefH0 : h < 0x36 ? RefH1 : h < 0x5E ? RefH2 : h < 0x76 ? RefH3 : RefH4;
}
inline uint16_t next_avg(uint16_t avg, uint32_t p)
{
    avg = uint16_t(avg + p);
    return uint16_t(avg - (avg >> 8));
}

} // namespace unpack15_testing
