// The web request reader.
#include "web/HTTPRequest.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "net/InputStream.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <strings.h>
#include <vector>

namespace {

// Content-Length as sent: decimal digits only, else 0 (a negative or unreadable
// length counts as none). More digits than a long long holds stay huge, so the body
// bound refuses them.
long long contentLengthOf(const std::string& value)
{
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    // Eighteen digits reach at most 999999999999999999, which fits a long long, so strtoll cannot
    // overflow. A value of nineteen digits becomes 2^60, larger than any length of eighteen
    // digits.
    if (value.size() > 18)
        return 1LL << 60;
    return strtoll(value.c_str(), nullptr, 10);
}

} // namespace

HTTPRequest::HTTPRequest(InputStream& in, const RequestLimits& limits)
    : tokenizer_(in, limits), limits_(limits)
{
    Log::instance().debug("AcceptLanguage", "()");
    std::string word;
    if (tokenizer_.nextToken(word) != Tokenizer::Word)
        throw new Exception("method expected");
    method = word.c_str();
    if (!isMethod("GET") && !isMethod("HEAD") && !isMethod("POST") && !isMethod("PUT") &&
        !isMethod("DELETE"))
        return;
    if (tokenizer_.nextToken(word) != Tokenizer::Word)
        throw new Exception("URI expected");
    std::string target = word;
    // ":" comes as a word of its own, so a URI holding one arrives in pieces. The words "/a", ":",
    // "b", "HTTP/1.0" give the target "/a:b"; the first word that neither is ":" nor follows one
    // is the protocol.
    for (;;) {
        if (tokenizer_.nextToken(word) != Tokenizer::Word)
            throw new Exception("protocol expected");
        if (word != ":")
            break;
        target += ":";
        if (tokenizer_.nextToken(word) != Tokenizer::Word)
            throw new Exception("protocol expected");
        target += word;
    }
    uri = target.c_str();
    protocol = word.c_str();
    if (tokenizer_.nextToken(word) != Tokenizer::EndOfLine)
        throw new Exception("EOL expected");
    readHeaders();
}

void HTTPRequest::readHeaders()
{
    std::string name, word;
    // The empty line is looked for before the limit: with a limit of 2, two headers and the empty
    // line pass, and a third header throws.
    for (int lines = 0;; lines++) {
        Tokenizer::Type type = tokenizer_.nextToken(name);
        if (type == Tokenizer::EndOfLine)
            return;
        if (lines >= limits_.maxHeaderLines)
            throw new Exception("too many header lines");
        if (type != Tokenizer::Word || tokenizer_.nextToken(word) != Tokenizer::Word || word != ":")
            throw new Exception(": expected");
        // The same words are gathered in two forms. For "h", ":", "80", value becomes "h : 80" for
        // header(), and joined becomes "h:80" for headerValue().
        std::string value, joined;
        bool language = strcasecmp(name.c_str(), "Accept-Language") == 0;
        type = tokenizer_.nextToken(word);
        if (type == Tokenizer::Word) {
            value = word;
            joined = word;
            // Just the first word is taken, so a port after ":" is not part of host.
            if (strcasecmp(name.c_str(), "Host") == 0)
                host = word.c_str();
            if (language)
                acceptLanguage.add(word.c_str());
            // Words beyond the limit are still read, though not kept; otherwise the rest of the
            // line would be taken for the next header. The last type tells afterwards whether the
            // line or the input ended.
            for (int further = 0; (type = tokenizer_.nextToken(word)) == Tokenizer::Word;) {
                if (further >= MaxFurtherWords)
                    continue;
                further++;
                if (word == ":" || (!joined.empty() && joined.back() == ':'))
                    joined.append(word);
                else
                    joined.append(" ").append(word);
                value.append(" ").append(word);
                if (language && word != ",")
                    acceptLanguage.add(word.c_str());
            }
        }
        if (type == Tokenizer::EndOfInput)
            throw new Exception(": expected");
        header(name, value);
        std::string key = name;
        for (char& c : key)
            c = (char)tolower((unsigned char)c);
        // At the cap a new name is dropped, while a name already kept still takes its later value.
        // A dropped header has been through header() by then, so Content-Length and Connection
        // work at any position.
        if (headers_.size() < size_t(MaxKeptHeaders) || headers_.count(key))
            headers_[key] = joined;
    }
}

void HTTPRequest::header(const std::string& name, const std::string& value)
{
    if (strcasecmp(name.c_str(), "Content-Length") == 0)
        contentLength = contentLengthOf(value);
    if (strcasecmp(name.c_str(), "Connection") == 0) {
        // Its options are words between commas: "close" among them ends the connection.
        size_t at = 0;
        // Two separators in a row give an empty word, which matches nothing: "a, close" is cut
        // into "a", "" and "close".
        while (at < value.size()) {
            size_t end = value.find_first_of(" ,", at);
            if (end == std::string::npos)
                end = value.size();
            if (strcasecmp(value.substr(at, end - at).c_str(), "close") == 0)
                closeAsked_ = true;
            at = end + 1;
        }
    }
    Log::instance().debug("HTTPRequest", "- <%s> <%s>", name.c_str(), value.c_str());
}

std::string HTTPRequest::headerValue(const char* name) const
{
    // readHeaders stores the names in small letters, so the key must be lowered the same way to be
    // found.
    std::string key = name;
    for (char& c : key)
        c = (char)tolower((unsigned char)c);
    auto at = headers_.find(key);
    return at == headers_.end() ? std::string() : at->second;
}

std::string HTTPRequest::readBody()
{
    if (contentLength > limits_.maxBodyBytes)
        throw new Exception("request body too large");
    std::string body;
    InputStream& in = tokenizer_.stream();
    std::vector<char> piece(4096);
    while ((long long)body.size() < contentLength) {
        // millisLeft is what remains of the request's one deadline, so a body that trickles in
        // gets no fresh time with each piece.
        if (in.available() == 0) {
            int left = tokenizer_.millisLeft();
            if (left == 0 || !in.waitForData(left))
                throw new Exception("request too slow");
        }
        // Never asks for more than the body still lacks, so bytes of a following request stay in
        // the stream. For 5000 bytes the first read asks for 4096; if that is filled, the next
        // asks for 904.
        int want = int(
            std::min<long long>(contentLength - (long long)body.size(), (long long)piece.size()));
        int n = in.read(piece.data(), want);
        if (n <= 0)
            throw new Exception("request body cut short");
        body.append(piece.data(), n);
    }
    // Reached with the whole body only: after an exception bodyPending() stays true for an
    // announced body.
    bodyRead_ = true;
    return body;
}
