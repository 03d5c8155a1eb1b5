/*
 * Gives the program its system-level routines: finding and reserving file names, opening files and
 * links through the desktop, showing items in the file manager, reading the program's version, and
 * fetching the public IP address. Links from outside texts pass through webLinkToOpen first, which
 * keeps only http, https and mailto. Version notes go to a sink installed later; until then they
 * are queued, and the sink receives them in the order raised. The IP address is cached in a shared
 * value. A busy flag makes synchronous readers wait while a lookup started with s_GetIP(true)
 * runs. That lookup finds nothing until s_SetIPLookup has installed a lookup function.
 */
#include "uShared.System.h"

#include "uDesktopOpen.h"
#include "uExceptions.h"
#include "uFileManagerDBus.h"
#include "uLogind.h"
#include "uMimeRegistration.h"
#include "uSettings.Params.h"
#include "uSettings.h"
#include "uShared.Format.h"
#include "uShared.LocalPath.h"
#include "uSharedValue.h"
#include "uThreadEx.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSysInfo>
#include <QThread>
#include <QTime>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The version this program carries; the build's version text is checked against it.
constexpr int OwnMajor = 2;
constexpr int OwnMinor = 8;
constexpr int OwnRelease = 4;

// A name is taken by anything there, a dangling link too.  The path's own
// bytes are asked, so a name that is not UTF-8 is the name it is.
bool pathTaken(const QString& path) {
    struct stat st {};
    return ::lstat(s_LocalPathBytes(path).constData(), &st) == 0;
}

// What is at the path, links followed (as Qt's file information tells it),
// asked by the path's own bytes; 0 for nothing.
mode_t pathKind(const QString& path) {
    struct stat st {};
    return !path.isEmpty() && ::stat(s_LocalPathBytes(path).constData(), &st) == 0 ? st.st_mode : 0;
}

// 0 when the file was created, else the errno of the failure (EEXIST: the
// name is taken, also by a folder or a link).
int createExclusive(const QString& path) {
    const QByteArray native = s_LocalPathBytes(path);
    // With O_CREAT, O_EXCL refuses any existing name, a symbolic link too (even a dangling one),
    // so nothing is ever created through a link. O_CLOEXEC keeps the descriptor out of programs
    // started meanwhile.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return errno;
    }
    ::close(fd);
    return 0;
}

// A mail link keeps its address, subject and body: any other field ("attach"
// and the like) would let an outside text make the mail program add a local
// file or more recipients.
QUrl mailLinkToOpen(QUrl url) {
    QStringList kept;
    QStringList seen;
    // The query is split while still encoded, so an encoded '&' inside a value does not cut the
    // field in two.
    for (const QString& field : url.query(QUrl::FullyEncoded).split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const QString name =
            QUrl::fromPercentEncoding(field.section(QLatin1Char('='), 0, 0).toLatin1()).toLower();
        if ((name == QLatin1String("subject") || name == QLatin1String("body")) && !seen.contains(name)) {
            seen.append(name);
            kept.append(field);
        }
    }
    // With no field kept, the query is removed entirely rather than left as a bare '?'.
    url.setQuery(kept.isEmpty() ? QString() : kept.join(QLatin1Char('&')));
    url.setFragment(QString());
    return url;
}

