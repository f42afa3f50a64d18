// Fuzz target: the boolean parser of the configuration, checked against a plain model.
#include "FuzzCheck.h"
#include "foundation/Boolean.h"
#include "foundation/Exception.h"

#include <cctype>
#include <memory>

namespace {

// Blanks and tabs trimmed at both ends, then one of six words in any case.
bool model(const std::string& text, bool* value)
{
    size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) {
        return false;
    }
    size_t e = text.find_last_not_of(" \t");
    std::string word;
    for (size_t i = b; i <= e; i++) {
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    }
    if (word == "1" || word == "on" || word == "true") {
        *value = true;
        return true;
    }
    if (word == "0" || word == "off" || word == "false") {
        *value = false;
        return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text = fuzzText(data, size);
    bool expected = false;
    bool valid = model(text, &expected);
    try {
        bool value = Boolean::parse(text.c_str());
        FUZZ_CHECK(valid);
        FUZZ_CHECK(value == expected);
    } catch (Exception* e) {
        std::unique_ptr<Exception> owned(e);
        FUZZ_CHECK(!valid);
        FUZZ_CHECK(e->message.equals("invalid boolean"));
    }
    return 0;
}
