// The languages a browser asks for, in order of quality.
#include "web/AcceptLanguage.h"

#include "foundation/Log.h"

#include <cstring>

// Words enter through add(), which parses one and inserts it into a list kept by falling quality;
// joined() prints that list through name(), so its text runs from the most to the least wanted
// language.
std::string AcceptLanguage::Entry::name() const
{
    std::string text(language, 2);
    if (hasCountry())
        text.append("_").append(country, 2);
    return text;
}

void AcceptLanguage::add(const char* word)
{
    int n = int(strlen(word));
    if (count_ >= MaxEntries || n < 2)
        return;
    Entry e;
    for (int i = 0; i < 2; i++) {
        int c = (unsigned char)word[i];
        // Adding 32 turns A-Z into a-z, while digits and signs land outside a-z and are refused
        // below.
        if (c <= 96)
            c += 32;
        if (c < 'a' || c > 'z')
            return;
        e.language[i] = char(c);
    }
    e.language[2] = '\0';
    e.country[0] = e.country[1] = ' ';
    e.country[2] = '\0';
    int pos = 2;
    // A country needs at least five characters, as in "en-US"; "en-U" is kept as plain "en" with
    // quality 100.
    if (n > 4 && (word[2] == '-' || word[2] == '_')) {
        for (int i = 0; i < 2; i++) {
            int c = (unsigned char)word[3 + i];
            if (c > 90)
                c -= 32;
            if (c < 'A' || c > 'Z')
                return;
            e.country[i] = char(c);
        }
        pos = 5;
    }
    e.quality = 100;
    if (strncmp(word + pos, ";q=", 3) == 0) {
        const char* q = word + pos + 3;
        while (*q == '0')
            q++;
        // With leading zeros skipped, "0.8" gives 80, "0.85" gives 85 and "0.05" gives 5; "1" has
        // no fraction and keeps 100.
        if (q[0] == '.' && q[1] >= '0' && q[1] <= '9') {
            e.quality = (q[1] - '0') * 10;
            if (q[2] >= '0' && q[2] <= '9')
                e.quality += q[2] - '0';
        }
    }
    // With qualities 100, 80, 50 in the list, a new 80 gets at = 2 and the 50 moves to slot 3; the
    // check for a full list above guarantees that slot.
    int at = 0;
    while (at < count_ && entries_[at].quality >= e.quality)
        at++;
    for (int i = count_; i > at; i--)
        entries_[i] = entries_[i - 1];
    entries_[at] = e;
    count_++;
    Log::instance().debug("AcceptLanguage", "%c%c%c%c %d", e.language[0], e.language[1],
        e.country[0], e.country[1], e.quality);
}

std::string AcceptLanguage::joined() const
{
    std::string text;
    for (int i = 0; i < count_; i++) {
        if (i > 0)
            text += ", ";
        text += entries_[i].name();
    }
    return text;
}
