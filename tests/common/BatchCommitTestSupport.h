#pragma once

// For the app tests of upload batches whose commit had not ended when the
// program ended: the built program uploads, is killed or closed, and a
// child running the program's body (the test program started again with
// "--child-program --batch-user") is driven as the user drives it, by
// commands the test writes to its input.  The copies are counted at the
// emulator.

#include "ChildProgramTestSupport.h"
#include "DownloadOwnPart.h"
#include "ProgramProcess.h"
#include "ServerFilesTestSupport.h"
#include "TestSupport.h"
#include "UploadRunTestSupport.h"
#include "WidgetTestSupport.h"
#include "fMain.h"
#include "fUploadList.h"
#include "uAccounts.h"
#include "uFileSizeSignal.h"
#include "uIniFile.h"
#include "uListViewHelper.h"
#include "uProgramEnd.h"
#include "uThreadEx.h"
#include "uUpload.Batch.h"
#include "uUpload.ListFile.h"
#include "uUpload.Views.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QToolButton>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>

// ---- the child: the program's body, driven as the user drives it ------------------------------

// The steps the child tells on its error channel.
inline const QString cBatchStepReady = QStringLiteral("STEP ready");
inline const QString cBatchStepStarted = QStringLiteral("STEP started");
inline const QString cBatchStepCommitClicked = QStringLiteral("STEP commit clicked");
inline const QString cBatchStepDeleted = QStringLiteral("STEP deleted");

// The uploads' log line that the commit of their batch is pending; none
// while the language file lacks it.
inline QString CommitPendingText() {
    const QString text = s_LangText(QStringLiteral("commitpending"));
    // A pattern: the part before its first argument.
    const QString start = text.left(text.indexOf(QLatin1Char('%'))).trimmed();
    return text == QStringLiteral("<?>") ? QString() : start;
}

// What the user does on the upload page of the child's window.
class TBatchUser {
public:
    explicit TBatchUser(TMainForm& aForm) : FForm(aForm), FFrame(UploadListFrame()) {}

    void ShowUploads() { ShowPage(FForm, FForm.tabUpload); }

    // Every upload selected and Start clicked, as Ctrl+A then F5 do; Start
    // is clicked only when the page offers it.
    void StartAll() {
        FPendingBeforeStart = UploadsWithPendingLine();
        TAdvListView* view = FFrame->UP_URLView;
        view->setFocus();
        view->selectAll();
        FStartEnabled = QTest::qWaitFor([this] { return FFrame->aStart->isEnabled(); }, 3000);
        if (FStartEnabled) {
            FFrame->aStart->trigger();
        }
        FPendingAfterStart = UploadsWithPendingLine();
    }

    // The batch view's row of each batch that is ready, or (aFailedToo)
    // whose commit failed, clicked and Commit clicked; false when Commit
    // was never offered.
    bool CommitBatches(bool aFailedToo) {
        const TUploadBatchStatuses committable =
            aFailedToo
                ? TUploadBatchStatuses{TUploadBatchStatus::bsCommitReady, TUploadBatchStatus::bsCommitError}
                : TUploadBatchStatuses{TUploadBatchStatus::bsCommitReady};
        for (const TUploadBatchPtr& batch : QList<TUploadBatchPtr>(GetUploadBatchList())) {
            if (!committable.Contains(batch->BatchStatus()) || batch->CommitThreadIsRunning()) {
                continue;
            }
            if (!ClickBatchRow(batch) ||
                !QTest::qWaitFor([this] { return FFrame->btnCommitSelected->isEnabled(); }, 5000)) {
                return false;
            }
            QTest::mouseClick(FFrame->btnCommitSelected, Qt::LeftButton);
        }
        return true;
    }

