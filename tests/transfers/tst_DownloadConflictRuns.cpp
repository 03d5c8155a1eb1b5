// The file-exists question of a run the user started, end to end: the
// engine asks, the program's answerer answers from the setting
// "DownloadConflictAction" or through the dialog, and the run does what the
// answer says to the file that held the name.
#include "DownloadEngineTestSupport.h"
#include "uDownload.FileExists.h"
#include "uDownload.Queue.h"

#include <QElapsedTimer>
#include <QThread>

namespace {

// The stored values of "DownloadConflictAction": 0 asks, else the answer + 1.
constexpr int cAsk = 0;
int SettingOf(TFileExistsAction aAction) {
    return int(aAction) + 1;
}

} // namespace

class TestDownloadConflictRuns : public QObject {
    Q_OBJECT

    TDownloadEngineFixture F;
    QList<TDownloadPtr> FDialogs;
    TFileExistsAction FDialogAnswer = TFileExistsAction::feaCancel;

    static constexpr qint64 Size = 300000;
    static constexpr int Seed = 51;
    const QByteArray FUnrelated = QByteArray("an unrelated file of the user\n").repeated(40);

    QString Target() const { return F.SaveFolder() + QStringLiteral("/x.zip"); }
    QString Renamed() const { return F.SaveFolder() + QStringLiteral("/x(1).zip"); }

    // A download of "x.zip" whose name an unrelated file already holds; the
    // last run of the record left a part.
    TDownloadPtr Conflicting() {
        QFile file(Target());
        if (!file.open(QIODevice::WriteOnly) || file.write(FUnrelated) != FUnrelated.size()) {
            qFatal("cannot write the unrelated file");
        }
        file.close();
        const TDownloadPtr d = F.NewDownload(F.Link(Size, Seed, QStringLiteral("x.zip")));
        d->fvStatus.store(TDownloadStatus::dsPart);
        return d;
    }

