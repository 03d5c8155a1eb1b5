/*
 * Writes the per-user files that register the ".qdv" link-list type: a shared-mime-info package
 * and a desktop entry whose Exec line starts this program. WriteLinkListType builds both texts and
 * passes each to writeWhenDifferent, which skips empty texts and unchanged files and replaces the
 * others through QSaveFile. NotifyDesktop then starts the two cache tools on the folders the files
 * went into, detached and without waiting.
 */
#include "uMimeRegistration.h"

#include "uEventDispatcher.h"
#include "uProcessSpawn.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace {

// A desktop entry's Exec argument: double-quoted with the characters the
// quoting rules name escaped, "%" doubled (field codes), and then the
// backslashes doubled once more (string escapes are undone first on reading).
QString quotedExecArgument(const QString& argument) {
    // Example: "/opt/a b/x$%" becomes "/opt/a b/x\$%%" here, then after the quotes are added and
    // backslashes doubled, "\"/opt/a b/x\\$%%\"".
    QString quoted;
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        } else if (c == QLatin1Char('%')) {
            quoted += QLatin1Char('%');
        }
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    return quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

// A newline or other control character would break the single-line key=value form of the desktop
// entry, so such paths are refused.
bool hasControlCharacter(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

bool writeWhenDifferent(const QString& path, const QString& text) {
    // An empty text is how DesktopEntryText refuses a path; nothing is written then.
    if (text.isEmpty()) {
        return false;
    }
    const QByteArray content = text.toUtf8();
    QFile current(path);
    // An identical file is left alone, so its modification time stays and the caller sees no
    // change to announce.
    if (current.open(QIODevice::ReadOnly) && current.readAll() == content) {
        return false;
    }
    // The read handle is closed before QSaveFile replaces the same path.
    current.close();
    if (!QDir().mkpath(QFileInfo(path).path())) {
        return false;
    }
    // QSaveFile writes a temporary file and renames it on commit, so a reader never meets a
    // half-written file; without commit the old file stays.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        return false;
    }
    return file.commit();
}

} // namespace

namespace MimeRegistration {

QString MimePackagePath(const QString& dataFolder) {
    return dataFolder + QStringLiteral("/mime/packages/kavrin-file-manager.xml");
}

QString DesktopEntryPath(const QString& dataFolder) {
    return dataFolder + QStringLiteral("/applications/kavrin-file-manager-qdv.desktop");
}

QString MimePackageText() {
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                          "  <mime-type type=\"%1\">\n"
                          "    <comment>Soubor programu Kavrin File Manager</comment>\n"
                          "    <glob pattern=\"*.qdv\"/>\n"
                          "  </mime-type>\n"
                          "</mime-info>\n")
        .arg(QLatin1String(LinkListMimeType));
}

QString DesktopEntryText(const QString& programPath) {
    if (programPath.isEmpty() || hasControlCharacter(programPath)) {
        return {};
    }
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Kavrin File Manager\n"
                          "Exec=%1 %f\n"
                          "MimeType=%2;\n"
                          "Terminal=false\n"
                          "NoDisplay=true\n")
        .arg(quotedExecArgument(programPath), QLatin1String(LinkListMimeType));
}

bool WriteLinkListType(const QString& programPath, const QString& dataFolder) {
    // Both writes are done before the results are combined, so a failed or unchanged package never
    // keeps the desktop entry from being written.
    const bool packageWritten = writeWhenDifferent(MimePackagePath(dataFolder), MimePackageText());
    const bool entryWritten = writeWhenDifferent(DesktopEntryPath(dataFolder), DesktopEntryText(programPath));
    return packageWritten || entryWritten;
}

void NotifyDesktop(const QString& dataFolder) {
    const QProcessEnvironment environment = EnvironmentForChildProcesses();
    ProcessSpawn::StartDetached(QStringLiteral("update-mime-database"),
                                {dataFolder + QStringLiteral("/mime")}, environment);
    ProcessSpawn::StartDetached(QStringLiteral("update-desktop-database"),
                                {dataFolder + QStringLiteral("/applications")}, environment);
}

} // namespace MimeRegistration
