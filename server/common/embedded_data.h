// The default data folder, compiled into the host so that a new installation
// needs nothing but the binary.  Generated from data/ by the build.
#pragma once

#include <cstddef>

namespace karven::host {

struct EmbeddedFile {
    const char *name;  // file name in the data folder
    const char *bytes;
    std::size_t size;
};

// Ends with an entry whose name is nullptr.
extern const EmbeddedFile embedded_files[];
// The files the web endpoint serves (web/), ended likewise.
extern const EmbeddedFile embedded_web_files[];

}  // namespace karven::host