    QByteArray TargetBytes() const {
        QFile file(Target());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    int NodeGets() { return F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET")).size(); }

private slots:
    void initTestCase() {
        QVERIFY(F.Start());
        RegisterDefaultFileExistsAnswerer();
    }
    void cleanupTestCase() { F.Stop(); }
    void init() {
        F.Reset();
        FDialogs.clear();
        FDialogAnswer = TFileExistsAction::feaCancel;
        DownloadHooks().ShowFileExistsDialog = [this](const TDownloadPtr& aDownload) {
            FDialogs.append(aDownload);
            return FDialogAnswer;
        };
    }
    void cleanup() { GetSettings()->SetDownloadConflictAction(cAsk); }

    // The answer the setting gives, without the dialog.
    void settingAnswers_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<int>("action");
        for (auto impl : AllStacks) {
            StackRow(impl, "overwrite") << int(TFileExistsAction::feaOverwrite);
            StackRow(impl, "change name") << int(TFileExistsAction::feaChangeName);
            StackRow(impl, "cancel") << int(TFileExistsAction::feaCancel);
            StackRow(impl, "resume into an unrelated file") << int(TFileExistsAction::feaResume);
        }
    }
    void settingAnswers() {
        QFETCH(int, impl);
        QFETCH(int, action);
        UseStack(impl);
        const auto answer = static_cast<TFileExistsAction>(action);
        GetSettings()->SetDownloadConflictAction(SettingOf(answer));
        // Slow enough to see the run's status while it fetches.
        F.Emu().SetFault(QStringLiteral("/node/*"), {{"method", "GET"}, {"throttle_bps", 300000}});
        const TDownloadPtr d = Conflicting();
        d->p_StartDownload();
        if (answer != TFileExistsAction::feaCancel) {
            // The file is a new one from the first byte on.
            QTRY_VERIFY_WITH_TIMEOUT(d->fvTotalSaved.load() > 0, 30000);
            QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsNew);
            F.Emu().ClearFaults();
        }
        QVERIFY(F.WaitForEnd(d));
        QVERIFY(FDialogs.isEmpty());
        QVERIFY(F.Logged(d, 50));

        switch (answer) {
        case TFileExistsAction::feaOverwrite:
            QVERIFY(F.Logged(d, 52));
            QCOMPARE(d->fvSavePath.Get(), Target());
            QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
            QCOMPARE(FileSha256(Target()), TGeneratedContent(Seed).Sha256(0, Size));
            break;
        case TFileExistsAction::feaCancel:
            QVERIFY(F.Logged(d, 57));
            QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsPart);
            QCOMPARE(TargetBytes(), FUnrelated);
            QCOMPARE(NodeGets(), 0);
            QVERIFY(!QFile::exists(Renamed()));
            QVERIFY(d->fvOwnFilePath.Get().isEmpty());
            break;
        case TFileExistsAction::feaResume:
        case TFileExistsAction::feaChangeName:
            // Bytes are resumed only into the record's own file: an unrelated
            // one keeps its bytes and the download takes a free name.
            QCOMPARE(d->fvResumeRewrite.load(), TFileExistsAction::feaChangeName);
            QVERIFY(!F.Logged(d, 51));
            QVERIFY(F.Logged(d, 591));
            QCOMPARE(d->fvSavePath.Get(), Renamed());
            QCOMPARE(d->fvFileName.Get(), QStringLiteral("x(1).zip"));
            QCOMPARE(d->fvOwnFilePath.Get(), Renamed());
            QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
            QCOMPARE(FileSha256(Renamed()), TGeneratedContent(Seed).Sha256(0, Size));
            QCOMPARE(TargetBytes(), FUnrelated);
            break;
        }
    }

    // "Ask" consults the dialog once, for that download, and follows it.
    void askConsultsTheDialog() {
        UseStack(int(tHTTPClientImplementation::httpIndy));
        GetSettings()->SetDownloadConflictAction(cAsk);
        FDialogAnswer = TFileExistsAction::feaOverwrite;
        const TDownloadPtr d = Conflicting();
        QVERIFY(F.RunToEnd(d));
        QCOMPARE(FDialogs, QList<TDownloadPtr>{d});
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
        QCOMPARE(FileSha256(Target()), TGeneratedContent(Seed).Sha256(0, Size));
    }

    // The name chosen instead of the taken one is where the next run resumes.
    void changedNameSurvivesTheNextRun() {
        UseStack(int(tHTTPClientImplementation::httpWinOS));
        GetSettings()->SetDownloadConflictAction(SettingOf(TFileExistsAction::feaChangeName));
        F.Emu().SetFault(QStringLiteral("/node/*"), {{"method", "GET"}, {"throttle_bps", 300000}});
        const TDownloadPtr d = Conflicting();
        d->p_StartDownload();
        QTRY_VERIFY_WITH_TIMEOUT(d->fvTotalSaved.load() > 0, 30000);
        TuDownload::DOWN_StopOneDownload(d);
        QVERIFY(F.WaitForEnd(d));
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsPart);
        const qint64 saved = s_GetFileSize(Renamed());
        QVERIFY(saved > 0 && saved < Size);

        F.Emu().ClearFaults();
        GetSettings()->SetDownloadConflictAction(SettingOf(TFileExistsAction::feaResume));
        QVERIFY(F.RunToEnd(d));
        QVERIFY(F.Logged(d, 51));
        QCOMPARE(d->fvSavePath.Get(), Renamed());
        QCOMPARE(d->fvResumeStart.load(), saved);
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
        QCOMPARE(FileSha256(Renamed()), TGeneratedContent(Seed).Sha256(0, Size));
        QCOMPARE(TargetBytes(), FUnrelated);
        QVERIFY(!QFile::exists(F.SaveFolder() + QStringLiteral("/x(2).zip")));
        QVERIFY(FDialogs.isEmpty());
    }

    // One question at a time: while the dialog of one download is open, the
    // other's question waits; that run is stopped meanwhile, so it ends
    // cancelled and its question is dropped without a dialog.
    void stoppedWhileTheQuestionWaits() {
        UseStack(int(tHTTPClientImplementation::httpIndy));
        GetSettings()->SetDownloadConflictAction(cAsk);
        const TDownloadPtr x = Conflicting();
        const QString other = F.SaveFolder() + QStringLiteral("/y.zip");
        {
            QFile file(other);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(FUnrelated), qint64(FUnrelated.size()));
        }
        const TDownloadPtr y = F.NewDownload(F.Link(Size, Seed, QStringLiteral("y.zip")));
        y->fvStatus.store(TDownloadStatus::dsPart);
        TDownloadPtr waiting;
        DownloadHooks().ShowFileExistsDialog = [&](const TDownloadPtr& aAsked) {
            FDialogs.append(aAsked);
            waiting = aAsked == x ? y : x;
            // The dialog is modal: no events run until the other run has
            // reached its question.
            QElapsedTimer timer;
            timer.start();
            while (!F.Logged(waiting, 50) && timer.elapsed() < 30000) {
                QThread::msleep(5);
            }
            waiting->p_StopRun();
            return TFileExistsAction::feaCancel;
        };
        x->p_StartDownload();
        y->p_StartDownload();
        QVERIFY(F.WaitForEnd(x));
        QVERIFY(F.WaitForEnd(y));
        QCOMPARE(FDialogs.size(), 1);
        QVERIFY(waiting && waiting != FDialogs.first());
        QVERIFY(F.Logged(waiting, 50));
        QCOMPARE(waiting->fvResumeRewrite.load(), TFileExistsAction::feaCancel);
        QVERIFY(F.Logged(waiting, 57));
        QCOMPARE(waiting->fvStatus.load(), TDownloadStatus::dsPart);
        QCOMPARE(NodeGets(), 0);
        QCOMPARE(TargetBytes(), FUnrelated);
        QFile kept(other);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), FUnrelated);
    }
};

QTEST_GUILESS_MAIN(TestDownloadConflictRuns)
#include "tst_DownloadConflictRuns.moc"
