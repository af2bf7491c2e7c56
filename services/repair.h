// Repair (r): stage one copies the archive to $RECOVER.VEX and rebuilds the sectors its
// recovery record allows; stage two scans a file byte by byte for file headers and writes
// every one it takes, with its comment and packed data, into $RECONST.VEX behind a fresh
// marker and main header. The file repaired is only read: the outputs are written under a
// temporary name beside them and take their names only when complete, and an output that
// is the file being repaired is refused.
#pragma once
#include <cstdint>
#include <string>

// Results of recover_with_record.
constexpr int RECOVERY_NONE = 0;      // the file has no usable recovery record
constexpr int RECOVERY_PARTIAL = 1;   // at least one damaged sector was not rebuilt
constexpr int RECOVERY_COMPLETE = 2;  // every sector is intact now

// Stage one: the file open at source (read from offset 0) copied to output with every
// damaged sector rebuilt that the record allows. The sectors' results are printed.
int recover_with_record(int source, int output);

// What stage two found.
struct ReconstructCounts {
    uint32_t files = 0;
    uint32_t dirs = 0;
    uint64_t unpacked = 0;
    uint64_t packed = 0;
    uint16_t flags = 0;     // the OR of the flags of the headers taken
};
// Stage two without the file handling: the file header candidates of source (size bytes)
// written to output (empty, positioned at 0) behind a marker and main header. Returns false
// for the 1.x format, where nothing is written. The suspicious-entry question uses and sets
// accept_all.
bool reconstruct_archive(int source, int output, ReconstructCounts& counts, bool& accept_all);

// Command r: the first archive of the names repaired.
void repair_command();
