// The line rules of a running job, one table for the step words.
#include "protocol/JobLine.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One row of the table that parseHint searches: the exact hint text and the step it stands for. A
// new status word needs only a new row.
struct StepRule {
    const char* text;
    JobLine::StepKind step;
};

// The status words the server sends as hints at the steps of a job.
const StepRule stepRules[] = {
    {"writer reserved", JobLine::WriterReserved},
    {"CD detected", JobLine::MediumDetected},
    {"Medium detected. Reading TOC...", JobLine::Checking},
    {"Medium not empty. Reading user ID...", JobLine::Checking},
    {"blanking TOC", JobLine::BlankingTOC},
    {"making image", JobLine::MakingImage},
    {"image ready", JobLine::ImageReady},
    {"cdrecord started", JobLine::Writing},
    {"growisofs started", JobLine::Writing},
    {"dvd-format started", JobLine::Formatting},
    {"fixating", JobLine::Fixating},
    {"CD was closed", JobLine::Closed},
    {"verifying", JobLine::Verifying},
};

// The hints that carry figures the display does not show.
const char* const detailPrefixes[] = {
    "capacity ", "KByte ", "Track ", "msinfo ", "files ", "tracks "};

// The progress of a CD write (data, audio or a disc copy): "Track 01: 3 of 10", the
// megabytes written of the track's total. cdrecord's runs send no "percentDone" while
// writing, only this. False without a total (nothing to measure against).
bool readTrackProgress(const std::string& text, double& percent)
{
    long written = 0, total = 0;
    int track = 0, end = 0;
    if (std::sscanf(text.c_str(), "Track %d: %ld of %ld%n", &track, &written, &total, &end) != 3 ||
        text[static_cast<size_t>(end)] != '\0' || total <= 0 || written < 0)
        return false;
    percent =
        written >= total ? 100.0 : static_cast<double>(written) * 100 / static_cast<double>(total);
    return true;
}

// The keywords of raw tool output.
const char* const toolKeywords[] = {"CDRECORD", "MKISOFS", "Pyxverify"};

// The writer states that carry a percentage, longest first so that "creating image"
// is not taken for a type name ending in "image".
const char* const busyStates[] = {
    "creating image", "blanking", "writing", "fixating", "verifying", "reading"};

