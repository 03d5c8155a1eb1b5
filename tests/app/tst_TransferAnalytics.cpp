// The analytics of real download and upload runs as the emulator's
// collector receives them, through the analytics service and the hooks
// start-up wires.
#include "DownloadEngineTestSupport.h"
#include "ProgramProcess.h"
#include "UploadRunTestSupport.h"
#include "uDownload.Queue.h"
#include "uDownload.Views.h"
#include "uInitDone.h"
#include "uQDVAnalyticsIntf.h"

#include <QUrlQuery>

// One emulator and one signed-in program serve every row; init clears the emulator's faults and
// journal, so each test's AllPairs sees only the hits its own run sent.
class TestTransferAnalytics : public QObject {
    Q_OBJECT

    TTestHome FHome;
    // Started in initTestCase and reset only after DoneProgram, so the program is ended while the
    // emulator still answers.
    std::unique_ptr<TEmulator> FEmulator;

    using TPairs = QList<QPair<QString, QString>>;

    // The pairs of every hit the collector has received, oldest first.
    TPairs AllPairs() const {
        // Each hit's body is read as a URL query with its percent-encoding decoded, and the pairs
        // of all hits are joined in journal order.
        TPairs pairs;
        for (const QJsonValue& hit : JournalOf(*FEmulator, QStringLiteral("/collect"))) {
            pairs += QUrlQuery(QString::fromLatin1(JournalBody(hit))).queryItems(QUrl::FullyDecoded);
        }
        return pairs;
    }
    // Rereads the whole journal on each call, so it can sit inside a QTRY loop that polls until
    // the collector has the hit.
    bool Received(const QString& aKey, const QString& aValue) const {
        return AllPairs().contains(qMakePair(aKey, aValue));
    }

    // For example, Link(300000, 62, "stat1-bin") gives the emulator's base URL plus
    // "/dl/g300000-62/stat1-bin/".
    QString Link(qint64 aSize, int aSeed, const QString& aName) const {
        return FEmulator->BaseUrl() + QStringLiteral("/dl/g%1-%2/%3/").arg(aSize).arg(aSeed).arg(aName);
    }

    // Polls for up to 60 s until no listed download is running or holds a main thread; false when
    // the wait runs out.
    static bool AllEnded() {
        return QTest::qWaitFor(
            [] {
                const QList<TDownloadPtr>& list = GetDownloadList();
                return std::none_of(list.cbegin(), list.cend(), [](const TDownloadPtr& d) {
                    return d->fvDownloadRunning.load() || d->fvMainDownloadThread;
                });
            },
            60000);
    }

private slots:
    void initTestCase() {
        const QString temp = FHome.Path() + QStringLiteral("/tmp");
        QVERIFY(QDir().mkpath(temp));
        qputenv("TMPDIR", temp.toUtf8());
        FEmulator = StartDemoEmulator(FHome.Path());
        QVERIFY(InitProgram());
        GetSettings()->Folders()->SetDefaultSaveDir(FHome.Path() + QStringLiteral("/save"));
        // A fixed buffer and no error recovery, shared by every test that follows.
        GetSettings()->SetBufferAuto(false);
        GetSettings()->SetBufferSize(102400);
        GetSettings()->SetDownErrorRecovery({false, 0});
        QVERIFY(SignInAccounts({{QStringLiteral("demo"), QStringLiteral("demo")}}));
        AnalyticsStartSending();
    }
    void cleanupTestCase() {
        GetDownloadList().clear();
        TuDownloadViews::Model()->Clear();
        DoneProgram();
        FEmulator.reset();
    }
    void init() {
        FailOnTimerWarnings();
        // A fault such as failedRun's redirect would otherwise reach later tests, and earlier hits
        // could satisfy their checks.
        FEmulator->ClearFaults();
        FEmulator->ClearJournal();
    }

