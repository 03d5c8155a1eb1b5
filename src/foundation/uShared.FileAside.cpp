// Copies of files that could not be read whole.
#include "uShared.FileAside.h"

#include <QDateTime>
#include <QFile>

QString s_KeepFileAside(const QString& aPath) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 1; n <= 100; ++n) {
        const QString name =
            aPath + QStringLiteral(".bad-") + stamp + (n > 1 ? QStringLiteral("-%1").arg(n) : QString());
        // QFile::copy never overwrites: a taken name moves on to the next.
        if (QFile::copy(aPath, name)) {
            return name;
        }
    }
    return QString();
}
