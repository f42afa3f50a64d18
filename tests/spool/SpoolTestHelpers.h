// Small helpers shared by the spool tests: client bytes from memory.
#pragma once

#include "spool/ByteSource.h"

#include <algorithm>
#include <string>

namespace spooltest {

// Hands out the bytes of a text as a client connection would; pos_ tells how far the
// reader has come.
class StringSource : public ByteSource {
public:
    explicit StringSource(std::string text) : text_(std::move(text)) { }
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

} // namespace spooltest
