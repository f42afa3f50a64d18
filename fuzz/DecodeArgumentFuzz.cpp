// Fuzz target: the protocol's argument decoder at both levels, and its inverse, the
// name encoder.
#include "FuzzCheck.h"
#include "service/Server.h"

#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    int protocol = data[0] & 7;
    bool utf8 = (data[0] & 8) != 0;
    std::string word = fuzzText(data + 1, size - 1);

    std::vector<char> buffer(word.begin(), word.end());
    buffer.push_back('\0');
    Server::decodeArgument(buffer.data(), protocol, utf8);
    std::string decoded(buffer.data());
    FUZZ_CHECK(decoded.size() <= word.size());
    if (protocol > 3 && word.find('%') == std::string::npos)
        FUZZ_CHECK(decoded == word);
    if (protocol <= 3 && word.find('\\') == std::string::npos)
        FUZZ_CHECK(decoded == word);

    // What the server writes in its lists reads back as the name itself.
    std::unique_ptr<String> encoded(Server::encodeName(word.c_str(), protocol));
    std::string text(encoded->cText());
    FUZZ_CHECK(text.find(' ') == std::string::npos);
    std::vector<char> back(text.begin(), text.end());
    back.push_back('\0');
    Server::decodeArgument(back.data(), protocol, utf8);
    FUZZ_CHECK(word == back.data());
    return 0;
}
