#pragma once

#include <QByteArray>
#include <QList>

#include <sys/types.h>

// libarchive unpacking in a helper process under an address-space limit.
// What a RAR reader allocates can rest on numbers inside the compressed data
// (a filter's declared data size), which no header scanner sees: a tiny
// archive can make it ask for a gigabyte.  In the helper such an archive
// costs a failed allocation and a clear error, never the program's memory.
// The helper is a program of its own, kavrin-archive-helper beside this
// program's executable, started by exec so that it inherits no lock another
// thread held.  It only runs libarchive and writes what it unpacks into a
// socket (uRarArchive.Protocol.h); this side reads it, with a time limit on
// silence.  One thread uses an object at a time.
class TRarDecoder {
public:
    // The longest the helper may stay silent before it counts as stuck.
    static constexpr int SilenceLimitMs = 20000;

    enum class Step {
        Header,     // the next entry's header: its name (HasName false: none readable)
        Data,       // bytes of the current entry
        EntryEnd,   // the current entry's data ended
        DataError,  // libarchive could not unpack the current entry
        ArchiveEnd, // no more entries (or a header libarchive could not read)
        OpenFailed, // libarchive could not open the volumes
        Broken      // the helper died, ran out of its limits or went silent
    };

    TRarDecoder() = default;
    ~TRarDecoder();
    TRarDecoder(const TRarDecoder&) = delete;
    TRarDecoder& operator=(const TRarDecoder&) = delete;

    // Starts the helper on the volumes (file names in the system's encoding);
    // false when it could not be started (not beside the executable).
    bool Start(const QList<QByteArray>& aVolumes);
    // Waits for the next step; aAbort is asked between slices of the wait.
    // For Header, aName holds the name; for Data, the bytes.
    template <class Abort> Step Next(QByteArray& aBytes, bool& aHasName, Abort aAbort) {
        for (;;) {
            const Step step = Poll(aBytes, aHasName);
            if (step != Step::Broken || !FWaiting) {
                return step;
            }
            if (aAbort()) {
                Stop();
                return Step::Broken;
            }
        }
    }
    // After a Header: unpack the entry's data (true) or pass over it.
    bool Answer(bool aRead);
    // Ends the helper at once.
    void Stop();

private:
    // One slice of the wait: a step, or Broken with FWaiting set when the
    // slice passed without one.
    Step Poll(QByteArray& aBytes, bool& aHasName);
    bool ReadExactly(char* aData, qsizetype aSize);

    pid_t FPid = -1;
    int FSocket = -1;
    bool FWaiting = false;
    qint64 FSilentMs = 0;
};
