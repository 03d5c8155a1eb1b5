#pragma once

#include "uSharedValue.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <mutex>

class TSettings;

// Every folder and file name the program uses.  Folders are returned without
// a trailing "/" unless noted.  Getters may be called from any thread; the
// cached values are the same whichever thread computes them.
class TFoldersManager {
public:
    explicit TFoldersManager(TSettings* master);

    // Folder of the running program file (language files, "test.ini").
    QString StartFolder() const;
    // "$XDG_CONFIG_HOME/Kavrin File Manager" (default ~/.config), made (mode
    // 0700) when missing; the program folder when it cannot be made.
    QString UserAppDataFolder() const;
    QString UserAppDataFile(const QString& aFileName) const;
    // The private temporary folder, with a trailing "/": our folder under the
    // system's temporary folder (mode 0700), else "<user data>/TEMP/".
    QString TempFolder() const;
    // The debug log of this run in the temporary folder.  The first call
    // creates the file (empty, 0600) under the name of the construction time;
    // when another instance took that name in the same second, "(n)" is added.
    QString LogFileNameForEurekaLog() const;
    QString EurekaLogReportsFolder() const;
    QString InstallBatchDestination() const;
    QString InstallDownloadDestination() const;

    // The stored save folder trimmed; when empty the default save folder,
    // which is then stored.
    QString DefaultSaveDir() const;
    void SetDefaultSaveDir(const QString& value) { FDefaultSaveDir.Set(value); }
    // Makes sure the save folder exists, falling back to the default.
    void ForceDefaultSaveDir();
    // "Kavrin" in the user's Downloads folder, else in the Documents folder.
    static QString DefaultSaveFolder();

    // "QDV" + yyyymmddhhnnss + ".txt" of a local time.
    static QString LogFileNameFor(const QDateTime& localTime);
    // The file name part of an address: the text after its last "/" or "\".
    static QString FileNamePartOfURL(const QString& url);

    // Tests put the program folder elsewhere (language files, "test.ini");
    // empty restores the executable's folder.
    static void SetStartFolderOverride(const QString& folder);

    KAVRIN_PROPERTY(QString, LastImportLinksDir)
    KAVRIN_PROPERTY(QStringList, SaveDirHistory)

private:
    TSettings* MasterSettings;
    QString FFileNameForEurekaLog;
    mutable TSharedValue<QString> FDefaultSaveDir;
    mutable TSharedValue<QString> FUserAppDataFolder;
    mutable TSharedValue<QString> FTempFolder;
    mutable TSharedValue<QString> FLogFilePath;
    mutable TSharedValue<QString> FInstallBatchDestination;
    mutable TSharedValue<QString> FInstallDownloadDestination;
    mutable std::mutex FReserveMutex;
};