// http, https (with a host) or mailto; nothing else is opened from outside
// texts.  The link as it is to be opened; empty when it is refused.
QUrl webLinkToOpen(const QUrl& url) {
    if (!url.isValid()) {
        return {};
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto")) {
        return mailLinkToOpen(url);
    }
    const bool web =
        (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
    return web ? url : QUrl();
}

std::mutex versionNoteMutex;
std::function<void(const QString&)> versionNoteSink;
QStringList pendingVersionNotes;

void sendVersionNote(const QString& note) {
    // The sink is copied under the lock and called outside it, so a sink that raises another note
    // or resets itself does not lock the mutex it already holds.
    std::function<void(const QString&)> sink;
    {
        std::lock_guard lock(versionNoteMutex);
        if (!versionNoteSink) {
            pendingVersionNotes.append(note);
            return;
        }
        sink = versionNoteSink;
    }
    sink(note);
}

struct TVersionCache {
    QString Short;
    QString Long;
};

const TVersionCache& versionCache() {
    // Built once on first use, thread-safe as a function-local static, so a version note from this
    // path is sent at most once per run.
    static const TVersionCache cache = [] {
        TVersionCache c;
        s_ReadFileVersion(QStringLiteral(KAVRIN_VERSION), c.Short, c.Long);
        return c;
    }();
    return cache;
}

// Set by atomic exchange: 1 while a lookup runs.
std::atomic<int> ipLookupBusy{0};
TSharedValue<QString> cachedIP;
std::mutex ipLookupMutex;
std::function<QString()> ipLookup;

// The system's long time format without its time-zone part.
QString timeOfDayFormat(const QLocale& locale) {
    // "h:mm:ss AP t" becomes "h:mm:ss AP". A 't' next to a letter or an apostrophe (inside a word
    // or a quoted text) is left alone.
    static const QRegularExpression zone(QStringLiteral("\\s*(?<![A-Za-z'])t(?![A-Za-z'])\\s*"));
    return locale.timeFormat(QLocale::LongFormat).replace(zone, QStringLiteral(" ")).trimmed();
}

// "major.minor.patch" of the running kernel.
QString kernelVersionNumbers() {
    // "6.1.0-18-amd64" gives "6.1.0" and "6" gives "6.0.0". A version that does not start with a
    // digit gives "0.0.0", because each empty capture becomes "0".
    static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch match = numbers.match(QSysInfo::kernelVersion());
    auto part = [&match](int i) {
        return match.captured(i).isEmpty() ? QStringLiteral("0") : match.captured(i);
    };
    return part(1) + QLatin1Char('.') + part(2) + QLatin1Char('.') + part(3);
}

} // namespace

// --- Files and folders ---

qint64 s_GetFileSize(const QString& aPath) {
    const QFileInfo info(aPath);
    if (!info.exists() || info.isDir()) {
        return 0;
    }
    return info.size();
}

void s_FindFiles(const QString& aFolder, const QString& aMask, bool aRecursive, QStringList* aList) {
    if (!aList) {
        return;
    }
    const QDir folder(aFolder);
    // A QDir glob "*.*" only matches names containing a dot, so it is widened to "*" to match
    // every name.
    const QString mask = aMask == QLatin1String("*.*") ? QStringLiteral("*") : aMask;
    for (const QFileInfo& file : folder.entryInfoList({mask}, QDir::Files | QDir::Hidden, QDir::Name)) {
        aList->append(file.absoluteFilePath());
    }
    if (!aRecursive) {
        return;
    }
    const auto subfolders =
        folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& subfolder : subfolders) {
        s_FindFiles(subfolder.absoluteFilePath(), aMask, true, aList);
    }
}

QString s_GetUniqueFileName(const QString& aPath, bool aReserve) {
    auto take = [aReserve](const QString& path) {
        if (!aReserve) {
            return !pathTaken(path);
        }
        const int error = createExclusive(path);
        // Any error other than EEXIST (no permission, no such folder) raises. This keeps the
        // numbered search from running forever on a folder where nothing can be created.
        if (error == 0 || error == EEXIST) {
            return error == 0;
        }
        throw EFileError(
            QStringLiteral("Cannot create file \"%1\". %2")
                .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(error))));
    };
    if (take(aPath)) {
        return aPath;
    }
    // For "/a/b.txt" the candidates are "/a/b(1).txt", "/a/b(2).txt" and so on. For "/a.d/readme"
    // the dot lies before the name, so the candidates are "/a.d/readme(1)" and onward.
    const qsizetype nameStart = aPath.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = aPath.lastIndexOf(QLatin1Char('.'));
    const QString base = dot >= nameStart ? aPath.left(dot) : aPath;
    const QString extension = dot >= nameStart ? aPath.mid(dot) : QString();
    for (int n = 1;; ++n) {
        const QString candidate = base + QLatin1Char('(') + QString::number(n) + QLatin1Char(')') + extension;
        if (take(candidate)) {
            return candidate;
        }
    }
}

bool s_DeleteToRecycleBin(const QString& aPath) {
    // pathTaken uses lstat, so a dangling link still counts as present and can be moved to the
    // trash.
    if (aPath.isEmpty() || aPath.size() > 254 || !pathTaken(aPath)) {
        return false;
    }
    return QFile::moveToTrash(aPath);
}

bool s_IsExecutableExt(const QString& aExt) {
    static const QStringList executable{QStringLiteral(".exe"), QStringLiteral(".com"),
                                        QStringLiteral(".pif"), QStringLiteral(".scr"),
                                        QStringLiteral(".reg"), QStringLiteral(".bat")};
    return executable.contains(aExt, Qt::CaseInsensitive);
}

