// The file-exists dialog as the answer of a download's question, end to
// end against the emulator: the run asks, the user answers in the dialog,
// and the file that held the name ends as the answer says.
#include "DialogScript.h"
#include "DownloadEngineTestSupport.h"
#include "DownloadOwnPart.h"
#include "WidgetTestSupport.h"
#include "fBoxInfo.h"
#include "fFileExists.h"
#include "uDownload.FileExists.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {

// The remote file is 300000 bytes generated from seed 73; an own part holds its first 120000
// bytes, so a resume must ask for the rest from byte 120000 on.
constexpr qint64 Size = 300000;
constexpr int Seed = 73;
constexpr qint64 PartSize = 120000;

// Gives null when no push button has that object name, and callers click the result without a
// check.
QPushButton* Button(QWidget* aDialog, const char* aName) {
    return aDialog->findChild<QPushButton*>(QLatin1String(aName));
}
// A missing label yields an empty string, so a text comparison fails instead of crashing.
QString LabelText(QWidget* aDialog, const char* aName) {
    const QLabel* label = aDialog->findChild<QLabel*>(QLatin1String(aName));
    return label ? label->text() : QString();
}

} // namespace

class TestFileExistsDialog : public QObject {
    Q_OBJECT

    TDownloadEngineFixture F;
    // 950 bytes that differ from the generated content, so a file that was "kept" can be checked
    // byte for byte.
    const QByteArray FUnrelated = QByteArray("a file of the user\n").repeated(50);

    // Target is the name the download asks for; Renamed is the name the dialog proposes, which
    // must not exist until the new-name answer is chosen.
    QString Target() const { return F.SaveFolder() + QStringLiteral("/x.zip"); }
    QString Renamed() const { return F.SaveFolder() + QStringLiteral("/x(1).zip"); }

