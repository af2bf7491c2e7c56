// A writer of 1.5-method streams for the tests and benchmarks: the inverse of the decoder.
//
// The writer keeps a model of the decoder's record (the rank tables with their
// renormalisation, the averages that pick the code sets, ShortCodeToggle, RepeatCount,
// literal mode, the old-distance ring, FarThreshold, the flag weights) and of its 64 KB
// window, and sends every command as the bits that make the decoder do just that. Commands
// are given one by one (literal, match in a chosen form, repeat, toggle, leaving literal
// mode), or found in data by a greedy match search (pack). After a file the model holds the
// record the decoder must have after decoding the stream, and output() the bytes it must
// deliver.
//
// Flag bytes: the decoder fetches a flag byte (its rank in FlagRanks, coded with RangeH2)
// when a step needs a flag bit and none is left, before the rest of that step. The writer
// learns the byte's value only when its eight bits are used, so the bits sent after a fetch
// wait in a pending list until the next fetch (or the end of the file) settles the byte.
//
//     Unpack15Writer w;
//     w.begin_file(false);                 // false: a fresh stream; true: the next solid file
//     w.pack(data.data(), data.size());    // or w.literal('a'); w.match(5, 1); ...
//     std::vector<uint8_t> packed = w.end_file();
//     // decoding packed with RemainingOutput = w.output().size() gives w.output(), and the
//     // decoder's record then agrees with w.model() (model_difference).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "unpack/unpack15.h"

namespace unpack15_testing {

// How a match is sent.
enum class MatchForm : uint8_t {
    Auto,    // the cheapest form the model allows (literal mode is left if needed)
    Short,   // short-match command 0..8: length 2..10, distance 1..256
    Ring,    // old-distance command 10..13: a distance in the ring, length 2..255 (+1 above
             // distance 256, +1 at or above FarThreshold)
    Long,    // long match: distance 1..32767, length 3..258 (+8 up to distance 256, +1 at or
             // above FarThreshold)
    Far,     // command 14, only while ShortCodeToggle is 1: length 5..260, distance
             // 32768..65535
    Escape,  // the escape match of literal mode: length 3 or 4, distance 1..8191
};

// What the writer sent, for tests that must be sure a rule was exercised.
struct Unpack15WriterStats {
    uint64_t literals = 0;           // in normal mode
    uint64_t mode_literals = 0;      // in literal mode
    uint64_t short_matches = 0;      // commands 0..8
    uint64_t repeats_by_code = 0;    // command 9
    uint64_t repeats_by_bit = 0;     // the repeat bit at RepeatCount 2
    uint64_t repeat_bits_zero = 0;   // a repeat bit 0 before another short command
    uint64_t ring_matches[4] = {};   // commands 10..13
    uint64_t long_matches = 0;
    uint64_t long_by_set[3] = {};    // distance rank sent with RangeH0, RangeH1, RangeH2
    uint64_t long_far_threshold = 0; // long matches sent while FarThreshold was 0x7F00
    uint64_t far_matches = 0;        // command 14
    uint64_t escapes = 0;            // escape matches of literal mode
    uint64_t toggles = 0;
    uint64_t mode_entries = 0;
    uint64_t mode_exits = 0;
    uint64_t flag_bytes = 0;
    uint64_t byte_renormalisations = 0;
    uint64_t long_dist_renormalisations = 0;
    uint64_t flag_renormalisations = 0;
    uint64_t literal_sets[5] = {};   // literals sent with RangeH0..RangeH4
    uint64_t second_short_set = 0;   // short commands sent with ShortCodes2
    uint64_t long_length_sets[3] = {}; // long length codes: leading zeros, RangeL1, RangeL2
};

// A code of a fixed code set: its bits, most significant first.
struct Unpack15Code {
    uint16_t bits = 0;
    uint8_t length = 0; // 0: the value has no code
};

class Unpack15Writer {
public:
    Unpack15Writer();

    // Starts a file. solid = false starts a fresh stream (tables, statistics and window as
    // the decoder resets them); true continues the stream of the previous file, as the
    // decoder does for the next file of a solid archive.
    void begin_file(bool solid);

