// Fuzz target: the web request reader on whole requests from a byte stream, and the
// body reader behind it.
//
// The first byte chooses the form: below 128 the rest is the request as it is; from
// 128 on the rest is split at its first two 0x01 bytes into head, piece and tail, and
// the request is the head, the piece up to 1200 times, and the tail (with room enough
// in the bounds), so 1024-character words and header values of more than 1000 words
// are reached.
#include "FuzzCheck.h"

#include "foundation/Exception.h"
#include "web/HTTPRequest.h"

#include <algorithm>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::string piece(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string bytes = piece;
    RequestLimits limits;
    limits.maxMillis = 1000;
    size_t first = piece.find('\x01'), second = piece.find('\x01', first + 1);
    if (data[0] >= 128 && first != std::string::npos && second != std::string::npos &&
        second > first + 1) {
        std::string repeated = piece.substr(first + 1, second - first - 1);
        size_t times = std::min<size_t>(1200, (1 << 20) / repeated.size());
        bytes = piece.substr(0, first);
        for (size_t i = 0; i < times; i++)
            bytes += repeated;
        bytes += piece.substr(second + 1);
        limits.maxHeadBytes = 2 << 20;
        limits.maxHeaderLines = 100000;
    }
    int fd = memfd_create("request", 0);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()));
    lseek(fd, 0, SEEK_SET);
    {
        InputStream in(fd);
        try {
            HTTPRequest request(in, limits);
            FUZZ_CHECK(!request.method.isEmpty());
            if (request.isMethod("GET") || request.isMethod("HEAD") || request.isMethod("POST")) {
                FUZZ_CHECK(!request.uri.isEmpty() && !request.protocol.isEmpty());
                FUZZ_CHECK(request.host.indexOf(":") < 0 && request.host.indexOf(" ") < 0);
                FUZZ_CHECK(request.contentLength >= 0);
            } else {
                FUZZ_CHECK(request.uri.isEmpty());
            }
            const AcceptLanguage& languages = request.acceptLanguage;
            FUZZ_CHECK(languages.size() <= AcceptLanguage::MaxEntries);
            for (int i = 0; i < languages.size(); i++) {
                const AcceptLanguage::Entry& e = languages.at(i);
                FUZZ_CHECK(e.quality >= 0 && e.quality <= 100);
                FUZZ_CHECK(e.language[0] >= 'a' && e.language[0] <= 'z' && e.language[1] >= 'a' &&
                    e.language[1] <= 'z');
                FUZZ_CHECK(i == 0 || languages.at(i - 1).quality >= e.quality);
            }
            if (request.isMethod("POST")) {
                std::string body = request.readBody();
                FUZZ_CHECK((long long)body.size() == request.contentLength);
            }
        } catch (Exception* e) {
            std::unique_ptr<Exception> owned(e);
            FUZZ_CHECK(!e->getMessage().isEmpty());
        }
    }
    close(fd);
    return 0;
}
