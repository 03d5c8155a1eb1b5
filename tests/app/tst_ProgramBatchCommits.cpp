// The built program ended (killed, or closed by SIGTERM) while the commits
// of its upload batches ran, waited for room or got no answer, and started
// again, the user at once selecting every upload and clicking Start: the
// batches survive the end with what is known of their confirmation, their
// uploads are not posted anew and say that the commit is pending, and the
// restart commits them.  Each file ends confirmed once at the service, and
// no copy of it waits in a batch never confirmed.
#include "BatchCommitTestSupport.h"

#include <QScopeGuard>
#include <QtTest>

class TestProgramBatchCommits : public QObject {
    Q_OBJECT

    TBatchProgramRuns F;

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
            QTRY_VERIFY_WITH_TIMEOUT(F.StoredUploaded(aFiles) && F.BatchPatches().size() >= aAsked, waitMs);
            QCOMPARE(F.BatchPatches().size(), aAsked);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(F.StoredUploaded(aFiles, true), waitMs);
            QCOMPARE(F.BatchPatches().size(), 1);
        }
        QCOMPARE(F.Posts(), aFiles.size());
    }
    // After the restart: one confirmed copy of each file, each upload
    // committed, and each said that its batch's commit was pending while the
    // Start the user clicked left it as it was.
    void VerifyRestart(const QStringList& aFiles, const QString& aOut) {
        F.VerifyOneConfirmedCopy(TBatchProgramRuns::NamesOf(aFiles));
        if (QTest::currentTestFailed()) {
            return;
        }
        F.VerifyCommitted(aFiles, aOut);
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

private slots:
    void initTestCase() { QVERIFY(F.Start()); }
    void cleanupTestCase() { F.Stop(); }

    // Simple batches (one upload each): 20 uploads whose confirmations the
    // service holds, 16 asked and 4 waiting for room, or one upload, held or
    // confirmed with its answer lost; the program killed or closed, what the
    // service held then applied.
    void simpleBatchesSurviveTheEnd_data() {
        QTest::addColumn<int>("uploads");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("kill");
        QTest::newRow("20 uploads, 16 commits held and 4 waiting, killed") << 20 << "held" << true;
        QTest::newRow("20 uploads, 16 commits held and 4 waiting, closed") << 20 << "held" << false;
        QTest::newRow("one upload, commit held, killed") << 1 << "held" << true;
        QTest::newRow("one upload, commit held, closed") << 1 << "held" << false;
        QTest::newRow("one upload, confirmation's answer lost, closed") << 1 << "lost" << false;
    }
    void simpleBatchesSurviveTheEnd() {
        QFETCH(int, uploads);
        QFETCH(QString, fault);
        QFETCH(bool, kill);
        F.FreshStart(false, false);
        const QStringList files = F.UploadFiles(
            QStringLiteral("simple-%1-%2-%3").arg(uploads).arg(fault).arg(kill ? "k" : "c"), uploads);
        F.Emu().SetFault(QStringLiteral("/v5/upload-batch/private/*"), ConfirmFault(fault));
        TProgramProcess first;
        const auto ended = KilledAtEnd(first);
        F.StartProgram(first, files);
        WaitForTheCommits(files, fault, std::min(uploads, 16));
        if (QTest::currentTestFailed()) {
            return;
        }
        TBatchProgramRuns::End(first, kill);
        F.Emu().ClearFaults();
        QTRY_VERIFY_WITH_TIMEOUT(F.AskedBatchesSettled(), 30000);

        const QString out = F.RestartAndStartEverything("finish");
        if (!QTest::currentTestFailed()) {
            VerifyRestart(files, out);
        }
    }

    // A multi-file batch, committed by the program ("autocommit") or by the
    // user with the batch panel's Commit button: the program killed or
    // closed while the service holds its confirmation (then applies it), or
    // after the confirmation got no answer (the service applied it).
    void multiFileBatchSurvivesTheEnd_data() {
        QTest::addColumn<bool>("autoCommit");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("kill");
        QTest::newRow("autocommit, commit held, killed") << true << "held" << true;
        QTest::newRow("autocommit, commit held, closed") << true << "held" << false;
        QTest::newRow("autocommit, confirmation's answer lost, killed") << true << "lost" << true;
        QTest::newRow("commit button, commit held, killed") << false << "held" << true;
        QTest::newRow("commit button, commit held, closed") << false << "held" << false;
        QTest::newRow("commit button, confirmation's answer lost, closed") << false << "lost" << false;
    }
    void multiFileBatchSurvivesTheEnd() {
        QFETCH(bool, autoCommit);
        QFETCH(QString, fault);
        QFETCH(bool, kill);
        F.FreshStart(true, autoCommit);
        const QStringList files = F.UploadFiles(
            QStringLiteral("multi-%1-%2-%3").arg(autoCommit ? "a" : "b", fault, kill ? "k" : "c"), 2);
        TProgramProcess first;
        const auto firstEnded = KilledAtEnd(first);
        if (autoCommit) {
            F.Emu().SetFault(QStringLiteral("/v5/upload-batch/private/*"), ConfirmFault(fault));
            F.StartProgram(first, files);
            WaitForTheCommits(files, fault, 1);
            if (QTest::currentTestFailed()) {
                return;
            }
            TBatchProgramRuns::End(first, kill);
        } else {
            F.UploadForTheUsersCommit(files);
            if (QTest::currentTestFailed()) {
                return;
            }
            TProgramProcess committer;
            const auto committerEnded = KilledAtEnd(committer);
            F.StartCommitting(committer, ConfirmFault(fault));
            WaitForTheCommits(files, fault, 1);
            if (QTest::currentTestFailed()) {
                return;
            }
            TBatchProgramRuns::End(committer, kill);
        }
        F.Emu().ClearFaults();
        QTRY_VERIFY_WITH_TIMEOUT(F.AskedBatchesSettled(), 30000);

        const QString out = F.RestartAndStartEverything("finish");
        if (!QTest::currentTestFailed()) {
            VerifyRestart(files, out);
        }
    }
};

int main(int argc, char** argv) {
    if (argc > 2 && QByteArray(argv[1]) == "--child-program" && QByteArray(argv[2]) == "--batch-user") {
        return RunChildBatchUser(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestProgramBatchCommits test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ProgramBatchCommits.moc"
