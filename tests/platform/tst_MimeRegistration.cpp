// The ".qdv" link-list file type: the shared-mime-info package and the
// desktop entry in the user's data folder.

#include "TestSupport.h"
#include "uMimeRegistration.h"
#include "uShared.System.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {

// Reads the whole file as UTF-8, and returns an empty string when it cannot be opened. A file that
// was never written therefore compares as empty rather than failing the test here.
QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Returns the first line that begins with "Exec=", keeping that prefix, or an empty string if
// there is none. This lets the quoting rows compare just that one key.
QString execLine(const QString& desktopEntry) {
    for (const QString& line : desktopEntry.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Exec="))) {
            return line;
        }
    }
    return {};
}

} // namespace

class tst_MimeRegistration : public QObject {
    Q_OBJECT

private slots:
    // The package text is compared whole, so any change to the type name, the comment or the glob
    // must be made here as well.
    void packageNamesTheType() {
        QCOMPARE(
            MimeRegistration::MimePackageText(),
            QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                           "  <mime-type type=\"application/x-kavrin-qdv\">\n"
                           "    <comment>Soubor programu Kavrin File Manager</comment>\n"
                           "    <glob pattern=\"*.qdv\"/>\n"
                           "  </mime-type>\n"
                           "</mime-info>\n"));
    }

    // The program path is written in double quotes and followed by %f, which passes the single
    // file being opened. NoDisplay keeps the entry as a handler only.
    void desktopEntryOpensTheTypeWithTheProgram() {
        QCOMPARE(MimeRegistration::DesktopEntryText(QStringLiteral("/opt/kavrin/kavrin-file-manager")),
                 QStringLiteral("[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name=Kavrin File Manager\n"
                                "Exec=\"/opt/kavrin/kavrin-file-manager\" %f\n"
                                "MimeType=application/x-kavrin-qdv;\n"
                                "Terminal=false\n"
                                "NoDisplay=true\n"));
    }

    void programPathIsQuotedForTheExecKey_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exec");
        QTest::newRow("blank") << "/opt/My Apps/kfm"
                               << "Exec=\"/opt/My Apps/kfm\" %f";
        QTest::newRow("quote and backtick") << "/opt/a\"b`c/kfm"
                                            << "Exec=\"/opt/a\\\\\"b\\\\`c/kfm\" %f";
        QTest::newRow("dollar") << "/opt/$HOME/kfm"
                                << "Exec=\"/opt/\\\\$HOME/kfm\" %f";
        QTest::newRow("backslash") << "/opt/a\\b/kfm"
                                   << "Exec=\"/opt/a\\\\\\\\b/kfm\" %f";
        QTest::newRow("percent") << "/opt/100%f/kfm"
                                 << "Exec=\"/opt/100%%f/kfm\" %f";
    }
    void programPathIsQuotedForTheExecKey() {
        QFETCH(QString, path);
        QFETCH(QString, exec);
        QCOMPARE(execLine(MimeRegistration::DesktopEntryText(path)), exec);
    }

    void pathWithALineBreakGetsNoEntry() {
        // A line break in the path would end the Exec line and start a new key of its own, so no
        // entry text is produced at all.
        QVERIFY(MimeRegistration::DesktopEntryText(QStringLiteral("/opt/a\nExec=evil")).isEmpty());
    }

    void filesAreWrittenOnlyWhenTheyDiffer() {
        TTestHome home;
        const QString data = home.Path() + QStringLiteral("/data");
        const QString program = QStringLiteral("/opt/kavrin/kavrin-file-manager");
        // The first call writes both files and reports true. The second call, with the same
        // program, finds nothing that differs and reports false.
        QVERIFY(MimeRegistration::WriteLinkListType(program, data));
        QCOMPARE(readText(MimeRegistration::MimePackagePath(data)), MimeRegistration::MimePackageText());
        QCOMPARE(readText(MimeRegistration::DesktopEntryPath(data)),
                 MimeRegistration::DesktopEntryText(program));
        QVERIFY(!MimeRegistration::WriteLinkListType(program, data));
        // The program moved: only the desktop entry changes.
        QVERIFY(MimeRegistration::WriteLinkListType(QStringLiteral("/usr/bin/kavrin-file-manager"), data));
        QCOMPARE(readText(MimeRegistration::MimePackagePath(data)), MimeRegistration::MimePackageText());
    }

    void registrationTellsTheDesktop() {
        // Skips the test, rather than failing it, where the database tool is missing.
        if (QStandardPaths::findExecutable(QStringLiteral("update-mime-database")).isEmpty()) {
            QSKIP("update-mime-database (shared-mime-info) is not installed");
        }
        TTestHome home;
        const QString data = home.Path() + QStringLiteral("/data");
        // Registration uses the running executable's own path. The test expects both files under
        // home.Path() + "/data".
        s_RegisterFileAssociation();
        QCOMPARE(readText(MimeRegistration::DesktopEntryPath(data)),
                 MimeRegistration::DesktopEntryText(QCoreApplication::applicationFilePath()));
        // The database built from our package maps the extension to the type.
        const QString globs = data + QStringLiteral("/mime/globs2");
        // The database may be rebuilt after the call has returned, so the test polls globs2 for up
        // to 20 s instead of reading it once.
        QTRY_VERIFY_WITH_TIMEOUT(readText(globs).contains(QStringLiteral("application/x-kavrin-qdv:*.qdv")),
                                 20000);
    }
};

QTEST_GUILESS_MAIN(tst_MimeRegistration)
#include "tst_MimeRegistration.moc"
