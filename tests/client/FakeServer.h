// A scripted server on 127.0.0.1 for the tests of the client: a thread that accepts
// connections and plays one recorded conversation on each, in the order they come,
// every conversation on its own thread (a client fetches its status page while its
// protocol connection is open). Connections beyond the scripts are closed at once.
//
// A script is a list of steps: send a line, expect a line (by its beginning) or a number
// of bytes, mark a point the test can wait for (a handshake), wait for the test to
// release it, or close. A step that does not happen within 10 seconds is recorded as a
// failure and ends that conversation.
#pragma once

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class FakeServer {
public:
    struct Step {
        enum Kind { Send, Expect, ExpectBytes, Mark, Await, Close };
        Kind kind;
        std::string text;
        size_t bytes = 0;
    };
    typedef std::vector<Step> Script;

    // Sends text and "\n".
    static Step send(const std::string& text) { return {Step::Send, text + "\n", 0}; }
    static Step sendRaw(const std::string& bytes) { return {Step::Send, bytes, 0}; }
    // Reads a line that must begin with prefix.
    static Step expect(const std::string& prefix) { return {Step::Expect, prefix, 0}; }
    static Step expectBytes(size_t n) { return {Step::ExpectBytes, "", n}; }
    static Step mark(const std::string& name) { return {Step::Mark, name, 0}; }
    // Waits until the test released name, or another conversation marked it.
    static Step await(const std::string& name) { return {Step::Await, name, 0}; }
    static Step close() { return {Step::Close, "", 0}; }

    // The greeting of a server, ending in "OK connected", with these feature lines.
    static Script greeting(
        const std::vector<std::string>& hints = {"anonymousUse", "audioCDSupport",
            "maxMBTransferPerProject 700", "maxCopies 10", "verify"});

    explicit FakeServer(std::vector<Script> scripts);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int port() const { return port_; }
    // Waits until the conversation reached mark name; false after millis.
    bool waitMark(const std::string& name, int millis = 20000);
    // Lets an await step of that name go on.
    void release(const std::string& name);
    // Waits until every script has been played (or failed); false after millis.
    bool waitDone(int millis = 20000);
    // Every line the client sent, in order.
    std::vector<std::string> received();
    std::vector<std::string> failures();

private:
    void run();
    void play(int fd, const Script& script);
    // Adds what fd has to pending, waiting at most a step's time; false at its end.
    bool receive(int fd, std::string& pending);
    bool readLine(int fd, std::string& pending, std::string& line);
    bool readBytes(int fd, std::string& pending, size_t n);
    void fail(const std::string& text);

    std::vector<Script> scripts_;
    int listenFd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::vector<std::thread> conversations_;
    // Guards marks_, released_, received_, failures_ and done_.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> marks_, released_;
    std::vector<std::string> received_, failures_;
    bool done_ = false; // every script was played at least once
    bool stopping_ = false;
};
