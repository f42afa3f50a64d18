// A web client for the integration tests: one request on one connection to 127.0.0.1,
// the answer read until the server closes, and the shipped pages copied into a root.
#pragma once

#include <string>

struct WebAnswer {
    bool closed = false; // the server closed the connection within the time
    std::string raw; // everything it sent
    std::string statusLine; // "HTTP/1.0 200 OK"
    std::string header; // the header lines, each ending in "\r\n"
    std::string body;
    int status = 0;
};

class TestClient;

// Reads one answer from a connection that may stay open: its head, then as many bytes
// of body as its Content-Length says (none for HEAD: headOnly). closed tells whether
// the server closed the connection right after it (looked at for at most
// closeMillis; 0: not looked at). status 0: no whole answer within millis.
WebAnswer readWebAnswer(
    TestClient& client, bool headOnly = false, int millis = 10000, int closeMillis = 0);

// Sends request as it is and reads the answer (at most millis).
WebAnswer webRequest(int port, const std::string& request, int millis = 10000);
// A GET of path with the given further header lines ("Name: value\r\n" each).
WebAnswer webGet(int port, const std::string& path, const std::string& headers = "");

// What the status page's JSON shows busy: "" when every writer is free and every writer
// queue empty, else the writers and queues that are not (or why the page could not be read).
std::string busyWriters(int port);

// Copies the repository's http/ folder into dir (which must exist).
void copyShippedPages(const std::string& dir);
