/*
 * Holds the program's settings object and the persistence layer behind its user files.
 * TSettings::Initialize builds the persistence, folders, program parameters, language, API and URL
 * parts, then sets defaults, loads setup.ini and loads the language; the destructor frees those
 * parts in reverse. TSettingsPersistence hands out TMemIniFile objects under its read/write lock.
 * When a file was not read whole, it keeps one copy of that file aside before anything may
 * overwrite it. TIniAccess pairs one lock with one file: it takes the lock and fetches the file,
 * then on Close releases both, saving the file only for write access.
 */
#include "uSettings.h"

#include "uQueuedCall.h"
#include "uSettings.Folders.h"
#include "uSettings.Language.h"
#include "uSettings.Params.h"
#include "uSettings.URLs.h"

#include "uExceptions.h"
#include "uGlobalQDVLog.h"
#include "uShared.FileAside.h"

#include <QFile>
#include <QUuid>

// The refresh of 120 seconds matches SettingsRange's cDefaultRefreshSeconds, the value an
// out-of-range setting falls back to.
TDownloadAutoSettings::TDownloadAutoSettings()
    : FDownloadEnabled(false), FDownloadFilters(ContentFilterBit(TServerFileContentFilter::scf_null)),
      FDownloadFinishedAction(tWhenDownloadAutoFinishedAction::dafaDelete), FRefreshInterval(120),
      FScheduleToQueue(false) {}

// ---- TSettingsPersistence --------------------------------------------------

TSettingsPersistence::TSettingsPersistence(TSettings* master)
    : fMasterSettings(master), FNotifier(std::make_unique<TSettingsPersistenceNotifier>()) {}

TSettingsPersistence::~TSettingsPersistence() = default;

TSettingsPersistence* TSettingsPersistence::ReadLock() {
    TJXVCustomThreadSafeBase::ReadLock();
    return this;
}

TSettingsPersistence* TSettingsPersistence::WriteLock() {
    TJXVCustomThreadSafeBase::WriteLock();
    return this;
}

// The guard's destructor drops the read lock, so the lock is released even when releasing the file
// throws.
void TSettingsPersistence::ReadUnlock(TMemIniFile* aIniFile) {
    struct Unlock {
        TSettingsPersistence* self;
        ~Unlock() { self->TJXVCustomThreadSafeBase::ReadUnlock(); }
    } unlock{this};
    ReleaseIniFile(false, aIniFile);
}

// Same guard for writing: a failed save still unlocks, and the exception then reaches the caller.
void TSettingsPersistence::WriteUnlock(TMemIniFile* aIniFile) {
    struct Unlock {
        TSettingsPersistence* self;
        ~Unlock() { self->TJXVCustomThreadSafeBase::WriteUnlock(); }
    } unlock{this};
    ReleaseIniFile(true, aIniFile);
}

void TSettingsPersistence::ReleaseIniFile(bool aSave, TMemIniFile* aIniFile) {
    if (!aIniFile) {
        return;
    }
    // The cached setup.ini stays owned by FSetupINI. Any other file was allocated by its opener
    // and is deleted when this returns, thrown or not.
    const bool kept = aIniFile == FSetupINI.get();
    std::unique_ptr<TMemIniFile> owned(kept ? nullptr : aIniFile);
    const bool keepAside = aIniFile->KeepAsideWhenDamaged();
    // The damaged original is copied aside before any save, so the unreadable file survives the
    // overwrite; accounts.ini is opened without this flag.
    if (keepAside && aIniFile->Damaged()) {
        KeepAsideOnce(aIniFile->FileName());
    }
    // Only a modified file under write access is written. CheckReplaceable throws before
    // UpdateFile when the damaged original could not be kept aside, so that original stays on
    // disk.
    if (aSave && aIniFile->Modified()) {
        if (keepAside) {
            CheckReplaceable(aIniFile->FileName());
        }
        aIniFile->UpdateFile();
        // After a successful write, the path's aside records are cleared, so damage found later is
        // kept aside again.
        Replaced(aIniFile->FileName());
    }
}

// Keeps at most one aside copy per path until Replaced clears the records; a missing file has
// nothing to keep.
void TSettingsPersistence::KeepAsideOnce(const QString& aPath) {
    const std::lock_guard lock(FAsideMutex);
    if (FKeptAside.contains(aPath) || !QFile::exists(aPath)) {
        return;
    }
    const QString kept = s_KeepFileAside(aPath);
    if (kept.isEmpty()) {
        // The failure is remembered so that CheckReplaceable can refuse to overwrite this path.
        FNotKeptAside.insert(aPath);
        GetGlobalLogger()->qdvSendDebugError(
            QStringLiteral("The file \"%1\" was not read whole and could not be kept aside").arg(aPath));
        return;
    }
    FNotKeptAside.remove(aPath);
    FKeptAside.insert(aPath);
    GetGlobalLogger()->qdvSendDebugWarning(
        QStringLiteral("The file \"%1\" was not read whole; it was kept as \"%2\"").arg(aPath, kept));
    // Both paths are captured by value, so they outlive this call when the queued emit runs.
    PostQueuedCall(FNotifier.get(),
                   [notifier = FNotifier.get(), aPath, kept] { emit notifier->FileKeptAside(aPath, kept); });
}

