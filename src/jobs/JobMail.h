// The mail to the one who asked for a job, when the job has ended: done, failed,
// cancelled or interrupted. It goes to the job's notify address (the account's e-mail
// address, or the one "setNotify" gave) through the mail program, on a thread of its
// own, so a mail program that fails, is missing or hangs is logged and changes nothing
// of the job.
#pragma once

#include <string>

struct JobRecord;

class JobMail {
public:
    // The longest address taken (the limit of a mail path).
    static constexpr size_t MaxAddress = 254;

    // True when address may be mailed to: one "@" with text on both sides, no blank or
    // control character, not starting with "-" (the mail program would read it as an
    // option), at most MaxAddress bytes.
    static bool isValidAddress(const std::string& address);

    // "Pyxserver job N: " + the end state ("done", "failed", "cancelled",
    // "interrupted").
    static std::string subject(const JobRecord& record);
    // The project, the copies written and failed, the writers, the time taken and the
    // first error, one line each.
    static std::string body(const JobRecord& record);

    // Mails the ended job of record to its notify address in the background; nothing
    // when it has none, has not ended, or the address is not valid (logged).
    static void send(const JobRecord& record);
};
