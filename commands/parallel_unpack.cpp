// The workers of the parallel unpacking, the decoding of one job into memory, its replay on
// the walk's channel and the read-ahead of the walk.
#include "commands/parallel_unpack.h"
#include "archive/checksum.h"
#include "archive/state.h"
#include "commands/entry_decision.h"
#include "commands/state.h"
#include "frame/state.h"
#include "frame/threads.h"
#include "host/bytes.h"
#include "host/host.h"
#include "services/crypt.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <new>
#include <pthread.h>
#include <system_error>

namespace {

// The channel of a job: its packed bytes in, deciphered as read_packed does, and its
// output out, cut and capped as the command's write channel does.
struct JobChannel {
    UnpackJob& job;
    // Bytes of job.packed already handed to the decoder.
    uint32_t read_pos = 0;
    uint32_t written = 0;
    CipherState cipher_state;
    // Points at the abort flag of whichever decoder is running; null until run_unpack_job sets it.
    uint16_t* decoder_abort = nullptr;
};

JobChannel& job_channel(void* context) { return *static_cast<JobChannel*>(context); }

// Serves the decoder from memory and returns 0 once the packed bytes are used up. With 10000 bytes
// and requests of 8192, the answers are 8192, 1808 and 0.
int read_job(void* context, uint8_t* buffer, int maximum)
{
    JobChannel& c = job_channel(context);
    UnpackJob& job = c.job;
    uint32_t asked = maximum > 0 ? uint32_t(maximum) : 0;
    // The size asked for is recorded, not the size delivered, so the replay makes the very same
    // requests, including those at the end of the data.
    job.steps.push_back(UnpackStep{asked, false});
    job.largest_read = std::max(job.largest_read, asked);
    uint32_t left = uint32_t(job.packed.size()) - c.read_pos;
    uint32_t n = std::min(asked, left);
    if (n > 0) {
        std::memcpy(buffer, job.packed.data() + c.read_pos, n);
        c.read_pos += n;
        // Deciphers the decoder's copy and leaves job.packed as it was read. The cipher state runs
        // on from one read to the next, so the reads must stay in sequence.
        if (job.key.cipher)
            decipher_packed(c.cipher_state, buffer, n);
    }
    return int(n);
}

int write_job(void* context, const uint8_t* buffer, int count)
{
    JobChannel& c = job_channel(context);
    UnpackJob& job = c.job;
    uint32_t size = job.key.unp_size;
    // Output beyond the size in the header is dropped: with size 100, 90 written and 30 offered,
    // 10 are kept. The return value is still the full count, so the decoder sees a complete write.
    uint32_t allowed = c.written < size ? size - c.written : 0;
    uint32_t n = count > 0 ? std::min(uint32_t(count), allowed) : 0;
    if (n > 0) {
        job.output.insert(job.output.end(), buffer, buffer + n);
        job.steps.push_back(UnpackStep{n, true});
        job.crc = checksum(job.crc, buffer, n, CHECKSUM_CRC32);
        c.written += n;
    }
    // A cap of 0 means none. The test follows the append, so the output can pass the cap by the
    // rest of one write.
    if (job.key.output_cap && c.written >= job.key.output_cap)
        job.output_aborted = true;
    // Cancelling takes effect here, at the next write, and not between reads. Relaxed order is
    // enough because the flag passes no other data to the worker.
    if ((job.output_aborted || job.cancelled.load(std::memory_order_relaxed)) && c.decoder_abort)
        *c.decoder_abort = 1;
    return count;
}


} // namespace

// Decodes one job from memory to memory, with the decoder chosen by the file's version: up to 15
// the older one, above it one of the two newer variants. Besides the output it leaves the list of
// steps, the CRC and the remaining size for replay_unpack_job.
void run_unpack_job(UnpackRecords& records, UnpackJob& job)
{
    JobChannel c{job};
    job.output.reserve(job.key.unp_size);
    // Only an estimate, and the vector grows if needed: 40960 packed and 163840 unpacked bytes
    // reserve 16 + 10 + 10 = 36 steps.
    job.steps.reserve(16 + job.packed.size() / 4096 + job.key.unp_size / 16384);
    if (job.key.cipher) {
        SetPasswordKeys(c.cipher_state, job.key.password.c_str());
        c.cipher_state.CipherMode = uint16_t(job.key.cipher);
    }
    if (job.key.unp_ver <= 15) {
        start_stream_record(records.unpack15);
        Unpack15Stream& s = *records.unpack15;
        // The record is kept between a worker's jobs, so the size and both flags are set anew
        // before decoding.
        s.state.RemainingOutput = job.key.unp_size;
        s.state.UnpackSuspended = 0;
        s.state.UnpackAborted = 0;
        c.decoder_abort = &s.state.UnpackAborted;
        Unpack15(s.window.data(), s.state, read_job, write_job, &c, 0);
        s.started = true;
        job.remaining_output = s.state.RemainingOutput;
        return;
    }
    start_stream_record(records.unpack20);
    UnpackIo io;
    io.read = read_job;
    io.write = write_job;
    io.context = &c;
    io.RemainingOutput = job.key.unp_size;
    io.UnpackSuspended = 0;
    io.UnpackAborted = 0;
    c.decoder_abort = &io.UnpackAborted;
    if (job.key.large_dictionary)
        Unpack20Paged(*records.unpack20, io, false);
    else
        Unpack20Compact(*records.unpack20, io, false);
    job.remaining_output = io.RemainingOutput;
}

