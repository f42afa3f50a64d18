// The administrator password of the configuration pages: kept as a salted hash in
// configDir/password, generated at the first load when none is stored.
#include "config/Config.h"

#include "config/ConfigErrorRecord.h"
#include "config/RandomSource.h"
#include "config/ReplaceFile.h"
#include "foundation/Exception.h"
#include "foundation/SameSecret.h"

#include <cerrno>
#include <crypt.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int GeneratedLetters = 8;
const int SaltCharacters = 16;
const char* const SaltAlphabet = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// A crypt(3) hash begins with "$", an identifier of letters and digits and "$".
bool isHash(const char* stored)
{
    if (stored[0] != '$')
        return false;
    const char* p = stored + 1;
    while ((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9'))
        p++;
    return p > stored + 1 && *p == '$';
}

} // namespace

String Config::getPassword() const
{
    FILE* in = std::fopen(passwordFile_.cText(), "r");
    if (!in)
        return String();
    String text;
    int c;
    while ((c = std::fgetc(in)) != EOF && c >= 32)
        text + static_cast<char>(c);
    std::fclose(in);
    return text;
}

bool Config::checkPassword(const char* password) const
{
    String stored = getPassword();
    if (stored.isEmpty() || !password)
        return false;
    if (!isHash(stored.cText()))
        return sameSecret(password, stored.cText());
    std::unique_ptr<crypt_data> data(new crypt_data());
    const char* hash = crypt_r(password, stored.cText(), data.get());
    return hash && sameSecret(hash, stored.cText());
}

void Config::setPassword(const char* password)
{
    unsigned char bytes[SaltCharacters];
    RandomSource::systemBytes(bytes, sizeof bytes);
    char setting[4 + SaltCharacters + 1] = "$6$";
    for (int i = 0; i < SaltCharacters; i++)
        setting[3 + i] = SaltAlphabet[bytes[i] & 63];
    setting[3 + SaltCharacters] = '\0';
    std::unique_ptr<crypt_data> data(new crypt_data());
    const char* hash = crypt_r(password, setting, data.get());
    if (!hash || hash[0] != '$')
        throw new Exception(String::EMPTY + "Cannot write password to " + passwordFile_);
    writePasswordFile(hash);
}

void Config::setAdminPassword(const char* password)
{
    Path rootFile;
    rootFile.take(String::EMPTY + configFile_ + "-root");
    readingMainFile_ = false;
    // Without it the file would be root's, which the server cannot read.
    if (!readOneFile(rootFile))
        throw new Exception(String::EMPTY + "Cannot open the root config file " + rootFile);
    String error = ConfigErrorRecord::instance().getFirstError();
    if (!error.isEmpty())
        throw new Exception("%s", error.cText());
    setPassword(password);
}

void Config::writePasswordFile(const char* text)
{
    // Written at start-up by root in a folder the server user can write: replaced
    // through a new file, so a link or a hard link planted as the password file never
    // makes root write elsewhere. The password is for its owner only.
    if (!ReplaceFile::write(passwordFile_.cText(), text, 0600, uid_, gid_))
        throw new Exception(String::EMPTY + "Cannot write password to " + passwordFile_);
}

void Config::generatePasswordIfUnset()
{
    if (!getPassword().isEmpty())
        return;
    char letters[GeneratedLetters + 1];
    RandomSource& random = RandomSource::current();
    for (int i = 0; i < GeneratedLetters; i++)
        letters[i] = static_cast<char>('A' + random.next() % 26);
    letters[GeneratedLetters] = '\0';
    setPassword(letters);
    // Shown once to whoever starts the server; never written to the log.
    std::printf("Administrator password: %s (kept hashed in %s)\n", letters, passwordFile_.cText());
    std::fflush(stdout);
    explicit_bzero(letters, sizeof letters);
}
