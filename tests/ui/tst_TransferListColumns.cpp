// The transfer lists' columns with automatic column widths while a run
// changes the rows (a download and an upload against the emulated service):
// a column the user narrowed by dragging its header's edge keeps the width
// the user gave it, and the columns the user did not size still read whole
// beside free width, at the window's sizes where users have it, in Czech
// and in English.
#include "CutTestSupport.h"
#include "ServerFilesTestSupport.h"
#include "UploadRunTestSupport.h"
#include "WidgetTestSupport.h"
#include "fMain.h"
#include "uCommandLine.h"
#include "uDownload.Queue.h"
#include "uDownload.Views.h"
#include "uThreadEx.h"
#include "uUpload.Thread.h"
#include "uUpload.Views.h"

#include <QHeaderView>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

class TestTransferListColumns : public QObject {
    Q_OBJECT

    TSeededService FService;
    QTemporaryDir FFiles;
    std::unique_ptr<TMainForm> FForm;

    // The page chosen as the user does: a click on its tab.
    static void ShowPage(TMainForm& aForm, int aPage) {
        QTabBar* tabs = aForm.MainPageControl->tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(aPage).center());
        QCOMPARE(aForm.MainPageControl->currentIndex(), aPage);
    }
    static TAdvListView* ListView(TMainForm& aForm, int aPage) {
        return aForm.MainPageControl->widget(aPage)->findChild<TAdvListView*>(
            aPage == TMainForm::pgDownload ? QStringLiteral("Down_URLView") : QStringLiteral("UP_URLView"));
    }
    // A download of a large file of the service, added as its link is.
    TDownloadPtr AddDownload() {
        const TDownloadPtr download = TuDownload::NewDownloadRecord(
            FService.Emu().BaseUrl() + QStringLiteral("/dl/g50000000-7/holiday-video-2026-full-length.mp4/"),
            QStringLiteral("demo"));
        TuDownloadViews::DOWNW_AddItemToDownloadView(download);
        return download;
    }
    // An upload of a local file to a folder of alice's, added as the
    // add-upload dialog adds it.
    TUploadPtr AddUpload() {
        auto upload = std::make_shared<TUploadClass>();
        TUploadOptionsRecord options;
        options.uoptTargetAccount = QStringLiteral("alice");
        options.uoptTargetFolder = QStringLiteral("/Photos");
        upload->SetUpOptions(options);
        upload->upFileInfo.ufiDateAdded.Set(QDate::currentDate());
        upload->upFileInfo.ufiTimeAdded.Set(QTime::currentTime());
        upload->upFileInfo.ufiFilePath.Set(
            WriteUploadFile(FFiles, QStringLiteral("holiday-photos-2026-complete-album.zip"), 20'000'000));
        upload->upFileInfo.UpdateFileSize();
        return TuUploadViews::UPW_AddItemToUploadView(upload) ? upload : nullptr;
    }
    // Ends the runs of a test, closes the window and empties both lists and
    // their files: the next test starts afresh.
    void EndTest() {
        TuDownload::DOWN_StopAllDownloads(true);
        QVERIFY(ClearUploadLists());
        QVERIFY(QTest::qWaitFor(
            [] {
                const QList<TDownloadPtr>& list = GetDownloadList();
                return std::none_of(list.cbegin(), list.cend(),
                                    [](const TDownloadPtr& d) { return d->fvDownloadRunning.load(); });
            },
            30000));
        TWorkerRegistry::StopAndJoinAll();
        FForm.reset();
        GetDownloadList().clear();
        TuDownloadViews::Model()->Clear();
        TuUploadViews::Model()->Clear();
        TSettingsPersistence* files = GetSettings()->Persistence();
        for (const auto list : {TSettingsPersistence::TFile::DownURLs, TSettingsPersistence::TFile::UpURLs,
                                TSettingsPersistence::TFile::UpBatches}) {
            QFile::remove(files->UserFilePath(list));
        }
        const QString saved = GetSettings()->Folders()->DefaultSaveDir();
        QDir(saved).removeRecursively();
        QDir().mkpath(saved);
    }

