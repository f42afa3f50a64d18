// Fuzz target: the integer parser of the configuration, checked against a plain model.
#include "FuzzCheck.h"
#include "foundation/Exception.h"
#include "foundation/Integer.h"

#include <memory>

namespace {

// The documented grammar: blanks (0x20 only), one optional "-", digits to the end; a
// value outside the 32-bit range is refused.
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
    // Digits are summed in a wide type until they pass any 32-bit value.
    long double v = 0;
    for (; i < text.size(); i++) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        if (v < 1e12L)
            v = v * 10 + (text[i] - '0');
    }
    if (negative)
        v = -v;
    if (v < -2147483648.0L || v > 2147483647.0L)
        return false;
    *value = static_cast<int>(v);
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
