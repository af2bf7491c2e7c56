// The viewer routine the outside archivers call, declared as the viewer declares it; the
// weak definition in external_calls.cpp stands in for a build without the viewer.
#pragma once
#include <string>

// Views a file on disk (a regular file only) with title_format printed at column 3 of
// row 1 with the name. Returns -1 when the file cannot be opened, else 0.
int view_disk_file(const std::string& path, const char* title_format);