private slots:
    void initTestCase() {
        QVERIFY(StartDownloadAndUploadService(FService));
        QVERIFY(QFile::copy(QStringLiteral(KAVRIN_LANG_DIR "/cestina.lng"),
                            FService.HomePath() + QStringLiteral("/program/cestina.lng")));
        CommandLine::SetArguments({QStringLiteral("kavrin-file-manager")});
        TSettings* settings = GetSettings();
        settings->SetRunCounter(5);
        settings->SetAutoCheckUpdate(false);
        settings->SetConfirmEnd(false);
        settings->SetdownHTTP_Timeout(30000);
        settings->Folders()->SetDefaultSaveDir(FService.HomePath() + QStringLiteral("/save"));
        QDir().mkpath(settings->Folders()->DefaultSaveDir());
        ResetUploadSettings();
        // Uploads run on their worker as the program starts them.
        InstallUploadThreadHooks();
        // The runs go slowly: their rows change at every refresh.
        FService.Emu().SetFault("/node/*", {{"throttle_bps", 20000}});
        // The system's socket buffers take the first megabytes of an upload at once.
        FService.Emu().SetFault("/upload/*", {{"read_bps", 100000}});
    }
    void cleanup() { EndTest(); }
    void cleanupTestCase() {
        MainFormHooks() = TMainFormHooks();
        UploadHooks() = TUploadHooks();
        FService.Stop();
    }

    // With automatic column widths the user narrows the link column of the
    // download list (the file column of the upload list) to half its width
    // by dragging its header's edge, then starts the transfer with F5.
    // While the run changes the row the column keeps the user's width (the
    // program never sizes it again), and the other columns still read
    // whole beside free width.
    void aColumnTheUserSizedKeepsItsWidthWhileRowsChange_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("window");
        for (const auto& [list, page] : {std::pair{"downloads", int(TMainForm::pgDownload)},
                                         std::pair{"uploads", int(TMainForm::pgUpload)}}) {
            for (const char* language : {"cestina.lng", "english.lng"}) {
                for (const auto& [name, size] : ScreenWindowSizes()) {
                    QTest::addRow("%s %s %s", list, language, name)
                        << page << QString::fromLatin1(language) << size;
                }
            }
        }
    }
    void aColumnTheUserSizedKeepsItsWidthWhileRowsChange() {
        QFETCH(int, page);
        QFETCH(QString, language);
        QFETCH(QSize, window);
        GetLanguageManager()->SetLanguageFile(language);
        GetLanguageManager()->LoadLanguageFile();
        const bool downloads = page == TMainForm::pgDownload;
        const int sized = downloads ? int(TDownloadListModel::colLink) : int(TUploadListModel::colFile);
        const int running =
            downloads ? int(TDownloadListModel::colTransferred) : int(TUploadListModel::colSent);
        FForm = std::make_unique<TMainForm>();
        TMainForm& form = *FForm;
        QSignalSpy done(&form, &TMainForm::FirstRunDone);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
        QVERIFY(form.menu_AutoColWidth->isChecked());
        form.resize(window);
        ShowPage(form, page);
        TAdvListView* view = ListView(form, page);
        QVERIFY(view);
        const TCellLook fitted{
            TransferCellFont(view, downloads ? TListKind::lkDownload : TListKind::lkUpload),
            {downloads ? int(TDownloadListModel::colStatus) : int(TUploadListModel::colImage)}};
        TCellLook cells = fitted;
        cells.SizedByUser = {sized};
        const TDownloadPtr download = downloads ? AddDownload() : nullptr;
        const TUploadPtr upload = downloads ? nullptr : AddUpload();
        QVERIFY(download || upload);
        QCOMPARE(view->RowCount(), 1);
        const QString name = form.MainPageControl->tabText(page);
        // Every column fitted first: the one to narrow reads whole.
        QTRY_COMPARE(CutsBesideFreeWidth(view, view->header(), name, fitted), QString());
        QHeaderView* header = view->header();
        const int before = header->sectionSize(sized);
        DragColumnEdge(header, sized, -before / 2);
        const int width = header->sectionSize(sized);
        QVERIFY2(std::abs(width - (before - before / 2)) <= 1,
                 qPrintable(QStringLiteral("narrowed from %1 to %2").arg(before).arg(width)));
        QVERIFY2(width < static_cast<QAbstractItemView*>(view)->sizeHintForColumn(sized),
                 qPrintable(QStringLiteral("%1 pixels hold the whole text").arg(width)));
        // Any width given to a column from now on.
        QSignalSpy resized(header, &QHeaderView::sectionResized);

        // The user starts the transfer.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(view->model()->index(0, running)).center());
        QTRY_VERIFY(form.TBStart->isEnabled());
        QTest::keyClick(view, Qt::Key_F5);
        // The row changes at every refresh as bytes go.
        QSet<QString> shown;
        const auto changed = [&] {
            const QString text = view->model()->index(0, running).data().toString();
            if (!text.isEmpty()) {
                shown.insert(text);
            }
            return shown.size() >= 4;
        };
        QTRY_VERIFY_WITH_TIMEOUT(changed(), 30000);
        for (const QList<QVariant>& change : resized) {
            QVERIFY2(
                change.at(0).toInt() != sized,
                qPrintable(
                    QStringLiteral("the user's %1 pixels became %2").arg(width).arg(change.at(2).toInt())));
        }
        QCOMPARE(header->sectionSize(sized), width);
        // The columns the user did not size read whole beside free width.
        QTRY_COMPARE(CutsBesideFreeWidth(view, header, name, cells), QString());
        QVERIFY(downloads ? download->fvDownloadRunning.load() : upload->fvUploadRunning.load());
        QCOMPARE(header->sectionSize(sized), width);
    }
};

QTEST_MAIN(TestTransferListColumns)
#include "tst_TransferListColumns.moc"
