// Fuzz target: the integer parser of the configuration, checked against a plain model.
#include "FuzzCheck.h"
#include "foundation/Exception.h"
#include "foundation/Integer.h"

#include <memory>

namespace {

// The documented grammar: blanks (0x20 only), one optional "-", digits to the end; the
// value wraps at 32 bits.
bool model(const std::string& text, int* value)
{
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        i++;
    }
    bool negative = i < text.size() && text[i] == '-';
    if (negative) {
        i++;
    }
    uint32_t v = 0;
    for (; i < text.size(); i++) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        v = v * 10u + static_cast<uint32_t>(text[i] - '0');
    }
    *value = static_cast<int>(negative ? 0u - v : v);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text = fuzzText(data, size);
    int expected = 0;
    bool valid = model(text, &expected);
    try {
        int value = Integer::parse(text.c_str());
        FUZZ_CHECK(valid);
        FUZZ_CHECK(value == expected);
        Integer object(value);
        std::unique_ptr<String> back(object.toString());
        // The decimal text parses back to the same value.
        FUZZ_CHECK(Integer::parse(back->cText()) == value);
    } catch (Exception* e) {
        std::unique_ptr<Exception> owned(e);
        FUZZ_CHECK(!valid);
        FUZZ_CHECK(e->message.equals(("invalid integer <" + text + ">").c_str()));
        FUZZ_CHECK(e->errorPage.isEmpty());
    }
    return 0;
}