    // Adding a link and its run to the end: the addition and the finish with
    // the saved kilobytes.
    void finishedRun_data() { AddStackRows(QStringLiteral("300 kB")); }
    // Each stack row uses seed 61 + impl and its own name, so the rows never add the same link.
    void finishedRun() {
        QFETCH(int, impl);
        UseStack(impl);
        const TAddLinksResult added =
            TuDownload::DOWN_AddLinks({Link(300000, 61 + impl, QStringLiteral("stat%1-bin").arg(impl))},
                                      QStringLiteral("demo"), tWhenDownloadItemAddedAction::wdaRun, true);
        QCOMPARE(added.Accepted, 1);
        QVERIFY(AllEnded());
        QCOMPARE(GetDownloadList().last()->fvStatus.load(), TDownloadStatus::dsFull);
        // The finish hit can arrive after the run has ended, so this waits for it before taking
        // one snapshot of all pairs.
        QTRY_VERIFY_WITH_TIMEOUT(Received("ea", "Download finshed OK"), 30000);
        const TPairs pairs = AllPairs();
        QVERIFY(pairs.contains(qMakePair(QStringLiteral("ec"), QStringLiteral("Download"))));
        QVERIFY(pairs.contains(qMakePair(QStringLiteral("ea"), QStringLiteral("Add new download"))));
        QVERIFY(pairs.contains(qMakePair(QStringLiteral("el"), QStringLiteral("Add new download 1"))));
        // The label ends with the kilobytes saved: 300000 bytes give 300, also sent as the value
        // "ev".
        QVERIFY(pairs.contains(qMakePair(QStringLiteral("el"), QStringLiteral("Download finshed OK 300"))));
        QVERIFY(pairs.contains(qMakePair(QStringLiteral("ev"), QStringLiteral("300"))));
        QVERIFY(!Received("t", "exception"));
    }

    // A link the service no longer knows: the run's failure with its code.
    void failedRun() {
        // Every download request is redirected to "notfound", so the run ends with its item still
        // dsNew.
        FEmulator->SetFault(QStringLiteral("/dl/*"), {{"redirect_to", "notfound"}});
        TuDownload::DOWN_AddLinks({Link(300000, 63, QStringLiteral("gone-bin"))}, QStringLiteral("demo"),
                                  tWhenDownloadItemAddedAction::wdaRun, true);
        QVERIFY(AllEnded());
        QCOMPARE(GetDownloadList().last()->fvStatus.load(), TDownloadStatus::dsNew);
        QTRY_VERIFY_WITH_TIMEOUT(Received("exd", "Download failed-Gs238"), 30000);
        QVERIFY(!Received("ea", "Download finshed OK"));
    }

    // A file posted into its batch: the finish with the sent kilobytes.
    void finishedUpload() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = WriteUploadFile(dir, QStringLiteral("report.pdf"), 250000);
        const TUploadPtr upload =
            NewListedUpload(path, QString(), VirtualItemVisibilityEnum::vispublic, QStringLiteral("demo"));
        QVERIFY(RunUploadToEnd(upload));
        QCOMPARE(upload->fvStatus.load(), TUploadStatus::usFull);
        QTRY_VERIFY_WITH_TIMEOUT(Received("ea", "Upload finshed OK"), 30000);
        const TPairs pairs = AllPairs();
        QVERIFY(pairs.contains(qMakePair(QStringLiteral("ec"), QStringLiteral("Upload"))));
        // The sent kilobytes come from the transfer counter rather than the file size, rounded to
        // the nearest: 250000 bytes give 250.
        const qint64 kilobytes =
            static_cast<qint64>(std::nearbyint(upload->upTransferInfo.utiTotalTransferred.load() / 1000.0));
        QVERIFY(pairs.contains(qMakePair(QStringLiteral("ev"), QString::number(kilobytes))));
        // Removed so the upload list keeps no item from this test.
        GetUploadList().Erase(upload);
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestTransferAnalytics)
#include "tst_TransferAnalytics.moc"
