// The short cdrecord runs that look at a writer and its medium and move its tray:
// eject, load, the test for a disc, the table of contents, the ATIP and the
// multi-session information. Before, between and after writing, a job asks these.
//
// Each probe runs on the thread that holds the writer and addresses the writer given at
// construction; what it learns goes into that writer's slot and its DiscInfo. Every run is
// cdrecord "dev=" + devArg of the writer, each output line read through the Cdrecord
// parser, then the exit status collected. The probes reach the client only through
// DriveReporter (a hint line) and take their tool log file names from it.
#pragma once

#include "foundation/String.h"

// What the probes need from the job that runs them.
class DriveReporter {
public:
    // Sends the information line "HINT" + " " + text to the job's client.
    virtual void hint(const char* text) = 0;
    // The tool log file of the next tool run of the connection (the run counted whether
    // or not a copy is kept; see DriveProbes::toolLogFileName); a new heap String owned
    // by the caller.
    virtual String* nextToolLogFile() = 0;

protected:
    ~DriveReporter() = default;
};

class DriveProbes {
public:
    // noDisc asks the drive at most this often.
    static constexpr int NoDiscAttempts = 20;
    // Seconds noDisc waits for a closing tray, and for a drive that becomes ready.
    static constexpr int TrayClosingSeconds = 1;
    static constexpr int BecomingReadySeconds = 2;

    // The probes of writer (WriterStatus slot and writer table index, which the caller
    // checked). reporter is not owned and must outlive this object.
    DriveProbes(DriveReporter& reporter, int writer);

    // Inquiry ("-inq" "-V"); unless it shows an open empty tray, "-eject" in a second
    // run. Exit statuses are not looked at.
    void eject();
    // "-load": closes the tray.
    void load();
    // "-eject" on the drive sourceDrive (a copy job's source).
    void ejectSource(int sourceDrive);
    // True when there is no usable disc: up to NoDiscAttempts inquiries; false as soon
    // as one exits with 0 and the unit is ready. No medium and a closed tray: asked
    // again after TrayClosingSeconds on the first attempt; on a later one, with
    // ejectIfEmpty, the tray is opened (eject) and true returned. A drive becoming
    // ready is asked again after BecomingReadySeconds. Traced under the debug category
    // "Server::noDisc()".
    bool noDisc(bool ejectIfEmpty);
    // "-toc" into the slot's DiscInfo: isBlank is 1 unless a line starts with "track:";
    // a "Driver flags" line sets the slot's burnFree to whether it names "BURNFREE".
    void readTOC();
    // The table of contents of a session with DVD media: as readTOC, and each line
    // "track: N lba: L" sets lastSessionStart to L (-1 without one), so it ends as the
    // start of the last track; isBlank is stored only for a medium type that does not
    // start with "DVD" (dvd+rw-mediainfo decides it for DVDs).
    void readSessionTOC();
    // The verify program's "-readISOHeader" with lastSessionStart and the writer's
    // block device: the text after "preparer ID = " becomes the DiscInfo's preparerId
    // (empty when no such line comes). The exit status is not looked at.
    void readISOHeader();
    // "-atip" into the slot's DiscInfo.
    void readATIP();
    // "-msinfo": the first output line that reads as "%d,%d" gives lastSessionStart and
    // nextWritable (warning lines may come before it); none gives 0 and 0. Then the
    // hint "msinfo " + both times 2 (kilobytes). Throws new Exception "invalid session
    // offset" when nextWritable < lastSessionStart.
    void readMultiSessionInfo();
    // The medium check without user IDs: true unless rejectWithoutUserID; then readTOC
    // and a medium that is not blank is refused (hint "not empty -> eject", eject,
    // false).
    bool isMediumOK(bool rejectWithoutUserID);

    // The writer the probes address.
    int writer() const { return writer_; }

    // The tool log file of run number run (1, 2, ...) of a connection started at
    // connectedAt (seconds since the epoch) by userID: logDir + "/" + userID + "/" +
    // the local start time as YYYYMMDDhhmmss + "." + the run number in three digits.
    // A new heap String owned by the caller.
    static String* toolLogFileName(
        const String& logDir, const String& userID, int connectedAt, int run);

private:
    String devArg(int writer) const;
    // readTOC, or with sessions readSessionTOC.
    void readTocLines(bool sessions);

    DriveReporter& reporter_;
    int writer_;
};
