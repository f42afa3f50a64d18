#include "foundation/SameSecret.h"

bool sameSecret(std::string_view a, std::string_view b)
{
    size_t n = a.size() > b.size() ? a.size() : b.size();
    // Through volatile: the compiler must not end the loop at the first difference.
    volatile unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < n; i++) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference = difference | (x ^ y);
    }
    return difference == 0;
}
