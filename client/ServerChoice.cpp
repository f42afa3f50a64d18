// The choice of a server.
#include "ServerChoice.h"

#include "Format.h"
#include "protocol/ClientError.h"

#include <algorithm>
#include <map>
#include <thread>

namespace {

using nlohmann::json;

// The medium types a writer's "media" text lists ("CD-R, CD-RW, DVD+R").
bool offers(const json& writer, const std::string& medium)
{
    auto media = writer.find("media");
    if (media == writer.end() || !media->is_string())
        return false;
    std::string text = media->get<std::string>();
    // With "CD-R, CD-RW" the first comma is at 4, so the item is "CD-R" and start moves to 5; the
    // next item, " CD-RW", loses its blank before the comparison. An item of blanks alone is
    // erased whole, since npos as a length means all the rest.
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? comma : comma - start);
        item.erase(0, item.find_first_not_of(' '));
        item.erase(item.find_last_not_of(' ') + 1);
        if (item == medium)
            return true;
        if (comma == std::string::npos)
            return false;
        start = comma + 1;
    }
}

// A pauseReason that is present and not null counts as paused whatever the state says, even when
// it is an empty text.
bool paused(const json& writer)
{
    auto reason = writer.find("pauseReason");
    return (reason != writer.end() && !reason->is_null()) || writer.value("state", "") == "paused";
}

// What score finds for one server: why is filled in on every path, as the reason for the rank or
// for being left out; freeNow and queued mean something only when usable is true.
struct Score {
    bool usable = false;
    bool freeNow = false;
    double queued = 0; // jobs queued per writer that offers the medium
    std::string why;
};

Score score(const ServerAnswer& answer, const std::string& medium, bool copy)
{
    Score s;
    if (!answer.answered) {
        s.why = "did not answer: " + answer.error;
        return s;
    }
    const json& doc = answer.status.document;
    auto error = doc.find("configurationError");
    if (error != doc.end() && error->is_string()) {
        s.why = "configuration error: " + Format::printable(error->get<std::string>());
        return s;
    }
    // Queue length by writer number. The lookups below use operator[], so a writer that has no
    // entry here counts as having an empty queue.
    std::map<int, long long> queues;
    auto q = doc.find("queues");
    if (q != doc.end() && q->is_array())
        for (const json& entry : *q)
            if (entry.is_object() && entry.value("writer", 0) > 0)
                queues[entry.value("writer", 0)] = entry.value("length", 0LL);
    int offering = 0, drives = 0, freeDrives = 0;
    long long queued = 0;
    int freeWriter = 0;
    for (const json& w : doc.value("writers", json::array())) {
        if (!w.is_object() || paused(w))
            continue;
        int number = w.value("number", 0);
        // Free takes both an idle state and an empty queue: an idle writer with jobs already
        // waiting would not start a new one at once.
        bool free = w.value("state", "") == "free" && queues[number] == 0;
        drives++;
        freeDrives += free ? 1 : 0;
        // A reader is counted in drives and freeDrives above, because it can hold the master of a
        // copy, but it goes no further as it cannot write the medium.
        if (w.value("role", "writer") == "reader" || !offers(w, medium))
            continue;
        offering++;
        queued += queues[number];
        if (free && !freeWriter)
            freeWriter = number;
    }
    // The drive that writes is itself among drives, so a copy needs at least two.
    if (offering == 0 || (copy && drives < 2)) {
        s.why = copy && offering > 0 ? "no second drive to read the master"
                                     : "no writer for " + medium + " that is not paused";
        return s;
    }
    s.usable = true;
    // freeDrives includes the free writer, so for a copy 2 means that writer and one more drive to
    // read from.
    s.freeNow = freeWriter > 0 && (!copy || freeDrives >= 2);
    // offering is at least 1 after the return above, so this never divides by zero; 3 jobs for 2
    // writers give 1.5.
    s.queued = static_cast<double>(queued) / offering;
    if (s.freeNow)
        s.why = "writer " + std::to_string(freeWriter) + " is free";
    else
        s.why = "the shortest queue: " + Format::count(queued) + (queued == 1 ? " job" : " jobs") +
            " for " + Format::count(offering) + (offering == 1 ? " writer" : " writers");
    return s;
}

} // namespace

namespace ServerChoice {

std::vector<ServerAnswer> fetchAll(
    const std::vector<ServerAddress>& servers, int millis, size_t maxBytes)
{
    // Sized before the first thread starts and never resized, so each thread can keep a reference
    // to its own element and no lock is needed.
    std::vector<ServerAnswer> answers(servers.size());
    std::vector<std::thread> readers;
    for (size_t i = 0; i < servers.size(); i++) {
        answers[i].address = servers[i];
        readers.emplace_back([&answers, i, millis, maxBytes] {
            ServerAnswer& a = answers[i];
            // An exception that left a thread would end the whole program, so each failure is kept
            // as text in that server's own answer.
            try {
                a.status = StatusReader(a.address.host, a.address.port).fetch(millis, maxBytes);
                a.answered = true;
            } catch (const ClientError& e) {
                a.error = e.what();
            } catch (const std::exception& e) {
                a.error = e.what();
            }
        });
    }
    // The threads write into the local answers, so all of them must have ended before it is
    // returned.
    for (std::thread& t : readers)
        t.join();
    return answers;
}

ServerRanking rank(const std::vector<ServerAnswer>& answers, const std::string& medium, bool copy)
{
    std::vector<std::pair<size_t, Score>> usable;
    ServerRanking ranking;
    for (size_t i = 0; i < answers.size(); i++) {
        Score s = score(answers[i], medium, copy);
        if (s.usable)
            usable.emplace_back(i, s);
        else
            ranking.leftOut.push_back(answers[i].address.name() + ": " + s.why);
    }
    // Servers free now come first and compare equal among themselves whatever their queued; the
    // others go by queued, 0.5 before 1.5. The stable sort keeps equal ones in the order of
    // answers.
    std::stable_sort(usable.begin(), usable.end(), [](const auto& a, const auto& b) {
        if (a.second.freeNow != b.second.freeNow)
            return a.second.freeNow;
        return !a.second.freeNow && a.second.queued < b.second.queued;
    });
    for (const auto& u : usable) {
        ranking.order.push_back(answers[u.first].address);
        ranking.why.push_back(u.second.why);
    }
    return ranking;
}

} // namespace ServerChoice
