#include "uExceptions.h"
#include "uQueuedCall.h"
#include "uThreadEx.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <numeric>

namespace {

class TProbe : public TThreadEx {
public:
    explicit TProbe(std::function<void(TProbe&)> body, bool freeOnTerminate = true)
        : TThreadEx(QStringLiteral("probe"), freeOnTerminate), FBody(std::move(body)) {}
    static inline std::atomic<int> Destroyed{0};
    ~TProbe() override { ++Destroyed; }

protected:
    void Execute() override { FBody(*this); }

private:
    std::function<void(TProbe&)> FBody;
};

// A worker that holds room while it runs, and tells when its start waits.
class TRoomProbe : public TProbe {
public:
    using TProbe::TProbe;
    static inline std::atomic<int> WaitsTold{0};

protected:
    void StartWaitsForRoom() override { ++WaitsTold; }
};

// The child: a worker whose thread the system cannot make (the address
// space is limited below one thread stack) must end through its completion
// with the reason, not hang unstarted.  Exit code 0 when it does.
int RunChildWithoutThreadMemory(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bool completed = false;
    QString reason;
    auto* worker = new TProbe([](TProbe&) {});
    worker->OnTerminate = [&](TThreadEx* t) {
        completed = true;
        reason = ExceptionMessage(t->FatalException());
    };
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 10;
    }
    const qint64 pages = statm.readAll().split(' ').value(0).toLongLong();
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    const rlimit saved = limit;
    limit.rlim_cur = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + 512 * 1024);
    setrlimit(RLIMIT_AS, &limit);
    const bool started = worker->Start();
    setrlimit(RLIMIT_AS, &saved);
    if (started) {
        return 11;
    }
    QElapsedTimer timer;
    timer.start();
    while (!completed && timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    if (!completed) {
        return 12;
    }
    return reason.contains(QLatin1String("could not be started")) && TProbe::Destroyed.load() == 1 ? 0 : 13;
}

} // namespace

