// When a requested reload runs: at once, or after the last protocol session.
#include "config/ReloadControl.h"

// Runs the stored reload action at once when no session is live, and otherwise leaves it pending
// until the last session ends. One mutex guards the session count, the flag and the action. It
// stays locked while the action runs, so the action must not call back into this object.
ReloadControl& ReloadControl::instance()
{
    static ReloadControl control;
    return control;
}

ReloadControl::ReloadControl()
{
    pthread_mutex_init(&mutex_, nullptr);
}

void ReloadControl::setReloadAction(void (*action)())
{
    pthread_mutex_lock(&mutex_);
    action_ = action;
    pthread_mutex_unlock(&mutex_);
}

// Called with mutex_ held. The action must not throw (ConfigReload::run never does).
void ReloadControl::runLocked()
{
    pending_ = false;
    if (action_)
        action_();
}

void ReloadControl::requestReload()
{
    pthread_mutex_lock(&mutex_);
    // Several requests during live sessions set the same flag and lead to one run.
    if (sessions_ > 0)
        pending_ = true;
    else
        runLocked();
    pthread_mutex_unlock(&mutex_);
}

void ReloadControl::sessionStarted()
{
    pthread_mutex_lock(&mutex_);
    sessions_++;
    pthread_mutex_unlock(&mutex_);
}

void ReloadControl::sessionEnded()
{
    pthread_mutex_lock(&mutex_);
    // A surplus end leaves the count at 0.
    if (sessions_ > 0)
        sessions_--;
    if (sessions_ == 0 && pending_)
        runLocked();
    pthread_mutex_unlock(&mutex_);
}

int ReloadControl::liveSessions()
{
    pthread_mutex_lock(&mutex_);
    int n = sessions_;
    pthread_mutex_unlock(&mutex_);
    return n;
}

bool ReloadControl::reloadPending()
{
    pthread_mutex_lock(&mutex_);
    bool p = pending_;
    pthread_mutex_unlock(&mutex_);
    return p;
}
