// Fuzz target: the tokenizer, with delimiter sets that change between tokens, checked
// against a plain model of the same splitting.
//
// Input: byte 0 (low 2 bits) = length of the first delimiter set, then that set, then the
// text. Every token with an odd index is read after switching to the second set " ,".
#include "FuzzCheck.h"
#include "foundation/NoSuchElementException.h"
#include "foundation/StringTokenizer.h"

#include <vector>

namespace {

const char* const SecondSet = " ,";

// The model: skip delimiters, take a run of non-delimiters, consume one delimiter after it.
bool modelNext(const std::string& text, size_t* pos, const std::string& delims, std::string* token)
{
    while (*pos < text.size() && delims.find(text[*pos]) != std::string::npos) {
        (*pos)++;
    }
    if (*pos >= text.size()) {
        return false;
    }
    size_t start = *pos;
    while (*pos < text.size() && delims.find(text[*pos]) == std::string::npos) {
        (*pos)++;
    }
    *token = text.substr(start, *pos - start);
    if (*pos < text.size()) {
        (*pos)++;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string all = fuzzText(data, size);
    if (all.empty()) {
        return 0;
    }
    size_t n = static_cast<size_t>(all[0] & 3);
    std::string first = all.substr(1, n);
    std::string text = all.size() > 1 + n ? all.substr(1 + n) : std::string();

    StringTokenizer tokenizer(text.c_str(), first.c_str());
    size_t pos = 0;
    std::string delims = first;
    for (int i = 0;; i++) {
        bool more = tokenizer.hasMoreTokens();
        std::string expected;
        const char* switched = (i % 2 == 1) ? SecondSet : nullptr;
        if (switched) {
            delims = switched;
        }
        bool modelHas = modelNext(text, &pos, delims, &expected);
        try {
            char* token = switched ? tokenizer.nextToken(switched) : tokenizer.nextToken();
            FUZZ_CHECK(modelHas);
            FUZZ_CHECK(expected == token);
            FUZZ_CHECK(!expected.empty());
        } catch (NoSuchElementException* e) {
            delete e;
            FUZZ_CHECK(!modelHas);
            FUZZ_CHECK(switched || !more);
            break;
        }
        if (!switched) {
            // hasMoreTokens asked with the set in force before the token.
            FUZZ_CHECK(more);
        }
        FUZZ_CHECK(i <= static_cast<int>(text.size()));
    }
    return 0;
}
