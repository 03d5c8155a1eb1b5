#pragma once

#include "JXV.LIB.Containers.h"
#include "uCommandLine.h"
#include "uIniFile.h"
#include "uSettings.Enums.h"
#include "uSharedValue.h"
#include "uSingleton.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTime>

#include <functional>
#include <memory>
#include <mutex>

class TSettings;
class TFoldersManager;
class TProgramParams;
class TLanguageManager;
class TAPISManager;
class TURLManager;

// The debug flag: on in every build; it gates the debug log and the request
// lines of the API layer.
inline constexpr bool QDV_DEBUG = true;
// The debug log is mirrored to stderr when the command line holds "qdvdebug".
inline bool QDVDebugViewerMirror() {
    return CommandLine::FindCmdLineSwitch(QStringLiteral("qdvdebug"));
}

enum class tHTTPClientImplementation { httpIndy, httpWinOS };
enum class TUploadBatchModeEnum { ubmSimple, ubmMultifileBatch };
enum class TServerFileContentFilter { scf_null, scf_video, scf_audio, scf_image, scf_archive, scf_document };
using TServerFileContentFilters = unsigned; // bit set of TServerFileContentFilter
constexpr TServerFileContentFilters ContentFilterBit(TServerFileContentFilter f) {
    return 1u << static_cast<unsigned>(f);
}
// Bit n set for each filter of ordinal n, and back (bits beyond the six
// filters ignored).
int ContentFiltersToInt(TServerFileContentFilters Filters);
TServerFileContentFilters IntToContentFilters(int Value);
enum class tWhenDownloadAutoFinishedAction { dafaNone, dafaDelete, dafaMove };
using TColor = quint32; // stored blue-green-red

struct TDownErrorRecovery {
    bool Active = false;
    int RetryTimeLimit = 0; // minutes
};

struct TDownTimedQueue {
    bool Active = false;
    QTime TimeToRun;
};

struct TListViewSort {
    int Column = 0;
    QString Kind; // "DOWN" or "UP"
};

struct TProxy {
    QString Server;
    int Port = 0;
    QString Username;
    QString Password;
};

struct TTestParams {
    bool ForceUploadCaptcha = false;
    bool AllowAllURLS = false;
    bool UseTestNews = false;
    bool UseTestURLS = false;
    QStringList URL_Section; // "GC_URL_..." "=" address
    bool DontSendGA = false;
    bool ForceEULA = false;
    bool OnlyFirstCaptcha = false;
    bool TestNewVerIgnoreActivity = false;
    quint32 TestNewVerInterval = 0;
    QString TestVerAvailable;
    bool EnableEurekaLogTesting = false;
    // "Main" "ca_file": a CA certificate file the HTTP clients trust besides
    // the system's (the emulator's test CA).
    QString CAFile;
};

struct TUploadBatchSettings {
    bool AutoCommit = false;
    TUploadBatchModeEnum UploadBatchMode = TUploadBatchModeEnum::ubmSimple;
};

// The application's credentials at the service for request signing.  The
// token and the checksum secret are kept enciphered (EncryptText under
// SecretsKey); the separator joins the parts of the checksum input.
struct TAPISigningSettings {
    QString AppToken = QStringLiteral("XxOYTAbj5lm3wfjOh/HWVyMlrDoAvdSH6mqHdG8oS1rl+JmMVZW5KA==");
    QString ChecksumSecret = QStringLiteral("XxOYTBT+D87HSkJqk2CZ5AaI5csvCVZ6DNahY9Z1QXDByLG0YJn+WA==");
    QString SecretsKey = QStringLiteral("QDV#apis-2018");
    QChar Separator = QLatin1Char('|');
};

class TDownloadAutoSettings {
public:
    TDownloadAutoSettings();

    KAVRIN_PROPERTY(QString, DownloadAccount)
    KAVRIN_PROPERTY(bool, DownloadEnabled)
    KAVRIN_PROPERTY(TServerFileContentFilters, DownloadFilters)
    KAVRIN_PROPERTY(tWhenDownloadAutoFinishedAction, DownloadFinishedAction)
    KAVRIN_PROPERTY(QString, DownloadFinishedDestFolder)
    KAVRIN_PROPERTY(int, RefreshInterval)
    KAVRIN_PROPERTY(bool, ScheduleToQueue)
};

// Tells the main window, queued, that a file of the user data could not be
// read whole and was kept aside (its path and the copy's).
class TSettingsPersistenceNotifier : public QObject {
    Q_OBJECT

signals:
    void FileKeptAside(const QString& aFile, const QString& aKept);
};

