// WAV files made in memory for the tests.
#include "support/WavFiles.h"

#include <cmath>

namespace audio {

void put16(std::string& s, int v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t le32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    // The step through unsigned char matters where char is signed: a byte of 0x80 or more would
    // otherwise be sign-extended and set all the higher bits.
    for (int i = 0; i < 4; i++)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

std::string wavHeader(int format, int channels, int rate, int bits, uint32_t dataSize)
{
    std::string h = "RIFF";
    // The RIFF size leaves out its own 8-byte start, so it is the other 36 header bytes plus the
    // data.
    put32(h, dataSize + 36);
    h += "WAVEfmt ";
    put32(h, 16);
    put16(h, format);
    put16(h, channels);
    put32(h, rate);
    // Bytes per second: 44100 Hz, 2 channels and 16 bits give 176400. The next field is the bytes
    // per frame, here 4.
    put32(h, rate * channels * bits / 8);
    put16(h, channels * bits / 8);
    put16(h, bits);
    h += "data";
    put32(h, dataSize);
    return h;
}

std::string toneWAV(int rate, int channels, double seconds)
{
    int frames = static_cast<int>(rate * seconds);
    std::string data;
    data.reserve(static_cast<size_t>(frames) * channels * 2);
    for (int i = 0; i < frames; i++) {
        // Each channel of a frame gets this same sample, interleaved as WAV data requires.
        int v = static_cast<int>(16000 * std::sin(2 * M_PI * 440.0 * i / rate));
        for (int c = 0; c < channels; c++)
            put16(data, v);
    }
    return wavHeader(1, channels, rate, 16, static_cast<uint32_t>(data.size())) + data;
}

} // namespace audio
