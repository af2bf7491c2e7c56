// The workers of the parallel packing and the packing of one job into memory.
#include "update/parallel_pack.h"
#include "archive/checksum.h"
#include "frame/threads.h"
#include "pack/pack_codec.h"

#include <algorithm>
#include <cstring>
#include <system_error>

// Packs a job wholly in memory, on a compressor that a worker creates once and reuses. The job's
// window is copied in before compression, and the pending block and last bits are flushed before
// the sink's bytes and pieces move into the job.
void pack_job(Compressor& z, PackJob& job)
{
    z.hash_mask = job.hash_mask;
    z.multimedia = job.multimedia;
    std::memcpy(z.window.data(), job.window.data(), WINDOW_SIZE);
    sync_window_mirror(z);
    MemorySource source{job.data.data(), job.data.size(), 0};
    MemorySink sink;
    z.read_source = read_memory_source;
    z.read_context = &source;
    z.coder.bits.write_packed = write_memory_sink;
    z.coder.bits.write_context = &sink;
    z.coder.hooks = BlockHooks{};
    // The clamp keeps the table index in 1 to 5, so level 0 packs as 1.
    compress_file(z, 0, SEARCH_DEPTH[std::clamp(job.level, 1u, 5u)]);
    encode_pending_block(z.coder);
    flush_bits(z.coder.bits);
    // The source and sink are locals of this call, so the reused compressor must not keep pointers
    // to them.
    z.read_source = nullptr;
    z.read_context = nullptr;
    z.coder.bits.write_packed = nullptr;
    z.coder.bits.write_context = nullptr;
    job.packed = std::move(sink.bytes);
    job.pieces = std::move(sink.pieces);
    job.crc = checksum(0xFFFFFFFFu, job.data.data(), job.data.size(), CHECKSUM_CRC32);
}

void lay_file_into_window(Compressor& z, const std::vector<uint8_t>& data)
{
    const size_t n = data.size();
    // Only the last WINDOW_SIZE bytes can survive. For 70000 bytes, from is 4464: the first run
    // fills 4464 to 65535, the second 0 to 4463.
    const size_t from = n > WINDOW_SIZE ? n - WINDOW_SIZE : 0;
    for (size_t i = from; i < n;) {
        const size_t at = i % WINDOW_SIZE;
        const size_t run = std::min(n - i, WINDOW_SIZE - at);
        std::memcpy(z.window.data() + at, data.data() + i, run);
        i += run;
    }
    // An empty file leaves the flag as it was.
    if (n > 0)
        z.window_holds_data = true;
    sync_window_mirror(z);
}

void PackWorker::run(PackJob& job)
{
    if (!z)
        z = new_compressor();
    pack_job(*z, job);
}
