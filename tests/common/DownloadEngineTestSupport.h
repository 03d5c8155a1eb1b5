#pragma once

#include "ServerFilesTestSupport.h"
#include "uDownload.Hooks.h"
#include "uDownload.Queue.h"
#include "uDownload.Thread.h"
#include "uDownload.Views.h"
#include "uDownload.h"
#include "uSettings.Folders.h"
#include "uSettings.Language.h"
#include "uShared.System.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTest>

// Helpers of the download engine's tests: the emulator's generated files,
// a service with the demo account, and runs of one download.

// The bytes the emulator's nodes serve for "g<size>-<seed>": byte i is byte
// i mod 65521 of a block made of SHA-256 of "<seed>:<n>", n = 0, 1, ...
class TGeneratedContent {
public:
    static constexpr qint64 Block = 65521;

    explicit TGeneratedContent(int aSeed) {
        for (int n = 0; FBlock.size() < Block; ++n) {
            FBlock += QCryptographicHash::hash(QByteArray::number(aSeed) + ':' + QByteArray::number(n),
                                               QCryptographicHash::Sha256);
        }
        FBlock.truncate(Block);
    }

    QByteArray Bytes(qint64 aOffset, qint64 aLength) const {
        QByteArray out;
        out.reserve(aLength);
        while (out.size() < aLength) {
            const qint64 at = (aOffset + out.size()) % Block;
            out += FBlock.mid(at, std::min(Block - at, aLength - out.size()));
        }
        return out;
    }

    // An engine clock that runs a thousand times faster than the real one, so
    // that minutes of error recovery pass in a few hundred milliseconds.
    inline void UseFastEngineClock() {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        SetDownloadEngineClock([timer] { return timer->elapsed() * 1000; });
    }

    // SHA-256 of bytes aOffset .. aOffset + aLength - 1.
    QByteArray Sha256(qint64 aOffset, qint64 aLength) const {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (qint64 done = 0; done < aLength;) {
            const qint64 n = std::min<qint64>(1 << 20, aLength - done);
            hash.addData(Bytes(aOffset + done, n));
            done += n;
        }
        return hash.result().toHex();
    }

private:
    QByteArray FBlock;
};

// An engine clock that runs a thousand times faster than the real one, so
// that minutes of error recovery pass in a few hundred milliseconds.
inline void UseFastEngineClock() {
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    SetDownloadEngineClock([timer] { return timer->elapsed() * 1000; });
}

// SHA-256 of bytes aOffset .. aOffset + aLength - 1 of a file (whole file: aLength -1).
inline QByteArray FileSha256(const QString& aPath, qint64 aOffset = 0, qint64 aLength = -1) {
    QFile file(aPath);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(aOffset)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 left = aLength < 0 ? file.size() - aOffset : aLength;
    while (left > 0) {
        const QByteArray data = file.read(std::min<qint64>(left, 1 << 20));
        if (data.isEmpty()) {
            break;
        }
        hash.addData(data);
        left -= data.size();
    }
    return hash.result().toHex();
}

// A child run's start as the user makes it: the link added (when aAdd) as
// the add dialog adds it, which saves the list, then the list's first
// download started.  None when the list holds none.
inline TDownloadPtr StartFirstListedDownload(bool aAdd, const QString& aLink) {
    if (aAdd) {
        TuDownload::DOWN_AddLinks({aLink}, QStringLiteral("demo"), tWhenDownloadItemAddedAction::wdaNone,
                                  true);
        TuDownloadViews::DOWNW_ListViewSave();
    }
    const TDownloadPtr d = GetDownloadList().value(0);
    if (d) {
        TuDownload::DOWN_StartDownload(d);
    }
    return d;
}

// In a child running the program's body: waits until the demo account of
// the accounts file has its session and its credit, adding it first when
// the file holds none.
inline bool SignInDemo() {
    if (GetAccounts()->p_GetIndexOfUser(QStringLiteral("demo")) < 0) {
        return SignInAccounts({{QStringLiteral("demo"), QStringLiteral("demo")}});
    }
    return QTest::qWaitFor(
        [] {
            const auto params = GetAccounts()->p_GetUserParams(QStringLiteral("demo"), 0);
            if (params && !params->user_token_id().isEmpty() && params->Credit() > 0) {
                return true;
            }
            if (!GetAccounts()->UserTokenIdThreadRunning()) {
                GetAccounts()->p_Update_Users_Params(true);
            }
            return false;
        },
        30000);
}

