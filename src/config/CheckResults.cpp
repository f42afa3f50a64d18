// The results of the tool checks and of drive detection.
#include "config/CheckResults.h"

CheckResults& CheckResults::instance()
{
    // Never destroyed: a thread may still read it while the process exits.
    static CheckResults* results = new CheckResults();
    return *results;
}

// The mutex has to be initialised first, because reset locks it.
CheckResults::CheckResults()
{
    pthread_mutex_init(&mutex_, nullptr);
    reset();
}

// The version texts change together under the mutex, but the figures follow after its release, so
// a reader may briefly see new texts beside old figures.
void CheckResults::reset()
{
    String cdrecord("cdrecord");
    String mkisofs("mkisofs");
    String empty;
    pthread_mutex_lock(&mutex_);
    for (int i = 0; i < ToolVersionCount; i++)
        toolVersions_[i].assign(empty);
    toolVersions_[CdrecordVersion].assign(cdrecord);
    toolVersions_[MkisofsVersion].assign(mkisofs);
    pthread_mutex_unlock(&mutex_);
    mkisofsWithUTF8_ = false;
    numWriters_ = 0;
    cdReaderAvailable_ = false;
    maxWriteSpeed_ = 1;
}

// The result is the caller's own copy, so a later setToolVersion does not change it.
String CheckResults::getToolVersion(ToolVersion which) const
{
    if (which < 0 || which >= ToolVersionCount)
        return String();
    pthread_mutex_lock(&mutex_);
    String copy(toolVersions_[which].chars());
    pthread_mutex_unlock(&mutex_);
    return copy;
}

void CheckResults::setToolVersion(ToolVersion which, const String& text)
{
    if (which < 0 || which >= ToolVersionCount)
        return;
    // The copy is made before locking, which keeps the locked section down to the assignment.
    String copy(text.chars());
    pthread_mutex_lock(&mutex_);
    toolVersions_[which].assign(copy);
    pthread_mutex_unlock(&mutex_);
}
