/*
 * Resolves the folders and paths the program uses: the start folder, the per-user data folder, a
 * private temp folder, the log file, the install downloads and the default save folder. Results
 * are cached in TSharedValue members. The data and temp folders are resolved again once the cached
 * path is no longer a folder, and each falls back to the start folder when it cannot be made.
 * TempFolder's result ends with "/", so callers append file names to it directly. The log file's
 * name comes from the session's start time.
 */
#include "uSettings.Folders.h"

#include "uSettings.URLs.h"
#include "uSettings.h"
#include "uShared.System.h"
#include "uTempFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// One override for the whole process. Empty means the application's own folder.
TSharedValue<QString>& startFolderOverride() {
    static TSharedValue<QString> folder;
    return folder;
}

bool isFolder(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isDir();
}

// Makes the folder with its parents; the folder itself is made 0700 because
// it holds the accounts and settings of this user.
bool makeUserFolder(const QString& folder) {
    // An existing folder is taken as it is; only a new one goes through EnsurePrivateFolder.
    return isFolder(folder) || PrivateTemp::EnsurePrivateFolder(folder);
}

} // namespace

// Without master settings the current time names the log file.
TFoldersManager::TFoldersManager(TSettings* master)
    : MasterSettings(master), FFileNameForEurekaLog(LogFileNameFor(master ? master->SessionStartTime()
                                                                          : QDateTime::currentDateTime())) {}

// Each field is zero-padded, so a month of 3 gives "03" and every name has 14 digits after "QDV".
QString TFoldersManager::LogFileNameFor(const QDateTime& localTime) {
    const QDate d = localTime.date();
    const QTime t = localTime.time();
    return QStringLiteral("QDV%1%2%3%4%5%6.txt")
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'));
}

QString TFoldersManager::FileNamePartOfURL(const QString& url) {
    // Both separators count. With neither present both searches give -1 and mid(0) returns the
    // whole text, so "a/b\c.exe" gives "c.exe" and "setup.exe" stays as it is.
    const qsizetype cut = std::max(url.lastIndexOf(QLatin1Char('/')), url.lastIndexOf(QLatin1Char('\\')));
    return url.mid(cut + 1);
}

void TFoldersManager::SetStartFolderOverride(const QString& folder) {
    startFolderOverride().Set(folder);
}

QString TFoldersManager::StartFolder() const {
    const QString forced = startFolderOverride().Get();
    return forced.isEmpty() ? QCoreApplication::applicationDirPath() : forced;
}

QString TFoldersManager::UserAppDataFolder() const {
    const QString cached = FUserAppDataFolder.Get();
    if (isFolder(cached)) {
        return cached;
    }
    QString folder;
    // Any failure in finding or making the folder falls back to the start folder.
    try {
        QString base = s_GetAppDataFolder();
        if (base.isEmpty()) {
            base = StartFolder();
        }
        folder = base + QStringLiteral("/Kavrin File Manager");
        if (!makeUserFolder(folder)) {
            folder = StartFolder();
        }
    } catch (...) {
        folder = StartFolder();
    }
    FUserAppDataFolder.Set(folder);
    return folder;
}

QString TFoldersManager::UserAppDataFile(const QString& aFileName) const {
    return UserAppDataFolder() + QLatin1Char('/') + aFileName;
}

QString TFoldersManager::TempFolder() const {
    const QString cached = FTempFolder.Get();
    if (isFolder(cached)) {
        return cached;
    }
    QString folder = PrivateTemp::PrivateTempFolder();
    if (folder.isEmpty()) {
        // Our files need a home that nobody else may enter, so this one is
        // made (0700) too.
        folder = UserAppDataFolder() + QStringLiteral("/TEMP");
        PrivateTemp::EnsurePrivateFolder(folder);
    }
    // Added after either branch, so TempFolder always ends with a separator.
    folder += QLatin1Char('/');
    FTempFolder.Set(folder);
    return folder;
}

QString TFoldersManager::LogFileNameForEurekaLog() const {
    // Serializes creation, so two threads cannot each make their own unique log file.
    std::lock_guard lock(FReserveMutex);
    const QString cached = FLogFilePath.Get();
    // Reused only while its folder still exists.
    if (!cached.isEmpty() && isFolder(QFileInfo(cached).absolutePath())) {
        return cached;
    }
    QString folder = TempFolder();
    // Drops TempFolder's trailing "/".
    folder.chop(1);
    const QString base = FFileNameForEurekaLog.chopped(4); // less ".txt"
    QString path = PrivateTemp::CreateUniquePrivateFile(folder, base, QStringLiteral(".txt"));
    if (path.isEmpty()) {
        // Nothing could be made there; the log's first write will fail and
        // switch the log off.
        path = folder + QLatin1Char('/') + FFileNameForEurekaLog;
    }
    FLogFilePath.Set(path);
    return path;
}

QString TFoldersManager::EurekaLogReportsFolder() const {
    return UserAppDataFolder() + QStringLiteral("/EUREKALOG");
}

QString TFoldersManager::InstallBatchDestination() const {
    QString path = FInstallBatchDestination.Get();
    // Computed once and not checked again, even if TempFolder changes later.
    if (path.isEmpty()) {
        path = TempFolder() + QStringLiteral("Kavrin_Uploader-setup.bat");
        FInstallBatchDestination.Set(path);
    }
    return path;
}

QString TFoldersManager::InstallDownloadDestination() const {
    QString path = FInstallDownloadDestination.Get();
    if (path.isEmpty()) {
        // Needs MasterSettings, which the constructor allows to be null.
        path = TempFolder() + FileNamePartOfURL(MasterSettings->URLs()->URL_UpdateInstallFile());
        FInstallDownloadDestination.Set(path);
    }
    return path;
}

QString TFoldersManager::DefaultSaveFolder() {
    QString base = s_GetDownloadsFolder();
    if (!isFolder(base)) {
        base = s_GetMyDocumentsFolder();
    }
    return base + QStringLiteral("/Kavrin");
}

QString TFoldersManager::DefaultSaveDir() const {
    // A stored value of only blanks counts as unset.
    QString dir = FDefaultSaveDir.Get().trimmed();
    if (dir.isEmpty()) {
        dir = DefaultSaveFolder();
        FDefaultSaveDir.Set(dir);
    }
    return dir;
}

void TFoldersManager::ForceDefaultSaveDir() {
    QString dir = DefaultSaveDir();
    // When the stored folder cannot be made, the default is stored instead; it is not created
    // here.
    if (!QFileInfo(dir).isDir() && !QDir().mkpath(dir)) {
        dir = DefaultSaveFolder();
    }
    SetDefaultSaveDir(dir);
}
