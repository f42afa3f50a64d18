// The audio converter: a pump between the client's bytes, the decoder and the track.
#include "spool/AudioToWAV.h"

#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/SystemHelpers.h"
#include "spool/OggInfo.h"
#include "spool/UploadStream.h"
#include "tools/Process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

namespace {

const int CDRate = 44100;
const int CDChannels = 2;
// 44100 samples a second times 2 channels times 2 bytes.
const int CDBytesPerSecond = 176400;
// At most this many error lines of the decoders are logged per track.
const int MaxErrorLines = 20;

// The low byte goes first whatever the machine's own byte order: 44100 is 0xAC44 and is stored as
// 44 AC.
void putLE16(unsigned char* p, uint32_t v)
{
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
}

void putLE32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (v >> (8 * i)) & 0xFF;
}

// Writes to a pipe without blocking and without SIGPIPE: the count, 0 when full,
// -1 when the reader has gone.
int writeNoSignal(int fd, const char* bytes, int count)
{
    int n = writeNoSigpipe(fd, bytes, count);
    if (n >= 0)
        return n;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
}

Process* newTool(const char* item)
{
    String path = Config::instance().getActiveValue(item);
    return new Process(path.cText());
}

// The raw output of the decoders: 16-bit signed little-endian samples.
void addRawFormat(Process* p, int rate, int channels)
{
    p->addArg("-t");
    p->addArg(".raw");
    p->addArg("-r");
    p->addArg("%d", rate);
    // "-b 16 -e signed-integer" is today's spelling of the old "-w"; "-b 16" alone
    // would keep the unsigned encoding of an 8-bit input.
    p->addArg("-b");
    p->addArg("16");
    p->addArg("-e");
    p->addArg("signed-integer");
    p->addArg("-c");
    p->addArg("%d", channels);
}

} // namespace

AudioToWAV* AudioToWAV::build(const char* type)
{
    if (!type)
        return nullptr;
    if (strcasecmp(type, "wav") == 0)
        return new WAVToWAV();
    if (strcasecmp(type, "mp3") == 0)
        return new MP3ToWAV();
    if (strcasecmp(type, "ogg") == 0)
        return new OggToWAV();
    return nullptr;
}

// outFill_ starts at 44, so the first block opens with zero bytes that writeHeader later
// overwrites, while total_ starts at 0 because they are not audio. The decoder cannot be started
// here: startDecoder is still pure virtual during this constructor, so derived classes call
// tryStart themselves.
AudioToWAV::AudioToWAV()
    : in_(nullptr), first_(nullptr), last_(nullptr), started_(false), decoderIn_(-1),
      inputBroken_(false), inPos_(0), inFill_(0), outFill_(HeaderBytes), total_(0), state_(0),
      inBuf_(new char[SniffBytes]), errorLines_(0)
{
    errorEnded_[0] = errorEnded_[1] = false;
    memset(outBuf_, 0, sizeof outBuf_);
}

AudioToWAV::~AudioToWAV()
{
    closeDecoderInput();
    // The last decoder first, so that a first one writing into the pipe between them
    // is not left waiting.
    if (last_ && last_ != first_) {
        if (last_->isRunning())
            last_->terminate();
        delete last_;
    }
    if (first_) {
        if (first_->isRunning())
            first_->terminate();
        delete first_;
    }
    delete[] inBuf_;
}

// Owns both processes from the moment it is called. If the pipe fails they are deleted here; after
// that they sit in first_ and last_, and the base destructor deletes them, even when the exception
// leaves a derived class's constructor.
void AudioToWAV::start(Process* first, Process* last)
{
    int fds[2];
    // O_CLOEXEC keeps the write end out of the child processes. A decoder that inherited it would
    // never see the end of its own input.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        if (last != first)
            delete last;
        delete first;
        throw new Exception("outPipe failed");
    }
    first_ = first;
    last_ = last;
    try {
        first_->setInput(fds[0]);
        close(fds[0]);
        // Marks the read end as closed, so the catch block does not close the number twice.
        fds[0] = -1;
        first_->logCommandLine();
        first_->start(nullptr, true);
        if (last_ != first_) {
            // The second tool reads the first one's output directly; the pump only feeds first_
            // and collects from last_.
            last_->setInput(first_->getOutputFd());
            last_->logCommandLine();
            last_->start(nullptr, true);
        }
    } catch (Exception*) {
        if (fds[0] >= 0)
            close(fds[0]);
        close(fds[1]);
        throw;
    }
    decoderIn_ = fds[1];
    // One thread both feeds and empties the decoder. A blocking write into a full pipe could wait
    // for ever on a decoder that is itself waiting for its output to be read.
    fcntl(decoderIn_, F_SETFL, fcntl(decoderIn_, F_GETFL) | O_NONBLOCK);
    started_ = true;
}

