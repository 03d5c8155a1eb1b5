#pragma once

#include "HttpTestSupport.h"
#include "UploadTestSupport.h"
#include "uSettings.Language.h"
#include "uUpload.Batch.h"
#include "uUpload.Commit.h"
#include "uUpload.Hooks.h"
#include "uUpload.Thread.h"
#include "uUpload.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

// Helpers of the tests that run uploads and commits against the emulator.

// The account "alice" (a folder "/Photos") in a seed.
inline QJsonObject UploadAccountSeed() {
    return {{"login", "alice"},
            {"password", "alice-pw"},
            {"root_folder_slug", "aroot"},
            {"folders", QJsonArray{SeedFolder("Photos", "photos")}}};
}

// The emulator with the account "alice", signed in.
inline bool StartUploadService(TSeededService& aService) {
    return aService.Start(QJsonObject{{"accounts", QJsonArray{UploadAccountSeed()}}},
                          {{"alice", "alice-pw"}});
}

// The emulator with the account "demo" (credit for downloads) beside
// "alice", both signed in.
inline bool StartDownloadAndUploadService(TSeededService& aService) {
    const QJsonObject demo{{"login", "demo"}, {"password", "demo"}, {"credit", 1000000000}};
    return aService.Start(QJsonObject{{"accounts", QJsonArray{demo, UploadAccountSeed()}}},
                          {{"demo", "demo"}, {"alice", "alice-pw"}});
}

// A file of aSize bytes that are not all alike.
inline QString WriteUploadFile(const QTemporaryDir& aDir, const QString& aName, qint64 aSize) {
    const QString path = aDir.filePath(aName);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return {};
    }
    QByteArray block(65536, '\0');
    for (int i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>((i * 7 + aName.size()) & 0xff);
    }
    for (qint64 left = aSize; left > 0; left -= block.size()) {
        file.write(block.constData(), std::min<qint64>(left, block.size()));
    }
    return path;
}

// An upload of alice's in the upload list.
inline TUploadPtr
NewListedUpload(const QString& aPath, const QString& aFolder = QString(),
                VirtualItemVisibilityEnum aVisibility = VirtualItemVisibilityEnum::vispublic,
                const QString& aAccount = QStringLiteral("alice")) {
    auto upload = std::make_shared<TUploadClass>();
    TUploadOptionsRecord options;
    options.uoptTargetAccount = aAccount;
    options.uoptTargetFolder = aFolder;
    options.SetPrivacy(aVisibility);
    upload->SetUpOptions(options);
    upload->upFileInfo.ufiFilePath.Set(aPath);
    GetUploadList().Add(upload);
    return upload;
}

// Starts the upload's run and waits for its end on the main thread.
inline bool RunUploadToEnd(const TUploadPtr& aUpload, int aTimeoutMs = 60000) {
    aUpload->p_StartUpload();
    return QTest::qWaitFor([&] { return !aUpload->fvUploadRunning.load(); }, aTimeoutMs);
}

// Commits the batch and waits for the outcome on the main thread.
inline bool RunCommitToEnd(const TUploadBatchPtr& aBatch, bool aIgnoreErrors = false,
                           int aTimeoutMs = 60000) {
    aBatch->Commit(aIgnoreErrors);
    return QTest::qWaitFor([&] { return !aBatch->CommitThreadIsRunning(); }, aTimeoutMs);
}

// The log lines of an upload as "message|value".
inline QStringList UploadLogLines(const TUploadPtr& aUpload) {
    TTransferTerminal& terminal = aUpload->Terminal();
    terminal.ReadLock();
    const QStringList messages = terminal._MSG().ToStringList();
    const QStringList values = terminal._STATUS().ToStringList();
    terminal.ReadUnlock();
    QStringList lines;
    for (int i = 0; i < messages.size(); ++i) {
        lines.append(messages[i] + QLatin1Char('|') + values.value(i));
    }
    return lines;
}