QString s_GetMyDocumentsFolder() {
    const QString folder = s_GetKnownFolderPath(QStandardPaths::DocumentsLocation);
    return folder.isEmpty() ? QDir::homePath() : folder;
}

QString s_GetAppDataFolder() {
    return s_GetKnownFolderPath(QStandardPaths::GenericConfigLocation);
}

QString s_GetKnownFolderPath(QStandardPaths::StandardLocation aFolder) {
    return QStandardPaths::writableLocation(aFolder);
}

QString s_GetDownloadsFolder() {
    return s_GetKnownFolderPath(QStandardPaths::DownloadLocation);
}

// --- Opening and showing ---

bool s_ShellOpen(const QString& aTarget) {
    if (aTarget.isEmpty()) {
        return false;
    }
    // Links are tried before local paths, and "/home/x" is not one because it has no scheme. A
    // target that is neither a link nor an existing path is refused without asking the desktop.
    if (s_OpenWebLink(aTarget)) {
        return true;
    }
    if (pathKind(aTarget) == 0) {
        return false;
    }
    return DesktopOpen::OpenUrl(s_LocalFileUrl(aTarget));
}

bool s_OpenWebLink(const QString& aLink) {
    const QUrl url = webLinkToOpen(QUrl(aLink.trimmed()));
    return !url.isEmpty() && DesktopOpen::OpenUrl(url);
}

bool s_OpenFolderAndSelectItem(const QString& aPath) {
    const QUrl item = s_LocalFileUrl(aPath);
    // When no file manager answers over D-Bus, the item's parent folder is opened instead, without
    // a selection.
    return FileManagerDBus::ShowItems({item}) ||
           DesktopOpen::OpenUrl(item.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash));
}

bool s_ExploreFolder(const QString& aFolder) {
    const QUrl folder = s_LocalFileUrl(aFolder);
    return FileManagerDBus::ShowFolders({folder}) || DesktopOpen::OpenUrl(folder);
}

bool s_ShowInExplorer(const QString& aPath) {
    const mode_t kind = pathKind(aPath);
    if (S_ISDIR(kind)) {
        return s_ExploreFolder(aPath);
    }
    if (kind != 0) {
        return s_OpenFolderAndSelectItem(aPath);
    }
    return false;
}

void s_RegisterFileAssociation() {
    try {
        const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (dataFolder.isEmpty()) {
            return;
        }
        if (MimeRegistration::WriteLinkListType(QCoreApplication::applicationFilePath(), dataFolder)) {
            MimeRegistration::NotifyDesktop(dataFolder);
        }
    } catch (...) {
        // The file type is a convenience; the program runs without it.
    }
}

// --- The program's version ---

void s_ReadFileVersion(const QString& aVersionText, QString& aShort, QString& aLong) {
    // Parts missing from a short text stay 0, so "2.8.4" reads as 2.8.4.0. More than four parts, a
    // non-number or a negative part makes every part 0.
    int parts[4] = {0, 0, 0, 0};
    const QStringList texts = aVersionText.trimmed().split(QLatin1Char('.'));
    if (texts.size() <= 4) {
        for (qsizetype i = 0; i < texts.size(); ++i) {
            bool ok = false;
            parts[i] = texts[i].toInt(&ok);
            if (!ok || parts[i] < 0) {
                std::fill(std::begin(parts), std::end(parts), 0);
                break;
            }
        }
    }
    auto longForm = [&parts] {
        return QStringLiteral("%1.%2.%3.%4").arg(parts[0]).arg(parts[1]).arg(parts[2]).arg(parts[3]);
    };
    QString note;
    if (parts[0] == 0 && parts[1] == 0 && parts[2] == 0 && parts[3] == 0) {
        note = QStringLiteral("VersionInfo not available");
    } else if (parts[0] != OwnMajor || parts[1] != OwnMinor || parts[2] != OwnRelease) {
        note = QStringLiteral("VersionInfo mismatch %1").arg(longForm());
    }
    if (!note.isEmpty()) {
        parts[0] = OwnMajor;
        parts[1] = OwnMinor;
        parts[2] = OwnRelease;
        sendVersionNote(note);
    }
    // Minor and release are joined without a dot, so 2.8.4 gives "2.84".
    aShort = QStringLiteral("%1.%2%3").arg(parts[0]).arg(parts[1]).arg(parts[2]);
    aLong = longForm();
}

