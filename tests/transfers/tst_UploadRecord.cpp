/*
 * Tests one upload record on its own, with no service behind it: display strings, progress and
 * speed figures, the progress icon, the reset of run variables, and what the main thread does when
 * a run ends. initTestCase builds a home with a program folder holding the English language file
 * and a 2500-byte file. It also installs hooks that append analytics events and erased records to
 * member lists. init empties those lists and turns off the closing flag and finished-upload
 * removal before each test. The run-end tests replace thread start with a hook that writes a
 * finished thread's state, then poll until the record stops running. cleanupTestCase joins the
 * workers before the settings are released.
 */
#include "TestSupport.h"
#include "uSettings.Folders.h"
#include "uSettings.Language.h"
#include "uSettings.h"
#include "uThreadEx.h"
#include "uUpload.Batch.h"
#include "uUpload.Hooks.h"
#include "uUpload.h"

#include <QDir>
#include <QFile>
#include <QtTest>

// The upload record: what a run leaves in it and what the views show of it.
class TestUploadRecord : public QObject {
    Q_OBJECT

    TTestHome FHome;
    // Path of the 2500-byte file made in initTestCase. NewUpload points every record at it, so a
    // record's local file exists unless a test moves the path elsewhere, as progressIcon does.
    QString FExistingFile;
    // Action and value of each analytics event, in the order the hook received them; init empties
    // it.
    QList<std::pair<QString, qint64>> FAnalytics;
    // Records passed to the erase hook; runEnd expects one only when finished uploads are removed.
    QList<TUploadPtr> FErased;

