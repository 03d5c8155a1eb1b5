// The popup alerts of a desktop without a notification service, driven on a
// fake clock: alerts collected and shown together, the window closing by
// itself, its links opening their targets through a stand-in "xdg-open".

#include "TestDBus.h"
#include "TestOpener.h"
#include "WidgetTestSupport.h"
#include "fAlertPopup.h"
#include "uAccounts.h"
#include "uAlertsManager.Gui.h"
#include "uAlertsManager.h"
#include "uAlertsPopup.Gui.h"
#include "uDownload.Hooks.h"
#include "uDownload.h"
#include "uUpload.Hooks.h"
#include "uUpload.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QtTest>

#include <atomic>

// Calls back when the watched widget gets an event of that kind.
class TEventRecorder : public QObject {
public:
    // Installs itself as an event filter on aWatched and calls aSeen for every event of aType.
    TEventRecorder(QObject* aWatched, QEvent::Type aType, std::function<void()> aSeen)
        : FType(aType), FSeen(std::move(aSeen)) {
        aWatched->installEventFilter(this);
    }

protected:
    // The base result is returned, so the event is never swallowed. The callback runs before the
    // widget handles it, so geometry read on Show is the geometry the window is shown with.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == FType) {
            FSeen();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QEvent::Type FType;
    std::function<void()> FSeen;
};

// Each test gets a fresh program and a popup alert service whose clock is FNow. Time moves only
// through Advance, so the collecting and display times are crossed deterministically; qWait and
// QTRY only give the event loop a chance to notice.
class tst_AlertPopup : public QObject {
    Q_OBJECT

    TPrivateDBus FBus;
    // Records each URL handed to the desktop opener in place of opening it.
    TFakeOpener FOpener;
    std::unique_ptr<TProgramWithTexts> FProgram;
    // Milliseconds read by the clock lambda given to TPopupAlerts::Make in init.
    std::atomic<qint64> FNow{0};
    QString FFile;

    // Null when the current alerts service is not the popup kind.
    TPopupAlerts* Alerts() const { return dynamic_cast<TPopupAlerts*>(GetAlertsService().get()); }
    TfrmAlertPopup* Window() const { return Alerts() ? Alerts()->Window() : nullptr; }
    // Moves the fake clock only; nothing reacts until the event loop runs.
    void Advance(qint64 ms) { FNow += ms; }

    // A bare download carrying only its save path, passed to the finished-download alert hook.
    // UploadFinished does the same with a path and a web address.
    static void DownloadFinished(const QString& path) {
        auto download = std::make_shared<TDownloadClass>();
        download->fvSavePath.Set(path);
        DownloadHooks().AlertDownloadFinished(download);
    }
    static void UploadFinished(const QString& path, const QString& webAddress) {
        auto upload = std::make_shared<TUploadClass>();
        upload->upFileInfo.ufiFilePath.Set(path);
        upload->upFileInfo.ufiServerURL.Set(webAddress);
        UploadHooks().AlertUploadFinished(upload);
    }
    // Every push button named "link", in the window's child order, which the tests treat as
    // message order.
    static QList<QPushButton*> Links(QWidget* window) {
        return window->findChildren<QPushButton*>(QStringLiteral("link"));
    }
    static bool Shown(const TfrmAlertPopup* window) { return window != nullptr && window->isVisible(); }

private slots:
    void initTestCase() {
        QVERIFY2(!FBus.Address().isEmpty(), "dbus-daemon did not start");
        // A session bus without any notification service.
        qputenv("DBUS_SESSION_BUS_ADDRESS", FBus.Address().toUtf8());
    }

