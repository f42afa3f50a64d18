// The reader against hand-made and damaged images: multi-extent files and clear errors, never a hang.
#include "isoread/IsoImage.h"

#include "MemoryBlockSource.h"
#include "TestImages.h"
#include "isoread/FileBlockSource.h"
#include "isoread/IsoError.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

using Records = std::vector<std::vector<uint8_t>>;

// Runs `action`; returns the IsoError message, or "" when nothing was thrown.
std::string errorOf(const std::function<void()>& action)
{
    // IsoErrors are thrown as heap pointers, so the catch takes the pointer and the unique_ptr
    // frees it once the message has been copied into the result. Anything else thrown passes
    // through and fails the calling test.
    try {
        action();
    } catch (IsoError* e) {
        std::unique_ptr<IsoError> owned(e);
        return e->message();
    }
    return "";
}

// Puts the four-byte header of a system use entry before `body`: two signature letters, the length
// of the whole entry and version 1. The length counts the header too, so a body of 3 bytes gives
// 7. It is a single byte, which limits the body to 251 bytes.
std::vector<uint8_t> suspEntry(const char* signature, std::vector<uint8_t> body)
{
    std::vector<uint8_t> e = {
        uint8_t(signature[0]), uint8_t(signature[1]), uint8_t(4 + body.size()), 1};
    e.insert(e.end(), body.begin(), body.end());
    return e;
}

// Stores the number twice, least significant byte first and then most significant byte first, as
// ISO 9660 does. For 19 the bytes are 13 00 00 00 00 00 00 13 in hex.
std::vector<uint8_t> both32(uint32_t v)
{
    std::vector<uint8_t> b(8);
    for (int i = 0; i < 4; ++i)
        b[i] = b[7 - i] = uint8_t(v >> (8 * i));
    return b;
}

// Builds a continuation entry, which sends the reader to `length` more bytes of entries at
// `offset` within `sector`. Three numbers of 8 bytes plus the header make it 28 bytes long.
std::vector<uint8_t> ceEntry(uint32_t sector, uint32_t offset, uint32_t length)
{
    std::vector<uint8_t> body;
    for (uint32_t v : {sector, offset, length}) {
        std::vector<uint8_t> b = both32(v);
        body.insert(body.end(), b.begin(), b.end());
    }
    return suspEntry("CE", body);
}

// Flag 0x80 on the first record says that the file goes on in the next record. The extents lie in
// sectors 20 and 22, with 21 left zero between them, so a reader that simply ran on from the first
// extent would return zeros instead of the b's.
TEST(IsoDamageTest, MultiExtentFileIsJoinedInOrder)
{
    Records records = {TestImages::record("BIG.BIN;1", 20, 2048, 0x80),
        TestImages::record("BIG.BIN;1", 22, 100, 0)};
    std::vector<uint8_t> bytes = TestImages::handMade(records, 24);
    std::memset(&bytes[20 * 2048], 'a', 2048);
    std::memset(&bytes[22 * 2048], 'b', 100);
    // The source takes its own copy of the bytes, so all data must be in place before this line.
    MemoryBlockSource source(bytes);
    IsoImage image(source);
    EXPECT_EQ(IsoImage::NameScheme::Plain, image.nameScheme());
    EXPECT_EQ("HAND", image.primary().preparerId());
    std::vector<IsoEntry> entries = image.list(image.root());
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("BIG.BIN", entries[0].name());
    // The size of the joined file is the sum of its sections: 2048 + 100 = 2148.
    EXPECT_EQ(2148u, entries[0].size());
    ASSERT_EQ(2u, entries[0].extents().size());
    std::string content(2148, '\0');
    EXPECT_EQ(
        2148u, image.read(entries[0], 0, reinterpret_cast<uint8_t*>(&content[0]), content.size()));
    EXPECT_EQ(std::string(2048, 'a') + std::string(100, 'b'), content);
    // Offset 2046 leaves two bytes in the first extent, so a read of four must take the other two
    // from the start of the second.
    char across[4] = {};
    EXPECT_EQ(4u, image.read(entries[0], 2046, reinterpret_cast<uint8_t*>(across), 4));
    EXPECT_EQ("aabb", std::string(across, 4));
}

