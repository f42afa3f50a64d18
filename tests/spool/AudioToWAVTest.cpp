// Tests of the audio converter with the real decoders: stored tracks are CD audio with
// the right header, in one piece or several, and bad input ends cleanly.
#include "spool/AudioToWAV.h"

#include "AudioFiles.h"
#include "SpoolSandbox.h"
#include "foundation/Exception.h"
#include "spool/ByteSource.h"
#include "spool/UploadStream.h"
#include "SpoolTestHelpers.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <memory>
#include <chrono>
#include <signal.h>

namespace {

using spooltest::StringSource;

// Both helpers work in the sandbox that SetUp creates. When a tool is missing, the skip leaves
// SetUp before box_ is set, and gtest then does not run the test body.
class AudioToWAVTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool :
            {"/usr/bin/sox", "/usr/bin/mpg123", "/usr/bin/ogg123", "/usr/bin/oggenc"})
            if (!audio::haveTool(tool))
                GTEST_SKIP() << tool << " is not installed";
        box_.reset(new SpoolSandbox());
        // A decoder may exit while its input pipe is still being written; ignored, SIGPIPE becomes
        // a failed write instead of ending the test process.
        signal(SIGPIPE, SIG_IGN);
    }

    // Converts the bytes in pieces of the given sizes (the rest in the last) into a
    // track as the session does; the track's bytes.
    std::string convert(const char* type, const std::string& bytes, std::vector<size_t> pieces = {})
    {
        std::unique_ptr<AudioToWAV> c(AudioToWAV::build(type));
        EXPECT_NE(nullptr, c.get());
        std::string track;
        size_t at = 0;
        // The full size goes in as the last piece, and the min below cuts it to what is left:
        // 352844 bytes with pieces 1, 43, 5000 and 100000 leave 247800.
        pieces.push_back(bytes.size());
        for (size_t piece : pieces) {
            size_t n = std::min(piece, bytes.size() - at);
            StringSource source(bytes.substr(at, n));
            UploadStream in(source, static_cast<int64_t>(n));
            c->setInput(&in);
            const char* out;
            int k;
            while ((k = c->read(&out)) > 0)
                track.append(out, k);
            // The converter holds a pointer to in, which dies at the end of this pass, so it is
            // detached first.
            c->setInput(nullptr);
            at += n;
        }
        // Decoders can hold back output until their input ends, so a second drain follows.
        c->finishInput();
        const char* out;
        int k;
        while ((k = c->read(&out)) > 0)
            track.append(out, k);
        std::string path = box_->path("track.wav");
        audio::writeFile(path, track);
        // Mode r+ keeps the samples, so the header is rewritten in place over the first 44 bytes
        // that read() delivered.
        FILE* f = fopen(path.c_str(), "r+");
        c->writeHeader(f);
        fclose(f);
        EXPECT_EQ(static_cast<int64_t>(track.size() - 44), c->getTotal());
        return audio::readFile(path);
    }

    // The file names carry only the rate, so a second call with the same rate overwrites the first
    // call's files.
    std::string oggOf(int rate, int channels)
    {
        std::string wav = box_->path("in" + std::to_string(rate) + ".wav");
        std::string ogg = box_->path("in" + std::to_string(rate) + ".ogg");
        audio::writeFile(wav, audio::toneWAV(rate, channels, 3.0));
        EXPECT_EQ(0, audio::run({"/usr/bin/oggenc", "-Q", "-o", ogg, wav}));
        return audio::readFile(ogg);
    }

    std::unique_ptr<SpoolSandbox> box_;
};

} // namespace

TEST_F(AudioToWAVTest, TenSecondsOfCDAudioKeepTheirSamples)
{
    std::string wav = audio::toneWAV(44100, 2, 10.0);
    std::string track = convert("wav", wav);
    ASSERT_EQ(44u + 1764000u, track.size());
    audio::expectCDTrack(track, "10 s");
    // 10 s x 44100 frames x 4 bytes is 1764000 bytes of samples; the RIFF size adds 36, the
    // 44-byte header less its first 8 bytes.
    EXPECT_EQ(1764036u, audio::le32(track, 4));
    EXPECT_EQ(1764000u, audio::le32(track, 40));
    EXPECT_TRUE(track.compare(44, std::string::npos, wav, 44, std::string::npos) == 0);
}

TEST_F(AudioToWAVTest, SeveralPiecesGoThroughOneDecoder)
{
    std::string wav = audio::toneWAV(44100, 2, 2.0);
    // The first two pieces split the 44-byte WAV header, so the decoder must see all pieces as one
    // stream.
    std::string track = convert("WAV", wav, {1, 43, 5000, 100000});
    audio::expectCDTrack(track, "pieces");
    EXPECT_TRUE(track.compare(44, std::string::npos, wav, 44, std::string::npos) == 0);
}