class TestThreadEx : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void completionRunsOnMainThreadThenFrees() {
        const int destroyedBefore = TProbe::Destroyed;
        QThread* bodyThread = nullptr;
        QThread* handlerThread = nullptr;
        auto* worker = new TProbe([&](TProbe&) { bodyThread = QThread::currentThread(); });
        worker->OnTerminate = [&](TThreadEx*) { handlerThread = QThread::currentThread(); };
        worker->Start();
        QTRY_VERIFY(handlerThread != nullptr);
        QCOMPARE(handlerThread, QThread::currentThread());
        QVERIFY(bodyThread != QThread::currentThread());
        QTRY_COMPARE(TProbe::Destroyed.load(), destroyedBefore + 1);
    }

    // A thread that takes long over its last steps after its body (here an
    // object of the thread that Qt deletes as the thread ends, held until
    // the main thread has handled an event) keeps neither the window nor
    // its completion waiting: the main thread goes on with its events, and
    // the completion runs once the thread has ended.
    void completionDoesNotWaitForAnEndingThread() {
        QSemaphore released;
        std::atomic<bool> releasedInTime{false};
        std::atomic<bool> threadEnded{false};
        class TLastStep : public QObject {
        public:
            TLastStep(QSemaphore& aReleased, std::atomic<bool>& aInTime, std::atomic<bool>& aEnded)
                : FReleased(aReleased), FInTime(aInTime), FEnded(aEnded) {}
            ~TLastStep() override {
                // The main thread lets the thread end once it handles this;
                // bounded, so that a main thread that waits for this thread
                // fails the test instead of hanging it.
                QSemaphore& released = FReleased;
                PostQueuedCall(qApp, [&released] { released.release(); });
                FInTime = FReleased.tryAcquire(1, 30000);
                FEnded = true;
            }

        private:
            QSemaphore& FReleased;
            std::atomic<bool>& FInTime;
            std::atomic<bool>& FEnded;
        };
        bool completed = false;
        bool endedAtCompletion = false;
        auto* worker = new TProbe(
            [&](TProbe&) { (new TLastStep(released, releasedInTime, threadEnded))->deleteLater(); });
        worker->OnTerminate = [&](TThreadEx*) {
            completed = true;
            endedAtCompletion = threadEnded.load();
        };
        worker->Start();
        QTRY_VERIFY_WITH_TIMEOUT(completed, 60000);
        QVERIFY(releasedInTime.load());
        QVERIFY(endedAtCompletion);
    }

    // The program stops and joins every worker while a thread is still over
    // its last steps and its completion already looked once: the completion
    // still runs before the stop returns, not on a later turn of an event
    // loop that may never come.
    void completionOfAnEndingThreadRunsAtStop() {
        QSemaphore released;
        std::atomic<bool> inLastStep{false};
        class TLastStep : public QObject {
        public:
            TLastStep(QSemaphore& aReleased, std::atomic<bool>& aInLastStep)
                : FReleased(aReleased), FInLastStep(aInLastStep) {}
            ~TLastStep() override {
                FInLastStep = true;
                FReleased.tryAcquire(1, 30000);
            }

        private:
            QSemaphore& FReleased;
            std::atomic<bool>& FInLastStep;
        };
        bool completed = false;
        auto* worker = new TProbe([&](TProbe&) { (new TLastStep(released, inLastStep))->deleteLater(); });
        worker->OnTerminate = [&](TThreadEx*) { completed = true; };
        worker->Start();
        QTRY_VERIFY(inLastStep.load());
        // Its completion was queued before its last step began: it looks now
        // and finds the thread still ending.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        QVERIFY(!completed);
        released.release();
        TWorkerRegistry::StopAndJoinAll();
        const bool completedAtStop = completed;
        QTRY_VERIFY(completed); // never leaves its handler to a later test
        QVERIFY(completedAtStop);
    }

    void exceptionsReachHandlerAndCompletion() {
        QString reported;
        QString reportedThread;
        TThreadEx::SetExceptionHandler([&](std::exception_ptr e, const QString& name) {
            reported = ExceptionMessage(e);
            reportedThread = name;
        });
        std::exception_ptr seenAtCompletion;
        bool completed = false;
        auto* worker = new TProbe([](TProbe&) { throw Exception(QStringLiteral("body failed")); });
        worker->OnTerminate = [&](TThreadEx* t) {
            seenAtCompletion = t->FatalException();
            completed = true;
        };
        worker->Start();
        QTRY_VERIFY(completed);
        TThreadEx::SetExceptionHandler(nullptr);
        QCOMPARE(reported, QStringLiteral("body failed"));
        QCOMPARE(reportedThread, QStringLiteral("probe"));
        QCOMPARE(ExceptionMessage(seenAtCompletion), QStringLiteral("body failed"));

        // A non-standard exception is caught as well.
        completed = false;
        auto* odd = new TProbe([](TProbe&) { throw 42; });
        odd->OnTerminate = [&](TThreadEx* t) { completed = t->FatalException() != nullptr; };
        TThreadEx::SetExceptionHandler([](std::exception_ptr, const QString&) {});
        odd->Start();
        QTRY_VERIFY(completed);
        TThreadEx::SetExceptionHandler(nullptr);
    }

    void workerWithoutThreadEndsThroughItsCompletion() {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--start-without-thread-memory")});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }

    void shutdownStopsAndJoinsEveryWorker() {
        std::atomic<int> stopped{0};
        std::atomic<int> started{0};
        int completions = 0;
        for (int i = 0; i < 4; ++i) {
            auto* worker =
                TAnonymousThread::CreateAndStart(QStringLiteral("sleeper"), [&](TAnonymousThread& self) {
                    ++started;
                    while (self.SleepUnlessTerminated(60000)) {
                    }
                    ++stopped;
                });
            worker->OnTerminate = [&](TThreadEx*) { ++completions; };
        }
        QTRY_COMPARE(started.load(), 4);
        TWorkerRegistry::StopAndJoinAll();
        QCOMPARE(stopped.load(), 4);
        QCOMPARE(completions, 4);
        QCOMPARE(TWorkerRegistry::LiveCount(), 0);
    }

    // A worker that starts another one while it ends: shutdown joins that one too.
    void shutdownJoinsWorkersStartedWhileEnding() {
        std::atomic<bool> started{false};
        std::atomic<bool> subStopped{false};
        TAnonymousThread::CreateAndStart(QStringLiteral("parent"), [&](TAnonymousThread& self) {
            started = true;
            while (self.SleepUnlessTerminated(60000)) {
            }
            TAnonymousThread::CreateAndStart(QStringLiteral("sub"), [&](TAnonymousThread& sub) {
                while (sub.SleepUnlessTerminated(60000)) {
                }
                subStopped = true;
            });
        });
        QTRY_VERIFY(started.load());
        TWorkerRegistry::StopAndJoinAll();
        QVERIFY(subStopped.load());
        QCOMPARE(TWorkerRegistry::LiveCount(), 0);
    }

    // A completion handler that starts another worker (a list save asked
    // while the last one ran): shutdown joins that one too before it returns.
    void shutdownJoinsWorkersStartedByCompletions() {
        std::atomic<bool> started{false};
        std::atomic<bool> nextStopped{false};
        auto* worker = TAnonymousThread::CreateAndStart(QStringLiteral("first"), [&](TAnonymousThread& self) {
            started = true;
            while (self.SleepUnlessTerminated(60000)) {
            }
        });
        worker->OnTerminate = [&](TThreadEx*) {
            TAnonymousThread::CreateAndStart(QStringLiteral("next"), [&](TAnonymousThread& next) {
                while (next.SleepUnlessTerminated(60000)) {
                }
                nextStopped = true;
            });
        };
        QTRY_VERIFY(started.load());
        TWorkerRegistry::StopAndJoinAll();
        QVERIFY(nextStopped.load());
        QCOMPARE(TWorkerRegistry::LiveCount(), 0);
    }

    // A worker started from another worker, whose starter the system holds
    // right after making the thread: the started worker ends and completes
    // meanwhile, but is freed only once its Start has returned.
    void workerStartedFromWorkerOutlivesItsStart() {
        const int destroyedBefore = TProbe::Destroyed;
        std::atomic<bool> subCompleted{false};
        std::atomic<int> destroyedWhileStarting{-1};
        QThread* const mainThread = QThread::currentThread();
        TThreadEx::SetStartedHook([&] {
            if (QThread::currentThread() == mainThread) {
                return;
            }
            QDeadlineTimer deadline(10000);
            while (!subCompleted && !deadline.hasExpired()) {
                QThread::msleep(1);
            }
            // Whatever the completion does next runs before this marker.
            auto marker = std::make_shared<std::atomic<bool>>(false);
            PostQueuedCall(qApp, [marker] { *marker = true; });
            while (!*marker && !deadline.hasExpired()) {
                QThread::msleep(1);
            }
            destroyedWhileStarting = TProbe::Destroyed - destroyedBefore;
        });
        auto* starter = new TProbe([&](TProbe&) {
            auto* sub = new TProbe([](TProbe&) {});
            sub->OnTerminate = [&](TThreadEx*) { subCompleted = true; };
            sub->Start();
        });
        starter->Start();
        QTRY_COMPARE(TProbe::Destroyed.load(), destroyedBefore + 2);
        TThreadEx::SetStartedHook({});
        QVERIFY(subCompleted);
        QCOMPARE(destroyedWhileStarting.load(), 0);
    }

    // Starts handed over are made by the starter, never by the main thread,
    // and every worker still runs, completes on the main thread and is freed.
    void startSoonMakesThreadsOffTheMainThread() {
        const int destroyedBefore = TProbe::Destroyed;
        QThread* const mainThread = QThread::currentThread();
        std::atomic<int> startsOnMain{0};
        std::atomic<int> starts{0};
        TThreadEx::SetStartedHook([&] {
            ++starts;
            if (QThread::currentThread() == mainThread) {
                ++startsOnMain;
            }
        });
        constexpr int cWorkers = 50;
        std::atomic<int> bodies{0};
        int completions = 0;
        for (int i = 0; i < cWorkers; ++i) {
            auto* worker = new TProbe([&](TProbe&) { ++bodies; });
            worker->OnTerminate = [&](TThreadEx*) {
                QCOMPARE(QThread::currentThread(), mainThread);
                ++completions;
            };
            worker->StartSoon();
        }
        QTRY_COMPARE(completions, cWorkers);
        QTRY_COMPARE(TProbe::Destroyed.load(), destroyedBefore + cWorkers);
        TWorkerRegistry::StopAndJoinAll(); // the lingering starter too
        TThreadEx::SetStartedHook({});
        QCOMPARE(bodies.load(), cWorkers);
        // The main thread made at most the starter's own thread.
        QVERIFY2(startsOnMain.load() <= 1, qPrintable(QString::number(startsOnMain.load())));
        QCOMPARE(starts.load() - startsOnMain.load(), cWorkers);
        QCOMPARE(TWorkerRegistry::LiveCount(), 0);
    }

    // Shutdown while starts are still queued: a worker either ran and was
    // stopped, or ends unstarted; each completes once, none is left live,
    // and none starts after shutdown returned.
    void shutdownEndsQueuedStartsUnstarted() {
        QThread* const mainThread = QThread::currentThread();
        std::atomic<bool> held{false};
        std::atomic<bool> release{false};
        TThreadEx::SetStartedHook([&] {
            if (QThread::currentThread() == mainThread || held.exchange(true)) {
                return;
            }
            QDeadlineTimer deadline(10000);
            while (!release && !deadline.hasExpired()) {
                QThread::msleep(1);
            }
        });
        constexpr int cWorkers = 6;
        std::atomic<int> ran{0};
        std::atomic<int> stopped{0};
        int completions = 0;
        int unstarted = 0;
        for (int i = 0; i < cWorkers; ++i) {
            auto* worker = new TProbe([&](TProbe& self) {
                ++ran;
                while (self.SleepUnlessTerminated(60000)) {
                }
                ++stopped;
            });
            worker->OnTerminate = [&](TThreadEx* t) {
                ++completions;
                QVERIFY(t->Terminated());
                QVERIFY(!t->FatalException());
            };
            worker->StartSoon();
        }
        QTRY_VERIFY(held.load());
        release = true;
        TWorkerRegistry::StopAndJoinAll();
        TThreadEx::SetStartedHook({});
        unstarted = cWorkers - ran.load();
        QCOMPARE(completions, cWorkers);
        QCOMPARE(stopped.load(), ran.load());
        QVERIFY(ran.load() >= 1); // the held one
        QCOMPARE(TWorkerRegistry::LiveCount(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(ran.load(), cWorkers - unstarted);
        // The starter serves again after shutdown.
        bool again = false;
        auto* next = new TProbe([](TProbe&) {});
        next->OnTerminate = [&](TThreadEx*) { again = true; };
        next->StartSoon();
        QTRY_VERIFY(again);
        TWorkerRegistry::StopAndJoinAll();
    }

    // Hundreds of workers ending together: their completions run in slices,
    // and what the main thread was asked meanwhile runs between them.
    void completionsOfWorkersEndingTogetherLeaveRoomBetween() {
        constexpr int cWorkers = 300;
        std::atomic<bool> go{false};
        std::atomic<int> waiting{0};
        int completions = 0;
        QList<TProbe*> workers;
        for (int i = 0; i < cWorkers; ++i) {
            auto* worker = new TProbe(
                [&](TProbe&) {
                    ++waiting;
                    while (!go) {
                        QThread::msleep(1);
                    }
                },
                false);
            worker->OnTerminate = [&](TThreadEx*) {
                // A handler with some work to do, as a run's end has.
                QElapsedTimer busy;
                busy.start();
                while (busy.nsecsElapsed() < 1000000) {
                }
                ++completions;
            };
            worker->Start();
            workers.append(worker);
        }
        QTRY_COMPARE(waiting.load(), cWorkers);
        go = true;
        for (TProbe* worker : workers) {
            worker->WaitFor(); // every completion is queued once its thread is gone
        }
        int completionsAtMarker = -1;
        PostQueuedCall(qApp, [&] { completionsAtMarker = completions; });
        QTRY_COMPARE(completions, cWorkers);
        QVERIFY2(completionsAtMarker > 0 && completionsAtMarker < cWorkers,
                 qPrintable(QString::number(completionsAtMarker)));
        qDeleteAll(workers);
    }

    // An owned worker freed before its completion ran takes it back.
    // Starts that need more room than is free wait, in the order asked, and
    // start as the running ones end and give their room back; no more run at
    // once than the room holds, and every start is made.
    void startsBeyondTheRoomWaitInOrder() {
        RunRoom::SetCapacity({10, 3}); // room for two of them: their descriptors bind
        const TRoomCost cost{4, 1};
        TRoomProbe::WaitsTold = 0;
        constexpr int cWorkers = 6;
        // Workers below this number may end.
        std::atomic<int> released{0};
        std::atomic<int> live{0};
        std::atomic<int> mostLive{0};
        std::mutex orderMutex;
        QList<int> order;
        const auto started = [&] {
            std::lock_guard lock(orderMutex);
            return order;
        };
        int completions = 0;
        for (int i = 0; i < cWorkers; ++i) {
            auto* worker = new TRoomProbe([&, i](TProbe& self) {
                const int now = ++live;
                int most = mostLive.load();
                while (now > most && !mostLive.compare_exchange_weak(most, now)) {
                }
                {
                    std::lock_guard lock(orderMutex);
                    order.append(i);
                }
                while (released.load() <= i && self.SleepUnlessTerminated(5)) {
                }
                --live;
            });
            worker->OnTerminate = [&](TThreadEx* t) {
                QVERIFY(!t->FatalException());
                ++completions;
            };
            worker->StartSoon(cost);
        }
        // Two run; the starts of the others wait for room, and each says so.
        QTRY_COMPARE(TRoomProbe::WaitsTold.load(), cWorkers - 2);
        QTRY_COMPARE(started().size(), 2);
        QCOMPARE(QSet<int>(started().cbegin(), started().cend()), (QSet<int>{0, 1}));
        QCOMPARE(RunRoom::Held().Descriptors, 8);
        // Each end lets the next one asked start, and only that one.
        for (int ended = 1; ended <= cWorkers; ++ended) {
            released = ended;
            const int expected = std::min(ended + 2, cWorkers);
            QTRY_COMPARE(started().size(), expected);
            QCOMPARE(started().constLast(), expected - 1);
        }
        QTRY_COMPARE(completions, cWorkers);
        QCOMPARE(mostLive.load(), 2);
        QTRY_COMPARE(RunRoom::Held().Descriptors, 0);
        QCOMPARE(RunRoom::Held().Threads, 0);
        TWorkerRegistry::StopAndJoinAll();
        RunRoom::SetCapacity({});
    }

    // Downloads and uploads (runs of different costs) wait in one line:
    // they start in the order they were started, also where the room
    // holds one run at a time and each run is larger than all of it (the
    // room an open-file limit of 256 leaves).
    void runsOfEveryKindStartInTheOrderStarted() {
        RunRoom::SetCapacity(RunRoom::CapacityForLimit(256));
        QCOMPARE(RunRoom::Capacity().Descriptors, 1);
        const auto roomBack = qScopeGuard([] { RunRoom::SetCapacity({}); });
        const TRoomCost upload{8, 1};
        const TRoomCost download{16, 3};
        std::mutex orderMutex;
        QList<int> order;
        const auto started = [&] {
            std::lock_guard lock(orderMutex);
            return order;
        };
        std::atomic<int> released{0};
        int completions = 0;
        // Uploads first, then more downloads, then uploads again.
        QList<TRoomCost> costs;
        for (int i = 0; i < 4; ++i) {
            costs.append(upload);
        }
        for (int i = 0; i < 20; ++i) {
            costs.append(download);
        }
        for (int i = 0; i < 3; ++i) {
            costs.append(upload);
        }
        for (int i = 0; i < costs.size(); ++i) {
            auto* worker = new TRoomProbe([&, i](TProbe& self) {
                {
                    std::lock_guard lock(orderMutex);
                    order.append(i);
                }
                while (released.load() <= i && self.SleepUnlessTerminated(2)) {
                }
            });
            worker->OnTerminate = [&](TThreadEx*) { ++completions; };
            worker->StartSoon(costs.at(i));
        }
        // Each run ends in the order started; the next ones start meanwhile.
        for (int i = 1; i <= costs.size(); ++i) {
            QTRY_VERIFY(started().size() >= i);
            released = i;
        }
        QTRY_COMPARE(completions, costs.size());
        QList<int> asked(costs.size());
        std::iota(asked.begin(), asked.end(), 0);
        QCOMPARE(started(), asked);
        QTRY_COMPARE(RunRoom::Held().Descriptors, 0);
        TWorkerRegistry::StopAndJoinAll();
    }

    // A run that grows (a download's further part) takes no room while a
    // start waits for room, not even room that start cannot use yet, so a
    // growing run never passes a waiting one; it keeps what it holds, and
    // grows again once no start waits (the start began, or was stopped
    // while it waited).
    void growingRunLeavesTheRoomToWaitingStarts_data() {
        QTest::addColumn<bool>("stopWaiting");
        QTest::newRow("the waiting start begins") << false;
        QTest::newRow("the waiting start is stopped") << true;
    }
    void growingRunLeavesTheRoomToWaitingStarts() {
        QFETCH(bool, stopWaiting);
        RunRoom::SetCapacity({24, 8});
        const auto roomBack = qScopeGuard([] { RunRoom::SetCapacity({}); });
        const TRoomCost part{4, 1};
        TRoomProbe::WaitsTold = 0;
        std::atomic<bool> firstMayEnd{false};
        std::atomic<bool> secondMayEnd{false};
        std::atomic<int> bodies{0};
        int completions = 0;
        const auto start = [&](TRoomCost aCost, std::atomic<bool>& aMayEnd) {
            auto* probe = new TRoomProbe([&](TProbe& self) {
                ++bodies;
                while (!aMayEnd && self.SleepUnlessTerminated(5)) {
                }
            });
            probe->OnTerminate = [&](TThreadEx*) { ++completions; };
            probe->StartSoon(aCost);
            return probe;
        };
        start({8, 1}, firstMayEnd);
        QTRY_COMPARE(bodies.load(), 1);
        QVERIFY(RunRoom::TryTakeMore(part));
        RunRoom::Give(part);

        TRoomProbe* const waiting = start({20, 1}, secondMayEnd);
        QTRY_COMPARE(TRoomProbe::WaitsTold.load(), 1);
        // 16 free: too little for the waiting start, enough for a part.
        QVERIFY(!RunRoom::TryTakeMore(part));
        QCOMPARE(RunRoom::Held().Descriptors, 8);

        if (stopWaiting) {
            waiting->Terminate();
            QTRY_COMPARE(completions, 1);
            QCOMPARE(bodies.load(), 1);
        } else {
            firstMayEnd = true;
            QTRY_COMPARE(bodies.load(), 2);
            QCOMPARE(completions, 1);
        }
        QVERIFY(RunRoom::TryTakeMore(part));
        RunRoom::Give(part);
        firstMayEnd = true;
        secondMayEnd = true;
        QTRY_COMPARE(completions, 2);
        QTRY_COMPARE(RunRoom::Held().Descriptors, 0);
        TWorkerRegistry::StopAndJoinAll();
    }

    // A start the system has no descriptor for (its thread's event loop
    // needs one) while another holds room waits and says so, as a start
    // waiting for room does; it starts once descriptors are free again.
    void startWithoutDescriptorWaitsAndSaysSo() {
        RunRoom::SetCapacity({64, 8});
        const auto roomBack = qScopeGuard([] { RunRoom::SetCapacity({}); });
        const TRoomCost cost{4, 1};
        TRoomProbe::WaitsTold = 0;
        std::atomic<bool> firstMayEnd{false};
        std::atomic<int> bodies{0};
        int completions = 0;
        int failed = 0;
        const auto completion = [&](TThreadEx* t) {
            ++completions;
            failed += t->FatalException() ? 1 : 0;
        };
        auto* first = new TRoomProbe([&](TProbe& self) {
            ++bodies;
            while (!firstMayEnd && self.SleepUnlessTerminated(5)) {
            }
        });
        first->OnTerminate = completion;
        first->StartSoon(cost);
        QTRY_COMPARE(bodies.load(), 1);

        // Every descriptor a lowered limit allows is taken.
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        int highest = 0;
        for (const QString& name :
             QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::Files)) {
            highest = std::max(highest, name.toInt());
        }
        rlimit lowered = saved;
        lowered.rlim_cur = static_cast<rlim_t>(highest + 16);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        std::vector<int> fillers;
        for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
             fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
            fillers.push_back(fd);
        }
        auto freeAgain = qScopeGuard([&] {
            for (const int fd : fillers) {
                ::close(fd);
            }
            fillers.clear();
            ::setrlimit(RLIMIT_NOFILE, &saved);
        });
        auto* second = new TRoomProbe([&](TProbe&) { ++bodies; });
        second->OnTerminate = completion;
        second->StartSoon(cost);
        QTRY_COMPARE(TRoomProbe::WaitsTold.load(), 1);
        QCOMPARE(bodies.load(), 1);
        QCOMPARE(completions, 0);

        freeAgain.dismiss();
        for (const int fd : fillers) {
            ::close(fd);
        }
        ::setrlimit(RLIMIT_NOFILE, &saved);
        firstMayEnd = true;
        QTRY_COMPARE(completions, 2);
        QCOMPARE(bodies.load(), 2);
        QCOMPARE(failed, 0);
        QCOMPARE(TRoomProbe::WaitsTold.load(), 1);
        QTRY_COMPARE(RunRoom::Held().Descriptors, 0);
        TWorkerRegistry::StopAndJoinAll();
    }

    // A short service call takes the reserve that runs cannot take: it
    // starts at once while runs wait for room, never behind them.  When the
    // reserve is full the next one waits, says so, and starts as soon as
    // the one before it ends, while the runs still wait for theirs.
    void shortCallsStartWhileRunsWaitForRoom() {
        RunRoom::SetCapacity({4, 1});
        RunRoom::SetCapacity({4, 1, TRoomShare::ShortCalls});
        const auto roomBack = qScopeGuard([] {
            RunRoom::SetCapacity({});
            RunRoom::SetCapacity({0, 0, TRoomShare::ShortCalls});
        });
        const TRoomCost run{4, 1};
        const TRoomCost shortCall{4, 1, TRoomShare::ShortCalls};
        TRoomProbe::WaitsTold = 0;
        std::mutex orderMutex;
        QStringList order;
        const auto started = [&] {
            std::lock_guard lock(orderMutex);
            return order;
        };
        // Names of the workers that may end.
        std::mutex releasedMutex;
        QSet<QString> released;
        const auto release = [&](const QString& aName) {
            std::lock_guard lock(releasedMutex);
            released.insert(aName);
        };
        int completions = 0;
        const auto start = [&](const QString& aName, TRoomCost aCost) {
            auto* worker = new TRoomProbe([&, aName](TProbe& self) {
                {
                    std::lock_guard lock(orderMutex);
                    order.append(aName);
                }
                for (;;) {
                    {
                        std::lock_guard lock(releasedMutex);
                        if (released.contains(aName)) {
                            break;
                        }
                    }
                    if (!self.SleepUnlessTerminated(5)) {
                        break;
                    }
                }
            });
            worker->OnTerminate = [&](TThreadEx* t) {
                QVERIFY(!t->FatalException());
                ++completions;
            };
            worker->StartSoon(aCost);
        };
        start("run 1", run);
        QTRY_COMPARE(started(), QStringList{"run 1"});
        start("run 2", run);
        start("run 3", run);
        QTRY_COMPARE(TRoomProbe::WaitsTold.load(), 2);
        start("call 1", shortCall);
        QTRY_COMPARE(started(), (QStringList{"run 1", "call 1"}));
        start("call 2", shortCall);
        QTRY_COMPARE(TRoomProbe::WaitsTold.load(), 3);
        QCOMPARE(started().size(), 2);
        release("call 1");
        QTRY_COMPARE(started(), (QStringList{"run 1", "call 1", "call 2"}));
        QCOMPARE(RunRoom::Held().Descriptors, 4);
        QCOMPARE(RunRoom::Held(TRoomShare::ShortCalls).Descriptors, 4);
        release("run 1");
        QTRY_COMPARE(started().size(), 4);
        QCOMPARE(started().constLast(), QStringLiteral("run 2"));
        for (const char* name : {"call 2", "run 2", "run 3"}) {
            release(name);
        }
        QTRY_COMPARE(completions, 5);
        QCOMPARE(started().constLast(), QStringLiteral("run 3"));
        QTRY_COMPARE(RunRoom::Held().Descriptors, 0);
        QTRY_COMPARE(RunRoom::Held(TRoomShare::ShortCalls).Descriptors, 0);
        QCOMPARE(RunRoom::Held(TRoomShare::ShortCalls).Threads, 0);
        TWorkerRegistry::StopAndJoinAll();
    }

    // A start waiting for room that is asked to stop ends unstarted through
    // its completion, and takes no room; shutdown ends the waiting ones too.
    void waitingStartsEndUnstartedWhenStopped() {
        RunRoom::SetCapacity({4, 1});
        const TRoomCost cost{4, 1};
        TRoomProbe::WaitsTold = 0;
        std::atomic<bool> firstRuns{false};
        std::atomic<int> bodies{0};
        int completions = 0;
        int stoppedCleanly = 0;
        const auto body = [&](TProbe& self) {
            ++bodies;
            firstRuns = true;
            while (self.SleepUnlessTerminated(60000)) {
            }
        };
        const auto completion = [&](TThreadEx* t) {
            ++completions;
            stoppedCleanly += t->Terminated() && !t->FatalException() ? 1 : 0;
        };
        auto* first = new TRoomProbe(body);
        first->OnTerminate = completion;
        first->StartSoon(cost);
        QTRY_VERIFY(firstRuns.load());
        auto* stopped = new TRoomProbe(body);
        stopped->OnTerminate = completion;
        stopped->StartSoon(cost);
        auto* atShutdown = new TRoomProbe(body);
        atShutdown->OnTerminate = completion;
        atShutdown->StartSoon(cost);
        QTRY_COMPARE(TRoomProbe::WaitsTold.load(), 2);
        stopped->Terminate();
        QTRY_COMPARE(completions, 1);
        QCOMPARE(bodies.load(), 1);
        TWorkerRegistry::StopAndJoinAll();
        QCOMPARE(completions, 3);
        QCOMPARE(bodies.load(), 1);
        QCOMPARE(stoppedCleanly, 3); // the first one by the shutdown
        QCOMPARE(RunRoom::Held().Descriptors, 0);
        RunRoom::SetCapacity({});
    }

    void ownedWorkerFreedBeforeItsCompletion() {
        int completions = 0;
        auto* worker = new TProbe([](TProbe&) {}, false);
        worker->OnTerminate = [&](TThreadEx*) { ++completions; };
        worker->Start();
        worker->WaitFor();
        delete worker;
        QTest::qWait(50);
        QCOMPARE(completions, 0);
    }

    void ownedWorkerStopsOnRequest() {
        std::atomic<bool> ended{false};
        bool completed = false;
        TProbe worker(
            [&](TProbe& self) {
                while (self.SleepUnlessTerminated(60000)) {
                }
                ended = true;
            },
            false);
        worker.OnTerminate = [&](TThreadEx*) { completed = true; };
        worker.Start();
        worker.Terminate();
        worker.WaitFor();
        QVERIFY(ended);
        QVERIFY(worker.Finished());
        QTRY_VERIFY(completed); // still runs its completion, but is not freed
    }
};

int main(int argc, char** argv) {
    if (argc > 1 && QByteArray(argv[1]) == "--start-without-thread-memory") {
        return RunChildWithoutThreadMemory(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestThreadEx test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_ThreadEx.moc"