// Repeats the job's reads and writes on the walk's channel in their recorded order, so the channel
// advances as if it had decoded the file itself.
void replay_unpack_job(ExtractChannel& c, const UnpackJob& job)
{
    std::vector<uint8_t> scratch(size_t(job.largest_read) + 16);
    // The packed bytes read again are not used: nothing to decipher or to checksum.
    const int cipher = c.cipher;
    const bool no_checksum = c.no_checksum;
    c.cipher = 0;
    c.no_checksum = true;
    size_t at = 0;
    for (const UnpackStep& s : job.steps) {
        if (s.write) {
            // The output is one run of bytes; each write step takes its next s.count bytes from
            // it.
            write_unpacked(c, job.output.data() + at, long(s.count));
            at += s.count;
        } else {
            read_packed(c, scratch.data(), long(s.count));
        }
    }
    c.cipher = cipher;
    c.no_checksum = no_checksum;
    // The channel computed no checksum during the replay, so it gets the worker's. If the checksum
    // was off from the start, its crc is left alone.
    if (!no_checksum)
        c.crc = job.crc;
    c.remaining_output = job.remaining_output;
    // Only ever raised here, so an abort that the channel set during the replay is kept.
    if (job.output_aborted)
        c.output_aborted = true;
}

// ---- The workers -------------------------------------------------------------------------

void UnpackWorker::run(UnpackJob& job)
{
    // Running out of memory must not end the worker. The job is marked failed, which makes take
    // return null, and the records are replaced so that the next job does not meet a half-built
    // one.
    try {
        run_unpack_job(records, job);
    } catch (const std::bad_alloc&) {
        job.failed = true;
        records = UnpackRecords{};
    }
}

// ---- The read-ahead ----------------------------------------------------------------------

UnpackKey unpack_key_of_current(bool large_dictionary, uint32_t output_cap)
{
    // Describes the file at which the walk stands. take compares this key with the one built by
    // scan_block, so both must fill the fields by the same rules.
    const FileHeader& f = archive_info.file;
    UnpackKey k;
    // The packed data ends where the next block begins: next_block 5120 and pack_size 1000 give
    // 4120.
    k.data_start = archive_info.next_block - f.pack_size;
    k.pack_size = f.pack_size;
    k.unp_size = f.unp_size;
    k.head_flags = f.head_flags;
    k.unp_ver = f.unp_ver;
    k.method = f.method;
    k.large_dictionary = f.unp_ver > 15 && large_dictionary;
    if ((f.head_flags & FILE_ENCRYPTED) && options.password[0]) {
        k.cipher = f.unp_ver;
        k.password = options.password;
    }
    k.output_cap = output_cap;
    return k;
}

// Both limits grow with the number of threads: 4 threads allow 10 jobs in the queue.
UnpackAhead::UnpackAhead(ParallelUnpacker& pool, unsigned threads)
    : pool_(pool), budget_(uint64_t(threads) * UNPACK_AHEAD_BYTES), most_(size_t(threads) * 2 + 2)
{
}

// The pool holds bare pointers to these jobs, so each one must be out of its hands before it is
// freed.
UnpackAhead::~UnpackAhead()
{
    while (!jobs_.empty())
        drop_front();
}

void UnpackAhead::drop_front()
{
    UnpackJob* job = jobs_.front().get();
    // Not wanted: taken out of the queue, or stopped and waited for.
    if (!pool_.take_back(job)) {
        job->cancelled.store(true, std::memory_order_relaxed);
        // A worker may still be writing into the job, and pop_front destroys it.
        pool_.wait(job);
    }
    buffered_ -= uint64_t(job->key.unp_size) + job->key.pack_size;
    jobs_.pop_front();
}

// Called at the walk's current file. Drops the jobs that the walk has passed, then scans on until
// a limit is reached or scan_block stops.
void UnpackAhead::read_ahead(int handle, bool large_dictionary)
{
    const uint32_t here = archive_info.block_start;
    const uint32_t data_start = archive_info.next_block - archive_info.file.pack_size;
    // Jobs and positions belong to one open file, so a new handle starts everything afresh.
    if (handle != handle_) {
        while (!jobs_.empty())
            drop_front();
        handle_ = handle;
        scan_pos_ = here;
        scan_ended_ = false;
        large_dictionary_ = large_dictionary;
    }
    // Strictly less: the job for the current file itself stays for take.
    while (!jobs_.empty() && jobs_.front()->key.data_start < data_start)
        drop_front();
    if (scan_pos_ < int64_t(here)) {
        // The walk went past what was read ahead: the read-ahead starts again here.
        while (!jobs_.empty())
            drop_front();
        scan_pos_ = here;
        scan_ended_ = false;
        large_dictionary_ = large_dictionary;
    }
    // The budget is tested before a block is added, so the last job can exceed it.
    while (!scan_ended_ && jobs_.size() < most_ && buffered_ < budget_)
        if (!scan_block())
            break;
}

