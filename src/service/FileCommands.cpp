// The file commands of a project and the listing of the export directory.
//
// An upload command knows its byte count as soon as its line is parsed. From then on
// every failure (login, session, name, limit, disk, converter) first reads and drops
// the rest of those bytes, so that they are never read as commands.
#include "service/FileCommands.h"

#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "service/ClientStream.h"
#include "service/CommandTable.h"
#include "service/Server.h"
#include "spool/ByteSource.h"
#include "spool/MP3Info.h"
#include "spool/OggInfo.h"
#include "spool/Session.h"
#include "spool/UploadStream.h"
#include "spool/WAVInfo.h"

#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace {

// The announced bytes come through the session's own buffered reader.
class ClientByteSource : public ByteSource {
public:
    explicit ClientByteSource(ClientStream& stream) : stream_(stream) { }
    int read(char* out, int n) override { return stream_.read(out, n); }

private:
    ClientStream& stream_;
};

// The login rule of the dispatcher, for the upload commands that check it only after
// their byte count is known.
void requireLoginRule(const Server& server)
{
    if (!server.isLoggedIn() && !Config::instance().getActiveBoolean("anonymousUse"))
        throw new Exception("Anonymous use is not permitted.");
}

// Runs body with the announced bytes of word sizeWord of a line of args arguments; on
// any failure the rest of them is dropped before the failure goes on to its ERR reply.
// A line with another count or a size that does not parse reads no data; the login
// rule still comes first for it, as for every other command.
template<typename Body>
void withUpload(Server& server, CommandWords& words, int args, int sizeWord, Body body)
{
    long long size = -1;
    if (words.n == args) {
        try {
            size = words.size(sizeWord);
        } catch (Exception* e) {
            delete e;
        }
    }
    if (size < 0) {
        requireLoginRule(server);
        words.fail();
    }
    server.addAnnouncedBytes(size);
    ClientByteSource source(server.getInput());
    UploadStream in(source, size);
    try {
        requireLoginRule(server);
        body(in);
    } catch (Exception*) {
        in.drain();
        throw;
    }
}

String exportPath(const char* relative)
{
    String path = Config::instance().getActiveValue("exportDir");
    path + "/" + relative;
    return path;
}

bool exists(const String& path)
{
    struct stat st;
    return ::stat(path.cText(), &st) == 0;
}

bool endsWith(const char* name, const char* lower, const char* upper)
{
    size_t n = strlen(name), k = strlen(lower);
    return n >= k && (strcmp(name + n - k, lower) == 0 || strcmp(name + n - k, upper) == 0);
}

// " WAV ", " MP3 " or " OGG " and the length in seconds for audio names, else "".
String audioSuffix(const char* name, const char* path)
{
    String suffix;
    try {
        if (endsWith(name, ".wav", ".WAV")) {
            WAVInfo info = WAVInfo::readWAVInfo(path);
            suffix + " WAV " + info.lengthSeconds();
        } else if (endsWith(name, ".mp3", ".MP3")) {
            MP3Info info = MP3Info::readMP3Info(path);
            suffix + " MP3 " + info.lengthSeconds();
        } else if (endsWith(name, ".ogg", ".OGG")) {
            OggInfo info = OggInfo::readOggInfo(path);
            suffix + " OGG " + info.lengthSeconds();
        }
    } catch (Exception* e) {
        // A file that does not read as its name says is listed without a length.
        delete e;
        suffix = "";
    }
    return suffix;
}

// "d" or "f", the size, the encoded name and the audio length of one entry.
void sendEntry(Server& server, const char* name, const String& path)
{
    struct stat st;
    if (::stat(path.cText(), &st) != 0)
        return;
    bool dir = S_ISDIR(st.st_mode);
    String* encoded = Server::encodeName(name, server.options().protocol);
    String suffix = dir ? String() : audioSuffix(name, path.cText());
    server.sendLine("HINT", "%s %lld %s%s", dir ? "d" : "f", static_cast<long long>(st.st_size),
        encoded->cText(), suffix.cText());
    delete encoded;
}

void checkAudioType(const char* type)
{
    Config& config = Config::instance();
    if (!config.getActiveBoolean("audioCDSupport"))
        throw new Exception("no audio CD support");
    if (strcasecmp(type, "mp3") == 0 && !config.getActiveBoolean("MP3decoding"))
        throw new Exception("no MP3 decoding");
    if (strcasecmp(type, "ogg") == 0 && !config.getActiveBoolean("oggDecoding"))
        throw new Exception("no ogg decoding");
}

} // namespace

