// A client of the JSON API for the integration tests: one browser session (its cookie
// and CSRF token), each call one request on its own connection to 127.0.0.1.
#pragma once

#include "WebClient.h"

#include <nlohmann/json.hpp>

#include <string>

struct APIAnswer {
    int status = 0;
    std::string header; // the header lines
    nlohmann::json json; // the body; discarded when it is no JSON
    std::string error() const
    {
        return json.is_object() && json.contains("error") && json["error"].is_string()
            ? json["error"].get<std::string>()
            : std::string();
    }
};

class APIClient {
public:
    explicit APIClient(int port) : port_(port) { }

    // One call: method, path, body (sent as JSON when not empty) and further header
    // lines ("Name: value\r\n" each). The session's cookie and CSRF token go with it
    // unless withCSRF is off; a Set-Cookie in the answer becomes the cookie.
    APIAnswer call(const std::string& method, const std::string& path, const std::string& body = "",
        const std::string& headers = "", bool withCSRF = true);
    // A PUT of bytes as a file or track body.
    APIAnswer put(const std::string& path, const std::string& bytes,
        const std::string& headers = "", bool withCSRF = true);

    // POST /api/session or /api/login; true when a session came.
    bool anonymous();
    bool login(const std::string& user, const std::string& password);

    const std::string& cookie() const { return cookie_; }
    const std::string& csrf() const { return csrf_; }
    void setCSRF(const std::string& token) { csrf_ = token; }
    void setCookie(const std::string& cookie) { cookie_ = cookie; }
    int port() const { return port_; }

    // The path with every byte outside letters, digits and "-._~/" as %XX.
    static std::string escapePath(const std::string& path);

private:
    APIAnswer send(const std::string& request);
    std::string headLines(bool withCSRF) const;

    int port_;
    std::string cookie_;
    std::string csrf_;
};