    // Each listed batch deleted with "Delete the selected batches", the
    // question answered Yes.
    void DeleteBatches() {
        for (const TUploadBatchPtr& batch : QList<TUploadBatchPtr>(GetUploadBatchList())) {
            if (!GetUploadBatchList().contains(batch) || !ClickBatchRow(batch) ||
                !QTest::qWaitFor([this] { return FFrame->btnDeleteSelected->isEnabled(); }, 5000)) {
                continue;
            }
            TModalDriver driver;
            driver.Then([this](QWidget* box) {
                ++FQuestions;
                if (auto* yes = box->findChild<QAbstractButton*>(QStringLiteral("btnOK"))) {
                    QTest::mouseClick(yes, Qt::LeftButton);
                } else {
                    box->close();
                }
            });
            QTest::mouseClick(FFrame->btnDeleteSelected, Qt::LeftButton);
            ++FDeletes;
        }
    }

    // What a user does until the list shows every upload committed: once
    // the program has dealt with the batches it kept (the batch list is
    // empty, or a while has passed), the batches still listed are deleted
    // (aDeleteLeft); then uploads the list shows as new are started one by
    // one and (aUserCommits) ready batches committed.
    void Finish(bool aDeleteLeft, bool aUserCommits, const bool& aClosed) {
        const int slowness = TestSlowness();
        const bool settled = QTest::qWaitFor([&aClosed] { return aClosed || GetUploadBatchList().isEmpty(); },
                                             10000 * slowness);
        if (aDeleteLeft && !settled) {
            DeleteBatches();
        }
        QElapsedTimer spent;
        spent.start();
        while (!aClosed && !AllCommitted() && spent.elapsed() < 30000 * slowness) {
            StartNewUploads();
            if (aUserCommits) {
                CommitBatches(false);
            }
            QTest::qWait(100);
        }
    }

    static bool AllCommitted() {
        const QList<TUploadPtr> uploads = GetUploadList().Items();
        return !uploads.isEmpty() && UploadsCommitted(uploads);
    }

    // What became of the uploads and what the user saw, as NAME=value lines.
    void Print() const {
        int committed = 0;
        for (const TUploadPtr& u : GetUploadList().Items()) {
            committed += u->fvStatus.load() == TUploadStatus::usCommited ? 1 : 0;
            std::printf("UPLOAD=%s|%d|%d|%s\n",
                        qPrintable(QFileInfo(u->upFileInfo.ufiFilePath.Get()).fileName()),
                        static_cast<int>(u->fvStatus.load()), u->fvUploadCommitError.load() ? 1 : 0,
                        qPrintable(UploadLogLines(u).join(QLatin1Char(';'))));
        }
        std::printf(
            "UPLOADS=%d\nCOMMITTED=%d\nPENDING=%d\nPENDINGAFTERSTART=%d\nSTARTENABLED=%d\nBATCHES=%d\n"
            "DELETES=%d\nQUESTIONS=%d\nPENDINGTEXT=%d\n",
            static_cast<int>(GetUploadList().Items().size()), committed, FPendingBeforeStart,
            FPendingAfterStart, FStartEnabled ? 1 : 0, static_cast<int>(GetUploadBatchList().size()),
            FDeletes, FQuestions, CommitPendingText().isEmpty() ? 0 : 1);
        std::fflush(stdout);
    }

private:
    bool ClickBatchRow(const TUploadBatchPtr& aBatch) {
        TAdvListView* view = FFrame->UP_BatchListView;
        if (!QTest::qWaitFor([view] { return view->isVisible(); }, 5000)) {
            return false;
        }
        const int row = TuUploadViews::BatchModel()->RowOf(aBatch.get());
        if (row < 0) {
            return false;
        }
        const QModelIndex index = view->model()->index(view->ViewRow(row), 1);
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        return true;
    }

    void StartNewUploads() {
        for (const TUploadPtr& upload : GetUploadList().Items()) {
            if (upload->fvStatus.load() != TUploadStatus::usNew || upload->fvUploadRunning.load()) {
                continue;
            }
            ClickUploadRow(FFrame->UP_URLView, upload);
            if (QTest::qWaitFor([this] { return FFrame->aStart->isEnabled(); }, 5000)) {
                FFrame->aStart->trigger();
            }
        }
    }

