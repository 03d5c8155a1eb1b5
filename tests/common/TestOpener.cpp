#include "TestOpener.h"

#include <QFile>

TFakeOpener::TFakeOpener() : FOldPath(qgetenv("PATH")) {
    const QString record = FDir.filePath(QStringLiteral("opened.txt"));
    QFile script(FDir.filePath(QStringLiteral("xdg-open")));
    if (script.open(QIODevice::WriteOnly)) {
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

void TFakeOpener::Clear() {
    QFile::remove(FDir.filePath(QStringLiteral("opened.txt")));
}