TEST(IsoDamageTest, DamagedHandMadeImagesGiveClearErrors)
{
    struct Case {
        const char* what;
        Records records;
        std::vector<uint8_t> rootSystemUse;
        // May be null, for rows whose records are already wrong as built; otherwise it changes
        // bytes of the finished image.
        std::function<void(std::vector<uint8_t>&)> damage;
        std::function<void(IsoImage&)> action;
        // Looked for as a part of the error text, so the reader may add details such as names or
        // sector numbers around it.
        const char* message;
    };
    // The visitor does nothing: walking is enough to make the reader open each directory it
    // reaches.
    auto listAll = [](IsoImage& image) { image.walk([](const std::string&, const IsoEntry&) {}); };
    // Reads the first root entry in steps of 64 KiB until nothing comes back. The offset grows by
    // the full buffer even after a short read, which puts the next read past the end, where 0 ends
    // the loop.
    auto readFirst = [](IsoImage& image) {
        std::vector<IsoEntry> entries = image.list(image.root());
        std::vector<uint8_t> buffer(1 << 16);
        for (uint64_t offset = 0;
             image.read(entries.at(0), offset, buffer.data(), buffer.size()) > 0;)
            offset += buffer.size();
    };
    // LOOP points at sector 18, the root directory itself, and FAR at sector 100000 of a medium
    // with 24. PART.BIN announces a further section that never comes. In the last row "." and ".."
    // take 34 bytes each, so offset 68 in sector 18 is the length byte of the NAME.TXT record. Its
    // name has 10 characters and needs 44 bytes with padding; a length of 34 leaves room for one
    // character.
    const Case cases[] = {
        {"directory pointing at its parent", {TestImages::record("LOOP", 18, 2048, 2)}, {}, nullptr,
            listAll, "directory loop"},
        {"absurd directory size", {TestImages::record("HUGE", 19, 0xFFFFF000u, 2)}, {}, nullptr,
            listAll, "absurd directory size"},
        {"directory beyond the medium", {TestImages::record("FAR", 100000, 2048, 2)}, {}, nullptr,
            listAll, "outside the medium"},
        {"absurd file size", {TestImages::record("FILE.BIN;1", 20, 0xFFFFFFFFu, 0)}, {}, nullptr,
            readFirst, "outside the medium"},
        {"multi-extent file without its last section",
            {TestImages::record("PART.BIN;1", 20, 2048, 0x80)}, {}, nullptr, listAll,
            "incomplete multi-extent file"},
        {"record shorter than its name", {TestImages::record("NAME.TXT;1", 20, 1, 0)}, {},
            [](std::vector<uint8_t>& b) { b[18 * 2048 + 68] = 34; }, listAll,
            "damaged directory record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = TestImages::handMade(c.records, 24, "HAND", c.rootSystemUse);
        // An empty std::function throws when called, hence the test.
        if (c.damage)
            c.damage(bytes);
        MemoryBlockSource source(bytes);
        // The image is constructed inside the action, so an error from the constructor counts as
        // well as one from the later listing or reading.
        std::string message = errorOf([&] {
            IsoImage image(source);
            c.action(image);
        });
        if (c.message) {
            EXPECT_NE(std::string::npos, message.find(c.message)) << "got: \"" << message << "\"";
        }
        // The image has only 24 sectors. The limit leaves ample room for rereading, yet catches a
        // reader that goes round many times before it gives up.
        EXPECT_LT(source.sectorsRead(), 10000u) << "the reader kept reading";
    }
}

TEST(IsoDamageTest, RockRidgeContinuationLoopIsCut)
{
    // The file's own record carries SP-less RR entries and a CE that names its own sector.
    std::vector<uint8_t> sp = suspEntry("SP", {0xBE, 0xEF, 0});
    // The length 28 is the size of this very entry. The record sends the reader to sector 19,
    // where the copy placed below sends it to sector 19 again, so following the chain without a
    // limit would never end.
    std::vector<uint8_t> ce = ceEntry(19, 0, 28);
    Records records = {TestImages::record("X;1", 20, 1, 0, ce)};
    std::vector<uint8_t> bytes = TestImages::handMade(records, 24, "HAND", sp);
    std::memcpy(&bytes[19 * 2048], ce.data(), ce.size());
    MemoryBlockSource source(bytes);
    IsoImage image(source);
    // The "SP" entry in the root's "." record is what makes the reader choose Rock Ridge; without
    // it the CE entry would not be followed.
    EXPECT_EQ(IsoImage::NameScheme::RockRidge, image.nameScheme());
    std::string message = errorOf([&] { image.list(image.root()); });
    EXPECT_NE(std::string::npos, message.find("continuation")) << message;
}

TEST(IsoDamageTest, ImagesWithoutVolumeOrCutShortGiveClearErrors)
{
    if (!TestImages::haveMkisofs())
        GTEST_SKIP() << "mkisofs (genisoimage) is not installed";
    TestImages t;
    t.writeFile("tree/big.bin", std::string(300000, 'x'));
    t.writeFile("tree/small.txt", "small");
    ASSERT_EQ(0, t.mkisofs(std::string(TestImages::SERVER_ARGUMENTS) + " -o img.iso tree"));
    std::vector<uint8_t> image = TestImages::readAll(t.dir() + "/img.iso");

    struct Case {
        const char* what;
        // How much of the start of the good image is kept; the full size means no cut.
        size_t keepBytes;
        bool zeroDescriptor;
        const char* message;
    };
    // The second row leaves 100 bytes of sector 16, where the volume descriptors begin. The last
    // takes off 200 sectors, because mkisofs pads the end of an image by default and a shorter cut
    // might remove nothing but padding.
    const Case cases[] = {
        {"empty file", 0, false, "outside the medium"},
        {"cut inside the volume descriptors", 16 * 2048 + 100, false, "sector 16"},
        {"no volume descriptor", image.size(), true, "no ISO 9660 primary volume descriptor"},
        {"cut inside a file", image.size() - 200 * 2048, false, "big.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> damaged(image.begin(), image.begin() + long(c.keepBytes));
        // Clears sector 16 whole, signature included. This needs an image that still holds that
        // sector, as the row that sets the flag does by keeping every byte.
        if (c.zeroDescriptor)
            std::memset(&damaged[16 * 2048], 0, 2048);
        TestImages::writeAll(t.dir() + "/damaged.iso", damaged);
        FileBlockSource source(t.dir() + "/damaged.iso");
        std::string message = errorOf([&] {
            IsoImage iso(source);
            std::vector<uint8_t> buffer(1 << 16);
            iso.walk([&](const std::string& path, const IsoEntry& entry) {
                if (entry.kind() != IsoEntry::Kind::File)
                    return;
                // Puts the path in front of the reader's message, so that the last row can look
                // for "big.bin". The text is copied before the old error is deleted, and the new
                // one is thrown as a pointer too, since that is what errorOf catches.
                try {
                    for (uint64_t off = 0; iso.read(entry, off, buffer.data(), buffer.size()) > 0;)
                        off += buffer.size();
                } catch (IsoError* e) {
                    std::string text = path + ": " + e->message();
                    delete e;
                    throw new IsoError(text);
                }
            });
        });
        EXPECT_NE(std::string::npos, message.find(c.message)) << "got: \"" << message << "\"";
    }
}

} // namespace

namespace {

// Random damage to the descriptors and directories of a real image: the reader may
// only ever answer with an IsoError, and must not read without end.
TEST(IsoDamageTest, RandomDamageGivesErrorsNotCrashes)
{
    if (!TestImages::haveMkisofs())
        GTEST_SKIP() << "mkisofs (genisoimage) is not installed";
    TestImages t;
    t.writeFile("tree/a/b/c/file.txt", "deep");
    t.writeFile("tree/data.bin", std::string(50000, 'd'));
    for (int i = 0; i < 20; ++i)
        t.writeFile(
            "tree/many/file number " + std::to_string(i) + " with a long Rock Ridge name.txt", "x");
    ASSERT_EQ(0, t.mkisofs(std::string(TestImages::SERVER_ARGUMENTS) + " -o img.iso tree"));
    const std::vector<uint8_t> original = TestImages::readAll(t.dir() + "/img.iso");
    // A fixed seed gives the same damage on every run, so the round number in a failure message is
    // enough to repeat it. The unsigned arithmetic wraps around by definition.
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    int errors = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> bytes = original;
        for (int k = 0; k < 12; ++k) {
            // Picks a byte in sectors 16 to 39. The 50000 bytes of data.bin alone fill 25 sectors
            // after the 16 leading ones, so the image is long enough for every such index.
            size_t at = 16 * 2048 + next() % (24 * 2048);
            // The lowest bits of a generator of this kind repeat after few steps, so the value is
            // taken from the bits above them.
            bytes[at] = uint8_t(next() >> 8);
        }
        MemoryBlockSource source(bytes);
        std::string message = errorOf([&] {
            IsoImage image(source);
            std::vector<uint8_t> buffer(4096);
            // Reads at most the first 4096 bytes of a file, enough to make the reader use the
            // possibly damaged extent without costing much in 400 rounds.
            image.walk([&](const std::string&, const IsoEntry& entry) {
                if (entry.kind() == IsoEntry::Kind::File)
                    image.read(entry, 0, buffer.data(), buffer.size());
            });
        });
        errors += !message.empty();
        ASSERT_LT(source.sectorsRead(), 200000u) << "round " << round;
    }
    // Guards the test itself: if no round gave an error, the random bytes would have missed
    // everything the reader checks.
    EXPECT_GT(errors, 0) << "the damage should have been noticed at least once";
}

} // namespace
