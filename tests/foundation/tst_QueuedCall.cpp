#include "uQueuedCall.h"
#include "uThreadEx.h"

#include <QtTest>

#include <memory>
#include <vector>

// A worker hands calls to the main thread as the program's workers do.  Under
// the thread sanitizer each case runs in a child with the suppressions the
// tests use, and its report (or silence) is what the case checks: the hand-over
// itself is no race, a field written after queuing still is.

namespace {

int gProbeField = 0; // plain on purpose: the probes race on it or not
// Relaxed on purpose: waiting on it orders nothing.
std::atomic<bool> gProbeWritten{false};

[[gnu::noinline]] int ReadProbeFieldOnMainThread() {
    return gProbeField;
}

// Queues a call that reads the field; writes it before or after queuing.  In
// the latter case the call waits for the write before it reads, so nothing
// of Qt's (such as the poster letting go of the call) orders the two.
int RunPostedCallProbe(bool aWriteAfterQueuing) {
    TAnonymousThread::CreateAndStart(QStringLiteral("probe"), [aWriteAfterQueuing](TAnonymousThread&) {
        auto captured = std::make_shared<std::vector<int>>(1000, 7);
        if (!aWriteAfterQueuing) {
            gProbeField = 1;
            gProbeWritten.store(true, std::memory_order_relaxed);
        }
        PostQueuedCall(QCoreApplication::instance(), [captured, text = QStringLiteral("captured")] {
            while (!gProbeWritten.load(std::memory_order_relaxed)) {
                QThread::yieldCurrentThread();
            }
            volatile int seen = ReadProbeFieldOnMainThread();
            (void)seen;
            QCoreApplication::exit(captured->at(999) == 7 && text == QLatin1String("captured") ? 0 : 2);
        });
        if (aWriteAfterQueuing) {
            gProbeField = 2;
            gProbeWritten.store(true, std::memory_order_relaxed);
        }
    });
    return QCoreApplication::exec();
}

// Queues a call to a context the main thread destroys before it runs: the
// dropped call frees what it captured there.
int RunDroppedCallProbe() {
    auto context = std::make_unique<QObject>();
    std::atomic<bool> queued{false};
    QObject* const target = context.get();
    TAnonymousThread::CreateAndStart(QStringLiteral("probe"), [target, &queued](TAnonymousThread&) {
        auto captured = std::make_shared<std::vector<int>>(1000, 7);
        PostQueuedCall(target, [captured] { QCoreApplication::exit(3); });
        queued.store(true);
    });
    while (!queued.load()) {
        QThread::yieldCurrentThread();
    }
    context.reset();
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    return QCoreApplication::exec();
}

int RunProbeChild(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QByteArray kind = argv[2];
    int result = 1;
    if (kind == "written-after-queuing") {
        result = RunPostedCallProbe(true);
    } else if (kind == "written-before-queuing") {
        result = RunPostedCallProbe(false);
    } else if (kind == "dropped-unrun") {
        result = RunDroppedCallProbe();
    }
    TWorkerRegistry::StopAndJoinAll();
    return result;
}

} // namespace

class TestQueuedCall : public QObject {
    Q_OBJECT

private slots:
    void runsOnTheContextThreadWithItsCaptures() {
        auto* context = new QObject(this);
        auto captured = std::make_shared<std::vector<int>>(3, 5);
        QThread* ranOn = nullptr;
        int sum = 0;
        TAnonymousThread::CreateAndStart(QStringLiteral("poster"), [&, context, captured](TAnonymousThread&) {
            PostQueuedCall(context, [&ranOn, &sum, captured] {
                ranOn = QThread::currentThread();
                for (const int value : *captured) {
                    sum += value;
                }
            });
        });
        QTRY_COMPARE(sum, 15);
        QCOMPARE(ranOn, thread());
        QTRY_COMPARE(TWorkerRegistry::LiveCount(), 0);
    }

    void threadSanitizerSeesOnlyTheHandOver_data() {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<bool>("raceReported");
        QTest::newRow("a field written after queuing") << QByteArray("written-after-queuing") << true;
        QTest::newRow("a field written before queuing") << QByteArray("written-before-queuing") << false;
        QTest::newRow("a call dropped unrun") << QByteArray("dropped-unrun") << false;
    }

    void threadSanitizerSeesOnlyTheHandOver() {
#ifndef KAVRIN_THREAD_SANITIZER
        QSKIP("The thread sanitizer's reports are checked only in a build with it");
#else
        QFETCH(QByteArray, kind);
        QFETCH(bool, raceReported);
        QVERIFY2(qEnvironmentVariable("TSAN_OPTIONS").contains(QLatin1String("suppressions=")),
                 "run through ctest, which gives the tests' suppressions");
        // The child's report is this test's to read, not a finding of the run.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TSAN_OPTIONS"), environment.value(QStringLiteral("TSAN_OPTIONS")) +
                                                               QStringLiteral(":log_path=stderr"));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--queued-call-probe"), QString::fromLatin1(kind)});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray errors = child.readAllStandardError();
        if (raceReported) {
            QVERIFY2(errors.contains("ThreadSanitizer: data race") &&
                         errors.contains("ReadProbeFieldOnMainThread"),
                     errors.constData());
        } else {
            QVERIFY2(!errors.contains("ThreadSanitizer"), errors.constData());
            QCOMPARE(child.exitCode(), 0);
        }
#endif
    }
};

int main(int argc, char** argv) {
    if (argc >= 3 && QByteArray(argv[1]) == "--queued-call-probe") {
        return RunProbeChild(argc, argv);
    }
    QCoreApplication application(argc, argv);
    TestQueuedCall test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_QueuedCall.moc"
