#include "uShared.ProgramFile.h"

#include "uSettings.h"
#include "uShared.System.h"

#include <QFileInfo>
#include <QMimeDatabase>

#include <algorithm>

bool s_IsProgramFile(const QString& aPath) {
    // Types the desktop may run rather than show: programs of this system
    // and of others, scripts, launchers and installer packages.
    static const QStringList programTypes{
        QStringLiteral("application/x-executable"),
        QStringLiteral("application/x-pie-executable"),
        QStringLiteral("application/x-sharedlib"),
        QStringLiteral("application/x-shellscript"),
        QStringLiteral("application/x-desktop"),
        QStringLiteral("application/x-ms-dos-executable"),
        QStringLiteral("application/x-msdownload"),
        QStringLiteral("application/vnd.microsoft.portable-executable"),
        QStringLiteral("application/x-msi"),
        QStringLiteral("application/x-bat"),
        QStringLiteral("application/x-ms-shortcut"),
        QStringLiteral("application/x-java-archive"),
        QStringLiteral("application/vnd.debian.binary-package"),
        QStringLiteral("application/x-rpm"),
        QStringLiteral("application/vnd.appimage"),
        QStringLiteral("application/vnd.flatpak"),
        QStringLiteral("application/x-apple-diskimage"),
    };
    if (aPath.isEmpty()) {
        return false;
    }
    const QMimeType type = QMimeDatabase().mimeTypeForFile(aPath, QMimeDatabase::MatchDefault);
    return std::any_of(programTypes.cbegin(), programTypes.cend(),
                       [&](const QString& program) { return type.inherits(program); }) ||
           s_IsExecutableExt(QLatin1Char('.') + QFileInfo(aPath).suffix());
}

QString s_OpenProgramQuestion(const QString& aPath) {
    if (!s_IsProgramFile(aPath)) {
        return {};
    }
    const QString suffix = QFileInfo(aPath).suffix();
    const QString kind = suffix.isEmpty()
                             ? QMimeDatabase().mimeTypeForFile(aPath, QMimeDatabase::MatchDefault).name()
                             : QLatin1Char('.') + suffix.toUpper();
    return s_LangText(261) + QLatin1Char(' ') + kind + QLatin1Char(' ') + s_LangText(262) +
           QLatin1Char('\r') + s_LangText(263) + QLatin1Char('\r') + s_LangText(264) + QLatin1Char('\r') +
           s_LangText(265);
}
