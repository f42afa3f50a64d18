// The administrator password file: generated at the first load, kept hashed with mode
// 0600, checked against a hash or a plain text written by hand.
#include "config/Config.h"

#include "ConfigSandbox.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

TEST(ConfigPassword, TheFirstLoadGeneratesEightLettersAndShowsThemOnce)
{
    ConfigSandbox box;
    box.write("etc/config", "portNo=4000\n");
    std::string out = box.load();
    Config& config = Config::instance();
    std::string file = box.path("etc/password");
    // The random source counts from 26: each number mod 26 gives the next letter.
    EXPECT_EQ("Administrator password: ABCDEFGH (kept hashed in " + file + ")\n", out);
    struct stat st;
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(config.getUid(), st.st_uid);
    EXPECT_EQ(config.getGid(), st.st_gid);
    std::string stored = box.read("etc/password");
    EXPECT_EQ(0u, stored.rfind("$6$", 0));
    EXPECT_EQ(std::string::npos, stored.find("ABCDEFGH"));
    EXPECT_EQ(stored, config.getPassword().cText());
    EXPECT_TRUE(config.checkPassword("ABCDEFGH"));
    EXPECT_FALSE(config.checkPassword("ABCDEFGI"));
    EXPECT_FALSE(config.checkPassword(""));
    EXPECT_EQ(std::string::npos, box.logText().find("ABCDEFGH"));

    // A second load finds the stored password and prints nothing.
    EXPECT_EQ("", box.load());
    EXPECT_TRUE(Config::instance().checkPassword("ABCDEFGH"));
}

TEST(ConfigPassword, APlainPasswordWrittenByHandIsKeptAndCompared)
{
    ConfigSandbox box;
    box.write("etc/config", "portNo=4000\n");
    box.write("etc/password", "open sesame\nsecond line\n");
    EXPECT_EQ("", box.load());
    Config& config = Config::instance();
    EXPECT_STREQ("open sesame", config.getPassword().cText());
    struct {
        const char* typed;
        bool accepted;
    } cases[] = {
        {"open sesame", true}, {"open sesam", false}, {"open sesame!", false}, {"", false}};
    for (auto& c : cases)
        EXPECT_EQ(c.accepted, config.checkPassword(c.typed)) << c.typed;
}

TEST(ConfigPassword, SetPasswordStoresAFreshHashWithMode0600)
{
    ConfigSandbox box;
    box.write("etc/config", "portNo=4000\n");
    box.write("etc/password", "old\n");
    chmod(box.path("etc/password").c_str(), 0644);
    box.load();
    Config& config = Config::instance();
    config.setPassword("new one");
    std::string first = box.read("etc/password");
    config.setPassword("new one");
    std::string second = box.read("etc/password");
    EXPECT_NE(first, second); // a new salt every time
    EXPECT_EQ(std::string::npos, first.find('\n'));
    struct stat st;
    ASSERT_EQ(0, stat(box.path("etc/password").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_TRUE(config.checkPassword("new one"));
    EXPECT_FALSE(config.checkPassword("old"));
}

TEST(ConfigPassword, AnEmptyOrMissingFileMeansNoPassword)
{
    ConfigSandbox box;
    box.write("etc/config", "portNo=4000\n");
    box.write("etc/password", "");
    std::string out = box.load();
    // An empty file holds no usable password: a new one is made.
    EXPECT_EQ(0u, out.rfind("Administrator password: ABCDEFGH", 0));
    unlink(box.path("etc/password").c_str());
    EXPECT_FALSE(Config::instance().checkPassword(""));
    EXPECT_FALSE(Config::instance().checkPassword("ABCDEFGH"));
    EXPECT_TRUE(Config::instance().getPassword().isEmpty());
}

TEST(ConfigPassword, AnUnwritableFileIsReported)
{
    ConfigSandbox box;
    box.write("etc/config", "portNo=4000\n");
    // A directory in place of the file cannot be opened for writing, not even by root.
    mkdir(box.path("etc/password").c_str(), 0700);
    std::string out = box.load();
    EXPECT_EQ("Config::load(): Cannot write password to " + box.path("etc/password") + "\n", out);
    EXPECT_EQ(4000, Config::instance().getActiveInt("portNo"));
}
