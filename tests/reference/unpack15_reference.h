// A plain decoder of the 1.5 method, written the slow and obvious way: peeks from three
// buffer bytes, range tables scanned limit by limit, short-match codes tried one after
// another.
// It works on the same Unpack15State record as Unpack15, so the tests compare both the
// output and the whole state of the two decoders on random and damaged streams.
#pragma once
#include <cstdint>
#include <string>

#include "unpack/unpack15.h"

namespace unpack15_testing {

// Test copies of the fixed code sets, shared with the stream builder and the stream writer
// of the tests.
struct RefRange {
    int start;
    int count;
    uint16_t limits[11];
    uint8_t bases[13];
};
extern const RefRange RefL1, RefL2, RefH0, RefH1, RefH2, RefH3, RefH4;

// Range decoding of a 16-bit peek by the rule; returns the value, stores the bits used.
uint32_t ref_range_decode(const RefRange& t, uint32_t peek, int& bits);

// Names the first field in which two records differ (the input buffer included), or "".
std::string state_difference(const Unpack15State& a, const Unpack15State& b);
// Names the first field of the decoder's model in which two records differ (the rank
// tables, statistics, modes, ring, last match and positions; not the channel counters and
// the input buffer), or "". The stream writer keeps such a model.
std::string model_difference(const Unpack15State& model, const Unpack15State& decoded);

int reference_unpack15(uint8_t* window, Unpack15State& state, Unpack15Read read, Unpack15Write write,
                       void* context, uint8_t solid);

} // namespace unpack15_testing
