// Packing several files of a non-solid archive at once.
//
// In a non-solid archive every file starts a new stream: the match tables, the block
// coder and the audio coder start afresh, and what a file's packed bytes depend on besides
// its own data is the compressor's 64 KB window as the files before it left it (the pair
// finder at the first positions and the audio analyser read window bytes the file has not
// written yet). That window holds, at position i mod 65536, byte i of the latest stream
// that reached i: the files are read into it from position 0 on. So the window a file
// starts with is known from the data of the files before it, without packing them.
//
// The command reads the files itself, in archive order, on its own thread (so that every
// file call, break check, message and archive write stays where it was), lays each file's
// data into the window of its compressor, and hands the file with a copy of the window as
// it was before to a worker. A worker packs into memory with a compressor record of its
// own and keeps the pieces its bit writer handed on; the command then writes them through
// the archive writer in archive order, as if the compressor had just produced them.
//
// Usage:
//
//     ParallelPacker pool(threads);            // threads >= 2 workers
//     auto job = std::make_unique<PackJob>();  // data, window, level, hash mask, multimedia
//     pool.submit(job.get());
//     ...
//     pool.wait(job.get());                    // packed, pieces, crc are set
#pragma once
#include "pack/match_finder.h"
#include "frame/threads.h"

#include <cstdint>
#include <memory>
#include <vector>

// A file of more bytes than this is packed by the command's own compressor, after the
// files before it are written. Files are taken ahead while the data of those taken is below
// PACK_AHEAD_BYTES per worker, so that it stays below that plus one PACK_SHARE.
constexpr uint32_t PACK_SHARE = 16u << 20;
constexpr uint64_t PACK_AHEAD_BYTES = 8u << 20;

// One file to pack: the input, set before submit, and the result, valid after wait.
struct PackJob {
    std::vector<uint8_t> data;                        // the file's bytes as read
    std::vector<uint8_t> window;                      // WINDOW_SIZE bytes: the window before the file
    unsigned level = 3;                               // 1..5
    uint8_t hash_mask = HASH_MASK_LARGE;
    uint8_t multimedia = MULTIMEDIA_AUTO;

    std::vector<uint8_t> packed;                      // the packed bytes of the file
    std::vector<uint16_t> pieces;                     // as the bit writer handed them on (0s too)
    uint32_t crc = 0xFFFFFFFFu;                       // running CRC-32 of data (not inverted)
    bool done = false;
};

// Packs one job with z (its window is replaced by the job's): what pack_file would write
// for the data through the write channel, piece by piece.
void pack_job(Compressor& z, PackJob& job);

// The window as the compressor leaves it after packing data as a file that starts a new
// stream: byte i of the data at position i mod WINDOW_SIZE, the newest last, the rest as
// it was (and the copy of its first bytes behind it).
void lay_file_into_window(Compressor& z, const std::vector<uint8_t>& data);

// A worker of the packing pool: a compressor record of its own, made at its first job.
struct PackWorker {
    std::unique_ptr<Compressor> z;
    void run(PackJob& job);
};
// The pool that packs the files of a non-solid archive (see WorkerPool).
using ParallelPacker = WorkerPool<PackJob, PackWorker>;