bool AudioToWAV::readyToStart(const char*, int, bool)
{
    return true;
}

bool AudioToWAV::tryStart()
{
    if (started_)
        return true;
    bool finished = state_ >= 1 && (!in_ || in_->remaining() == 0);
    // A full buffer counts as finished too: no more can be held back, so the converter has to
    // start on what it has.
    if (!readyToStart(inBuf_ + inPos_, inFill_ - inPos_, finished || inFill_ >= SniffBytes))
        return false;
    startDecoder();
    return true;
}

void AudioToWAV::setInput(UploadStream* in)
{
    in_ = in;
}

void AudioToWAV::finishInput()
{
    // Only the open state moves on, so a repeated call cannot set a later state back.
    if (state_ == 0)
        state_ = 1;
}

void AudioToWAV::closeDecoderInput()
{
    if (decoderIn_ >= 0) {
        close(decoderIn_);
        decoderIn_ = -1;
    }
}

bool AudioToWAV::refill(int limit)
{
    // The buffer is rewound only once its bytes are all written. limit is the level to fill up to,
    // not a count: with 1000 bytes held and a limit of 65536, at most 64536 are read.
    if (inPos_ >= inFill_)
        inPos_ = inFill_ = 0;
    int want = limit - inFill_;
    if (in_ && want > in_->remaining())
        want = static_cast<int>(in_->remaining());
    if (want <= 0 || !in_)
        return false;
    int got = in_->readFully(inBuf_ + inFill_, want);
    // want is above 0 and within what the stream still announces, so getting nothing means the
    // client's data stopped early.
    if (got <= 0)
        throw new Exception("unexpected end of inStream");
    inFill_ += got;
    return true;
}

