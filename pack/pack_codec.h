// The 2.0 compressor as one unit: the driver and match finder (match_finder.h), the block
// coder and bit writer (block_coder.h), the audio coder (audio_coder.h), plus memory
// channels for callers that pack a buffer (tests, fuzzers, benchmarks, tools).
#pragma once
#include "pack/block_coder.h"
#include "pack/match_finder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Read channel over a byte buffer.
struct MemorySource {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t offset = 0;
};
int read_memory_source(void* context, uint8_t* buffer, uint16_t maximum);

// Write channel into a growing vector; remembers the size of every piece handed over.
struct MemorySink {
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> pieces;
};
int write_memory_sink(void* context, const uint8_t* buffer, uint16_t count);

// Packs size bytes as the data of one file starting a new stream, at level 1..5 with the
// record's hash mask and multimedia setting, and returns the packed bytes: what a
// non-solid archive entry holds when it is not stored instead. The record keeps its
// window afterwards (as within a command); the channels are set for the call and cleared.
std::vector<uint8_t> pack_memory(Compressor& z, const uint8_t* data, size_t size, unsigned level);
