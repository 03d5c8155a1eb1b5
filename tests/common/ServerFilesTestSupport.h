#pragma once

#include "Emulator.h"
#include "HttpTestSupport.h"
#include "TestSupport.h"
#include "uAccounts.h"
#include "uGaugeInterface.h"
#include "uServerFiles.h"
#include "uSettings.Folders.h"
#include "uSettings.Language.h"
#include "uSettings.Params.h"
#include "uSettings.h"
#include "uThreadEx.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTest>
#include <QUrlQuery>

#include <memory>
#include <utility>

// Helpers of the tests of the remote folders and files.

// Writes a seed document for the emulator into a file and returns its path.
inline QString WriteSeedFile(const QString& path, const QJsonObject& seed) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qFatal("cannot write the seed file");
    }
    file.write(QJsonDocument(seed).toJson(QJsonDocument::Compact));
    return path;
}

// Starts the emulator with the demo account (credit enough for any test),
// its seed written into aFolder, and points the program at it.
inline std::unique_ptr<TEmulator> StartDemoEmulator(const QString& aFolder) {
    const QJsonObject seed{
        {"accounts",
         QJsonArray{QJsonObject{{"login", "demo"}, {"password", "demo"}, {"credit", 1000000000}}}}};
    auto emulator = std::make_unique<TEmulator>(WriteSeedFile(aFolder + QStringLiteral("/seed.json"), seed));
    UseEmulator(*emulator);
    return emulator;
}

// A folder of a seed with its subfolders and files.
inline QJsonObject SeedFolder(const QString& name, const QString& slug, const QJsonArray& folders = {},
                              const QJsonArray& files = {}) {
    return QJsonObject{{"name", name}, {"slug", slug}, {"folders", folders}, {"files", files}};
}

// The names of the folders, in their order.
inline QStringList FolderNames(const TServerFolderList& folders) {
    QStringList names;
    for (const auto& folder : folders) {
        names.append(folder->name());
    }
    return names;
}

// Adds the accounts (login, password) to the store and waits until the
// session pass has signed every one of them in.  False when one has no
// session after the wait.
inline bool SignInAccounts(const QList<std::pair<QString, QString>>& accounts) {
    TAccounts* store = GetAccounts();
    for (const auto& [login, password] : accounts) {
        store->p_AddNewUser({login, password});
    }
    const auto allSignedIn = [&] {
        for (const auto& account : accounts) {
            if (store->p_GetUserParams(account.first, 0) == nullptr ||
                store->p_GetUserParams(account.first, 0)->user_token_id().isEmpty()) {
                return false;
            }
        }
        return true;
    };
    // A pass asked for while another runs is dropped: ask again until every
    // account has its session.
    return QTest::qWaitFor(
        [&] {
            if (store->UserTokenIdThreadRunning()) {
                return false;
            }
            if (allSignedIn()) {
                return true;
            }
            store->p_Update_Users_Params(true);
            return false;
        },
        30000);
}

// The emulator with a seed for one test program: the program pointed at it
// (English texts in a program folder of its own below the test home) and
// the accounts signed in.
class TSeededService {
public:
    // False when a step failed.
    bool Start(const QJsonObject& seed, const QList<std::pair<QString, QString>>& accounts) {
        const QString program = FHome.Path() + QStringLiteral("/program");
        if (!QDir().mkpath(program) || !QFile::copy(QStringLiteral(KAVRIN_LANG_DIR "/english.lng"),
                                                    program + QStringLiteral("/english.lng"))) {
            return false;
        }
        TFoldersManager::SetStartFolderOverride(program);
        FEmulator =
            std::make_unique<TEmulator>(WriteSeedFile(FHome.Path() + QStringLiteral("/seed.json"), seed));
        UseEmulator(*FEmulator);
        TSettings::Instance();
        // Measured now, so the first signed request does not wait for it.
        GetSettings()->APISManager()->p_MeasureApiTimeDiff();
        GetLanguageManager()->SetLanguageFile(QStringLiteral("english.lng"));
        GetLanguageManager()->LoadLanguageFile();
        return SignInAccounts(accounts);
    }

    // Ends what Start began.
    void Stop() {
        TWorkerRegistry::StopAndJoinAll();
        TServerFoldersCache::ReleaseInstance();
        TAccounts::ReleaseInstance();
        TSettings::ReleaseInstance();
        FEmulator.reset();
    }

    // Before each test: no fault switches, an empty journal.
    void Reset() {
        FEmulator->ClearFaults();
        FEmulator->ClearJournal();
    }

    TEmulator& Emu() { return *FEmulator; }
    QString HomePath() const { return FHome.Path(); }

private:
    TTestHome FHome;
    std::unique_ptr<TEmulator> FEmulator;
};

// The paging of the journal's requests of one path: (offset, limit) pairs.
inline QList<std::pair<int, int>> PagesOf(const QJsonArray& entries) {
    QList<std::pair<int, int>> pages;
    for (const QJsonValue& entry : entries) {
        const QUrlQuery query(entry.toObject().value(QStringLiteral("query")).toString());
        pages.append({query.queryItemValue(QStringLiteral("offset")).toInt(),
                      query.queryItemValue(QStringLiteral("limit")).toInt()});
    }
    return pages;
}

// A gauge that records what it was told and answers "stop" at one update.
class TRecordingGauge : public IQDVgaugeInterface {
public:
    explicit TRecordingGauge(int aStopAtUpdate = 0) : FStopAtUpdate(aStopAtUpdate) {}

    void StartGauge(const QString& aDescription, const QString& aStopPrompt, int aTotal) override {
        ++Starts;
        Description = aDescription;
        StopPrompt = aStopPrompt;
        Total = aTotal;
    }
    bool UpdateGauge(int aPosition) override {
        Positions.append(aPosition);
        return Positions.size() != FStopAtUpdate;
    }
    void EndGauge() override { ++Ends; }

    int Starts = 0;
    int Ends = 0;
    QString Description;
    QString StopPrompt;
    int Total = 0;
    QList<int> Positions;

private:
    int FStopAtUpdate;
};