    static int UploadsWithPendingLine() {
        const QString pending = CommitPendingText();
        if (pending.isEmpty()) {
            return 0;
        }
        const QList<TUploadPtr> uploads = GetUploadList().Items();
        return static_cast<int>(std::count_if(uploads.cbegin(), uploads.cend(), [&](const TUploadPtr& u) {
            return CountLinesStartingWith(UploadLogLines(u), pending) > 0;
        }));
    }

    TMainForm& FForm;
    TUpListViewFrame* FFrame;
    int FPendingBeforeStart = 0;
    int FPendingAfterStart = 0;
    bool FStartEnabled = false;
    int FDeletes = 0;
    int FQuestions = 0;
};

inline void TellBatchStep(const QString& aStep) {
    std::fprintf(stderr, "%s\n", qPrintable(aStep));
    std::fflush(stderr);
}

// The child's body: the program's start-up and window (lists restored from
// the data folder), ended by SIGTERM as the program is, and the user's
// commands read from its input, one a line:
//   start-all                 every upload selected, Start clicked
//   commit                    each ready batch's row clicked, then Commit
//   delete                    each batch deleted, the question answered Yes
//   finish [delete-left] [user-commits]
//                             see TBatchUser::Finish; then what became of
//                             the uploads is printed and the program closes
inline int RunChildBatchUser(int argc, char** argv) {
    IgnoreFileSizeSignal();
    QApplication app(argc, argv);
    EndProgramOnSignals(&app);
    int failure = 0;
    std::unique_ptr<TMainForm> form = StartChildProgramWindow([](TSettings*) {}, failure);
    if (!form) {
        return failure;
    }
    bool closed = false;
    QObject::connect(form.get(), &TMainForm::ClosingDone, [&closed] { closed = true; });
    SetWindowToEnd(form.get());
    TBatchUser user(*form);
    user.ShowUploads();
    TellBatchStep(cBatchStepReady);
    QElapsedTimer alive;
    alive.start();
    int exitCode = 0;
    while (!closed) {
        const QByteArray line = InputLine();
        if (line == "start-all") {
            user.StartAll();
            TellBatchStep(cBatchStepStarted);
        } else if (line == "commit") {
            if (!user.CommitBatches(true)) {
                exitCode = 7;
                break;
            }
            TellBatchStep(cBatchStepCommitClicked);
        } else if (line == "delete") {
            user.DeleteBatches();
            TellBatchStep(cBatchStepDeleted);
        } else if (line.startsWith("finish")) {
            user.Finish(line.contains("delete-left"), line.contains("user-commits"), closed);
            user.Print();
            break;
        } else if (alive.elapsed() > 300000 * TestSlowness()) {
            exitCode = 8;
            break;
        }
        QTest::qWait(20);
    }
    SetWindowToEnd(nullptr);
    const int ended = EndChildProgram(std::move(form));
    return exitCode != 0 ? exitCode : ended;
}

// ---- the test's side -------------------------------------------------------------------------

// Kills the process, when it still runs, as the scope ends (a step failed).
[[nodiscard]] inline auto KilledAtEnd(QProcess& aProcess) {
    return qScopeGuard([&aProcess] {
        if (aProcess.state() != QProcess::NotRunning) {
            aProcess.kill();
            aProcess.waitForFinished(10000);
        }
    });
}

// A local file's copies at the service: its posts, and the batches holding
// a posted copy by their status.
struct TServiceCopies {
    int Posts = 0;
    int Confirmed = 0;
    int Unconfirmed = 0;
    int Canceled = 0;
};

// The test's home with the emulator and the demo account, the program's
// data folder, and the built program and the child started in it.
class TBatchProgramRuns {
public:
    // False when a step failed.
    bool Start() {
        FEmulator = StartDemoEmulator(FHome.Path());
        if (!SignInAccounts({{QStringLiteral("demo"), QStringLiteral("demo")}})) {
            return false;
        }
        GetAccounts()->p_SaveToINI();
        TWorkerRegistry::StopAndJoinAll();
        const QString program = ProgramFolder();
        return QDir().mkpath(program) && QDir().mkpath(FHome.Path() + QStringLiteral("/save")) &&
               QFile::copy(QStringLiteral(KAVRIN_LANG_DIR "/english.lng"),
                           program + QStringLiteral("/english.lng"));
    }
    void Stop() { FEmulator.reset(); }

