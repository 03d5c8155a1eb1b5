#include "TestOpener.h"
#include "WidgetTestSupport.h"
#include "fMain.Menus.h"
#include "fMain.h"
#include "uCommandLine.h"
#include "uDownload.Hooks.h"
#include "uDownload.ListSave.h"
#include "uDownload.Views.h"
#include "uIniFile.h"
#include "uShared.System.h"
#include "uTerminalDelegate.h"
#include "uThreadEx.h"
#include "uUpload.Views.h"
#include "uUpload.h"

#include <QAbstractItemDelegate>
#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include <atomic>
#include <thread>

// The main window as the program opens it: its layout from "setup.ini" and
// back, its caption, the first-run steps, the maintenance tick on a fake
// clock and the transfer log.
class TestMainWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<TProgramWithTexts> FProgram;
    QStringList FCalls;

    static QString SetupIni() {
        return GetSettings()->Folders()->UserAppDataFile(QStringLiteral("setup.ini"));
    }

    void WriteSetupIni(const QList<std::tuple<QString, QString, QString>>& aValues) {
        FProgram->WriteSetupIni(aValues);
    }

    // A timer's tick as its time-out gives it.
    // The stored size where the screen holds it; else (less the window
    // frame, guessed before the window shows) what the screen has room for.
    static bool ShowsStoredSize(const QWidget& aForm, const QSize& aStored) {
        const QSize room = aForm.screen()->availableGeometry().size();
        const auto fits = [](int shown, int stored, int available) {
            return stored <= available - 40 ? shown == stored : shown <= available && shown >= available - 40;
        };
        return fits(aForm.width(), aStored.width(), room.width()) &&
               fits(aForm.height(), aStored.height(), room.height());
    }
    static void Tick(QTimer* aTimer) { QMetaObject::invokeMethod(aTimer, "timeout"); }

    // An upload of a new 100-byte file of that name in the upload list;
    // none when it could not be made.
    TUploadPtr ListUpload(const QString& aName) const {
        const QString path = FProgram->Home().Path() + QLatin1Char('/') + aName;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(100, 'x')) != 100) {
            return nullptr;
        }
        file.close();
        auto upload = std::make_shared<TUploadClass>();
        upload->upFileInfo.ufiFilePath.Set(path);
        upload->upFileInfo.UpdateFileSize();
        return TuUploadViews::UPW_AddItemToUploadView(upload) ? upload : nullptr;
    }

    static int BottomPanelHeight(const TMainForm& form) {
        return form.SplitterMainHorizontal->sizes().value(1);
    }

