// The job record, its names and its journal text.
#include "jobs/JobRecord.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

namespace {

// Indexed by the value of JobKind, so the order must follow the enum. The names are also journal
// text: after a renaming, files with the old name are refused as "bad kind".
const char* const KindNames[] = {"burn", "blank", "copy"};
// In the order of JobState, from Queued = 0 to Interrupted = 12; a new state needs its name at the
// same place in both lists.
const char* const StateNames[] = {"queued", "reserved", "waiting", "imaging", "writing", "fixating",
    "verifying", "blanking", "copying", "done", "failed", "cancelled", "interrupted"};
const int KindCount = sizeof KindNames / sizeof KindNames[0];
const int StateCount = sizeof StateNames / sizeof StateNames[0];

// A value put on one line: a newline or carriage return would start another field.
std::string oneLine(const std::string& text)
{
    std::string line = text;
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    return line;
}

// A value that is one word of a line with more after it.
std::string oneWord(const std::string& text)
{
    std::string word = oneLine(text);
    for (char& c : word)
        if (c == ' ')
            c = '_';
    // An empty word would vanish between the blanks, and readAttempt would take the first word of
    // the reason for the result; "-" holds its place.
    return word.empty() ? "-" : word;
}

// Takes only a text that is a number to its end: "12" passes, "12x" and an empty text do not.
// *value is set only on success.
bool toNumber(const std::string& text, long long* value)
{
    if (text.empty())
        return false;
    // strtoll reports overflow through errno but never clears it, so an old error would otherwise
    // look like a new one.
    errno = 0;
    char* end = nullptr;
    long long n = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    *value = n;
    return true;
}

bool toInt(const std::string& text, int* value)
{
    long long n;
    // toNumber runs first, so n is set before it is compared. The range check keeps the cast below
    // from changing the number.
    if (!toNumber(text, &n) || n < INT_MIN || n > INT_MAX)
        return false;
    *value = (int)n;
    return true;
}

// An "attempt" line's value: copy, writer number, result, then the reason to the end.
bool readAttempt(const std::string& value, std::vector<CopyAttempt>* attempts)
{
    std::istringstream in(value);
    std::string copy, writer;
    CopyAttempt a;
    if (!(in >> copy >> writer >> a.result) || !toInt(copy, &a.copy) || !toInt(writer, &a.writer) ||
        a.copy < 1 || a.writer < 1)
        return false;
    // "attempt 2 3 failed no medium" becomes copy 2, writer index 2, result "failed" and reason
    // "no medium".
    a.writer--;
    // Takes the one blank behind the result, so the reason begins with its own first character.
    // When nothing follows, both reads fail and the reason stays empty.
    in.get();
    std::getline(in, a.reason);
    attempts->push_back(a);
    return true;
}

} // namespace

const char* CopyAttempt::resultOf(bool written, bool cancelled)
{
    // A copy that was written counts as written even when a cancel came as well.
    return written ? "written" : cancelled ? "cancelled" : "failed";
}

const char* JobRecord::kindName(JobKind kind)
{
    int i = (int)kind;
    // A value outside the enum gets a valid name instead of a read past the table, so the journal
    // text stays readable by fromText.
    return i >= 0 && i < KindCount ? KindNames[i] : "burn";
}

const char* JobRecord::stateName(JobState state)
{
    int i = (int)state;
    return i >= 0 && i < StateCount ? StateNames[i] : "failed";
}

bool JobRecord::stateFromName(const std::string& name, JobState* state)
{
    // The names are the same ones toText writes, compared with case; for an unknown name *state
    // keeps its value.
    for (int i = 0; i < StateCount; i++)
        if (name == StateNames[i]) {
            *state = (JobState)i;
            return true;
        }
    return false;
}

bool JobRecord::kindFromName(const std::string& name, JobKind* kind)
{
    for (int i = 0; i < KindCount; i++)
        if (name == KindNames[i]) {
            *kind = (JobKind)i;
            return true;
        }
    return false;
}

bool JobRecord::endsJob(JobState state)
{
    return state == JobState::Done || state == JobState::Failed || state == JobState::Cancelled ||
        state == JobState::Interrupted;
}

