#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/stat.h>

// A file as the system has it: inode, size and modification time.  A file
// written anew (a new file renamed over it) or touched shows another one;
// empty when there is no file.
inline QByteArray FileIdentity(const QString& aPath) {
    struct stat status {};
    if (::stat(QFile::encodeName(aPath).constData(), &status) != 0) {
        return {};
    }
    return QByteArray::number(qulonglong(status.st_ino)) + ' ' +
           QByteArray::number(qlonglong(status.st_size)) + ' ' +
           QByteArray::number(qlonglong(status.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qlonglong(status.st_mtim.tv_nsec));
}
