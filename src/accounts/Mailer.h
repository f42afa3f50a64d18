// Sends one short mail through the system's mail program, started without a shell.
#pragma once

#include <string>

class Mailer {
public:
    // Runs the mail program as: program "-s" subject address, with text on its
    // standard input, and waits until it ends. The program is the value of the
    // environment variable "PYX_MAIL" when set, else "/usr/bin/mail". Returns true
    // when the program ran and ended with status 0; false when it could not be
    // started, failed, or the address is empty, starts with "-" (so it can never be
    // taken for an option of the mail program) or holds a control character (so it
    // can never add a header line). A program that has not read its input and ended
    // within timeLimitMillis is killed and counts as failed, so a hung mail program
    // never holds a job or a session for ever. Thread-safe.
    static bool send(const char* subject, const char* address, const char* text,
        int timeLimitMillis = TimeLimitMillis);

    // send() on a thread of its own, so that the caller (a job that has ended, a
    // writer that paused) never waits for the mail program: a mail that cannot go out
    // is logged at level 1 as "cannot mail " + what + " to " + address + " through " +
    // program(). Copies every text; returns at once.
    static void sendInBackground(const std::string& subject, const std::string& address,
        const std::string& text, const std::string& what);

    // How long send() waits for the mail program by default.
    static constexpr int TimeLimitMillis = 60000;

    // The program send() runs.
    static const char* program();
};
