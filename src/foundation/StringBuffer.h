// A growable array of characters, one 32-bit cell per character.
#pragma once

#include <cstdint>

class StringBuffer {
public:
    // An empty buffer; cells are added in steps of `increment` (16 by default).
    explicit StringBuffer(int increment = 16);
    StringBuffer(int capacity, int increment);
    StringBuffer(const StringBuffer& other);
    StringBuffer& operator=(const StringBuffer& other);
    ~StringBuffer();

    int length() const { return length_; }
    int capacity() const { return capacity_; }
    int increment() const { return increment_; }

    // The cell at i; throws Exception "StringBuffer::charAt: index = i, len = n" outside [0, length).
    int charAt(int i) const;
    // Stores c sign-extended as a byte; throws "StringBuffer::setCharAt: ..." outside [0, length).
    void setCharAt(int i, int c);
    // Cells without a range check, for the owner's loops.
    const int32_t* cells() const { return chars_; }

    void append(const char* text); // null appends "<null>"
    void append(const char* bytes, int n); // n raw bytes, sign-extended
    void append(const StringBuffer& other);
    void appendChar(int c); // one cell, sign-extended as a byte
    void append(int n);
    void append(int64_t n);

    // Insertion at position pos (0 <= pos <= length; clamped into that range).
    void insert(int pos, const char* text);
    void insertChar(int pos, int c);
    void insert(int pos, int n);
    void insert(int pos, int64_t n);
    // Removes [begin, end); an end past the length shortens the text to begin.
    void deleteRange(int begin, int end);
    // Empties the buffer, keeping its cells.
    void clear() { length_ = 0; }

    // Copies the low 8 bits of every cell into out (n + 1 bytes, NUL at the end).
    void copyBytes(char* out) const;

    // Process-wide statistics (atomic).
    static int64_t constructedCount();
    static int64_t existingCount();
    // The existing count above which the next level-1 report is logged (starts at 100).
    static int64_t reportThreshold();

private:
    void ensureFree(int n);
    void insertCells(int pos, const char* bytes, int n);

    int32_t* chars_;
    int length_;
    int capacity_;
    int increment_;
};
