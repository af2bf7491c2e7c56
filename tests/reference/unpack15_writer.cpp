// Writer of 1.5-method streams: every command is turned into the bits the decoder reads for
// it, while a model of the decoder's record follows each rule the decoder applies.
#include "unpack15_writer.h"
#include "unpack15_reference.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace unpack15_testing {

namespace {

// ---------------------------------------------------------------------------------------
// Fixed code sets: the reference decoder's (unpack15_reference.h).

using Code = Unpack15Code;

// The shortest code of every value 0..256: every 12-bit prefix of a peek is decoded by the
// rule (v with its low 4 bits clear, count the limits <= v, n = start + count bits, value =
// ((v - last limit) >> (16 - n)) + bases[n]) and the first of the shortest wins.
struct RangeCodes {
    // A length of 0 marks a value without a code. The array goes up to 256 because literal mode
    // sends byte rank 255 as 256.
    std::array<Code, 257> code{};
    explicit RangeCodes(const RefRange& t)
    {
        for (uint32_t top = 0; top < 4096; top++) {
            int n;
            uint32_t value = ref_range_decode(t, top << 4, n);
            // Only 12 bits of the peek are tried here, so a longer code could not be cut out of
            // top.
            if (n > 12)
                throw std::logic_error("range code longer than 12 bits");
            if (value > 256)
                continue;
            Code& c = code[value];
            // With RefL1, the tops 0xB00 to 0xBFF all decode to 4 in 4 bits; the first of them
            // stores the code 0xB, and the others do not replace it because their length is not
            // smaller.
            if (c.length == 0 || n < c.length)
                c = Code{uint16_t(top >> (12 - n)), uint8_t(n)};
        }
    }
    const Code& operator[](uint32_t value) const { return code[value]; }
};

const RangeCodes& codes_of(int which)
{
    // Built on first use and kept for the run. The order must match the SET_ constants below,
    // which index this array.
    static const RangeCodes all[7] = {RangeCodes(RefL1), RangeCodes(RefL2), RangeCodes(RefH0), RangeCodes(RefH1),
                                      RangeCodes(RefH2), RangeCodes(RefH3), RangeCodes(RefH4)};
    return all[which];
}
enum { SET_L1, SET_L2, SET_H0, SET_H1, SET_H2, SET_H3, SET_H4 };

// Short-match command codes per code set and toggle; length 0 marks a command that cannot
// be sent (an earlier command's code is a prefix of its code, or the other way round).
struct ShortCodes {
    // Indexed by code set, toggle and command number, as send_short_code and form_cost use it.
    Code code[2][2][15];
    ShortCodes()
    {
        static const char* const set1[15] = {"0",     "101",    "1101",    "1110",     "11110",
                                             "111110", "1111110", "11111110", "11111111", "1100",
                                             "1000",   "10010",  "100110",  "100111",   "1011"};
        static const char* const set2[15] = {"00",    "010",    "011",     "101",      "1101",
                                             "1110",  "11110",  "111110",  "111111",   "1100",
                                             "1000",  "10010",  "100110",  "100111",   "1011"};
        for (int set = 0; set < 2; set++)
            for (int toggle = 0; toggle < 2; toggle++) {
                std::string s[15];
                for (int k = 0; k < 15; k++)
                    s[k] = set == 0 ? set1[k] : set2[k];
                // The toggle lengthens 101 to 1010, command 1 in the first set and command 3 in
                // the second. That frees 1011 for command 14.
                if (toggle)
                    s[set == 0 ? 1 : 3] = "1010";
                for (int k = 0; k < 15; k++) {
                    bool ok = true;
                    // Only earlier commands are compared, because the decoder takes the first that
                    // fits. With toggle 0 command 14 (1011) begins with 101, so it gets length 0
                    // and put_code refuses it.
                    for (int j = 0; j < k; j++)
                        if (s[j].compare(0, s[k].size(), s[k]) == 0 || s[k].compare(0, s[j].size(), s[j]) == 0)
                            ok = false;
                    uint16_t bits = 0;
                    for (char c : s[k])
                        bits = uint16_t(bits * 2 + (c == '1'));
                    code[set][toggle][k] = ok ? Code{bits, uint8_t(s[k].size())} : Code{};
                }
            }
    }
};

const ShortCodes& short_codes()
{
    static const ShortCodes c;
    return c;
}

// Cost of one flag bit in eighths of a bit: the bit and its share of the flag byte's code.
constexpr uint32_t FLAG_BIT_COST = 14;

// Must give the same counts and slots as the decoder's renorm. The entries keep their ranks, so
// the inverse tables remain valid.
void renormalise(uint16_t* table, uint8_t* slots)
{
    for (int k = 0; k < 256; k++)
        table[k] = uint16_t((table[k] & 0xFF00) | (7 - k / 32));
    std::memset(slots, 0, 256);
    // slots[7] keeps the 0 from memset: no count is above 7 after this.
    for (int c = 0; c < 7; c++)
        slots[c] = uint8_t(224 - 32 * c);
}

int literal_set(uint16_t avg)
{
    uint32_t h = avg >> 8;
    return h < 0x0E ? SET_H0 : h < 0x36 ? SET_H1 : h < 0x5E ? SET_H2 : h < 0x76 ? SET_H3 : SET_H4;
}

int long_dist_set(uint16_t avg) { return avg > 0x28FF ? SET_H2 : avg > 0x06FF ? SET_H1 : SET_H0; }

// Must agree with the choice send_long makes, or form_cost would price a code that is not the one
// sent. Without a table, n = 3 takes 4 bits and n = 20 takes 16.
uint32_t long_length_code_bits(uint16_t avg, uint32_t n)
{
    if (avg >= 122)
        return codes_of(SET_L2)[n].length;
    if (avg >= 64)
        return codes_of(SET_L1)[n].length;
    return n < 8 ? n + 1 : 16;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Bits

Unpack15Writer::Unpack15Writer() : window_(UNPACK15_WINDOW_SIZE, 0) { reset_model(); }

void Unpack15Writer::emit(uint32_t value, int bits)
{
    // Fewer than eight bits are left over after each call. With 3 bits held, 7 more make 10, so
    // one byte goes out and 2 bits stay. Older bits higher up in acc_ are cut off by the cast to
    // uint8_t.
    acc_ = (acc_ << bits) | (value & ((1u << bits) - 1));
    acc_bits_ += bits;
    while (acc_bits_ >= 8) {
        acc_bits_ -= 8;
        bytes_.push_back(uint8_t(acc_ >> acc_bits_));
    }
}

// Everything after the first flag byte's fetch waits behind the open flag byte.
void Unpack15Writer::put(uint32_t value, int bits)
{
    if (bits > 0)
        pending_.push_back(Field{value, uint8_t(bits)});
}

void Unpack15Writer::put_code(const Code& c)
{
    // Reached only when a command was not checked against the model first, since check and
    // form_cost exist to keep such values out.
    if (c.length == 0)
        throw std::logic_error("writer: value without a code");
    put(c.bits, c.length);
}

// The open flag byte's value is now known: its rank goes out (RangeH2), then the bits that
// followed its fetch, and FlagRanks is updated as the fetch updates it.
void Unpack15Writer::settle_flag_byte()
{
    // flag_where_ is the inverse of FlagRanks: it gives the rank at which a byte value stands now.
    uint32_t p = flag_where_[flag_value_];
    const Code& c = codes_of(SET_H2)[p];
    // The decoder reads this code at the moment it needs the byte's first flag, before the fields
    // put since then. They had to wait because the code depends on all the flags, including those
    // of later steps.
    emit(c.bits, c.length);
    for (const Field& f : pending_)
        emit(f.value, f.bits);
    pending_.clear();
    rank_update(m_.FlagRanks.data(), m_.FlagSlots.data(), flag_where_, p, false, stats_.flag_renormalisations);
    stats_.flag_bytes++;
    flag_open_ = false;
}

void Unpack15Writer::take_flag(uint32_t bit)
{
    // Mirrors the decoder's count: the ninth flag closes the current byte and opens the next. No
    // field of the step has been put yet, so what settle_flag_byte sends out belongs to earlier
    // steps.
    if (--m_.FlagBitsLeft < 0) {
        settle_flag_byte();
        flag_open_ = true;
        flag_value_ = 0;
        m_.FlagBitsLeft = 7;
    }
    // After the count went down, FlagBitsLeft is the flag's own bit position, 7 for the first. The
    // flags 1, 0, 1 build 0xA0.
    flag_value_ |= bit << m_.FlagBitsLeft;
}

// Flag bits of a step: a first 1 means a long match when MatchWeight > LiteralWeight, else
// a literal; 01 the other of the two; 00 a short match.
void Unpack15Writer::flags_for(Step step)
{
    // The decoder compares the weights before the command changes them, so the send functions must
    // call this before touching either weight.
    bool match_first = m_.MatchWeight > m_.LiteralWeight;
    if (step == Step::Short) {
        take_flag(0);
        take_flag(0);
    } else if ((step == Step::Long) == match_first) {
        take_flag(1);
    } else {
        take_flag(0);
        take_flag(1);
    }
}

uint32_t Unpack15Writer::flag_cost(Step step) const
{
    // Literals in literal mode are sent without flags, so they carry no share of a flag byte.
    if (m_.LiteralMode && step == Step::Literal)
        return 0;
    if (step == Step::Short)
        return 2 * FLAG_BIT_COST;
    bool match_first = m_.MatchWeight > m_.LiteralWeight;
    return ((step == Step::Long) == match_first ? 1 : 2) * FLAG_BIT_COST;
}

// ---------------------------------------------------------------------------------------
// Model

void Unpack15Writer::reset_model()
{
    for (int k = 0; k < 256; k++) {
        m_.ByteRanks[size_t(k)] = uint16_t(k << 8);
        m_.LongDistRanks[size_t(k)] = uint16_t(k << 8);
        m_.FlagRanks[size_t(k)] = uint16_t(((256 - k) & 0xFF) << 8);
        m_.ShortDistRanks[size_t(k)] = uint8_t(k);
        byte_where_[k] = uint8_t(k);
        long_where_[k] = uint8_t(k);
        // FlagRanks starts with value 256 - k at rank k, modulo 256, and that mapping is its own
        // inverse: value 255 is at rank 1 and value 1 at rank 255.
        flag_where_[k] = uint8_t((256 - k) & 0xFF);
        short_where_[k] = uint8_t(k);
    }
    m_.ByteRankSlots.fill(0);
    m_.LongDistSlots.fill(0);
    m_.FlagSlots.fill(0);
    renormalise(m_.LongDistRanks.data(), m_.LongDistSlots.data());
    m_.AvgByteRank = 0x3500;
    m_.AvgLongDistRank = 0;
    m_.AvgShortLen = 0;
    m_.AvgLongLen = 0;
    m_.FarStat = 0;
    m_.FarThreshold = 0x2001;
    m_.LiteralWeight = 0x80;
    m_.MatchWeight = 0x80;
    m_.ShortCodeToggle = 0;
    m_.LiteralRun = 0;
    m_.old_dist.fill(0);
    m_.old_dist_index = 0;
    m_.last_dist = 0;
    m_.last_len = 0;
    m_.write_pos = 0;
    m_.flush_pos = 0;
    std::fill(window_.begin(), window_.end(), 0);
    // With no earlier output, pack must not look for matches in the cleared window.
    stream_bytes_ = 0;
}

// One use of the entry at rank p: it trades places with the first entry of its counter
// group and counts one more; a counter past the table's limit renormalises first.
void Unpack15Writer::rank_update(uint16_t* table, uint8_t* slots, uint8_t* where, uint32_t p, bool byte_ranks,
                                 uint64_t& renormalisations)
{
    uint16_t e;
    uint32_t c, next;
    for (;;) {
        e = table[p];
        c = e & 0xFF;
        next = (c + 1) & 0xFF;
        // The limits must equal the decoder's, 161 for byte ranks and 255 for the rest. One pass
        // of renormalise is enough, since it leaves no count above 7.
        if (byte_ranks ? next > 161 : next == 0) {
            renormalise(table, slots);
            renormalisations++;
            continue;
        }
        break;
    }
    // The group of count c starts at slots[c]. Taking its first entry out to count c + 1 moves
    // that start up by one. When p equals q the entry stays in place and only its count changes.
    uint32_t q = slots[c];
    slots[c] = uint8_t(q + 1);
    uint16_t moved = table[q];
    table[p] = moved;
    table[q] = uint16_t((e & 0xFF00) | next);
    where[moved >> 8] = uint8_t(p);
    where[e >> 8] = uint8_t(q);
}

void Unpack15Writer::produce(uint8_t byte)
{
    window_[m_.write_pos] = byte;
    m_.write_pos = uint16_t(m_.write_pos + 1);
    // The window serves later copies, while out_ collects the file's bytes so that pack can
    // compare them with its input. stream_bytes_ runs on across solid files.
    out_.push_back(byte);
    stream_bytes_++;
}

void Unpack15Writer::copy(uint32_t length, uint32_t distance)
{
    // produce advances write_pos, so the source moves along with it, and a match longer than its
    // distance repeats bytes it has just made.
    for (uint32_t i = 0; i < length; i++)
        produce(window_[uint16_t(m_.write_pos - distance)]);
}

void Unpack15Writer::push_match(uint32_t length, uint32_t distance)
{
    // For short, ring and long matches only. Far matches set the last match without entering the
    // ring, and escapes and repeats change neither.
    m_.old_dist[m_.old_dist_index & 3] = uint16_t(distance);
    m_.old_dist_index = uint16_t((m_.old_dist_index + 1) & 3);
    m_.last_len = uint16_t(length);
    m_.last_dist = uint16_t(distance);
    m_.LiteralRun = 0;
    copy(length, distance);
}

// The file's first step: the decoder fetches the first flag byte before it.
void Unpack15Writer::start_steps()
{
    if (started_)
        return;
    // The first flag byte is open with all eight flags free, but nothing is emitted until it is
    // settled. A file without commands never gets here and packs to no bytes.
    started_ = true;
    flag_open_ = true;
    flag_value_ = 0;
    m_.FlagBitsLeft = 8;
}

void Unpack15Writer::begin_file(bool solid)
{
    // A solid file goes on with the tables, averages, ring and window left by the previous one, so
    // files must be written in the order in which they will be decoded.
    if (!solid)
        reset_model();
    m_.FlagBitsLeft = 8;
    m_.FlagByte = 0;
    m_.LiteralMode = 0;
    m_.RepeatCount = 0;
    started_ = false;
    flag_open_ = false;
    flag_value_ = 0;
    bytes_.clear();
    acc_ = 0;
    acc_bits_ = 0;
    pending_.clear();
    out_.clear();
    error_.clear();
}

std::vector<uint8_t> Unpack15Writer::end_file()
{
    if (started_ && flag_open_) {
        // The decoder shifts FlagByte left once per flag used, so its final value is the byte
        // moved by 8 - FlagBitsLeft. Unused flags are 0.
        m_.FlagByte = uint8_t(flag_value_ << (8 - m_.FlagBitsLeft));
        settle_flag_byte();
    }
    // Zero bits fill the last byte; the decoder stops by its output count and needs no end mark.
    if (acc_bits_ > 0)
        emit(0, 8 - acc_bits_);
    // The decoder's final flush leaves the two positions equal, and the model has to match its
    // record.
    m_.flush_pos = m_.write_pos;
    started_ = false;
    std::vector<uint8_t> packed;
    packed.swap(bytes_);
    return packed;
}

// ---------------------------------------------------------------------------------------
// Commands

int Unpack15Writer::ring_slot(uint32_t distance) const
{
    // j = 1 is the newest distance and belongs to command 10, j = 4 to command 13. When a distance
    // is stored twice the newest wins, and its code is never the longer one.
    for (int j = 1; j <= 4; j++)
        if (m_.old_dist[size_t((m_.old_dist_index - j) & 3)] == distance)
            return j;
    return 0;
}

uint32_t Unpack15Writer::ring_adjust(uint32_t distance) const
{
    // This is what the decoder adds to a ring match's coded length, so the writer takes it off. It
    // must be asked before the command changes FarThreshold.
    return (distance > 256 ? 1 : 0) + (distance >= m_.FarThreshold ? 1 : 0);
}

uint32_t Unpack15Writer::long_adjust(uint32_t distance) const
{
    // Close distances gain 8 and far ones 1. Both cannot apply at once, since FarThreshold is
    // 0x2001 or 0x7F00.
    return (distance >= m_.FarThreshold ? 1 : 0) + (distance <= 256 ? 8 : 0);
}

uint32_t Unpack15Writer::min_length(uint32_t distance, MatchForm form) const
{
    switch (form) {
    case MatchForm::Short: return 2;
    case MatchForm::Ring: return 2 + ring_adjust(distance);
    case MatchForm::Long: return 3 + long_adjust(distance);
    case MatchForm::Far: return 5;
    case MatchForm::Escape: return 3;
    default: return 0;
    }
}

uint32_t Unpack15Writer::max_length(uint32_t distance, MatchForm form) const
{
    switch (form) {
    case MatchForm::Short: return 10;
    // The decoder keeps the coded value plus 2 in a byte, so values stop at 253, giving 255 before
    // the adjustment. This also keeps value 255 of command 10 free for the toggle.
    case MatchForm::Ring: return 255 + ring_adjust(distance);
    case MatchForm::Long: return 258 + long_adjust(distance);
    case MatchForm::Far: return 260;
    case MatchForm::Escape: return 4;
    default: return 0;
    }
}

// Whether the model allows the match in the form (literal mode is left on the way when the
// form needs normal mode; Far needs ShortCodeToggle 1, Escape literal mode).
bool Unpack15Writer::check(uint32_t length, uint32_t distance, MatchForm form, std::string* why) const
{
    auto fail = [&](const char* text) {
        if (why)
            *why = text;
        return false;
    };
    if (distance == 0 || distance > 65535)
        return fail("distance out of range");
    switch (form) {
    case MatchForm::Short:
        if (distance > 256)
            return fail("short matches reach 256 bytes back");
        break;
    case MatchForm::Ring:
        if (ring_slot(distance) == 0)
            return fail("distance not in the ring");
        break;
    case MatchForm::Long:
        // The distance is sent as a table value of at most 255 and seven low bits: 255 * 128 + 127
        // = 32767.
        if (distance > 32767)
            return fail("long matches reach 32767 bytes back");
        break;
    case MatchForm::Far:
        if (distance < 32768)
            return fail("command 14 reaches 32768 to 65535 bytes back");
        if (m_.ShortCodeToggle == 0)
            return fail("command 14 needs ShortCodeToggle 1");
        break;
    case MatchForm::Escape:
        if (!m_.LiteralMode)
            return fail("escape matches exist only in literal mode");
        if (distance > 8191)
            return fail("escape matches reach 8191 bytes back");
        break;
    default:
        return fail("no form");
    }
    // The length comes last because its range depends on the distance and on the current
    // FarThreshold.
    if (length < min_length(distance, form) || length > max_length(distance, form))
        return fail("length out of range for the form");
    return true;
}

void Unpack15Writer::send_short_code(uint32_t k)
{
    // The set follows the average as it stood before this command, which is how the decoder
    // chooses it. AvgShortLen must therefore be updated only after this call.
    int set = m_.AvgShortLen < 37 ? 0 : 1;
    if (set)
        stats_.second_short_set++;
    put_code(short_codes().code[set][m_.ShortCodeToggle & 1][k]);
}

void Unpack15Writer::repeat_bit_zero()
{
    // The decoder reads this bit after the flags and before the command code whenever RepeatCount
    // is 2; a 0 means that a normal code follows.
    if (m_.RepeatCount == 2) {
        put(0, 1);
        stats_.repeat_bits_zero++;
    }
}

void Unpack15Writer::send_short(uint32_t length, uint32_t distance)
{
    flags_for(Step::Short);
    repeat_bit_zero();
    uint32_t k = length - 2;
    send_short_code(k);
    m_.RepeatCount = 0;
    // Only short matches feed this average. At 40, a match of length 5 (k = 3) gives 43 - 2 = 41.
    m_.AvgShortLen = uint16_t(m_.AvgShortLen + k);
    m_.AvgShortLen = uint16_t(m_.AvgShortLen - (m_.AvgShortLen >> 4));
    // The table holds distance - 1, which is how 256 distances fit in a byte. The code uses the
    // rank from before the exchange below.
    uint32_t r = short_where_[distance - 1];
    put_code(codes_of(SET_H2)[r]);
    if (r > 0) {
        uint8_t d = m_.ShortDistRanks[r], up = m_.ShortDistRanks[r - 1];
        m_.ShortDistRanks[r] = up;
        m_.ShortDistRanks[r - 1] = d;
        short_where_[d] = uint8_t(r - 1);
        short_where_[up] = uint8_t(r);
    }
    stats_.short_matches++;
    push_match(length, distance);
}

void Unpack15Writer::send_ring(uint32_t length, uint32_t distance)
{
    flags_for(Step::Short);
    repeat_bit_zero();
    // Both the slot and the length adjustment refer to the ring and threshold before push_match,
    // which stores the distance again as the newest.
    int j = ring_slot(distance);
    send_short_code(uint32_t(9 + j));
    m_.RepeatCount = 0;
    put_code(codes_of(SET_L1)[length - 2 - ring_adjust(distance)]);
    stats_.ring_matches[j - 1]++;
    push_match(length, distance);
}

void Unpack15Writer::send_long(uint32_t length, uint32_t distance)
{
    flags_for(Step::Long);
    uint32_t mw = m_.MatchWeight + 16u;
    if (mw > 255) {
        m_.MatchWeight = 0x90;
        m_.LiteralWeight = uint8_t(m_.LiteralWeight >> 1);
    } else {
        m_.MatchWeight = uint8_t(mw);
    }
    // The average from before this match selects the length code here and decides the new
    // FarThreshold at the end, so it is kept aside.
    uint16_t a = m_.AvgLongLen;
    uint32_t n = length - 3 - long_adjust(distance);
    if (a >= 122) {
        put_code(codes_of(SET_L2)[n]);
        stats_.long_length_sets[2]++;
    } else if (a >= 64) {
        put_code(codes_of(SET_L1)[n]);
        stats_.long_length_sets[1]++;
    } else {
        // n zero bits and a 1; from 8 on the whole 16-bit peek is n.
        if (n < 8)
            put(1, int(n + 1));
        else
            put(n, 16);
        stats_.long_length_sets[0]++;
    }
    m_.AvgLongLen = uint16_t(m_.AvgLongLen + n);
    m_.AvgLongLen = uint16_t(m_.AvgLongLen - (m_.AvgLongLen >> 5));

    int set = long_dist_set(m_.AvgLongDistRank);
    stats_.long_by_set[set - SET_H0]++;
    // The distance is split at bit 7: 300 sends the rank of value 2 and then 44 in seven bits. The
    // rank is coded with the set chosen before AvgLongDistRank takes it in.
    uint32_t r = long_where_[distance >> 7];
    put_code(codes_of(set)[r]);
    m_.AvgLongDistRank = uint16_t(m_.AvgLongDistRank + r);
    m_.AvgLongDistRank = uint16_t(m_.AvgLongDistRank - (m_.AvgLongDistRank >> 8));
    rank_update(m_.LongDistRanks.data(), m_.LongDistSlots.data(), long_where_, r, false,
                stats_.long_dist_renormalisations);
    put(distance & 0x7F, 7);

    uint16_t f = m_.FarStat;
    // Coded lengths 1 and 4 leave FarStat as it is. A 0 at or below the threshold raises it, less
    // a 256th of its value, and anything else lowers it down to 0.
    if (n != 1 && n != 4) {
        if (n == 0 && distance <= m_.FarThreshold) {
            m_.FarStat = uint16_t(m_.FarStat + 1);
            m_.FarStat = uint16_t(m_.FarStat - (m_.FarStat >> 8));
        } else if (m_.FarStat > 0) {
            m_.FarStat--;
        }
    }
    // Counted before the next line replaces the threshold, because this match was still coded with
    // the old one.
    if (m_.FarThreshold == 0x7F00)
        stats_.long_far_threshold++;
    // Takes effect from the next command on. After a reset the first long match is coded with
    // 0x2001 and then sets 0x7F00, provided AvgByteRank is still at least 0x2A00.
    m_.FarThreshold = (f > 0xB0 || (m_.AvgByteRank >= 0x2A00 && a < 0x40)) ? 0x7F00 : 0x2001;
    stats_.long_matches++;
    push_match(length, distance);
}

void Unpack15Writer::send_far(uint32_t length, uint32_t distance)
{
    flags_for(Step::Short);
    repeat_bit_zero();
    // Command 14 has a code only while the toggle is 1, so put_code throws if the caller has not
    // seen to that.
    send_short_code(14);
    m_.RepeatCount = 0;
    put_code(codes_of(SET_L2)[length - 5]);
    put(distance - 0x8000, 15);
    m_.last_len = uint16_t(length);
    m_.last_dist = uint16_t(distance);
    m_.LiteralRun = 0;
    stats_.far_matches++;
    copy(length, distance);
}

void Unpack15Writer::send_escape(uint32_t length, uint32_t distance)
{
    // Literal code 0 announces the escape, the 0 bit keeps the mode, and the next bit chooses
    // between 3 and 4 bytes. Distance 100 goes out as rank 3 and low bits 4. No average, ring
    // entry or last match changes.
    put_code(codes_of(literal_set(m_.AvgByteRank))[0]);
    put(0, 1);
    put(length == 4 ? 1 : 0, 1);
    put_code(codes_of(SET_H2)[distance >> 5]);
    put(distance & 31, 5);
    stats_.escapes++;
    copy(length, distance);
}

void Unpack15Writer::leave_mode()
{
    // Takes no flags, as literal mode reads none. AvgByteRank stays put because no literal was
    // sent.
    put_code(codes_of(literal_set(m_.AvgByteRank))[0]);
    put(1, 1);
    m_.LiteralRun = 0;
    m_.LiteralMode = 0;
    stats_.mode_exits++;
}

void Unpack15Writer::send_toggle()
{
    flags_for(Step::Short);
    repeat_bit_zero();
    send_short_code(10);
    m_.RepeatCount = 0;
    // Command 10 with length value 255 flips the toggle instead of copying; the decoder produces
    // nothing for it.
    put_code(codes_of(SET_L1)[255]);
    m_.ShortCodeToggle ^= 1;
    stats_.toggles++;
}

bool Unpack15Writer::literal(uint8_t byte)
{
    error_.clear();
    start_steps();
    uint32_t p = byte_where_[byte];
    int set = literal_set(m_.AvgByteRank);
    stats_.literal_sets[set - SET_H0]++;
    if (m_.LiteralMode) {
        // Code 0 is the escape in this mode, so ranks are sent one higher.
        put_code(codes_of(set)[p + 1]);
        stats_.mode_literals++;
    } else {
        flags_for(Step::Literal);
        put_code(codes_of(set)[p]);
        // Evaluated after flags_for, so it sees the count the decoder sees, and before LiteralRun
        // goes up. The literal that enters the mode is itself still sent in the normal way.
        if (m_.LiteralRun >= 16 && m_.FlagBitsLeft == 0) {
            m_.LiteralMode = 1;
            stats_.mode_entries++;
        }
        m_.LiteralRun++;
        stats_.literals++;
    }
    m_.AvgByteRank = uint16_t(m_.AvgByteRank + p);
    m_.AvgByteRank = uint16_t(m_.AvgByteRank - (m_.AvgByteRank >> 8));
    uint32_t lw = m_.LiteralWeight + 16u;
    if (lw > 255) {
        m_.LiteralWeight = 0x90;
        m_.MatchWeight = uint8_t(m_.MatchWeight >> 1);
    } else {
        m_.LiteralWeight = uint8_t(lw);
    }
    // Taken from the table as the decoder does, not from byte, so an inverse table out of step
    // would show up in out_.
    produce(uint8_t(m_.ByteRanks[p] >> 8));
    rank_update(m_.ByteRanks.data(), m_.ByteRankSlots.data(), byte_where_, p, true, stats_.byte_renormalisations);
    return true;
}

bool Unpack15Writer::match(uint32_t length, uint32_t distance, MatchForm form)
{
    error_.clear();
    bool toggle_first = false;
    if (form == MatchForm::Auto) {
        uint32_t best = UINT32_MAX;
        for (MatchForm f : {MatchForm::Short, MatchForm::Ring, MatchForm::Long, MatchForm::Far, MatchForm::Escape}) {
            // The cheapest form wins, and on a tie the one listed first. Forms the model cannot
            // send cost UINT32_MAX and are never chosen.
            uint32_t c = form_cost(length, distance, f);
            if (c < best) {
                best = c;
                form = f;
            }
        }
        if (best == UINT32_MAX) {
            error_ = "no form can send this match";
            return false;
        }
        // form_cost accepts Far with the toggle at 0 and includes the price of switching it. A
        // caller that asks for Far directly is refused by check in that case.
        toggle_first = form == MatchForm::Far && m_.ShortCodeToggle == 0;
    } else if (!check(length, distance, form, &error_)) {
        return false;
    }
    // A refused match returns before this point and changes nothing but error_. Literal mode must
    // be left before the toggle or the match, since these begin with flag bits that the decoder
    // reads only in normal mode.
    start_steps();
    if (form != MatchForm::Escape && m_.LiteralMode)
        leave_mode();
    if (toggle_first)
        send_toggle();
    switch (form) {
    case MatchForm::Short: send_short(length, distance); break;
    case MatchForm::Ring: send_ring(length, distance); break;
    case MatchForm::Long: send_long(length, distance); break;
    case MatchForm::Far: send_far(length, distance); break;
    default: send_escape(length, distance); break;
    }
    return true;
}

bool Unpack15Writer::repeat(bool by_code)
{
    error_.clear();
    start_steps();
    if (m_.LiteralMode)
        leave_mode();
    flags_for(Step::Short);
    // The one-bit form leaves RepeatCount at 2, so it can be used again at once. Sending by code
    // takes the count to 3, and the bit is then gone until another command resets the count.
    if (m_.RepeatCount == 2 && !by_code) {
        put(1, 1);
        stats_.repeats_by_bit++;
    } else {
        repeat_bit_zero();
        send_short_code(9);
        m_.RepeatCount = uint8_t(m_.RepeatCount + 1);
        stats_.repeats_by_code++;
    }
    m_.LiteralRun = 0;
    // Before the first match of a stream last_len is 0, and the repeat copies nothing.
    copy(m_.last_len, m_.last_dist);
    return true;
}

bool Unpack15Writer::toggle()
{
    error_.clear();
    start_steps();
    if (m_.LiteralMode)
        leave_mode();
    send_toggle();
    return true;
}

bool Unpack15Writer::leave_literal_mode()
{
    error_.clear();
    if (!m_.LiteralMode) {
        error_ = "not in literal mode";
        return false;
    }
    leave_mode();
    return true;
}

// ---------------------------------------------------------------------------------------
// Costs, in eighths of a bit

uint32_t Unpack15Writer::literal_cost(uint8_t byte) const
{
    // Uses the current rank and set; costs are in eighths, so code lengths are multiplied by 8.
    uint32_t p = byte_where_[byte];
    const RangeCodes& set = codes_of(literal_set(m_.AvgByteRank));
    return m_.LiteralMode ? 8u * set[p + 1].length : flag_cost(Step::Literal) + 8u * set[p].length;
}

// UINT32_MAX when the model cannot send the match in the form; otherwise the bits of the
// step, with those of leaving literal mode or setting the toggle first where needed.
uint32_t Unpack15Writer::form_cost(uint32_t length, uint32_t distance, MatchForm form) const
{
    // check would refuse Far while the toggle is 0, so the ranges are tested here and the price of
    // switching is added further down.
    if (form == MatchForm::Far && m_.ShortCodeToggle == 0) {
        if (distance < 32768 || distance > 65535 || length < 5 || length > 260)
            return UINT32_MAX;
    } else if (!check(length, distance, form, nullptr)) {
        return UINT32_MAX;
    }
    const RangeCodes& lit = codes_of(literal_set(m_.AvgByteRank));
    // Forms other than Escape need normal mode, so leaving it is part of their price: the code of
    // 0 and one bit.
    uint32_t exit = m_.LiteralMode && form != MatchForm::Escape ? 8u * (lit[0].length + 1u) : 0;
    uint32_t repeat_bit = m_.RepeatCount == 2 && !m_.LiteralMode ? 8 : 0;
    int set = m_.AvgShortLen < 37 ? 0 : 1;
    auto short_code = [&](uint32_t k, uint32_t toggle) { return 8u * short_codes().code[set][toggle][k].length; };
    uint32_t bits = 0;
    switch (form) {
    case MatchForm::Short:
        // After a reset, length 4 at distance rank 0 costs 28 for the flags, 8 * 4 for the code
        // 1101 and 8 * 5 for the rank, 100 in all.
        bits = 2 * FLAG_BIT_COST + repeat_bit + short_code(length - 2, m_.ShortCodeToggle) +
               8u * codes_of(SET_H2)[short_where_[distance - 1]].length;
        break;
    case MatchForm::Ring:
        bits = 2 * FLAG_BIT_COST + repeat_bit + short_code(uint32_t(9 + ring_slot(distance)), m_.ShortCodeToggle) +
               8u * codes_of(SET_L1)[length - 2 - ring_adjust(distance)].length;
        break;
    case MatchForm::Long: {
        uint32_t n = length - 3 - long_adjust(distance);
        uint32_t match_first = m_.MatchWeight > m_.LiteralWeight;
        bits = (match_first ? 1 : 2) * FLAG_BIT_COST +
               8u * (long_length_code_bits(m_.AvgLongLen, n) +
                     codes_of(long_dist_set(m_.AvgLongDistRank))[long_where_[distance >> 7]].length + 7);
        break;
    }
    case MatchForm::Far:
        bits = 2 * FLAG_BIT_COST + repeat_bit + short_code(14, 1) + 8u * (codes_of(SET_L2)[length - 5].length + 15);
        if (m_.ShortCodeToggle == 0)
            bits += 2 * FLAG_BIT_COST + repeat_bit + short_code(10, 0) + 8u * codes_of(SET_L1)[255].length;
        break;
    case MatchForm::Escape:
        bits = 8u * (lit[0].length + 2 + codes_of(SET_H2)[distance >> 5].length + 5);
        break;
    default:
        return UINT32_MAX;
    }
    return bits + exit;
}

// ---------------------------------------------------------------------------------------
// Greedy packing

void Unpack15Writer::pack(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    // The view: the stream's last bytes (up to 65535, all the distances reach) and the data.
    size_t kept = size_t(std::min<uint64_t>(stream_bytes_, 65535));
    std::vector<uint8_t> view(kept + size);
    // Copies the kept bytes oldest first, so that view[kept] is the next byte to send and
    // distances count back across the join.
    for (size_t i = 0; i < kept; i++)
        view[i] = window_[uint16_t(m_.write_pos - kept + i)];
    std::memcpy(view.data() + kept, data, size);
    const size_t n = view.size();
    const size_t out_start = out_.size();

    constexpr uint32_t NONE = UINT32_MAX;
    constexpr int HASH_BITS = 16;
    // head holds the latest position for each hash and prev links it to the one before, so a chain
    // runs from near to far. The hash covers three bytes and can be taken only where two more
    // follow.
    std::vector<uint32_t> head(size_t(1) << HASH_BITS, NONE);
    std::vector<uint32_t> prev(n, NONE);
    auto hash = [&](size_t i) {
        uint32_t v = uint32_t(view[i]) | uint32_t(view[i + 1]) << 8 | uint32_t(view[i + 2]) << 16;
        return (v * 2654435761u) >> (32 - HASH_BITS);
    };
    size_t hashed = 0;
    auto insert_upto = [&](size_t end) {
        for (; hashed < end && hashed + 2 < n; hashed++) {
            uint32_t h = hash(hashed);
            prev[hashed] = head[h];
            head[h] = uint32_t(hashed);
        }
        // The last two positions have no three-byte hash; they are passed over but still counted
        // as done.
        if (hashed < end)
            hashed = end;
    };
    insert_upto(kept);

    std::vector<uint32_t> lit_prefix;
    size_t i = kept;
    while (i < n) {
        // 266 is the longest any form can send: coded length 255 + 3 + 8 for a close long match. A
        // max_match of 0 sets no further limit.
        uint32_t cap = uint32_t(std::min<size_t>(n - i, 266));
        if (max_match && cap > max_match)
            cap = max_match;
        auto match_len = [&](uint32_t d) -> uint32_t {
            if (d == 0 || d > i)
                return 0;
            // b may run on into the bytes being matched, which is right because the decoder's copy
            // overlaps in the same way.
            const uint8_t* a = view.data() + i;
            const uint8_t* b = a - d;
            uint32_t k = 0;
            while (k < cap && a[k] == b[k])
                k++;
            return k;
        };

        // Candidates: the last match, the ring, and the longest match of the chain within
        // each distance class that a form serves (256, 8191, 32767, 65535).
        struct Cand {
            uint32_t length, distance;
        };
        // At most four ring distances and four class distances are added, so 12 places are enough.
        Cand cands[12];
        int nc = 0;
        auto add = [&](uint32_t len, uint32_t d) {
            if (len < 2)
                return;
            for (int c = 0; c < nc; c++)
                if (cands[c].distance == d)
                    return;
            // Skipping a known distance loses nothing, since its length came from the same
            // match_len.
            cands[nc++] = Cand{len, d};
        };
        for (int j = 1; j <= 4; j++) {
            uint32_t d = m_.old_dist[size_t((m_.old_dist_index - j) & 3)];
            add(match_len(d), d);
        }
        uint32_t class_len[4] = {0, 0, 0, 0}, class_dist[4] = {0, 0, 0, 0};
        static constexpr uint32_t class_limit[4] = {256, 8191, 32767, 65535};
        if (i + 2 < n) {
            uint32_t cur = head[hash(i)];
            for (int steps = 0; cur != NONE && steps < chain_depth; steps++, cur = prev[cur]) {
                uint32_t d = uint32_t(i - cur);
                // Distances only grow along the chain, so nothing after this one can be in reach.
                if (d > 65535)
                    break;
                uint32_t best_here = 0;
                for (int c = 0; c < 4; c++)
                    if (d <= class_limit[c])
                        best_here = std::max(best_here, class_len[c]);
                // Nearer positions counted for every class open to d, so those classes share one
                // best length. A longer match must agree at that offset, which makes this a cheap
                // first test; the cap test comes first and keeps the index inside the view.
                if (best_here >= cap || view[cur + best_here] != view[i + best_here])
                    continue;
                uint32_t len = match_len(d);
                for (int c = 0; c < 4; c++)
                    if (d <= class_limit[c] && len > class_len[c]) {
                        // Only a strictly longer match replaces the entry, so at equal length the
                        // nearer distance stays.
                        class_len[c] = len;
                        class_dist[c] = d;
                    }
            }
        }
        for (int c = 0; c < 4; c++)
            add(class_len[c], class_dist[c]);

        uint32_t longest = 0;
        for (int c = 0; c < nc; c++)
            longest = std::max(longest, cands[c].length);
        // A repeat has no length field, so all of last_len has to match and fit within the cap.
        bool can_repeat = m_.last_len >= 2 && m_.last_len <= cap && match_len(m_.last_dist) >= m_.last_len;
        if (can_repeat)
            longest = std::max<uint32_t>(longest, m_.last_len);

        // Bits the covered bytes would take as literals (ranks and code set as they are now).
        lit_prefix.assign(longest + 1, 0);
        for (uint32_t k = 0; k < longest; k++)
            lit_prefix[k + 1] = lit_prefix[k] + literal_cost(view[i + k]);

        // Starting from 0 with a strict comparison, a match that saves nothing loses to a literal.
        int64_t best_gain = 0;
        uint32_t best_len = 0, best_dist = 0;
        MatchForm best_form = MatchForm::Auto;
        bool best_repeat = false;
        if (can_repeat) {
            uint32_t cost = 2 * FLAG_BIT_COST + (m_.RepeatCount == 2 ? 8 : 8u * 4) +
                            (m_.LiteralMode ? 8u * (codes_of(literal_set(m_.AvgByteRank))[0].length + 1u) : 0);
            int64_t gain = int64_t(lit_prefix[m_.last_len]) - int64_t(cost);
            if (gain > best_gain) {
                best_gain = gain;
                best_len = m_.last_len;
                best_repeat = true;
            }
        }
        for (int c = 0; c < nc; c++) {
            for (MatchForm f : {MatchForm::Short, MatchForm::Ring, MatchForm::Long, MatchForm::Far, MatchForm::Escape}) {
                uint32_t d = cands[c].distance;
                // A candidate longer than the form can send is shortened to its maximum, not
                // dropped; the rest is matched again in the next round.
                uint32_t len = std::min(cands[c].length, max_length(d, f));
                if (len < min_length(d, f))
                    continue;
                uint32_t cost = form_cost(len, d, f);
                if (cost == UINT32_MAX)
                    continue;
                int64_t gain = int64_t(lit_prefix[len]) - int64_t(cost);
                if (gain > best_gain) {
                    best_gain = gain;
                    best_len = len;
                    best_dist = d;
                    best_form = f;
                    best_repeat = false;
                }
            }
        }

        if (best_repeat) {
            repeat();
        } else if (best_len > 0) {
            // The form is now given explicitly, and match refuses Far while the toggle is 0.
            if (best_form == MatchForm::Far && m_.ShortCodeToggle == 0)
                toggle();
            if (!match(best_len, best_dist, best_form))
                throw std::logic_error("writer: chosen match refused: " + error_);
        } else {
            literal(view[i]);
            best_len = 1;
        }
        i += best_len;
        // The covered positions enter the chains only after the choice, so a search never meets
        // its own position. Skipped bytes are added too, so later matches can start inside this
        // one.
        insert_upto(i);
    }
    // out_ was built by the model from the commands themselves, so this catches any step where
    // model and input disagree.
    if (out_.size() - out_start != size || std::memcmp(out_.data() + out_start, data, size) != 0)
        throw std::logic_error("writer: the commands do not reproduce the data");
}

// ---------------------------------------------------------------------------------------

std::vector<uint8_t> pack15(const uint8_t* data, size_t size)
{
    // A fresh writer starts from the reset model. Empty input sends no command and gives an empty
    // result.
    Unpack15Writer w;
    w.begin_file(false);
    w.pack(data, size);
    return w.end_file();
}

} // namespace unpack15_testing
