#include "QDV.APIS.ResponseTypes.h"
#include "WidgetTestSupport.h"
#include "fMain.Intake.h"
#include "fMain.Menus.h"
#include "fMain.h"
#include "uAccounts.h"
#include "uCommandLine.h"
#include "uDownload.Views.h"
#include "uDownload.h"
#include "uIniFile.h"
#include "uListFile.Saver.h"
#include "uShared.System.h"
#include "uThreadEx.h"
#include "uUpload.Batch.h"
#include "uUpload.Hooks.h"
#include "uUpload.Views.h"

#include <QLabel>
#include <QMimeData>
#include <QTabWidget>
#include <QTextDocumentFragment>
#include <QtTest>

// Files named on the command line or dropped on the main window become
// uploads, a ".qdv" file on the command line becomes downloads; files above
// the upload limit and paths with line breaks are refused with a message.
class TestIntake : public QObject {
    Q_OBJECT

    std::unique_ptr<TProgramWithTexts> FProgram;
    QList<TUploadPtr> FStarted;
    QStringList FMessages;
    QList<std::pair<QString, qint64>> FEvents;

    QString Root() const { return FProgram->Home().Path() + QStringLiteral("/files"); }

    QString MakeFile(const QString& aRelative, qint64 aSize = 3) {
        const QString path = Root() + QLatin1Char('/') + aRelative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(aSize)) {
            return QString();
        }
        return path;
    }

    static QStringList UploadPaths() {
        QStringList paths;
        for (const TUploadPtr& upload : GetUploadList().Items()) {
            paths.append(upload->upFileInfo.ufiFilePath.Get());
        }
        return paths;
    }

    // The window as the program opens it, its first-run steps done.
    static std::unique_ptr<TMainForm> OpenWindow() {
        auto form = std::make_unique<TMainForm>();
        QSignalSpy done(form.get(), &TMainForm::FirstRunDone);
        form->show();
        if (!done.wait(10000)) {
            return nullptr;
        }
        return form;
    }

    // The first account of the store, with credit, so link lists can be imported.
    static bool AddAccountWithCredit(const QString& aLogin) {
        {
            TMemIniFile ini(GetSettings()->Folders()->UserAppDataFile(QStringLiteral("accounts.ini")));
            ini.WriteString(QStringLiteral("account(0)"), QStringLiteral("username"), aLogin);
            ini.UpdateFile(true);
        }
        TAccounts::ReleaseInstance();
        const TUserParamsPtr user = GetAccounts()->p_GetUserParams(aLogin, 0);
        if (!user) {
            return false;
        }
        auto session = std::make_shared<TAPINewSession>();
        session->token_id = QStringLiteral("token");
        session->session = std::make_unique<TAPISession>();
        session->session->user = std::make_unique<TAPIUserOverview>();
        session->session->user->credit = 5;
        user->ReplaceAPIObject(session);
        return true;
    }

