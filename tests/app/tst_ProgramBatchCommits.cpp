// The built program in the simple batch mode ended (killed, or closed by
// SIGTERM) while the commits of its upload batches ran, waited for room or
// got no answer, and started again, the user at once selecting every upload and clicking Start: the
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
        F.Emu().SetFault(QStringLiteral("/v5/upload-batch/private/*"), F.ConfirmFault(fault));
        TProgramProcess first;
        const auto ended = KilledAtEnd(first);
        F.StartProgram(first, files);
        F.WaitForTheCommits(files, fault, std::min(uploads, 16));
        if (QTest::currentTestFailed()) {
            return;
        }
        F.EndRestartAndVerify(first, kill, files);
    }
};

int main(int argc, char** argv) {
    return BatchTestMain<TestProgramBatchCommits>(argc, argv);
}

#include "tst_ProgramBatchCommits.moc"
