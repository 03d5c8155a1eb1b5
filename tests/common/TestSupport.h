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

// Leaves under aPath what a power cut, a crash or another machine may leave
// under a lock's name: the regular files "empty file", "garbage", "lock of
// another host" and "sparse 1 GiB", or "pipe", "folder", "link to
// /dev/zero" and "link to a file" (to aLinkTarget, made empty).  False when
// it could not be made.
bool LeaveUnderName(const QString& aPath, const QString& aWhat, const QString& aLinkTarget = {});