// Every one of the uploads is committed and no longer runs, and no batch
// waits for its commit or commits.
inline bool UploadsCommitted(const QList<TUploadPtr>& aUploads) {
    return std::all_of(aUploads.cbegin(), aUploads.cend(),
                       [](const TUploadPtr& u) {
                           return u->fvStatus.load() == TUploadStatus::usCommited &&
                                  !u->fvUploadRunning.load();
                       }) &&
           !TuUpload::UP_BatchInStatusExists(
               {TUploadBatchStatus::bsCommitReady, TUploadBatchStatus::bsCommitting});
}

inline int CountLinesStartingWith(const QStringList& aLines, const QString& aStart) {
    int count = 0;
    for (const QString& line : aLines) {
        count += line.startsWith(aStart) ? 1 : 0;
    }
    return count;
}

// The journal's requests of a method whose path starts so.
inline QList<QJsonObject> JournalRequests(TEmulator& aEmulator, const QString& aMethod,
                                          const QString& aPathStart) {
    QList<QJsonObject> found;
    for (const QJsonValue& value : aEmulator.Journal()) {
        const QJsonObject entry = value.toObject();
        if (entry.value("method").toString() == aMethod &&
            entry.value("path").toString().startsWith(aPathStart)) {
            found.append(entry);
        }
    }
    return found;
}

// How many confirmed copies of each file the service holds: the files of
// its confirmed batches, by the names they were posted under.
inline QHash<QString, int> ConfirmedCopiesOnService(TEmulator& aEmulator) {
    QHash<QString, QString> nameOfSlug;
    for (const QJsonValue& record : aEmulator.Control("GET", QStringLiteral("uploads")).toArray()) {
        for (const QJsonValue& part : record.toObject().value("parts").toArray()) {
            const QJsonObject posted = part.toObject();
            nameOfSlug.insert(posted.value("slug").toString(), posted.value("filename").toString());
        }
    }
    QHash<QString, int> copies;
    for (const QJsonValue& batch : aEmulator.Control("GET", QStringLiteral("apis/batches")).toArray()) {
        if (batch.toObject().value("status").toString() != QStringLiteral("confirmed")) {
            continue;
        }
        for (const QJsonValue& file : batch.toObject().value("files").toArray()) {
            ++copies[nameOfSlug.value(file.toObject().value("slug").toString())];
        }
    }
    return copies;
}

inline QJsonObject JsonBody(const QJsonObject& aEntry) {
    return QJsonDocument::fromJson(aEntry.value("body").toString().toUtf8()).object();
}

// The settings every upload test starts from: one attempt, simple batches.
inline void ResetUploadSettings(TUploadBatchModeEnum aMode = TUploadBatchModeEnum::ubmSimple) {
    TSettings* settings = GetSettings();
    settings->SetUploadAttempts(1);
    settings->SetRemoveFinishedUploads(false);
    TUploadBatchSettings batches = settings->UpBatchSettings();
    batches.UploadBatchMode = aMode;
    settings->SetUpBatchSettings(batches);
}

// Ends every batch and upload of a test; false when a run or a commit did
// not end.
[[nodiscard]] inline bool ClearUploadLists() {
    for (const TUploadBatchPtr& batch : GetUploadBatchList()) {
        batch->StopCommitThread();
    }
    for (const TUploadPtr& upload : GetUploadList().Items()) {
        upload->fvWantUpload.store(false);
        upload->p_StopUpload();
    }
    const bool ended = QTest::qWaitFor(
        [] {
            for (const TUploadBatchPtr& batch : GetUploadBatchList()) {
                if (batch->CommitThreadIsRunning()) {
                    return false;
                }
            }
            for (const TUploadPtr& upload : GetUploadList().Items()) {
                if (upload->fvUploadRunning.load()) {
                    return false;
                }
            }
            return true;
        },
        30000);
    GetUploadBatchList().clear();
    GetUploadList().Clear();
    return ended;
}