TEST_F(AudioToWAVTest, EveryTypeBecomesCDAudio)
{
    struct Case {
        const char* label;
        const char* type;
        std::string bytes;
        double seconds;
    } cases[] = {
        {"mp3 fixture", "mp3", audio::readFile(PYX_FIXTURES "/tone.mp3"), 3.0},
        {"ogg fixture", "ogg", audio::readFile(PYX_FIXTURES "/tone.ogg"), 3.0},
        {"ogg 22.05 kHz mono", "ogg", oggOf(22050, 1), 3.0},
        {"ogg 48 kHz stereo", "ogg", oggOf(48000, 2), 3.0},
        {"wav 22.05 kHz mono", "wav", audio::toneWAV(22050, 1, 3.0), 3.0},
    };
    for (const Case& c : cases) {
        std::string track = convert(c.type, c.bytes, {700});
        audio::expectCDTrack(track, c.label);
        // CD audio takes 44100 x 4 = 176400 bytes per second, so 3 s is 529200. The tolerance is a
        // hundredth of a second, 1764 bytes, whatever the length.
        EXPECT_NEAR(c.seconds * 176400, static_cast<double>(track.size() - 44), 176400 * 0.01)
            << c.label;
    }
}

TEST_F(AudioToWAVTest, ClientDataEndingEarly)
{
    std::string wav = audio::toneWAV(44100, 2, 3.0);
    std::unique_ptr<AudioToWAV> c(AudioToWAV::build("wav"));
    StringSource source(wav.substr(0, 500 * 1024));
    // The stream announces 1048576 bytes but the source holds 512000, so it runs dry in the middle
    // of a piece.
    UploadStream in(source, 1 << 20);
    c->setInput(&in);
    const char* out;
    EXPECT_EQ("unexpected end of inStream", thrown([&] {
        while (c->read(&out) > 0) {
        }
    }));
}

TEST_F(AudioToWAVTest, DecoderThatGivesUpDropsTheRestOfThePiece)
{
    std::string garbage(300000, 'g');
    std::unique_ptr<AudioToWAV> c(AudioToWAV::build("wav"));
    // The bytes after the garbage stand for the next command on the same connection. The failed
    // conversion must consume exactly the 300000 announced bytes, or that command would be lost or
    // read from the wrong place.
    StringSource source(garbage + "noop\n");
    UploadStream in(source, static_cast<int64_t>(garbage.size()));
    c->setInput(&in);
    const char* out;
    EXPECT_EQ("unexpected end of converter", thrown([&] {
        while (c->read(&out) > 0) {
        }
    }));
    EXPECT_EQ(0, in.remaining());
    EXPECT_EQ(garbage.size(), source.pos_);
}

TEST_F(AudioToWAVTest, NoDecoderOutlivesItsConverter)
{
    int before = audio::childCount();
    {
        std::unique_ptr<AudioToWAV> a(AudioToWAV::build("wav"));
        std::unique_ptr<AudioToWAV> b(AudioToWAV::build("mp3"));
        std::unique_ptr<AudioToWAV> o(AudioToWAV::build("ogg"));
        StringSource source(oggOf(22050, 1));
        UploadStream in(source, 4096);
        o->setInput(&in);
        const char* out;
        o->read(&out); // starts ogg123 and sox
        EXPECT_GE(audio::childCount(), before + 3);
    }
    // An exited child stays in /proc until it is waited for, so equal counts mean the destructors
    // also reaped their decoders.
    EXPECT_EQ(before, audio::childCount());
    EXPECT_EQ(nullptr, AudioToWAV::build("dir"));
}

TEST(AudioToWAVDecoderTest, DecoderThatFloodsItsErrorPipeDoesNotStopThePump)
{
    SpoolSandbox box;
    // A "sox" that writes 300 KB of warnings before it passes its input through.
    std::string script = box.path("noisy-sox");
    // 300000 bytes are more than a Linux pipe holds by default. Unless the converter drains the
    // error pipe while pumping, the script blocks there and never reaches cat, which reads the
    // input.
    audio::writeFile(
        script, "#!/bin/sh\nyes 'sox WARN something odd' | head -c 300000 >&2\nexec cat\n");
    chmod(script.c_str(), 0755);
    box.write("etc/config", box.read("etc/config") + "soxPath " + script + "\n");
    Config::load(String(box.path("etc/config").c_str()));
    std::string bytes(200000, 's');
    std::unique_ptr<AudioToWAV> c(AudioToWAV::build("wav"));
    StringSource source(bytes);
    UploadStream in(source, static_cast<int64_t>(bytes.size()));
    c->setInput(&in);
    size_t total = 0;
    const char* out;
    int k;
    auto begin = std::chrono::steady_clock::now();
    while ((k = c->read(&out)) > 0)
        total += k;
    c->setInput(nullptr);
    c->finishInput();
    while ((k = c->read(&out)) > 0)
        total += k;
    // cat changes nothing, so the total is the 44 header bytes plus the 200000 sent.
    EXPECT_EQ(44 + bytes.size(), total);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
}
