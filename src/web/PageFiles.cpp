// The page files in memory, watched for changes.
#include "web/PageFiles.h"

#include "foundation/MutexLock.h"
#include "foundation/SystemHelpers.h"
#include "web/Templates.h"

#include <cerrno>
#include <climits>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What in a watched folder makes its kept files stale.
const uint32_t WatchedEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
    IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// Scopes open on this thread; the changes were looked for when the outermost began.
thread_local int scopes = 0;

// "/a/b.html" gives "/a", "/b" gives "/", and "b" gives ".", the current folder.
std::string folderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

// p must stand just behind the "=". Blanks are skipped before the first piece only: "one\"
// continued by a line " two" gives "one two", the blank coming from the second line.
void readPhraseValue(const std::string& table, size_t p, std::string& value)
{
    size_t end = table.find('\n', p);
    if (end == std::string::npos)
        end = table.size();
    while (p < end && table[p] == ' ')
        p++;
    value.clear();
    for (;;) {
        size_t stop = table.find('\n', p);
        if (stop == std::string::npos)
            stop = table.size();
        size_t text = stop;
        // The carriage return is taken off before the backslash is looked for, so a continuation
        // also works in a text with CR LF line ends.
        if (text > p && table[text - 1] == '\r')
            text--;
        // A backslash continues the value only if a line feed follows; at the very end of the
        // table it stays in the value as text.
        if (text > p && table[text - 1] == '\\' && stop < table.size()) {
            value.append(table, p, text - 1 - p);
            p = stop + 1;
            continue;
        }
        value.append(table, p, text - p);
        return;
    }
}

PhraseTable::PhraseTable(const std::string& text) : text_(text)
{
    // Every line counts, continuation lines too: a key matches at the start of any.
    size_t line = 0;
    while (line < text_.size()) {
        size_t end = text_.find('\n', line);
        if (end == std::string::npos)
            end = text_.size();
        size_t equals = text_.find('=', line);
        // When the line has no "=", the search finds one in a later line or npos, and both lie at
        // or beyond end.
        if (equals < end) {
            size_t keyEnd = equals;
            while (keyEnd > line && text_[keyEnd - 1] == ' ')
                keyEnd--;
            Line entry;
            // "name  =x" is filed under "name" with 2 blanks. Lines with the same key stay in the
            // order of the text, which find relies on to return the first match.
            entry.blanks = equals - keyEnd;
            readPhraseValue(text_, equals + 1, entry.value);
            lines_[text_.substr(line, keyEnd - line)].push_back(std::move(entry));
        }
        line = end + 1;
    }
}

bool PhraseTable::lookUp(const std::string& key, std::string& value) const
{
    std::string scratch;
    const std::string* found = find(key, scratch);
    if (found)
        value = *found;
    return found != nullptr;
}

// The result points into this table or at scratch, so it may be used only while both exist and
// scratch is unchanged.
const std::string* PhraseTable::find(const std::string& key, std::string& scratch) const
{
    if (key.empty())
        return nullptr;
    // A key with "=" or a line end is matched as the rule says, line by line.
    for (char c : key)
        if (c == '=' || c == '\n')
            return Templates::lookUp(text_, key, scratch) ? &scratch : nullptr;
    // Otherwise a line matches when its text before the first "=" is the key and
    // blanks: the key's own trailing blanks are among them.
    size_t keyEnd = key.size();
    while (keyEnd > 0 && key[keyEnd - 1] == ' ')
        keyEnd--;
    size_t blanks = key.size() - keyEnd;
    auto at = lines_.find(keyEnd == key.size() ? key : key.substr(0, keyEnd));
    if (at == lines_.end())
        return nullptr;
    // The key "a " asks for at least one blank: a line "a=1" is passed over and "a  =2" matches.
    for (const Line& line : at->second)
        if (line.blanks >= blanks)
            return &line.value;
    return nullptr;
}

PageFiles& PageFiles::instance()
{
    // Never deleted, so it can still be used while other static objects are destroyed at exit.
    static PageFiles* files = new PageFiles();
    return *files;
}

