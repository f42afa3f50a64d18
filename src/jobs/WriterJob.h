// One writer's share of a job: the runs of mkisofs, cdrecord and the verify program on
// the writer of the job context, with their progress, time estimates and
// time-outs.
//
// A WriterJob is made by the thread that holds the writer (worker 0 on the session's
// thread, or a worker thread of parallel copies) and used only there; it works on the
// writer of its JobContext (slot, table entry, settings). It reports through the
// context's JobReporter (lines of threads other than the session's are dropped), which
// it does not own, and moves the tray through the drive probes (JobProbes).
//
// Failures are thrown as new Exception with the messages named below, plus what the
// cdrecord run throws (its line rules) and what Process throws when a tool cannot be
// started. No run leaves a child behind: a Process that goes out of scope kills and
// reaps its child, also when an exception leaves the run.
#pragma once

#include "foundation/String.h"

#include <string>
#include <vector>

class DiscInfo;
class JobContext;
class JobReporter;
struct JobSettings;
class Process;
class WriterStatus;

class WriterJob {
public:
    // Time limits of the runs, in seconds.
    static constexpr int MkisofsLineSeconds = 120; // per line of mkisofs
    static constexpr int CdrecordSilenceSeconds = 3600; // cdrecord silent while writing
    static constexpr int FixationTicks = 600; // 1-second ticks silent while fixating
    static constexpr int DefaultFixationSeconds = 240; // when the estimate is below 1
    static constexpr int VerifyLineSeconds = 3600; // per line of the verify program
    // The environment variable that shortens every time limit above (a positive number
    // of seconds, or of ticks while fixating; it never lengthens one), so that a test of
    // a hanging tool does not wait out an hour.
    static const char* const SilenceVariable;
    // limit, or the value of SilenceVariable when that is smaller; read once.
    static int silenceLimit(int limit);
    // Images smaller than this many sectors are padded to it when streamed.
    static constexpr int MinStreamSectors = 512;
    // The real-time priority mkisofs gets when it streams into cdrecord.
    static constexpr int MkisofsPriority = 97;
    static constexpr int MaxVolumeID = 32;
    static constexpr int MaxPreparer = 128;
    static constexpr int MaxPublisher = 128;
    // The preparer text of every disc (the program and its version), before the
    // session's text hook marks it.
    static const char* const Preparer;

    // The kind of a project, from its first track: a directory is a data project, a
    // name holding ".wav" an audio project, anything else an image.
    enum Kind { Data, Audio, Image };
    // The kind letter of the usage records: "S", "A", "I".
    static const char* kindLetter(Kind kind);

    // The tracks of a project in track order, taken once on the session's thread (the
    // project session is not shared with worker threads).
    struct Tracks {
        std::vector<std::string> paths;
        Kind kind = Data;
        // Walks session's tracks; paths stay empty when it has none.
        static Tracks of(class Session& session);
    };

    // The path of the boot image bootImage (a name in the project, as "setBootImage"
    // takes it) in the data track directory track, without trailing "/".
    static std::string bootImagePath(const std::string& track, const String& bootImage);
    // True when the data track directory track holds bootImage as a file (a link to
    // one counts, as mkisofs follows links).
    static bool holdsBootImage(const std::string& track, const String& bootImage);

    // context: the writer's share (not owned, outlives the job); tracks: the project
    // written (not owned, outlives the job), null for a job without a project
    // (blanking, a disc copy).
    WriterJob(JobContext& context, const Tracks* tracks);
    virtual ~WriterJob() = default;
    WriterJob(const WriterJob&) = delete;
    WriterJob& operator=(const WriterJob&) = delete;

    // Makes the image of the project's data track with mkisofs into the writer's image
    // file, or, when images go on the fly (imageOnTheFly), only measures it ("-print-size"
    // into DiscInfo.imageSectors). Progress as "percentDone" and "KByte" hints. Throws
    // "mkisofs timeout" when mkisofs prints no line for MkisofsLineSeconds (it is
    // stopped), "can't make CD-image" when it ends with a status other than 0 (after
    // the hint "mkisofs: " + its last message).
    void runMkisofs();

    // Adds every mkisofs argument for this job and the held writer to p, then starts it
    // in the data track directory (standard error kept apart when the image is streamed
    // to a CD). May read the medium's multi-session information first.
    void configureMkisofs(Process& p);

    // Writes the project with cdrecord (runCdrecord); when cdrecord finds that the disc
    // cannot take another session ("restartWithoutMulti") the option closeCD is set and
    // it is written once more as a single session. Throws "Invalid medium!" for
    // "perhaps a DVD+RW", anything else as it comes.
    void writeWithRestart();

    // The cdrecord writing run: the image file, the stream from mkisofs (on the fly), or
    // the audio or image tracks of the project, with progress, buffer fill and the
    // fixation estimate in the slot and as hints. Throws "cdrecord timeout" (silent for
    // CdrecordSilenceSeconds while writing, FixationTicks ticks while fixating);
    // "can't make CD-image" when the streaming mkisofs failed by itself, whether or not
    // cdrecord failed after it (a disc cut short is no success; the hint "mkisofs: " +
    // mkisofs's last message comes first); otherwise the parser's error text or "unknown
    // cdrecord error" when cdrecord fails.
    void runCdrecord();

    // Blanks a rewritable CD in mode ("all", "fast", "session", "help") with an
    // estimated progress. Throws the parser's error text or "unknown cdrecord error".
    // Virtual: DVD writing blanks its own way.
    virtual void runCdrecordBlank(const char* mode);

    // Compares the written medium with the project (or with reference, a copy source's
    // block device, when there is no project) through the verify program, with
    // progress. Nothing for an audio project, or when the laser is off. Throws
    // count + " verify errors" for a data project with differences, the verify
    // program's last message when it fails, "verify timeout" when it prints no line for
    // VerifyLineSeconds (it is stopped). A verify the user cancels returns normally.
    void verify(const char* reference = nullptr);

    // The verify is to load the medium afresh first (eject and load); the DVD writing
    // run clears it, as growisofs reloads the tray itself.
    void setReloadBeforeVerify(bool reload) { reloadBeforeVerify_ = reload; }

protected:
    WriterStatus& slot() const;
    // The held writer's index (its status slot and table entry).
    int writerIndex() const;
    // The project's first track (its data track directory for a data project); throws
    // "empty session" when the project has none.
    const std::string& firstTrack() const;

    JobContext& context_;
    JobReporter& reporter_;
    const JobSettings& settings_;
    const Tracks* tracks_;

    // Adds the words of an item's value (split at blanks and tabs), each one argument.
    static void addConfigWords(Process& p, const String& words);

private:
    // Adds the tool log file of the next run to p.
    void addToolLog(Process& p);
    // The arguments of the writing run after dev= (the list of the cdrecord run).
    void addCdrecordArgs(Process& cdrecord, Kind kind, bool onTheFly);
    // Real-time round-robin scheduling for the streaming mkisofs; the setScheduler
    // helper when the server may not set it itself.
    void raiseMkisofsPriority(int pid);
    // One mkisofs output line (run of the image or its measurement).
    void takeMkisofsLine(const char* line);
    // Before the failure of an mkisofs that ended badly is thrown: its last message of
    // its own (MkisofsOutput::isOwnMessage, the reason) as the hint "mkisofs: " +
    // message, which reaches the client whether or not it asked for mkisofs's output;
    // nothing when it printed none.
    void hintMkisofsFailure(const std::string& message);

    bool reloadBeforeVerify_ = true;
};