    // Options are read and written back as a whole record through SetUpOptions, so only the three
    // given fields differ from a fresh upload's options.
    TUploadPtr NewUpload(const QString& aAccount, const QString& aFolder = {}, bool aPorn = false) {
        auto upload = std::make_shared<TUploadClass>();
        TUploadOptionsRecord options = upload->upOptions();
        options.uoptTargetAccount = aAccount;
        options.uoptTargetFolder = aFolder;
        options.uoptPornByUploader = aPorn;
        upload->SetUpOptions(options);
        upload->upFileInfo.ufiFilePath.Set(FExistingFile);
        return upload;
    }

private slots:
    void initTestCase() {
        const QString program = FHome.Path() + QStringLiteral("/program");
        QVERIFY(QDir().mkpath(program));
        // The copy goes into the folder set as the start-folder override, which lets the language
        // file be named bare below.
        QVERIFY(QFile::copy(QStringLiteral(KAVRIN_LANG_DIR "/english.lng"),
                            program + QStringLiteral("/english.lng")));
        TFoldersManager::SetStartFolderOverride(program);
        GetLanguageManager()->SetLanguageFile(QStringLiteral("english.lng"));
        GetLanguageManager()->LoadLanguageFile();
        FExistingFile = FHome.Path() + QStringLiteral("/photo.jpg");
        QFile file(FExistingFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 2500 bytes is the size fileParts expects from UpdateFileSize and the amount the first
        // runEnd row sends; the QFile closes and flushes when the method returns.
        file.write(QByteArray(2500, 'x'));

        TUploadHooks& hooks = UploadHooks();
        // Both lambdas capture this; cleanupTestCase replaces the hooks before the test object
        // goes away.
        hooks.AnalyticsEvent = [this](const QString& action, qint64 value) {
            FAnalytics.append({action, value});
        };
        hooks.UploadErased = [this](const TUploadPtr& upload) { FErased.append(upload); };
    }
    void cleanupTestCase() {
        // A run's end saves the list on a worker: it ends before the settings go.
        TWorkerRegistry::StopAndJoinAll();
        // A fresh hook set drops the lambdas that point into this object.
        UploadHooks() = TUploadHooks();
        GetUploadList().Clear();
        GetUploadBatchList().clear();
        TSettings::ReleaseInstance();
    }
    void init() {
        FAnalytics.clear();
        FErased.clear();
        // A runEnd row sets AppClosing from inside its hook, so it is cleared here for every later
        // test.
        AppClosing = false;
        // Only runEnd rows turn removal on; every other test expects records to stay listed.
        GetSettings()->SetRemoveFinishedUploads(false);
    }

    void realProgress_data() {
        QTest::addColumn<qint64>("transferred");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<double>("progress");
        QTest::newRow("a quarter sent") << qint64(250) << qint64(1000) << 25.0;
        QTest::newRow("nothing sent") << qint64(0) << qint64(1000) << 0.0;
        // A total of zero yields 0 rather than a division by zero.
        QTest::newRow("total not known") << qint64(250) << qint64(0) << 0.0;
    }
    void realProgress() {
        QFETCH(qint64, transferred);
        QFETCH(qint64, total);
        QFETCH(double, progress);
        const TUploadPtr upload = NewUpload("anna");
        upload->upTransferInfo.utiTotalTransferred = transferred;
        upload->upTransferInfo.utiTotalToTransfer = total;
        QCOMPARE(upload->upTransferInfo.utiRealProgress(), progress);
    }

    // Speed and time left say nothing once all is sent, and time left nothing
    // for an upload that does not run.
    void speedAndTimeLeftAtTheEnd() {
        // The clock lambda reads now by reference, so assigning now moves the speed measurement's
        // time.
        qint64 now = 1000;
        const TUploadPtr upload = NewUpload("anna");
        TUploadTransferInfoRecord& info = upload->upTransferInfo;
        info.TransferSpeedInfo.SetClock([&now] { return now; });
        info.utiTotalToTransfer = 1000000;
        info.TransferSpeedInfo.Restart(0);
        now = 3000;
        info.utiTotalTransferred = 500000;
        info.TransferSpeedInfo.Update(500000);
        upload->fvUploadRunning = true;
        QVERIFY(info.utiSpeed() > 0);
        // 500000 bytes went out between clock 1000 and 3000, and 500000 remain at that rate, which
        // the check expects as 2.
        QCOMPARE(info.utiTimeRemaining(), qint64(2));
        upload->fvUploadRunning = false;
        // The same figures give no time left once the record is not running.
        QCOMPARE(info.utiTimeRemaining(), qint64(0));
        upload->fvUploadRunning = true;
        info.utiTotalTransferred = 1000000;
        info.TransferSpeedInfo.Update(1000000);
        // With every byte sent, speed reads 0 even though the last update carried bytes.
        QCOMPARE(info.utiSpeed(), qint64(0));
        QCOMPARE(info.utiTimeRemaining(), qint64(0));
    }

    void targetAccountDisplay_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("porn");
        QTest::addColumn<bool>("html");
        QTest::addColumn<QString>("expected");
        QTest::newRow("account alone") << "anna"
                                       << "" << false << false << "anna";
        // The adult flag puts pf in brackets before the account, and the folder follows in
        // parentheses.
        QTest::newRow("folder and adult flag") << "anna"
                                               << "/photos" << true << false << "[pf] anna (/photos)";
        // The rich form colours the flag and folder and has no space after the bracket, unlike the
        // plain form.
        QTest::newRow("rich text") << "anna"
                                   << "/photos" << true << true
                                   << "[<FONT color=\"#FF0000\"><i>pf</i></FONT>]anna (<FONT "
                                      "color=\"#990F6B\"><i>/photos</i></FONT>)";
        // Names are the user's own text: in a rich-text cell they stay text.
        QTest::newRow("rich text of markup in names")
            << "<b>a&b</b>"
            << "/x<img src=y>" << false << true
            << "&lt;b&gt;a&amp;b&lt;/b&gt; (<FONT color=\"#990F6B\"><i>/x&lt;img src=y&gt;</i></FONT>)";
        // Plain text is not escaped: markup comes back exactly as given.
        QTest::newRow("plain text keeps markup as written") << "<b>a</b>"
                                                            << "" << false << false << "<b>a</b>";
    }
    void targetAccountDisplay() {
        QFETCH(QString, account);
        QFETCH(QString, folder);
        QFETCH(bool, porn);
        QFETCH(bool, html);
        QFETCH(QString, expected);
        QCOMPARE(NewUpload(account, folder, porn)->fnTargetAccountDisplayValue(html), expected);
    }

