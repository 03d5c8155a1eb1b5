// The built program in the multi-file batch mode ended (killed, or closed
// by SIGTERM) while the commit of its upload batch ran or got no answer, and
// started again, the user at once selecting every upload and clicking Start: the
// batches survive the end with what is known of their confirmation, their
// uploads are not posted anew and say that the commit is pending, and the
// restart commits them.  Each file ends confirmed once at the service, and
// no copy of it waits in a batch never confirmed.
#include "BatchCommitTestSupport.h"

#include <QScopeGuard>
#include <QtTest>

class TestProgramMultiFileBatchCommits : public QObject {
    Q_OBJECT

    TBatchProgramRuns F;

private slots:
    void initTestCase() { QVERIFY(F.Start()); }
    void cleanupTestCase() { F.Stop(); }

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
            F.Emu().SetFault(QStringLiteral("/v5/upload-batch/private/*"), F.ConfirmFault(fault));
            F.StartProgram(first, files);
            F.WaitForTheCommits(files, fault, 1);
            if (QTest::currentTestFailed()) {
                return;
            }
            F.EndRestartAndVerify(first, kill, files);
        } else {
            F.UploadForTheUsersCommit(files);
            if (QTest::currentTestFailed()) {
                return;
            }
            TProgramProcess committer;
            const auto committerEnded = KilledAtEnd(committer);
            F.StartCommitting(committer, F.ConfirmFault(fault));
            F.WaitForTheCommits(files, fault, 1);
            if (QTest::currentTestFailed()) {
                return;
            }
            F.EndRestartAndVerify(committer, kill, files);
        }
    }
};

int main(int argc, char** argv) {
    return BatchTestMain<TestProgramMultiFileBatchCommits>(argc, argv);
}

#include "tst_ProgramMultiFileBatchCommits.moc"
