#include "DialogScript.h"
#include "TestOpener.h"
#include "WidgetTestSupport.h"
#include "fBoxInfo.h"
#include "fMain.Menus.h"
#include "fMain.h"
#include "uCommandLine.h"
#include "uDownload.Views.h"
#include "uDownload.h"
#include "uSettings.Params.h"
#include "uShared.Messages.h"
#include "uThreadEx.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// The main window's menus: their order and shortcuts, the enabled state of
// every command of the window on each page, the tray menu without shortcut
// texts and the links the help menu opens.
class TestMainMenus : public QObject {
    Q_OBJECT

    std::unique_ptr<TProgramWithTexts> FProgram;
    std::unique_ptr<TMainForm> FForm;

    // The page chosen as the user does: a click on its tab.
    void ShowPage(int aPage) {
        QTabBar* tabs = FForm->MainPageControl->tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(aPage).center());
        QCOMPARE(FForm->MainPageControl->currentIndex(), aPage);
    }

    QAction* Action(const QString& aName) const { return FForm->findChild<QAction*>(aName); }

    // The menu of the menu bar that holds the command, opened and closed
    // again as the user looks at it; none for a command of no menu.
    void LookAtMenuOf(QAction* aCommand) {
        for (QMenu* menu : FForm->menuBar()->findChildren<QMenu*>()) {
            if (menu->actions().contains(aCommand)) {
                menu->popup(QPoint(0, 0));
                QTRY_VERIFY(menu->isVisible());
                menu->close();
                return;
            }
        }
    }
    // The tray menu's item, the menu opened as the user does.
    QAction* OpenTrayItem(const char* aName) {
        FForm->PopupTray->popup(QPoint(10, 10));
        return FForm->PopupTray->findChild<QAction*>(QLatin1String(aName));
    }

