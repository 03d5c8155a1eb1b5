#include "uFileLock.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Rounds of opening again when the file was removed by its last holder
// between our open and our lock.
constexpr int OpenRounds = 8;

constexpr int OpenFlags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

QString SystemError(int aError) {
    return QString::fromLocal8Bit(std::strerror(aError));
}

// A lock's own file: regular and under no other name.  A file with more
// names (a hard link) is another file's too, which writing a note would
// empty and overwrite.
bool IsOwnFile(const struct stat& aInfo) {
    return S_ISREG(aInfo.st_mode) && aInfo.st_nlink == 1;
}

QString NotOwnFileError(const struct stat& aInfo) {
    return S_ISREG(aInfo.st_mode) ? QStringLiteral("a file with other names too")
                                  : QStringLiteral("not a regular file");
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

TFileLock::TFileLock(QString aPath) : FPath(std::move(aPath)) {}

TFileLock::~TFileLock() {
    Release();
}

TFileLockState TFileLock::TryLock() {
    if (FFd >= 0) {
        return TFileLockState::Held;
    }
    FError.clear();
    const QByteArray path = QFile::encodeName(FPath);
    for (int round = 0; round < OpenRounds; ++round) {
        // Whatever else is there is never opened: a device may act on an open.
        struct stat before = {};
        if (::lstat(path.constData(), &before) == 0 && !IsOwnFile(before)) {
            FError = NotOwnFileError(before);
            return TFileLockState::Unavailable;
        }
        bool writable = true;
        int fd = ::open(path.constData(), O_RDWR | O_CREAT | OpenFlags, 0600);
        if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ENOSPC || errno == EDQUOT)) {
            // A folder or file that takes no writes: an existing file still locks.
            const int first = errno;
            writable = false;
            fd = ::open(path.constData(), O_RDONLY | OpenFlags);
            if (fd < 0) {
                errno = first;
            }
        }
        if (fd < 0) {
            FError = errno == ELOOP ? QStringLiteral("not a regular file") : SystemError(errno);
            return TFileLockState::Unavailable;
        }
        struct stat opened = {};
        if (::fstat(fd, &opened) != 0 || !IsOwnFile(opened)) {
            ::close(fd);
            if (opened.st_nlink == 0 && S_ISREG(opened.st_mode)) {
                // Removed by its last holder since our open.
                continue;
            }
            FError = NotOwnFileError(opened);
            return TFileLockState::Unavailable;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) {
                return TFileLockState::Busy;
            }
            FError = SystemError(error);
            return TFileLockState::Unavailable;
        }
        // Its last holder may have removed it after our open: then the lock
        // is on a file nobody else finds, and the path is opened again.
        struct stat now = {};
        if (::lstat(path.constData(), &now) == 0 && SameFile(now, opened)) {
            FFd = fd;
            FWritable = writable;
            return TFileLockState::Held;
        }
        ::close(fd);
    }
    FError = QStringLiteral("the file keeps changing");
    return TFileLockState::Unavailable;
}

void TFileLock::Release() {
    if (FFd < 0) {
        return;
    }
    // Removed while still held, so nobody locks it in between and runs
    // beside a later holder of a new file; only when it is still ours.
    struct stat held = {};
    struct stat now = {};
    const QByteArray path = QFile::encodeName(FPath);
    if (::fstat(FFd, &held) == 0 && ::lstat(path.constData(), &now) == 0 && SameFile(held, now)) {
        ::unlink(path.constData());
    }
    ::close(FFd);
    FFd = -1;
    FWritable = false;
}

bool TFileLock::WriteNote(const QByteArray& aNote) {
    if (FFd < 0 || !FWritable) {
        return false;
    }
    // A name may have been added since it was locked.
    struct stat info = {};
    if (::fstat(FFd, &info) != 0 || !IsOwnFile(info)) {
        return false;
    }
    if (::ftruncate(FFd, 0) != 0) {
        return false;
    }
    qsizetype written = 0;
    while (written < aNote.size()) {
        const ssize_t n = ::pwrite(FFd, aNote.constData() + written,
                                   static_cast<size_t>(aNote.size() - written), static_cast<off_t>(written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += n;
    }
    return true;
}

QByteArray TFileLock::ReadNote(const QString& aPath, qint64 aMaxBytes) {
    const int fd = ::open(QFile::encodeName(aPath).constData(), O_RDONLY | OpenFlags);
    if (fd < 0) {
        return {};
    }
    QByteArray note;
    struct stat info = {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        note.resize(static_cast<qsizetype>(aMaxBytes));
        qsizetype got = 0;
        while (got < note.size()) {
            const ssize_t n = ::pread(fd, note.data() + got, static_cast<size_t>(note.size() - got),
                                      static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += n;
        }
        note.truncate(got);
    }
    ::close(fd);
    return note;
}
