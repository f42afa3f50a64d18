// An in-memory byte stream for the request reader: the bytes in a memory file, read
// through the server's own InputStream.
#pragma once

#include "net/InputStream.h"

#include <string>
#include <sys/mman.h>
#include <unistd.h>

class MemoryStream {
public:
    explicit MemoryStream(const std::string& bytes) : fd_(memfd_create("request", 0))
    {
        size_t done = 0;
        while (fd_ >= 0 && done < bytes.size()) {
            ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        lseek(fd_, 0, SEEK_SET);
        in_ = new InputStream(fd_);
    }
    ~MemoryStream()
    {
        delete in_;
        close(fd_);
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    InputStream& in() { return *in_; }
    // The bytes not consumed by the reader.
    std::string rest()
    {
        std::string text;
        for (int c; (c = in_->read()) >= 0;)
            text += char(c);
        return text;
    }

private:
    int fd_;
    InputStream* in_;
};
