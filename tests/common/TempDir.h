// A throw-away folder for tests, and the whole-file reading and writing the tests do in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

class TempDir {
public:
    // Makes a fresh folder /tmp/<prefix>-XXXXXX; when that fails ok() is false and path()
    // is empty.
    explicit TempDir(const std::string& prefix)
    {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (mkdtemp(&pattern[0]))
            path_ = pattern;
    }
    // Removes the folder with everything in it; links are removed, not followed.
    ~TempDir() { remove(); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    // path() + "/" + name.
    std::string path(const std::string& name) const { return path_ + "/" + name; }

    // The whole text of a file in the folder, "" when it is absent or unreadable.
    std::string read(const std::string& name) const { return readFile(path(name)); }
    // Replaces a file in the folder with text (the folders above it must exist).
    void write(const std::string& name, const std::string& text) const { writeFile(path(name), text); }
    // True when name exists in the folder (a link counts, even a dangling one).
    bool exists(const std::string& name) const
    {
        struct stat st;
        return lstat(path(name).c_str(), &st) == 0;
    }

    // Removes the folder now (the destructor then does nothing); false when some of it
    // could not be removed.
    bool remove()
    {
        if (path_.empty())
            return true;
        std::error_code failed;
        std::filesystem::remove_all(path_, failed);
        path_.clear();
        return !failed;
    }

    // The whole text of any file, "" when it is absent or unreadable.
    static std::string readFile(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void writeFile(const std::string& file, const std::string& text)
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
    }

private:
    std::string path_;
};
