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
#include "uGlobals.h"
#include "uIniFile.h"
#include "uThreadEx.h"
#include "uUpload.Thread.h"
#include "uUpload.Views.h"

#include <QHeaderView>
#include <QScopeGuard>
#include <QStandardItemModel>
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
    // The main window as the program opens it, on the list's page; a size
    // given is the user's, else the window keeps the one it restored.
    TAdvListView* OpenWindow(int aPage, std::optional<QSize> aSize) {
        FForm = std::make_unique<TMainForm>();
        TMainForm& form = *FForm;
        QSignalSpy done(&form, &TMainForm::FirstRunDone);
        form.show();
        if (!QTest::qWaitForWindowActive(&form) ||
            !QTest::qWaitFor([&] { return done.count() == 1; }, 10000) ||
            !form.menu_AutoColWidth->isChecked()) {
            return nullptr;
        }
        if (aSize) {
            form.resize(*aSize);
        }
        ShowPage(form, aPage);
        return QTest::currentTestFailed() ? nullptr : ListView(form, aPage);
    }
    // The user selects the row and starts its transfer with F5; true once
    // the run changed the row's cell of aColumn a few times.
    bool StartAndWatchRow(TAdvListView* aView, int aColumn) {
        QTest::mouseClick(aView->viewport(), Qt::LeftButton, {},
                          aView->visualRect(aView->model()->index(0, aColumn)).center());
        if (!QTest::qWaitFor([this] { return FForm->TBStart->isEnabled(); })) {
            return false;
        }
        QTest::keyClick(aView, Qt::Key_F5);
        QSet<QString> shown;
        return QTest::qWaitFor(
            [&] {
                const QString text = aView->model()->index(0, aColumn).data().toString();
                if (!text.isEmpty()) {
                    shown.insert(text);
                }
                return shown.size() >= 4;
            },
            30000);
    }
    // The user closes the program; it saves its lists and layout.  What
    // the ended process held is gone; its files stay.
    void CloseProgram() {
        QSignalSpy closed(FForm.get(), &TMainForm::ClosingDone);
        FForm->close();
        QTRY_COMPARE(closed.count(), 1);
        FForm.reset();
        AppClosing = false;
        GetDownloadList().clear();
        TuDownloadViews::Model()->Clear();
        QVERIFY(ClearUploadLists());
        TuUploadViews::Model()->Clear();
    }
    // The upload list's layout as a first start finds it: no widths, no
    // columns the user sized, no batch panel width.
    static void ForgetUploadListLayout() {
        TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, true);
        QVERIFY(ini);
        for (const QString& key : ini->ReadSection(QStringLiteral("settings"))) {
            if (key.startsWith(QStringLiteral("upurlcol")) || key.startsWith(QStringLiteral("batch"))) {
                ini->DeleteKey(QStringLiteral("settings"), key);
            }
        }
        ini.Close();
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
        TAdvListView* view = OpenWindow(page, window);
        QVERIFY(view);
        TMainForm& form = *FForm;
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

        // The user starts the transfer; the row changes at every refresh as bytes go.
        QVERIFY(StartAndWatchRow(view, running));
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

    // The stored list of the columns the user sized, as a layout reads it
    // back: four columns, column 3 hidden by its width.
    void userSizedColumnsReadFromTheLayout_data() {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QList<int>>("sized");
        QTest::newRow("absent") << std::optional<QString>() << QList<int>{};
        QTest::newRow("empty") << std::optional<QString>(QString()) << QList<int>{};
        QTest::newRow("one") << std::optional<QString>(QStringLiteral("1")) << QList<int>{1};
        QTest::newRow("two, spaced") << std::optional<QString>(QStringLiteral(" 2 , 0")) << QList<int>{0, 2};
        QTest::newRow("garbage") << std::optional<QString>(QStringLiteral("link")) << QList<int>{};
        QTest::newRow("a number and garbage")
            << std::optional<QString>(QStringLiteral("1,x")) << QList<int>{};
        QTest::newRow("out of range")
            << std::optional<QString>(QStringLiteral("-1,1,4,99999999999")) << QList<int>{1};
        QTest::newRow("a hidden column") << std::optional<QString>(QStringLiteral("3,2")) << QList<int>{2};
    }
    void userSizedColumnsReadFromTheLayout() {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QList<int>, sized);
        QTemporaryDir folder;
        TMemIniFile ini(folder.filePath(QStringLiteral("setup.ini")));
        const QString section = QStringLiteral("settings");
        const QList<int> widths{40, 120, 90, 0};
        for (int column = 0; column < widths.size(); ++column) {
            ini.WriteInteger(section, QStringLiteral("colwidths") + QString::number(column), widths[column]);
        }
        if (stored) {
            ini.WriteString(section, QStringLiteral("colsized"), *stored);
        }
        QStandardItemModel model(1, int(widths.size()));
        TAdvListView view;
        view.setModel(&model);
        RestoreListColumns(&view, ini, QStringLiteral("colwidths"), QStringLiteral("colsized"), widths, {});
        QList<int> read = view.UserSizedColumns().Columns().values();
        std::sort(read.begin(), read.end());
        QCOMPARE(read, sized);
        for (int column = 0; column < widths.size(); ++column) {
            QCOMPARE(view.isColumnHidden(column) ? 0 : view.columnWidth(column), widths[column]);
        }
        // Written back as read.
        SaveListColumns(&view, ini, QStringLiteral("colwidths"), QStringLiteral("colsized"));
        QStringList numbers;
        for (const int column : sized) {
            numbers.append(QString::number(column));
        }
        QCOMPARE(ini.ReadString(section, QStringLiteral("colsized"), QStringLiteral("none")),
                 numbers.join(QLatin1Char(',')));
    }

    // The user narrows the link column of the download list (the file
    // column of the upload list) and closes the program, which saves its
    // layout.  Started again with automatic column widths, the column
    // shows the width the user gave it, its cells cut, while a run changes
    // the row; the columns the user did not size read whole beside free
    // width.
    void aColumnTheUserSizedKeepsItsWidthAfterARestart_data() {
        QTest::addColumn<int>("page");
        QTest::newRow("downloads english.lng 1280x800") << int(TMainForm::pgDownload);
        QTest::newRow("uploads english.lng 1280x800") << int(TMainForm::pgUpload);
    }
    void aColumnTheUserSizedKeepsItsWidthAfterARestart() {
        QFETCH(int, page);
        GetLanguageManager()->SetLanguageFile(QStringLiteral("english.lng"));
        GetLanguageManager()->LoadLanguageFile();
        // The layout this test saves is not left to later tests.
        const QString setup =
            GetSettings()->Persistence()->UserFilePath(TSettingsPersistence::TFile::SetupINI);
        QFile::remove(setup + QStringLiteral(".before"));
        QVERIFY(!QFile::exists(setup) || QFile::copy(setup, setup + QStringLiteral(".before")));
        const auto restore = qScopeGuard([setup] {
            QFile::remove(setup);
            QFile::rename(setup + QStringLiteral(".before"), setup);
        });
        const bool downloads = page == TMainForm::pgDownload;
        const int sized = downloads ? int(TDownloadListModel::colLink) : int(TUploadListModel::colFile);
        const int running =
            downloads ? int(TDownloadListModel::colTransferred) : int(TUploadListModel::colSent);
        TAdvListView* view = OpenWindow(page, ScreenWindowSizes().first().second);
        QVERIFY(view);
        const QString name = FForm->MainPageControl->tabText(page);
        // How the view draws its cells; after a restart, with the column the user sized.
        const auto look = [&](TAdvListView* aView, QList<int> aSized) {
            return TCellLook{
                TransferCellFont(aView, downloads ? TListKind::lkDownload : TListKind::lkUpload),
                {downloads ? int(TDownloadListModel::colStatus) : int(TUploadListModel::colImage)},
                true,
                aSized};
        };
        TCellLook cells = look(view, {});
        QVERIFY(downloads ? bool(AddDownload()) : bool(AddUpload()));
        QTRY_COMPARE(CutsBesideFreeWidth(view, view->header(), name, cells), QString());
        const int before = view->header()->sectionSize(sized);
        DragColumnEdge(view->header(), sized, -before / 2);
        const int width = view->header()->sectionSize(sized);
        QVERIFY2(std::abs(width - (before - before / 2)) <= 1,
                 qPrintable(QStringLiteral("narrowed from %1 to %2").arg(before).arg(width)));

        CloseProgram();
        QVERIFY(!QTest::currentTestFailed());

        // Started again: the window takes the size and page it was closed with.
        view = OpenWindow(page, std::nullopt);
        QVERIFY(view);
        QCOMPARE(view->RowCount(), 1);
        QHeaderView* header = view->header();
        cells = look(view, {sized});
        QTRY_COMPARE(CutsBesideFreeWidth(view, header, name, cells), QString());
        QCOMPARE(header->sectionSize(sized), width);
        QVERIFY2(width < static_cast<QAbstractItemView*>(view)->sizeHintForColumn(sized),
                 qPrintable(QStringLiteral("%1 pixels hold the whole text").arg(width)));
        QVERIFY(StartAndWatchRow(view, running));
        QTRY_COMPARE(CutsBesideFreeWidth(view, header, name, cells), QString());
        QCOMPARE(header->sectionSize(sized), width);
    }

    // The user narrows the file column of the upload list and closes the
    // program.  Started again, it opens on the download page; when the user
    // then clicks the upload page's tab, the column shows the width the
    // user gave it, as the download list keeps it, also once the page has
    // taken its place (a scroll bar that comes and goes, the batch panel
    // beside the list in the multi-file mode).
    void aUserWidthOfTheUploadListSurvivesARestartWhenItsPageShowsLater_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("batches");
        for (const char* language : {"english.lng", "cestina.lng"}) {
            for (const auto& [name, size] : ScreenWindowSizes()) {
                for (const bool batches : {false, true}) {
                    QTest::addRow("%s %s %s", language, name, batches ? "multi-file batches" : "simple")
                        << QString::fromLatin1(language) << size << batches;
                }
            }
        }
    }
    void aUserWidthOfTheUploadListSurvivesARestartWhenItsPageShowsLater() {
        QFETCH(QString, language);
        QFETCH(QSize, window);
        QFETCH(bool, batches);
        GetLanguageManager()->SetLanguageFile(language);
        GetLanguageManager()->LoadLanguageFile();
        ResetUploadSettings(batches ? TUploadBatchModeEnum::ubmMultifileBatch
                                    : TUploadBatchModeEnum::ubmSimple);
        const auto simple = qScopeGuard([] { ResetUploadSettings(); });
        // Each case starts from the layout of a first start and leaves none.
        ForgetUploadListLayout();
        const auto forget = qScopeGuard([] { ForgetUploadListLayout(); });
        const int sized = TUploadListModel::colFile;
        TAdvListView* view = OpenWindow(TMainForm::pgUpload, window);
        QVERIFY(view);
        for (int i = 0; i < 3; ++i) {
            QVERIFY(AddUpload());
        }
        const QString name = FForm->MainPageControl->tabText(TMainForm::pgUpload);
        const auto look = [](TAdvListView* aView, QList<int> aSized) {
            return TCellLook{TransferCellFont(aView, TListKind::lkUpload),
                             {int(TUploadListModel::colImage)},
                             true,
                             aSized};
        };
        QTRY_COMPARE(CutsBesideFreeWidth(view, view->header(), name, look(view, {})), QString());
        const int before = view->header()->sectionSize(sized);
        DragColumnEdge(view->header(), sized, -before / 3);
        const int width = view->header()->sectionSize(sized);
        QVERIFY(width < before);
        CloseProgram();
        QVERIFY(!QTest::currentTestFailed());

        // Started again on the download page; later the user clicks the
        // upload page's tab.
        view = OpenWindow(TMainForm::pgUpload, std::nullopt);
        QVERIFY(view);
        QCOMPARE(view->RowCount(), 3);
        QCOMPARE(view->header()->sectionSize(sized), width);
        // Once the page has taken its place the others are fitted and the
        // user's column is as the user left it.
        QTRY_COMPARE(CutsBesideFreeWidth(view, view->header(), name, look(view, {sized})), QString());
        SettleEvents();
        QCOMPARE(view->header()->sectionSize(sized), width);
    }
};

QTEST_MAIN(TestTransferListColumns)
#include "tst_TransferListColumns.moc"
