// The panel's listing readers of other archivers' formats on arbitrary bytes: each must end
// (each next header lies after the current one), never read outside the input, and keep
// names within the longest path the program holds, with `\` between their parts.
#pragma once
#include "host/host.h"
#include "shell/foreign.h"

#include <cstdint>
#include <cstdlib>

// kind: the reader's number as foreign_on_memory takes it.
inline int fuzz_foreign_listing(int kind, const uint8_t* data, size_t size)
{
    ForeignMemory memory{data, size};
    ForeignListing listing;
    foreign_on_memory(listing, kind, memory);
    if (!foreign_start(listing))
        return 0;
    ForeignHeader header;
    uint64_t last = listing.pos;
    size_t count = 0;
    while (foreign_next(listing, header)) {
        if (listing.pos <= last || header.name.size() > HOST_PATH_MAX || header.name.find('/') != std::string::npos)
            abort();
        last = listing.pos;
        if (++count > size)
            abort();
    }
    return 0;
}