// A string shorter than the prefix compares as different, so no length check is needed.
bool startsWith(const std::string& s, const char* prefix)
{
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

bool endsWith(const std::string& s, const std::string& suffix)
{
    // The length is checked first, because the unsigned subtraction would wrap around for a string
    // shorter than the suffix.
    return s.size() >= suffix.size() &&
        s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A whole decimal number (optionally with a fraction); false for anything else.
bool readNumber(const std::string& text, double& out)
{
    if (text.empty())
        return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    out = std::strtod(begin, &end);
    // The number must reach the end of the text: "12.5" is accepted, "12.5 MB" is not.
    return end != begin && *end == '\0';
}

bool allDigits(const std::string& s)
{
    // Empty text does not count as a number, so callers can pass an empty piece without a check of
    // their own. Signs are refused too.
    if (s.empty())
        return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// "HH:MM:SS" as seconds, -1 when it is not that form.
int clockSeconds(const std::string& s)
{
    // The fixed length and the two colons make the substr calls below valid. "01:30:05" gives 3600
    // + 1800 + 5 = 5405.
    if (s.size() != 8 || s[2] != ':' || s[5] != ':')
        return -1;
    std::string h = s.substr(0, 2), m = s.substr(3, 2), sec = s.substr(6, 2);
    if (!allDigits(h) || !allDigits(m) || !allDigits(sec))
        return -1;
    return std::atoi(h.c_str()) * 3600 + std::atoi(m.c_str()) * 60 + std::atoi(sec.c_str());
}

void parseHint(const std::string& text, JobLine& out)
{
    for (const StepRule& rule : stepRules) {
        if (text == rule.text) {
            out.kind = JobLine::Step;
            out.step = rule.step;
            return;
        }
    }
    double number;
    if (startsWith(text, "percentDone ") && readNumber(text.substr(12), number)) {
        out.kind = JobLine::Percent;
        out.number = number;
        return;
    }
    if (startsWith(text, "mkisofs: ")) {
        out.kind = JobLine::Reason;
        return;
    }
    if (readTrackProgress(text, number)) {
        out.kind = JobLine::Percent;
        out.number = number;
        return;
    }
    if (startsWith(text, "rank ") && readNumber(text.substr(5), number)) {
        out.kind = JobLine::Rank;
        out.number = number;
        return;
    }
    for (const char* prefix : detailPrefixes) {
        if (startsWith(text, prefix)) {
            out.kind = JobLine::Detail;
            return;
        }
    }
    out.kind = JobLine::Unknown;
}

} // namespace

// Takes the line apart from both ends, because the type name may itself contain blanks. "1 PYXSIM
// CD-RW 52x writing 40%" gives number 1, then the tail "40%", then the state "writing", and what
// is left, "PYXSIM CD-RW 52x", is the type.
bool JobLine::parseWriter(const std::string& text, WriterLine& out)
{
    size_t blank = text.find(' ');
    if (blank == std::string::npos || !allDigits(text.substr(0, blank)))
        return false;
    // Clears what an earlier line left in out. A false returned after this point leaves out partly
    // filled, so its fields count only when the result is true.
    out = WriterLine();
    out.number = std::atoi(text.substr(0, blank).c_str());
    std::string rest = text.substr(blank + 1);
    // A free writer has no figure at the end, so this form is tested before the last word is split
    // off.
    if (endsWith(rest, " free")) {
        out.state = "free";
        out.type = rest.substr(0, rest.size() - 5);
        return true;
    }
    size_t last = rest.rfind(' ');
    if (last == std::string::npos)
        return false;
    std::string tail = rest.substr(last + 1), head = rest.substr(0, last);
    // A clock time as the last word marks a reservation, anything else must be a percentage; -1
    // means it is not a clock time.
    int seconds = clockSeconds(tail);
    if (seconds >= 0) {
        out.state = "reserved";
        out.reservedSeconds = seconds;
        // Searches from the right, so the same words inside a type name do no harm. "2 X reserved
        // by ann@pc 00:10:00" gives the holder ann@pc, the type X and 600 seconds; 13 is the
        // length of " reserved by ".
        size_t by = head.rfind(" reserved by ");
        if (by != std::string::npos) {
            out.holder = head.substr(by + 13);
            out.type = head.substr(0, by);
            // A holder is a single word; with a blank in it the line does not have the expected
            // form.
            return out.holder.find(' ') == std::string::npos;
        }
        if (!endsWith(head, " reserved"))
            return false;
        out.type = head.substr(0, head.size() - 9);
        return true;
    }
    // Demands at least one digit before the percent sign; atoi below then stops at the sign.
    if (tail.size() < 2 || tail.back() != '%' || !allDigits(tail.substr(0, tail.size() - 1)))
        return false;
    out.percent = std::atoi(tail.c_str());
    for (const char* state : busyStates) {
        // The leading blank makes the state match as whole words, not as the end of a longer word
        // in the type name.
        std::string suffix = std::string(" ") + state;
        if (endsWith(head, suffix)) {
            out.state = state;
            out.type = head.substr(0, head.size() - suffix.size());
            return true;
        }
    }
    // A state the server has no word for: the type stays whole.
    out.state = "busy";
    out.type = head;
    return true;
}

// Sorts the line by its first word: final replies, hints, information, tool output, then numbered
// lines. What matches none of them ends as Unknown, so callers always get a usable result.
JobLine JobLine::parse(const std::string& line)
{
    JobLine out;
    out.text = line;
    size_t blank = line.find(' ');
    std::string keyword = line.substr(0, blank);
    // A line of one word has empty text, so a bare "OK" is still a final reply.
    std::string text = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    if (keyword == "OK" || keyword == "ERR") {
        out.kind = keyword == "OK" ? Ok : Err;
        out.text = text;
        return out;
    }
    if (keyword == "HINT") {
        out.text = text;
        parseHint(text, out);
        return out;
    }
    if (keyword == "INFO") {
        out.kind = Info;
        out.text = text;
        return out;
    }
    for (const char* tool : toolKeywords) {
        if (keyword == tool) {
            out.kind = ToolOutput;
            out.text = text;
            return out;
        }
    }
    if (keyword.size() == 3 && allDigits(keyword)) {
        out.code = std::atoi(keyword.c_str());
        // The "W" prefix names the writer that sent the line.
        if (text.size() > 2 && text[0] == 'W') {
            // "199 W0 1 PYXSIM CD-RW 52x free" gives writerIndex 0 and leaves the text from "1
            // PYXSIM" on, the form parseWriter expects. A text that merely starts with W, such as
            // "Writing", has no digits after it and stays whole.
            size_t end = text.find(' ');
            if (end != std::string::npos && allDigits(text.substr(1, end - 1))) {
                out.writerIndex = std::atoi(text.substr(1, end - 1).c_str());
                text = text.substr(end + 1);
            }
        }
        out.text = text;
        // A 199 line of another form is not an error; it goes on to Unknown.
        if (out.code == 199 && parseWriter(text, out.writerLine)) {
            out.kind = Writer;
            return out;
        }
        if (out.code >= 901 && out.code <= 905) {
            out.kind = Refused;
            return out;
        }
    }
    // Restores the whole line, keyword or code included, for display. For a numbered line, code
    // and writerIndex stay set.
    out.kind = Unknown;
    out.text = line;
    return out;
}
