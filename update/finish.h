// The finishing step of every command that writes an archive: on the complete archive or
// volume file, the authenticity block (when blocks are made), then the recovery record,
// which is computed last over the final bytes. The caller then closes the file, or lets the
// temporary archive replace the archive.
#pragma once
#include <cstdint>
#include <string>

struct ArchiveFinish {
    uint32_t start = 0;      // where the archive part begins: the self-extracting module's size
    std::string name;        // the final name of the archive or volume (never a temporary one)
    bool existed = true;     // false for a new archive of A or M and its volumes
    // The recovery record's count (0: none; RECOVERY_AUTOMATIC). With a count the main
    // header's flag 0x40 is set before the authenticity block takes the archive CRC, so that
    // the record appended behind the block leaves it valid.
    uint8_t recovery = 0;
};

void finish_archive_file(int out, const ArchiveFinish& finish);

// The authenticity block alone, appended at the end of out; the main header at start + 7
// is rewritten in place with flag 0x20 and av_pos (and flag 0x40 exactly when finish asks
// for a recovery record). Nothing happens unless blocks are made (setting av, no av-, an
// identity). A volume (main flag 0x01) gets the stored block of 319 bytes, any other
// archive the packed one. The file is left positioned at its end.
void add_authenticity_block(int out, const ArchiveFinish& finish);
