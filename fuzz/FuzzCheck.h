// What fuzz targets share: a check that stops the run (so both the driver and
// libFuzzer record the input) and the input as a NUL-terminated text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Stops the run when cond is false, naming the broken property.
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #cond);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// The input up to its first NUL byte, as the C text a caller would pass.
inline std::string fuzzText(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    size_t n = 0;
    while (n < size && bytes[n] != '\0') {
        n++;
    }
    return std::string(bytes ? bytes : "", n);
}
