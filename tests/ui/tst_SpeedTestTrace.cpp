// The trace page of the speed-test dialog: the route tracer runs for every
// web server of the emulator's list against a scripted route (a fake prober,
// fake names and clock), and the grid shows its hops; stopping and closing
// end the trace after the current probe; the grid is saved as CSV.
#include "DialogScript.h"
#include "DialogTestSupport.h"
#include "Emulator.h"
#include "HttpTestSupport.h"
#include "SpeedTestSupport.h"
#include "WidgetTestSupport.h"
#include "fSpeedTest.h"
#include "uTraceRoute.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

const quint32 cLoopback = 0x7F000001;    // 127.0.0.1
const quint32 cRouter = 0xC0000201;      // 192.0.2.1
const quint32 cOtherServer = 0xCB00710A; // 203.0.113.10

// A two-hop route to any destination: the router after 12 ms, then the
// destination at once.  A probe of the held hop waits until it is cancelled.
struct TRoute {
    // Starts at 1000 and is read by the tracer through SetClock. Each TTL-1 probe adds 12, so a
    // tracer timing with this clock also measures 12 ms. It is atomic because the clock lambda
    // reads it without the mutex.
    std::atomic<qint64> Now{1000};
    // Guards Held, Destinations and each prober's FCancelled, and is the lock that Wake waits
    // with.
    std::mutex Mutex;
    std::condition_variable Wake;
    int HoldAtTtl = 0; // 0: none
    // Set once a probe reaches HoldAtTtl. Tests poll it through IsHeld to know that the trace is
    // now blocked inside a probe.
    bool Held = false;
    // A destination is appended only when it differs from the last one recorded, so the repeated
    // probes of one server record it once.
    QList<quint32> Destinations;

    bool IsHeld() {
        std::lock_guard lock(Mutex);
        return Held;
    }
    QList<quint32> Traced() {
        std::lock_guard lock(Mutex);
        return Destinations;
    }
};

class TScriptedProber final : public TIcmpProber {
public:
    explicit TScriptedProber(std::shared_ptr<TRoute> aRoute) : FRoute(std::move(aRoute)) {}

    // The last argument is ignored. Every probe first records its destination, then may block,
    // then answers by TTL.
    TIcmpReply Echo(quint32 aDestination, int aTtl, int) override {
        std::unique_lock lock(FRoute->Mutex);
        if (FRoute->Destinations.isEmpty() || FRoute->Destinations.constLast() != aDestination) {
            FRoute->Destinations.append(aDestination);
        }
        if (aTtl == FRoute->HoldAtTtl) {
            FRoute->Held = true;
            // Only Cancel notifies, so the probe stays blocked until the tracer cancels the
            // prober.
            FRoute->Wake.wait(lock, [this] { return FCancelled || StopAsked(); });
        }
        if (FCancelled || StopAsked()) {
            // An empty reply. The stop test expects that hop's row to begin "2|*|".
            return {};
        }
        if (aTtl == 1) {
            FRoute->Now += 12;
            return {true, cRouter, 12};
        }
        return {true, aDestination, 0};
    }
    void Cancel() override {
        std::lock_guard lock(FRoute->Mutex);
        FCancelled = true;
        FRoute->Wake.notify_all();
    }

private:
    std::shared_ptr<TRoute> FRoute;
    // Belongs to one prober but is guarded by the route's mutex, so that Cancel and the wait in
    // Echo see the same value.
    bool FCancelled = false;
};

QStringList CsvLines(const QStringList& aRows) {
    QStringList lines;
    for (const QString& row : aRows) {
        lines.append(QString(row).replace(QLatin1Char('|'), QLatin1Char(',')) + QLatin1Char(','));
    }
    return lines;
}

} // namespace

class TestSpeedTestTrace : public TSpeedTestCase {
    Q_OBJECT

