// The JSON API client of the integration tests.
#include "APIClient.h"

// Builds HTTP/1.0 requests as plain text, sends them to the local server and turns the answers
// into a status, header and JSON. Calls and uploads both pass through send, which keeps the
// session cookie of an answer for later requests. The session calls store the CSRF token, and
// headLines adds both to what follows, so a session must be opened before calls that need one.
APIAnswer APIClient::send(const std::string& request)
{
    WebAnswer web = webRequest(port_, request, 60000);
    APIAnswer a;
    a.status = web.status;
    a.header = web.header;
    // With exceptions off, a body that is no JSON gives a discarded value instead of a throw.
    a.json = nlohmann::json::parse(web.body, nullptr, false);
    size_t at = web.header.find("Set-Cookie: PyxSession=");
    if (at != std::string::npos) {
        // 23 is the length of the text searched for; "PyxSession=abc; Path=/" yields "abc".
        size_t start = at + 23;
        cookie_ = web.header.substr(start, web.header.find(';', start) - start);
    }
    return a;
}

std::string APIClient::headLines(bool withCSRF) const
{
    std::string lines = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    if (!cookie_.empty())
        lines += "Cookie: PyxSession=" + cookie_ + "\r\n";
    if (withCSRF && !csrf_.empty())
        lines += "X-Pyx-CSRF: " + csrf_ + "\r\n";
    return lines;
}

APIAnswer APIClient::call(const std::string& method, const std::string& path,
    const std::string& body, const std::string& headers, bool withCSRF)
{
    std::string request = method + " " + path + " HTTP/1.0\r\n" + headLines(withCSRF) + headers;
    // Without a body no Content-Length is sent, so a test can supply its own through headers.
    if (!body.empty())
        request +=
            "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n";
    return send(request + "\r\n" + body);
}

APIAnswer APIClient::put(
    const std::string& path, const std::string& bytes, const std::string& headers, bool withCSRF)
{
    return send("PUT " + path + " HTTP/1.0\r\n" + headLines(withCSRF) + headers +
        "Content-Length: " + std::to_string(bytes.size()) + "\r\n\r\n" + bytes);
}

bool APIClient::anonymous()
{
    APIAnswer a = call("POST", "/api/session");
    // The object check comes first because [] throws on a discarded value; a missing key just
    // becomes null.
    if (a.status != 200 || !a.json.is_object() || !a.json["csrf"].is_string())
        return false;
    csrf_ = a.json["csrf"].get<std::string>();
    return !cookie_.empty();
}

bool APIClient::login(const std::string& user, const std::string& password)
{
    nlohmann::json body = {{"user", user}, {"password", password}};
    APIAnswer a = call("POST", "/api/login", body.dump());
    if (a.status != 200 || !a.json.is_object() || !a.json["csrf"].is_string())
        return false;
    csrf_ = a.json["csrf"].get<std::string>();
    return !cookie_.empty();
}

std::string APIClient::escapePath(const std::string& path)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, since a negative char would give a negative index. Byte 0xC3 becomes "%C3".
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += char(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}
