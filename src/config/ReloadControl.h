// Decides when a requested configuration reload runs: at once while no protocol
// session is live, else when the last live session ends.
//
// The protocol session registers itself here on admission and leaves on destruction.
// While a reload runs the mutex is held, so no protocol session can start meanwhile.
#pragma once

#include <pthread.h>

class ReloadControl {
public:
    // The one instance of the process.
    static ReloadControl& instance();

    // The work of a reload (ConfigReload::run and the rebuild of the process-wide
    // objects), installed by start-up. Without one, a reload does nothing.
    void setReloadAction(void (*action)());

    // Reload now, or mark it pending while protocol sessions are live.
    void requestReload();
    // A protocol session was admitted (waits while a reload runs).
    void sessionStarted();
    // A protocol session ended; the last one runs a pending reload.
    void sessionEnded();

    int liveSessions();
    bool reloadPending();

private:
    ReloadControl();
    void runLocked();

    // Guards sessions_ and pending_; held while a reload runs. Taken before any lock
    // of the configuration or the writer queues.
    pthread_mutex_t mutex_;
    int sessions_ = 0;
    bool pending_ = false;
    void (*action_)() = nullptr;
};
