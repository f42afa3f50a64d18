// A protocol session on a socketpair, with a configuration in a temporary folder.
#pragma once

#include "service/ServerPro.h"

#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

class SessionHarness {
public:
    // Writes configText as the configuration file of a fresh temporary folder (with
    // folders for logs and projects, an empty accounts file and no greeting file),
    // points the environment at it and loads it.
    static void configure(const std::string& configText);
    // The temporary folder of the last configure().
    static const std::string& dir();
    // Writes text to the file name in that folder.
    static void writeFile(const std::string& name, const std::string& text);
    static std::string readFile(const std::string& name);
};

class SessionClient {
public:
    // Starts a session on its own thread; pending: bytes the connection read ahead.
    // With readGreeting the greeting is read into `greeting` up to its final reply.
    // socketType SOCK_SEQPACKET keeps the bounds of the server's writes (one recv of
    // fd() gets one write).
    explicit SessionClient(
        const std::string& pending = "", bool readGreeting = true, int socketType = SOCK_STREAM);
    // Hangs up, waits for the session to end and deletes it.
    ~SessionClient();

    void send(const std::string& bytes);
    // The next line without its newline; "<eof>" at the end, "<timeout>" after ms.
    std::string line(int ms = 5000);
    // Sends text + "\n" and returns the final reply; the information lines before it
    // are left in `info`.
    std::string command(const std::string& text);
    // Reads lines up to a final reply (OK/ERR), kept in `info`, and returns it.
    std::string finalReply();
    // True when the server closed the connection (within ms).
    bool closed(int ms = 5000);

    ServerPro* server() { return server_; }
    // The client's end of the connection.
    int fd() const { return fds_[0]; }

    std::vector<std::string> greeting;
    std::string greetingReply;
    std::vector<std::string> info;

private:
    int fds_[2];
    std::thread thread_;
    ServerPro* server_ = nullptr;
    std::string buffered_;
};