private slots:
    void init() {
        FProgram = std::make_unique<TProgramWithTexts>();
        CommandLine::SetArguments({QStringLiteral("kavrin-file-manager")});
        GetSettings()->SetRunCounter(5);
        GetSettings()->SetAutoCheckUpdate(false);
        FForm = std::make_unique<TMainForm>();
        QSignalSpy done(FForm.get(), &TMainForm::FirstRunDone);
        FForm->show();
        QVERIFY(done.wait(10000));
    }
    void cleanup() {
        FForm.reset();
        MainFormHooks() = TMainFormHooks();
        MainMenuHooks() = TMainMenuHooks();
        TWorkerRegistry::StopAndJoinAll();
        GetDownloadList().clear();
        TuDownloadViews::Model()->Clear();
        FProgram.reset();
    }

    // The menu bar in its order with its titles, and the commands' shortcuts.
    void menuBarAndShortcuts() {
        QStringList titles;
        for (QAction* item : FForm->menuBar()->actions()) {
            titles.append(item->menu() ? item->menu()->objectName() : item->objectName());
        }
        QCOMPARE(titles, (QStringList{"menu_Main", "menu_View", "menu_Action", "menu_FileManager",
                                      "menu_Tools", "aShowNewVersionAvailable", "menu_Help"}));
        QCOMPARE(FForm->menuBar()->findChild<QMenu*>("menu_Main")->title(), s_LangText(3));
        QCOMPARE(FForm->menuBar()->findChild<QMenu*>("menu_Help")->title(), s_LangText(16));
        QCOMPARE(FForm->menuFileManager->title(), FForm->MainPageControl->tabText(TMainForm::pgServerFiles));
        QCOMPARE(FForm->aCloseApplication->text(), s_LangText(QStringLiteral("4b")));
        QCOMPARE(FForm->menu_StopSelected->text(), s_LangText(330));
        const QList<std::pair<QAction*, QKeySequence>> keys{
            {FForm->TBStart, QKeySequence(Qt::Key_F5)},
            {FForm->tbStartQ, QKeySequence(Qt::Key_F6)},
            {FForm->menu_StopSelected, QKeySequence(Qt::Key_F10)},
            {FForm->TBPause, QKeySequence(Qt::Key_F11)},
            {FForm->TBAdd, QKeySequence(Qt::Key_Insert)},
            {FForm->TBRemove, QKeySequence(Qt::Key_Delete)},
            {FForm->TBRemoveFinished, QKeySequence(Qt::CTRL | Qt::Key_Delete)},
            {FForm->aSettings, QKeySequence(Qt::Key_F4)}};
        for (const auto& [action, key] : keys) {
            QCOMPARE(action->shortcut(), key);
        }
        // The file-manager frame fills its menu.
        QAction refresh(QStringLiteral("Refresh"));
        FForm->SetFileManagerMenuActions({&refresh});
        QCOMPARE(FForm->menuFileManager->actions(), QList<QAction*>{&refresh});
    }

    // Importing links from something that is not a regular file (a named
    // pipe, a device) chosen in the import dialog: the window says so and
    // goes on answering; it never waits for a writer.
    void importLinksRefusesWhatIsNotAFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("named pipe") << QStringLiteral("fifo");
        QTest::newRow("device") << QStringLiteral("/dev/zero");
    }
    void importLinksRefusesWhatIsNotAFile() {
        QFETCH(QString, kind);
        QString path = kind;
        if (kind == QLatin1String("fifo")) {
            path = FProgram->Home().Path() + QStringLiteral("/links.qdv");
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        // A reader stuck on the pipe would be let go by this writer, and
        // counted: the window must never get there.
        std::atomic<bool> stop{false};
        std::atomic<bool> readerWasStuck{false};
        std::thread watch([&] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            while (!stop.load() && kind == QLatin1String("fifo")) {
                const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    readerWasStuck.store(true);
                    ::close(fd);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const auto joinWatch = qScopeGuard([&] {
            stop.store(true);
            watch.join();
        });
        ShowPage(TMainForm::pgDownload);
        TDialogScript script(10000);
        script.When<QFileDialog>([&path](QFileDialog* dialog) {
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            name->setText(path);
            QTest::keyClick(name, Qt::Key_Return);
        });
        QString message;
        script.When<TfrmBoxInfo>([&message](TfrmBoxInfo* box) {
            message = box->findChild<QLabel*>(QStringLiteral("lblMessage"))->text();
            TDialogScript::Click(box->findChild<QPushButton*>(QStringLiteral("btnOK")));
        });
        Action(QStringLiteral("aImportLinks"))->trigger();
        QTRY_COMPARE(script.Pending(), 0);
        QVERIFY(!readerWasStuck.load());
        QVERIFY2(message.contains(s_LangText(QStringLiteral("linkfilenotregular"))), qPrintable(message));
        QCOMPARE(TuDownloadViews::Model()->rowCount(), 0);
        // Still answering: a timer of the window's loop fires.
        QSignalSpy tick(FForm->TimerDown, &QTimer::timeout);
        QVERIFY(tick.wait(5000));
    }

    // Which of the window's commands are enabled on each page, with a
    // download selected and nothing running.
    void enabledPerPage_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("enabled");
        const QList<std::tuple<QString, bool, bool, bool>> table{
            // action                    downloads uploads file manager
            {"aImportLinks", true, false, false},
            {"aSaveTerminal", true, false, false},
            {"menu_FileManager", false, false, true},
            {"aCloseApplication", true, true, true},
            {"aAccounts", true, true, true},
            {"aSettings", true, true, true},
            {"aSpeedTest", true, true, true},
            {"aCheckUpdate", true, true, true},
            {"aAboutBox", true, true, true},
            {"aChargeCredit", true, true, true},
            {"aOpenDefaultSaveDir", true, true, true},
            {"aSetPassword", true, true, true},
            {"aExtractAll", true, true, true},
            {"aStopAll2", false, false, false},
            {"aRestoreApplication", false, false, false},
        };
        const char* pages[] = {"downloads", "uploads", "file manager"};
        for (const auto& [action, down, up, files] : table) {
            const bool enabled[] = {down, up, files};
            for (int page = 0; page < 3; ++page) {
                QTest::addRow("%s on %s", qPrintable(action), pages[page]) << page << action << enabled[page];
            }
        }
    }
    void enabledPerPage() {
        QFETCH(int, page);
        QFETCH(QString, action);
        QFETCH(bool, enabled);
        auto download = std::make_shared<TDownloadClass>();
        TuDownloadViews::DOWNW_AddItemToDownloadView(download);
        FForm->SetSelectedDownloadSource([] { return 0; });
        FForm->SetSelectedUploadSource([] { return std::pair<int, TTransferTerminal*>{-1, nullptr}; });
        ShowPage(page);
        QAction* command =
            action == QLatin1String("menu_FileManager") ? FForm->menu_FileManager : Action(action);
        QVERIFY(command);
        LookAtMenuOf(command);
        QCOMPARE(command->isEnabled(), enabled);
    }

    // A running download enables the tray's "stop all transfers", which
    // stops it without asking and says so.
    void stopAllTransfers() {
        QVERIFY(!OpenTrayItem("pt_StopAll2")->isEnabled());
        FForm->PopupTray->close();
        auto download = std::make_shared<TDownloadClass>();
        download->fvDownloadRunning.store(true);
        TuDownloadViews::DOWNW_AddItemToDownloadView(download);
        QAction* stopAll = OpenTrayItem("pt_StopAll2");
        QVERIFY(stopAll->isEnabled());
        TModalDriver driver;
        QString told;
        driver.Then([&told](QWidget* box) {
            told = box->findChild<QLabel*>(QStringLiteral("lblMessage"))->text();
            box->close();
        });
        stopAll->trigger();
        FForm->PopupTray->close();
        QCOMPARE(told, s_LangText(QStringLiteral("559b")));
        QCOMPARE(driver.Unexpected(), 0);
        download->fvDownloadRunning.store(false);
    }

    // While a modal dialog is open the commands that open windows or close
    // the program are disabled; the update notice shows only while a newer
    // version is known.
    void modalDialogAndVersionNotice() {
        TModalDriver driver;
        bool disabledWhileModal = false;
        driver.Then([this, &disabledWhileModal](QWidget* box) {
            LookAtMenuOf(FForm->aSettings);
            disabledWhileModal = !FForm->aSettings->isEnabled() && !FForm->aAccounts->isEnabled() &&
                                 !FForm->aCloseApplication->isEnabled() && !FForm->aSpeedTest->isEnabled();
            box->close();
        });
        s_ShowMessage(QStringLiteral("modal"));
        QVERIFY(disabledWhileModal);
        LookAtMenuOf(FForm->aSettings);
        QVERIFY(FForm->aSettings->isEnabled());

        QVERIFY(!FForm->aShowNewVersionAvailable->isVisible());
        int checks = 0;
        MainMenuHooks().CheckUpdate = [&checks] { ++checks; };
        GetSettings()->SetNewVersionAvailable(true);
        LookAtMenuOf(FForm->aAboutBox);
        QVERIFY(FForm->aShowNewVersionAvailable->isVisible());
        FForm->aShowNewVersionAvailable->trigger();
        QCOMPARE(checks, 1);
        GetSettings()->SetNewVersionAvailable(false);
        LookAtMenuOf(FForm->aAboutBox);
        QVERIFY(!FForm->aShowNewVersionAvailable->isVisible());
    }

    // The tray menu mirrors the window's commands without their shortcut
    // texts, and its items run those commands.  Without a system tray (as
    // here) there is no icon and the program runs all the same.
    void trayMenu() {
        QCOMPARE(FForm->TrayIcon1 != nullptr, QSystemTrayIcon::isSystemTrayAvailable());
        FForm->PopupTray->popup(QPoint(10, 10));
        QTRY_VERIFY(FForm->PopupTray->isVisible());
        QStringList names;
        for (QAction* item : FForm->PopupTray->actions()) {
            if (item->isSeparator()) {
                continue;
            }
            names.append(item->objectName());
            QVERIFY2(item->shortcut().isEmpty(), qPrintable(item->objectName()));
        }
        QCOMPARE(names, (QStringList{"pt_Accounts", "pt_Settings", "pt_OpenDefaultSaveDir", "pt_ChargeCredit",
                                     "pt_StartDownQ", "pt_StopAll2", "pt_RestoreApplication",
                                     "pt_CloseApplication"}));
        auto* settings = FForm->PopupTray->findChild<QAction*>(QStringLiteral("pt_Settings"));
        QCOMPARE(settings->text(), FForm->aSettings->text());
        QVERIFY(!FForm->aSettings->shortcut().isEmpty());
        QList<int> pages;
        MainMenuHooks().ShowSettings = [&pages](int page) { pages.append(page); };
        settings->trigger();
        QCOMPARE(pages, QList<int>{0});
        FForm->PopupTray->close();
        // The animation follows running transfers, icon or not.
        auto download = std::make_shared<TDownloadClass>();
        download->fvDownloadRunning.store(true);
        TuDownloadViews::DOWNW_AddItemToDownloadView(download);
        QTRY_VERIFY(FForm->TrayAnimationTimer->isActive());
        download->fvDownloadRunning.store(false);
        QTRY_VERIFY(!FForm->TrayAnimationTimer->isActive());
    }

    // The help menu's pages and the logo open the service's web pages; the
    // bottom panel is never shown on the file-manager page.
    void linksAndBottomPanel() {
        TFakeOpener opener;
        FForm->menu_Homepage->trigger();
        FForm->menu_Register->trigger();
        QTest::mouseClick(FForm->ImageLogo, Qt::LeftButton);
        const TProgramParams* params = GetSettings()->ProgramParams();
        QStringList expected{params->Homepage(), params->Registration(), params->Homepage()};
        expected.sort();
        QTRY_COMPARE(opener.OpenedInAnyOrder(), expected);

        FForm->menu_Bottom->setChecked(true);
        QVERIFY(FForm->InfoPageControl->isVisible());
        ShowPage(TMainForm::pgServerFiles);
        QVERIFY(!FForm->InfoPageControl->isVisible());
        ShowPage(TMainForm::pgUpload);
        QVERIFY(FForm->InfoPageControl->isVisible());
        FForm->menu_Bottom->setChecked(false);
        QVERIFY(!FForm->InfoPageControl->isVisible());
    }
};

QTEST_MAIN(TestMainMenus)
#include "tst_MainMenus.moc"
