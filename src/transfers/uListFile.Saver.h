#pragma once

#include "uSettings.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

// Saves one list file without holding up the window.  The main thread takes
// a snapshot (a copy of the list of records, which are safe to read from any
// thread) and hands it to the one worker that serves every list; the worker
// turns it into the file's text, written into a new file piece by piece as
// it is made, syncs it, renames it over the old one and syncs the folder.
// A text the file holds already is not written again.  Saves asked for
// while one runs are coalesced into one more save after it.
//
// Every request gets a ticket, counted up from 1.  A ticket is durable once
// a save whose snapshot was taken after the request is on disk (data and
// rename synced): a worker that must not go on before the list holds what
// it has just written asks for a save and waits for its ticket.
class TListFileSaver {
public:
    // Runs on the worker: writes the bytes of the whole file through aWrite,
    // a piece at a time (TIniTextWriter with a sink).
    using TSerialiser = TByteWriter;
    // Runs on the main thread: the snapshot, as the work of the serialiser.
    using TSnapshot = std::function<TSerialiser()>;

    // Make on the main thread.
    TListFileSaver(QString aName, TSettingsPersistence::TFile aFile, TSnapshot aSnapshot);
    ~TListFileSaver();
    TListFileSaver(const TListFileSaver&) = delete;
    TListFileSaver& operator=(const TListFileSaver&) = delete;

    // Any thread: asks for a save of the list as it is from now on and
    // returns the request's ticket.  Off the main thread the snapshot is
    // taken when the main thread gets to it.
    quint64 RequestSave();
    // Main thread: waits for a save under way, then takes a snapshot and
    // writes it on this thread.  True when the file was written.  For
    // closing, and where the caller needs the file on disk before it goes on.
    bool SaveNow();

    // The ticket of the latest request (0 while none was made).
    quint64 RequestedTicket() const;
    // The highest durable ticket (0 while none is).
    quint64 DurableTicket() const;
    // Any thread but the main one: waits until the ticket is durable, until
    // the save meant to cover it failed, or until aStop() holds (polled every
    // 100 ms).  True when durable.
    bool WaitDurable(quint64 aTicket, const std::function<bool()>& aStop);
    // A save of this saver is under way.
    bool Busy() const;

private:
    void StartIfIdle();
    // Main thread, with FBusy set: the snapshot; none when it failed (then
    // FBusy is cleared).
    TSerialiser TakeSnapshot();
    void LogNotSaved(const std::exception& aError) const;
    // Main thread: after a worker's body has ended.
    void SaveEnded(bool aSaved);
    // The save itself, on the worker or in SaveNow; true when the file
    // holds the snapshot's text (written now or before).  Write is
    // WriteFile, then Finished, which marks the save ended and runs aEnded
    // (when set) under FMutex as it does.
    bool Write(const TSerialiser& aSerialiser, quint64 aCovered);
    bool WriteFile(const TSerialiser& aSerialiser);
    void Finished(bool aSaved, quint64 aCovered, const std::function<void()>& aEnded);
    // Hands the durable and failed tickets to the waiters.
    void PublishTickets(quint64 aDurable, quint64 aFailed);
    // The digest of the text the file holds: the one noted when it was last
    // written or read while the file is still that one, else read from the
    // disk.  Only the one Write under way calls it.
    QByteArray DiskDigest();
    void NoteDiskDigest(const QByteArray& aDigest);

    const QString FName;
    const TSettingsPersistence::TFile FFile;
    const TSnapshot FSnapshot;
    // Lives on the main thread: requests of other threads reach it queued.
    std::unique_ptr<QObject> FContext;

    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    quint64 FRequested = 0;
    quint64 FDurable = 0;
    // The highest ticket a failed snapshot or write was meant to cover.
    quint64 FFailed = 0;
    // What WaitDurable reads, apart from FMutex: hundreds of runs waiting
    // for the list must not keep the window waiting for FMutex, which it
    // takes at every request.
    std::mutex FWaitMutex;
    std::condition_variable FWaitChanged;
    quint64 FWaitDurable = 0;
    quint64 FWaitFailed = 0;
    // A save is under way (its worker's body or SaveNow).
    bool FBusy = false;
    // A request came while a save was under way.
    bool FPending = false;
    // The save under way on the worker, until its end reached the main thread.
    bool FWorkerLive = false;
    // The digest of the file's text and the file it was taken of (none
    // until known).
    struct TDiskFile {
        QByteArray Digest;
        QByteArray Identity;
    };
    TDiskFile FDiskFile;
};

// Reads a list file of the user data under the settings' read lock; aRead
// takes its bytes and tells whether they read whole.  A file that cannot be
// read is logged (as aName's) and reads as none.
void ReadListFile(TSettingsPersistence::TFile aFile, const QString& aName,
                  const std::function<bool(const QByteArray&)>& aRead);

// The entries of a list file: none for a file that cannot be read, the
// entries that read of a damaged one (which is kept aside).
template <class TEntry>
QList<TEntry> ReadListFileEntries(TSettingsPersistence::TFile aFile, const QString& aName,
                                  QList<TEntry> (*aRead)(const QByteArray&, bool*)) {
    QList<TEntry> entries;
    ReadListFile(aFile, aName, [&](const QByteArray& aBytes) {
        bool whole = true;
        entries = aRead(aBytes, &whole);
        return whole;
    });
    return entries;
}
