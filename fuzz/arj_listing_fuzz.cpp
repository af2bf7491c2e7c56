// The panel's ARJ listing reader on arbitrary bytes: it must end (each next header lies
// after the current one), never read outside the input, and keep names within the longest
// path the program holds, with `\` between their parts.
#include "host/host.h"
#include "shell/foreign.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ForeignMemory memory{data, size};
    ForeignListing listing;
    foreign_on_memory(listing, 2, memory);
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