PageFiles::PageFiles()
{
    pthread_mutex_init(&mutex_, nullptr);
    // If this fails the value is negative, and get() compares each kept file by stat instead.
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

PageFiles::Scope::Scope()
{
    // Only the outermost scope looks for changes, so a page built from several files asks for them
    // once. The counter belongs to the thread, so a scope does not stop other threads from
    // looking.
    if (scopes++ == 0)
        PageFiles::instance().noticeChanges();
}

PageFiles::Scope::~Scope()
{
    scopes--;
}

void PageFiles::noticeChanges()
{
    if (inotify_ < 0)
        return;
    // The bytes are read as inotify_event structs below, which needs their alignment.
    alignas(struct inotify_event) char events[4096];
    bool changed = false;
    std::vector<int> gone;
    for (;;) {
        ssize_t n = read(inotify_, events, sizeof events);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        changed = true;
        for (ssize_t at = 0; at < n;) {
            const struct inotify_event* e =
                reinterpret_cast<const struct inotify_event*>(events + at);
            // The kernel has ended this watch, for instance because the folder was deleted. It
            // must be forgotten, or watchFolderLocked would take the folder as still watched.
            if (e->mask & IN_IGNORED)
                gone.push_back(e->wd);
            // Records differ in length, as a name of e->len bytes follows each struct.
            at += ssize_t(sizeof(struct inotify_event) + e->len);
        }
    }
    if (!changed)
        return;
    MutexLock lock(mutex_);
    for (int wd : gone) {
        watches_.erase(wd);
        for (auto at = watched_.begin(); at != watched_.end();)
            at = at->second == wd ? watched_.erase(at) : std::next(at);
    }
    // An event for one file empties the whole store, whichever file it names.
    dropAllLocked();
}

// The caller holds mutex_. The new generation tells a get() that is loading just now that its file
// may be out of date.
void PageFiles::dropAllLocked()
{
    entries_.clear();
    generation_++;
}

bool PageFiles::watchFolderLocked(const std::string& path)
{
    std::string folder = folderOf(path);
    if (watched_.count(folder))
        return true;
    int wd = inotify_add_watch(inotify_, folder.c_str(), WatchedEvents);
    // A folder that cannot be watched makes get() load its files anew at each call, without
    // keeping them.
    if (wd < 0)
        return false;
    watched_[folder] = wd;
    watches_.insert(wd);
    return true;
}

std::shared_ptr<PageFiles::Entry> PageFiles::load(const std::string& path)
{
    std::shared_ptr<Entry> entry = std::make_shared<Entry>();
    struct stat st;
    // A missing file gives an entry too, and get() can keep it, so repeated requests for it need
    // not go to the disk while changes are watched.
    if (stat(path.c_str(), &st) != 0)
        return entry;
    entry->exists = true;
    entry->directory = S_ISDIR(st.st_mode);
    entry->mtime = st.st_mtim.tv_sec;
    entry->mtimeNanos = st.st_mtim.tv_nsec;
    entry->size = st.st_size;
    entry->inode = st.st_ino;
    // Only a plain file is read: a named pipe would hold the thread.
    if (S_ISREG(st.st_mode))
        entry->readable = readWholeFile(path.c_str(), entry->text);
    return entry;
}

std::shared_ptr<const PageFiles::Entry> PageFiles::get(const std::string& path)
{
    if (scopes == 0)
        noticeChanges();
    unsigned long long generation;
    {
        MutexLock lock(mutex_);
        auto at = entries_.find(path);
        if (at != entries_.end()) {
            // With inotify, an entry that is still here has had no change reported. Without it,
            // time, size and inode must all agree, or the entry is loaded again.
            if (inotify_ >= 0)
                return at->second;
            const Entry& kept = *at->second;
            struct stat st;
            bool exists = stat(path.c_str(), &st) == 0;
            if (exists == kept.exists &&
                (!exists ||
                    (st.st_mtim.tv_sec == kept.mtime && st.st_mtim.tv_nsec == kept.mtimeNanos &&
                        st.st_size == kept.size && st.st_ino == kept.inode)))
                return at->second;
            entries_.erase(at);
        }
        // The watch comes first: a change while the file is read is reported.
        if (inotify_ >= 0 && !watchFolderLocked(path))
            return load(path);
        // Noted under the lock, while the file is read outside it. If it was 7 here and another
        // thread's look makes it 8 before the second lock, the entry is returned but not kept.
        generation = generation_;
    }
    std::shared_ptr<Entry> entry = load(path);
    if (entry->size > MaxFileBytes)
        return entry;
    MutexLock lock(mutex_);
    if (generation == generation_) {
        // A full store is emptied as a whole, not entry by entry.
        if (int(entries_.size()) >= MaxEntries)
            dropAllLocked();
        entries_[path] = entry;
    }
    return entry;
}

std::shared_ptr<const PhraseTable> PageFiles::table(const std::string& path)
{
    std::shared_ptr<const Entry> entry = get(path);
    if (!entry->readable)
        return nullptr;
    {
        MutexLock lock(mutex_);
        // Read under the lock, because another thread may be setting it.
        if (entry->table)
            return entry->table;
    }
    // Built outside the lock, so two threads may both build one. The first to store wins, and both
    // return the stored table.
    std::shared_ptr<const PhraseTable> table = std::make_shared<PhraseTable>(entry->text);
    MutexLock lock(mutex_);
    // Entries are shared read-only; the table is the one part added later, under the
    // lock, and never replaced once set.
    Entry& shared = const_cast<Entry&>(*entry);
    if (!shared.table)
        shared.table = table;
    return shared.table;
}
