// The seam through which the configuration draws random numbers for generated
// passwords, so tests can install a fixed sequence.
#pragma once

#include <cstdint>

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // The next random number. The system source reads the kernel's generator
    // (getrandom, else /dev/urandom) and throws Exception "Cannot read random numbers"
    // when neither works.
    virtual uint32_t next();

    // The process-wide source (the system source unless a test installed another).
    static RandomSource& current();
    // Installs source (not owned; null restores the system source). For tests.
    static void install(RandomSource* source);

    // Fills n bytes from the kernel's generator; the same failure as next().
    static void systemBytes(void* out, int n);
};
