#pragma once

#include <QFile>
#include <QString>

// Opening a file for reading only when it is a regular file.  A named pipe
// or a device under a file's name would block an ordinary open until a
// writer comes (on the window's thread, for ever); it is opened without
// waiting and refused.
enum class TRegularFileOpen {
    Opened,
    Failed,    // could not be opened (errno tells why)
    NotRegular // a pipe, a device, a folder or a socket
};

TRegularFileOpen OpenRegularFile(QFile& aFile, const QString& aFileName);
// The same by the name's bytes as the file system takes them.
TRegularFileOpen OpenRegularFile(QFile& aFile, const QByteArray& aNameBytes);