// The files of the user data behind one reader/writer lock.  Take the lock,
// take one file, read or write it, and give both back with the matching
// unlock (or use TIniAccess, which does all three).  "setup.ini" is read once
// and kept; every other file is read anew each time it is taken.  Only a
// write unlock of a modified file writes it.  A file that was not read whole
// (a damaged line, an entry its reader could not take) is copied aside when
// it is given back, once until it is replaced, and never replaced while no
// copy could be made; the accounts store keeps its own file aside.
class TSettingsPersistence : public TJXVCustomThreadSafeBase {
public:
    enum class TFile { SetupINI, Accounts, DownURLs, UpBatches, UpURLs, SetupTest };

    explicit TSettingsPersistence(TSettings* master);
    ~TSettingsPersistence() override;

    TSettingsPersistence* ReadLock();
    TSettingsPersistence* WriteLock();
    void ReadUnlock(TMemIniFile* aIniFile);
    void WriteUnlock(TMemIniFile* aIniFile);
    // Writes the file when asked, it exists and was modified; then frees it
    // unless it is the kept "setup.ini" object (also when writing failed).
    void ReleaseIniFile(bool aSave, TMemIniFile* aIniFile);

    // The file properties; take them only under the lock.  Every one but
    // SetupINI returns a new object that the unlock frees.
    TMemIniFile* SetupINI();
    TMemIniFile* qdvAccountsIniFile();
    TMemIniFile* qdvDownURLSFile();
    TMemIniFile* qdvUpBatchesFile();
    TMemIniFile* qdvUpURLSFile();
    // None when "test.ini" does not exist beside the program.
    TMemIniFile* qdvSetupTestIniFile();
    TMemIniFile* File(TFile which);

    // The path of a file of the user data.
    QString UserFilePath(TFile which) const;
    // Any thread, without the lock: writes the whole new file piece by
    // piece, durably (WriteFileDurably), taking the write lock only to rename
    // it over the old one.  Raises EFileError when it cannot, or when the old
    // file was not read whole and could not be kept aside.
    void ReplaceFile(TFile which, const TByteWriter& aWriteBytes);

    // Any thread: the bytes of a user file, read under the read lock and
    // handed to aRead, which tells whether it took all of them.  A file not
    // taken whole is kept aside once before it is replaced, as one given
    // back through TIniAccess; so is one that exists but cannot be read.  A
    // missing file reads as empty.  For a long list, which TMemIniFile
    // would hold whole.
    void ReadUserFile(TFile which, const std::function<bool(const QByteArray& aBytes)>& aRead);

    TSettingsPersistenceNotifier* Notifier() const { return FNotifier.get(); }

private:
    TMemIniFile* OpenUserFile(const QString& name);
    // Copies a file that was not read whole aside, once until it is replaced.
    void KeepAsideOnce(const QString& aPath);
    // Raises EFileError when the file is still to be kept aside and cannot be.
    void CheckReplaceable(const QString& aPath);
    void Replaced(const QString& aPath);

    TSettings* fMasterSettings;
    std::unique_ptr<TMemIniFile> FSetupINI;
    std::unique_ptr<TSettingsPersistenceNotifier> FNotifier;
    std::mutex FAsideMutex;
    // Kept aside since they were read; not yet replaced.
    QSet<QString> FKeptAside;
    // Not read whole, and the copy failed: not to be replaced.
    QSet<QString> FNotKeptAside;
};

// Scoped access to one settings file: lock, file, and the matching unlock.
// Close() gives back a write failure as EFileError; the destructor closes
// quietly when Close() was not called.
class TIniAccess {
public:
    TIniAccess(TSettingsPersistence* persistence, TSettingsPersistence::TFile which, bool write);
    ~TIniAccess();
    TIniAccess(const TIniAccess&) = delete;
    TIniAccess& operator=(const TIniAccess&) = delete;

    TMemIniFile* File() const { return FFile; }
    TMemIniFile* operator->() const { return FFile; }
    explicit operator bool() const { return FFile != nullptr; }
    void Close();

private:
    TSettingsPersistence* FPersistence;
    TMemIniFile* FFile = nullptr;
    bool FWrite;
    bool FClosed = false;
};

class TSettings : public TSingleton<TSettings> {
    friend class TSingleton<TSettings>;

public:
    static constexpr const char* ClassName = "TSettings";
    ~TSettings();

    TSettingsPersistence* Persistence() const { return FPersistence.get(); }
    TFoldersManager* Folders() const { return FFolders.get(); }
    TProgramParams* ProgramParams() const { return FProgramParams.get(); }
    TLanguageManager* Language() const { return FLanguage.get(); }
    TAPISManager* APISManager() const { return FAPISManager.get(); }
    TURLManager* URLs() const { return FURLs.get(); }
    TDownloadAutoSettings* DownloadAutoSettings() const { return FDownloadAutoSettings.get(); }

