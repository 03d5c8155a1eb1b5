/*
 * Checks entry names and writes files and folders below one folder through descriptors. The
 * constructor opens the root once, and each later call starts from a duplicate of that root. It
 * then walks the components one at a time with openat and O_NOFOLLOW, so a link met anywhere on
 * the way ends the walk instead of leading elsewhere. OpenFolder and CreateFile do not check a
 * component's text themselves; that is SafeComponents' job. FreeBytes works by path and uses no
 * folder object.
 */
#include "uRarArchive.Writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace RarWrite {

namespace {

constexpr mode_t FolderMode = 0755;
constexpr mode_t FileMode = 0644;
constexpr qsizetype MaxComponentBytes = 255;

bool IsSafeComponent(const QString& part) {
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") ||
        part.toUtf8().size() > MaxComponentBytes) {
        return false;
    }
    for (const QChar c : part) {
        if (c.category() == QChar::Other_Control) {
            return false;
        }
    }
    return true;
}

// An error that means a link or a non-folder stands where a folder should.
bool IsLinkError(int error) {
    return error == ELOOP || error == ENOTDIR;
}

} // namespace

QStringList SafeComponents(const QString& name) {
    // A backslash separates folders in names made on Windows.
    QString path = name;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A ':' as the second character marks a drive letter, as in "C:/x" or "C:x".
    if (path.startsWith(QLatin1Char('/')) || (path.size() >= 2 && path.at(1) == QLatin1Char(':'))) {
        return {};
    }
    // A trailing separator (a folder entry) is harmless.
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    // An empty name splits into one empty part and is refused, and so is an inner doubled
    // separator such as "a//b".
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (!IsSafeComponent(part)) {
            return {};
        }
    }
    return parts;
}

qint64 FreeBytes(const QString& path) {
    QString existing = QFileInfo(path).absoluteFilePath();
    // Climbs to the nearest existing parent: "/mnt/x/new/sub" ends at "/mnt/x" when only that
    // exists. The root is its own parent, so not finding one gives -1.
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing) {
            return -1;
        }
        existing = parent;
    }
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(existing).constData(), &fs) != 0) {
        return -1;
    }
    // f_bavail counts the blocks free to unprivileged users, in units of f_frsize.
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

TargetFolder::TargetFolder(const QString& path) {
    if (path.isEmpty()) {
        return;
    }
    QString folder = path;
    // The size check keeps a lone "/" from being chopped to nothing.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) {
        folder.chop(1);
    }
    const QFileInfo info(folder);
    // O_NOFOLLOW at the open below also refuses a link that appears after this check, as ELOOP.
    if (info.isSymLink()) {
        FOpenOutcome = Outcome::Unsafe;
        return;
    }
    // A failed mkpath leaves FRoot at -1, so every later call fails.
    if (!info.exists() && !QDir().mkpath(folder)) {
        return;
    }
    FRoot = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (FRoot < 0) {
        FOpenOutcome = IsLinkError(errno) ? Outcome::Unsafe : Outcome::Failed;
        return;
    }
    FOpenOutcome = Outcome::Ok;
}

TargetFolder::~TargetFolder() {
    if (FRoot >= 0) {
        ::close(FRoot);
    }
}

int TargetFolder::OpenFolder(const QStringList& components, bool create, Outcome& outcome) {
    outcome = Outcome::Failed;
    if (FRoot < 0) {
        return -1;
    }
    // Closing the current descriptor at each step never touches FRoot. A failed dup is caught at
    // the first step, but with no components it falls through as Failed.
    int current = ::dup(FRoot);
    for (const QString& part : components) {
        if (current < 0) {
            return -1;
        }
        const QByteArray native = QFile::encodeName(part);
        // EEXIST is let through and openat decides: a folder opens, while a link (ELOOP) or a file
        // (ENOTDIR) gives Unsafe.
        if (create && ::mkdirat(current, native.constData(), FolderMode) != 0 && errno != EEXIST) {
            ::close(current);
            return -1;
        }
        const int next =
            ::openat(current, native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // errno is saved before close, which may change it.
        const int error = errno;
        ::close(current);
        if (next < 0) {
            outcome = IsLinkError(error) ? Outcome::Unsafe : Outcome::Failed;
            return -1;
        }
        current = next;
    }
    outcome = current >= 0 ? Outcome::Ok : Outcome::Failed;
    return current;
}

Outcome TargetFolder::MakeFolders(const QStringList& components) {
    Outcome outcome = Outcome::Failed;
    const int fd = OpenFolder(components, true, outcome);
    if (fd >= 0) {
        ::close(fd);
    }
    return outcome;
}

Outcome TargetFolder::CreateFile(const QStringList& components, int& fd) {
    fd = -1;
    if (components.isEmpty()) {
        return Outcome::Unsafe;
    }
    Outcome outcome = Outcome::Failed;
    // With one component the folder list is empty and the root's duplicate is used.
    const int folder = OpenFolder(components.mid(0, components.size() - 1), true, outcome);
    if (folder < 0) {
        return outcome;
    }
    const QByteArray native = QFile::encodeName(components.last());
    // Replace what is there: removing first also drops a read-only mark and
    // breaks a hard link instead of writing through it.  A link standing there
    // is removed, never followed.
    struct stat st {};
    if (::fstatat(folder, native.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) {
            ::close(folder);
            return Outcome::Failed;
        }
        if (S_ISLNK(st.st_mode)) {
            ::close(folder);
            return Outcome::Unsafe;
        }
        ::unlinkat(folder, native.constData(), 0);
    }
    // O_EXCL means a name that reappears after the unlink gives EEXIST, reported as Unsafe, rather
    // than being opened.
    fd = ::openat(folder, native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FileMode);
    const int error = errno;
    ::close(folder);
    if (fd < 0) {
        return IsLinkError(error) || error == EEXIST ? Outcome::Unsafe : Outcome::Failed;
    }
    return Outcome::Ok;
}

void TargetFolder::RemoveFile(const QStringList& components) {
    if (components.isEmpty()) {
        return;
    }
    Outcome outcome = Outcome::Failed;
    // No folders are made here, so a missing folder simply leaves nothing to remove.
    const int folder = OpenFolder(components.mid(0, components.size() - 1), false, outcome);
    if (folder >= 0) {
        ::unlinkat(folder, QFile::encodeName(components.last()).constData(), 0);
        ::close(folder);
    }
}

} // namespace RarWrite
