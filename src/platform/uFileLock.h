#pragma once

#include <QByteArray>
#include <QString>

// A lock the kernel holds on a regular file for as long as the descriptor is
// open, and frees when its holder ends in any way (also on another machine
// sharing the folder over NFS).  Whether a holder lives is never judged from
// what the file holds: a file left empty by a power cut, garbage or a lock
// written elsewhere is simply locked again.  A path that is not a regular
// file of its own (a pipe, a folder, a link, a device, a file that has
// another name too) is refused without reading, waiting on or writing it.
enum class TFileLockState {
    Held,       // this object holds it
    Busy,       // another open file holds it
    Unavailable // it cannot be made here (Error() tells why)
};

class TFileLock {
public:
    explicit TFileLock(QString aPath);
    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

    // Tries once, without waiting; keeps holding when it holds already.
    TFileLockState TryLock();
    // Removes the file (only while it is still the one held) and lets go.
    void Release();
    bool IsHeld() const { return FFd >= 0; }
    const QString& Path() const { return FPath; }
    // Why the last TryLock answered Unavailable, in the system's words.
    const QString& Error() const { return FError; }

    // Replaces what the held file says of its holder; for people and other
    // copies to read, never for deciding whether the holder lives.  A
    // folder that takes no writes leaves it unsaid.
    bool WriteNote(const QByteArray& aNote);
    // At most aMaxBytes of what the file at aPath says, read only from a
    // regular file; empty when none.
    static QByteArray ReadNote(const QString& aPath, qint64 aMaxBytes);

private:
    QString FPath;
    QString FError;
    int FFd = -1;
    bool FWritable = false;
};
