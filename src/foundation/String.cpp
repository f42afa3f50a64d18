// The program's text value: a StringBuffer with a cached C text and the append chains.
#include "foundation/String.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"

#include <cctype>
#include <cstring>
#include <strings.h>

// Built before every other static object of the program, so that their initialisers
// may start chains at it.
String String::EMPTY __attribute__((init_priority(101)));

namespace {

// Gives the signed form in which byte text is compared with cells, whatever the sign of the
// platform's plain char: 233 becomes -23, while ASCII stays as it is.
int toByteCell(int c)
{
    return static_cast<signed char>(c);
}

int upperCell(int cell)
{
    // Cells outside the byte range stay unchanged. Below, the mask turns -23 back into 233, as
    // toupper needs a non-negative byte value, so 233 and -23 end up as the same cell.
    if (cell < -128 || cell > 255) {
        return cell;
    }
    return toByteCell(std::toupper(cell & 0xFF));
}

// True when the cells of buffer from pos on hold the n bytes of text.
bool matchesAt(const StringBuffer& buffer, int pos, const char* text, int n)
{
    // Reads without a bounds check: callers make sure first that pos + n is within the length.
    // With n at 0 text is not touched and may be null.
    const int32_t* cells = buffer.cells();
    for (int i = 0; i < n; i++) {
        if (cells[pos + i] != toByteCell(text[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

String::String() : buffer_(new StringBuffer()), cText_(nullptr), tmp_(false), validity_(LiveTag) { }

String::String(const char* text)
    : buffer_(new StringBuffer()), cText_(nullptr), tmp_(false), validity_(LiveTag)
{
    buffer_->append(text);
}

String::String(const char* bytes, int n)
    : buffer_(new StringBuffer()), cText_(nullptr), tmp_(false), validity_(LiveTag)
{
    buffer_->append(bytes, n);
}

// A deep copy that starts with no cached text and is not a temporary, even when other is one, so
// String::free will not delete it.
String::String(const String& other)
    : Object(), buffer_(new StringBuffer(*other.buffer_)), cText_(nullptr), tmp_(false),
      validity_(LiveTag)
{
}

String::String(const StringBuffer& buffer)
    : buffer_(new StringBuffer(buffer)), cText_(nullptr), tmp_(false), validity_(LiveTag)
{
}

String::String(String* other) : buffer_(nullptr), cText_(nullptr), tmp_(false), validity_(LiveTag)
{
    if (!other || other == &EMPTY || !other->isValid()) {
        buffer_ = new StringBuffer();
        return;
    }
    buffer_ = other->buffer_;
    cText_.store(other->cText_.exchange(nullptr));
    other->buffer_ = new StringBuffer();
    delete other;
}

String::String(int n)
    : buffer_(new StringBuffer()), cText_(nullptr), tmp_(false), validity_(LiveTag)
{
    buffer_->append(n);
}

String::String(int64_t n)
    : buffer_(new StringBuffer()), cText_(nullptr), tmp_(false), validity_(LiveTag)
{
    buffer_->append(n);
}

// A second destruction reads the tag of an object whose type has ended; the sanitizer's
// type check would stop exactly the case the tag is there for.
__attribute__((no_sanitize("vptr"))) String::~String()
{
    if (validity_ != LiveTag) {
        Log* log = Log::ifConstructed();
        if (log) {
            log->log(1, "tried to free invalid String");
        }
        return;
    }
    delete buffer_;
    delete[] cText_.exchange(nullptr);
    // Through volatile: the compiler must not drop stores into an object that ends here,
    // they are what a second destruction sees.
    *static_cast<StringBuffer* volatile*>(&buffer_) = nullptr;
    *static_cast<volatile uint32_t*>(&validity_) = 0;
}

void String::dropCText() const
{
    delete[] cText_.exchange(nullptr);
    changed();
}

void String::changed() const { }

void String::assign(const String& other)
{
    if (this == &other) {
        return;
    }
    *buffer_ = *other.buffer_;
    dropCText();
}

void String::assign(const char* text)
{
    // text may be this string's own cached text: copy before dropping it.
    StringBuffer copy;
    copy.append(text);
    *buffer_ = copy;
    dropCText();
}

void String::take(String* tmp)
{
    if (!tmp || tmp == this || tmp == &EMPTY) {
        return;
    }
    StringBuffer* buffer = buffer_;
    buffer_ = tmp->buffer_;
    tmp->buffer_ = buffer;
    tmp->cText_.store(cText_.exchange(tmp->cText_.load()));
    changed();
    free(tmp);
}

void String::free(String* s)
{
    if (!s) {
        return;
    }
    // link() sets this mark on the temporaries it starts. The message logged below is such a
    // temporary, so when log() frees it, it is deleted here and does not recurse.
    if (s->tmp_) {
        delete s;
        return;
    }
    Log* log = Log::ifConstructed();
    if (log) {
        log->log(1, EMPTY + "String::free: non-tmp string:" + " <" + *s + ">");
    }
}

// Every link of a chain: on EMPTY the bytes go into a new temporary that starts the chain,
// else into *this.
template<typename AppendTo> String& String::link(AppendTo appendTo)
{
    // The string on the left is changed unless it is EMPTY: name + "log" extends name itself,
    // while EMPTY + "a" + 1 makes one temporary and appends "1" to it. That temporary must be
    // freed by whoever receives it, as Log::log(int, String&) does.
    String* target = this;
    if (this == &EMPTY) {
        target = new String();
        target->tmp_ = true;
    }
    appendTo(*target->buffer_);
    target->dropCText();
    return *target;
}

String& String::operator+(const char* text)
{
    return link([text](StringBuffer& b) { b.append(text); });
}

String& String::append(const char* bytes, int n)
{
    return link([bytes, n](StringBuffer& b) { b.append(bytes, n); });
}

String& String::operator+(const String& other)
{
    return link([&other](StringBuffer& b) { b.append(*other.buffer_); });
}

String& String::operator+(char c)
{
    return link([c](StringBuffer& b) { b.appendChar(c); });
}

String& String::operator+(int n)
{
    return link([n](StringBuffer& b) { b.append(n); });
}

String& String::operator+(int64_t n)
{
    return link([n](StringBuffer& b) { b.append(n); });
}

bool String::instanceOf(const char* className) const
{
    return className && (std::strcmp(className, "String") == 0 || Object::instanceOf(className));
}

String* String::toString() const
{
    return new String(*this);
}

int String::charAt(int i) const
{
    return buffer_->charAt(i);
}

void String::setCharAt(int i, int c)
{
    buffer_->setCharAt(i, c);
    dropCText();
}

bool String::equals(const char* text) const
{
    // Null is compared as the text "<null>", so it equals a string holding just that.
    if (!text) {
        text = "<null>";
    }
    int n = static_cast<int>(std::strlen(text));
    return n == buffer_->length() && matchesAt(*buffer_, 0, text, n);
}

bool String::equals(const String& other) const
{
    int n = buffer_->length();
    if (n != other.buffer_->length()) {
        return false;
    }
    return n == 0 ||
        std::memcmp(buffer_->cells(), other.buffer_->cells(), sizeof(int32_t) * n) == 0;
}

bool String::equalsIgnoreCase(const char* text) const
{
    if (!text) {
        text = "<null>";
    }
    int n = static_cast<int>(std::strlen(text));
    if (n != buffer_->length()) {
        return false;
    }
    const int32_t* cells = buffer_->cells();
    for (int i = 0; i < n; i++) {
        if (upperCell(cells[i]) != upperCell(toByteCell(text[i]))) {
            return false;
        }
    }
    return true;
}

int String::compareIgnoreCase(const char* text) const
{
    int r = strcasecmp(cText(), text ? text : "<null>");
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool String::startsWith(const char* text) const
{
    int n = text ? static_cast<int>(std::strlen(text)) : 0;
    return n <= buffer_->length() && matchesAt(*buffer_, 0, text, n);
}

bool String::endsWith(const char* text) const
{
    int n = text ? static_cast<int>(std::strlen(text)) : 0;
    int len = buffer_->length();
    return n <= len && matchesAt(*buffer_, len - n, text, n);
}

int String::indexOf(const char* text) const
{
    int len = buffer_->length();
    // An empty string gives -1 even for "", whereas a non-empty one finds "" at 0.
    if (len == 0 || !text) {
        return -1;
    }
    int n = static_cast<int>(std::strlen(text));
    for (int pos = 0; pos + n <= len; pos++) {
        if (matchesAt(*buffer_, pos, text, n)) {
            return pos;
        }
    }
    return -1;
}

int String::indexOf(int c) const
{
    // Byte values are looked up in signed form, so 233 finds a cell of -23; codes above 255 are
    // searched for unchanged.
    int cell = (c >= -128 && c <= 255) ? toByteCell(c) : c;
    const int32_t* cells = buffer_->cells();
    for (int i = 0; i < buffer_->length(); i++) {
        if (cells[i] == cell) {
            return i;
        }
    }
    return -1;
}

int String::lastIndexOf(const char* text) const
{
    if (!text) {
        return -1;
    }
    int n = static_cast<int>(std::strlen(text));
    // Starts at the last place text fits: "/" in "/a/b" is tried at 3, then found at 2. A text
    // longer than the string starts below 0 and gives -1.
    for (int pos = buffer_->length() - n; pos >= 0; pos--) {
        if (matchesAt(*buffer_, pos, text, n)) {
            return pos;
        }
    }
    return -1;
}

String* String::substring(int begin) const
{
    return substring(begin, buffer_->length());
}

String* String::substring(int begin, int end) const
{
    int len = buffer_->length();
    // begin may equal the length, which gives an empty string; Path::getName() relies on that for
    // "/", where it calls substring(1).
    if (begin < 0 || begin > end || end > len) {
        throw new Exception(EMPTY + "StringBuffer::substring:" + " beginIndex = " + begin +
            ", endIndex = " + end + ", len = " + len);
    }
    // A plain heap String owned by the caller: delete it or hand it to String(String*), as
    // String::free would only log it.
    String* s = new String();
    const int32_t* cells = buffer_->cells();
    for (int i = begin; i < end; i++) {
        s->buffer_->appendChar(cells[i]);
    }
    return s;
}

String* String::toUpperCase() const
{
    String* s = new String(*this);
    StringBuffer* b = s->buffer_;
    for (int i = 0; i < b->length(); i++) {
        // Writing to the buffer directly skips dropCText(), which works only because the fresh
        // copy has no cached text yet.
        b->setCharAt(i, upperCell(b->cells()[i]));
    }
    return s;
}

// Readers of one string may share it across threads (a job's settings are read by every
// worker of the job), so the first cText() of two at once publishes one copy, never two.
const char* String::cText() const
{
    char* text = cText_.load(std::memory_order_acquire);
    if (text)
        return text;
    char* fresh = new char[buffer_->length() + 1];
    buffer_->copyBytes(fresh);
    if (cText_.compare_exchange_strong(text, fresh, std::memory_order_acq_rel))
        return fresh;
    delete[] fresh;
    return text;
}