    TEmulator& Emu() { return *FEmulator; }
    QString DataFile(const QString& aName) const {
        return FHome.ConfigFolder() + QStringLiteral("/Kavrin File Manager/") + aName;
    }

    // A later start (no welcome, no update check), private uploads, in
    // that batch mode; no uploads or batches kept from before.
    void FreshStart(bool aMultiFile, bool aAutoCommit) {
        for (const char* list : {"uploads.dat", "upbatch283.dat"}) {
            QFile::remove(DataFile(QLatin1String(list)));
        }
        QFile setup(DataFile(QStringLiteral("setup.ini")));
        QVERIFY(setup.open(QIODevice::WriteOnly));
        setup.write(QStringLiteral("[settings]\nruncounter=1\nautocheckupdate=0\nupinitaccess=2\n"
                                   "[up_batch]\nmode=%1\nautocommit=%2\n")
                        .arg(aMultiFile ? 1 : 0)
                        .arg(aAutoCommit ? 1 : 0)
                        .toUtf8());
        FEmulator->ClearFaults();
        FEmulator->ClearJournal();
    }

    // aCount files to upload, "<aTag>-<n>.bin", each with bytes of its own.
    QStringList UploadFiles(const QString& aTag, int aCount) const {
        QStringList paths;
        const QString folder = FHome.Path() + QStringLiteral("/files");
        QDir().mkpath(folder);
        for (int n = 0; n < aCount; ++n) {
            const QString path = folder + QStringLiteral("/%1-%2.bin").arg(aTag).arg(n + 1);
            QFile file(path);
            QByteArray bytes(60000 + n, static_cast<char>('a' + n % 26));
            bytes.prepend(path.toUtf8());
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
                qFatal("cannot write the file to upload");
            }
            paths.append(path);
        }
        return paths;
    }
    static QStringList NamesOf(const QStringList& aPaths) {
        QStringList names;
        for (const QString& path : aPaths) {
            names.append(QFileInfo(path).fileName());
        }
        return names;
    }

    // The built program started offscreen with the files to upload.
    void StartProgram(TProgramProcess& aProcess, const QStringList& aFiles) {
        const QString program = qEnvironmentVariable("KAVRIN_PROGRAM");
        QVERIFY2(QFileInfo::exists(program), qPrintable(program));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        aProcess.setProcessEnvironment(env);
        aProcess.start(program, aFiles);
        QVERIFY(aProcess.waitForStarted());
    }
    // The child started; returns once its window is shown.
    void StartChild(TProgramProcess& aChild) {
        StartChildProgram(aChild, FHome.Path() + QStringLiteral("/save"), ProgramFolder(),
                          {QStringLiteral("--batch-user")});
        QVERIFY(aChild.waitForStarted());
        QVERIFY2(aChild.WaitForErrorLine(cBatchStepReady, 60000 * TestSlowness()),
                 aChild.ErrorText().right(2000).constData());
    }
    // The built program uploads the files into one multi-file batch that
    // waits for the user's commit (no "autocommit"), and is closed.
    void UploadForTheUsersCommit(const QStringList& aFiles) {
        TProgramProcess first;
        const auto ended = KilledAtEnd(first);
        StartProgram(first, aFiles);
        QTRY_VERIFY_WITH_TIMEOUT(StoredUploaded(aFiles) && StoredBatchStatuses() == QList<int>{2},
                                 60000 * TestSlowness());
        End(first, false);
        QCOMPARE(Posts(), aFiles.size());
        QVERIFY(BatchPatches().isEmpty());
    }
    // The child started while the service answers the batches'
    // confirmations as aFault says, and the user's Commit clicked.
    void StartCommitting(TProgramProcess& aChild, QJsonObject aFault) {
        aFault.insert("method", "PATCH");
        FEmulator->SetFault(QStringLiteral("/v5/upload-batch/private/*"), aFault);
        StartChild(aChild);
        if (!QTest::currentTestFailed()) {
            Tell(aChild, "commit", cBatchStepCommitClicked);
        }
    }
    // A command to the child; waits for the step it tells when one is given.
    static void Tell(TProgramProcess& aChild, const QByteArray& aCommand, const QString& aStep = {}) {
        QVERIFY(aChild.write(aCommand + '\n') > 0);
        aChild.waitForBytesWritten(5000);
        if (!aStep.isEmpty()) {
            QVERIFY2(aChild.WaitForErrorLine(aStep, 60000 * TestSlowness()),
                     aChild.ErrorText().right(2000).constData());
        }
    }
    // "finish" to the child; what it printed once it has ended.
    static QString Finish(TProgramProcess& aChild, const QByteArray& aCommand) {
        Tell(aChild, aCommand);
        if (!aChild.waitForFinished(180000 * TestSlowness())) {
            aChild.kill();
            aChild.waitForFinished(10000);
            return QStringLiteral("the program still ran after the wait");
        }
        const QString out = QString::fromLocal8Bit(aChild.readAllStandardOutput());
        if (aChild.exitStatus() != QProcess::NormalExit || aChild.exitCode() != 0) {
            return QStringLiteral("ended with code %1: %2").arg(aChild.exitCode()).arg(out);
        }
        return out;
    }
    // Killed (SIGKILL), or closed as the session's end closes it (SIGTERM).
    static void End(QProcess& aProcess, bool aKill) {
        if (aKill) {
            aProcess.kill();
            QVERIFY(aProcess.waitForFinished(10000));
            return;
        }
        ::kill(static_cast<pid_t>(aProcess.processId()), SIGTERM);
        QVERIFY2(aProcess.waitForFinished(30000 * TestSlowness()), "still running 30 s after SIGTERM");
        QCOMPARE(aProcess.exitStatus(), QProcess::NormalExit);
        QCOMPARE(aProcess.exitCode(), 0);
    }

    QList<TUploadPtr> StoredUploadsOf(const QStringList& aPaths) const {
        QList<TUploadPtr> found;
        for (const TUploadPtr& upload :
             TUploadListFile::Read(FileBytes(DataFile(QStringLiteral("uploads.dat"))))) {
            if (aPaths.contains(upload->upFileInfo.ufiFilePath.Get())) {
                found.append(upload);
            }
        }
        return found;
    }
    // Every one of the files is stored uploaded (with its address), and
    // (aCommitFailed) with its commit failed.
    bool StoredUploaded(const QStringList& aPaths, bool aCommitFailed = false) const {
        const QList<TUploadPtr> stored = StoredUploadsOf(aPaths);
        return stored.size() == aPaths.size() &&
               std::all_of(stored.cbegin(), stored.cend(), [aCommitFailed](const TUploadPtr& u) {
                   return u->fvStatus.load() == TUploadStatus::usFull &&
                          !u->upFileInfo.ufiServerURL.Get().isEmpty() &&
                          (!aCommitFailed || u->fvUploadCommitError.load());
               });
    }
    // The statuses of the batches in "upbatch283.dat".
    QList<int> StoredBatchStatuses() const {
        const TMemIniFile ini(DataFile(QStringLiteral("upbatch283.dat")));
        QList<int> statuses;
        for (int i = 0; ini.SectionExists(QString::number(i)); ++i) {
            statuses.append(ini.ReadInteger(QString::number(i), QStringLiteral("status"), -1));
        }
        return statuses;
    }

    int Posts() {
        return static_cast<int>(JournalRequests(*FEmulator, "POST", QStringLiteral("/upload/")).size());
    }
    // The confirmations and other changes of a batch's status asked so far.
    QList<QJsonObject> BatchPatches() {
        return JournalRequests(*FEmulator, "PATCH", QStringLiteral("/v5/upload-batch/private/"));
    }
    // The status each batch of the account has at the service, by its slug.
    QHash<QString, QString> BatchStatusesAtService() {
        QHash<QString, QString> statuses;
        for (const QJsonValue& batch : FEmulator->Control("GET", QStringLiteral("apis/batches")).toArray()) {
            statuses.insert(batch.toObject().value("private_slug").toString(),
                            batch.toObject().value("status").toString());
        }
        return statuses;
    }
    // Every batch asked so far to change its status is confirmed or
    // canceled at the service: what the service applied of the requests it
    // held has taken effect.
    bool AskedBatchesSettled() {
        const QHash<QString, QString> statuses = BatchStatusesAtService();
        const QList<QJsonObject> patches = BatchPatches();
        return std::all_of(patches.cbegin(), patches.cend(), [&](const QJsonObject& patch) {
            const QString status =
                statuses.value(patch.value("path").toString().section(QLatin1Char('/'), -1));
            return status == QStringLiteral("confirmed") || status == QStringLiteral("canceled");
        });
    }
    // The requests that asked the service to cancel a batch.
    QList<QJsonObject> BatchCancels() {
        QList<QJsonObject> cancels;
        for (const QJsonObject& patch : BatchPatches()) {
            if (JsonBody(patch).value("status").toString() == QStringLiteral("canceled")) {
                cancels.append(patch);
            }
        }
        return cancels;
    }

    // The restart after the program ended: the child started, every upload
    // selected and Start clicked at once, while the service holds the
    // confirmations the restart sends (so none has ended before the click);
    // then released, and the user goes on with aFinish.  What the child
    // printed.
    QString RestartAndStartEverything(const QByteArray& aFinish) {
        FEmulator->SetFault(QStringLiteral("/v5/upload-batch/private/*"),
                            {{"method", "PATCH"}, {"hold_ms", 120000}});
        TProgramProcess child(TProgramProcess::TOutput::Read);
        const auto ended = KilledAtEnd(child);
        StartChild(child);
        if (!QTest::currentTestFailed()) {
            Tell(child, "start-all", cBatchStepStarted);
        }
        FEmulator->ClearFaults();
        if (QTest::currentTestFailed()) {
            return {};
        }
        return Finish(child, aFinish);
    }

    // The copies of each named file at the service.
    QHash<QString, TServiceCopies> CopiesAtService(const QStringList& aNames) {
        QHash<QString, QString> nameOfSlug;
        QHash<QString, TServiceCopies> copies;
        for (const QJsonValue& record : FEmulator->Control("GET", QStringLiteral("uploads")).toArray()) {
            for (const QJsonValue& part : record.toObject().value("parts").toArray()) {
                const QJsonObject posted = part.toObject();
                const QString name = posted.value("filename").toString();
                if (posted.contains("slug") && aNames.contains(name)) {
                    ++copies[name].Posts;
                    nameOfSlug.insert(posted.value("slug").toString(), name);
                }
            }
        }
        for (const QJsonValue& value : FEmulator->Control("GET", QStringLiteral("apis/batches")).toArray()) {
            const QJsonObject batch = value.toObject();
            const QString status = batch.value("status").toString();
            for (const QJsonValue& entry : batch.value("files").toArray()) {
                const QString name = nameOfSlug.value(entry.toObject().value("slug").toString());
                if (name.isEmpty()) {
                    continue;
                }
                TServiceCopies& of = copies[name];
                (status == QStringLiteral("confirmed")  ? of.Confirmed
                 : status == QStringLiteral("canceled") ? of.Canceled
                                                        : of.Unconfirmed)++;
            }
        }
        return copies;
    }
    // Each named file is confirmed once at the service and no copy of it
    // waits in a batch never confirmed; it was posted aPosts times (any
    // number when -1), each earlier copy in a batch the service canceled.
    void VerifyOneConfirmedCopy(const QStringList& aNames, int aPosts = 1) {
        const QHash<QString, TServiceCopies> copies = CopiesAtService(aNames);
        for (const QString& name : aNames) {
            const TServiceCopies of = copies.value(name);
            const QString said =
                QStringLiteral("%1: posted %2 times, %3 confirmed, %4 in batches never confirmed, "
                               "%5 canceled")
                    .arg(name)
                    .arg(of.Posts)
                    .arg(of.Confirmed)
                    .arg(of.Unconfirmed)
                    .arg(of.Canceled);
            QVERIFY2((aPosts < 0 || of.Posts == aPosts) && of.Confirmed == 1 && of.Unconfirmed == 0 &&
                         of.Canceled == of.Posts - 1,
                     qPrintable(said));
        }
    }
    // The child's account of the uploads: every one of the files committed,
    // in its list and in the stored list.
    void VerifyCommitted(const QStringList& aFiles, const QString& aOut) const {
        QVERIFY2(Printed(aOut, QStringLiteral("COMMITTED")) == QString::number(aFiles.size()),
                 qPrintable(aOut));
        const QList<TUploadPtr> stored = StoredUploadsOf(aFiles);
        QCOMPARE(stored.size(), aFiles.size());
        for (const TUploadPtr& upload : stored) {
            QCOMPARE(upload->fvStatus.load(), TUploadStatus::usCommited);
        }
    }

    // The service holds the confirmations ("held"), or applies the first one
    // and loses its answer ("lost").
    static QJsonObject ConfirmFault(const QString& aFault) {
        return aFault == QLatin1String("held")
                   ? QJsonObject{{"method", "PATCH"}, {"hold_ms", 120000}}
                   : QJsonObject{{"method", "PATCH"}, {"lose_answer", true}, {"times", 1}};
    }
    // The program's end caught the commits: held at the service (the
    // confirmations asked, those beyond the short calls' room waiting), or
    // failed without an answer.
    void WaitForTheCommits(const QStringList& aFiles, const QString& aFault, int aAsked) {
        const int waitMs = 60000 * TestSlowness();
        if (aFault == QLatin1String("held")) {
            QTRY_VERIFY_WITH_TIMEOUT(StoredUploaded(aFiles) && BatchPatches().size() >= aAsked, waitMs);
            QCOMPARE(BatchPatches().size(), aAsked);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(StoredUploaded(aFiles, true), waitMs);
            QCOMPARE(BatchPatches().size(), 1);
        }
        QCOMPARE(Posts(), aFiles.size());
    }
    // The program of the first run ended as the row says, what the service
    // held applied, then started again with the user starting everything
    // at once: one confirmed copy of each file, each upload committed.
    void EndRestartAndVerify(QProcess& aProcess, bool aKill, const QStringList& aFiles) {
        End(aProcess, aKill);
        Emu().ClearFaults();
        QTRY_VERIFY_WITH_TIMEOUT(AskedBatchesSettled(), 30000);
        const QString out = RestartAndStartEverything("finish");
        if (!QTest::currentTestFailed()) {
            VerifyRestart(aFiles, out);
        }
    }
    // After the restart: one confirmed copy of each file, each upload
    // committed, and each said that its batch's commit was pending while the
    // Start the user clicked left it as it was.
    void VerifyRestart(const QStringList& aFiles, const QString& aOut) {
        VerifyOneConfirmedCopy(NamesOf(aFiles));
        if (QTest::currentTestFailed()) {
            return;
        }
        VerifyCommitted(aFiles, aOut);
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY2(Printed(aOut, QStringLiteral("PENDINGTEXT")) == QStringLiteral("1"),
                 "no text \"commitpending\" in the language file");
        QVERIFY2(Printed(aOut, QStringLiteral("PENDING")) == QString::number(aFiles.size()),
                 qPrintable(aOut));
        QVERIFY2(Printed(aOut, QStringLiteral("PENDINGAFTERSTART")) == QString::number(aFiles.size()),
                 qPrintable(aOut));
    }

private:
    QString ProgramFolder() const { return FHome.Path() + QStringLiteral("/program"); }

    TTestHome FHome;
    std::unique_ptr<TEmulator> FEmulator;
};

// The body of a test program of these runs: the child of the user's clicks
// when started as one, the tests otherwise.
template <class TTest> int BatchTestMain(int argc, char** argv) {
    if (argc > 2 && QByteArray(argv[1]) == "--child-program" && QByteArray(argv[2]) == "--batch-user") {
        return RunChildBatchUser(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TTest test;
    return QTest::qExec(&test, argc, argv);
}
