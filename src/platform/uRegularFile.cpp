/*
 * Opens a name without waiting, keeps the descriptor only if fstat shows a regular file, then
 * hands it to the QFile, which closes it from then on.
 */
#include "uRegularFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TRegularFileOpen OpenRegularFile(QFile& aFile, const QString& aFileName) {
    return OpenRegularFile(aFile, QFile::encodeName(aFileName));
}

TRegularFileOpen OpenRegularFile(QFile& aFile, const QByteArray& aNameBytes) {
    // O_NONBLOCK lets a pipe with no writer open at once, and O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    const int fd = ::open(aNameBytes.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return TRegularFileOpen::Failed;
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return TRegularFileOpen::NotRegular;
    }
    // A regular file's reads never wait anyway; the flag goes so that the
    // descriptor reads like any other.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    if (!aFile.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        const int error = errno;
        ::close(fd);
        // errno is restored after close so the caller still sees why QFile's open failed.
        errno = error;
        return TRegularFileOpen::Failed;
    }
    return TRegularFileOpen::Opened;
}
