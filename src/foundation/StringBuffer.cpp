// A growable array of characters, one 32-bit cell per character, with process-wide counts.
#include "foundation/StringBuffer.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/String.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// Buffers ever constructed, buffers existing now, and the existing count above which
// the next report goes to the log (raised by 100 at every report).
std::atomic<int64_t> constructed{0};
// Every constructor raises this through countConstruction and the destructor lowers it, so it
// follows the live buffers, while constructed only grows.
std::atomic<int64_t> existing{0};
std::atomic<int64_t> reportAbove{100};
const int64_t ReportStep = 100;
const int DefaultIncrement = 16;

// Adds one buffer to both counts and reports at most once per call. With the threshold at 100, the
// 101st live buffer moves it to 200 and logs; the next report then needs 201 live buffers at once.
void countConstruction()
{
    int64_t no = constructed.fetch_add(1) + 1;
    int64_t now = existing.fetch_add(1) + 1;
    int64_t limit = reportAbove.load();
    while (now > limit) {
        // Only the thread whose exchange succeeds logs. A failed exchange reloads limit, so the
        // loop tests again against the threshold another thread has just set.
        if (reportAbove.compare_exchange_weak(limit, limit + ReportStep)) {
            // The log is reached only once it exists; the report builds strings (and so
            // buffers) itself, which the raised threshold keeps from reporting again.
            Log* log = Log::ifConstructed();
            if (log) {
                log->log(1, String::EMPTY + "StringBuffer: no = " + no + " existing = " + now);
            }
            break;
        }
    }
}

} // namespace

// No cells are allocated here: chars_ stays null until ensureFree first grows the buffer. The
// increment must end up positive because ensureFree divides by it.
StringBuffer::StringBuffer(int increment)
    : chars_(nullptr), length_(0), capacity_(0),
      increment_(increment > 0 ? increment : DefaultIncrement)
{
    countConstruction();
}

StringBuffer::StringBuffer(int capacity, int increment)
    : chars_(nullptr), length_(0), capacity_(capacity > 0 ? capacity : 0),
      increment_(increment > 0 ? increment : DefaultIncrement)
{
    if (capacity_ > 0) {
        chars_ = new int32_t[capacity_];
    }
    countConstruction();
}

// Takes over the other buffer's capacity as well as its text, so the copy has the same spare room,
// in cells of its own.
StringBuffer::StringBuffer(const StringBuffer& other)
    : chars_(nullptr), length_(0), capacity_(other.capacity_), increment_(other.increment_)
{
    if (capacity_ > 0) {
        chars_ = new int32_t[capacity_];
        std::memcpy(chars_, other.chars_, sizeof(int32_t) * other.length_);
    }
    length_ = other.length_;
    countConstruction();
}

StringBuffer& StringBuffer::operator=(const StringBuffer& other)
{
    if (this == &other) {
        return *this;
    }
    // Emptying first makes ensureFree count the whole capacity as free and skip copying the old
    // text. With capacity 16, a 12-cell text then fits without a new allocation, whatever was held
    // before. The increment of this buffer stays as it was.
    length_ = 0;
    ensureFree(other.length_);
    if (other.length_ > 0) {
        std::memcpy(chars_, other.chars_, sizeof(int32_t) * other.length_);
    }
    length_ = other.length_;
    return *this;
}

StringBuffer::~StringBuffer()
{
    delete[] chars_;
    existing.fetch_sub(1);
}

int StringBuffer::charAt(int i) const
{
    if (i < 0 || i >= length_) {
        throw new Exception(
            String::EMPTY + "StringBuffer::charAt:" + " index = " + i + ", len = " + length_);
    }
    return chars_[i];
}

void StringBuffer::setCharAt(int i, int c)
{
    if (i < 0 || i >= length_) {
        throw new Exception(
            String::EMPTY + "StringBuffer::setCharAt:" + " index = " + i + ", len = " + length_);
    }
    // The cast keeps the low byte and extends its sign: 0xE9 is stored as -23, not 233. The insert
    // path stores bytes the same way, so comparisons with charAt must expect negative values from
    // 0x80 up.
    chars_[i] = static_cast<signed char>(c);
}