    // Commands. Each returns false, changing nothing, when the model does not allow it
    // (last_error() says why). match, repeat and toggle leave literal mode first when the
    // command needs normal mode; literal mode itself begins as the decoder begins it (at a
    // literal with LiteralRun >= 16 that takes the last bit of a flag byte). Auto matches
    // also send the toggle when only command 14 can reach the distance.
    bool literal(uint8_t byte);
    bool match(uint32_t length, uint32_t distance, MatchForm form = MatchForm::Auto);
    // Repeats the last match. At RepeatCount 2 the repeat bit 1 is sent, or with by_code the
    // bit 0 and command 9 (which raises RepeatCount to 3).
    bool repeat(bool by_code = false);
    // Command 10 with range value 255: flips ShortCodeToggle, no output.
    bool toggle();
    // The literal-mode escape with bit 1: back to normal mode, no output.
    bool leave_literal_mode();

    // Sends data with a greedy match search over the stream's earlier bytes (this file's,
    // and the previous files' of a solid stream, up to 65535 bytes back), choosing for each
    // position the command with the best saving over literals by the model's code lengths.
    void pack(const uint8_t* data, size_t size);

    // Ends the file: settles the last flag byte and returns the packed bytes (the last one
    // filled up with zero bits; the decoder peeks past them but uses none). A file with no
    // command (the unpacked size 0) gives no bytes. The last command of a file must produce output: the
    // decoder stops after the output is complete and never reads what follows.
    std::vector<uint8_t> end_file();

    // The record the decoder must hold after the commands so far (after end_file: after
    // the file), and the bytes this file's commands produce.
    const Unpack15State& model() const { return m_; }
    const std::vector<uint8_t>& output() const { return out_; }
    const std::vector<uint8_t>& window() const { return window_; }
    const Unpack15WriterStats& stats() const { return stats_; }
    const std::string& last_error() const { return error_; }

    // Cuts every match to at most this length (pack only), so that streams of more short
    // commands can be made; 0: no limit.
    uint32_t max_match = 0;
    // Hash chain steps per position in pack.
    int chain_depth = 48;

private:
    struct Field {
        uint32_t value;
        uint8_t bits;
    };
    enum class Step : uint8_t { Literal, Long, Short };

    // Bits: emit appends to the file's settled bytes, put to the bits behind the open flag
    // byte.
    void emit(uint32_t value, int bits);
    void put(uint32_t value, int bits);
    void put_code(const Unpack15Code& code);
    void take_flag(uint32_t bit);
    void flags_for(Step step);
    void settle_flag_byte();
    uint32_t flag_cost(Step step) const;

    // Model.
    void reset_model();
    void rank_update(uint16_t* table, uint8_t* slots, uint8_t* where, uint32_t p, bool byte_ranks,
                     uint64_t& renormalisations);
    void produce(uint8_t byte);
    void copy(uint32_t length, uint32_t distance);
    void push_match(uint32_t length, uint32_t distance);
    void start_steps();

    // Steps.
    bool check(uint32_t length, uint32_t distance, MatchForm form, std::string* why) const;
    void send_short(uint32_t length, uint32_t distance);
    void send_ring(uint32_t length, uint32_t distance);
    void send_long(uint32_t length, uint32_t distance);
    void send_far(uint32_t length, uint32_t distance);
    void send_escape(uint32_t length, uint32_t distance);
    void send_toggle();
    void leave_mode();
    void send_short_code(uint32_t k);
    void repeat_bit_zero();
    int ring_slot(uint32_t distance) const;
    uint32_t ring_adjust(uint32_t distance) const;
    uint32_t long_adjust(uint32_t distance) const;
    uint32_t min_length(uint32_t distance, MatchForm form) const;
    uint32_t max_length(uint32_t distance, MatchForm form) const;

    // Costs in eighths of a bit, for pack and the Auto form.
    uint32_t literal_cost(uint8_t byte) const;
    uint32_t form_cost(uint32_t length, uint32_t distance, MatchForm form) const;

    Unpack15State m_;
    std::vector<uint8_t> window_;
    // Positions of the values in the rank tables.
    uint8_t byte_where_[256], long_where_[256], flag_where_[256], short_where_[256];

    // This file's bits: settled ones, and those after the open flag byte's fetch.
    std::vector<uint8_t> bytes_;
    uint64_t acc_ = 0;
    int acc_bits_ = 0;
    std::vector<Field> pending_;
    bool flag_open_ = false;   // a flag byte has been fetched and not yet settled
    uint32_t flag_value_ = 0;  // its bits so far
    bool started_ = false;     // the file's first flag byte has been fetched

    std::vector<uint8_t> out_;
    // Bytes produced since the stream began (the window holds the last 65536 of them).
    uint64_t stream_bytes_ = 0;

    Unpack15WriterStats stats_;
    std::string error_;
};

// One file packed by the writer from a fresh stream.
std::vector<uint8_t> pack15(const uint8_t* data, size_t size);

} // namespace unpack15_testing
