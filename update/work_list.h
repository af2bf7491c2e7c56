// The WorkList: what an add, update, freshen or move writes, in order. A temporary file of
// records of WORK_RECORD_SIZE bytes, written in two passes (the entries of the old archive in archive order,
// then the new files) and read back in that order, 8 records at a time, so that the
// number of files is bounded by the disk and not by memory.
//
//   offset  size  field (P = WORK_PATH_SIZE, HOST_PATH_MAX + 1)
//      0      P   path of the file on disk, NUL-terminated (kept old entries: empty);
//                 byte 0 becomes 0 when the file cannot be added (the move step skips it)
//      P      2   offset in the path of the part after the mask's directory (-ep1)
//    P+2      1   DOS attributes of the disk file (0x10 directory, 0x08 volume label)
//    P+3      1   unused (0)
//    P+4      2   DOS time of the disk file
//    P+6      2   DOS date of the disk file
//    P+8      1   kind: ENTRY_NEW, ENTRY_REPLACE, ENTRY_KEEP_FILE, ENTRY_KEEP_BLOCK
//    P+9      4   position of the block's header in the old archive (0 for new files)
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

constexpr uint8_t ENTRY_NEW = 1;         // a disk file not in the archive
constexpr uint8_t ENTRY_REPLACE = 2;     // a disk file that takes an old entry's place
constexpr uint8_t ENTRY_KEEP_FILE = 3;   // an old file entry, copied as it is
constexpr uint8_t ENTRY_KEEP_BLOCK = 50; // another old block, copied as it is
constexpr size_t WORK_PATH_SIZE = HOST_PATH_MAX + 1;  // the path field, its NUL included
constexpr int WORK_RECORD_SIZE = int(WORK_PATH_SIZE) + 13;

struct WorkRecord {
    char path[WORK_PATH_SIZE];
    uint16_t path_offset;
    uint8_t attr;
    uint16_t time, date;
    uint8_t kind;
    uint32_t position;
};

// The record's image in the file, and back.
std::array<uint8_t, WORK_RECORD_SIZE> encode_work_record(const WorkRecord& r);
WorkRecord decode_work_record(const uint8_t* b);

struct WorkList {
    int handle = 0;
    std::string name;
};

// Creates the WorkList in the temporary directory; the clean-up removes it on every way
// out (cleanup_names.further_temp) until remove_work_list.
WorkList create_work_list(const std::string& directory);
void append_work_record(WorkList& list, const WorkRecord& r);
// Sets byte 0 of the record at record_pos to 0; the file position stays where it was.
void mark_work_record_skipped(WorkList& list, int64_t record_pos);
// Every record, from the start.
std::vector<WorkRecord> read_work_records(WorkList& list);
void remove_work_list(WorkList& list);

// Reads the WorkList from the start, 8 records at a time. The records of a chunk may
// rewrite themselves in the file (mark_work_record_skipped) while they are worked on.
class WorkListReader {
public:
    explicit WorkListReader(WorkList& list);
    // The next record and its position in the file; false at the end.
    bool next(WorkRecord& r, int64_t& record_pos);

private:
    WorkList& list_;
    uint8_t chunk_[WORK_RECORD_SIZE * 8];
    int64_t chunk_pos_ = 0;
    int records_ = 0;
    int index_ = 0;
    bool ended_ = false;
};
