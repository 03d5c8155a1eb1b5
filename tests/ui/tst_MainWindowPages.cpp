// The main window's pages as a user meets them: both lists after a restart,
// their columns read whole beside free width, the View menu's column
// lists, the status bar's texts of each list (never cut through a letter),
// the after-finish and tray menus, and the bottom panel following the
// shown page's selection.
#include "CutTestSupport.h"
#include "WidgetTestSupport.h"
#include "fDownloadList.h"
#include "fMain.h"
#include "fUploadList.h"
#include "uCommandLine.h"
#include "uDownload.Queue.h"
#include "uDownload.Views.h"
#include "uDownload.h"
#include "uGlobalQDVLog.h"
#include "uIniFile.h"
#include "uListViewHelper.h"
#include "uSettings.Folders.h"
#include "uShared.Format.h"
#include "uTerminalDelegate.h"
#include "uThreadEx.h"
#include "uUpload.Views.h"
#include "uUpload.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>
#include <cstdlib>
#include <numeric>

class TestMainWindowPages : public QObject {
    Q_OBJECT

    std::unique_ptr<TProgramWithTexts> FProgram;
    std::unique_ptr<TMainForm> FForm;

    static QString DataFile(const QString& aName) { return GetSettings()->Folders()->UserAppDataFile(aName); }

    // The program starts (not for the first time) and shows its window.
    void Start() {
        CommandLine::SetArguments({QStringLiteral("kavrin-file-manager")});
        GetSettings()->SetRunCounter(5);
        GetSettings()->SetAutoCheckUpdate(false);
        FForm = std::make_unique<TMainForm>();
        QSignalSpy done(FForm.get(), &TMainForm::FirstRunDone);
        FForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
    }
    // The program ends as on a quit request and starts again over the same
    // settings folder: nothing is kept in memory but what it wrote.
    void Restart() {
        FForm->p_CloseWithoutQuestions();
        FForm.reset();
        ForgetLists();
        FProgram->WriteSetupIni({});
        Start();
    }
    static void ForgetLists() {
        TWorkerRegistry::StopAndJoinAll();
        GetDownloadList().clear();
        TuDownloadViews::Model()->Clear();
        GetUploadList().Clear();
        GetUploadBatchList().clear();
        GetUploadGroupList().clear();
        TuUploadViews::Model()->Clear();
        TuUploadViews::BatchModel()->Clear();
    }

