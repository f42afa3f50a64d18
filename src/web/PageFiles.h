// The files the pages are made of (pages, fragments, translation tables), kept in
// memory, so that a page costs no file reads.
//
// A file is read on its first use and kept, with what its stat said (missing, a
// folder, a file); a translation table also keeps its phrases by key. An inotify
// watch on the folder of every kept file tells of each change there: the next look
// that follows the change sees it and reads the files again, so a page written,
// replaced or removed is served as it is now, from the next request on. Within a
// Scope (one request) that look happens once, at the start; outside a Scope, at every
// call. Without inotify (its limits reached), a file is looked at with one stat per
// use and read again when its modification time, size or inode changed.
//
// At most MaxEntries files are kept, each of at most MaxFileBytes (a larger one is
// read at every use): the names come from requests, so the memory stays bounded.
// Safe for any thread; the texts handed out are never changed.
#pragma once

#include <map>
#include <memory>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

// The value of the translation table line whose "=" stands just before index p: blanks
// skipped, a backslash at a line end joining the next line, a CR before a line end
// dropped.
void readPhraseValue(const std::string& table, size_t p, std::string& value);

// The phrases of one translation table: its lines by key, for lookUp's rule (the
// first line that starts with the key, blanks and "=").
class PhraseTable {
public:
    explicit PhraseTable(const std::string& text);
    // As Templates::lookUp(text, key, value).
    bool lookUp(const std::string& key, std::string& value) const;
    // The same without a copy: the value, kept by the table, or null when none (a
    // key with "=" or a line end, which the rule matches line by line, gives its
    // value in scratch).
    const std::string* find(const std::string& key, std::string& scratch) const;

private:
    struct Line {
        size_t blanks; // after the key, before the "="
        std::string value;
    };
    std::string text_;
    // Key without its trailing blanks -> its lines, in file order.
    std::unordered_map<std::string, std::vector<Line>> lines_;
};

class PageFiles {
public:
    static const int MaxEntries = 1024;
    static const long long MaxFileBytes = 1 << 20;

    struct Entry {
        bool exists = false; // stat succeeded
        bool directory = false;
        bool readable = false; // read whole: text holds it
        std::string text;
        // stat facts, for the check without inotify
        time_t mtime = 0;
        long mtimeNanos = 0;
        off_t size = 0;
        ino_t inode = 0;
        std::shared_ptr<const PhraseTable> table; // made on first use as a table
    };

    // The one cache of the process (made once, never destroyed: connection threads
    // may still serve a page while the process exits).
    static PageFiles& instance();

    // The facts and text of path (never null).
    std::shared_ptr<const Entry> get(const std::string& path);
    // The translation table of path, or null when it cannot be read.
    std::shared_ptr<const PhraseTable> table(const std::string& path);

    // Marks the calls of this thread in its lifetime as one request: the changes are
    // looked for once, here.
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

private:
    PageFiles();
    // Reads the changes that inotify reported; any change drops every kept file.
    void noticeChanges();
    void dropAllLocked();
    // Watches the folder of path; false when it cannot be watched.
    bool watchFolderLocked(const std::string& path);
    static std::shared_ptr<Entry> load(const std::string& path);

    // Guards entries_, watched_, generation_ and the inotify reads; taken alone.
    pthread_mutex_t mutex_;
    int inotify_ = -1;
    unsigned long long generation_ = 0; // counts the drops
    std::unordered_map<std::string, std::shared_ptr<const Entry>> entries_;
    std::map<std::string, int> watched_; // folder -> watch descriptor
    std::set<int> watches_;
};