// Lets a write go ahead unless the path's last keep-aside failed; in that case it tries once more
// and throws EFileError if that fails too.
void TSettingsPersistence::CheckReplaceable(const QString& aPath) {
    {
        const std::lock_guard lock(FAsideMutex);
        if (!FNotKeptAside.contains(aPath)) {
            return;
        }
    }
    // One more try: the disk may have room again.
    KeepAsideOnce(aPath);
    const std::lock_guard lock(FAsideMutex);
    if (FNotKeptAside.contains(aPath)) {
        throw EFileError(
            QStringLiteral("\"%1\" was not replaced: it was not read whole and could not be kept aside")
                .arg(aPath));
    }
}

void TSettingsPersistence::Replaced(const QString& aPath) {
    const std::lock_guard lock(FAsideMutex);
    FKeptAside.remove(aPath);
    FNotKeptAside.remove(aPath);
}

QString TSettingsPersistence::UserFilePath(TFile which) const {
    switch (which) {
    case TFile::SetupINI:
        return fMasterSettings->Folders()->UserAppDataFile(QStringLiteral("setup.ini"));
    case TFile::Accounts:
        return fMasterSettings->Folders()->UserAppDataFile(QStringLiteral("accounts.ini"));
    case TFile::DownURLs:
        return fMasterSettings->Folders()->UserAppDataFile(QStringLiteral("downloads.dat"));
    case TFile::UpBatches:
        return fMasterSettings->Folders()->UserAppDataFile(QStringLiteral("upbatch283.dat"));
    case TFile::UpURLs:
        return fMasterSettings->Folders()->UserAppDataFile(QStringLiteral("uploads.dat"));
    case TFile::SetupTest:
        return fMasterSettings->Folders()->StartFolder() + QStringLiteral("/test.ini");
    }
    return QString();
}

// Reads the whole file under the read lock and always calls aRead, even with empty bytes. If aRead
// returns false or the read was not whole, the file is kept aside once, while the lock is still
// held.
void TSettingsPersistence::ReadUserFile(TFile which,
                                        const std::function<bool(const QByteArray& aBytes)>& aRead) {
    const QString path = UserFilePath(which);
    ReadLock();
    struct Unlock {
        TSettingsPersistence* self;
        ~Unlock() { self->TJXVCustomThreadSafeBase::ReadUnlock(); }
    } unlock{this};
    QFile file(path);
    const bool exists = file.exists();
    const bool opened = exists && file.open(QIODevice::ReadOnly);
    const QByteArray bytes = opened ? file.readAll() : QByteArray();
    // A missing file counts as read whole, giving empty bytes with no keep-aside; a file that
    // exists but fails to open or read does not.
    const bool readAll = !exists || (opened && file.error() == QFileDevice::NoError);
    if (!aRead(bytes) || !readAll) {
        KeepAsideOnce(path);
    }
}

void TSettingsPersistence::ReplaceFile(TFile which, const TByteWriter& aWriteBytes) {
    const QString path = UserFilePath(which);
    // Refuses before any bytes are written when the damaged original could not be kept aside.
    CheckReplaceable(path);
    // The write lock is held only while the replace step handed to this callback runs.
    WriteFileDurably(path, aWriteBytes, [this](const std::function<void()>& replace) {
        WriteLock();
        struct Unlock {
            TSettingsPersistence* self;
            ~Unlock() { self->TJXVCustomThreadSafeBase::WriteUnlock(); }
        } unlock{this};
        replace();
    });
    Replaced(path);
}

// Each call allocates a new file object, which ReleaseIniFile later deletes; accounts.ini is never
// kept aside when damaged.
TMemIniFile* TSettingsPersistence::OpenUserFile(const QString& name) {
    auto* file = new TMemIniFile(fMasterSettings->Folders()->UserAppDataFile(name));
    file->SetKeepAsideWhenDamaged(name != QLatin1String("accounts.ini"));
    return file;
}

TMemIniFile* TSettingsPersistence::SetupINI() {
    // setup.ini alone is cached and reused, created on first use.
    if (!FSetupINI) {
        FSetupINI.reset(OpenUserFile(QStringLiteral("setup.ini")));
    }
    return FSetupINI.get();
}

TMemIniFile* TSettingsPersistence::qdvAccountsIniFile() {
    return OpenUserFile(QStringLiteral("accounts.ini"));
}
TMemIniFile* TSettingsPersistence::qdvDownURLSFile() {
    return OpenUserFile(QStringLiteral("downloads.dat"));
}
TMemIniFile* TSettingsPersistence::qdvUpBatchesFile() {
    return OpenUserFile(QStringLiteral("upbatch283.dat"));
}
TMemIniFile* TSettingsPersistence::qdvUpURLSFile() {
    return OpenUserFile(QStringLiteral("uploads.dat"));
}

