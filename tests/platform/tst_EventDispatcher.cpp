/*
 * Tests UseQtDispatcherInNewThreads. Threads started after the call get Qt's own UNIX event
 * dispatcher, and the main thread keeps the dispatcher it already had. The QT_NO_GLIB switch stays
 * in this process but is absent from programs the desktop opener starts. A fake xdg-open, placed
 * first on PATH, records what the child saw.
 */
#include "uDesktopOpen.h"
#include "uEventDispatcher.h"

#include <QAbstractEventDispatcher>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <mutex>

namespace {

// Gives an empty name when the thread has no dispatcher.
QByteArray DispatcherOf(QThread* thread) {
    return thread->eventDispatcher() ? QByteArray(thread->eventDispatcher()->metaObject()->className())
                                     : QByteArray();
}

// Starts a thread, has it report the class name of its own dispatcher, and returns that name after
// the thread ends.
QByteArray DispatcherOfANewThread() {
    // Handed over under a lock of ours: the thread sanitizer cannot see the
    // one inside QThread::wait.
    std::mutex handOver;
    QByteArray name;
    // The lambda runs inside the new thread, so it reads the dispatcher that thread was given.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        const QByteArray own = DispatcherOf(QThread::currentThread());
        const std::lock_guard lock(handOver);
        name = own;
    }));
    thread->start();
    // Joins before the result is read; the extra lock only makes the hand-over visible to the
    // sanitizer.
    thread->wait();
    const std::lock_guard lock(handOver);
    return name;
}

} // namespace

class TestEventDispatcher : public QObject {
    Q_OBJECT

private slots:
    void newThreadsRunQtsOwnDispatcher() {
        // Starts without the variable so the new thread's dispatcher can only come from the call
        // below.
        qunsetenv("QT_NO_GLIB");
        const QByteArray mainBefore = DispatcherOf(QThread::currentThread());
        UseQtDispatcherInNewThreads();
        QCOMPARE(DispatcherOfANewThread(), QByteArray("QEventDispatcherUNIX"));
        // The main thread's dispatcher already exists, so the call must not change it.
        QCOMPARE(DispatcherOf(QThread::currentThread()), mainBefore);
    }

    // The switch is the program's own: what the desktop opens for the user
    // runs with the user's environment.
    void childrenDoNotInheritTheSwitch() {
        UseQtDispatcherInNewThreads();
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("env.txt"));
        QFile script(dir.filePath(QStringLiteral("xdg-open")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script writes the value of QT_NO_GLIB, or "unset", to a .part file and renames it,
        // so the record file never appears half written.
        script.write(
            QStringLiteral("#!/bin/sh\necho \"${QT_NO_GLIB-unset}\" > \"%1.part\" && mv \"%1.part\" \"%1\"\n")
                .arg(record)
                .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", dir.path().toUtf8() + ':' + oldPath);
        const bool started = DesktopOpen::OpenUrl(QUrl(QStringLiteral("https://kavrin.cz/")));
        // PATH is restored right after the launch; the child has already been started with the
        // modified PATH.
        qputenv("PATH", oldPath);
        QVERIFY(started);
        // The opener runs asynchronously, so the test polls for up to ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
        QFile seen(record);
        QVERIFY(seen.open(QIODevice::ReadOnly));
        QCOMPARE(seen.readAll().trimmed(), QByteArray("unset"));
        // The switch is still set in the test process itself.
        QVERIFY(qEnvironmentVariableIsSet("QT_NO_GLIB"));
    }
};

QTEST_GUILESS_MAIN(TestEventDispatcher)
#include "tst_EventDispatcher.moc"
