#include "uShared.ProgramFile.h"

#include "uSettings.h"
#include "uShared.LocalPath.h"
#include "uShared.System.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The file's type by its name and content.  Qt's file classes cannot reach a
// name with an escaped byte, so its content is read through the path's bytes:
// a renamed program under such a name is still one.
QMimeType FileType(const QString& aPath) {
    const QMimeDatabase types;
    if (!s_HasEscapedBytes(aPath)) {
        return types.mimeTypeForFile(aPath, QMimeDatabase::MatchDefault);
    }
    QFile content;
    const int fd = ::open(s_LocalPathBytes(aPath).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 || !content.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0) {
            ::close(fd);
        }
        return types.mimeTypeForFile(aPath, QMimeDatabase::MatchExtension);
    }
    return types.mimeTypeForFileNameAndData(QFileInfo(aPath).fileName(), &content);
}

} // namespace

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
    const QMimeType type = FileType(aPath);
    return std::any_of(programTypes.cbegin(), programTypes.cend(),
                       [&](const QString& program) { return type.inherits(program); }) ||
           s_IsExecutableExt(QLatin1Char('.') + QFileInfo(aPath).suffix());
}

QString s_OpenProgramQuestion(const QString& aPath) {
    if (!s_IsProgramFile(aPath)) {
        return {};
    }
    const QString suffix = QFileInfo(aPath).suffix();
    const QString kind = suffix.isEmpty() ? FileType(aPath).name() : QLatin1Char('.') + suffix.toUpper();
    return s_LangText(261) + QLatin1Char(' ') + kind + QLatin1Char(' ') + s_LangText(262) +
           QLatin1Char('\r') + s_LangText(263) + QLatin1Char('\r') + s_LangText(264) + QLatin1Char('\r') +
           s_LangText(265);
}
