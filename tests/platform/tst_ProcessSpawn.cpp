#include "uProcessSpawn.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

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
};

QTEST_GUILESS_MAIN(TestProcessSpawn)
#include "tst_ProcessSpawn.moc"