private slots:
    void init() {
        FProgram = std::make_unique<TProgramWithTexts>();
        FCalls.clear();
        CommandLine::SetArguments({QStringLiteral("kavrin-file-manager")});
        GetSettings()->SetRunCounter(5);
        GetSettings()->SetAutoCheckUpdate(false);
    }
    void cleanup() {
        MainFormHooks() = TMainFormHooks();
        TuDownload::SetClock({});
        AppClosing = false;
        WhenFinishedAction = 0;
        TWorkerRegistry::StopAndJoinAll();
        GetDownloadList().clear();
        TuDownloadViews::Model()->Clear();
        TuUploadViews::Model()->Clear();
        FProgram.reset();
    }

    // The layout of a given "setup.ini" is the window's, and a resize and back
    // writes every key back as it was; the terminal's hidden column is never kept.
    void layoutRoundTrip() {
        const QString m = QStringLiteral("mainform");
        const QString s = QStringLiteral("settings");
        const QList<std::tuple<QString, QString, QString>> stored{
            {m, "width", "900"},
            {m, "height", "520"},
            {m, "maximized", "0"},
            {s, "infopagecontrol.height", "180"},
            {s, "infopagecontrolindex", "1"},
            {s, "scrollrarinfo.width", "250"},
            {s, "imgframe.width", "90"},
            {s, "menubottom.checked", "1"},
            {s, "menuautocolwidth.checked", "0"},
            {s, "rarcolwidths0", "300"},
            {s, "rarcolwidths1", "70"},
            {s, "rarcolwidths2", "110"},
            {s, "rarcolwidths3", "50"},
            {s, "infocolwidths0", "120"},
            {s, "infocolwidths1", "260"},
            {s, "infocolwidths2", "200"},
            {s, "terminalcolwidths0", "70"},
            {s, "terminalcolwidths1", "400"},
            {s, "terminalcolwidths2", "210"},
        };
        WriteSetupIni(stored);
        {
            TMainForm form;
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            // The stored size, as far as the screen holds it.
            QVERIFY(ShowsStoredSize(form, QSize(900, 520)));
            QTRY_COMPARE(BottomPanelHeight(form), 180);
            QCOMPARE(form.InfoPageControl->currentIndex(), 1);
            QCOMPARE(form.Terminal->columnWidth(1), 400);
            QVERIFY(!form.menu_AutoColWidth->isChecked());

            form.resize(1200, 800);
            QTRY_COMPARE(form.size(), QSize(1200, 800));
            QCOMPARE(BottomPanelHeight(form), 180);
            form.resize(900, 520);
            QTRY_COMPARE(form.size(), QSize(900, 520));
            form.p_SaveLayout();
        }
        TMemIniFile ini(SetupIni());
        for (const auto& [section, key, value] : stored) {
            QCOMPARE(ini.ReadString(section, key, QStringLiteral("?")), value);
        }
        QCOMPARE(ini.ReadInteger(s, QStringLiteral("mainpagecontrolindex"), -1), 0);
        QVERIFY(!ini.ReadSection(s).contains(QStringLiteral("terminalcolwidths3")));
    }

    // A first start: the default size, the info page of the bottom panel at
    // its default height; a stored page outside 0..1 opens the first page.
    void defaultsAndOutOfRangePage_data() {
        QTest::addColumn<QString>("infoPage");
        QTest::newRow("no setup.ini") << QString();
        QTest::newRow("page 2") << "2";
        QTest::newRow("page -1") << "-1";
    }
    void defaultsAndOutOfRangePage() {
        QFETCH(QString, infoPage);
        if (!infoPage.isEmpty()) {
            WriteSetupIni({{"settings", "infopagecontrolindex", infoPage}});
        }
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(ShowsStoredSize(form, QSize(1080, 600)));
        QTRY_COMPARE(BottomPanelHeight(form), 230);
        QCOMPARE(form.InfoPageControl->currentWidget(), form.tabInfo);
        QCOMPARE(form.MainPageControl->currentWidget(), form.tabDownload);
    }

    // A window closed maximised opens maximised and keeps the size of its
    // last close in normal state.
    void maximisedKeepsNormalSize() {
        WriteSetupIni(
            {{"mainform", "width", "800"}, {"mainform", "height", "500"}, {"mainform", "maximized", "1"}});
        {
            TMainForm form;
            QVERIFY(form.lastrunMaximized);
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            QVERIFY(form.isMaximized());
            form.p_SaveLayout();
        }
        TMemIniFile ini(SetupIni());
        QCOMPARE(ini.ReadInteger(QStringLiteral("mainform"), QStringLiteral("width"), 0), 800);
        QCOMPARE(ini.ReadInteger(QStringLiteral("mainform"), QStringLiteral("height"), 0), 500);
        QVERIFY(ini.ReadBool(QStringLiteral("mainform"), QStringLiteral("maximized"), false));
    }

    // Tool-bar captions under their icons keep their descenders, also with a
    // larger desktop font.
    void toolBarCaptionsFit_data() {
        QTest::addColumn<int>("pointSize");
        QTest::newRow("usual font") << QApplication::font().pointSize();
        QTest::newRow("large font") << 16;
    }
    void toolBarCaptionsFit() {
        QFETCH(int, pointSize);
        const QFont usual = QApplication::font();
        QFont font = usual;
        font.setPointSize(pointSize);
        QApplication::setFont(font);
        FProgram->UseLanguage(QStringLiteral("cestina.lng"));
        QStringList cut;
        {
            TMainForm form;
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            for (QToolButton* button : form.ToolBar1->findChildren<QToolButton*>()) {
                if (button->isVisible() && button->toolButtonStyle() == Qt::ToolButtonTextUnderIcon &&
                    !button->text().isEmpty() && button->height() < button->sizeHint().height()) {
                    cut.append(button->text());
                }
            }
        }
        QApplication::setFont(usual);
        QCOMPARE(cut, QStringList());
    }

    // The caption is the title with the bitness and nothing after it: it ends
    // with the application's display name, so the platform appends none.
    void caption() {
        QGuiApplication::setApplicationDisplayName(QStringLiteral("Kavrin File Manager"));
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QString expected = QStringLiteral("Kavrin File Manager ") + s_GetProgramVersion(1, false) +
                                 QStringLiteral(" (64-bit)");
        QCOMPARE(form.windowTitle(), expected);
        QVERIFY(form.windowTitle().endsWith(QGuiApplication::applicationDisplayName()));
        QCOMPARE(form.windowHandle()->title(), expected);
    }

    // An engine about to write a run's first byte asks the window for the
    // list on the disk and is answered once the saved list holds the entry;
    // the window unsets the hook when it goes.
    void durableListSaveForTheEngine() {
        const QString list = GetSettings()->Folders()->UserAppDataFile(QStringLiteral("downloads.dat"));
        QFile::remove(list);
        {
            TMainForm form;
            QVERIFY(DownloadHooks().SaveListDurably);
            auto d = std::make_shared<TDownloadClass>();
            d->fvURL.Set(QStringLiteral("https://127.0.0.1:1/file/id1/a-zip/"));
            d->fvOwnFilePath.Set(QStringLiteral("/home/user/a.zip"));
            TuDownloadViews::DOWNW_AddItemToDownloadView(d);
            std::atomic<bool> saved{false};
            std::thread engine([&] { saved = SaveDownloadListDurably({}); });
            QTRY_VERIFY(saved.load());
            engine.join();
            TMemIniFile ini(list);
            QCOMPARE(ini.ReadString(QStringLiteral("0"), QStringLiteral("savepath"), QString()),
                     QStringLiteral("/home/user/a.zip"));
        }
        QVERIFY(!DownloadHooks().SaveListDurably);
    }

    // The first-run steps run once, after the constructor, in their order;
    // "cleanupupdate" removes the installer and skips the update check; an
    // installer started by the check ends the steps at once.
    void firstRunSteps_data() {
        QTest::addColumn<int>("runCounter");
        QTest::addColumn<bool>("cleanup");
        QTest::addColumn<int>("checkResult");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("timersOn");
        const int nothing = static_cast<int>(TUpdateCheckResult::ucrNothing);
        QTest::newRow("later start") << 5 << false << nothing << QStringList{"update 0", "files"} << true;
        QTest::newRow("first start") << 0 << false << nothing << QStringList{"welcome", "update 0", "files"}
                                     << true;
        QTest::newRow("cleanupupdate") << 5 << true << nothing << QStringList{"files"} << true;
        QTest::newRow("installer started")
            << 5 << false << static_cast<int>(TUpdateCheckResult::ucrInstallerStarted)
            << QStringList{"update 0"} << false;
    }
    void firstRunSteps() {
        QFETCH(int, runCounter);
        QFETCH(bool, cleanup);
        QFETCH(int, checkResult);
        QFETCH(QStringList, calls);
        QFETCH(bool, timersOn);
        GetSettings()->SetRunCounter(runCounter);
        GetSettings()->SetAutoCheckUpdate(true);
        const QString installer = GetSettings()->Folders()->InstallDownloadDestination();
        const QString batch = GetSettings()->Folders()->InstallBatchDestination();
        for (const QString& file : {installer, batch}) {
            QDir().mkpath(QFileInfo(file).path());
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        if (cleanup) {
            CommandLine::SetArguments(
                {QStringLiteral("kavrin-file-manager"), QStringLiteral("/CleanUpUpdate")});
        }
        MainFormHooks().ShowWelcome = [this] { FCalls.append(QStringLiteral("welcome")); };
        MainFormHooks().RunUpdateCheck = [this, checkResult](TUpdateCheckMode mode) {
            FCalls.append(QStringLiteral("update %1").arg(static_cast<int>(mode)));
            return static_cast<TUpdateCheckResult>(checkResult);
        };
        MainFormHooks().AddFilesFromParameters = [this] { FCalls.append(QStringLiteral("files")); };
        ClosingForUpdate = false;

        TMainForm form;
        QSignalSpy done(&form, &TMainForm::FirstRunDone);
        // Nothing of the steps has run inside the constructor.
        QCOMPARE(FCalls, runCounter <= 0 ? QStringList{"welcome"} : QStringList{});
        QCOMPARE(GetSettings()->RunCounter(), runCounter + 1);
        form.show();
        QTRY_COMPARE(FCalls, calls);
        QTest::qWait(50);
        QCOMPARE(FCalls, calls);
        QCOMPARE(done.count(), timersOn ? 1 : 0);
        QCOMPARE(form.TimerAppMaintenance->isActive(), timersOn);
        QCOMPARE(form.TimerDown->isActive(), timersOn);
        QCOMPARE(form.TimerUp->isActive(), timersOn);
        QCOMPARE(ClosingForUpdate.load(), !timersOn);
        if (timersOn) {
            QCOMPARE(form.TimerAppMaintenance->interval(), TMainForm::cMaintenanceFastMs);
        }
        QCOMPARE(QFile::exists(installer), !cleanup);
        QCOMPARE(QFile::exists(batch), !cleanup);
        ClosingForUpdate = false;
    }

    // The maintenance tick on a fake clock: the update check when due and the
    // user idle; the resume offer and the timed queue once each, only while
    // the window is the active form; saving when flagged; the slower
    // interval once a tick finds nothing to do.
    void maintenanceTick() {
        quint32 now = TMainForm::cUpdateIntervalMs + 5000u;
        bool active = false;
        int checks = 0;
        MainFormHooks().RunUpdateCheck = [&checks](TUpdateCheckMode mode) {
            if (mode == TUpdateCheckMode::ucmPeriodic) {
                ++checks;
            }
            return TUpdateCheckResult::ucrNothing;
        };
        GetSettings()->SetDownTimedQueue({true, QTime(8, 0)});
        TuDownload::SetClock([] { return QDateTime(QDate(2026, 12, 13), QTime(12, 0)); });
        TMainForm form;
        form.SetClock({[&now] { return now; }, [&active] { return active; }});
        QSignalSpy resume(&form, &TMainForm::ResumeOfferPosted);
        QSignalSpy timed(&form, &TMainForm::TimedQueuePosted);
        QSignalSpy save(&form, &TMainForm::SaveListsPosted);
        QSignalSpy done(&form, &TMainForm::FirstRunDone);
        QTRY_COMPARE(done.count(), 1);

        // Not the active form (a dialog is): no update check, no resume
        // offer, no timed queue; the tick found nothing to do.
        Tick(form.TimerAppMaintenance);
        QTest::qWait(20);
        QCOMPARE(checks, 0);
        QCOMPARE(resume.count(), 0);
        QCOMPARE(timed.count(), 0);
        QCOMPARE(form.TimerAppMaintenance->interval(), TMainForm::cMaintenanceSlowMs);
        form.TimerAppMaintenance->setInterval(TMainForm::cMaintenanceFastMs);
        // Due and the user idle: the check, and nothing else in that tick.
        active = true;
        Tick(form.TimerAppMaintenance);
        QCOMPARE(checks, 1);
        QCOMPARE(form.TimerAppMaintenance->interval(), TMainForm::cMaintenanceFastMs);
        QTest::qWait(20);
        QCOMPARE(resume.count(), 0);
        now += 2000;
        Tick(form.TimerAppMaintenance);
        QTRY_COMPARE(resume.count(), 1);
        QCOMPARE(timed.count(), 0);
        now += 2000;
        Tick(form.TimerAppMaintenance);
        QTRY_COMPARE(timed.count(), 1);
        QCOMPARE(form.TimerAppMaintenance->interval(), TMainForm::cMaintenanceFastMs);
        now += 2000;
        Tick(form.TimerAppMaintenance);
        QCOMPARE(form.TimerAppMaintenance->interval(), TMainForm::cMaintenanceSlowMs);

        // Saving when flagged, once per flag.
        DownloadHooks().SetFlagSaveLists();
        now += 10000;
        Tick(form.TimerAppMaintenance);
        QTRY_COMPARE(save.count(), 1);
        // Written on the saver's worker.
        QTRY_VERIFY(
            QFile::exists(GetSettings()->Folders()->UserAppDataFile(QStringLiteral("downloads.dat"))));
        now += 10000;
        Tick(form.TimerAppMaintenance);
        QTest::qWait(20);
        QCOMPARE(save.count(), 1);
        QCOMPARE(resume.count(), 1);
        QCOMPARE(timed.count(), 1);
        QCOMPARE(checks, 1);

        // A key pressed in the window makes the user busy: no check for 10 s.
        now += TMainForm::cUpdateIntervalMs + 1;
        QTest::keyClick(form.Terminal, Qt::Key_Down);
        Tick(form.TimerAppMaintenance);
        QCOMPARE(checks, 1);
        now += TMainForm::cUserIdleMs;
        Tick(form.TimerAppMaintenance);
        QCOMPARE(checks, 2);
    }

    // Each showing of the window without news fetches them (a failed fetch
    // is tried again when the window comes back from the tray); with news
    // there, a showing fetches nothing.
    void newsFetchedAgainOnShowing() {
        int fetches = 0;
        bool exists = false;
        MainFormHooks().StartNews = [&fetches] { ++fetches; };
        MainFormHooks().NewsExists = [&exists] { return exists; };
        TMainForm form;
        QSignalSpy done(&form, &TMainForm::FirstRunDone);
        QTRY_COMPARE(done.count(), 1);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(fetches, 1);
        form.hide();
        form.show();
        QCOMPARE(fetches, 2);
        exists = true;
        form.hide();
        form.show();
        QCOMPARE(fetches, 2);
    }

    // A check the user asks for that read the version information starts
    // the periodic check's interval anew; an unreadable one changes nothing.
    void checkOnRequestRestartsThePeriodicInterval_data() {
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("periodicAtOnce");
        QTest::newRow("read") << int(TUpdateCheckResult::ucrNothing) << false;
        QTest::newRow("unreadable") << int(TUpdateCheckResult::ucrUnreadable) << true;
    }
    void checkOnRequestRestartsThePeriodicInterval() {
        QFETCH(int, result);
        QFETCH(bool, periodicAtOnce);
        quint32 now = TMainForm::cUpdateIntervalMs + 5000u;
        QList<TUpdateCheckMode> modes;
        MainFormHooks().RunUpdateCheck = [&modes, result](TUpdateCheckMode mode) {
            modes.append(mode);
            return mode == TUpdateCheckMode::ucmOnRequest ? TUpdateCheckResult(result)
                                                          : TUpdateCheckResult::ucrNothing;
        };
        TMainForm form;
        // As the program wires the menu.
        MainMenuHooks().CheckUpdate = [&form] { form.p_CheckUpdateOnRequest(); };
        form.SetClock({[&now] { return now; }, [] { return true; }});
        QSignalSpy done(&form, &TMainForm::FirstRunDone);
        QTRY_COMPARE(done.count(), 1);
        form.aCheckUpdate->trigger();
        MainMenuHooks().CheckUpdate = nullptr;
        QCOMPARE(modes, QList<TUpdateCheckMode>{TUpdateCheckMode::ucmOnRequest});
        now += 1000;
        Tick(form.TimerAppMaintenance);
        QCOMPARE(modes.size(), periodicAtOnce ? 2 : 1);
        now += TMainForm::cUpdateIntervalMs;
        Tick(form.TimerAppMaintenance);
        QCOMPARE(modes.size(), 2);
        QCOMPARE(modes.last(), TUpdateCheckMode::ucmPeriodic);
    }

    // A list file that could not be read whole is kept aside when the window
    // loads it, what could be read is listed, and a box tells the user once.
    void damagedListFileKeptAsideAndTold() {
        const QString list = GetSettings()->Folders()->UserAppDataFile(QStringLiteral("downloads.dat"));
        const QByteArray bytes = "[0]\r\naddress=https://kavrin.cz/file/a/one-zip/\r\n[1\r\n"
                                 "address=https://kavrin.cz/file/b/two-zip/\r\n[2]\r\n"
                                 "address=https://kavrin.cz/file/c/three-zip/\r\n";
        {
            QFile file(list);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(bytes), bytes.size());
        }
        TModalDriver driver;
        QString shown;
        driver.Then([&shown](QWidget* box) {
            const auto* label = box->findChild<QLabel*>(QStringLiteral("lblMessage"));
            shown = label ? label->text() : QStringLiteral("?");
            box->close();
        });
        TMainForm form;
        QSignalSpy done(&form, &TMainForm::FirstRunDone);
        QTRY_COMPARE(done.count(), 1);
        QTRY_VERIFY(!shown.isEmpty());
        const QDir folder = QFileInfo(list).dir();
        const QStringList copies = folder.entryList({QStringLiteral("downloads.dat.bad-*")}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QVERIFY2(shown.contains(copies.first()), qPrintable(shown));
        QVERIFY(shown.contains(QStringLiteral("downloads.dat")));
        QCOMPARE(GetDownloadList().size(), 2);
        QCOMPARE(driver.Unexpected(), 0);
        QVERIFY(QFile::remove(folder.filePath(copies.first())));
        QVERIFY(QFile::remove(list));
    }

    // With the update information unreadable the check backs off instead of
    // running at every tick, and the lists are still saved in that tick.
    void unreadableUpdateInformation() {
        quint32 now = TMainForm::cUpdateIntervalMs + 5000u;
        int checks = 0;
        MainFormHooks().RunUpdateCheck = [&checks](TUpdateCheckMode) {
            ++checks;
            return TUpdateCheckResult::ucrUnreadable;
        };
        TMainForm form;
        form.SetClock({[&now] { return now; }, [] { return true; }});
        QSignalSpy save(&form, &TMainForm::SaveListsPosted);
        QSignalSpy done(&form, &TMainForm::FirstRunDone);
        QTRY_COMPARE(done.count(), 1);
        form.p_SetFlagSaveLists();
        Tick(form.TimerAppMaintenance);
        QCOMPARE(checks, 1);
        QTRY_COMPARE(save.count(), 1);
        // The next ticks do not ask again until the pause has passed.
        for (int i = 0; i < 5; ++i) {
            now += 2000;
            Tick(form.TimerAppMaintenance);
        }
        QCOMPARE(checks, 1);
        now += TMainForm::cUpdateRetryFirstMs;
        Tick(form.TimerAppMaintenance);
        QCOMPARE(checks, 2);
        // The pause doubles after each failure.
        now += TMainForm::cUpdateRetryFirstMs;
        Tick(form.TimerAppMaintenance);
        QCOMPARE(checks, 2);
        now += TMainForm::cUpdateRetryFirstMs;
        Tick(form.TimerAppMaintenance);
        QCOMPARE(checks, 3);
    }

    // A list sorted by a column that changes as the transfer runs (above 5:
    // sent, speed, time left, state) is sorted again by the timer, but only
    // while its page is shown.
    void timerResortsChangingColumn_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("resorted");
        QTest::newRow("uploads page") << int(TMainForm::pgUpload) << true;
        QTest::newRow("downloads page") << int(TMainForm::pgDownload) << false;
    }
    void timerResortsChangingColumn() {
        QFETCH(int, page);
        QFETCH(bool, resorted);
        TMainForm form;
        QList<TUploadPtr> uploads;
        for (const QString& name : {QStringLiteral("a.bin"), QStringLiteral("b.bin")}) {
            uploads.append(ListUpload(name));
            QVERIFY(uploads.last());
        }
        uploads[0]->upTransferInfo.utiTotalTransferred.store(50);
        uploads[1]->upTransferInfo.utiTotalTransferred.store(10);
        GetSettings()->SetUpViewSort({TUploadListModel::colSent, QStringLiteral("DOWN")});
        TuUploadViews::UPW_UpViewSort();
        QCOMPARE(TuUploadViews::Model()->Uploads(), (QList<TUploadPtr>{uploads[0], uploads[1]}));

        form.MainPageControl->setCurrentIndex(page);
        uploads[1]->upTransferInfo.utiTotalTransferred.store(90);
        Tick(form.TimerUp);
        Tick(form.TimerUp);
        const QList<TUploadPtr> expected =
            resorted ? QList<TUploadPtr>{uploads[1], uploads[0]} : QList<TUploadPtr>{uploads[0], uploads[1]};
        QCOMPARE(TuUploadViews::Model()->Uploads(), expected);
    }

    // With an action after all transfers chosen, a running download keeps
    // the tray animated and the countdown off; once nothing runs the
    // countdown is shown once; cancelling it clears the action.
    void afterFinishAction() {
        int countdowns = 0;
        MainFormHooks().ShowShutdownCountdown = [&countdowns] {
            ++countdowns;
            return false;
        };
        TMainForm form;
        QSignalSpy done(&form, &TMainForm::FirstRunDone);
        form.show();
        QTRY_COMPARE(done.count(), 1);
        auto download = std::make_shared<TDownloadClass>();
        download->fvDownloadRunning.store(true);
        TuDownloadViews::DOWNW_AddItemToDownloadView(download);
        form.menu_WFACloseApplication->trigger();
        QCOMPARE(WhenFinishedAction.load(), 1);
        QTRY_VERIFY(form.fvTrayAnimated);
        QTest::qWait(1500);
        QCOMPARE(countdowns, 0);
        download->fvDownloadRunning.store(false);
        QTRY_COMPARE_WITH_TIMEOUT(countdowns, 1, 5000);
        QVERIFY(!form.fvTrayAnimated);
        // Cancelled: not shown again, and the window stays.
        QCOMPARE(WhenFinishedAction.load(), 0);
        QTest::qWait(1500);
        QCOMPARE(countdowns, 1);
        QVERIFY(form.isVisible());
    }

    // The rows of ink (dark pixels) of a cell, first and last; {-1, -1} for none.
    static std::pair<int, int> InkRows(const QImage& aImage, const QRect& aCell) {
        const QRect cell = aCell.intersected(aImage.rect());
        int first = -1;
        int last = -1;
        for (int y = cell.top(); y <= cell.bottom(); ++y) {
            for (int x = cell.left() + 1; x < cell.right(); ++x) {
                if (qGray(aImage.pixel(x, y)) < 128) {
                    first = first < 0 ? y : first;
                    last = y;
                    break;
                }
            }
        }
        return {first, last};
    }

    // The log's message is drawn where the style draws the row's other
    // texts: the same text in the message and the value column has its ink
    // on the same rows, whole inside its row (its descenders kept), for the
    // log of a download and of an upload in every language.
    void terminalMessageOnTheRowsLine_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("page");
        for (const char* language : {"cestina.lng", "english.lng", "slovencina.lng"}) {
            QTest::addRow("%s download", language) << language << int(TMainForm::pgDownload);
            QTest::addRow("%s upload", language) << language << int(TMainForm::pgUpload);
        }
    }
    void terminalMessageOnTheRowsLine() {
        QFETCH(QString, language);
        QFETCH(int, page);
        FProgram->UseLanguage(language);
        GetSettings()->SetExpertTerminal(false);
        const QString text = s_LangText(29) + QStringLiteral(" holiday.mp4 (gjpqy)");
        TMainForm form;
        if (page == TMainForm::pgDownload) {
            auto download = std::make_shared<TDownloadClass>();
            download->fvURL.Set(QStringLiteral("https://127.0.0.1:1/file/id1/holiday.mp4/"));
            TuDownloadViews::DOWNW_AddItemToDownloadView(download);
            download->fvTerminal().AddLine(0, false, text, text);
        } else {
            const TUploadPtr upload = ListUpload(QStringLiteral("holiday.mp4"));
            QVERIFY(upload);
            upload->p_AddToTerminal(text, text, 0, false);
        }
        form.InfoPageControl->setCurrentWidget(form.tabTerminal);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.MainPageControl->setCurrentIndex(page);
        auto* list = form.MainPageControl->currentWidget()->findChild<QAbstractItemView*>(
            page == TMainForm::pgUpload ? QStringLiteral("UP_URLView") : QStringLiteral("Down_URLView"));
        QVERIFY(list);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(0, 1)).center());
        QTRY_COMPARE(form.Terminal->topLevelItemCount(), 1);
        form.Terminal->setColumnWidth(TTerminalDelegate::cMessageColumn, 400);
        form.Terminal->setColumnWidth(2, 400);
        const QImage image = form.Terminal->viewport()->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        const QRect row = form.Terminal->visualItemRect(form.Terminal->topLevelItem(0));
        const auto cell = [&](int column) {
            const QRect logical(form.Terminal->columnViewportPosition(column), row.top(),
                                form.Terminal->columnWidth(column), row.height());
            return QRect(QPoint(qRound(logical.left() * ratio), qRound(logical.top() * ratio)),
                         QPoint(qRound((logical.right() + 1) * ratio) - 1,
                                qRound((logical.bottom() + 1) * ratio) - 1));
        };
        const auto [messageTop, messageBottom] = InkRows(image, cell(TTerminalDelegate::cMessageColumn));
        const auto [valueTop, valueBottom] = InkRows(image, cell(2));
        QVERIFY(valueTop >= 0);
        QVERIFY2(std::abs(messageTop - valueTop) <= 1 && std::abs(messageBottom - valueBottom) <= 1,
                 qPrintable(QStringLiteral("message ink %1..%2, value ink %3..%4")
                                .arg(messageTop)
                                .arg(messageBottom)
                                .arg(valueTop)
                                .arg(valueBottom)));
        QVERIFY2(messageBottom < cell(TTerminalDelegate::cMessageColumn).bottom(),
                 qPrintable(QStringLiteral("ink to the row's edge at %1").arg(messageBottom)));
    }

    // The terminal paints its rows by kind, shows the server's text escaped
    // with its links, and a clicked link opens only when it is http(s)
    // without a query.
    void terminalColoursAndLinks_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QColor>("color");
        QTest::newRow("plain 0") << "0" << QColor(Qt::white);
        QTest::newRow("info 11") << "11" << QColor(0xEE, 0xD3, 0xFE);
        QTest::newRow("20") << "20" << QColor(0xEB, 0xEB, 0xEB);
        QTest::newRow("30") << "30" << QColor(0xE4, 0xE4, 0xC9);
        QTest::newRow("31") << "31" << QColor(0xFF, 0xFF, 0xAA);
        QTest::newRow("done 41") << "41" << QColor(0xB0, 0xF5, 0xA5);
        QTest::newRow("error 40") << "40" << QColor(0xFF, 0x9D, 0x9D);
        QTest::newRow("error 62") << "62" << QColor(0xFF, 0x9D, 0x9D);
        QTest::newRow("63") << "63" << QColor(Qt::white);
        QTest::newRow("above 99") << "100" << QColor(Qt::white);
        QTest::newRow("no number") << "x" << QColor(Qt::white);
    }
    void terminalColoursAndLinks() {
        QFETCH(QString, kind);
        QFETCH(QColor, color);
        TFakeOpener opener;
        GetSettings()->SetExpertTerminal(false);
        TMainForm form;
        auto download = std::make_shared<TDownloadClass>();
        download->fvURL.Set(QStringLiteral("https://127.0.0.1:1/file/id1/name/"));
        TuDownloadViews::DOWNW_AddItemToDownloadView(download);
        download->fvTerminal().AddLine(kind.toInt(), false,
                                       QStringLiteral("<b>x</b> see https://example.com/help now"),
                                       QStringLiteral("ok"));
        download->fvTerminal().AddLine(20, true, QStringLiteral("expert only"), QString());
        download->fvTerminal().AddLine(20, false, QStringLiteral("signed https://example.com/f?t=1"),
                                       QString());
        form.SetSelectedDownloadSource([] { return 0; });
        form.InfoPageControl->setCurrentWidget(form.tabTerminal);
        QSignalSpy done(&form, &TMainForm::FirstRunDone);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTRY_COMPARE(done.count(), 1);
        // The download timer draws the log of the selected download.
        QTRY_COMPARE(form.Terminal->topLevelItemCount(), 2);
        QTreeWidgetItem* row = form.Terminal->topLevelItem(0);
        QCOMPARE(row->text(1), QStringLiteral("&lt;b&gt;x&lt;/b&gt; see <a href=\"https://example.com/help\">"
                                              "https://example.com/help</a> now"));
        QCOMPARE(row->text(2), QStringLiteral("ok"));
        auto* delegate = qobject_cast<TTerminalDelegate*>(form.Terminal->itemDelegate());
        QVERIFY(delegate);
        QCOMPARE(delegate->RowColor(row->text(3)), color);

        // A click on the link opens it; a link with a query is refused with a box.
        const QRect cell = form.Terminal->visualItemRect(row);
        QTextDocument document;
        document.setDefaultFont(form.Terminal->font());
        document.setDocumentMargin(2);
        document.setHtml(row->text(1));
        const int linkX =
            form.Terminal->columnViewportPosition(1) +
            static_cast<int>(document.documentLayout()->blockBoundingRect(document.begin()).width() * 0.5);
        QTest::mouseClick(form.Terminal->viewport(), Qt::LeftButton, {}, QPoint(linkX, cell.center().y()));
        QTRY_COMPARE(opener.Opened(), QStringList{"https://example.com/help"});

        TModalDriver driver;
        QString shown;
        driver.Then([&shown](QWidget* box) {
            shown = QStringLiteral("box");
            box->close();
        });
        QTreeWidgetItem* signedRow = form.Terminal->topLevelItem(1);
        document.setHtml(signedRow->text(1));
        const QRect signedCell = form.Terminal->visualItemRect(signedRow);
        QTest::mouseClick(
            form.Terminal->viewport(), Qt::LeftButton, {},
            QPoint(
                form.Terminal->columnViewportPosition(1) +
                    static_cast<int>(document.documentLayout()->blockBoundingRect(document.begin()).width()) -
                    10,
                signedCell.center().y()));
        QTRY_COMPARE(shown, QStringLiteral("box"));
        QCOMPARE(opener.Opened(), QStringList{"https://example.com/help"});
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_MainWindow.moc"
