// Tests of the WAV, MP3 and Ogg Vorbis header readers over small files.
#include "spool/MP3Info.h"
#include "spool/OggInfo.h"
#include "spool/WAVInfo.h"

#include "AudioFiles.h"
#include "foundation/Exception.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ftw.h>

namespace {

// Byte strings built by hand are written into a temporary directory, and the readers are run over
// them to check either the returned fields or the text of the exception. The table tests share one
// pattern: the error text of a row is compared first, and a row that expects an error stops there,
// so its zero fields mean nothing. SetUp makes the directory that file() writes into, and TearDown
// deletes it with its contents. The last test leaves the built bytes aside and reads two encoded
// fixtures.
class HeaderReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/pyxheaders-XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    void TearDown() override
    {
        // FTW_DEPTH visits the contents before the directory itself, because remove() fails on a
        // directory that is not empty. FTW_PHYS keeps the walk from following symbolic links, and
        // 8 limits the descriptors it holds open.
        nftw(
            dir_.c_str(),
            [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 8,
            FTW_DEPTH | FTW_PHYS);
    }
    std::string file(const std::string& bytes)
    {
        // The running number gives a new path per call, so the cases of one test do not overwrite
        // each other's files.
        std::string path = dir_ + "/f" + std::to_string(count_++);
        audio::writeFile(path, bytes);
        return path;
    }
    std::string dir_;
    int count_ = 0;
};

// Builds the 27 bytes of a page header and then the body. The last 13 header bytes are filler
// where serial number, sequence, checksum and segment count belong, so these pages suit a reader
// that checks none of those.
std::string oggPage(int type, uint64_t granule, const std::string& body)
{
    std::string p("OggS", 4);
    p += '\0';
    p += static_cast<char>(type);
    // The granule goes out low byte first: 441000 is 0x06BAA8 and becomes A8 BA 06 followed by
    // five zero bytes.
    for (int i = 0; i < 8; i++)
        p += static_cast<char>((granule >> (8 * i)) & 0xFF);
    p += std::string(13, '\x07') + body;
    return p;
}

// Gives 26 bytes: seven of type and name, four of version, one of channels, four of rate and ten
// of filler. Other version numbers can be passed in to provoke the version error.
std::string identification(uint32_t version, int channels, uint32_t rate)
{
    std::string h = "\x01vorbis";
    audio::put32(h, version);
    h += static_cast<char>(channels);
    audio::put32(h, rate);
    return h + std::string(10, '\x09');
}

} // namespace

TEST_F(HeaderReaderTest, WAVHeaders)
{
    // Block align follows from channels times bits divided by 8, so 16 bit stereo gives 4 and 16
    // bit mono gives 2. The short row keeps 43 bytes, one less than the 44 of a plain WAV header.
    struct Case {
        const char* label;
        std::string bytes;
        const char* error;
        int channels, rate, blockAlign, dataSize;
        bool cdAudio;
    } cases[] = {
        {"CD audio", audio::wavHeader(1, 2, 44100, 16, 1764000), "", 2, 44100, 4, 1764000, true},
        {"48 kHz", audio::wavHeader(1, 2, 48000, 16, 100), "", 2, 48000, 4, 100, false},
        {"mono", audio::wavHeader(1, 1, 44100, 16, 100), "", 1, 44100, 2, 100, false},
        {"8 bit", audio::wavHeader(1, 2, 44100, 8, 100), "", 2, 44100, 2, 100, false},
        {"float", audio::wavHeader(3, 2, 44100, 32, 100), "has an invalid format", 0, 0, 0, 0,
            false},
        {"short", audio::wavHeader(1, 2, 44100, 16, 100).substr(0, 43), "is not a WAV", 0, 0, 0, 0,
            false},
        {"no RIFF", "RIFX" + audio::wavHeader(1, 2, 44100, 16, 100).substr(4), "is not a WAV", 0, 0,
            0, 0, false},
        {"no WAVE", audio::wavHeader(1, 2, 44100, 16, 100).replace(8, 4, "AVI "), "is not a WAV", 0,
            0, 0, 0, false},
    };
    for (const Case& c : cases) {
        std::string path = file(c.bytes);
        WAVInfo info;
        std::string m = thrown([&] { info = WAVInfo::readWAVInfo(path.c_str()); });
        EXPECT_EQ(c.error, m) << c.label;
        if (*c.error)
            continue;
        EXPECT_EQ(c.channels, info.channels) << c.label;
        EXPECT_EQ(c.rate, info.sampleRate) << c.label;
        EXPECT_EQ(c.blockAlign, info.blockAlign) << c.label;
        EXPECT_EQ(c.dataSize, info.dataSize) << c.label;
        EXPECT_EQ(c.cdAudio, info.isCDAudio()) << c.label;
    }
    // 1764000 data bytes at 44100 * 4 = 176400 bytes per second make 10 seconds.
    EXPECT_EQ(10,
        WAVInfo::readWAVInfo(file(audio::wavHeader(1, 2, 44100, 16, 1764000)).c_str())
            .lengthSeconds());
    std::string missing = dir_ + "/missing.wav";
    EXPECT_EQ("Cannot open " + missing, thrown([&] { WAVInfo::readWAVInfo(missing.c_str()); }));
}

