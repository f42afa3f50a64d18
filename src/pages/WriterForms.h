// The administrator's forms of the status page that pause a writer for maintenance and
// bring it back into service: "POST /writers/N/pause" and "POST /writers/N/resume"
// with the administrator password in the field "password".
#pragma once

#include <string>
#include <vector>

class WriterForms {
public:
    // What the form did, and how it is answered.
    struct Outcome {
        // 303 (done: to the status page), 200 (the status page with note), 404 (no
        // such writer or action).
        int status = 404;
        // Why nothing changed, for the status page: "Invalid password" (as the
        // configuration pages say it), "writer N is already paused", "writer N is not
        // paused". Plain text.
        std::string note;
    };

    // True for a path of the form "/writers/" + anything.
    static bool isWriterForm(const std::string& uri);

    // Handles the form of uri with the decoded lines of its body, sent by peer. The
    // password is checked as the configuration pages check it (the stored hash, the
    // pause after a wrong one, the limit per peer address: PasswordGuard), and only
    // for a writer and an action that exist. A wrong password changes nothing. Waits
    // out the guard's pause on a wrong one; holds no lock meanwhile.
    static Outcome handle(
        const std::string& uri, const std::string& peer, const std::vector<std::string>& lines);
};
