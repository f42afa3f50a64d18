// Where the bytes of an upload come from: the client's connection, a file, a buffer.
#pragma once

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to n bytes into out: the count, 0 at the end of the input, -1 on an
    // error (which counts as the end).
    virtual int read(char* out, int n) = 0;
};

// A ByteSource over a C stream (not owned).
class FileByteSource : public ByteSource {
public:
    explicit FileByteSource(void* stream) : stream_(stream) { }
    int read(char* out, int n) override;

private:
    void* stream_;
};
