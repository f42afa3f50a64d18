// The hand-over of Web Start arguments: a page links to "x.jnlp?a&b"; the client's own
// fetch of "x.jnlp" from the same address soon after receives them as <argument>s.
//
// Process-wide state under its own mutex (mutex_, taken alone).
#pragma once

#include <pthread.h>
#include <string>

class WebStart {
public:
    // Arguments wait at most this long for their fetch, and a new set waits for an
    // older one at most OverwriteSeconds.
    static const int PickUpSeconds = 19;
    static const int OverwriteSeconds = 10;

    static WebStart& instance();

    // When path contains ".jnlp?": stores the "&"-separated parts after "?" (escaped)
    // for peer and cuts path after ".jnlp". Waits (a second at a time) while arguments
    // stored less than OverwriteSeconds ago are still pending.
    void rememberArguments(const std::string& peer, std::string& path);
    // Inserts the arguments pending for peer before the first "<argument>" of text
    // when they are at most PickUpSeconds old; logs "Insert args: " with them.
    void insertArguments(const std::string& peer, std::string& text);

private:
    WebStart();
    pthread_mutex_t mutex_;
    std::string pendingArguments_;
    std::string pendingPeer_;
    long long pendingTime_ = 0;
};