    std::shared_ptr<TRoute> FRoute;

private slots:
    void initTestCase() { StartEmulator(); }
    void init() {
        BeginTest();
        // The first server, an address that is not traced, and a second host.
        SetSpeedTestServers(*FEmulator, {QStringLiteral("{base}/download/speedtest-1"),
                                         QStringLiteral("ftp://198.51.100.7/pub/"),
                                         QStringLiteral("https://203.0.113.10:4430/speed/")});
        // A fresh route for each test. The lambdas capture the shared_ptr, so probers and the
        // clock keep the route alive even if FRoute is reassigned.
        FRoute = std::make_shared<TRoute>();
        TTraceThread::SetProberFactory([route = FRoute](QString&) -> std::unique_ptr<TIcmpProber> {
            return std::make_unique<TScriptedProber>(route);
        });
        TTraceThread::SetResolver([](const QString& aHost, quint32& aAddress, QString&) {
            aAddress = aHost == QLatin1String("127.0.0.1") ? cLoopback : cOtherServer;
            return true;
        });
        TTraceThread::SetReverseResolver([](quint32 aAddress) {
            return aAddress == cRouter ? QStringLiteral("router.example") : QString();
        });
        // Ties the tracer's clock to the route, so the times the grid shows follow Now.
        TTraceThread::SetClock([route = FRoute] { return route->Now.load(); });
    }
    void cleanup() {
        EndTest();
        // Clears every hook so that a later test does not reach this test's route.
        TTraceThread::SetProberFactory(nullptr);
        TTraceThread::SetResolver(nullptr);
        TTraceThread::SetReverseResolver(nullptr);
        TTraceThread::SetClock(nullptr);
    }

    void traceEveryWebServer() {
        TfrmSpeedTest* form = OpenForm();
        QVERIFY(form);
        form->pcMain->setCurrentWidget(form->tabTraceroute);
        ClickEnabled(form->btnTrace);
        // While the trace runs, the same button carries text 12. The stop test clicks it a second
        // time.
        QCOMPARE(form->btnTrace->text(), s_LangText(12));
        // The save button becomes enabled when the whole trace has finished.
        QTRY_VERIFY_WITH_TIMEOUT(form->btnSaveTrace->isEnabled(), 30000);
        // For each traced server: a row with its host and address in the last two columns, a blank
        // row, one row per hop, and another blank row. A final row carries text 364.
        const QStringList rows{
            QStringLiteral("||||127.0.0.1|127.0.0.1"),
            QStringLiteral("|||||"),
            QStringLiteral("1|12 ms|12 ms|12 ms|192.0.2.1|router.example"),
            QStringLiteral("2|<1 ms|<1 ms|<1 ms|127.0.0.1|"),
            QStringLiteral("|||||"),
            QStringLiteral("||||203.0.113.10|203.0.113.10"),
            QStringLiteral("|||||"),
            QStringLiteral("1|12 ms|12 ms|12 ms|192.0.2.1|router.example"),
            QStringLiteral("2|<1 ms|<1 ms|<1 ms|203.0.113.10|"),
            QStringLiteral("|||||"),
            QStringLiteral("||||") + s_LangText(364) + QLatin1Char('|'),
        };
        QCOMPARE(GridRows(form->grdTrace), rows);
        // Every cell can be read whole, and the user can widen a column.
        QVERIFY2(CutCells(form->grdTrace).isEmpty(), qPrintable(CutCells(form->grdTrace).join(" ; ")));
        QHeaderView* header = form->grdTrace->horizontalHeader();
        QVERIFY(header->isVisible());
        // The router's address and name have captions as the probes do.
        QCOMPARE(form->grdTrace->horizontalHeaderItem(4)->text(), s_LangText(QStringLiteral("traceaddress")));
        QCOMPARE(form->grdTrace->horizontalHeaderItem(5)->text(), s_LangText(QStringLiteral("tracename")));
        const int wider = form->grdTrace->columnWidth(4) + 40;
        // The last pixel of section 4, where the header offers its resize handle.
        const int edge = header->sectionViewportPosition(4) + header->sectionSize(4) - 1;
        QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(edge, header->height() / 2));
        // A move event with the left button held, so that the header treats it as a drag of that
        // edge by 40 pixels.
        QMouseEvent drag(QEvent::MouseMove, QPointF(edge + 40, header->height() / 2),
                         header->viewport()->mapToGlobal(QPointF(edge + 40, header->height() / 2)),
                         Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(header->viewport(), &drag);
        QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(edge + 40, header->height() / 2));
        QCOMPARE(form->grdTrace->columnWidth(4), wider);
        // The ftp server was never probed, and each traced destination is recorded once.
        QCOMPARE(FRoute->Traced(), (QList<quint32>{cLoopback, cOtherServer}));
        // After the trace, the button's caption is text 366, the other run button is usable again
        // and the status label is hidden.
        QCOMPARE(form->btnTrace->text(), s_LangText(366));
        QVERIFY(form->btnSS->isEnabled());
        QVERIFY(!form->lblTraceStatus->isVisible());

