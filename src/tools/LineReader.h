// Splits the output of a child process into lines, with an optional time-out.
//
// A line ends at "\n", "\r" or a backspace (0x08), or when 4096 bytes without an
// end have arrived (a longer line comes in pieces of 4096 bytes). "\r" directly
// followed by "\n" is one end, also when the two arrive in separate reads. A run
// of backspaces ends the line and then erases that many characters of it; the
// rest is kept and the next line continues from there (progress counters that
// rewrite themselves: "50%", three backspaces, "51%\n" gives "50%" and "51%").
#pragma once

class LineReader {
public:
    static constexpr int BufferSize = 4096;

    // Reads fd, which stays the caller's (it is not closed here).
    explicit LineReader(int fd);
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line, NUL-terminated, valid until the next call; null at the end of
    // the input. *length (when given) receives its byte count (the line may hold NUL
    // bytes of its own). With timeoutSeconds > 0, throws new Exception "timeout" when
    // no byte arrives for that long while a line is incomplete; 0 waits for ever.
    // A read error counts as the end of the input.
    const char* next(int timeoutSeconds, int* length = nullptr);

    // True when next() would return without reading: a whole line (or a full buffer, or
    // the rest after the end of the input) is buffered. A caller that waits on the
    // descriptor beside others asks this first, as the descriptor shows nothing of it.
    bool hasLine() const;

    // True once the input has ended (further calls only return buffered lines).
    bool atEnd() const { return eof_; }

    // While fd (not owned) is not -1, a wait for input also ends when fd becomes
    // readable: next() then returns null with stopped() true, the buffered text kept.
    void setStopFd(int fd) { stopFd_ = fd; }
    // The last next() ended because the stop descriptor became readable.
    bool stopped() const { return stopped_; }

private:
    // Waits for input (timeoutSeconds 0: without limit); false on time-out or when
    // the stop descriptor became readable (stopped_ then set).
    bool waitForData(int timeoutSeconds);

    int fd_;
    int stopFd_ = -1;
    bool stopped_ = false;
    char input_[BufferSize];
    int fill_ = 0;
    bool eof_ = false;
    // The last line ended with "\r" at the end of the buffer: a "\n" that comes
    // first in the next read belongs to it.
    bool skipNewline_ = false;
    char line_[BufferSize + 1];
    int lineLength_ = 0;
};
