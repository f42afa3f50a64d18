// One file, directory or symbolic link of an ISO 9660 tree, as its directory records describe it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A run of bytes of a file at an absolute sector (one directory record; a
// multi-extent file has several, in file order).
struct IsoExtent {
    uint64_t sector;
    uint32_t length; // bytes
};

// A value object; made by IsoImage, copied freely.
class IsoEntry {
public:
    enum class Kind { File, Directory, Symlink };

    IsoEntry() = default;

    // The name the image's name scheme gives (IsoImage::nameScheme): the Rock Ridge
    // NM name, the Joliet name (UTF-8), or the ISO 9660 identifier without ";1" and
    // without a trailing "."; "" for a root directory.
    const std::string& name() const { return name_; }
    // The ISO 9660 identifier as recorded (d-characters or Joliet UCS-2 turned into UTF-8).
    const std::string& isoName() const { return isoName_; }
    Kind kind() const { return kind_; }
    bool isDirectory() const { return kind_ == Kind::Directory; }
    bool isSymlink() const { return kind_ == Kind::Symlink; }
    // The Rock Ridge SL target ("" unless isSymlink()).
    const std::string& linkTarget() const { return linkTarget_; }
    // The file's length in bytes: the sum of its extents (0 for a symbolic link).
    uint64_t size() const { return size_; }
    const std::vector<IsoExtent>& extents() const { return extents_; }
    // The first sector of the (first) extent: sort key for reading a disc in order.
    uint64_t firstSector() const { return extents_.empty() ? 0 : extents_.front().sector; }
    // Rock Ridge PX: true when present; mode bits as in st_mode.
    bool hasPosixMode() const { return hasPosixMode_; }
    uint32_t posixMode() const { return posixMode_; }

private:
    friend class IsoDirectoryParser;
    std::string name_;
    std::string isoName_;
    Kind kind_ = Kind::File;
    std::string linkTarget_;
    uint64_t size_ = 0;
    std::vector<IsoExtent> extents_;
    bool hasPosixMode_ = false;
    uint32_t posixMode_ = 0;
};