// Writes what fromText reads, so a field must be changed in both. Free text goes through oneLine,
// because a newline in it would begin a line of its own. The connection's number is left out, as
// it means nothing to a later run.
std::string JobRecord::toText() const
{
    std::ostringstream out;
    out << "PyxJob " << Version << "\n";
    out << "number " << number << "\n";
    out << "key " << key << "\n";
    out << "kind " << kindName(kind) << "\n";
    // "-" stands for an empty value here and in project, copyKind and user; fromText turns it back
    // into an empty string.
    out << "owner " << (owner.empty() ? "-" : oneLine(owner)) << "\n";
    out << "peer " << oneLine(peer) << "\n";
    out << "project " << (project.empty() ? "-" : oneLine(project)) << "\n";
    for (const std::string& option : options)
        out << "option " << oneLine(option) << "\n";
    out << "offline " << (offline ? 1 : 0) << "\n";
    out << "state " << stateName(state) << "\n";
    out << "writers";
    // Writers are stored by number, one above the index; fromText takes the 1 off again.
    for (int w : writers)
        out << " " << w + 1;
    out << "\n";
    out << "copies " << copies << "\n";
    out << "written " << written << "\n";
    out << "failed " << failed << "\n";
    out << "writing " << writing << "\n";
    out << "copyKind " << (copyKind.empty() ? "-" : oneLine(copyKind)) << "\n";
    out << "copyStarted " << copyStarted << "\n";
    out << "user " << (user.empty() ? "-" : oneLine(user)) << "\n";
    out << "submitted " << submitted << "\n";
    out << "started " << started << "\n";
    out << "ended " << ended << "\n";
    for (const CopyAttempt& a : attempts) {
        out << "attempt " << a.copy << " " << a.writer + 1 << " " << oneWord(a.result);
        if (!a.reason.empty())
            out << " " << oneLine(a.reason);
        out << "\n";
    }
    if (!notify.empty())
        out << "notify " << oneLine(notify) << "\n";
    out << "error " << oneLine(firstError) << "\n";
    out << "final " << oneLine(finalLine) << "\n";
    // Proof that the text is whole: fromText refuses a text without this line as "cut short".
    out << "end\n";
    return out.str();
}

// Reads into a record of its own and copies it out only at the end, so a refused text leaves
// *record as it was. Fields without a line keep their defaults; only the number must be there.
bool JobRecord::fromText(const std::string& text, JobRecord* record, std::string* why)
{
    JobRecord r;
    std::istringstream in(text);
    std::string line;
    // A line shorter than the seven characters compares as different, so the substr(7) below
    // always has a valid start.
    if (!std::getline(in, line) || line.compare(0, 7, "PyxJob ") != 0) {
        *why = text.empty() ? "empty" : "not a job file";
        return false;
    }
    int version;
    if (!toInt(line.substr(7), &version) || version < 1) {
        *why = "not a job file";
        return false;
    }
    // Only a later version is refused; the reason begins with "version", which sets it apart from
    // a damaged file.
    if (version > Version) {
        *why = "version " + std::to_string(version) + " is newer than " + std::to_string(Version);
        return false;
    }
    bool complete = false, numbered = false;
    while (std::getline(in, line)) {
        if (line == "end") {
            complete = true;
            break;
        }
        // Split at the first blank only, so a value may hold blanks itself. A line without one,
        // such as "writers" of a job that has none yet, is a name with an empty value.
        size_t blank = line.find(' ');
        std::string name = line.substr(0, blank);
        std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
        bool ok = true;
        long long n = 0;
        if (name == "number") {
            ok = toInt(value, &r.number) && r.number > 0;
            numbered = ok;
        } else if (name == "key") {
            r.key = value;
        } else if (name == "kind") {
            ok = kindFromName(value, &r.kind);
        } else if (name == "owner") {
            r.owner = value == "-" ? "" : value;
        } else if (name == "peer") {
            r.peer = value;
        } else if (name == "project") {
            r.project = value == "-" ? "" : value;
        } else if (name == "option") {
            r.options.push_back(value);
        } else if (name == "offline") {
            r.offline = value == "1";
        } else if (name == "state") {
            ok = stateFromName(value, &r.state);
        } else if (name == "writers") {
            std::istringstream words(value);
            for (std::string w; words >> w;) {
                int number;
                // Once a word is bad, ok stays false: the later words are neither checked nor
                // stored, and the line is refused below as "bad writers".
                ok = ok && toInt(w, &number) && number >= 1;
                if (ok)
                    r.writers.push_back(number - 1);
            }
        } else if (name == "copies") {
            ok = toInt(value, &r.copies);
        } else if (name == "written") {
            ok = toInt(value, &r.written);
        } else if (name == "failed") {
            ok = toInt(value, &r.failed);
        } else if (name == "writing") {
            ok = toInt(value, &r.writing) && r.writing >= 0;
        } else if (name == "copyKind") {
            r.copyKind = value == "-" ? "" : value;
        } else if (name == "copyStarted") {
            ok = toNumber(value, &n);
            r.copyStarted = n;
        } else if (name == "user") {
            r.user = value == "-" ? "" : value;
        } else if (name == "submitted") {
            ok = toNumber(value, &n);
            r.submitted = n;
        } else if (name == "started") {
            ok = toNumber(value, &n);
            r.started = n;
        } else if (name == "ended") {
            ok = toNumber(value, &n);
            r.ended = n;
        } else if (name == "attempt") {
            ok = readAttempt(value, &r.attempts);
        } else if (name == "notify") {
            r.notify = value;
        } else if (name == "error") {
            r.firstError = value;
        } else if (name == "final") {
            r.finalLine = value;
        } // a field a later revision of this version added is passed over
        if (!ok) {
            *why = "bad " + name;
            return false;
        }
    }
    // Text behind "end" is not looked at. A record without its number is refused too, as the
    // number is what the registry files it under.
    if (!complete || !numbered) {
        *why = "cut short";
        return false;
    }
    *record = r;
    return true;
}