    // Stops the whole run with qFatal if the file cannot be opened or fully written, since every
    // check after it depends on the exact bytes on disk.
    static void WriteFile(const QString& aPath, const QByteArray& aBytes) {
        QFile file(aPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(aBytes) != aBytes.size()) {
            qFatal("cannot write the test file");
        }
    }
    // An unreadable or missing file gives an empty array, which never equals the non-empty
    // expected contents.
    static QByteArray ReadFile(const QString& aPath) {
        QFile file(aPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    // The default answerer is registered once; the dialog is installed here and again in init
    // after each F.Reset.
    void initTestCase() {
        QVERIFY(F.Start());
        RegisterDefaultFileExistsAnswerer();
        InstallFileExistsDialog();
    }
    void cleanupTestCase() { F.Stop(); }
    void init() {
        F.Reset();
        InstallFileExistsDialog();
        // Zero stores no remembered answer, so each run of answers reaches the dialog; stored
        // answers are written as the action plus one, as rememberedAnswerAsksNothing does.
        GetSettings()->SetDownloadConflictAction(0);
    }
    // Clears any remembered answer left by rememberedAnswerAsksNothing so it cannot skip the
    // dialog in later tests.
    void cleanup() { GetSettings()->SetDownloadConflictAction(0); }

    // Each way to answer and what the file on the disk holds afterwards.
    void answers_data() {
        // Either a button's object name, "close" to shut the window, or "overwrite no" to refuse
        // the overwrite confirmation.
        QTest::addColumn<QString>("how");
        // The existing file: "unrelated" (the user's) or "own part" (a part
        // this download wrote before).
        QTest::addColumn<QString>("existing");
        // "kept": unchanged, no byte fetched; "full": the whole remote file;
        // "renamed": the old file kept, the remote file beside it.
        QTest::addColumn<QString>("result");
        QTest::newRow("cancel") << "btnCancel"
                                << "unrelated"
                                << "kept";
        QTest::newRow("window closed") << "close"
                                       << "unrelated"
                                       << "kept";
        QTest::newRow("overwrite, confirmed") << "btnOverwrite"
                                              << "unrelated"
                                              << "full";
        QTest::newRow("overwrite refused, then cancel") << "overwrite no"
                                                        << "unrelated"
                                                        << "kept";
        QTest::newRow("resume an own part") << "btnResume"
                                            << "own part"
                                            << "full";
        QTest::newRow("new name") << "btnChangeName"
                                  << "unrelated"
                                  << "renamed";
        QTest::newRow("new name beside an own part") << "btnChangeName"
                                                     << "own part"
                                                     << "renamed";
    }
    void answers() {
        QFETCH(QString, how);
        QFETCH(QString, existing);
        QFETCH(QString, result);
        UseStack(int(tHTTPClientImplementation::httpIndy));
        const TDownloadPtr d = F.NewDownload(F.Link(Size, Seed, QStringLiteral("x.zip")));
        // An own part holds the first PartSize bytes of the generated file; otherwise the user's
        // unrelated text stands at the name.
        const QByteArray before =
            existing == QLatin1String("own part") ? TGeneratedContent(Seed).Bytes(0, PartSize) : FUnrelated;
        if (existing == QLatin1String("own part")) {
            // Leaves a 120000-byte part of this download at Target, which the resume answer can
            // continue.
            QVERIFY(RunToOwnFile(F.Emu(), d, PartSize, Size));
            QCOMPARE(d->fvSavePath.Get(), Target());
            QCOMPARE(ReadFile(Target()), before);
        } else {
            // A part status with a foreign file at the name makes the run meet a name conflict on
            // its next start.
            d->fvStatus.store(TDownloadStatus::dsPart);
            WriteFile(Target(), before);
        }

        TDialogScript script;
        int dialogs = 0;
        // Checks what the dialog shows before answering, then answers as the row's "how" says.
        script.When<TfrmFileExists>([&](TfrmFileExists* dialog) {
            ++dialogs;
            QCOMPARE(LabelText(dialog, "lblFileName"), QStringLiteral("x.zip"));
            // The proposed name is shown, not yet taken.
            QVERIFY(LabelText(dialog, "lblChangeName").endsWith(QStringLiteral("\nx(1).zip")));
            QVERIFY(!QFile::exists(Renamed()));
            if (how == QLatin1String("close")) {
                dialog->close();
            } else if (how == QLatin1String("overwrite no")) {
                TDialogScript::Click(Button(dialog, "btnOverwrite"));
            } else {
                TDialogScript::Click(Button(dialog, qPrintable(how)));
            }
        });
        // Overwriting asks for confirmation in a second box; OK lets the overwrite go on.
        if (how == QLatin1String("btnOverwrite")) {
            script.When<TfrmBoxInfo>([](TfrmBoxInfo* box) { TDialogScript::Click(Button(box, "btnOK")); });
        } else if (how == QLatin1String("overwrite no")) {
            // No leaves the file-exists dialog waiting, so a second handler answers the same
            // dialog with Cancel.
            script.When<TfrmBoxInfo>([](TfrmBoxInfo* box) { TDialogScript::Click(Button(box, "btnNo")); });
            // No keeps the dialog open; the user then cancels.
            script.When<TfrmFileExists>(
                [](TfrmFileExists* dialog) { TDialogScript::Click(Button(dialog, "btnCancel")); });
        }
        QVERIFY(F.RunToEnd(d));
        // Every handler registered above must have been used.
        QCOMPARE(script.Pending(), 0);
        // Only the first handler counts, so one dialog is expected even when the second handler
        // cancels it.
        QCOMPARE(dialogs, 1);

        if (result == QLatin1String("kept")) {
            QCOMPARE(d->fvResumeRewrite.load(), TFileExistsAction::feaCancel);
            QCOMPARE(ReadFile(Target()), before);
            // No GET to the file node means not a single byte of the remote file was fetched.
            QVERIFY(F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET")).isEmpty());
            QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsPart);
            QVERIFY(!QFile::exists(Renamed()));
        } else if (result == QLatin1String("full")) {
            QCOMPARE(d->fvSavePath.Get(), Target());
            QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
            QCOMPARE(FileSha256(Target()), TGeneratedContent(Seed).Sha256(0, Size));
            QVERIFY(!QFile::exists(Renamed()));
            // Resuming fetches only what the part lacks.
            const QJsonArray gets = F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET"));
            QVERIFY(!gets.isEmpty());
            // For a resume the first request starts at byte 120000 ("bytes=120000-"); an overwrite
            // must not start there.
            const QString range = JournalHeader(gets.first(), "range");
            QCOMPARE(range.startsWith(QStringLiteral("bytes=%1-").arg(PartSize)),
                     how == QLatin1String("btnResume"));
        } else {
            QCOMPARE(d->fvResumeRewrite.load(), TFileExistsAction::feaChangeName);
            QCOMPARE(d->fvSavePath.Get(), Renamed());
            QCOMPARE(d->fvFileName.Get(), QStringLiteral("x(1).zip"));
            QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
            QCOMPARE(FileSha256(Renamed()), TGeneratedContent(Seed).Sha256(0, Size));
            // The file that held the name is untouched beside the renamed download.
            QCOMPARE(ReadFile(Target()), before);
        }
    }

    // A remembered answer ("DownloadConflictAction") is applied without the dialog.
    void rememberedAnswerAsksNothing_data() {
        // The action is stored as its value plus one, because zero means nothing is remembered.
        QTest::addColumn<int>("action");
        QTest::newRow("overwrite") << int(TFileExistsAction::feaOverwrite);
        QTest::newRow("cancel") << int(TFileExistsAction::feaCancel);
    }
    void rememberedAnswerAsksNothing() {
        QFETCH(int, action);
        UseStack(int(tHTTPClientImplementation::httpWinOS));
        GetSettings()->SetDownloadConflictAction(action + 1);
        const TDownloadPtr d = F.NewDownload(F.Link(Size, Seed, QStringLiteral("x.zip")));
        d->fvStatus.store(TDownloadStatus::dsPart);
        WriteFile(Target(), FUnrelated);
        // Any modal window that appears during the run is counted as unexpected, so zero proves no
        // dialog was shown.
        TModalDriver driver;
        QVERIFY(F.RunToEnd(d));
        QCOMPARE(driver.Unexpected(), 0);
        // Overwrite leaves the whole remote file at Target; cancel leaves the user's bytes as they
        // were.
        if (TFileExistsAction(action) == TFileExistsAction::feaOverwrite) {
            QCOMPARE(FileSha256(Target()), TGeneratedContent(Seed).Sha256(0, Size));
        } else {
            QCOMPARE(ReadFile(Target()), FUnrelated);
        }
    }

    // The texts come from the language file.
    void texts() {
        const auto d = std::make_shared<TDownloadClass>();
        d->fvSavePath.Set(F.SaveFolder() + QStringLiteral("/a b.txt"));
        // The dialog is built from the download's save path alone; the file name label is its last
        // path component.
        TfrmFileExists dialog(d);
        QCOMPARE(dialog.windowTitle(), s_LangText(149));
        QCOMPARE(Button(&dialog, "btnChangeName")->text(), s_LangText(592));
        QCOMPARE(Button(&dialog, "btnResume")->text(), s_LangText(154));
        QCOMPARE(LabelText(&dialog, "lblFileName"), QStringLiteral("a b.txt"));
        QCOMPARE(LabelText(&dialog, "lblChangeName"), s_LangText(591) + QStringLiteral("\na b.txt"));
        // With no button clicked the result is cancel, and the header then shows the plain
        // save-folder text.
        QCOMPARE(dialog.ShowResult(), TFileExistsAction::feaCancel);
        QCOMPARE(LabelText(&dialog, "lblHeader"), s_LangText(150));
    }

    // A download's own file kept outside today's save folder: the question
    // names the folder the file is in, not "the save folder".
    void namesTheFolderOfAFileKeptElsewhere() {
        // The folder name holds markup, so the header must show it literally rather than render
        // it.
        const QString elsewhere = F.HomePath() + QStringLiteral("/Documents/<b>notes</b>");
        const auto d = std::make_shared<TDownloadClass>();
        d->fvSavePath.Set(elsewhere + QStringLiteral("/thesis.odt"));
        TfrmFileExists dialog(d);
        const QString header = LabelText(&dialog, "lblHeader");
        QVERIFY2(header.contains(elsewhere), qPrintable(header));
        QVERIFY(header != s_LangText(150));
        // Plain text format keeps the folder name's tags from being drawn as bold text.
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("lblHeader"))->textFormat(), Qt::PlainText);
        QCOMPARE(LabelText(&dialog, "lblFileName"), QStringLiteral("thesis.odt"));
    }
};

QTEST_MAIN(TestFileExistsDialog)
#include "tst_FileExistsDialog.moc"
