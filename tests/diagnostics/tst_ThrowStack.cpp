// The stack a throw records starts at the thrower, also when backtrace() is
// wrapped (sanitizers and profilers wrap it) and the wrapper's frames come first.
#include "uCrashReport.Capture.h"

#include <QtTest>

#include <dlfcn.h>

#include <atomic>
#include <stdexcept>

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

    void startsAtTheThrower() {
        QStringList stacks[3];
        for (int depth = 0; depth < 3; ++depth) {
            wrapperDepth = depth;
            stacks[depth] = ThrowAndRecord();
        }
        wrapperDepth = 0;
        QVERIFY(!stacks[0].isEmpty());
        QCOMPARE(stacks[1], stacks[0]);
        QCOMPARE(stacks[2], stacks[0]);
    }
};

QTEST_GUILESS_MAIN(TestThrowStack)
#include "tst_ThrowStack.moc"