TMemIniFile* TSettingsPersistence::qdvSetupTestIniFile() {
    const QString path = fMasterSettings->Folders()->StartFolder() + QStringLiteral("/test.ini");
    // Returns nullptr when test.ini is absent, so every caller of File must allow for a null file.
    return QFile::exists(path) ? new TMemIniFile(path) : nullptr;
}

TMemIniFile* TSettingsPersistence::File(TFile which) {
    switch (which) {
    case TFile::SetupINI:
        return SetupINI();
    case TFile::Accounts:
        return qdvAccountsIniFile();
    case TFile::DownURLs:
        return qdvDownURLSFile();
    case TFile::UpBatches:
        return qdvUpBatchesFile();
    case TFile::UpURLs:
        return qdvUpURLSFile();
    case TFile::SetupTest:
        return qdvSetupTestIniFile();
    }
    return nullptr;
}

// ---- TIniAccess --------------------------------------------------------------

TIniAccess::TIniAccess(TSettingsPersistence* persistence, TSettingsPersistence::TFile which, bool write)
    : FPersistence(persistence), FWrite(write) {
    if (FWrite) {
        FPersistence->WriteLock();
    } else {
        FPersistence->ReadLock();
    }
    // If File throws, the lock is given back with no file before the exception goes on, because a
    // throwing constructor never reaches the destructor.
    try {
        FFile = FPersistence->File(which);
    } catch (...) {
        FClosed = true;
        FWrite ? FPersistence->WriteUnlock(nullptr) : FPersistence->ReadUnlock(nullptr);
        throw;
    }
}

// Errors on close are swallowed here; call Close directly to learn of a failed save.
TIniAccess::~TIniAccess() {
    try {
        Close();
    } catch (...) {
        // the caller did not ask to hear of the failure
    }
}

void TIniAccess::Close() {
    if (FClosed) {
        return;
    }
    // The object is marked closed before unlocking, so a throwing save is not retried by the
    // destructor and the lock is not released twice.
    FClosed = true;
    if (FWrite) {
        FPersistence->WriteUnlock(FFile);
    } else {
        FPersistence->ReadUnlock(FFile);
    }
}

// ---- TSettings ----------------------------------------------------------------

TSettings::TSettings() = default;

void TSettings::Initialize() {
    // Seeds the C random generator from the current time in milliseconds.
    std::srand(static_cast<unsigned>(QDateTime::currentMSecsSinceEpoch()));
    FPersistence = std::make_unique<TSettingsPersistence>(this);
    SetSessionStartTime(QDateTime::currentDateTime());
    // Gives each settings object a fresh lower-case UUID without braces.
    SetSessionID(QUuid::createUuid().toString(QUuid::WithoutBraces).toLower());
    FFolders = std::make_unique<TFoldersManager>(this);
    FProgramParams = std::make_unique<TProgramParams>(this);
    FLanguage = std::make_unique<TLanguageManager>(this);
    FAPISManager = std::make_unique<TAPISManager>(this);
    FURLs = std::make_unique<TURLManager>(this);
    FDownloadAutoSettings = std::make_unique<TDownloadAutoSettings>();

    SetHTTPClientImplementation(tHTTPClientImplementation::httpIndy);
    SetDownErrorRecovery({true, 2});
    SetTEST_PARAMS(TTestParams());
    SetShowAlerts(true);
    SetUploadLimitMB(39999);

    p_LoadFromINI();
    LanguageFileChanged();
}

TSettings::~TSettings() {
    ForgetIfInstance(this);
    p_FreeParts();
}

void TSettings::p_FreeParts() {
    // Freed in this order; a failure of one part must not keep the others alive.
    auto release = [](auto& part) {
        try {
            part.reset();
        } catch (...) {
        }
    };
    // Parts go in exactly the reverse of their construction in Initialize, so the persistence,
    // made first, is freed last.
    release(FDownloadAutoSettings);
    release(FURLs);
    release(FAPISManager);
    release(FLanguage);
    release(FProgramParams);
    release(FFolders);
    FlastBoxInfoResults.Clear();
    release(FPersistence);
}

void TSettings::LanguageFileChanged() {
    // The user agent and web links are derived before the language file is loaded.
    FProgramParams->UpdateParams();
    FLanguage->LoadLanguageFile();
}

TSettings* GetSettings() {
    return TSettings::Instance();
}

// Instance() is dereferenced without a check, so this must not run before a TSettings instance
// exists.
TLanguageManager* GetLanguageManager() {
    return TSettings::Instance()->Language();
}

// Index lookups and key lookups go to different language-manager methods.
QString s_LangText(int aIndex) {
    return GetLanguageManager()->GetTranslatedText(aIndex);
}

QString s_LangText(const QString& aKey) {
    return GetLanguageManager()->GetTranslatedText2(aKey);
}
