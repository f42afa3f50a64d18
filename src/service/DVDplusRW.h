// The protocol session with DVD media: the DVD medium selection and the list of the
// DVD types the writers can write.
#pragma once

#include "service/Server.h"

class DVDplusRW : public Server {
public:
    DVDplusRW(int fd, const char* pending, int pendingLength);
    ~DVDplusRW() override;

    // Accepts a DVD type some writer can write; throws type + " support disabled!"
    // when DVDSupport is off and "No " + type + " writer available!" otherwise.
    void selectMedium(const char* type) override;

    // A numbered information line code + " " + text (cut at its first newline); above
    // protocol level 4 the text gets "W" + slot index + " " in front when the calling
    // thread holds a writer. Sent only from the session's thread and when not silent;
    // logged at logLevel when that is below 10. Codes: 199 writer status, 901 medium
    // type mismatch, 902 blank medium refused, 903 user ID found, 904 medium without
    // user ID refused, 905 wrong user ID.
    void sendNumbered(int code, const char* text, int logLevel);

    // "DVD-R", "DVD-RW", "DVD+R", "DVD+RW" for every writer with a speed above 0 for
    // that type, in writer order, joined by blanks (repeats possible); empty when none.
    // A new heap String owned by the caller.
    static String* getSupportedMedia();
};
