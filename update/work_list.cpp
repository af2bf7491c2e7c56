// The WorkList file and its records.
#include "update/work_list.h"
#include "frame/files.h"
#include "frame/state.h"
#include "host/bytes.h"
#include "host/host.h"

#include <cstdio>
#include <cstring>

// The path, then offset (2), attributes, an unused byte, time, date, kind and position.
static_assert(WORK_PATH_SIZE + 2 + 1 + 1 + 2 + 2 + 1 + 4 == WORK_RECORD_SIZE);

// Every field lands at a fixed offset past the path, two- and four-byte values low byte first, so
// struct padding never reaches the file. The byte at t + 3 keeps the zero from the initialiser.
std::array<uint8_t, WORK_RECORD_SIZE> encode_work_record(const WorkRecord& r)
{
    std::array<uint8_t, WORK_RECORD_SIZE> b{};
    uint8_t* t = b.data() + WORK_PATH_SIZE;
    memcpy(b.data(), r.path, WORK_PATH_SIZE);
    store_le16(t, r.path_offset);
    t[2] = r.attr;
    store_le16(t + 4, r.time);
    store_le16(t + 6, r.date);
    t[8] = r.kind;
    store_le32(t + 9, r.position);
    return b;
}

WorkRecord decode_work_record(const uint8_t* b)
{
    WorkRecord r{};
    const uint8_t* t = b + WORK_PATH_SIZE;
    memcpy(r.path, b, WORK_PATH_SIZE);
    // Ends the path inside its field even if the bytes read hold no NUL.
    r.path[WORK_PATH_SIZE - 1] = 0;
    r.path_offset = load_le16(t);
    r.attr = t[2];
    r.time = load_le16(t + 4);
    r.date = load_le16(t + 6);
    r.kind = t[8];
    r.position = load_le32(t + 9);
    return r;
}

WorkList create_work_list(const std::string& directory)
{
    WorkList list;
    list.handle = create_temp(list.name, directory);
    cleanup_names.further_temp = list.name;
    return list;
}

void append_work_record(WorkList& list, const WorkRecord& r)
{
    auto b = encode_work_record(r);
    write_or_die(list.handle, b.data(), b.size());
}

void mark_work_record_skipped(WorkList& list, int64_t record_pos)
{
    uint8_t zero = 0;
    // Appending writes at the current position, so without the return to it the next record would
    // overwrite those after the marked one.
    int64_t back = seek_or_die(list.handle, 0, SEEK_CUR);
    seek_or_die(list.handle, record_pos, SEEK_SET);
    write_or_die(list.handle, &zero, 1);
    seek_or_die(list.handle, back, SEEK_SET);
}

std::vector<WorkRecord> read_work_records(WorkList& list)
{
    std::vector<WorkRecord> records;
    seek_or_die(list.handle, 0, SEEK_SET);
    uint8_t buf[WORK_RECORD_SIZE];
    // A short read ends the loop, so an incomplete last record is dropped.
    while (read_or_die(list.handle, buf, WORK_RECORD_SIZE) == WORK_RECORD_SIZE)
        records.push_back(decode_work_record(buf));
    return records;
}

void remove_work_list(WorkList& list)
{
    close_or_die(list.handle);
    list.handle = 0;
    host_remove(list.name);
    // Cleared only after the removal, so an exit before this point still has the name to clean up.
    cleanup_names.further_temp.clear();
}

WorkListReader::WorkListReader(WorkList& list) : list_(list)
{
    seek_or_die(list_.handle, 0, SEEK_SET);
}

bool WorkListReader::next(WorkRecord& r, int64_t& record_pos)
{
    if (index_ == records_) {
        if (ended_)
            return false;
        // Seeks to the end of the records already handed out, wherever the caller left the handle:
        // after a first chunk of 8 at position 0, that is 8 * WORK_RECORD_SIZE.
        if (records_ > 0)
            seek_or_die(list_.handle, chunk_pos_ + int64_t(records_) * WORK_RECORD_SIZE, SEEK_SET);
        chunk_pos_ = seek_or_die(list_.handle, 0, SEEK_CUR);
        long n = read_or_die(list_.handle, chunk_, sizeof chunk_);
        if (n < WORK_RECORD_SIZE) {
            ended_ = true;
            return false;
        }
        records_ = int(n / WORK_RECORD_SIZE);
        index_ = 0;
    }
    r = decode_work_record(chunk_ + index_ * WORK_RECORD_SIZE);
    // Index 3 of a chunk starting at 8 * WORK_RECORD_SIZE gives 11 * WORK_RECORD_SIZE, the
    // position mark_work_record_skipped expects.
    record_pos = chunk_pos_ + int64_t(index_) * WORK_RECORD_SIZE;
    index_++;
    return true;
}
