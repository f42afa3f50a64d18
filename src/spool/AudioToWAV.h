// Converts a client's WAV, MP3 or Ogg Vorbis data to CD audio while it arrives: the
// bytes are piped through an external decoder (sox, mpg123, ogg123) and its raw
// output is collected; at the close the 44-byte WAV header is written in front.
//
// Calling order: for each piece of client data setInput, then read until it returns
// 0, appending each block to the track file; at the close finishInput, read until 0
// (appending), writeHeader, delete. The first block returned is 44 bytes longer than
// the decoder's output: room for the header. A converter belongs to one session and
// one thread; its decoders are child processes that the destructor stops.
#pragma once

#include <cstdint>
#include <cstdio>

class Process;
class UploadStream;

class AudioToWAV {
public:
    // The pump moves up to this many bytes at a time each way (a long track passes
    // through it hundreds of thousands of times).
    static constexpr int BufferBytes = 65536;
    static constexpr int HeaderBytes = 44;
    // The most client bytes held back while a converter looks for the stream's format.
    static constexpr int SniffBytes = 65536;

    // The converter for type "wav", "mp3" or "ogg" (case ignored), its decoder started
    // (an Ogg decoder starts once the stream's identification header has come); null
    // for any other type. Throws the configuration's access error ("soxPath does not
    // exist") and the process runner's start errors.
    static AudioToWAV* build(const char* type);
    // Stops decoders that still run (SIGTERM, then the process runner reaps them).
    virtual ~AudioToWAV();
    AudioToWAV(const AudioToWAV&) = delete;
    AudioToWAV& operator=(const AudioToWAV&) = delete;

    // The next piece of client data: the remaining bytes of in (null: none). The
    // stream must outlive the reads of this piece.
    void setInput(UploadStream* in);
    // Points *out at the converted bytes ready and returns their count; 0 when all
    // given input has been passed on (or, after finishInput, at the end). Throws new
    // Exception "unexpected end of inStream" (the client's data ended early),
    // "unexpected end of converter" (the decoder stopped before all data was passed
    // on; the rest of the piece is read and dropped).
    int read(const char** out);
    // No more client data will come.
    void finishInput();
    // Writes the WAV header for the bytes produced at offset 0 of track and flushes.
    void writeHeader(FILE* track) const;
    // Fills header (HeaderBytes) for a data size of total bytes of CD audio.
    static void makeHeader(unsigned char* header, uint32_t total);

    // Bytes the decoder produced so far (the WAV data size).
    int64_t getTotal() const { return total_; }
    // 0 input open, 1 input finished, 2 decoder's input closed, 3 decoder's output ended.
    int getState() const { return state_; }

protected:
    AudioToWAV();
    // Decides whether the decoder may start on the bytes held so far (finished: no more
    // will come). Ogg waits for its identification header; the others start at once.
    virtual bool readyToStart(const char* held, int length, bool finished);
    // Adds the decoder processes: start(first, last) with the tool chain. Called once.
    virtual void startDecoder() = 0;
    // Starts the chain first .. last (the same process for one tool; first's output
    // piped into last otherwise). Takes ownership of both.
    void start(Process* first, Process* last);
    // Starts the decoder when readyToStart agrees; true once it runs.
    bool tryStart();

private:
    // Refills the input buffer from the client; false when nothing could be read.
    bool refill(int limit);
    void closeDecoderInput();
    // Reads what waits in a decoder's error pipe fd, logging its first line; false
    // once that pipe has ended. logDecoderErrors does so for every decoder.
    bool readDecoderErrors(int fd);
    void logDecoderErrors();

    UploadStream* in_;
    Process* first_;
    Process* last_;
    bool started_;
    int decoderIn_; // our end of the first decoder's standard input, -1 closed
    bool inputBroken_; // the decoder no longer takes input
    int inPos_, inFill_;
    int outFill_;
    int64_t total_;
    int state_;
    char* inBuf_; // SniffBytes: room to hold bytes back before the start
    int errorLines_; // decoder error lines logged
    bool errorEnded_[2]; // the error pipe of the first and of the last decoder ended
    char outBuf_[BufferBytes];
};

// The converters by track type; they differ only in the decoder they start.
class WAVToWAV : public AudioToWAV {
public:
    // Starts sox with the tool path of soxPath.
    WAVToWAV();

protected:
    void startDecoder() override;
};

class MP3ToWAV : public AudioToWAV {
public:
    // Starts mpg123 with the tool path of mpg123Path.
    MP3ToWAV();

protected:
    void startDecoder() override;
};

// ogg123 does not resample: a stream that is not 44.1 kHz stereo goes on through sox.
class OggToWAV : public AudioToWAV {
public:
    OggToWAV();

protected:
    bool readyToStart(const char* held, int length, bool finished) override;
    void startDecoder() override;

private:
    int channels_;
    int sampleRate_;
};