// Makes room for n more cells, growing by whole increments. With capacity 16, length 10, increment
// 16 and n = 30, 6 cells are free and 24 are missing, which rounds up to 2 steps and a capacity of
// 48. Growth replaces chars_, so pointers obtained from cells() before it are no longer valid.
void StringBuffer::ensureFree(int n)
{
    if (n <= 0 || capacity_ - length_ >= n) {
        return;
    }
    // The sums are done in 64 bits so that a too large request reaches the limit check below
    // instead of overflowing an int.
    int64_t missing = static_cast<int64_t>(n) - (capacity_ - length_);
    int64_t steps = (missing + increment_ - 1) / increment_;
    int64_t wanted = capacity_ + steps * increment_;
    if (wanted > INT32_MAX) {
        throw new Exception("StringBuffer: cannot grow to %" PRId64 " cells", wanted);
    }
    // The new array is allocated before the old one is released, so a failed allocation leaves the
    // text and capacity unchanged.
    int32_t* cells = new int32_t[wanted];
    if (length_ > 0) {
        std::memcpy(cells, chars_, sizeof(int32_t) * length_);
    }
    delete[] chars_;
    chars_ = cells;
    capacity_ = static_cast<int>(wanted);
}

// The byte-based append and insert methods all end here. A position outside the text is clamped,
// not refused, and a count of zero or less changes nothing.
void StringBuffer::insertCells(int pos, const char* bytes, int n)
{
    if (n <= 0) {
        return;
    }
    if (pos < 0) {
        pos = 0;
    }
    if (pos > length_) {
        pos = length_;
    }
    ensureFree(n);
    // Moves the tail to open the gap; memmove is needed because the ranges can overlap. Inserting
    // 2 bytes at position 1 of "abcd" moves cells 1 to 3 to 3 to 5. An append has no tail and
    // skips this.
    if (pos < length_) {
        std::memmove(chars_ + pos + n, chars_ + pos, sizeof(int32_t) * (length_ - pos));
    }
    for (int i = 0; i < n; i++) {
        chars_[pos + i] = static_cast<signed char>(bytes[i]);
    }
    length_ += n;
}

void StringBuffer::append(const char* text)
{
    if (!text) {
        text = "<null>";
    }
    insertCells(length_, text, static_cast<int>(std::strlen(text)));
}

void StringBuffer::append(const char* bytes, int n)
{
    if (!bytes) {
        // Null bytes append "<null>" whatever n is, even 0.
        append(static_cast<const char*>(nullptr));
        return;
    }
    insertCells(length_, bytes, n);
}

void StringBuffer::append(const StringBuffer& other)
{
    int n = other.length_;
    if (n <= 0) {
        return;
    }
    // other may be this buffer: take the count first and copy from the cells as they
    // stand after growing.
    ensureFree(n);
    std::memmove(chars_ + length_, other.chars_, sizeof(int32_t) * n);
    length_ += n;
}

void StringBuffer::appendChar(int c)
{
    char byte = static_cast<char>(c);
    insertCells(length_, &byte, 1);
}

void StringBuffer::append(int n)
{
    // The longest int text, "-2147483648", takes 11 characters and the NUL.
    char text[16];
    std::snprintf(text, sizeof text, "%d", n);
    append(text);
}

void StringBuffer::append(int64_t n)
{
    // The longest value has 20 characters including the sign, plus the NUL.
    char text[24];
    std::snprintf(text, sizeof text, "%" PRId64, n);
    append(text);
}

void StringBuffer::insert(int pos, const char* text)
{
    if (!text) {
        text = "<null>";
    }
    insertCells(pos, text, static_cast<int>(std::strlen(text)));
}

void StringBuffer::insertChar(int pos, int c)
{
    char byte = static_cast<char>(c);
    insertCells(pos, &byte, 1);
}

void StringBuffer::insert(int pos, int n)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", n);
    insert(pos, text);
}

void StringBuffer::insert(int pos, int64_t n)
{
    char text[24];
    std::snprintf(text, sizeof text, "%" PRId64, n);
    insert(pos, text);
}

void StringBuffer::deleteRange(int begin, int end)
{
    if (begin < 0) {
        begin = 0;
    }
    // A range that starts past the text, is empty or runs backwards removes nothing.
    if (begin >= length_ || end <= begin) {
        return;
    }
    if (end >= length_) {
        length_ = begin;
        return;
    }
    // Closes the gap with the tail: removing [1, 3) from "abcdef" moves 3 cells down to position 1
    // and leaves "adef". The capacity does not shrink.
    std::memmove(chars_ + begin, chars_ + end, sizeof(int32_t) * (length_ - end));
    length_ -= end - begin;
}

void StringBuffer::copyBytes(char* out) const
{
    for (int i = 0; i < length_; i++) {
        // Masking undoes the sign extension: -23 becomes the byte 0xE9 again.
        out[i] = static_cast<char>(chars_[i] & 0xFF);
    }
    out[length_] = '\0';
}

int64_t StringBuffer::constructedCount()
{
    return constructed.load();
}
int64_t StringBuffer::existingCount()
{
    return existing.load();
}
int64_t StringBuffer::reportThreshold()
{
    return reportAbove.load();
}