    // A page chosen as the user does: a click on its tab.
    void ShowPage(int aPage) {
        QTabBar* tabs = FForm->MainPageControl->tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(aPage).center());
        QCOMPARE(FForm->MainPageControl->currentIndex(), aPage);
    }
    static void ClickRow(TAdvListView* aView, int aViewRow, Qt::KeyboardModifiers aModifiers = {}) {
        const QRect rect = aView->visualRect(aView->model()->index(aViewRow, 1));
        QTest::mouseClick(aView->viewport(), Qt::LeftButton, aModifiers, rect.center());
    }
    // Each column's width; a hidden column counts 0.
    static QList<int> ColumnWidths(const TAdvListView* aView) {
        QList<int> widths;
        for (int column = 0; column < aView->model()->columnCount(); ++column) {
            widths.append(aView->isColumnHidden(column) ? 0 : aView->columnWidth(column));
        }
        return widths;
    }
    // The list view shows its headers and that many rows.
    static void CheckHeadersAndRows(const TAdvListView* aView, int aRows) {
        QVERIFY(aView->header()->isVisible());
        QVERIFY(aView->header()->height() > 5);
        QCOMPARE(aView->RowCount(), aRows);
    }
    TAdvListView* ListView(int aPage) const {
        return aPage == TMainForm::pgDownload ? DownloadListFrame()->Down_URLView
                                              : UploadListFrame()->UP_URLView;
    }
    QString StatusText(int aPanel) const { return FForm->StatusPanels[static_cast<size_t>(aPanel)]->text(); }

    // A local file of that many bytes in the folder downloads are saved to.
    static QString SavedFile(const QString& aName, qint64 aSize) {
        const QString path = GetSettings()->Folders()->DefaultSaveDir() + QLatin1Char('/') + aName;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QByteArray(static_cast<int>(aSize), 'x'));
        }
        return path;
    }
    // A download of that name in the list, as adding its link makes it; the
    // name is the test's input, as the service's file information gives it.
    static TDownloadPtr AddDownload(const QString& aName, const QString& aSlug) {
        TDownloadPtr download = TuDownload::NewDownloadRecord(
            QStringLiteral("https://kavrin.cz/file/a/%1/").arg(aSlug), QString());
        download->fvFileName.Set(aName);
        TuDownloadViews::DOWNW_AddItemToDownloadView(download);
        return download;
    }
    TUploadPtr AddUpload(const QString& aPath) {
        auto upload = std::make_shared<TUploadClass>();
        // Its account is not signed in here: the entry waits for it to come back.
        TUploadOptionsRecord options = upload->upOptions();
        options.uoptTargetAccount = QStringLiteral("alice");
        upload->SetUpOptions(options);
        upload->fvAccountLost.store(true);
        upload->upFileInfo.ufiFilePath.Set(aPath);
        upload->upFileInfo.UpdateFileSize();
        TuUploadViews::UPW_AddItemToUploadView(upload);
        return upload;
    }

    // A download whose link was added and whose size the service told,
    // with a line of its log.
    static void AddSizedDownload() {
        const QString link = QStringLiteral("https://kavrin.cz/file/Xk3mZ9qT/big-download-bin/");
        TDownloadPtr download = TuDownload::NewDownloadRecord(link, QString());
        download->fvFileName.Set(QStringLiteral("big-download.bin"));
        download->fvFileLength.store(52'428'800);
        TuDownloadViews::DOWNW_AddItemToDownloadView(download);
        download->p_AddToTerminal(QStringLiteral("Download started: ") + link, QStringLiteral("52 428 800"),
                                  20, false);
    }
    // A download whose log holds a line with its link and after it the
    // line's beginnings, a letter longer each, from the link's first
    // letters on: the rows of those beginnings.
    static QList<int> AddDownloadWithLinkLine() {
        const QString link = QStringLiteral("https://kavrin.cz/file/Xk3mZ9qT/big-download-bin/");
        TDownloadPtr download = TuDownload::NewDownloadRecord(link, QString());
        download->fvFileName.Set(QStringLiteral("big-download.bin"));
        TuDownloadViews::DOWNW_AddItemToDownloadView(download);
        const QString line = QStringLiteral("Download started: ") + link;
        download->p_AddToTerminal(line, QString(), 20, false);
        QList<int> rows;
        for (qsizetype length = line.indexOf(link) + 9; length < line.size(); ++length) {
            download->p_AddToTerminal(line.left(length), QString(), 20, false);
            rows.append(static_cast<int>(rows.size()) + 1);
        }
        return rows;
    }
    // An upload sent to a folder of the demo account, its link in its log.
    static void AddSentUpload() {
        auto upload = std::make_shared<TUploadClass>();
        TUploadOptionsRecord options = upload->upOptions();
        options.uoptTargetAccount = QStringLiteral("demo");
        options.uoptTargetFolder = QStringLiteral("/Documents");
        upload->SetUpOptions(options);
        upload->upFileInfo.ufiFilePath.Set(SavedFile(QStringLiteral("big-upload.bin"), 5'000'000));
        upload->upFileInfo.UpdateFileSize();
        const QString link = QStringLiteral("https://kavrin.cz/file/Qw7rT2pL/big-upload-bin/");
        upload->upFileInfo.ufiServerURL.Set(link);
        TuUploadViews::UPW_AddItemToUploadView(upload);
        upload->p_AddToTerminal(QStringLiteral("The file is on the service: ") + link,
                                QStringLiteral("153ms"), 32, false);
    }
    // A hidden column of the shown page's list switched on as a user does:
    // a right click on the list's header, then the column's item in the
    // menu that opens.
    void ShowColumnFromHeaderMenu(int aPage, int aColumn) {
        QHeaderView* header = ListView(aPage)->header();
        QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(20, 5),
                                     header->mapToGlobal(QPoint(20, 5)));
        QApplication::sendEvent(header->viewport(), &rightClick);
        QMenu* menu = aPage == TMainForm::pgDownload ? DownloadListFrame()->mnuitemsDownloadColumnsList
                                                     : UploadListFrame()->mnuitemsUploadColumnsList;
        QTRY_VERIFY(menu->isVisible());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions()[aColumn]).center());
        QTRY_VERIFY(!menu->isVisible());
    }
    void ShowInfoPage(int aPage) {
        QTabBar* tabs = FForm->InfoPageControl->tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(aPage).center());
        QCOMPARE(FForm->InfoPageControl->currentIndex(), aPage);
    }