int AudioToWAV::read(const char** out)
{
    *out = outBuf_;
    // Before the decoder runs, hold the client's bytes back until it may start.
    while (!started_) {
        int64_t remaining = in_ ? in_->remaining() : 0;
        if (remaining > 0 && inFill_ < SniffBytes)
            refill(SniffBytes);
        if (tryStart())
            break;
        // The piece is used up and more may come, so the bytes stay in inBuf_ for the next call.
        // After finishInput, tryStart sees finished and the decoder starts anyway.
        if (remaining == 0 && state_ == 0)
            return 0;
    }

    // Each round waits if needed, takes decoder output, then refills and feeds the input. It
    // returns on a full block, with 0 when an open input's piece is used up, or with the rest once
    // the decoder has ended. Bytes left in either buffer at a 0 during open input wait for the
    // next call.
    for (;;) {
        int64_t remaining = in_ ? in_->remaining() : 0;
        bool haveInput = inPos_ < inFill_;
        bool canWrite = haveInput && decoderIn_ >= 0 && !inputBroken_;
        // Wait for the decoder when there is something to give it, or when its output
        // is all that can move; otherwise the client's bytes (or the caller) come first.
        bool wait = state_ < 3 && (canWrite || state_ == 2 || haveInput);
        if (wait) {
            // Four is the most there can be: the output, the input and the error pipes of two
            // tools.
            struct pollfd p[4];
            int n = 0;
            p[n++] = {last_->getOutputFd(), POLLIN, 0};
            if (canWrite)
                p[n++] = {decoderIn_, POLLOUT, 0};
            // A decoder that fills its error pipe would stop until someone reads it.
            int errors = n;
            int which[2];
            Process* tools[2] = {first_, last_ != first_ ? last_ : nullptr};
            for (int t = 0; t < 2; t++)
                if (tools[t] && !errorEnded_[t] && tools[t]->getErrorFd() >= 0) {
                    // Remembers which tool an error entry belongs to, as a skipped tool shifts the
                    // positions.
                    which[n - errors] = t;
                    p[n++] = {tools[t]->getErrorFd(), POLLIN, 0};
                }
            int r;
            do
                r = poll(p, n, -1);
            while (r < 0 && errno == EINTR);
            for (int i = errors; r > 0 && i < n; i++)
                if (p[i].revents && !readDecoderErrors(p[i].fd))
                    errorEnded_[which[i - errors]] = true;
        }

        if (state_ < 3) {
            // A full outBuf_ is handed out before the next round, so there is room for at least
            // one byte and 0 can stand for the end of the output. A negative result leaves
            // everything as it is for the next round.
            int n = last_->readOutput(outBuf_ + outFill_, BufferBytes - outFill_);
            if (n == 0) {
                state_ = 3;
            } else if (n > 0) {
                outFill_ += n;
                total_ += n;
            }
        }

        if (state_ == 3) {
            remaining = in_ ? in_->remaining() : 0;
            if (remaining == 0 && inPos_ >= inFill_) {
                int n = outFill_;
                // Emptied so that the next call comes back here and returns 0, the caller's sign
                // of the end.
                outFill_ = 0;
                return n;
            }
            logDecoderErrors();
            if (in_)
                in_->drain();
            throw new Exception("unexpected end of converter");
        }

        if (outFill_ == BufferBytes) {
            outFill_ = 0;
            return BufferBytes;
        }

        remaining = in_ ? in_->remaining() : 0;
        if (remaining == 0) {
            if (state_ == 0)
                return 0;
            // The input is closed only after the held bytes are written. The decoder then sees the
            // end of its data and puts out what it still has.
            if (state_ == 1 && inPos_ >= inFill_) {
                closeDecoderInput();
                state_ = 2;
            }
        }

        if (inPos_ >= inFill_ && remaining > 0)
            refill(BufferBytes);

        if (decoderIn_ >= 0 && !inputBroken_ && inPos_ < inFill_) {
            int n = writeNoSignal(decoderIn_, inBuf_ + inPos_, inFill_ - inPos_);
            // Unwritten bytes now stay in inBuf_, so the loop goes on collecting output until it
            // ends and then reports the failure in state 3.
            if (n < 0)
                inputBroken_ = true;
            else
                inPos_ += n;
        }
    }
}

bool AudioToWAV::readDecoderErrors(int fd)
{
    char text[BufferBytes];
    int flags = fcntl(fd, F_GETFL);
    // logDecoderErrors reads without polling first, so a blocking pipe with nothing in it would
    // stop the session here.
    if (!(flags & O_NONBLOCK))
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    ssize_t n;
    do
        n = ::read(fd, text, sizeof text - 1);
    while (n < 0 && errno == EINTR);
    // Nothing waiting at the moment is not the end: the pipe stays in use.
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0)
        return false;
    // One line of each burst is enough to tell what the decoder complained about.
    text[n] = 0;
    text[strcspn(text, "\r\n")] = 0;
    // Past the limit the text is still read and dropped, because the pipe has to be kept empty.
    // Both decoders share the count.
    if (errorLines_++ < MaxErrorLines)
        Log::instance().log(3, String::EMPTY + "AudioToWAV: decoder: " + text);
    return true;
}

void AudioToWAV::logDecoderErrors()
{
    Process* tools[2] = {first_, last_ != first_ ? last_ : nullptr};
    for (int t = 0; t < 2; t++)
        if (tools[t] && !errorEnded_[t] && tools[t]->getErrorFd() >= 0)
            readDecoderErrors(tools[t]->getErrorFd());
}

void AudioToWAV::makeHeader(unsigned char* h, uint32_t total)
{
    memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own 8 bytes: 44 - 8 = 36 header bytes plus the data. One second
    // of audio gives 176436.
    putLE32(h + 4, total + 36);
    memcpy(h + 8, "WAVE", 4);
    memcpy(h + 12, "fmt ", 4);
    putLE32(h + 16, 16);
    putLE16(h + 20, 1);
    putLE16(h + 22, CDChannels);
    putLE32(h + 24, CDRate);
    putLE32(h + 28, CDBytesPerSecond);
    // Bytes per sample frame: 2 channels of 16 bits.
    putLE16(h + 32, 4);
    putLE16(h + 34, 16);
    memcpy(h + 36, "data", 4);
    putLE32(h + 40, total);
}

