// The languages a browser asks for, best first, and the locale chosen from them.
#pragma once

#include <string>

class AcceptLanguage {
public:
    static const int MaxEntries = 20;

    struct Entry {
        char language[3]; // two lower-case letters
        char country[3]; // two upper-case letters, or two blanks when none was given
        int quality; // 0..100

        bool hasCountry() const { return country[0] != ' '; }
        // "ll", or "ll_CC" with a country.
        std::string name() const;
    };

    // Adds one word of an Accept-Language value ("de", "en-US", "en_us;q=0.8"): it is
    // ignored when the list is full, shorter than 2 characters, or its language or
    // country are not letters. A word is inserted before the first entry of lower
    // quality, so equal qualities keep the order in which they came.
    void add(const char* word);

    int size() const { return count_; }
    const Entry& at(int i) const { return entries_[i]; }
    // The entries joined by ", " ("de_CH, de, en").
    std::string joined() const;

    // The locale chosen from the list (see Templates::chooseLocale); computed once.
    bool localeChosen = false;
    std::string language;
    std::string country;

private:
    Entry entries_[MaxEntries];
    int count_ = 0;
};