TEST_F(HeaderReaderTest, MP3FrameHeaders)
{
    // Rows with zero bytes pass an explicit length, as a plain literal would end at the first
    // zero. In 0x90 the high four bits are bit rate index 9, 128 kbit/s here, and the next two are
    // rate index 0, 44100 Hz. The free format is expected as bit rate 1 and the reserved rate as
    // -1, both without an exception, while index 15 makes the search move on to the header at
    // offset 4.
    struct Case {
        const char* label;
        std::string bytes;
        const char* error;
        int offset, version, layer, bitRate, rate, channels;
    } cases[] = {
        {"tags before MPEG-1 layer III 128k", std::string(100, 'T') + "\xFF\xFB\x90\x64", "", 100,
            1, 3, 128, 44100, 2},
        {"MPEG-2 layer III mono", std::string("\xFF\xF3\x84\xC0", 4), "", 0, 2, 3, 64, 24000, 1},
        {"MPEG-1 layer I 48 kHz", std::string("\xFF\xFF\x14\x00", 4), "", 0, 1, 1, 32, 48000, 2},
        {"MPEG-1 layer II free", std::string("\xFF\xFD\x08\x00", 4), "", 0, 1, 2, 1, 32000, 2},
        {"reserved rate", std::string("\xFF\xFB\x9C\x00", 4), "", 0, 1, 3, 128, -1, 2},
        {"index 15 skipped", std::string("\xFF\xFB\xF0\x00\xFF\xFB\x90\x00", 8), "", 4, 1, 3, 128,
            44100, 2},
        {"weak sync skipped", std::string("\xFF\xE0\xFF\xFB\x50\x00", 6), "", 2, 1, 3, 64, 44100,
            2},
        {"no frame", std::string("\x00\x01\xFF\x10\xFF", 5), "is not a MP3", 0, 0, 0, 0, 0, 0},
        {"empty", "", "is not a MP3", 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::string path = file(c.bytes);
        MP3Info info;
        std::string m = thrown([&] { info = MP3Info::readMP3Info(path.c_str()); });
        EXPECT_EQ(c.error, m) << c.label;
        if (*c.error)
            continue;
        EXPECT_EQ(c.offset, info.offset) << c.label;
        EXPECT_EQ(c.version, info.version) << c.label;
        EXPECT_EQ(c.layer, info.layer) << c.label;
        EXPECT_EQ(c.bitRate, info.bitRate) << c.label;
        // One kbit/s is 1000 / 8 = 125 bytes per second, so 128 gives 16000.
        EXPECT_EQ(c.bitRate * 125, info.bytesPerSecond) << c.label;
        EXPECT_EQ(c.rate, info.sampleRate) << c.label;
        EXPECT_EQ(c.channels, info.channels) << c.label;
        EXPECT_EQ(static_cast<int>(c.bytes.size()), info.fileSize) << c.label;
    }
    // Rows of the standard tables at their ends.
    EXPECT_EQ(448, MP3Info::bitRateFor(1, 1, 14));
    EXPECT_EQ(384, MP3Info::bitRateFor(1, 2, 14));
    EXPECT_EQ(320, MP3Info::bitRateFor(1, 3, 14));
    EXPECT_EQ(256, MP3Info::bitRateFor(2, 1, 14));
    EXPECT_EQ(160, MP3Info::bitRateFor(2, 3, 14));
    EXPECT_EQ(8, MP3Info::bitRateFor(2, 2, 1));
    // Layer 0 has no row in the tables and yields 0.
    EXPECT_EQ(0, MP3Info::bitRateFor(1, 0, 9));
}

TEST_F(HeaderReaderTest, OggIdentificationAndPageWalk)
{
    std::string filler(1 << 20, 'f');
    // The page with 441000 carries the end flag 0x04. It must win over the earlier 400000 and also
    // over the 999 that follows it, and the loose bytes at the end must not disturb the walk.
    std::string normal = oggPage(0x02, 0, identification(0, 2, 44100)) + filler +
        oggPage(0x00, 400000, "") + oggPage(0x04, 441000, "") + oggPage(0x00, 999, "") + "tail";
    // The name counts when the byte 1 stands before it, so a file that starts with the name has no
    // such byte and is refused. A wrong candidate does not end the search: the row with byte 5
    // goes on to the second name. The last row holds two of the four version bytes and runs into
    // the end of the file.
    struct Case {
        const char* label;
        std::string bytes;
        const char* error;
        int channels, rate;
        int64_t samples;
    } cases[] = {
        {"last page of 1 MB", normal, "", 2, 44100, 441000},
        {"short file without later pages",
            oggPage(0x02, 7, "x") + oggPage(0x02, 0, identification(0, 1, 22050)), "", 1, 22050, 0},
        {"vorbis without the byte 1", oggPage(0x02, 0, "\x02vorbis" + std::string(20, 'z')),
            "no Vorbis identification header", 0, 0, 0},
        {"vorbis at the very start", "vorbis" + std::string(20, '\0'),
            "no Vorbis identification header", 0, 0, 0},
        {"second candidate counts",
            "\x05vorbis\x01vorbis" + std::string("\0\0\0\0\x02\x44\xAC\0\0", 9), "", 2, 44100, 0},
        {"version 1", identification(1, 2, 44100), "unknown vorbis_version 1", 0, 0, 0},
        {"ends in the version", std::string("\x01vorbis\0\0", 9), "Unexpected end of input stream",
            0, 0, 0},
    };
    for (const Case& c : cases) {
        std::string path = file(c.bytes);
        OggInfo info;
        std::string m = thrown([&] { info = OggInfo::readOggInfo(path.c_str()); });
        EXPECT_EQ(c.error, m) << c.label;
        if (*c.error)
            continue;
        EXPECT_EQ(c.channels, info.channels) << c.label;
        EXPECT_EQ(c.rate, info.sampleRate) << c.label;
        EXPECT_EQ(c.samples, info.totalSamples) << c.label;
        EXPECT_EQ(0, info.vorbisVersion) << c.label;
        EXPECT_EQ(static_cast<int>(c.bytes.size()), info.fileSize) << c.label;
        // The expected value is the plain difference, with no lower bound at zero for a file
        // smaller than ScanBytes.
        EXPECT_EQ(static_cast<int>(c.bytes.size()) - OggInfo::ScanBytes, info.scanStart) << c.label;
    }
}

TEST_F(HeaderReaderTest, FixturesOfTheRealEncoders)
{
    MP3Info mp3 = MP3Info::readMP3Info(PYX_FIXTURES "/tone.mp3");
    EXPECT_EQ(1, mp3.version);
    EXPECT_EQ(3, mp3.layer);
    EXPECT_EQ(44100, mp3.sampleRate);
    EXPECT_EQ(2, mp3.channels);
    EXPECT_EQ(128, mp3.bitRate);
    EXPECT_EQ(3, mp3.lengthSeconds());
    OggInfo ogg = OggInfo::readOggInfo(PYX_FIXTURES "/tone.ogg");
    EXPECT_EQ(2, ogg.channels);
    EXPECT_EQ(44100, ogg.sampleRate);
    // 132300 samples at 44100 per second are the 3 seconds expected below.
    EXPECT_EQ(132300, ogg.totalSamples);
    EXPECT_EQ(3, ogg.lengthSeconds());
}
