/*
 * Puts a shell script named xdg-open in a temporary folder at the front of PATH. Each run of the
 * script appends its arguments, one per line, to opened.txt in that folder, which Opened reads
 * back and Clear deletes. The destructor restores the PATH saved at construction. AnyRunning scans
 * /proc for live children of this process named xdg-open.
 */
#include "TestOpener.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

TFakeOpener::TFakeOpener() : FOldPath(qgetenv("PATH")) {
    const QString record = FDir.filePath(QStringLiteral("opened.txt"));
    QFile script(FDir.filePath(QStringLiteral("xdg-open")));
    if (script.open(QIODevice::WriteOnly)) {
        // printf repeats its format once per argument, so each argument gets its own line, and >>
        // lets successive runs add to the one record.
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"%1\"\n").arg(record).toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    qputenv("PATH", FDir.path().toUtf8() + ':' + FOldPath);
}

TFakeOpener::~TFakeOpener() {
    qputenv("PATH", FOldPath);
}

QStringList TFakeOpener::Opened() const {
    QFile record(FDir.filePath(QStringLiteral("opened.txt")));
    if (!record.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(record.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList TFakeOpener::OpenedInAnyOrder() const {
    QStringList opened = Opened();
    opened.sort();
    return opened;
}

bool TFakeOpener::AnyRunning() const {
    const QByteArray parent = QByteArray::number(QCoreApplication::applicationPid());
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& process : processes) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(process));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "pid (name) state ppid ...": the name may hold blanks.
        const QByteArray line = stat.readAll();
        // The name lies between the first '(' and the last ')'. Splitting what follows ") " gives
        // rest[0] as the state and rest[1] as the parent pid, and zombies (state Z) count as
        // ended.
        const qsizetype nameStart = line.indexOf('(') + 1;
        const qsizetype nameEnd = line.lastIndexOf(')');
        const QList<QByteArray> rest = line.mid(nameEnd + 2).split(' ');
        const QByteArray name = line.mid(nameStart, nameEnd - nameStart);
        if (rest.size() > 1 && rest[1] == parent && rest[0] != "Z" && name == "xdg-open") {
            return true;
        }
    }
    return false;
}

void TFakeOpener::Clear() {
    QFile::remove(FDir.filePath(QStringLiteral("opened.txt")));
}
