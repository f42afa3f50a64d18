// The accounts file: lookup, adding, and rewrites of "id:hash:e-mail" lines.
#include "accounts/Accounts.h"

#include "accounts/AccountsFile.h"
#include "config/Config.h"
#include "foundation/Exception.h"

#include <crypt.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

Accounts* processAccounts = nullptr;
pthread_mutex_t processAccountsMutex = PTHREAD_MUTEX_INITIALIZER;

const char PasswordSalt[] = "Qv";

// A ":" would split a field and a line end would start a new account line, so every
// value is stored with "_" in their place.
std::string withoutColons(const char* text)
{
    std::string s(text ? text : "");
    for (char& c : s)
        if (c == ':' || c == '\n' || c == '\r')
            c = '_';
    return s;
}

void copyCut(char* out, const std::string& text, int size)
{
    size_t n = text.size() < size_t(size - 1) ? text.size() : size_t(size - 1);
    memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Takes the file's lock for one change. A file that cannot be opened throws the
// lookup's message ("Cannot open <path>.") for the operations that look the id up
// first, else the rewrite's ("Cannot open <path>").
void lockFile(AccountsFile& file, int waitMillis, const String& path, bool lookupFirst)
{
    switch (file.lock(waitMillis)) {
    case AccountsFile::Locked:
        return;
    case AccountsFile::CannotOpen:
        if (lookupFirst)
            throw new Exception("Cannot open %s.", path.cText());
        throw new Exception("Cannot open %s", path.cText());
    case AccountsFile::CannotLock:
        break;
    }
    throw new Exception("Cannot lock %s: another program holds it.", path.cText());
}

// Replaces every line of the id in the locked file; no such line leaves it untouched.
void replaceLines(AccountsFile& file, const String& path, const char* id, const char* replacement)
{
    const std::string key = withoutColons(id) + ":";
    const std::string insert = replacement ? replacement : "";
    std::string buffer;
    if (!file.read(buffer))
        throw new Exception("Cannot open %s", path.cText());

    bool changed = false;
    size_t from = 0;
    for (;;) {
        size_t p = buffer.find(key, from);
        if (p == std::string::npos)
            break;
        if (p == 0 || buffer[p - 1] == '\n') {
            size_t end = buffer.find('\n', p);
            if (end == std::string::npos)
                end = buffer.size() - 1;
            buffer.erase(p, end - p + 1);
            buffer.insert(p, insert);
            changed = true;
            // The next line now starts right after the replacement; going on at p + 1
            // would miss it when the replacement is empty and that line is the id's too.
            from = p + (insert.empty() ? 0 : insert.size());
            continue;
        }
        from = p + 1;
    }
    if (changed && !file.replace(buffer))
        throw new Exception("Cannot write %s", path.cText());
}

// Unlocks on every way out of an operation, also when an Exception leaves it.
class Held {
public:
    explicit Held(Accounts& a) : a_(a) { a_.lock(); }
    ~Held() { a_.unlock(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    Accounts& a_;
};

} // namespace

Accounts& Accounts::instance()
{
    pthread_mutex_lock(&processAccountsMutex);
    Accounts* a = processAccounts;
    pthread_mutex_unlock(&processAccountsMutex);
    if (!a)
        throw new Exception("Accounts::instance: no accounts object");
    return *a;
}

void Accounts::create(const char* path)
{
    pthread_mutex_lock(&processAccountsMutex);
    if (!processAccounts)
        processAccounts = new Accounts(path);
    pthread_mutex_unlock(&processAccountsMutex);
}

void Accounts::destroy()
{
    pthread_mutex_lock(&processAccountsMutex);
    delete processAccounts;
    processAccounts = nullptr;
    pthread_mutex_unlock(&processAccountsMutex);
}

Accounts::Accounts(const char* path) : fixedPath_(path ? path : "")
{
    pthread_mutex_init(&mutex_, nullptr);
}

Accounts::~Accounts()
{
    pthread_mutex_destroy(&mutex_);
}

String Accounts::getPath() const
{
    if (!fixedPath_.isEmpty())
        return fixedPath_;
    return String(Config::instance().getAccountsFile());
}

String* Accounts::passwordHash(const char* password)
{
    // crypt() keeps its result in static storage; crypt_r keeps it in ours, so
    // sessions may hash at the same time.
    std::unique_ptr<crypt_data> data(new crypt_data());
    const char* hashed = crypt_r(password ? password : "", PasswordSalt, data.get());
    if (!hashed || hashed[0] == '*' || strlen(hashed) < 2)
        throw new Exception("crypt() failed");
    return new String(hashed + 2);
}

void Accounts::getByID(const char* id, char* hash, char* third, int size)
{
    if (size < MinFieldSize)
        throw new Exception("Accounts::getByID: size = %d.", size);
    String path = getPath();
    FILE* file = fopen(path.cText(), "r");
    if (!file)
        throw new Exception("Cannot open %s.", path.cText());
    hash[0] = '\0';
    third[0] = '\0';
    const std::string wanted = id ? id : "";

    char line[LineSize];
    bool continuation = false; // inside the rest of an over-long line
    bool found = false;
    std::string foundHash, foundThird;
    while (!found && fgets(line, sizeof line, file)) {
        size_t len = strlen(line);
        bool complete = len > 0 && line[len - 1] == '\n';
        if (!complete && len == sizeof line - 1) {
            // A full buffer holds a line of exactly 1023 characters when its line feed
            // (or the end of the file) comes next.
            int next = getc(file);
            if (next == '\n')
                complete = true;
            else if (next != EOF)
                ungetc(next, file);
        }
        bool skip = continuation || (!complete && len == sizeof line - 1 && !feof(file));
        continuation = !complete && !feof(file);
        if (skip)
            continue;
        const char* p = line;
        const char* colon1 = strchr(p, ':');
        if (!colon1 || colon1 == p)
            continue;
        const char* colon2 = strchr(colon1 + 1, ':');
        if (!colon2 || colon2 == colon1 + 1)
            continue;
        if (wanted.compare(0, std::string::npos, p, colon1 - p) != 0)
            continue;
        const char* thirdStart = colon2 + 1;
        size_t thirdLen = strcspn(thirdStart, ":\n");
        foundHash.assign(colon1 + 1, colon2 - colon1 - 1);
        foundThird.assign(thirdStart, thirdLen);
        found = true;
    }
    // A read error must not pass for an id that is not there.
    bool failed = !found && ferror(file);
    fclose(file);
    if (failed)
        throw new Exception("Cannot open %s.", path.cText());
    if (found) {
        copyCut(hash, foundHash, size);
        copyCut(third, foundThird, size);
    }
}

void Accounts::addAccount(const char* id, const char* hash, const char* eMail)
{
    std::string cleanId = withoutColons(id), cleanHash = withoutColons(hash),
                cleanMail = withoutColons(eMail);
    Held held(*this);
    String path = getPath();
    AccountsFile file(path);
    lockFile(file, lockWaitMillis_, path, true);
    char foundHash[LineSize], foundThird[LineSize];
    getByID(cleanId.c_str(), foundHash, foundThird, LineSize);
    if (foundHash[0] != '\0')
        throw new Exception("ID already in use.");
    std::string text;
    if (!file.read(text))
        throw new Exception("Cannot open %s.", path.cText());
    // A last line without its line feed would swallow the new account.
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    text += cleanId + ":" + cleanHash + ":" + cleanMail + "\n";
    if (!file.replace(text))
        throw new Exception("Cannot write to the accounts file.");
}

void Accounts::setPasswordHash(const char* id, const char* hash)
{
    std::string cleanId = withoutColons(id), cleanHash = withoutColons(hash);
    Held held(*this);
    String path = getPath();
    AccountsFile file(path);
    lockFile(file, lockWaitMillis_, path, true);
    char foundHash[LineSize], foundThird[LineSize];
    getByID(cleanId.c_str(), foundHash, foundThird, LineSize);
    std::string line = cleanId + ":" + cleanHash + ":" + foundThird + "\n";
    replaceLines(file, path, cleanId.c_str(), line.c_str());
}

void Accounts::checkPassword(const char* id, const char* hash)
{
    std::string cleanId = withoutColons(id), cleanHash = withoutColons(hash);
    Held held(*this);
    char foundHash[LineSize], foundThird[LineSize];
    getByID(cleanId.c_str(), foundHash, foundThird, LineSize);
    if (foundHash[0] == '\0')
        throw new Exception("Unknown user.");
    if (cleanHash != foundHash)
        throw new Exception("Invalid password.");
}

void Accounts::removeAccount(const char* id)
{
    Held held(*this);
    replaceLine(id, "");
}

void Accounts::replaceLine(const char* id, const char* replacement)
{
    String path = getPath();
    AccountsFile file(path);
    lockFile(file, lockWaitMillis_, path, false);
    replaceLines(file, path, id, replacement);
}