    // Remembered message-box answers ("key=answer"); an entry whose object is
    // set is to be stored.  Main thread only.
    TStringList& lastBoxInfoResults() { return FlastBoxInfoResults; }

    void p_LoadFromINI();
    void p_SaveToINI();
    QString SettingsString() const;
    void LanguageFileChanged();
    void RunUpdateApiTimeDiff();

    KAVRIN_PROPERTY(bool, AutoCheckUpdate)
    KAVRIN_PROPERTY(bool, BufferAuto)
    KAVRIN_PROPERTY(quint32, BufferSize)
    KAVRIN_PROPERTY(bool, ConfirmEnd)
    KAVRIN_PROPERTY(bool, ConfirmFileRemove)
    KAVRIN_PROPERTY(int, downHTTPBuffer)
    KAVRIN_PROPERTY(int, downHTTP_Timeout)
    KAVRIN_PROPERTY(int, DownloadConflictAction)
    KAVRIN_PROPERTY(bool, ExpertTerminal)
    KAVRIN_PROPERTY(tHTTPClientImplementation, HTTPClientImplementation)
    KAVRIN_PROPERTY(bool, LogTransferErrors)
    KAVRIN_PROPERTY(int, MultiplyDownloads)
    KAVRIN_PROPERTY(bool, NewVersionAvailable)
    KAVRIN_PROPERTY(bool, OnlyOneInstance)
    KAVRIN_PROPERTY(bool, RARDelTempDir)
    KAVRIN_PROPERTY(bool, RARShowImgPrev)
    KAVRIN_PROPERTY(bool, RemoveFinishedDownloads)
    KAVRIN_PROPERTY(bool, RemoveFinishedUploads)
    KAVRIN_PROPERTY(int, RunCounter)
    KAVRIN_PROPERTY(int, SegmentAttempts)
    KAVRIN_PROPERTY(QString, SessionID)
    KAVRIN_PROPERTY(QDateTime, SessionStartTime)
    KAVRIN_PROPERTY(bool, ShowAlerts)
    KAVRIN_PROPERTY(bool, ShowButtonCaptions)
    KAVRIN_PROPERTY(bool, ShowGridInLists)
    KAVRIN_PROPERTY(TColor, TMS_SelectedAppColor)
    KAVRIN_PROPERTY(int, TMS_SelectedAppStyle)
    KAVRIN_PROPERTY(int, upHTTPBuffer)
    KAVRIN_PROPERTY(int, upHTTP_Timeout)
    KAVRIN_PROPERTY(int, UploadAttempts)
    KAVRIN_PROPERTY(qint64, UploadLimitMB)
    KAVRIN_PROPERTY(VirtualItemVisibilityEnum, UploadDefaultVisibility)
    KAVRIN_PROPERTY(QString, UserID)
    KAVRIN_PROPERTY(bool, HideAppFromTaskbar)
    KAVRIN_PROPERTY(TDownErrorRecovery, DownErrorRecovery)
    KAVRIN_PROPERTY(TDownTimedQueue, DownTimedQueue)
    KAVRIN_PROPERTY(TListViewSort, DownViewSort)
    KAVRIN_PROPERTY(TListViewSort, UpViewSort)
    KAVRIN_PROPERTY(TProxy, PROXY)
    KAVRIN_PROPERTY(TTestParams, TEST_PARAMS)
    KAVRIN_PROPERTY(TUploadBatchSettings, UpBatchSettings)
    // Code page of texts hashed or enciphered as bytes; empty: windows-1250.
    KAVRIN_PROPERTY(QString, AnsiCodePage)
    KAVRIN_PROPERTY(TAPISigningSettings, APISigning)

private:
    TSettings();
    void Initialize();
    void p_FreeParts();

    std::unique_ptr<TDownloadAutoSettings> FDownloadAutoSettings;
    std::unique_ptr<TFoldersManager> FFolders;
    TStringList FlastBoxInfoResults;
    std::unique_ptr<TURLManager> FURLs;
    std::unique_ptr<TAPISManager> FAPISManager;
    std::unique_ptr<TLanguageManager> FLanguage;
    std::unique_ptr<TSettingsPersistence> FPersistence;
    std::unique_ptr<TProgramParams> FProgramParams;
};

TSettings* GetSettings();
TLanguageManager* GetLanguageManager();
// A text of the current language file by its number or its key.
QString s_LangText(int aIndex);
QString s_LangText(const QString& aKey);