private slots:
    void init() {
        FProgram = std::make_unique<TProgramWithTexts>();
        Start();
    }
    void cleanup() {
        TMainForm::SystemTrayAvailable() = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
        FForm.reset();
        ForgetLists();
        MainFormHooks() = TMainFormHooks();
        FProgram.reset();
    }

    // Both lists come back from a restart as they were left: headers, the
    // default columns at their widths, rows that show every cell and can be
    // selected; the information panel writes the selected transfer.
    void listPagesAfterRestart_data() {
        QTest::addColumn<int>("page");
        QTest::newRow("downloads") << int(TMainForm::pgDownload);
        QTest::newRow("uploads") << int(TMainForm::pgUpload);
    }
    void listPagesAfterRestart() {
        QFETCH(int, page);
        // Column widths follow the window (the first start's choice).
        FForm.reset();
        FProgram->WriteSetupIni({{"settings", "menuautocolwidth.checked", "1"},
                                 {"settings", "mainpagecontrolindex", QString::number(page)}});
        Start();
        const QString local = SavedFile(QStringLiteral("kept.bin"), 1000);
        AddUpload(local);
        AddDownload(QStringLiteral("kept.bin"), QStringLiteral("kept-bin"));
        FForm->menu_Bottom->setChecked(true);
        // The user looks at both pages before the program ends.
        ShowPage(TMainForm::pgUpload);
        ShowPage(TMainForm::pgDownload);
        ShowPage(page);
        const QList<int> widths = ColumnWidths(ListView(page));
        Restart();

        ShowPage(page);
        TAdvListView* view = ListView(page);
        CheckHeadersAndRows(view, 1);
        if (QTest::currentTestFailed()) {
            return;
        }
        // The widths are kept as shares of the view in percent: one may come
        // back a pixel apart by rounding, never shrunk.
        for (int column = 0; column < view->model()->columnCount(); ++column) {
            const int width = view->isColumnHidden(column) ? 0 : view->columnWidth(column);
            QVERIFY2(
                std::abs(width - widths[column]) <= 1,
                qPrintable(
                    QStringLiteral("column %1: %2, left at %3").arg(column).arg(width).arg(widths[column])));
        }
        QVERIFY(std::count_if(widths.cbegin(), widths.cend(), [](int width) { return width > 1; }) > 3);
        ClickRow(view, 0);
        QCOMPARE(view->SelectedSourceRows(), QList<int>{view->SourceRow(0)});
        QTRY_COMPARE(FForm->InfoView->topLevelItem(0)->text(1), QStringLiteral("kept.bin"));
    }

    // The window was left very narrow; the user opens the upload page, its
    // list squeezed to almost nothing beside the batch panel, and widens
    // the window.  The list
    // shows its headers and columns, then and after the next restart.
    void uploadListAfterANarrowStart() {
        FForm.reset();
        FProgram->WriteSetupIni({{"settings", "menuautocolwidth.checked", "1"},
                                 {"mainform", "width", "120"},
                                 {"up_batch", "mode", "1"},
                                 {"mainform", "height", "300"}});
        Start();
        AddUpload(SavedFile(QStringLiteral("kept.bin"), 1000));
        ShowPage(TMainForm::pgUpload);
        TAdvListView* view = ListView(TMainForm::pgUpload);
        QVERIFY(view->isVisible());
        QVERIFY(view->viewport()->width() < 100);
        FForm->resize(1100, 700);
        QTRY_VERIFY(view->viewport()->width() > 500);
        const auto checkColumns = [](TAdvListView* aView) {
            QVERIFY(aView->header()->isVisible());
            int wide = 0;
            for (int column = 0; column < aView->model()->columnCount(); ++column) {
                wide += !aView->isColumnHidden(column) && aView->columnWidth(column) > 20 ? 1 : 0;
            }
            QVERIFY2(wide > 3, qPrintable(QString::number(wide)));
            ClickRow(aView, 0);
            QCOMPARE(aView->SelectedSourceRows(), QList<int>{aView->SourceRow(0)});
        };
        checkColumns(view);
        if (QTest::currentTestFailed()) {
            return;
        }
        Restart();
        ShowPage(TMainForm::pgUpload);
        checkColumns(ListView(TMainForm::pgUpload));
    }

    // A previous run left a transfer on disk in each list and the lists'
    // columns at the widths its user gave them.  The window opens on the
    // download page; when the user opens a page (or drops files on the
    // window, which opens the upload page) each column takes its share of
    // the view as left, the headers show and a click selects a row.
    void listColumnsAsThePreviousRunLeftThem_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QList<int>>("left");
        QTest::addColumn<bool>("dropped");
        // Each share holds its caption (a narrower one is widened to it:
        // columnSwitchedOnReadsWholeAndFits).
        const QList<int> downloads{110, 300, 90, 0, 0, 90, 110, 0, 90, 90, 0, 100};
        const QList<int> uploads{110, 300, 120, 90, 0, 90, 90, 110, 130, 130};
        QTest::newRow("downloads") << int(TMainForm::pgDownload) << QStringLiteral("downurlcolwidths")
                                   << downloads << false;
        QTest::newRow("uploads") << int(TMainForm::pgUpload) << QStringLiteral("upurlcolwidths") << uploads
                                 << false;
        QTest::newRow("uploads shown by a drop")
            << int(TMainForm::pgUpload) << QStringLiteral("upurlcolwidths") << uploads << true;
    }
    void listColumnsAsThePreviousRunLeftThem() {
        QFETCH(int, page);
        QFETCH(QString, key);
        QFETCH(QList<int>, left);
        QFETCH(bool, dropped);
        AddUpload(SavedFile(QStringLiteral("kept.bin"), 1000));
        AddDownload(QStringLiteral("kept.bin"), QStringLiteral("kept-bin"));
        FForm->p_CloseWithoutQuestions();
        FForm.reset();
        ForgetLists();
        QList<std::tuple<QString, QString, QString>> layout{{"settings", "menuautocolwidth.checked", "1"}};
        for (int column = 0; column < left.size(); ++column) {
            layout.append({"settings", key + QString::number(column), QString::number(left[column])});
        }
        FProgram->WriteSetupIni(layout);
        Start();
        // As wide as the window opens on a 1280 x 800 screen, where every
        // share holds its column's caption.
        FForm->resize(1080, 600);
        if (dropped) {
            // Files dropped on the window bring up the upload page.
            DropFiles(*FForm, {SavedFile(QStringLiteral("dropped.bin"), 10)});
            QCOMPARE(FForm->MainPageControl->currentIndex(), page);
        } else {
            ShowPage(page);
        }

        TAdvListView* view = ListView(page);
        CheckHeadersAndRows(view, dropped ? 2 : 1);
        if (QTest::currentTestFailed()) {
            return;
        }
        const QList<int> widths = ColumnWidths(view);
        const int leftTotal = std::accumulate(left.cbegin(), left.cend(), 0);
        const int total = std::accumulate(widths.cbegin(), widths.cend(), 0);
        QVERIFY2(total > view->viewport()->width() / 2,
                 qPrintable(QStringLiteral("the columns take %1 pixels of %2")
                                .arg(total)
                                .arg(view->viewport()->width())));
        // A column whose cells its share would cut takes room from those
        // wider than their own texts (and the margin); the others keep
        // their share.
        const int shared = view->viewport()->width() - 30;
        for (int column = 0; column < left.size(); ++column) {
            const double expected = 1.0 * left[column] * shared / leftTotal;
            const int texts = std::max(CaptionNeeds(view->header(), column),
                                       static_cast<QAbstractItemView*>(view)->sizeHintForColumn(column));
            const bool grewForItsCells = widths[column] > expected && texts > expected;
            const bool gaveBeyondItsTexts = widths[column] < expected && widths[column] >= texts;
            QVERIFY2(std::abs(widths[column] - expected) <= 2 || grewForItsCells || gaveBeyondItsTexts,
                     qPrintable(QStringLiteral("column %1: %2 pixels of %3, left at %4 of %5")
                                    .arg(column)
                                    .arg(widths[column])
                                    .arg(total)
                                    .arg(left[column])
                                    .arg(leftTotal)));
        }
        ClickRow(view, 0);
        QCOMPARE(view->SelectedSourceRows(), QList<int>{view->SourceRow(0)});
    }

    // On a fresh start the list headers read as the rows do, and every
    // column shown by default is wide enough for its caption, in Czech and
    // in English.
    void headersReadLikeRowsAndFitTheirColumns_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("page");
        for (const char* language : {"cestina.lng", "english.lng"}) {
            QTest::addRow("%s downloads", language)
                << QString::fromLatin1(language) << int(TMainForm::pgDownload);
            QTest::addRow("%s uploads", language)
                << QString::fromLatin1(language) << int(TMainForm::pgUpload);
        }
    }
    void headersReadLikeRowsAndFitTheirColumns() {
        QFETCH(QString, language);
        QFETCH(int, page);
        // The columns keep the widths they are given, not shares of the view.
        FForm.reset();
        FProgram->UseLanguage(language);
        FProgram->WriteSetupIni({{"settings", "menuautocolwidth.checked", "0"}});
        Start();
        ShowPage(page);
        TAdvListView* view = ListView(page);
        const QHeaderView* header = view->header();
        QCOMPARE(QFontInfo(header->font()).pixelSize(), QFontInfo(view->font()).pixelSize());
        QVERIFY(header->height() >= header->fontMetrics().height());
        int shown = 0;
        for (int column = 0; column < view->model()->columnCount(); ++column) {
            if (view->isColumnHidden(column)) {
                continue;
            }
            ++shown;
            const QString caption = view->model()->headerData(column, Qt::Horizontal).toString();
            QVERIFY2(header->sectionSizeHint(column) <= view->columnWidth(column),
                     qPrintable(QStringLiteral("\"%1\" needs %2 pixels of %3")
                                    .arg(caption)
                                    .arg(header->sectionSizeHint(column))
                                    .arg(view->columnWidth(column))));
        }
        QVERIFY(shown > 3);
    }

    // With automatic widths a column the user switches on from the header's
    // menu reads its caption whole and the columns still fit the list (no
    // scroll bar beside free width), then and after a restart, in every
    // language.
    void columnSwitchedOnReadsWholeAndFits_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("column");
        for (const char* language : {"cestina.lng", "english.lng", "slovencina.lng"}) {
            QTest::addRow("%s download file name", language)
                << QString::fromLatin1(language) << int(TMainForm::pgDownload) << 3;
            QTest::addRow("%s upload date", language)
                << QString::fromLatin1(language) << int(TMainForm::pgUpload) << 4;
        }
    }
    void columnSwitchedOnReadsWholeAndFits() {
        QFETCH(QString, language);
        QFETCH(int, page);
        QFETCH(int, column);
        FForm.reset();
        FProgram->UseLanguage(language);
        FProgram->WriteSetupIni({{"settings", "menuautocolwidth.checked", "1"}});
        Start();
        AddUpload(SavedFile(QStringLiteral("kept.bin"), 1000));
        AddDownload(QStringLiteral("kept.bin"), QStringLiteral("kept-bin"));
        // As wide as the window opens on a 1280 x 800 screen (the test's
        // screen is smaller).
        FForm->resize(1080, 600);
        ShowPage(page);
        TAdvListView* view = ListView(page);
        QVERIFY(view->isColumnHidden(column));
        ShowColumnFromHeaderMenu(page, column);
        // What a caption needs as the header draws it: the sort arrow's room
        // only on the column that shows the arrow.
        const auto need = [](QHeaderView* aHeader, int c) {
            const bool arrows = aHeader->isSortIndicatorShown();
            aHeader->setSortIndicatorShown(arrows && aHeader->sortIndicatorSection() == c);
            const int width = aHeader->sectionSizeHint(c);
            aHeader->setSortIndicatorShown(arrows);
            return width;
        };
        const auto check = [column, need](TAdvListView* aView) {
            QVERIFY(!aView->isColumnHidden(column));
            QHeaderView* aHeader = aView->header();
            for (int c = 0; c < aView->model()->columnCount(); ++c) {
                if (!aView->isColumnHidden(c) && aView->columnWidth(c) > 1) {
                    QVERIFY2(need(aHeader, c) <= aView->columnWidth(c),
                             qPrintable(QStringLiteral("\"%1\" needs %2 pixels of %3")
                                            .arg(aView->model()->headerData(c, Qt::Horizontal).toString())
                                            .arg(need(aHeader, c))
                                            .arg(aView->columnWidth(c))));
                }
            }
            QVERIFY2(aHeader->length() <= aView->viewport()->width(),
                     qPrintable(QStringLiteral("%1 pixels of columns in %2")
                                    .arg(aHeader->length())
                                    .arg(aView->viewport()->width())));
            QVERIFY(!aView->horizontalScrollBar()->isVisible());
        };
        QVERIFY(view->viewport()->width() > 1000);
        QTRY_VERIFY(!view->horizontalScrollBar()->isVisible());
        check(view);
        if (QTest::currentTestFailed()) {
            return;
        }
        Restart();
        FForm->resize(1080, 600);
        ShowPage(page);
        QTRY_VERIFY(ListView(page)->viewport()->width() > 1000);
        check(ListView(page));
    }

    // With automatic widths the download and upload lists, the transfer log
    // and the information panel of each read whole beside free width (the
    // account and link of an upload, the date and size of a download, the
    // upload's link line), and no status panel is cut through a letter; the
    // download list too once its user has shown the date it was added.
    void listsReadWholeBesideFreeWidth_data() { AddScreenRows(); }
    void listsReadWholeBesideFreeWidth() {
        QFETCH(QString, language);
        QFETCH(QSize, window);
        FForm.reset();
        FProgram->UseLanguage(language);
        FProgram->WriteSetupIni({{"settings", "menuautocolwidth.checked", "1"}});
        Start();
        FForm->resize(window);
        AddSizedDownload();
        AddSentUpload();
        FForm->menu_Bottom->setChecked(true);
        const QList<std::tuple<int, TListKind, int>> pages{
            {TMainForm::pgDownload, TListKind::lkDownload, TDownloadListModel::colStatus},
            {TMainForm::pgUpload, TListKind::lkUpload, TUploadListModel::colImage}};
        for (const auto& [page, kind, picture] : pages) {
            ShowPage(page);
            TAdvListView* view = ListView(page);
            ClickRow(view, 0);
            QTRY_VERIFY(!FForm->InfoView->topLevelItem(0)->text(1).isEmpty());
            const QString name = FForm->MainPageControl->tabText(page);
            SettleEvents();
            CheckNoCutBesideFreeWidth(view, view->header(), name, {TransferCellFont(view, kind), {picture}});
            ShowInfoPage(TMainForm::ipInfo);
            SettleEvents();
            CheckNoCutBesideFreeWidth(FForm->InfoView, FForm->InfoView->header(),
                                      name + QStringLiteral(" info"));
            ShowInfoPage(TMainForm::ipTerminal);
            QTRY_VERIFY(FForm->Terminal->topLevelItemCount() > 0);
            SettleEvents();
            CheckNoCutBesideFreeWidth(FForm->Terminal, FForm->Terminal->header(),
                                      name + QStringLiteral(" log"));
            CheckNoSidewaysScrollWhileTextsFit(FForm->Terminal, FForm->Terminal->header(),
                                               name + QStringLiteral(" log"));
            CheckPanelsWhole(QList<QLabel*>(FForm->StatusPanels.cbegin(), FForm->StatusPanels.cend()));
        }
        // The download's date, in a column shown only when the user asks
        // for it.
        ShowPage(TMainForm::pgDownload);
        TAdvListView* downloads = ListView(TMainForm::pgDownload);
        QVERIFY(downloads->isColumnHidden(TDownloadListModel::colAdded));
        ShowColumnFromHeaderMenu(TMainForm::pgDownload, TDownloadListModel::colAdded);
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(!downloads->isColumnHidden(TDownloadListModel::colAdded));
        SettleEvents();
        CheckNoCutBesideFreeWidth(
            downloads, downloads->header(),
            FForm->MainPageControl->tabText(TMainForm::pgDownload) + QStringLiteral(" with its date"),
            {TransferCellFont(downloads, TListKind::lkDownload), {TDownloadListModel::colStatus}});
    }

    // The transfer log's line with a link, its column narrowed by the user
    // to half of the line: the cell shows the line's first glyphs whole and
    // an ellipsis after them.
    void terminalLinkNarrowedEndsInEllipsis_data() { AddScreenRows(); }
    void terminalLinkNarrowedEndsInEllipsis() {
        QFETCH(QString, language);
        QFETCH(QSize, window);
        FForm.reset();
        FProgram->UseLanguage(language);
        Start();
        FForm->resize(window);
        const QList<int> beginnings = AddDownloadWithLinkLine();
        FForm->menu_Bottom->setChecked(true);
        ShowPage(TMainForm::pgDownload);
        ClickRow(ListView(TMainForm::pgDownload), 0);
        ShowInfoPage(TMainForm::ipTerminal);
        QTRY_COMPARE(FForm->Terminal->topLevelItemCount(), beginnings.size() + 1);
        SettleEvents();
        CheckNarrowedCellEndsInEllipsis(FForm->Terminal, TTerminalDelegate::cMessageColumn, 0, beginnings);
    }

    // "Hide from taskbar": minimising hides the window while its tray icon
    // shows, and the tray menu brings it back; without the setting the
    // minimised window stays.
    void minimisingHidesToTheTray_data() {
        QTest::addColumn<bool>("hide");
        QTest::newRow("hide from taskbar") << true;
        QTest::newRow("stay on the taskbar") << false;
    }
    void minimisingHidesToTheTray() {
        QFETCH(bool, hide);
        FForm.reset();
        TMainForm::SystemTrayAvailable() = [] { return true; };
        FProgram->WriteSetupIni({{"settings", "hideappfromtaskbar", hide ? "1" : "0"}});
        Start();
        QVERIFY(FForm->TrayIcon1 && FForm->TrayIcon1->isVisible());
        FForm->showMinimized();
        QVERIFY(FForm->isMinimized());
        // The hiding waits for the state change to be handled.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(FForm->isVisible(), !hide);
        if (hide) {
            // The tray icon's menu, as a right click on the icon opens it.
            QMenu* menu = FForm->TrayIcon1->contextMenu();
            menu->popup(QPoint(10, 10));
            QTRY_VERIFY(menu->isVisible());
            auto* restore = menu->findChild<QAction*>(QStringLiteral("pt_RestoreApplication"));
            QVERIFY(restore && restore->isEnabled());
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(restore).center());
            QTRY_VERIFY(FForm->isVisible());
            QVERIFY(!FForm->isMinimized());
        }
    }

    // After a restart a full download shows its size and 100 %, a partial
    // one its size and what its local file holds, before any run.
    void storedProgressAfterRestart() {
        const QString full = SavedFile(QStringLiteral("full.bin"), 1000);
        SavedFile(QStringLiteral("part.bin"), 400);
        {
            TMemIniFile ini(DataFile(QStringLiteral("downloads.dat")));
            const QList<std::tuple<QString, QString, QString>> entries{
                {"0", "status", "2"},
                {"0", "filename", "full.bin"},
                {"0", "address", "https://kavrin.cz/file/a/full-bin/"},
                {"DFI0", "filesize", "1000"},
                {"1", "status", "1"},
                {"1", "filename", "part.bin"},
                {"1", "address", "https://kavrin.cz/file/b/part-bin/"},
                {"1", "savepath", full.left(full.lastIndexOf(QLatin1Char('/')) + 1) + "part.bin"},
                {"1", "filelength", "1000"}};
            for (const auto& [section, key, value] : entries) {
                ini.WriteString(section, key, value);
            }
            ini.UpdateFile(true);
        }
        FForm.reset();
        ForgetLists();
        Start();
        TDownloadListModel* model = TuDownloadViews::Model();
        QCOMPARE(model->rowCount(), 2);
        const QStringList names{model->CellText(0, TDownloadListModel::colFileName),
                                model->CellText(1, TDownloadListModel::colFileName)};
        const int fullRow = names.indexOf(QStringLiteral("full.bin"));
        const int partRow = names.indexOf(QStringLiteral("part.bin"));
        QVERIFY(fullRow >= 0 && partRow >= 0);
        for (const int row : {fullRow, partRow}) {
            QCOMPARE(model->CellText(row, TDownloadListModel::colSize), s_FormatSize(1000, 1000));
        }
        QCOMPARE(model->Progress(fullRow), 100);
        QCOMPARE(model->Progress(partRow), 40);
        FForm->menu_Bottom->setChecked(true);
        FForm->InfoPageControl->setCurrentIndex(TMainForm::ipInfo);
        TAdvListView* view = ListView(TMainForm::pgDownload);
        // Size, transferred, saved, left and progress agree: what the
        // local file holds counts as transferred.
        const QList<std::tuple<int, QString, qint64, int>> shown{{partRow, "part.bin", 400, 40},
                                                                 {fullRow, "full.bin", 1000, 100}};
        for (const auto& [row, name, held, percent] : shown) {
            QCOMPARE(model->CellText(row, TDownloadListModel::colTransferred), s_FormatSize(held, 1000));
            ClickRow(view, view->ViewRow(row));
            QTRY_COMPARE(FForm->InfoView->topLevelItem(0)->text(1), name);
            QCOMPARE(FForm->InfoView->topLevelItem(1)->text(1), s_FormatSize(1000, 1000));
            QCOMPARE(FForm->InfoView->topLevelItem(3)->text(1), s_FormatSize(held, 1000));
            QCOMPARE(FForm->InfoView->topLevelItem(4)->text(1), s_FormatSize(held, 1000));
            QCOMPARE(FForm->InfoView->topLevelItem(5)->text(1), s_FormatSize(1000 - held, 1000));
            QCOMPARE(FForm->InfoView->topLevelItem(6)->text(1), s_FormatPercent(percent, 1));
        }
    }

    // A committed upload shows after a restart what it showed before: the
    // whole file sent, nothing left, 100 %, in its row and in the panel;
    // the list a previous run left, then the list this run saves.
    void committedUploadAfterRestart() {
        const QString sent = SavedFile(QStringLiteral("sent.bin"), 60000);
        {
            TMemIniFile ini(DataFile(QStringLiteral("uploads.dat")));
            const QList<std::pair<QString, QString>> entry{{"status", "2"},
                                                           {"path", sent},
                                                           {"url", "https://kavrin.cz/file/s1b2/sent.bin"},
                                                           {"targetaccount", "alice"},
                                                           {"accountlost", "1"}};
            for (const auto& [key, value] : entry) {
                ini.WriteString(QStringLiteral("0"), key, value);
            }
            ini.UpdateFile(true);
        }
        FForm.reset();
        ForgetLists();
        Start();
        for (int run = 0; run < 2; ++run) {
            if (run > 0) {
                Restart();
            }
            TUploadListModel* model = TuUploadViews::Model();
            QCOMPARE(model->rowCount(), 1);
            QCOMPARE(model->CellText(0, TUploadListModel::colSent), s_FormatSize(60000, 1000));
            QCOMPARE(model->CellText(0, TUploadListModel::colState), StatusLabelHTML(4));
            FForm->menu_Bottom->setChecked(true);
            FForm->InfoPageControl->setCurrentIndex(TMainForm::ipInfo);
            ShowPage(TMainForm::pgUpload);
            TAdvListView* view = ListView(TMainForm::pgUpload);
            ClickRow(view, view->ViewRow(0));
            QTRY_COMPARE(FForm->InfoView->topLevelItem(0)->text(1), QStringLiteral("sent.bin"));
            QCOMPARE(FForm->InfoView->topLevelItem(2)->text(1), s_FormatSize(60000, 1000));
            QCOMPARE(FForm->InfoView->topLevelItem(3)->text(1), s_FormatSize(60000, 1000));
            QCOMPARE(FForm->InfoView->topLevelItem(4)->text(1), s_FormatSize(0, 1000));
            QCOMPARE(FForm->InfoView->topLevelItem(5)->text(1), s_FormatPercent(100, 1));
        }
    }

    // View ▸ "Download list columns" and "Upload list columns" list the
    // columns of their list, and unchecking one hides it.
    void viewMenuColumnLists_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("menu");
        QTest::newRow("downloads") << int(TMainForm::pgDownload) << "menu_DColumns";
        QTest::newRow("uploads") << int(TMainForm::pgUpload) << "menu_UColumns";
    }
    void viewMenuColumnLists() {
        QFETCH(int, page);
        QFETCH(QString, menu);
        ShowPage(page);
        auto* columns = FForm->menuBar()->findChild<QMenu*>(menu);
        QVERIFY(columns);
        columns->popup(QPoint(0, 0));
        QTRY_VERIFY(columns->isVisible());
        TAdvListView* view = ListView(page);
        QCOMPARE(columns->actions().size(), view->model()->columnCount());
        QCOMPARE(columns->actions()[1]->text(), view->model()->headerData(1, Qt::Horizontal).toString());
        QVERIFY(columns->actions()[1]->isChecked());
        columns->actions()[1]->trigger();
        columns->close();
        QVERIFY(view->isColumnHidden(1));
    }

    // The status bar counts the selected rows of the shown list (each row
    // once, however the clicks made the selection); for an upload it names
    // the local file and says when it is gone.
    void statusBarOfTheLists() {
        for (const char* name : {"one.bin", "two.bin", "three.bin", "four.bin", "five.bin"}) {
            AddDownload(QLatin1String(name), QStringLiteral("x"));
        }
        TAdvListView* downloads = ListView(TMainForm::pgDownload);
        const auto shows = [this](int aSelected) {
            const QString text = QLatin1Char(' ') + FormatLogPattern(s_LangText(634), {5, aSelected});
            WaitInLoop([&] { return StatusText(2) == text; });
            QCOMPARE(StatusText(2), text);
        };
        ClickRow(downloads, 0);
        ClickRow(downloads, 1, Qt::ControlModifier);
        ClickRow(downloads, 2, Qt::ControlModifier);
        shows(3);
        ClickRow(downloads, 1, Qt::ControlModifier);
        shows(2);
        // From row 1 down to row 4, over rows 0 and 2 selected already.
        ClickRow(downloads, 4, Qt::ControlModifier | Qt::ShiftModifier);
        shows(5);
        ClickRow(downloads, 3);
        shows(1);

        const QString kept = SavedFile(QStringLiteral("up.bin"), 10);
        const QString gone = SavedFile(QStringLiteral("gone.bin"), 10);
        AddUpload(kept);
        AddUpload(gone);
        QVERIFY(QFile::remove(gone));
        ShowPage(TMainForm::pgUpload);
        TAdvListView* uploads = ListView(TMainForm::pgUpload);
        const QList<std::pair<QString, QString>> items{
            {kept, kept},
            {gone, gone + QStringLiteral("  (") + s_LangText(118).toLower() + QLatin1Char(')')}};
        for (const auto& [path, text] : items) {
            for (int row = 0; row < uploads->RowCount(); ++row) {
                if (TuUploadViews::GetListedUpload(uploads->SourceRow(row))->upFileInfo.ufiFilePath.Get() ==
                    path) {
                    ClickRow(uploads, row);
                }
            }
            QTRY_COMPARE(StatusText(3), QLatin1Char(' ') + text);
        }
    }

    // The after-finish items and the tray's download-queue item carry
    // their own texts in every language.
    void afterFinishAndTrayTexts_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("cestina") << "cestina.lng";
        QTest::newRow("slovencina") << "slovencina.lng";
        QTest::newRow("english") << "english.lng";
    }
    void afterFinishAndTrayTexts() {
        QFETCH(QString, language);
        // The columns keep the widths they are given, not shares of the view.
        FForm.reset();
        FProgram->UseLanguage(language);
        FProgram->WriteSetupIni({{"settings", "menuautocolwidth.checked", "0"}});
        Start();
        const QList<std::pair<QAction*, QString>> items{
            {FForm->menu_NoAction, s_LangText(412)},
            {FForm->menu_WFACloseApplication, s_LangText(QStringLiteral("45b"))},
            {FForm->menu_TurnOff, s_LangText(413)},
            {FForm->menu_PcSleep, s_LangText(414)}};
        for (const auto& [action, text] : items) {
            QVERIFY(!text.contains(QStringLiteral("<?>")));
            QCOMPARE(action->text(), text);
        }
        FForm->PopupTray->popup(QPoint(10, 10));
        QTRY_VERIFY(FForm->PopupTray->isVisible());
        auto* queue = FForm->PopupTray->findChild<QAction*>(QStringLiteral("pt_StartDownQ"));
        QCOMPARE(queue->text(), s_LangText(560));
        FForm->PopupTray->close();
    }

    // Going to a list page writes the bottom panel for that page's
    // selected transfer: an upload has no archive tab, a selected ".rar"
    // download has it again.
    void bottomPanelFollowsTheShownPage() {
        SavedFile(QStringLiteral("got.rar"), 10);
        AddUpload(SavedFile(QStringLiteral("sent.bin"), 10));
        AddDownload(QStringLiteral("got.rar"), QStringLiteral("got-rar"));
        FForm->menu_Bottom->setChecked(true);
        FForm->InfoPageControl->setCurrentIndex(TMainForm::ipInfo);
        ShowPage(TMainForm::pgUpload);
        ClickRow(ListView(TMainForm::pgUpload), 0);
        ShowPage(TMainForm::pgDownload);
        ClickRow(ListView(TMainForm::pgDownload), 0);
        QTRY_COMPARE(FForm->InfoView->topLevelItem(0)->text(1), QStringLiteral("got.rar"));
        QVERIFY(FForm->InfoPageControl->isTabVisible(TMainForm::ipRAR));
        ShowPage(TMainForm::pgUpload);
        QCOMPARE(FForm->InfoView->topLevelItem(0)->text(1), QStringLiteral("sent.bin"));
        QVERIFY(!FForm->InfoPageControl->isTabVisible(TMainForm::ipRAR));
        ShowPage(TMainForm::pgDownload);
        QCOMPARE(FForm->InfoView->topLevelItem(0)->text(1), QStringLiteral("got.rar"));
        QVERIFY(FForm->InfoPageControl->isTabVisible(TMainForm::ipRAR));
    }
};

QTEST_MAIN(TestMainWindowPages)
#include "tst_MainWindowPages.moc"
