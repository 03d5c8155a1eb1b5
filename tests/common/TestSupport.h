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
