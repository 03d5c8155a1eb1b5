#pragma once

// The download list without the service: a test home with English texts,
// accounts with or without credit, and the hooks into the parts above the
// list written down for the test to read.  For tests of the transfers layer.

#include "QDV.APIS.ResponseTypes.h"
#include "TestSupport.h"
#include "uAccounts.h"
#include "uDownload.Hooks.h"
#include "uDownload.Queue.h"
#include "uDownload.Views.h"
#include "uDownload.h"
#include "uIniFile.h"
#include "uSettings.Folders.h"
#include "uSettings.Language.h"
#include "uSettings.h"
#include "uThreadEx.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <memory>
#include <utility>

class TDownloadListFixture {
public:
    // What the list asked of the parts above it.
    QStringList Messages;
    QStringList Questions;
    QList<std::pair<QString, qint64>> Analytics;
    int SaveFlags = 0;
    int CreditRefreshes = 0;
    QList<TDownloadPtr> Alerts;
    // The answer to every question.
    bool Answer = true;

    // Accounts: login and the credit a sign-in told (0 for none); a negative
    // credit leaves the account without a session (credit not known).
    bool Start(const QList<std::pair<QString, qint64>>& aAccounts) {
        // Links of downloads that tests start point at a closed loopback port.
        qputenv("KAVRIN_SERVICE_HOST", "127.0.0.1:1");
        const QString program = FHome.Path() + QStringLiteral("/program");
        if (!QDir().mkpath(program) || !QFile::copy(QStringLiteral(KAVRIN_LANG_DIR "/english.lng"),
                                                    program + QStringLiteral("/english.lng"))) {
            return false;
        }
        TFoldersManager::SetStartFolderOverride(program);
        TSettings::Instance();
        GetLanguageManager()->SetLanguageFile(QStringLiteral("english.lng"));
        GetLanguageManager()->LoadLanguageFile();
        // A run that fails ends at once instead of waiting minutes to retry.
        GetSettings()->SetDownErrorRecovery({false, 0});
        GetSettings()->SetRemoveFinishedDownloads(false);
        GetSettings()->SetConfirmFileRemove(true);
        {
            TMemIniFile ini(GetSettings()->Folders()->UserAppDataFile(QStringLiteral("accounts.ini")));
            for (int i = 0; i < aAccounts.size(); ++i) {
                ini.WriteString(QStringLiteral("account(%1)").arg(i), QStringLiteral("username"),
                                aAccounts[i].first);
            }
            ini.UpdateFile(true);
        }
        TAccounts::ReleaseInstance();
        for (const auto& [login, credit] : aAccounts) {
            const TUserParamsPtr user = GetAccounts()->p_GetUserParams(login, 0);
            if (!user) {
                return false;
            }
            if (credit >= 0) {
                auto session = std::make_shared<TAPINewSession>();
                session->token_id = QStringLiteral("token");
                session->session = std::make_unique<TAPISession>();
                session->session->user = std::make_unique<TAPIUserOverview>();
                session->session->user->credit = credit;
                user->ReplaceAPIObject(session);
            }
        }
        InstallHooks();
        return true;
    }

    // Before each test: an empty list, no queue, default hooks and clock.
    void Reset() {
        // Runs the engine really started end first; flags a test set go.
        TuDownload::DOWN_StopAllDownloads(true);
        QTRY_VERIFY_WITH_TIMEOUT(std::none_of(GetDownloadList().cbegin(), GetDownloadList().cend(),
                                              [](const TDownloadPtr& d) { return d->fvMainDownloadThread; }),
                                 30000);
        for (const TDownloadPtr& download : GetDownloadList()) {
            download->fvDownloadRunning.store(false);
            download->fvPaused.store(false);
        }
        GetDownloadList().clear();
        TuDownloadViews::Model()->Clear();
        SetDownloadQueuePointer(nullptr);
        SetArchiveDownload(nullptr);
        TuDownload::SetClock({});
        GetSettings()->SetDownViewSort({-1, QStringLiteral("DOWN")});
        Messages.clear();
        Questions.clear();
        Analytics.clear();
        Alerts.clear();
        SaveFlags = 0;
        CreditRefreshes = 0;
        Answer = true;
        InstallHooks();
    }

    void Stop() {
        Reset();
        // File-information workers of loaded or added entries end first.
        TWorkerRegistry::StopAndJoinAll();
        DownloadHooks() = TDownloadHooks();
        TAccounts::ReleaseInstance();
        TSettings::ReleaseInstance();
    }

    QString Home() const { return FHome.Path(); }

    // A record as the list file or adding links makes it, in the list and
    // its rows.
    static TDownloadPtr Add(const QString& aURL, TDownloadStatus aStatus = TDownloadStatus::dsNew,
                            const QString& aAccount = QStringLiteral("alice")) {
        auto download = std::make_shared<TDownloadClass>();
        download->fvURL.Set(aURL);
        download->fvStatus.store(aStatus);
        download->fvAccount.Set(aAccount);
        download->fvDateAdded.Set(QDate(2026, 12, 13));
        download->fvTimeAdded.Set(QTime(9, 5, 3));
        TuDownloadViews::DOWNW_AddItemToDownloadView(download);
        return download;
    }

    // A link the host check accepts while the service is the closed port.
    static QString Link(int n) { return QStringLiteral("https://127.0.0.1:1/file/id%1/name-%1-zip/").arg(n); }

private:
    void InstallHooks() {
        TDownloadHooks& hooks = DownloadHooks();
        hooks.ShowMessage = [this](const QString& text) { Messages.append(text); };
        hooks.AskYesNo = [this](const QString& text) {
            Questions.append(text);
            return Answer;
        };
        hooks.AnalyticsEvent = [this](const QString& action, qint64 value) {
            Analytics.append({action, value});
        };
        hooks.SetFlagSaveLists = [this] { ++SaveFlags; };
        hooks.StartCreditRefresh = [this] { ++CreditRefreshes; };
        hooks.AlertDownloadFinished = [this](const TDownloadPtr& download) { Alerts.append(download); };
    }

    TTestHome FHome;
};
