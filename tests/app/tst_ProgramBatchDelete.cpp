// The user deletes a multi-file upload batch whose confirmation may have
// been applied at the service (it got no answer, or it was under way):
// the program never turns its uploads new on a guess.  It learns from the
// service whether the batch was confirmed (its uploads then end committed)
// or not (they become new, and the user uploads them again), also across a
// kill or a close right after the user's Yes.  Each file ends confirmed once
// at the service, and no copy of it waits in a batch never confirmed.
#include "BatchCommitTestSupport.h"

#include <QScopeGuard>
#include <QtTest>

class TestProgramBatchDelete : public QObject {
    Q_OBJECT

    TBatchProgramRuns F;

private slots:
    void initTestCase() { QVERIFY(F.Start()); }
    void cleanupTestCase() { F.Stop(); }

    // The user commits the batch with the Commit button; the confirmation
    // gets no answer: the service applied it and the answer was lost, or it
    // never reached the service.  The user deletes the failed batch and
    // then uploads whatever the list shows as new and commits it.  Applied,
    // the uploads end committed and nothing is posted again; not applied,
    // the service cancels the batch, and the files uploaded again are
    // confirmed once.
    void deletingAnUnansweredBatch_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("posts");
        QTest::newRow("confirmation applied, its answer lost") << QJsonObject{{"lose_answer", true}} << 1;
        QTest::newRow("confirmation never reached the service") << QJsonObject{{"hangup", true}} << 2;
    }
    void deletingAnUnansweredBatch() {
        QFETCH(QJsonObject, fault);
        QFETCH(int, posts);
        const QStringList files = F.UploadFiles(
            QStringLiteral("unanswered-%1").arg(fault.contains("hangup") ? "hangup" : "lost"), 2);
        F.FreshStart(true, false);
        F.UploadForTheUsersCommit(files);
        if (QTest::currentTestFailed()) {
            return;
        }
        fault.insert("times", 1);
        TProgramProcess child(TProgramProcess::TOutput::Read);
        const auto ended = KilledAtEnd(child);
        F.StartCommitting(child, fault);
        if (QTest::currentTestFailed()) {
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(F.StoredUploaded(files, true), 60000 * TestSlowness());
        QCOMPARE(F.BatchPatches().size(), 1);
        TBatchProgramRuns::Tell(child, "delete", cBatchStepDeleted);
        const QString out = TBatchProgramRuns::Finish(child, "finish user-commits");

        F.VerifyOneConfirmedCopy(TBatchProgramRuns::NamesOf(files), posts);
        if (QTest::currentTestFailed()) {
            return;
        }
        F.VerifyCommitted(files, out);
        if (QTest::currentTestFailed()) {
            return;
        }
        // Asked, not guessed: the service was asked to cancel the batch.
        QVERIFY2(!F.BatchCancels().isEmpty(), qPrintable(out));
    }

    // The user deletes the batch while the service holds its confirmation
    // (the question answered Yes), and the program is killed or closed at
    // once; the service then applies what it held.  At the next start the
    // delete goes on, or the batch is still listed and the user deletes it
    // again; the user uploads whatever the list shows as new and commits it.
    // Never two confirmed copies, never a copy left in a batch never
    // confirmed.
    void deletedWhileItsCommitRuns_data() {
        QTest::addColumn<bool>("kill");
        QTest::newRow("killed") << true;
        QTest::newRow("closed") << false;
    }
    void deletedWhileItsCommitRuns() {
        QFETCH(bool, kill);
        const QStringList files =
            F.UploadFiles(QStringLiteral("deleting-%1").arg(kill ? "killed" : "closed"), 2);
        F.FreshStart(true, false);
        F.UploadForTheUsersCommit(files);
        if (QTest::currentTestFailed()) {
            return;
        }
        TProgramProcess child(TProgramProcess::TOutput::Read);
        const auto ended = KilledAtEnd(child);
        F.StartCommitting(child, {{"hold_ms", 120000}});
        if (QTest::currentTestFailed()) {
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!F.BatchPatches().isEmpty(), 60000 * TestSlowness());
        TBatchProgramRuns::Tell(child, "delete", cBatchStepDeleted);
        TBatchProgramRuns::End(child, kill);
        F.Emu().ClearFaults();
        QTRY_VERIFY_WITH_TIMEOUT(F.AskedBatchesSettled(), 30000);

        const QString out = F.RestartAndStartEverything("finish delete-left user-commits");
        F.VerifyOneConfirmedCopy(TBatchProgramRuns::NamesOf(files), -1);
        if (QTest::currentTestFailed()) {
            return;
        }
        F.VerifyCommitted(files, out);
    }
};

int main(int argc, char** argv) {
    return BatchTestMain<TestProgramBatchDelete>(argc, argv);
}

#include "tst_ProgramBatchDelete.moc"
