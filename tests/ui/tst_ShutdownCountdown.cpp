#include "WidgetTestSupport.h"
#include "fMain.Menus.h"
#include "fMain.h"
#include "fShutdownCountdown.h"
#include "uCommandLine.h"
#include "uDownload.Views.h"
#include "uDownload.h"
#include "uGlobalQDVLog.h"
#include "uThreadEx.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

// The countdown before the after-finish action, on a clock the test ticks:
// 60 seconds down to the action, the buttons, Esc, the texts per action, a
// second request while one is open, and the main window closing at zero.
class TestShutdownCountdown : public QObject {
    Q_OBJECT

    std::unique_ptr<TProgramWithTexts> FProgram;

    template <class T> static T* Child(QWidget* dialog, const char* name) {
        return dialog->findChild<T*>(QLatin1String(name));
    }
    // A second of the countdown's clock.
    static void Tick(QWidget* dialog, int aCount = 1) {
        auto* timer = Child<QTimer>(dialog, "Timer");
        for (int i = 0; i < aCount; ++i) {
            QMetaObject::invokeMethod(timer, "timeout");
        }
    }
    static QString Info(QWidget* dialog) { return Child<QLabel>(dialog, "lblInfo")->text(); }

private slots:
    void init() {
        FProgram = std::make_unique<TProgramWithTexts>();
        CommandLine::SetArguments({QStringLiteral("kavrin-file-manager")});
        GetSettings()->SetRunCounter(5);
        GetSettings()->SetAutoCheckUpdate(false);
        // The test is the clock.
        TfrmShutdownCountdown::SetTickIntervalMs(0);
        ConnectMainFormDialogs();
    }
    void cleanup() {
        DisconnectMainFormDialogs();
        TfrmShutdownCountdown::SetTickIntervalMs(1000);
        MainFormHooks() = TMainFormHooks();
        WhenFinishedAction = 0;
        AppClosing = false;
        TWorkerRegistry::StopAndJoinAll();
        GetDownloadList().clear();
        TuDownloadViews::Model()->Clear();
        FProgram.reset();
    }

    // The texts follow the action: closing the program, power off, suspend,
    // and power off's for anything else.
    void textsPerAction_data() {
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("format");
        QTest::newRow("close") << 1 << "374b"
                               << "375b"
                               << "376b";
        QTest::newRow("power off") << 2 << "374"
                                   << "375"
                                   << "376";
        QTest::newRow("suspend") << 3 << "415"
                                 << "416"
                                 << "417";
        QTest::newRow("other") << 7 << "374"
                               << "375"
                               << "376";
    }
    void textsPerAction() {
        QFETCH(int, action);
        QFETCH(QString, caption);
        QFETCH(QString, button);
        QFETCH(QString, format);
        WhenFinishedAction = action;
        TModalDriver driver;
        driver.Then([&](QWidget* dialog) {
            QCOMPARE(dialog->windowTitle(), s_LangText(caption));
            QCOMPARE(Child<QPushButton>(dialog, "btnShutdown")->text(), s_LangText(button));
            QCOMPARE(Child<QPushButton>(dialog, "btnCancel")->text(), s_LangText(148));
            QCOMPARE(Info(dialog), FormatLogPattern(s_LangText(format), {60}));
            QVERIFY(!(dialog->windowFlags() & Qt::WindowCloseButtonHint));
            QTest::mouseClick(Child<QPushButton>(dialog, "btnShutdown"), Qt::LeftButton);
        });
        // The button ends it at once, as reaching zero does.
        QVERIFY(TfrmShutdownCountdown::Show());
        QCOMPARE(WhenFinishedAction.load(), action);
        QCOMPARE(driver.Pending(), 0);
        QVERIFY(!TfrmShutdownCountdown::ShutdownCountdownForm);
    }

    // 60 on opening, down one per second; at zero the action stands.  A
    // second request while it is open shows nothing and changes nothing.
    void reachesZero() {
        WhenFinishedAction = 2;
        TModalDriver driver;
        QStringList seen;
        bool secondShown = true;
        driver.Then([&](QWidget* dialog) {
            seen.append(Info(dialog));
            secondShown = TfrmShutdownCountdown::Show();
            Tick(dialog, 59);
            seen.append(Info(dialog));
            QVERIFY(dialog->isVisible());
            Tick(dialog);
        });
        QVERIFY(TfrmShutdownCountdown::Show());
        QVERIFY(!secondShown);
        QCOMPARE(seen, (QStringList{FormatLogPattern(s_LangText(376), {60}),
                                    FormatLogPattern(s_LangText(376), {1})}));
        QCOMPARE(WhenFinishedAction.load(), 2);
        QCOMPARE(driver.Unexpected(), 0);
    }

    // Cancelled with the button at 30 seconds, or with Esc: the action is
    // cleared.
    void cancel_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("button") << false;
        QTest::newRow("Esc") << true;
    }
    void cancel() {
        QFETCH(bool, escape);
        WhenFinishedAction = 3;
        TModalDriver driver;
        driver.Then([escape](QWidget* dialog) {
            Tick(dialog, 30);
            if (escape) {
                QTest::keyClick(dialog, Qt::Key_Escape);
            } else {
                QTest::mouseClick(Child<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
            }
        });
        QVERIFY(!TfrmShutdownCountdown::Show());
        QCOMPARE(WhenFinishedAction.load(), 0);
        QVERIFY(!TfrmShutdownCountdown::ShutdownCountdownForm);
    }

    // From the main window: once nothing runs the countdown opens; at zero
    // the window closes with the action still set; cancelled at 30 s the
    // window stays and the after-finish menu is back on "no action".
    void fromMainWindow_data() {
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("reaches zero") << false;
        QTest::newRow("cancelled at 30 s") << true;
    }
    void fromMainWindow() {
        QFETCH(bool, cancelled);
        TMainForm form;
        QSignalSpy done(&form, &TMainForm::FirstRunDone);
        form.show();
        QVERIFY(done.wait(10000));
        TModalDriver driver;
        driver.Then([cancelled](QWidget* dialog) {
            Tick(dialog, 30);
            if (cancelled) {
                QTest::mouseClick(Child<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
            } else {
                Tick(dialog, 30);
            }
        });
        form.menu_TurnOff->trigger();
        QCOMPARE(WhenFinishedAction.load(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(driver.Pending(), 0, 10000);
        if (cancelled) {
            QCOMPARE(WhenFinishedAction.load(), 0);
            // As the user sees it in the menu.
            auto* whenEnd = form.findChild<QMenu*>(QStringLiteral("menu_WhenEnd"));
            whenEnd->popup(QPoint(0, 0));
            QTRY_VERIFY(whenEnd->isVisible());
            QVERIFY(form.menu_NoAction->isChecked());
            whenEnd->close();
            QVERIFY(form.isVisible());
        } else {
            QTRY_VERIFY(!form.isVisible());
            QCOMPARE(WhenFinishedAction.load(), 2);
        }
        QCOMPARE(driver.Unexpected(), 0);
    }
};

QTEST_MAIN(TestShutdownCountdown)
#include "tst_ShutdownCountdown.moc"