    // The service is first made the normal way, to prove the popup is chosen when the bus has no
    // notification service. It is then replaced by the same kind bound to FNow.
    void init() {
        FProgram = std::make_unique<TProgramWithTexts>();
        FFile = FProgram->Home().Path() + QStringLiteral("/movie.mkv");
        QFile file(FFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        FOpener.Clear();
        CreateAlertsService();
        QVERIFY2(Alerts() != nullptr, "without a notification service the popup serves the alerts");
        // The same service on the test's clock.
        SetAlertsService(TPopupAlerts::Make([this] { return FNow.load(); }));
    }

    // The alerts service is freed before the program it was created under.
    void cleanup() {
        FreeAlertsService();
        FProgram.reset();
    }

    // Three alerts 1000 ms apart: at the third nothing is shown yet, and 300 ms later one window
    // holds all three.
    void alertsWithinTheCollectingTimeShowTogether() {
        DownloadFinished(FProgram->Home().Path() + QStringLiteral("/one.bin"));
        Advance(1000);
        DownloadFinished(FProgram->Home().Path() + QStringLiteral("/two.bin"));
        Advance(1000);
        DownloadFinished(FProgram->Home().Path() + QStringLiteral("/three.bin"));
        QTest::qWait(250);
        QVERIFY(!Shown(Window()));
        Advance(300);
        QTRY_VERIFY(Shown(Window()));
        QCOMPARE(Window()->MessageCount(), 3);
        QStringList names;
        for (QPushButton* link : Links(Window())) {
            names << link->text();
        }
        QCOMPARE(names, (QStringList{"one.bin", "two.bin", "three.bin"}));
        // Three messages fit on one page, so the pager stays hidden.
        QVERIFY(!Window()->findChild<QWidget*>(QStringLiteral("pager"))->isVisible());
        // In the screen's bottom-right corner, 5 pixels from its edges.
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(Window()->frameGeometry().bottomRight(), area.bottomRight() - QPoint(5, 5));
    }

    // Hundreds of downloads ending together: the window shows a page of
    // them within the screen, and the user turns to the others, whose links
    // open their own targets.  Turning a page keeps the window its full time.
    void manyAlertsShowAPageAtATime() {
        // With the expected pages of 5 (pageOf(5) starts page two), 1000 alerts make 1000 / 5 =
        // 200 pages, hence "1/200".
        constexpr int cCount = 1000;
        const QString home = FProgram->Home().Path();
        for (int i = 0; i < cCount; ++i) {
            DownloadFinished(home + QStringLiteral("/file-%1.bin").arg(i));
        }
        // file-7.bin is the third link of page two (5 + 2 = 7). It is made to exist before that
        // link is clicked, and the click opens its folder, the home.
        QFile seventh(home + QStringLiteral("/file-7.bin"));
        QVERIFY(seventh.open(QIODevice::WriteOnly));
        Advance(TPopupAlerts::cCollectMs);
        QTRY_VERIFY(Shown(Window()));
        QCOMPARE(Window()->MessageCount(), cCount);
        const auto names = [this] {
            QStringList shown;
            for (QPushButton* link : Links(Window())) {
                shown << link->text();
            }
            return shown;
        };
        const auto pageOf = [](int aFirst) {
            QStringList page;
            for (int i = aFirst; i < aFirst + TfrmAlertPopup::cPageSize; ++i) {
                page << QStringLiteral("file-%1.bin").arg(i);
            }
            return page;
        };
        auto* previous = Window()->findChild<QToolButton*>(QStringLiteral("btnPrevious"));
        auto* next = Window()->findChild<QToolButton*>(QStringLiteral("btnNext"));
        auto* page = Window()->findChild<QLabel*>(QStringLiteral("lblPage"));
        QVERIFY(previous && next && page);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(names(), pageOf(0));
        QVERIFY(next->isVisible() && next->isEnabled() && !previous->isEnabled());
        QCOMPARE(page->text(), QStringLiteral("1/200"));
        QVERIFY2(area.contains(Window()->frameGeometry()),
                 qPrintable(QStringLiteral("%1x%2").arg(Window()->width()).arg(Window()->height())));

        // The next page is turned 100 ms before the window would close. 200 ms later, past that
        // moment, it is still shown, so the turn restarted the display time.
        Advance(TPopupAlerts::cDisplayMs - 100);
        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(names(), pageOf(5));
        QCOMPARE(page->text(), QStringLiteral("2/200"));
        QVERIFY(previous->isEnabled());
        QCOMPARE(Window()->frameGeometry().bottomRight(), area.bottomRight() - QPoint(5, 5));
        Advance(200);
        QTest::qWait(250);
        QVERIFY(Shown(Window()));

        QTest::mouseClick(Links(Window()).value(2), Qt::LeftButton);
        QTRY_COMPARE(FOpener.Opened(), QStringList{QUrl::fromLocalFile(home).toString(QUrl::FullyEncoded)});
        QTest::mouseClick(previous, Qt::LeftButton);
        QCOMPARE(names(), pageOf(0));
        QVERIFY(!previous->isEnabled());
    }

    // Still shown 100 ms before cDisplayMs has passed, and hidden once it has.
    void windowClosesByItself() {
        DownloadFinished(FFile);
        Advance(TPopupAlerts::cCollectMs);
        QTRY_VERIFY(Shown(Window()));
        Advance(TPopupAlerts::cDisplayMs - 100);
        QTest::qWait(250);
        QVERIFY(Shown(Window()));
        Advance(100);
        QTRY_VERIFY(!Shown(Window()));
    }

    // An alert arriving while the window is up replaces its messages: the count drops to 1 and the
    // first link reads the file's name.
    void laterAlertsReplaceTheWindowsMessages() {
        DownloadFinished(FFile);
        Advance(TPopupAlerts::cCollectMs);
        QTRY_VERIFY(Shown(Window()));
        UploadFinished(FFile, QStringLiteral("https://kavrin.cz/file/x"));
        Advance(TPopupAlerts::cCollectMs);
        QTRY_COMPARE(Links(Window()).value(0) ? Links(Window()).value(0)->text() : QString(),
                     FFile.section('/', -1));
        QCOMPARE(Window()->MessageCount(), 1);
        QTRY_VERIFY(Shown(Window()));
        // Shown anew: its closing is counted from now.
        Advance(TPopupAlerts::cDisplayMs - 100);
        QTest::qWait(250);
        QVERIFY(Shown(Window()));
    }

    // A short batch after a long one: the window shows at once at the size
    // and place it keeps, not stretched to the former batch's size first.
    void replacedWindowShowsAtItsOwnSizeAtOnce() {
        // Three long names make a large first window. The recorder then captures the geometry at
        // the next Show, which must equal the final one, so the window is not resized after it
        // appears.
        for (const char* name : {"a-rather-long-file-name-of-the-first-batch-one.bin",
                                 "a-rather-long-file-name-of-the-first-batch-two.bin",
                                 "a-rather-long-file-name-of-the-first-batch-three.bin"}) {
            DownloadFinished(FProgram->Home().Path() + QLatin1Char('/') + QLatin1String(name));
        }
        Advance(TPopupAlerts::cCollectMs);
        QTRY_VERIFY(Shown(Window()));
        QCOMPARE(Window()->MessageCount(), 3);
        const QSize first = Window()->size();

        QList<QRect> shownAt;
        TEventRecorder recorder(Window(), QEvent::Show, [&] { shownAt.append(Window()->geometry()); });
        DownloadFinished(FProgram->Home().Path() + QStringLiteral("/b.bin"));
        Advance(TPopupAlerts::cCollectMs);
        QTRY_COMPARE(shownAt.size(), 1);
        QTest::qWait(100);
        QVERIFY(Shown(Window()));
        QCOMPARE(Window()->MessageCount(), 1);
        QVERIFY2(Window()->height() < first.height(),
                 qPrintable(QStringLiteral("%1 after %2").arg(Window()->height()).arg(first.height())));
        QCOMPARE(shownAt.first(), Window()->geometry());
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(Window()->frameGeometry().bottomRight(), area.bottomRight() - QPoint(5, 5));
    }

    // A download's link opens its folder and an upload's opens its page. A host that only begins
    // with the same name opens nothing.
    void linkOpensItsTarget_data() {
        QTest::addColumn<bool>("download");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("opens");
        QTest::newRow("finished download: its folder") << true << "" << true;
        QTest::newRow("finished upload: its page") << false << "https://kavrin.cz/file/x" << true;
        QTest::newRow("foreign page") << false << "https://kavrin.cz.evil.example/x" << false;
    }
    // A second upload alert gives a second link. Clicking it after the opener is cleared must open
    // exactly its own address.
    void linkOpensItsTarget() {
        QFETCH(bool, download);
        QFETCH(QString, target);
        QFETCH(bool, opens);
        if (download) {
            DownloadFinished(FFile);
        } else {
            UploadFinished(FFile, target);
        }
        // A second message proves which link was clicked.
        UploadFinished(FFile, QStringLiteral("https://kavrin.cz/second"));
        Advance(TPopupAlerts::cCollectMs);
        QTRY_VERIFY(Shown(Window()));
        QCOMPARE(Links(Window()).size(), 2);
        QTest::mouseClick(Links(Window()).value(0), Qt::LeftButton);
        if (opens) {
            // For a download, the expected target is FFile's folder as a fully encoded file URL.
            const QString opened =
                download ? QUrl::fromLocalFile(QFileInfo(FFile).absolutePath()).toString(QUrl::FullyEncoded)
                         : target;
            QTRY_COMPARE(FOpener.Opened(), QStringList{opened});
        }
        FOpener.Clear();
        QTest::mouseClick(Links(Window()).value(1), Qt::LeftButton);
        QTRY_COMPARE(FOpener.Opened(), QStringList{"https://kavrin.cz/second"});
    }

    // A name with markup and an ampersand. Every non-empty label must be plain text, and the
    // link's '&' is doubled so the button shows it instead of making a shortcut.
    void namesAreShownAsPlainText() {
        const QString name = QStringLiteral("<b>x & <a href=\"https:evil\">y.txt");
        DownloadFinished(FProgram->Home().Path() + QLatin1Char('/') + name);
        Advance(TPopupAlerts::cCollectMs);
        QTRY_VERIFY(Shown(Window()));
        for (QLabel* label : Window()->findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) {
                QCOMPARE(label->textFormat(), Qt::PlainText);
            }
        }
        QCOMPARE(Links(Window()).value(0)->text(), QString(name).replace('&', QStringLiteral("&&")));
    }

