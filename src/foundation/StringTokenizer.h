// Splits a private copy of a text into tokens separated by a set of delimiter characters.
#pragma once

class StringTokenizer {
public:
    StringTokenizer(const char* text, const char* delimiters);
    ~StringTokenizer();
    StringTokenizer(const StringTokenizer&) = delete;
    StringTokenizer& operator=(const StringTokenizer&) = delete;

    // Skips delimiters and returns the next token, terminated in place in the private
    // copy (valid while the tokenizer lives). Throws a heap NoSuchElementException* at
    // the end of the text. The second form first replaces the delimiter set.
    char* nextToken();
    char* nextToken(const char* delimiters);
    // True when another token follows (the delimiters are not consumed).
    bool hasMoreTokens() const;

private:
    char* text_;
    char* delimiters_;
    int position_;
    int length_;
};
