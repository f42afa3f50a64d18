// Small helpers shared by the spool tests: client bytes from memory, thrown messages.
#pragma once

#include "foundation/Exception.h"
#include "spool/ByteSource.h"

#include <algorithm>
#include <string>

namespace spooltest {

// Hands out the bytes of a text as a client connection would; pos_ tells how far the
// reader has come.
class StringSource : public ByteSource {
public:
    explicit StringSource(std::string text) : text_(std::move(text)) {}
    int read(char* out, int n) override
    {
        int k = std::min<int>(n, static_cast<int>(text_.size() - pos_));
        text_.copy(out, k, pos_);
        pos_ += k;
        return k;
    }
    size_t pos_ = 0;

private:
    std::string text_;
};

// The message of the Exception that f throws (deleted here), or "" when none.
template <typename F>
std::string thrown(F f)
{
    try {
        f();
    } catch (Exception* e) {
        std::string m = e->message.cText();
        delete e;
        return m;
    }
    return "";
}

}  // namespace spooltest
