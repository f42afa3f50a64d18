// A throw-away folder for tests, and whole-file reading and writing.
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <system_error>

TempDir::TempDir(const std::string& prefix)
{
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp fills in the X's in place, so it needs a writable buffer. On failure path_ stays
    // empty.
    if (mkdtemp(&pattern[0]))
        path_ = pattern;
}

bool TempDir::exists(const std::string& name) const
{
    struct stat st;
    return lstat(path(name).c_str(), &st) == 0;
}

bool TempDir::remove()
{
    // Empty means never made or already removed, so a repeated call succeeds without touching the
    // disk.
    if (path_.empty())
        return true;
    std::error_code failed;
    std::filesystem::remove_all(path_, failed);
    // Cleared even after a failure, so the destructor does not try a second time.
    path_.clear();
    return !failed;
}

std::string TempDir::readFile(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void TempDir::writeFile(const std::string& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}
