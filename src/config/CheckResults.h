// What the checks of a reload found out about the tools and the drives: the version
// texts of the tools, whether mkisofs takes UTF-8 names, and the figures of drive
// detection. The reload fills it; the pages, the sessions and the jobs read it.
//
// Locking: mutex_ guards the version texts; a read copies the text under it and a
// change replaces the text under it, nothing else (nothing is logged, thrown or
// allocated from a String chain while it is held). The other results are atomics and
// need no lock. Lock order: ReloadControl's mutex, then mutex_, then the log's; it is
// never held together with a lock of the configuration.
#pragma once

#include "foundation/String.h"

#include <atomic>
#include <pthread.h>

class CheckResults {
public:
    enum ToolVersion {
        CdrecordVersion,
        GrowisofsVersion,
        MkisofsVersion,
        Mpg123Version,
        Ogg123Version,
        SoxVersion,
        ToolVersionCount
    };

    // The results of the process, made on first use. A load of the configuration
    // starts them afresh (reset).
    static CheckResults& instance();

    // Back to what is known before any check: the version texts "cdrecord" and
    // "mkisofs" for those two tools and empty for the others, no UTF-8 support, no
    // writer and no reader, a highest speed of 1.
    void reset();

    // Initially "cdrecord" and "mkisofs" for those two tools, else empty; empty for a
    // value outside the enumeration (a change of one is ignored).
    String getToolVersion(ToolVersion which) const;
    void setToolVersion(ToolVersion which, const String& text);
    bool getMkisofsWithUTF8() const { return mkisofsWithUTF8_; }
    void setMkisofsWithUTF8(bool on) { mkisofsWithUTF8_ = on; }
    // Number of entries of the writer table; 0 again whenever the main configuration
    // file is read.
    int getNumWriters() const { return numWriters_; }
    void setNumWriters(int n) { numWriters_ = n; }
    bool getCdReaderAvailable() const { return cdReaderAvailable_; }
    void setCdReaderAvailable(bool on) { cdReaderAvailable_ = on; }
    // The highest CD-R speed of all drives, at least 1 (1 until detection sets it).
    int getMaxWriteSpeed() const { return maxWriteSpeed_; }
    void setMaxWriteSpeed(int speed) { maxWriteSpeed_ = speed; }

    CheckResults(const CheckResults&) = delete;
    CheckResults& operator=(const CheckResults&) = delete;

private:
    CheckResults();
    ~CheckResults() = delete; // lives as long as the process

    // Guards toolVersions_.
    mutable pthread_mutex_t mutex_;
    String toolVersions_[ToolVersionCount];

    std::atomic<bool> mkisofsWithUTF8_{false};
    std::atomic<int> numWriters_{0};
    std::atomic<bool> cdReaderAvailable_{false};
    std::atomic<int> maxWriteSpeed_{1};
};
