/*
 * Looks at and changes the engine's local files by their paths' bytes through POSIX calls; the
 * digest by path opens the file and hands its descriptor to the digest of an open file.
 */
#include "uDownload.LocalFile.h"

#include "uShared.LocalPath.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TLocalFileState LocalFileState(const QString& aPath) {
    TLocalFileState state;
    struct stat st {};
    // A failed lstat, as for a missing path, gives the all-false state.
    if (aPath.isEmpty() || ::lstat(s_LocalPathBytes(aPath).constData(), &st) != 0) {
        return state;
    }
    state.Exists = true;
    state.Regular = S_ISREG(st.st_mode);
    state.Link = S_ISLNK(st.st_mode);
    state.Device = static_cast<quint64>(st.st_dev);
    state.Inode = static_cast<quint64>(st.st_ino);
    state.Size = static_cast<qint64>(st.st_size);
    return state;
}

qint64 LocalFileSize(const QString& aPath) {
    const TLocalFileState state = LocalFileState(aPath);
    return state.Regular ? state.Size : 0;
}

QByteArray LocalFileTailDigest(const QString& aPath, qint64 aEnd) {
    if (aEnd <= 0) {
        return {};
    }
    // O_NOFOLLOW fails the open on a link; O_NONBLOCK keeps opening a fifo from blocking.
    const int fd =
        ::open(s_LocalPathBytes(aPath).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return {};
    }
    const QByteArray digest = OpenFileTailDigest(fd, aEnd);
    ::close(fd);
    return digest;
}

QByteArray OpenFileTailDigest(int aFd, qint64 aEnd) {
    struct stat st {};
    if (aFd < 0 || aEnd <= 0 || ::fstat(aFd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < aEnd) {
        return {};
    }
    // For aEnd 100000 the last 65536 bytes, from 34464, are hashed; for aEnd 1000 all 1000.
    const qint64 begin = std::max<qint64>(0, aEnd - cTailDigestBytes);
    QByteArray tail(aEnd - begin, Qt::Uninitialized);
    qint64 read = 0;
    while (read < tail.size()) {
        const ssize_t n =
            ::pread(aFd, tail.data() + read, static_cast<size_t>(tail.size() - read), begin + read);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of file or an error gives no digest rather than a partial one.
        if (n <= 0) {
            return {};
        }
        read += n;
    }
    return QCryptographicHash::hash(tail, QCryptographicHash::Sha256).toHex();
}

bool RemoveLocalFile(const QString& aPath) {
    const TLocalFileState state = LocalFileState(aPath);
    // A folder or other special file is refused; a link is unlinked itself, not its target.
    if (state.Exists && !state.Regular && !state.Link) {
        return false;
    }
    return ::unlink(s_LocalPathBytes(aPath).constData()) == 0 || errno == ENOENT;
}

bool MakeLocalFolder(const QString& aPath) {
    QByteArray path = s_LocalPathBytes(aPath);
    // Trailing slashes are dropped but a lone "/" is kept; it then passes as an existing folder.
    while (path.size() > 1 && path.endsWith('/')) {
        path.chop(1);
    }
    if (path.isEmpty()) {
        return false;
    }
    // Each folder from the top down; one that exists already is fine.
    for (qsizetype at = path.indexOf('/', 1);; at = path.indexOf('/', at + 1)) {
        const QByteArray part = at < 0 ? path : path.left(at);
        if (::mkdir(part.constData(), 0777) != 0 && errno != EEXIST) {
            return false;
        }
        if (at < 0) {
            break;
        }
    }
    struct stat st {};
    // EEXIST is also reported for an existing non-folder, so the end is checked to be a folder.
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString LocalFileName(const QString& aPath) {
    return aPath.mid(aPath.lastIndexOf(QLatin1Char('/')) + 1);
}