namespace FileCommands {

void putFile(Server& server, CommandWords& words)
{
    withUpload(server, words, 4, 2, [&](UploadStream& in) {
        int mode = words.octal(3);
        long long mtime = words.size(4);
        server.requireSession();
        Server::checkFileName(words.word[1]);
        server.projectSession()->putFile(words.word[1], in, mode, static_cast<time_t>(mtime));
        server.replyOK("file stored");
    });
}

void putFileStart(Server& server, CommandWords& words)
{
    server.requireSession();
    Server::checkFileName(words.word[1]);
    server.putFileStart(words.word[1], words.n == 2 ? words.word[2] : nullptr);
    server.replyOK("file created");
}

void putFileContinue(Server& server, CommandWords& words)
{
    withUpload(server, words, 1, 1, [&](UploadStream& in) {
        server.requireSession();
        server.putFileContinue(in);
    });
}

void putFileEnd(Server& server, CommandWords& words)
{
    int mode = words.octal(1);
    long long mtime = words.size(2);
    server.requireSession();
    server.putFileEnd(mode, static_cast<time_t>(mtime));
    server.replyOK("file closed");
}

void putTrack(Server& server, CommandWords& words)
{
    withUpload(server, words, 2, 1, [&](UploadStream& in) {
        const char* type = words.word[2];
        server.requireSession();
        // Every track upload needs audio CD support, an image as well.
        checkAudioType(type);
        bool audio = strcasecmp(type, "wav") == 0 || strcasecmp(type, "mp3") == 0 ||
            strcasecmp(type, "ogg") == 0;
        bool image = strcasecmp(type, "iso") == 0 || strcasecmp(type, "image") == 0;
        if (!audio && !image)
            words.fail();
        server.projectSession()->putTrack(type, in);
        server.replyOK("track stored");
    });
}

void mkdir(Server& server, CommandWords& words)
{
    words.octal(2);
    long long mtime = words.size(3);
    server.requireSession();
    Server::checkFileName(words.word[1]);
    server.projectSession()->mkdir(words.word[1], static_cast<time_t>(mtime));
    server.replyOK("directory created");
}

void remove(Server& server, CommandWords& words)
{
    server.requireSession();
    Server::checkFileName(words.word[1]);
    server.projectSession()->remove(words.word[1]);
    server.replyOK("file removed");
}

void linkFile(Server& server, CommandWords& words)
{
    server.requireSession();
    Server::checkFileName(words.word[1]);
    Server::checkFileName(words.word[2]);
    String path;
    if (strcmp(words.word[1], "MD5Verify.jar") == 0) {
        path = Config::instance().getActiveValue("binDir");
        path + "/MD5Verify.jar";
    } else {
        path = exportPath(words.word[1]);
    }
    if (!exists(path))
        throw new Exception(
            String::EMPTY + "The file " + words.word[1] + " does not exist on the server");
    server.projectSession()->linkFile(path.cText(), words.word[2]);
    server.replyOK("file linked");
}

void linkTrack(Server& server, CommandWords& words)
{
    server.requireSession();
    Server::checkFileName(words.word[1]);
    String path = exportPath(words.word[1]);
    if (!exists(path))
        throw new Exception(
            String::EMPTY + "Track " + words.word[1] + " does not exist on the server");
    server.projectSession()->linkTrack(path.cText(), words.word[2]);
    server.replyOK("track linked");
}

void list(Server& server, CommandWords& words)
{
    Server::checkFileName(words.word[1]);
    String path = exportPath(words.word[1]);
    DIR* dir = opendir(path.cText());
    if (!dir)
        throw new Exception(String::EMPTY + "Cannot open the directory " + path);
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        String file(path);
        file + "/" + entry->d_name;
        sendEntry(server, entry->d_name, file);
    }
    closedir(dir);
    server.replyOK();
}

void stat(Server& server, CommandWords& words)
{
    Server::checkFileName(words.word[1]);
    String path = exportPath(words.word[1]);
    if (!exists(path))
        throw new Exception(
            String::EMPTY + "The file " + words.word[1] + " does not exist on the server");
    sendEntry(server, words.word[1], path);
    server.replyOK();
}

} // namespace FileCommands