void AudioToWAV::writeHeader(FILE* track) const
{
    unsigned char header[HeaderBytes];
    makeHeader(header, static_cast<uint32_t>(total_));
    // To be called after the last read, when total_ is final, and after the last append: it leaves
    // the file position at 44, where a further write would overwrite audio.
    fseek(track, 0, SEEK_SET);
    fwrite(header, 1, sizeof header, track);
    fflush(track);
}

WAVToWAV::WAVToWAV()
{
    // The base readyToStart agrees without any bytes, so sox is started right here. The call
    // reaches WAVToWAV::startDecoder because the object already has this type in its own
    // constructor.
    tryStart();
}

void WAVToWAV::startDecoder()
{
    std::unique_ptr<Process> sox(newTool("soxPath"));
    sox->addArg("-t");
    sox->addArg(".wav");
    // The first "-" is standard input, read as WAV; the options after it describe the raw output,
    // and the last "-" is standard output.
    sox->addArg("-");
    addRawFormat(sox.get(), CDRate, CDChannels);
    sox->addArg("-");
    Process* only = sox.release();
    start(only, only);
}

MP3ToWAV::MP3ToWAV()
{
    tryStart();
}

void MP3ToWAV::startDecoder()
{
    std::unique_ptr<Process> mpg123(newTool("mpg123Path"));
    mpg123->addArg("-q");
    // The fixed rate and --stereo make mpg123 itself deliver CD audio whatever the file holds, so
    // no sox follows.
    mpg123->addArg("-r");
    mpg123->addArg("44100");
    mpg123->addArg("-s");
    mpg123->addArg("--stereo");
    mpg123->addArg("-");
    Process* only = mpg123.release();
    start(only, only);
}

// Zeros mean that no identification header has been read.
OggToWAV::OggToWAV() : channels_(0), sampleRate_(0) { }

bool OggToWAV::readyToStart(const char* held, int length, bool finished)
{
    if (length > 0) {
        // Each call parses the held bytes again from their start. The const_cast does no harm, as
        // the stream is opened for reading only.
        FILE* f = fmemopen(const_cast<char*>(held), length, "rb");
        if (f) {
            try {
                OggInfo info = OggInfo::readIdentification(f);
                channels_ = info.channels;
                sampleRate_ = info.sampleRate;
                fclose(f);
                return true;
            } catch (Exception* e) {
                // A header that cannot be read yet is normal while few bytes have come, so the
                // exception is dropped and the answer is to wait.
                delete e;
            }
            fclose(f);
        }
    }
    // Without a header the decoder starts only when no more can be held or will come; channels_
    // and sampleRate_ then stay 0.
    return finished;
}

void OggToWAV::startDecoder()
{
    std::unique_ptr<Process> ogg123(newTool("ogg123Path"));
    ogg123->addArg("-d");
    ogg123->addArg("raw");
    ogg123->addArg("-f");
    ogg123->addArg("-");
    ogg123->addArg("-q");
    ogg123->addArg("-");
    bool cdAudio = channels_ == CDChannels && sampleRate_ == CDRate;
    // CD audio needs no conversion, and with an unknown format sox could not be told what it gets,
    // so ogg123 runs alone. A 48000 Hz mono stream takes the path below.
    if (cdAudio || channels_ <= 0 || sampleRate_ <= 0) {
        Process* only = ogg123.release();
        start(only, only);
        return;
    }
    Log::instance().log(3,
        String::EMPTY + "OggToWAV: " + sampleRate_ + " Hz, " + channels_ +
            " channels: converted to CD audio");
    std::unique_ptr<Process> sox(newTool("soxPath"));
    // Raw data carries no header, so sox must be told the stream's own rate and channels for its
    // input, then the CD's for its output.
    addRawFormat(sox.get(), sampleRate_, channels_);
    sox->addArg("-");
    addRawFormat(sox.get(), CDRate, CDChannels);
    sox->addArg("-");
    // The pointers are released only here, so an exception while arguments are added still frees
    // both processes.
    start(ogg123.release(), sox.release());
}