        // Saved as CSV, every cell followed by a comma.
        const QString target = FProgram->Home().Path() + QStringLiteral("/route.csv");
        TDialogScript script;
        QString name;
        script.When<QFileDialog>([&](QFileDialog* files) {
            auto* edit = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(edit);
            name = edit->text();
            // Replaces the proposed name with the target path, and Return accepts the dialog.
            Retype(edit, target);
            QTest::keyClick(edit, Qt::Key_Return);
        });
        ClickEnabled(form->btnSaveTrace);
        // Zero pending means the file dialog did appear and the handler ran.
        QCOMPARE(script.Pending(), 0);
        QCOMPARE(name, QStringLiteral("kavrin-traceroute.csv"));
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // Every line, the last one included, ends with a newline.
        QCOMPARE(QString::fromUtf8(saved.readAll()),
                 CsvLines(rows).join(QLatin1Char('\n')) + QLatin1Char('\n'));
    }

    // Stopping wakes the waiting probe; the trace ends there and the next
    // server is not traced.
    void stopEndsAfterTheCurrentProbe() {
        // The router hop at TTL 1 finishes; the TTL-2 probe of the first server blocks.
        FRoute->HoldAtTtl = 2;
        TfrmSpeedTest* form = OpenForm();
        QVERIFY(form);
        form->pcMain->setCurrentWidget(form->tabTraceroute);
        ClickEnabled(form->btnTrace);
        QTRY_VERIFY_WITH_TIMEOUT(FRoute->IsHeld(), 30000);
        // One run at a time.
        QVERIFY(!form->btnSS->isEnabled());
        // The second click asks for a stop. The status label then shows text 367 followed by "..."
        // while the blocked probe is woken.
        ClickEnabled(form->btnTrace);
        QCOMPARE(form->lblTraceStatus->text(), s_LangText(367) + QStringLiteral("..."));
        QVERIFY(form->lblTraceStatus->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(form->btnSaveTrace->isEnabled(), 30000);
        const QStringList rows = GridRows(form->grdTrace);
        // A stopped trace ends with a blank row and a row carrying text 368, instead of text 364.
        QCOMPARE(rows.mid(rows.size() - 2),
                 (QStringList{QStringLiteral("|||||"),
                              QStringLiteral("||||") + s_LangText(368) + QLatin1Char('|')}));
        QCOMPARE(rows.mid(2, 1), QStringList{QStringLiteral("1|12 ms|12 ms|12 ms|192.0.2.1|router.example")});
        QVERIFY(rows.at(3).startsWith(QLatin1String("2|*|")));
        // Only the first server was probed, so the trace did not go on to cOtherServer.
        QCOMPARE(FRoute->Traced(), QList<quint32>{cLoopback});
        QVERIFY(form->btnTrace->isEnabled());
        QVERIFY(form->btnSS->isEnabled());
        QVERIFY(!form->lblTraceStatus->isVisible());
    }

    // Closing the window during a trace stops the tracer, then the window closes.
    void closingStopsTheTrace() {
        // Blocks the very first probe, so the window is closed while the worker is inside Echo.
        FRoute->HoldAtTtl = 1;
        TDialogScript script;
        // The first handler starts the trace once the dialog is the active modal and its button is
        // enabled. The second handler closes the window once a probe is held.
        script.WhenTrue(
            [] {
                auto* form = qobject_cast<TfrmSpeedTest*>(TDialogScript::ActiveModal());
                return form && form->btnTrace->isEnabled();
            },
            [](QWidget* active) { ClickEnabled(static_cast<TfrmSpeedTest*>(active)->btnTrace); });
        script.WhenTrue([route = FRoute] { return route->IsHeld(); },
                        [](QWidget* active) { active->close(); });
        // Runs the dialog and returns after the scripted close.
        TfrmSpeedTest::Show();
        QCOMPARE(script.Pending(), 0);
        // The worker thread must end after the close. A probe still blocked would keep the count
        // above zero.
        QTRY_COMPARE_WITH_TIMEOUT(TWorkerRegistry::LiveCount(), 0, 30000);
        QCOMPARE(FRoute->Traced(), QList<quint32>{cLoopback});
    }
};

QTEST_MAIN(TestSpeedTestTrace)
#include "tst_SpeedTestTrace.moc"
