// What "burn" will upload, worked out and checked before the first byte goes out: the
// data track's directories and files (symbolic links followed, loops refused), an
// image, or audio tracks in the order given, with their sizes against the server's
// limit per project.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct ServerFeatures;
class Display;

struct UploadItem {
    enum Kind { Directory, File, Track };
    Kind kind = File;
    std::string source; // the local path to read (links resolved by the system)
    std::string name; // the name inside the data track ("a/b.txt"); empty for a track
    std::string trackType; // "wav", "mp3", "ogg" or "iso" for a track
    unsigned mode = 0; // permission bits
    long long mtime = 0; // modification time, seconds since the epoch
    long long size = 0; // bytes of a file or track
};

class UploadPlan {
public:
    enum Kind { Data, Image, Audio };

    // Walks paths in the order given. A directory's contents become the top of the data
    // track (several directories merge); another plain file goes there by its own name;
    // ".iso" makes an image; ".wav", ".mp3", ".ogg" make audio tracks. Symbolic links are
    // followed with a warning on display. Throws ClientError(ExitUsage) naming every
    // path that cannot be read, a link loop, a mix of kinds or a name the protocol
    // cannot carry; throws ClientError(ExitJobFailed) when the server cannot take the
    // project (too big for its limit, no audio support, no MP3 or Ogg decoding).
    static UploadPlan build(
        const std::vector<std::string>& paths, const ServerFeatures& features, Display& display);

    Kind kind() const { return kind_; }
    const std::vector<UploadItem>& items() const { return items_; }
    long long files() const { return files_; }
    long long bytes() const { return bytes_; }
    // KB the server counts for the project (every piece rounded up to whole KB).
    long long kilobytes() const { return kilobytes_; }
    // The name of the first directory given (the default project and volume name), or
    // of the first file without its extension.
    const std::string& name() const { return name_; }

    // The bytes the project takes on a disc at the least: the data track's files in
    // whole sectors of 2048 bytes (the file system's own tables come on top), or the
    // image or the tracks as they are (audio may grow when the server decodes it).
    long long discBytes() const;

    // Joliet keeps the first 64 characters of a name: the pairs of names of one folder
    // that are the same then ("a/<64 x's>1.txt", "a/<64 x's>2.txt"), which mkisofs
    // refuses, and the names that are only cut.
    static const size_t JolietLength = 64;
    std::vector<std::pair<std::string, std::string>> jolietClashes() const;
    std::vector<std::string> jolietCut() const;

    // The largest piece of a file sent in one command.
    static constexpr long long PieceBytes = 1024 * 1024;

private:
    Kind kind_ = Data;
    std::vector<UploadItem> items_;
    long long files_ = 0;
    long long bytes_ = 0;
    long long kilobytes_ = 0;
    std::string name_;
};
