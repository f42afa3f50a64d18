// The program's text value: owns a StringBuffer and caches a C text copy.
//
// Messages are built by chains that start at String::EMPTY:
//     String::EMPTY + "Connection " + k + " accepted"
// The first link returns a new heap temporary (isTmp() true), every further link
// appends to that temporary in place. The consumer of a chain (Log::log, an
// Exception, take(), the take-over constructor) frees it with String::free.
#pragma once

#include <atomic>
#include "Object.h"
#include "StringBuffer.h"

#include <cstdint>

class String : public Object {
public:
    // The shared, empty start of every append chain; never modified.
    static String EMPTY;

    String();
    String(const char* text); // null gives "<null>"
    String(const char* bytes, int n);
    String(const String& other);
    explicit String(const StringBuffer& buffer);
    // Take-over: takes other's buffer and cached text, then destroys and deletes other,
    // which must be a heap String (a temporary, or a named one such as a substring).
    explicit String(String* other);
    explicit String(int n);
    explicit String(int64_t n);
    ~String() override;

    String& operator=(const String& other)
    {
        assign(other);
        return *this;
    }
    String& operator=(const char* text)
    {
        assign(text);
        return *this;
    }

    void assign(const String& other); // self-assignment does nothing
    void assign(const char* text);
    // Swaps contents with the heap temporary tmp, then frees it with String::free (a
    // string that is not a temporary is left alone, holding the old text, and logged).
    void take(String* tmp);
    void take(String& tmp) { take(&tmp); }

    // Does nothing for null; deletes s when it is a temporary; otherwise logs at
    // level 1 "String::free: non-tmp string: <text>" and leaves it alone.
    static void free(String* s);
    static void free(String& s) { free(&s); }

    // Append family: on EMPTY a new temporary holding x, else x appended to *this.
    String& operator+(const char* text);
    String& operator+(const String& other);
    String& operator+(char c);
    String& operator+(int n);
    String& operator+(int64_t n);
    String& append(const char* text) { return *this + text; }
    String& append(const char* bytes, int n);
    String& append(const String& other) { return *this + other; }
    String& appendChar(char c) { return *this + c; }
    String& append(int n) { return *this + n; }
    String& append(int64_t n) { return *this + n; }

    bool instanceOf(const char* className) const override;
    String* toString() const override; // new heap copy, not a temporary

    bool isTmp() const { return tmp_; }
    bool isValid() const { return validity_ == LiveTag; }
    int length() const { return buffer_->length(); }
    bool isEmpty() const { return buffer_->length() == 0; }
    int charAt(int i) const; // throws outside [0, length)
    void setCharAt(int i, int c); // throws outside [0, length)
    bool equals(const char* text) const;
    bool equals(const String& other) const;
    bool equalsIgnoreCase(const char* text) const;
    int compareIgnoreCase(const char* text) const; // -1, 0 or 1
    bool startsWith(const char* text) const; // empty prefix: true
    bool endsWith(const char* text) const;
    int indexOf(const char* text) const; // -1 when absent or on an empty string
    int indexOf(int c) const; // first cell equal to c, else -1
    int lastIndexOf(const char* text) const; // empty text: the length
    // New heap Strings (not temporaries), owned by the caller. Throw
    // "StringBuffer::substring: beginIndex = b, endIndex = e, len = n" unless 0 <= b <= e <= length.
    String* substring(int begin) const;
    String* substring(int begin, int end) const;
    String* toUpperCase() const;

    // The cached NUL-terminated text (low 8 bits of each cell), valid until the next change.
    const char* cText() const;

    // Direct editing of the characters (insert, deleteRange); the cached text is
    // dropped when the buffer is handed out, so do not keep the pointer across cText().
    StringBuffer* buffer()
    {
        dropCText();
        return buffer_;
    }
    const StringBuffer& chars() const { return *buffer_; }

    static const uint32_t LiveTag = 0x12488421;

protected:
    // Called after every change of the characters (Path drops its caches here).
    virtual void changed() const;

private:
    void dropCText() const;
    // One link of an append chain: appendTo(buffer) on *this, or on EMPTY on a new temporary.
    template<typename AppendTo> String& link(AppendTo appendTo);

    StringBuffer* buffer_;
    mutable std::atomic<char*> cText_; // the text with its NUL, made on demand
    bool tmp_;
    uint32_t validity_;
};