private slots:
    void init() {
        // Links of the lists point at a closed loopback port of the service.
        qputenv("KAVRIN_SERVICE_HOST", "127.0.0.1:1");
        FProgram = std::make_unique<TProgramWithTexts>();
        QVERIFY(AddAccountWithCredit(QStringLiteral("alice")));
        FStarted.clear();
        FMessages.clear();
        FEvents.clear();
        GetSettings()->SetRunCounter(5);
        GetSettings()->SetAutoCheckUpdate(false);
        ConnectMainFormDialogs();
        // A run asked for is recorded; without a thread it ends at once.
        UploadHooks().StartUploadThread = [this](const TUploadPtr& upload) {
            FStarted.append(upload);
            return nullptr;
        };
        UploadHooks().ShowMessage = [this](const QString& text) { FMessages.append(text); };
        UploadHooks().AnalyticsEvent = [this](const QString& action, qint64 value) {
            FEvents.append({action, value});
        };
    }
    void cleanup() {
        DisconnectMainFormDialogs();
        MainFormHooks() = TMainFormHooks();
        MainMenuHooks() = TMainMenuHooks();
        UploadHooks() = TUploadHooks();
        TWorkerRegistry::StopAndJoinAll();
        GetDownloadList().clear();
        TuDownloadViews::Model()->Clear();
        GetUploadList().Clear();
        TuUploadViews::Model()->Clear();
        SetUploadQueuePointer(nullptr);
        CommandLine::SetArguments({QStringLiteral("kavrin-file-manager")});
        TAccounts::ReleaseInstance();
        FProgram.reset();
    }

    // A switch, a text file, a folder and a link list: the switch is no path,
    // the file and every file below the folder (hidden ones too) become
    // uploads and the first starts on the uploads page; the list's links
    // become downloads and the list itself no upload.
    void commandLineFilesAndLinkList() {
        const QString text = MakeFile(QStringLiteral("notes.txt"));
        const QString first = MakeFile(QStringLiteral("folder/a.bin"));
        const QString hidden = MakeFile(QStringLiteral("folder/sub/.hidden"));
        const QString links = MakeFile(QStringLiteral("links.QDV"), 0);
        QVERIFY(!text.isEmpty() && !first.isEmpty() && !hidden.isEmpty() && !links.isEmpty());
        {
            QFile file(links);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(
                "https://127.0.0.1:1/file/id1/first-zip/\r\nhttps://127.0.0.1:1/file/id2/second-zip/\r\n");
        }
        CommandLine::SetArguments({QStringLiteral("kavrin-file-manager"), QStringLiteral("/MULTIINSTANCE"),
                                   text, Root() + QStringLiteral("/folder"), links,
                                   Root() + QStringLiteral("/missing.txt")});
        auto form = OpenWindow();
        QVERIFY(form);
        QCOMPARE(UploadPaths(), (QStringList{text, first, hidden}));
        const TUploadPtr upload = GetUploadList().Items().constFirst();
        QCOMPARE(upload->fvStatus.load(), TUploadStatus::usNew);
        QCOMPARE(upload->upFileInfo.ufiFileSize.load(), 3);
        QCOMPARE(upload->upOptions().uoptTargetAccount, QStringLiteral("alice"));
        QCOMPARE(upload->upOptions().uoptTargetFolder, QString());
        QCOMPARE(upload->upOptions().GetPrivacy(), GetSettings()->UploadDefaultVisibility());
        QCOMPARE(FStarted.size(), 1);
        QCOMPARE(FStarted.constFirst(), upload);
        QCOMPARE(form->MainPageControl->currentIndex(), static_cast<int>(TMainForm::pgUpload));
        QCOMPARE(GetDownloadList().size(), 2);
        QVERIFY(FEvents.contains(std::pair<QString, qint64>(QStringLiteral("Add new upload external"), 3)));
        // Saved at once, so a crash right after start loses none of them.
        QTRY_VERIFY(QFile::exists(GetSettings()->Folders()->UserAppDataFile(QStringLiteral("uploads.dat"))));
        QVERIFY(FMessages.isEmpty());
    }

    // Two files and a folder dropped on the downloads page: the uploads page
    // comes up with all of them (the folder's files too), none started.
    void dropTwoFilesAndFolder() {
        const QString one = MakeFile(QStringLiteral("one.txt"));
        const QString two = MakeFile(QStringLiteral("two.txt"));
        const QString inner = MakeFile(QStringLiteral("dropped/inner.bin"));
        const QString deep = MakeFile(QStringLiteral("dropped/deep/.deep.bin"));
        auto form = OpenWindow();
        QVERIFY(form);
        QCOMPARE(form->MainPageControl->currentIndex(), static_cast<int>(TMainForm::pgDownload));
        DropFiles(*form, {one, two, Root() + QStringLiteral("/dropped"), Root() + QStringLiteral("/gone")});
        QCOMPARE(form->MainPageControl->currentIndex(), static_cast<int>(TMainForm::pgUpload));
        // A folder's own files before those of its subfolders.
        QCOMPARE(UploadPaths(), (QStringList{one, two, inner, deep}));
        QVERIFY(FStarted.isEmpty());
        QVERIFY(!UploadQueuePointer());
        QTRY_VERIFY(QFile::exists(GetSettings()->Folders()->UserAppDataFile(QStringLiteral("uploads.dat"))));
    }

    // A path with a line break could be neither stored nor shown: it is
    // refused with a message and the other files are still taken.
    void lineBreakPathRefused() {
        const QString good = MakeFile(QStringLiteral("good.txt"));
        const QString bad = MakeFile(QStringLiteral("two\nlines.txt"));
        QVERIFY(!bad.isEmpty());
        auto form = OpenWindow();
        QVERIFY(form);
        DropFiles(*form, {bad, good});
        QCOMPARE(UploadPaths(), QStringList{good});
        QCOMPARE(FMessages.size(), 1);
        QVERIFY(FMessages.constFirst().contains(QStringLiteral("two lines.txt")));
    }

    // Above the limit (39,999 MB) a file is refused and named with its size
    // in one message after text 408 and the limit; at the limit it is taken.
    void uploadLimit_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("40,000,000,001 bytes") << Q_INT64_C(40000000001) << false;
        QTest::newRow("39,999,000,000 bytes") << Q_INT64_C(39999000000) << true;
    }
    void uploadLimit() {
        QFETCH(qint64, size);
        QFETCH(bool, accepted);
        // Sparse: no disk space is used.
        const QString big = MakeFile(QStringLiteral("big file.bin"), size);
        const QString small = MakeFile(QStringLiteral("small.bin"));
        QVERIFY(!big.isEmpty());
        auto form = OpenWindow();
        QVERIFY(form);
        TModalDriver driver;
        QString shown;
        if (!accepted) {
            driver.Then([&shown](QWidget* box) {
                shown = QTextDocumentFragment::fromHtml(
                            box->findChild<QLabel*>(QStringLiteral("lblMessage"))->text())
                            .toPlainText();
                box->close();
            });
        }
        DropFiles(*form, {big, small});
        const QString expected = s_LangText(408) + QStringLiteral(" ") + s_FormatGB(40) +
                                 QStringLiteral(" GB:  \"big file.bin (") + s_FormatGB(40) +
                                 QStringLiteral(" GB)\"");
        // The box shows HTML, where runs of blanks read as one.
        QCOMPARE(shown.simplified(), accepted ? QString() : expected.simplified());
        QCOMPARE(UploadPaths(), accepted ? (QStringList{big, small}) : QStringList{small});
        QCOMPARE(driver.Unexpected(), 0);
        QCOMPARE(driver.Pending(), 0);
    }

    // Only the first ".qdv" file is imported; one that fails ends the search
    // without a message.
    void firstLinkListOnly() {
        const QString missing = Root() + QStringLiteral("/missing.qdv");
        const QString big = MakeFile(QStringLiteral("big.qdv"), 20000);
        const QString later = MakeFile(QStringLiteral("later.qdv"), 0);
        {
            QFile file(later);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("https://127.0.0.1:1/file/id3/later-zip/\n");
        }
        CommandLine::SetArguments({QStringLiteral("kavrin-file-manager"), missing, later});
        auto form = OpenWindow();
        QVERIFY(form);
        QCOMPARE(GetDownloadList().size(), 1);
        QVERIFY(GetUploadList().Items().isEmpty());
        // The imported links are written at once, not only when the program ends.
        const QString listFile = GetSettings()->Folders()->UserAppDataFile(QStringLiteral("downloads.dat"));
        QTRY_VERIFY(FileBytes(listFile).contains("/file/id3/later-zip/"));
        QTRY_VERIFY(TuDownloadViews::ListSaver().DurableTicket() >=
                    TuDownloadViews::ListSaver().RequestedTicket());
        QVERIFY(QFile::remove(listFile));
        GetDownloadList().clear();
        TuDownloadViews::Model()->Clear();
        form.reset();

        // Too large to read: refused by the import, and the later list is not tried.
        TModalDriver driver;
        driver.Then([](QWidget* box) { box->close(); });
        CommandLine::SetArguments({QStringLiteral("kavrin-file-manager"), big, later});
        form = OpenWindow();
        QVERIFY(form);
        QVERIFY(GetDownloadList().empty());
    }
};

QTEST_MAIN(TestIntake)
#include "tst_Intake.moc"
