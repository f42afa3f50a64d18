// The protocol session with DVD media: the DVD medium selection and the list of the
// DVD types the writers can write.
#pragma once

#include "service/Server.h"

class DVDplusRW : public Server {
public:
    DVDplusRW(int fd, const char* pending, int pendingLength, const char* peerName = nullptr,
        Socket* socket = nullptr);
    ~DVDplusRW() override;

    // Accepts a DVD type some writer can write; throws type + " support disabled!"
    // when DVDSupport is off and "No " + type + " writer available!" otherwise.
    void selectMedium(const char* type) override;

    // "DVD-R", "DVD-RW", "DVD+R", "DVD+RW" for every writer with a speed above 0 for
    // that type, in writer order, joined by blanks (repeats possible); empty when none.
    // A new heap String owned by the caller.
    static String* getSupportedMedia();
};
