// A throw-away folder for tests, and the whole-file reading and writing the tests do in it.
#pragma once

#include <string>

class TempDir {
public:
    // Makes a fresh folder /tmp/<prefix>-XXXXXX; when that fails ok() is false and path()
    // is empty.
    explicit TempDir(const std::string& prefix);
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
    void write(const std::string& name, const std::string& text) const
    {
        writeFile(path(name), text);
    }
    // True when name exists in the folder (a link counts, even a dangling one).
    bool exists(const std::string& name) const;

    // Removes the folder now (the destructor then does nothing); false when some of it
    // could not be removed.
    bool remove();

    // The whole text of any file, "" when it is absent or unreadable.
    static std::string readFile(const std::string& file);
    // Replaces any file with text (the folders above it must exist).
    static void writeFile(const std::string& file, const std::string& text);

private:
    std::string path_;
};
