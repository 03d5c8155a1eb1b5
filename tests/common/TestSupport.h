#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

// Points the XDG folders of this process at a fresh temporary folder, so a
// test never reads or writes the user's own settings, and the temporary
// folder at one of this test program's own.
class TTestHome {
public:
    TTestHome();
    QString Path() const { return FDir.path(); }
    QString ConfigFolder() const;

private:
    QTemporaryDir FDir;
};

// The lines of the error-report buffer, read under its lock.
QStringList ReportLogLines();

// The bytes of a file; empty when it cannot be read.
QByteArray FileBytes(const QString& path);

// The message of the Exception that the work raises; empty when it raises none.
QString RaisedMessage(const std::function<void()>& work);

// In a child before it runs a program: without the capabilities that let
// root pass over file modes (dropped from the bounding set, so the exec does
// not give them back), a read-only folder is read-only for it.  Nothing to
// drop for any other user.
void DropFileAccessOverrides();

// The most memory the process has held (its peak resident size); -1 when
// it cannot be read.
qint64 PeakMemoryBytes(qint64 aProcessId);
// The memory the process holds now (its resident size); -1 when it cannot
// be read.
qint64 ResidentMemoryBytes(qint64 aProcessId);

// Leaves under aPath what a power cut, a crash or another machine may leave
// under a lock's name: the regular files "empty file", "garbage", "lock of
// another host" and "sparse 1 GiB", or "pipe", "folder", "link to
// /dev/zero", "link to a file" (to aLinkTarget, made empty) and "hard link
// to a file" (another name of aLinkTarget, which then holds
// HardLinkedFileText; on the same file system).  False when it could not be
// made.
bool LeaveUnderName(const QString& aPath, const QString& aWhat, const QString& aLinkTarget = {});
inline constexpr char HardLinkedFileText[] = "a file of the user's own\n";
// True when the file at aPath still holds only HardLinkedFileText.
bool HardLinkedFileKept(const QString& aPath);

// The start of a later copy's hand-over request to the single-instance
// guard, announcing aLength bytes of command line (for peers that stall).
QByteArray HandOverRequestHeader(quint32 aLength);
