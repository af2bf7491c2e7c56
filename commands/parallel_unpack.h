// Decoding several files of a non-solid archive at once (T, X, E).
//
// In a non-solid archive every file starts a new stream on a fresh decoder record
// (start_stream_record, commands/channels.h), and the cipher takes the password's keys
// afresh. So a file decodes alike wherever it is decoded, and what its output and checksum
// depend on is its packed bytes, its header, the password and the archive's
// large-dictionary flag.
//
// The command's walk stays as it was: it reads each header, decides, asks, opens and
// reports in archive order on its own thread. Ahead of it the walk's read-ahead looks at
// the blocks that follow (with reads that leave the file position and the counts of the
// injected faults alone), copies the packed data of each small file into memory and hands
// it to a worker, which deciphers, decodes and checksums it into memory and notes the
// decoder's reads and writes in their order. At the file's turn the walk replays them on
// its channel: every read of the packed data is made again on the archive (the same calls
// as the decoder's, so read errors and cut archives come where they came), every write
// goes out with the same counts, progress and output faults, and the checksum is the
// worker's. A file whose header, password or dictionary is not the one its job was made
// for, and every file that is not small, is decoded at its turn by the channel's own
// decoder after the files before it are written.
//
// Usage (one archive of the walk):
//
//     ParallelUnpacker pool(threads);        // threads >= 2 workers, for the whole command
//     UnpackAhead ahead(pool, threads);      // per archive
//     ... at a file's turn, header read and the walk at its data:
//     ahead.read_ahead(handle, large_dictionary);
//     auto job = ahead.take(key);            // nullptr: decode it as before
//     if (job) replay_unpack_job(channel, *job);
#pragma once
#include "archive/archive.h"
#include "commands/channels.h"
#include "frame/threads.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

// A file of more unpacked or packed bytes than this decodes at its turn on the walk's own
// thread (the share of a packing worker). Files are read ahead while the unpacked bytes of
// those taken stay below UNPACK_AHEAD_BYTES per worker, so that they stay below that plus
// one UNPACK_SHARE.
constexpr uint32_t UNPACK_SHARE = 16u << 20;
constexpr uint64_t UNPACK_AHEAD_BYTES = 8u << 20;

// One call of the decoder into its channel: a read asking for `count` bytes, or a write of
// `count` bytes of the output (the part of the decoder's bytes that lies within the file).
struct UnpackStep {
    uint32_t count = 0;
    bool write = false;
};

// What a file was decoded from, compared at its turn with the header the walk read and the
// walk's state.
struct UnpackKey {
    uint32_t data_start = 0;      // position of the packed data in the archive
    uint32_t pack_size = 0;
    uint32_t unp_size = 0;
    uint16_t head_flags = 0;
    uint8_t unp_ver = 0;
    uint8_t method = 0;
    bool large_dictionary = false;
    int cipher = 0;               // the cipher generation, 0: none
    std::string password;         // when enciphered
    uint32_t output_cap = 0;
    bool operator==(const UnpackKey&) const = default;
};

struct UnpackJob {
    UnpackKey key;
    std::vector<uint8_t> packed;     // the file's packed bytes as read

    std::vector<uint8_t> output;     // the unpacked bytes written
    std::vector<UnpackStep> steps;
    uint32_t crc = 0xFFFFFFFFu;      // running CRC-32 of output (not inverted)
    uint32_t remaining_output = 0;   // what the decoder left in its counter
    uint32_t largest_read = 0;
    bool output_aborted = false;     // the output cap stopped the file
    bool failed = false;             // the job could not be done (no memory): decode at the turn
    std::atomic<bool> cancelled{false};
    bool done = false;
};

// Decodes the job with the worker's records, as unpack_file would over a channel that
// reads the job's packed bytes and writes into its output.
struct UnpackRecords {
    std::unique_ptr<Unpack20State> unpack20;
    std::unique_ptr<Unpack15Stream> unpack15;
};
void run_unpack_job(UnpackRecords& records, UnpackJob& job);

// The job's decoder calls on the channel, set up for the file by the walk: the same reads of
// the packed data (their bytes are not used again), the job's output in the same writes, and
// then the checksum, the decoder's counter and the cap's stop as the decoder left them.
void replay_unpack_job(ExtractChannel& channel, const UnpackJob& job);

// A worker of the unpacking pool: decoder records of its own. A job that runs out of memory
// is marked failed (the file decodes at its turn instead) and the records start again.
struct UnpackWorker {
    UnpackRecords records;
    void run(UnpackJob& job);
};
// The pool that decodes the files of a non-solid archive ahead (see WorkerPool).
using ParallelUnpacker = WorkerPool<UnpackJob, UnpackWorker>;

// The read-ahead of one archive of the walk.
class UnpackAhead {
public:
    UnpackAhead(ParallelUnpacker& pool, unsigned threads);
    ~UnpackAhead();
    UnpackAhead(const UnpackAhead&) = delete;
    UnpackAhead& operator=(const UnpackAhead&) = delete;

    // At a file's turn (its header in archive_info, read from handle): the jobs of the
    // blocks before it go, and the blocks from it on are read ahead as far as the memory
    // allows. large_dictionary: the walk's flag before the file.
    void read_ahead(int handle, bool large_dictionary);
    // The job made for the file at key.data_start, done, when it was made for that key;
    // nullptr otherwise.
    std::unique_ptr<UnpackJob> take(const UnpackKey& key);

private:
    void drop_front();
    bool scan_block();

    ParallelUnpacker& pool_;
    std::deque<std::unique_ptr<UnpackJob>> jobs_;
    uint64_t buffered_ = 0;
    uint64_t budget_;
    size_t most_;
    int handle_ = 0;
    int64_t scan_pos_ = 0;
    bool scan_ended_ = false;
    bool large_dictionary_ = false;  // as the walk will have it at the block scanned next
};

// The key of the file whose header archive_info holds, the walk at its data.
UnpackKey unpack_key_of_current(bool large_dictionary, uint32_t output_cap);
