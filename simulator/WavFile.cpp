// WAV files of CD audio: reading the PCM data of a track and writing a track out again.
#include "WavFile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include "SimError.h"

namespace {
// The caller must make sure that pos + 4 lies within s. Going through unsigned char keeps a byte
// such as 0x80 from being sign-extended over the higher bytes.
uint32_t le32(const std::string& s, size_t pos)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(s[pos])) |
        static_cast<uint32_t>(static_cast<unsigned char>(s[pos + 1])) << 8 |
        static_cast<uint32_t>(static_cast<unsigned char>(s[pos + 2])) << 16 |
        static_cast<uint32_t>(static_cast<unsigned char>(s[pos + 3])) << 24;
}
uint16_t le16(const std::string& s, size_t pos)
{
    return static_cast<uint16_t>(
        static_cast<unsigned char>(s[pos]) | static_cast<unsigned char>(s[pos + 1]) << 8);
}
void put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put16(std::string& s, uint16_t v)
{
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>(v >> 8));
}
} // namespace

std::string WavFile::readPcm(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw new SimError("Cannot open '" + path + "'.", 255);
    std::ostringstream content;
    content << in.rdbuf();
    std::string data = content.str();
    if (data.size() < 12 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0)
        throw new SimError("Inappropriate audio coding in '" + path + "'.", 255);
    // Stays false until a suitable "fmt " chunk has been seen, so a "data" chunk that comes first
    // is refused.
    bool formatOk = false;
    size_t pos = 12;
    while (pos + 8 <= data.size()) {
        uint32_t size = le32(data, pos + 4);
        std::string id = data.substr(pos, 4);
        if (id == "fmt " && pos + 8 + 16 <= data.size()) {
            // The chunk body starts at pos + 8: format tag 1 (PCM), 2 channels, 44100 Hz, and 16
            // bits per sample at body offset 14.
            formatOk = le16(data, pos + 8) == 1 && le16(data, pos + 10) == 2 &&
                le32(data, pos + 12) == 44100 && le16(data, pos + 22) == 16;
        } else if (id == "data") {
            if (!formatOk)
                break;
            size_t length = size;
            // A size beyond the end of the file is cut to the bytes present: a 444-byte file with
            // its data at 44 yields at most 400.
            if (pos + 8 + length > data.size())
                length = data.size() - pos - 8;
            return data.substr(pos + 8, length);
        }
        // Chunks are padded to an even length, so one of 5 bytes moves pos by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    throw new SimError("Inappropriate audio coding in '" + path + "'.", 255);
}

void WavFile::write(const std::string& path, const std::string& pcm)
{
    std::string header = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 44 header bytes - 8 = 36, plus the samples.
    put32(header, static_cast<uint32_t>(36 + pcm.size()));
    header += "WAVEfmt ";
    put32(header, 16);
    put16(header, 1);
    put16(header, 2);
    put32(header, 44100);
    // Bytes per second: a stereo frame takes 2 channels * 2 bytes = 4, which is also the block
    // size written next.
    put32(header, 44100 * 4);
    put16(header, 4);
    put16(header, 16);
    header += "data";
    put32(header, static_cast<uint32_t>(pcm.size()));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << header << pcm;
    // Closing flushes the buffer, so the test below also catches a write that fails only then, as
    // well as a failed open.
    out.close();
    if (!out)
        throw new SimError("cannot write " + path + ": " + std::strerror(errno), 1);
}