QString s_GetProgramVersion(int aKind, bool aBitness) {
    // Any kind other than 0 gives the short form.
    QString version = aKind == 0 ? versionCache().Long : versionCache().Short;
    if (aBitness) {
        version += QStringLiteral("(x64)");
    }
    return version;
}

void s_SetVersionNoteSink(std::function<void(const QString& note)> aSink) {
    QStringList pending;
    {
        std::lock_guard lock(versionNoteMutex);
        versionNoteSink = aSink;
        // Queued notes are handed over only to a real sink, and outside the lock, so resetting to
        // an empty sink keeps them queued.
        if (aSink) {
            pending.swap(pendingVersionNotes);
        }
    }
    for (const QString& note : pending) {
        aSink(note);
    }
}

// --- System ---

bool s_IsSuspendAllowed() {
    return Logind::CanSuspend() == QLatin1String("yes");
}

bool s_IsMainThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

QString s_GetIP(bool aAsynchronous) {
    if (aAsynchronous) {
        // Busy from before the worker starts, so a reader right after this
        // call waits for the answer instead of taking "n/a".
        ipLookupBusy.exchange(1);
        // The worker frees itself when it ends. If the lookup raises, the cached address stays as
        // it was, and the busy flag still clears through the guard's destructor.
        TAnonymousThread::CreateAndStart(QStringLiteral("GetIP"), [](TAnonymousThread&) {
            struct TClearBusy {
                ~TClearBusy() { ipLookupBusy.exchange(0); }
            } clearBusy;
            std::function<QString()> lookup;
            {
                std::lock_guard lock(ipLookupMutex);
                lookup = ipLookup;
            }
            if (lookup) {
                cachedIP.Set(lookup());
            }
        });
        return {};
    }
    // Polls rather than blocks. With no lookup installed, the worker ends at once and the wait is
    // short.
    while (ipLookupBusy.load() == 1) {
        QThread::msleep(100);
    }
    // "n/a" is stored into the cache, not just returned, so every later read returns it until a
    // lookup sets an address.
    cachedIP.Update([](QString& ip) {
        if (ip.isEmpty()) {
            ip = QStringLiteral("n/a");
        }
    });
    return cachedIP.Get();
}

void s_SetIPLookup(std::function<QString()> aLookup) {
    std::lock_guard lock(ipLookupMutex);
    ipLookup = std::move(aLookup);
}

QString s_GetOSDescription() {
    // Read once: the system does not change under a running program, and
    // the product name is read from a file.
    static const QString description = QSysInfo::prettyProductName() + QStringLiteral(", ") +
                                       QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion();
    return description;
}

QStringList BuildDiagnosticReport() {
    TSettings* settings = GetSettings();
    const QLocale locale = QLocale::system();
    const TProxy proxy = settings->PROXY();
    // Reading the IP here uses the synchronous path, so building the report can wait while an
    // address lookup is running.
    return {
        QStringLiteral("DATE=") + locale.toString(QDate::currentDate(), QLocale::ShortFormat),
        QStringLiteral("TIME=") + locale.toString(QTime::currentTime(), timeOfDayFormat(locale)),
        QStringLiteral("APIS_TIME_DIFFERENCE=") + QString::number(settings->APISManager()->ApiTimeDiff()),
        QStringLiteral("IP=") + s_GetIP(false),
        QStringLiteral("QDV_VERSION=") + s_GetProgramVersion(1, true),
        QStringLiteral("HTTP_IMPL=") + s_EnumName(settings->HTTPClientImplementation(), QString()),
        QStringLiteral("WIN_VERSION=") + kernelVersionNumbers(),
        QStringLiteral("WIN_NAME=") + s_GetOSDescription(),
        QStringLiteral("SETTINGS_DOWNLOAD_HTTP_TIMEOUT=") + QString::number(settings->downHTTP_Timeout()),
        QStringLiteral("SETTINGS_UPLOAD_HTTP_TIMEOUT=") + QString::number(settings->upHTTP_Timeout()),
        QStringLiteral("SETTINGS_PROXY_SERVER=") + proxy.Server,
        QStringLiteral("SETTINGS_PROXY_TIMEOUT=") + QString::number(proxy.Port),
    };
}