// One block at the read-ahead's position, by the walk's rule for the next block. A file
// that can be decoded apart gets a job; false when the read-ahead stops, for now (a file
// that waits for its password) or for this archive (its end, or a block that cannot be
// read whole).
bool UnpackAhead::scan_block()
{
    uint8_t b[32];
    long n = host_read_ahead(handle_, b, sizeof b, scan_pos_);
    uint16_t flags = n >= 7 ? load_le16(b + 3) : 0, size = n >= 7 ? load_le16(b + 5) : 0;
    // The common header has 7 bytes, and 11 with the added size. A block size below 7 also ends
    // the scan, since it could not be a whole header and might keep the position from advancing.
    if (n < 7 || size < 7 || ((flags & FLAG_ADD_SIZE) && n < 11)) {
        scan_ended_ = true;
        return false;
    }
    // Added up in 64 bits so that an overflow shows: position 1000, header 40 and added size 500
    // give 1540.
    uint64_t next = uint64_t(scan_pos_) + size + ((flags & FLAG_ADD_SIZE) ? load_le32(b + 7) : 0);
    if (next > 0xFFFFFFFFull) {
        scan_ended_ = true;
        return false;
    }
    if (b[2] != BLOCK_FILE) {
        scan_pos_ = int64_t(next);
        return true;
    }
    if (n < 32) {
        scan_ended_ = true;
        return false;
    }
    const FileHeader f = decode_file_header(b);
    const bool decoded = f.method != '0' && (f.head_flags & FILE_DICT_MASK) != FILE_DIRECTORY;
    // Solid files need the data of earlier ones and split files need another volume, so neither
    // can be decoded alone. Files over the size limit are left to the walk.
    const bool apart = decoded && known_unpack_version(f.unp_ver) && (f.head_flags & FLAG_ADD_SIZE) && size >= 32 &&
                       !(f.head_flags & (FILE_SPLIT_BEFORE | FILE_SPLIT_AFTER | FILE_SOLID)) &&
                       f.unp_size <= UNPACK_SHARE && f.pack_size <= UNPACK_SHARE;
    // A file that waits for its password at its turn is read ahead once it has one.
    if (apart && (f.head_flags & FILE_ENCRYPTED) && !options.password[0])
        return false;
    // Once set, this holds for the later jobs too. It is updated even for files that get no job,
    // and before the key is filled.
    if (decoded && f.unp_ver > 15 && (f.head_flags & FILE_DICT_MASK) != 0)
        large_dictionary_ = true;
    const int64_t block = scan_pos_;
    // The position moves only now. The return for a missing password leaves it in place, so the
    // next call looks at the same block again.
    scan_pos_ = int64_t(next);
    if (!apart)
        return true;
    auto job = std::make_unique<UnpackJob>();
    job->key.data_start = uint32_t(block) + size;
    job->key.pack_size = f.pack_size;
    job->key.unp_size = f.unp_size;
    job->key.head_flags = f.head_flags;
    job->key.unp_ver = f.unp_ver;
    job->key.method = f.method;
    job->key.large_dictionary = f.unp_ver > 15 && large_dictionary_;
    if ((f.head_flags & FILE_ENCRYPTED) && options.password[0]) {
        job->key.cipher = f.unp_ver;
        job->key.password = options.password;
    }
    job->key.output_cap = unpack_output_cap;
    job->packed.resize(f.pack_size);
    // The packed bytes are read here in full, so the worker never touches the archive file.
    if (f.pack_size && host_read_ahead(handle_, job->packed.data(), f.pack_size, job->key.data_start) != long(f.pack_size)) {
        // An archive cut short: the walk meets its end at its turn.
        scan_ended_ = true;
        return false;
    }
    // The pool keeps the bare pointer, which stays valid when the owning pointer moves into the
    // queue.
    pool_.submit(job.get());
    buffered_ += uint64_t(f.unp_size) + f.pack_size;
    jobs_.push_back(std::move(job));
    return true;
}

// Hands over the finished job for this key, or null when the caller has to decode the file itself.
std::unique_ptr<UnpackJob> UnpackAhead::take(const UnpackKey& key)
{
    while (!jobs_.empty() && jobs_.front()->key.data_start < key.data_start)
        drop_front();
    if (jobs_.empty() || jobs_.front()->key.data_start != key.data_start)
        return nullptr;
    // Same file but other conditions, for instance a password or an output cap changed since the
    // read-ahead, so the result cannot be used.
    if (!(jobs_.front()->key == key)) {
        drop_front();
        return nullptr;
    }
    std::unique_ptr<UnpackJob> job = std::move(jobs_.front());
    // Blocks until the worker is done; its results may be read only after this.
    pool_.wait(job.get());
    buffered_ -= uint64_t(job->key.unp_size) + job->key.pack_size;
    jobs_.pop_front();
    if (job->failed)
        return nullptr;
    return job;
}
