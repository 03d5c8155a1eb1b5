#include "uProcessSpawn.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A script that writes its arguments (one per line) and the variable SEEN
// to "<dir>/out.txt", whole or not at all.
QString WriteRecorder(const QTemporaryDir& aDir) {
    const QString path = aDir.filePath(QStringLiteral("recorder"));
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly)) {
        return {};
    }
    script.write(QStringLiteral("#!/bin/sh\n"
                                "out=\"%1\"\n"
                                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.part\"\n"
                                "printf 'SEEN=%s\\n' \"${SEEN-unset}\" >> \"$out.part\"\n"
                                "mv \"$out.part\" \"$out\"\n")
                     .arg(aDir.filePath(QStringLiteral("out.txt")))
                     .toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The state letter of a process ("Z" for one ended and not reaped), empty
// once it is gone.
QByteArray StateOf(qint64 aPid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(aPid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray line = stat.readAll();
    const qsizetype end = line.lastIndexOf(')');
    return end < 0 ? QByteArray() : line.mid(end + 2, 1);
}

// The descriptors a process has open, by number.
QSet<int> OpenDescriptorsOf(qint64 aPid) {
    QSet<int> numbers;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(aPid));
    for (const QString& name : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        numbers.insert(name.toInt());
    }
    return numbers;
}

QByteArray CommandLineOf(qint64 aPid) {
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(aPid));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestProcessSpawn : public QObject {
    Q_OBJECT

private slots:
    // Arguments go over as they are (no shell reads them), the environment
    // given is the child's whole environment, and the ended child is reaped.
    void startsWithArgumentsAndEnvironmentAndReaps() {
        QTemporaryDir dir;
        const QString recorder = WriteRecorder(dir);
        QVERIFY(!recorder.isEmpty());
        const QStringList arguments = {QStringLiteral("two words"), QStringLiteral("$HOME; echo x"),
                                       QStringLiteral("--option"), QStringLiteral("žluťoučký"), QString()};
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("SEEN"), QStringLiteral("yes"));
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        qint64 pid = 0;
        QVERIFY(ProcessSpawn::StartDetached(recorder, arguments, environment, &pid));
        QVERIFY(pid > 0);
        const QString out = dir.filePath(QStringLiteral("out.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 10000);
        QFile seen(out);
        QVERIFY(seen.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(seen.readAll()), arguments.join(QLatin1Char('\n')) + "\nSEEN=yes\n");
        QTRY_COMPARE_WITH_TIMEOUT(StateOf(pid), QByteArray(), 10000);
    }

    void programAlongPathAndMissingOnes() {
        QTemporaryDir dir;
        const QString recorder = WriteRecorder(dir);
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", dir.path().toUtf8() + ':' + oldPath);
        const bool byName =
            ProcessSpawn::StartDetached(QStringLiteral("recorder"), {QStringLiteral("found")}, {});
        const bool missing = ProcessSpawn::StartDetached(QStringLiteral("kavrin-no-such-program"), {}, {});
        qputenv("PATH", oldPath);
        QVERIFY(byName);
        QVERIFY(!missing);
        QVERIFY(!ProcessSpawn::StartDetached(dir.filePath(QStringLiteral("missing")), {}, {}));
        QVERIFY(!ProcessSpawn::StartDetached(QString(), {}, {}));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(QStringLiteral("out.txt"))), 10000);
    }

    // Descriptors of ours without close-on-exec (a socket pair as the HTTP
    // library's wake-up pairs are, an open file, one numbered high) stay
    // ours: the child has standard input, output and error, nothing else.
    void childGetsOnlyTheStandardDescriptors() {
        int pair[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        const int file = ::open("/proc/self/status", O_RDONLY);
        QVERIFY(file >= 0);
        const int high = ::fcntl(pair[0], F_DUPFD, 200);
        QVERIFY(high >= 200);
        const auto closeOurs = qScopeGuard([&] {
            for (const int fd : {pair[0], pair[1], file, high}) {
                ::close(fd);
            }
        });
        QSet<int> standard;
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            if (::fcntl(fd, F_GETFD) >= 0) {
                standard.insert(fd);
            }
        }
        qint64 pid = 0;
        QVERIFY(ProcessSpawn::StartDetached(QStringLiteral("/bin/sh"),
                                            {QStringLiteral("-c"), QStringLiteral("exec sleep 60")},
                                            QProcessEnvironment::systemEnvironment(), &pid));
        const auto endChild = qScopeGuard([pid] { ::kill(static_cast<pid_t>(pid), SIGKILL); });
        // The shell has become the program, which holds no file of its own.
        QTRY_VERIFY_WITH_TIMEOUT(CommandLineOf(pid).startsWith("sleep"), 10000);
        QCOMPARE(OpenDescriptorsOf(pid), standard);
    }
};

QTEST_GUILESS_MAIN(TestProcessSpawn)
#include "tst_ProcessSpawn.moc"
