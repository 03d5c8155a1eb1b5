#include "uTempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateTemp {

bool EnsurePrivateFolder(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        // A missing parent: make the parents the usual way, then the folder itself.
        const QString parent = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(parent) || (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)) {
            return false;
        }
    }
    // Look at the folder through a descriptor that refuses links, so the
    // checks and the mode change concern the very folder we will use.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (ok && (st.st_mode & 077) != 0) {
        ok = ::fchmod(fd, 0700) == 0;
    }
    ::close(fd);
    return ok;
}

QString PrivateTempFolder() {
    const QString folder = QDir::tempPath() + QStringLiteral("/kavrin-file-manager-") +
                           QString::number(static_cast<qulonglong>(::geteuid()));
    return EnsurePrivateFolder(folder) ? folder : QString();
}

int OpenPrivateFile(const QString& path, int flags) {
    return ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
}

QString CreateUniquePrivateFile(const QString& folder, const QString& base, const QString& ext) {
    // A bounded search: a folder full of thousands of our own names means
    // something else is wrong.
    for (int n = 0; n < 10000; ++n) {
        const QString name = n == 0 ? base + ext : QStringLiteral("%1(%2)%3").arg(base).arg(n).arg(ext);
        const QString path = folder + QLatin1Char('/') + name;
        const int fd = OpenPrivateFile(path, O_WRONLY | O_CREAT | O_EXCL);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) {
            return {};
        }
    }
    return {};
}

} // namespace PrivateTemp