    // A credit alert has no link, only a "line" label that begins with the login followed by ": ".
    void creditAlertHasNoLink() {
        TUserParams user(QStringLiteral("alice"), QStringLiteral("secret"));
        GetAlertsService()->AddAlertUserCredit(user);
        Advance(TPopupAlerts::cCollectMs);
        QTRY_VERIFY(Shown(Window()));
        QVERIFY(Links(Window()).isEmpty());
        auto* line = Window()->findChild<QLabel*>(QStringLiteral("line"));
        QVERIFY(line != nullptr);
        QVERIFY(line->text().startsWith(QStringLiteral("alice: ")));
    }

    // With alerts switched off, nothing appears even after the collecting time.
    void switchedOffShowsNothing() {
        GetSettings()->SetShowAlerts(false);
        DownloadFinished(FFile);
        Advance(TPopupAlerts::cCollectMs);
        QTest::qWait(250);
        QVERIFY(!Shown(Window()));
    }

    // The close button hides the window at once, so no QTRY is needed.
    void closeButtonHidesTheWindow() {
        DownloadFinished(FFile);
        Advance(TPopupAlerts::cCollectMs);
        QTRY_VERIFY(Shown(Window()));
        QTest::mouseClick(Window()->findChild<QToolButton*>(QStringLiteral("btnClose")), Qt::LeftButton);
        QVERIFY(!Shown(Window()));
    }
};

// Creates the application and runs every private slot as a test.
QTEST_MAIN(tst_AlertPopup)
#include "tst_AlertPopup.moc"
