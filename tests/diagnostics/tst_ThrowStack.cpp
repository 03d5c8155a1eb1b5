// The stacks of a report start at the right frame (the thrower, the caller,
// the interrupted code of a sampled thread), also when backtrace() is wrapped
// (sanitizers and profilers wrap it) and the wrapper's frames come first.
#include "uCrashReport.Capture.h"
#include "uThreadSanitizer.h"

#include <QtTest>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

using TBacktrace = int (*)(void**, int);
std::atomic<int> wrapperDepth{0};

[[gnu::noinline]] int WrappedBacktrace(TBacktrace aReal, void** aBuffer, int aSize, int aDepth) {
    const int count =
        aDepth > 0 ? WrappedBacktrace(aReal, aBuffer, aSize, aDepth - 1) : aReal(aBuffer, aSize);
    asm volatile("" ::: "memory"); // keeps each level a frame of its own
    return count;
}

[[gnu::noinline]] QStringList ThrowAndRecord() {
    try {
        throw std::runtime_error("recorded");
    } catch (const std::exception&) {
        return LastThrowCallStack();
    }
}

[[gnu::noinline]] QStringList StackHere() {
    QStringList stack = CurrentCallStack();
    asm volatile("" ::: "memory"); // no tail call: this frame stays on the stack
    return stack;
}

// Stacks taken with a backtrace() wrapped by 0, 1 and 2 frames of its own.
template <typename TTake> void CompareUnderWrappers(TTake aTake) {
    QStringList stacks[3];
    for (int depth = 0; depth < 3; ++depth) {
        wrapperDepth = depth;
        stacks[depth] = aTake();
    }
    wrapperDepth = 0;
    QVERIFY(!stacks[0].isEmpty());
    QCOMPARE(stacks[1], stacks[0]);
    QCOMPARE(stacks[2], stacks[0]);
}

char ThreadState(qint64 aThreadID) {
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(aThreadID));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray text = stat.readAll();
    const qsizetype end = text.lastIndexOf(')'); // the name may hold spaces
    return end >= 0 && end + 2 < text.size() ? text.at(end + 2) : 0;
}

} // namespace

// This program's backtrace() is a wrapper with a chosen number of frames of its own.
extern "C" int backtrace(void** aBuffer, int aSize) {
    static const auto real = reinterpret_cast<TBacktrace>(dlsym(RTLD_NEXT, "backtrace"));
    return WrappedBacktrace(real, aBuffer, aSize, wrapperDepth.load());
}

class TestThrowStack : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { InitCrashReporter(); }
    void cleanupTestCase() { DoneCrashReporter(); }

    void startsAtTheThrower() { CompareUnderWrappers(ThrowAndRecord); }

    void currentStackStartsAtTheCaller() { CompareUnderWrappers(StackHere); }

    // A thread asleep in read() is sampled where it sleeps, without the
    // frames of the sampling handler.
    void sampledStackStartsAtTheInterruptedFrame() {
#ifdef KAVRIN_THREAD_SANITIZER
        QSKIP("The thread sanitizer holds a signal back and runs its handler from its own runtime, not over "
              "the interrupted frame");
#endif
        int pipeFds[2];
        QCOMPARE(::pipe(pipeFds), 0);
        std::atomic<qint64> sleeperID{0};
        std::thread sleeper([&] {
            sleeperID = CurrentThreadID();
            char byte;
            [[maybe_unused]] const auto got = ::read(pipeFds[0], &byte, 1);
        });
        QTRY_VERIFY(sleeperID != 0 && ThreadState(sleeperID) == 'S');
        CompareUnderWrappers([&] { return ThreadCallStack(sleeperID); });
        QVERIFY(::write(pipeFds[1], "x", 1) == 1);
        sleeper.join();
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
    }
};

QTEST_GUILESS_MAIN(TestThrowStack)
#include "tst_ThrowStack.moc"
