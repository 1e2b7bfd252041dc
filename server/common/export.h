// The host library is built with hidden visibility: a module reaches only the
// module API (exported by module_api/services.h), never the host's C++
// internals.  What karven-host calls across the library is marked with
// KARVEN_HOST_EXPORT; tests, benchmarks and fuzzers link the objects whole
// and need no mark.
#pragma once

#define KARVEN_HOST_EXPORT __attribute__((visibility("default")))