    void serverURLDisplay_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << ""
                              << "";
        // The link text is the last path segment; the parentheses hold the address up to its last
        // slash.
        QTest::newRow("file address") << "https://kavrin.test/f/abc123/photo.jpg"
                                      << "<a href=\"https://kavrin.test/f/abc123/photo.jpg\">photo.jpg</a> "
                                         "(https://kavrin.test/f/abc123/)";
        // A quote cannot end the attribute and markup stays text.
        QTest::newRow("hostile address")
            << "https://kavrin.test/f/a\"onclick=\"x/<b>&.jpg"
            << "<a href=\"https://kavrin.test/f/a%22onclick=%22x/%3Cb%3E&amp;.jpg\">%3Cb%3E&amp;.jpg</a> "
               "(https://kavrin.test/f/a%22onclick=%22x/)";
        // With nothing after the last slash, the link text falls back to the local file's name,
        // photo.jpg.
        QTest::newRow("address without a document") << "https://kavrin.test/f/abc/"
                                                    << "<a href=\"https://kavrin.test/f/abc/\">photo.jpg</a> "
                                                       "(https://kavrin.test/f/abc/)";
    }
    void serverURLDisplay() {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        const TUploadPtr upload = NewUpload("anna");
        upload->upFileInfo.ufiServerURL.Set(url);
        QCOMPARE(upload->upFileInfo.GetServerURLHtmlDisplay(), expected);
    }

    void fileParts() {
        const TUploadPtr upload = NewUpload("anna");
        // Only the last suffix counts as the extension, so .tar.gz gives .gz.
        upload->upFileInfo.ufiFilePath.Set(QStringLiteral("/home/anna/Photos/lake.tar.gz"));
        QCOMPARE(upload->upFileInfo.fnFileDir(), QStringLiteral("/home/anna/Photos"));
        QCOMPARE(upload->upFileInfo.fnFileName(), QStringLiteral("lake.tar.gz"));
        QCOMPARE(upload->upFileInfo.fnFileExt(), QStringLiteral(".gz"));
        QCOMPARE(upload->upFileInfo.fnFileDisplayHtml(),
                 QStringLiteral("<b>lake.tar.gz</b> (/home/anna/Photos)"));
        upload->upFileInfo.ufiFilePath.Set(QStringLiteral("/home/anna/<i>&/a<b>.txt"));
        QCOMPARE(upload->upFileInfo.fnFileDisplayHtml(),
                 QStringLiteral("<b>a&lt;b&gt;.txt</b> (/home/anna/&lt;i&gt;&amp;)"));
        // A path ending in a slash has an empty file name, and then the whole display is empty.
        upload->upFileInfo.ufiFilePath.Set(QStringLiteral("/home/anna/"));
        QCOMPARE(upload->upFileInfo.fnFileDisplayHtml(), QString());
        // A path that names no file gives size 0.
        upload->upFileInfo.UpdateFileSize();
        QCOMPARE(upload->upFileInfo.ufiFileSize.load(), qint64(0));
        upload->upFileInfo.ufiFilePath.Set(FExistingFile);
        upload->upFileInfo.UpdateFileSize();
        QCOMPARE(upload->upFileInfo.ufiFileSize.load(), qint64(2500));
    }

    void progressIcon() {
        const TUploadPtr upload = NewUpload("anna");
        // Stopped and new gives 1, stopped and full gives 3, and running full gives 2.
        QCOMPARE(upload->p_GetProgressIconIndex(), 1);
        upload->fvStatus = TUploadStatus::usFull;
        QCOMPARE(upload->p_GetProgressIconIndex(), 3);
        upload->fvUploadRunning = true;
        QCOMPARE(upload->p_GetProgressIconIndex(), 2);
        SetUploadQueuePointer(upload);
        // Being the queue pointer outranks running: 5 replaces 2.
        QCOMPARE(upload->p_GetProgressIconIndex(), 5);
        // The pointer is cleared so no later test sees this record queued.
        SetUploadQueuePointer({});
        upload->fvUploadRunning = false;
        // A stopped upload whose local file is gone, whatever its status.
        upload->upFileInfo.ufiFilePath.Set(FHome.Path() + QStringLiteral("/deleted.jpg"));
        // A stopped record whose file is missing shows 4 whatever its status, so this check
        // outranks the status.
        for (TUploadStatus status :
             {TUploadStatus::usNew, TUploadStatus::usFull, TUploadStatus::usCommited}) {
            upload->fvStatus = status;
            QCOMPARE(upload->p_GetProgressIconIndex(), 4);
        }
    }

    void clearUploadVars() {
        const TUploadPtr upload = NewUpload("anna");
        upload->upTransferInfo.utiTotalToTransfer = 10;
        upload->upTransferInfo.utiTotalTransferred = 10;
        upload->upTransferInfo.utiDisplayProgress = 100;
        upload->upTransferInfo.utiResponseTimeMsec = 5;
        upload->fvStatus = TUploadStatus::usFull;
        upload->fvPostResult = TUploadPostResult::urError;
        // Byte counts return to 0, display progress and response time to -1, status to new and the
        // post result to urNA.
        upload->p_ClearUploadVars();
        QCOMPARE(upload->upTransferInfo.utiTotalToTransfer.load(), qint64(0));
        QCOMPARE(upload->upTransferInfo.utiTotalTransferred.load(), qint64(0));
        QCOMPARE(upload->upTransferInfo.utiDisplayProgress.load(), -1);
        QCOMPARE(upload->upTransferInfo.utiResponseTimeMsec.load(), -1);
        QCOMPARE(upload->fvStatus.load(), TUploadStatus::usNew);
        QCOMPARE(upload->fvPostResult.load(), TUploadPostResult::urNA);
    }

    // A run whose thread sent the bytes: the end on the main thread reports
    // the kilobytes rounded half to even, frees the batch tie and counts it
    // in the batch; with "removefinisheduploads" the record leaves the list,
    // also while the program closes, and is no longer the queue pointer.
    void runEnd_data() {
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<bool>("removeFinished");
        QTest::addColumn<bool>("closing");
        QTest::addColumn<qint64>("reported");
        // Kilobytes are counted in thousands: 2500 bytes is 2.5, which rounds half to even to 2.
        QTest::newRow("2500 bytes") << qint64(2500) << false << false << qint64(2);
        // 3500 bytes is 3.5, which rounds to the even 4; with 2.5 above, this shows the rounding
        // is half to even.
        QTest::newRow("3500 bytes") << qint64(3500) << false << false << qint64(4);
        QTest::newRow("removed when finished") << qint64(2500) << true << false << qint64(2);
        // A reported value of -1 marks rows where no analytics event may arrive.
        QTest::newRow("removed while closing, nothing reported")
            << qint64(2500) << true << true << qint64(-1);
    }
    void runEnd() {
        QFETCH(qint64, sent);
        QFETCH(bool, removeFinished);
        QFETCH(bool, closing);
        QFETCH(qint64, reported);
        GetSettings()->SetRemoveFinishedUploads(removeFinished);
        const TUploadPtr upload = NewUpload("anna");
        GetUploadList().Add(upload);
        SetUploadQueuePointer(upload);
        bool started = false;
        // No thread is created: the hook writes the state a thread leaves after a full send and
        // returns nullptr.
        UploadHooks().StartUploadThread = [&](const TUploadPtr& running) -> TUploadThread* {
            // What a thread leaves behind after sending the whole file.
            started = true;
            running->upTransferInfo.utiTotalToTransfer = sent;
            running->upTransferInfo.utiTotalTransferred = sent;
            running->fvStatus = TUploadStatus::usFull;
            running->fvPostResult = TUploadPostResult::urOk;
            // AppClosing is set inside the hook, after init cleared it, so only the run's end sees
            // the program closing.
            AppClosing = closing;
            return nullptr;
        };
        upload->p_StartUpload();
        // The hook is removed at once, so later starts in this process take the normal path.
        UploadHooks().StartUploadThread = nullptr;
        QVERIFY(started);
        // The batch is taken while the record still holds it, because the run's end drops that
        // tie.
        const TUploadBatchPtr batch = upload->fvUploadBatch();
        QVERIFY(batch);
        // QTRY_VERIFY keeps the event loop turning, which lets the end of the run execute on the
        // main thread.
        QTRY_VERIFY_WITH_TIMEOUT(!upload->fvUploadRunning.load(), 5000);

        QVERIFY(!upload->fvUploadBatch());
        QCOMPARE(batch->InternalSuccessCounter(), 1);
        QCOMPARE(batch->BatchStatus(), TUploadBatchStatus::bsCommitReady);
        // A successful end records its batch's GUID on the record.
        QCOMPARE(upload->fvLastInternalBatchGUID.Get(), batch->InternalBatchGUID());
        if (reported >= 0) {
            QCOMPARE(FAnalytics, (QList<std::pair<QString, qint64>>{{"Upload finshed OK", reported}}));
        } else {
            QVERIFY(FAnalytics.isEmpty());
        }
        QCOMPARE(GetUploadList().IndexOf(upload) < 0, removeFinished);
        QCOMPARE(FErased.size(), removeFinished ? 1 : 0);
        QCOMPARE(UploadQueuePointer() == upload, !removeFinished);
        // Erasing also clears the queue pointer when it still names this record; in removal rows
        // the run's end had cleared it already.
        GetUploadList().Erase(upload);
        QVERIFY(!UploadQueuePointer());
    }

    // A run that sent nothing reports nothing and is a failure of its batch,
    // which forgets the upload.
    void failedRunEnd() {
        const TUploadPtr upload = NewUpload("anna");
        // No start hook is set here, so a real run starts and sends nothing.
        upload->p_StartUpload();
        const TUploadBatchPtr batch = upload->fvUploadBatch();
        QVERIFY(batch);
        QCOMPARE(upload->BatchFileID(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!upload->fvUploadRunning.load(), 5000);
        QVERIFY(FAnalytics.isEmpty());
        QCOMPARE(batch->InternalFailureCounter(), 1);
        // A failed end leaves the last batch GUID empty, unlike the successful one in runEnd.
        QVERIFY(upload->fvLastInternalBatchGUID.Get().isEmpty());
        // Display progress is back at -1, the same value p_ClearUploadVars sets.
        QCOMPARE(upload->upTransferInfo.utiDisplayProgress.load(), -1);
    }
};

QTEST_MAIN(TestUploadRecord)
#include "tst_UploadRecord.moc"