// The emulator with the demo account signed in, the program's texts in
// English, a save folder of its own and settings that keep runs short.
class TDownloadEngineFixture {
public:
    bool Start() {
        const QJsonObject seed{
            {"accounts",
             QJsonArray{QJsonObject{{"login", "demo"}, {"password", "demo"}, {"credit", 1000000000}}}}};
        if (!FService.Start(seed, {{QStringLiteral("demo"), QStringLiteral("demo")}})) {
            return false;
        }
        DownloadHooks().AnalyticsError = [this](const QString& aText) {
            QMutexLocker lock(&FMutex);
            FAnalytics.append(aText);
        };
        return true;
    }

    void Stop() {
        GetDownloadList().clear();
        DownloadHooks() = TDownloadHooks();
        FService.Stop();
    }

    // Before each test: no faults, an empty journal, an empty save folder,
    // the settings of a short run.
    void Reset() {
        FService.Reset();
        GetDownloadList().clear();
        {
            QMutexLocker lock(&FMutex);
            FAnalytics.clear();
        }
        QDir(SaveFolder()).removeRecursively();
        QDir().mkpath(SaveFolder());
        TSettings* s = GetSettings();
        s->Folders()->SetDefaultSaveDir(SaveFolder());
        s->SetBufferAuto(false);
        s->SetBufferSize(102400);
        s->SetMultiplyDownloads(1);
        s->SetSegmentAttempts(10);
        s->SetDownErrorRecovery({false, 0});
        s->SetdownHTTP_Timeout(10000);
        s->SetLogTransferErrors(true);
        SetDownloadEngineClock({});
    }

    TEmulator& Emu() { return FService.Emu(); }
    QString SaveFolder() const { return FService.HomePath() + QStringLiteral("/save"); }
    QString HomePath() const { return FService.HomePath(); }

    // The link of generated bytes on the link host.
    QString Link(qint64 aSize, int aSeed, const QString& aName) {
        return Emu().BaseUrl() + QStringLiteral("/dl/g%1-%2/%3/").arg(aSize).arg(aSeed).arg(aName);
    }

    // A new download of the demo account in the list.
    TDownloadPtr NewDownload(const QString& aLink) {
        auto download = std::make_shared<TDownloadClass>();
        download->fvAccount.Set(QStringLiteral("demo"));
        download->fvURL.Set(aLink);
        GetDownloadList().append(download);
        return download;
    }

    // Starts the run and waits for its end on the main thread.
    static bool RunToEnd(const TDownloadPtr& aDownload, int aTimeoutMs = 60000) {
        aDownload->p_StartDownload();
        return WaitForEnd(aDownload, aTimeoutMs);
    }
    static bool WaitForEnd(const TDownloadPtr& aDownload, int aTimeoutMs = 60000) {
        return QTest::qWaitFor(
            [&] { return !aDownload->fvDownloadRunning.load() && !aDownload->fvMainDownloadThread; },
            aTimeoutMs);
    }

    // The transfer log: "message|value" per line.
    static QStringList Log(const TDownloadPtr& aDownload) {
        TTransferTerminal& terminal = aDownload->fvTerminal();
        TJXVReadGuard guard(&terminal);
        QStringList lines;
        for (int i = 0; i < terminal.LineCount(); ++i) {
            lines.append(terminal._MSG()[i] + QLatin1Char('|') + terminal._STATUS()[i]);
        }
        return lines;
    }
    // Whether a log line starts with the text of that number.
    static bool Logged(const TDownloadPtr& aDownload, int aText) {
        const QString text = GetLanguageManager()->GetTranslatedText(aText);
        for (const QString& line : Log(aDownload)) {
            if (line.startsWith(text)) {
                return true;
            }
        }
        return false;
    }

    QStringList Analytics() {
        QMutexLocker lock(&FMutex);
        return FAnalytics;
    }

    // The journal entries of a path glob and method.
    QJsonArray Requests(const QString& aPath, const QString& aMethod) {
        return Emu()
            .Control("GET", QStringLiteral("journal?path=%1&method=%2").arg(aPath, aMethod))
            .toArray();
    }
    // The most requests of a path the emulator answered at once.
    int MostInFlight(const QString& aPath) {
        int most = 0;
        for (const QJsonValue& entry : Requests(aPath, QStringLiteral("GET"))) {
            most = std::max(most, entry.toObject().value(QStringLiteral("in_flight")).toInt());
        }
        return most;
    }

private:
    TSeededService FService;
    QMutex FMutex;
    QStringList FAnalytics;
};
