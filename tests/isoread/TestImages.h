// Builds test trees and images: with the real mkisofs, and by hand for what mkisofs will not make.
#pragma once

#include "support/TempDir.h"

#include <cstdint>
#include <string>
#include <vector>

class TestImages {
public:
    // A fresh empty folder below the system's temporary folder, removed by the destructor.
    TestImages();

    const std::string& dir() const { return tmp_.path(); }
    // Writes a file (parents made as needed) below dir().
    void writeFile(const std::string& relative, const std::string& content);
    // Runs mkisofs with `arguments` (shell words); returns its exit status.
    int mkisofs(const std::string& arguments);
    static bool haveMkisofs();
    static std::vector<uint8_t> readAll(const std::string& path);
    static void writeAll(const std::string& path, const std::vector<uint8_t>& bytes);

    // The arguments the server gives mkisofs for a data disc.
    static const char* const SERVER_ARGUMENTS;

    // A hand-made directory record: name in d-characters, extent, length, flags.
    static std::vector<uint8_t> record(const std::string& name, uint32_t extent, uint32_t length,
        uint8_t flags, const std::vector<uint8_t>& systemUse = {});
    // A minimal image: PVD at 16, terminator at 17, root directory at 18 holding ".",
    // ".." and `records`; `sectors` in all, data placed by the caller. The "." record
    // carries `rootSystemUse` (Rock Ridge needs an "SP" entry there).
    static std::vector<uint8_t> handMade(const std::vector<std::vector<uint8_t>>& records,
        uint32_t sectors, const char* preparer = "HAND",
        const std::vector<uint8_t>& rootSystemUse = {});

private:
    TempDir tmp_;
    std::string dir_;
};
