// The panel's ARJ listing reader on arbitrary bytes (see foreign_listing.h).
#include "fuzz/foreign_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_foreign_listing(2, data, size);
}
