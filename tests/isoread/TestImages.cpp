// Builds test trees and images.
#include "TestImages.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

const char* const TestImages::SERVER_ARGUMENTS =
    "-disable-deep-relocation -joliet -follow-links -full-iso9660-filenames -rational-rock";

// dir_ is copied from tmp_, which works because tmp_ is declared first and so is constructed
// first.
TestImages::TestImages() : tmp_("pyx-isotest"), dir_(tmp_.path())
{
    if (!tmp_.ok())
        throw std::runtime_error("mkdtemp failed");
}

void TestImages::writeFile(const std::string& relative, const std::string& content)
{
    std::string path = dir_ + "/" + relative;
    // Makes each parent in turn, starting below dir_: for "tree/sub/a.txt" first tree, then
    // tree/sub. The result of mkdir is not looked at, since the folder often exists already.
    for (size_t slash = path.find('/', dir_.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
    std::ofstream(path, std::ios::binary) << content;
}

int TestImages::mkisofs(const std::string& arguments)
{
    // The cd happens in the shell that std::system starts, so relative paths in `arguments` refer
    // to dir_ while the test's own working folder stays as it was.
    std::string command = "cd '" + dir_ + "' && mkisofs -quiet " + arguments + " 2>mkisofs.err";
    return std::system(command.c_str());
}

bool TestImages::haveMkisofs()
{
    return std::system("mkisofs -version >/dev/null 2>&1") == 0;
}

std::vector<uint8_t> TestImages::readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(
        (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void TestImages::writeAll(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

namespace {
void both32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = uint8_t(v >> (8 * i));
        p[7 - i] = uint8_t(v >> (8 * i));
    }
}
} // namespace

std::vector<uint8_t> TestImages::record(const std::string& name, uint32_t extent, uint32_t length,
    uint8_t flags, const std::vector<uint8_t>& systemUse)
{
    // The fixed part has 33 bytes. A name of even length gets a padding byte, so that the system
    // use area starts at an even offset: "BIG.BIN;1" ends at 42 and needs none, "NAME.TXT;1" ends
    // at 43 and is padded to 44. The total is made even too and must fit into one byte.
    size_t base = 33 + name.size() + (name.size() % 2 == 0 ? 1 : 0);
    size_t total = base + systemUse.size();
    total += total % 2;
    std::vector<uint8_t> r(total, 0);
    r[0] = uint8_t(total);
    both32(&r[2], extent);
    both32(&r[10], length);
    r[25] = flags;
    // Volume sequence number 1, in both byte orders.
    r[28] = 1;
    r[31] = 1;
    r[32] = uint8_t(name.size());
    std::memcpy(&r[33], name.data(), name.size());
    if (!systemUse.empty())
        std::memcpy(&r[base], systemUse.data(), systemUse.size());
    return r;
}

std::vector<uint8_t> TestImages::handMade(const std::vector<std::vector<uint8_t>>& records,
    uint32_t sectors, const char* preparer, const std::vector<uint8_t>& rootSystemUse)
{
    std::vector<uint8_t> image(size_t(sectors) * 2048, 0);
    uint8_t* pvd = &image[16 * 2048];
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    std::memset(pvd + 8, ' ', 64);
    std::memset(pvd + 318, ' ', 128 * 3);
    std::memcpy(pvd + 446, preparer, std::strlen(preparer));
    both32(pvd + 80, sectors);
    // The logical block size 2048 (0x0800) in both byte orders; the fourth byte is already 0.
    pvd[128] = 0x00;
    pvd[129] = 0x08;
    pvd[130] = 0x08;
    std::vector<uint8_t> root = record(std::string(1, '\0'), 18, 2048, 2);
    // The descriptor has room for exactly 34 bytes, a record with a one-byte name, so
    // rootSystemUse goes only into the "." record below.
    std::memcpy(pvd + 156, root.data(), 34);
    uint8_t* term = &image[17 * 2048];
    term[0] = 255;
    std::memcpy(term + 1, "CD001", 5);
    size_t pos = 18 * 2048;
    // The names of "." and ".." are the single bytes 0 and 1. Both point at sector 18, as the root
    // is its own parent.
    std::vector<std::vector<uint8_t>> all = {
        record(std::string(1, '\0'), 18, 2048, 2, rootSystemUse),
        record(std::string(1, '\1'), 18, 2048, 2)};
    all.insert(all.end(), records.begin(), records.end());
    // Packs the records without gaps. Together they must fit into the 2048 bytes of sector 18, the
    // size given for the root.
    for (const auto& r : all) {
        std::memcpy(&image[pos], r.data(), r.size());
        pos += r.size();
    }
    return image;
}
