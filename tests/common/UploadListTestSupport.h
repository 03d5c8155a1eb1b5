#pragma once

#include "TestSupport.h"
#include "uAccounts.h"
#include "uIniFile.h"
#include "uSettings.Folders.h"
#include "uSettings.Language.h"
#include "uSettings.h"
#include "uUpload.Batch.h"
#include "uUpload.Hooks.h"
#include "uUpload.Views.h"
#include "uUpload.h"

#include <QDir>
#include <QFile>
#include <QtTest>

// The upload list on the main thread without the service: accounts in the
// accounts store, language texts, and hooks that record what the list asked
// of the parts above it.  A run's thread is stood in for by a token the
// hooks hand round; the test ends the run as the thread would.
class TUploadListFixture {
public:
    QStringList Messages;
    QStringList Questions;
    QList<std::pair<QString, qint64>> Analytics;
    // Uploads whose run started, in order.
    QList<TUploadPtr> Started;
    int StopRequests = 0;
    // The answer to every question.
    bool Answer = true;
    // True: a started run gets a thread token and lasts until EndRun;
    // false: it ends at once (queued), having sent the whole file.
    bool KeepRunsGoing = false;

    bool Start(const QStringList& aAccounts) {
        const QString program = FHome.Path() + QStringLiteral("/program");
        if (!QDir().mkpath(program) || !QFile::copy(QStringLiteral(KAVRIN_LANG_DIR "/english.lng"),
                                                    program + QStringLiteral("/english.lng"))) {
            return false;
        }
        TFoldersManager::SetStartFolderOverride(program);
        TSettings::Instance();
        GetLanguageManager()->SetLanguageFile(QStringLiteral("english.lng"));
        GetLanguageManager()->LoadLanguageFile();
        {
            TMemIniFile ini(GetSettings()->Folders()->UserAppDataFile(QStringLiteral("accounts.ini")));
            for (int i = 0; i < aAccounts.size(); ++i) {
                ini.WriteString(QStringLiteral("account(%1)").arg(i), QStringLiteral("username"),
                                aAccounts[i]);
            }
            ini.UpdateFile(true);
        }
        TAccounts::ReleaseInstance();
        for (const QString& login : aAccounts) {
            if (GetAccounts()->p_GetIndexOfUser(login) < 0) {
                return false;
            }
        }
        Reset();
        return true;
    }

    // Before each test: empty lists and views, no queue, fresh hooks.
    void Reset() {
        AppClosing = false;
        UploadHooks() = TUploadHooks();
        for (const TUploadPtr& upload : GetUploadList().Items()) {
            if (upload->UploadThread() != nullptr) {
                upload->p_UploadThreadTerminated();
            }
        }
        GetUploadList().Clear();
        GetUploadBatchList().clear();
        GetUploadGroupList().clear();
        TuUploadViews::Model()->Clear();
        TuUploadViews::BatchModel()->Clear();
        GetSettings()->SetUpViewSort({-1, QStringLiteral("DOWN")});
        GetSettings()->SetRemoveFinishedUploads(false);
        SetBatchMode(TUploadBatchModeEnum::ubmSimple);
        Messages.clear();
        Questions.clear();
        Analytics.clear();
        Started.clear();
        StopRequests = 0;
        Answer = true;
        KeepRunsGoing = false;
        InstallHooks();
    }

    void Stop() {
        Reset();
        UploadHooks() = TUploadHooks();
        TAccounts::ReleaseInstance();
        TSettings::ReleaseInstance();
    }

    static void SetBatchMode(TUploadBatchModeEnum aMode) {
        TUploadBatchSettings settings = GetSettings()->UpBatchSettings();
        settings.UploadBatchMode = aMode;
        GetSettings()->SetUpBatchSettings(settings);
    }

    // A local file of that many bytes in the test's home.
    QString MakeFile(const QString& aName, qint64 aSize = 1000) {
        const QString path = FHome.Path() + QLatin1Char('/') + aName;
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QByteArray(aSize, 'x'));
        }
        return path;
    }

    static TUploadPtr NewUpload(const QString& aPath, const QString& aAccount = QStringLiteral("alice"),
                                const QString& aFolder = {},
                                VirtualItemVisibilityEnum aPrivacy = VirtualItemVisibilityEnum::vispublic) {
        auto upload = std::make_shared<TUploadClass>();
        TUploadOptionsRecord options = upload->upOptions();
        options.uoptTargetAccount = aAccount;
        options.uoptTargetFolder = aFolder;
        options.SetPrivacy(aPrivacy);
        upload->SetUpOptions(options);
        upload->upFileInfo.ufiFilePath.Set(aPath);
        upload->upFileInfo.ufiDateAdded.Set(QDate(2026, 12, 13));
        upload->upFileInfo.ufiTimeAdded.Set(QTime(9, 5, 3));
        upload->upFileInfo.UpdateFileSize();
        return upload;
    }

    // Ends a kept run as its thread would; with aFull having sent the whole
    // file.
    static void EndRun(const TUploadPtr& aUpload, bool aFull = true) {
        if (aFull) {
            const qint64 size = aUpload->upFileInfo.ufiFileSize.load();
            aUpload->upTransferInfo.utiTotalToTransfer = size;
            aUpload->upTransferInfo.utiTotalTransferred = size;
            aUpload->fvStatus = TUploadStatus::usFull;
        }
        aUpload->p_UploadThreadTerminated();
    }

    QString UserFile(const QString& aName) const {
        return QDir(GetSettings()->Folders()->UserAppDataFolder()).filePath(aName);
    }

private:
    void InstallHooks() {
        TUploadHooks& hooks = UploadHooks();
        hooks.AskYesNo = [this](const QString& text) {
            Questions.append(text);
            return Answer;
        };
        hooks.ShowMessage = [this](const QString& text) { Messages.append(text); };
        hooks.AnalyticsEvent = [this](const QString& action, qint64 value) {
            Analytics.append({action, value});
        };
        hooks.StartUploadThread = [this](const TUploadPtr& upload) -> TUploadThread* {
            Started.append(upload);
            if (KeepRunsGoing) {
                // Only ever handed back to the hooks, never used as a thread.
                return reinterpret_cast<TUploadThread*>(&FThreadToken);
            }
            const qint64 size = upload->upFileInfo.ufiFileSize.load();
            upload->upTransferInfo.utiTotalToTransfer = size;
            upload->upTransferInfo.utiTotalTransferred = size;
            upload->fvStatus = TUploadStatus::usFull;
            return nullptr;
        };
        hooks.StopUploadThread = [this](TUploadThread*) { ++StopRequests; };
        // Every other hook comes from the views.
        TuUploadViews::Model();
    }

    TTestHome FHome;
    int FThreadToken = 0;
};
