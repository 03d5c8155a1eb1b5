/*
 * Checks how the settings read, clamp and write back the user file "setup.ini", and how a
 * "test.ini" in the program folder switches on test parameters. A single table lists section, key,
 * stored text and expected value for many keys; keys_data turns each table index into a data row,
 * and keys writes that one key into a fresh file and reads it back through a lambda. loadFrom is
 * the shared helper: it drops the settings singleton, deletes the user folder, writes the given
 * text and builds new settings, so each check sees only its own file. The program start folder is
 * pointed at a temporary folder before any settings exist, so the search for "test.ini" never
 * reaches a real install.
 */
#include "TestSupport.h"
#include "uSettings.Folders.h"
#include "uSettings.Language.h"
#include "uSettings.Params.h"
#include "uSettings.h"

#include <QtTest>

#include <functional>

namespace {

using TRead = std::function<QVariant(TSettings&)>;

// One key of "setup.ini": what a file holds (none: the key is missing) and
// what the settings read from it.
struct TKeyRow {
    // Row name as QtTest shows it; it must be unique in the table.
    const char* Tag;
    const char* Section;
    const char* Key;
    // Text written after "key="; nullptr leaves the key out of the file, while an empty string
    // writes the key with no value.
    const char* Stored;
    // Compared by its string form, so an int, uint or bool result only has to print the same as
    // this value.
    QVariant Expected;
    // Pulls the value under test out of freshly loaded settings.
    TRead Read;
};

// Wraps a bool getter's result, so the lambdas that read flags return a QVariant like every other
// row.
QVariant flag(bool value) {
    return value;
}

// The table is built once on first use and then kept, so keys_data and keys index the same rows in
// the same order. The autoSettings lambda is copied into each down_auto row and reaches the
// automatic download settings from the given object.
const std::vector<TKeyRow>& keyRows() {
    // clang-format off
    auto autoSettings = [](TSettings& s) { return s.DownloadAutoSettings(); };
    // Missing keys give defaults, and out-of-range numbers are either moved to a limit or thrown
    // back to the default. memory_buffer: 0 or -1 becomes 102400, 4294967295 becomes 52428800, and
    // "lots" gives the default 1000000. multiplydownloads: 25 becomes 10. Enumerations past their
    // last value fall back to the default (upinitaccess 3, httpimpl 2, DownloadConflictAction 5 or
    // -1, finish 7, mode 2). down_auto refresh keeps 60000 but gives 120 for 30 or 60001. filters
    // keeps 63 but gives 1 for 64 or -1. A blank language gives "cestina.lng", an empty
    // tracking_id stays empty, and style and color ignore the stored 0.
    static const std::vector<TKeyRow> rows = {
        {"autocheckupdate", "settings", "autocheckupdate", nullptr, true, [](TSettings& s) { return flag(s.AutoCheckUpdate()); }},
        {"autobuffer", "settings", "autobuffer", nullptr, true, [](TSettings& s) { return flag(s.BufferAuto()); }},
        {"memory_buffer", "settings", "memory_buffer", nullptr, 1000000, [](TSettings& s) { return QVariant(int(s.BufferSize())); }},
        {"memory_buffer 0 raised", "settings", "memory_buffer", "0", 102400, [](TSettings& s) { return QVariant(int(s.BufferSize())); }},
        {"memory_buffer negative raised", "settings", "memory_buffer", "-1", 102400, [](TSettings& s) { return QVariant(int(s.BufferSize())); }},
        {"memory_buffer huge lowered", "settings", "memory_buffer", "4294967295", 52428800, [](TSettings& s) { return QVariant(int(s.BufferSize())); }},
        {"memory_buffer not a number", "settings", "memory_buffer", "lots", 1000000, [](TSettings& s) { return QVariant(int(s.BufferSize())); }},
        {"confirmend", "settings", "confirmend", nullptr, true, [](TSettings& s) { return flag(s.ConfirmEnd()); }},
        {"confirmfileremove", "settings", "confirmfileremove", nullptr, true, [](TSettings& s) { return flag(s.ConfirmFileRemove()); }},
        {"downhttp_buffer", "settings", "downhttp_buffer", nullptr, 1024, [](TSettings& s) { return QVariant(s.downHTTPBuffer()); }},
        {"downhttp_buffer 0 raised", "settings", "downhttp_buffer", "0", 1024, [](TSettings& s) { return QVariant(s.downHTTPBuffer()); }},
        {"downhttp_buffer larger", "settings", "downhttp_buffer", "65536", 65536, [](TSettings& s) { return QVariant(s.downHTTPBuffer()); }},
        {"downhttp_timeout", "settings", "downhttp_timeout", nullptr, 10000, [](TSettings& s) { return QVariant(s.downHTTP_Timeout()); }},
        {"downhttp_timeout 0 raised", "settings", "downhttp_timeout", "0", 1000, [](TSettings& s) { return QVariant(s.downHTTP_Timeout()); }},
        {"expertterminal", "settings", "expertterminal", nullptr, false, [](TSettings& s) { return flag(s.ExpertTerminal()); }},
        {"language", "settings", "language", nullptr, "cestina.lng", [](TSettings& s) { return QVariant(s.Language()->LanguageFile()); }},
        {"language blank", "settings", "language", "   ", "cestina.lng", [](TSettings& s) { return QVariant(s.Language()->LanguageFile()); }},
        {"language set", "settings", "language", "english.lng", "english.lng", [](TSettings& s) { return QVariant(s.Language()->LanguageFile()); }},
        {"logtransfererrors2", "settings", "logtransfererrors2", nullptr, false, [](TSettings& s) { return flag(s.LogTransferErrors()); }},
        {"onlyoneinstance", "settings", "onlyoneinstance", nullptr, true, [](TSettings& s) { return flag(s.OnlyOneInstance()); }},
        {"hideappfromtaskbar", "settings", "hideappfromtaskbar", nullptr, false, [](TSettings& s) { return flag(s.HideAppFromTaskbar()); }},
        {"rarfilesdelete", "settings", "rarfilesdelete", nullptr, false, [](TSettings& s) { return flag(s.RARDelTempDir()); }},
        {"rarimgprev", "settings", "rarimgprev", nullptr, true, [](TSettings& s) { return flag(s.RARShowImgPrev()); }},
        {"removefinisheduploads", "settings", "removefinisheduploads", nullptr, false, [](TSettings& s) { return flag(s.RemoveFinishedUploads()); }},
        {"removefinisheddownloads", "settings", "removefinisheddownloads", nullptr, false, [](TSettings& s) { return flag(s.RemoveFinishedDownloads()); }},
        {"runcounter", "settings", "runcounter", nullptr, 0, [](TSettings& s) { return QVariant(s.RunCounter()); }},
        {"download_attempts", "settings", "download_attempts", nullptr, 10, [](TSettings& s) { return QVariant(s.SegmentAttempts()); }},
        {"download_attempts 0 raised", "settings", "download_attempts", "0", 1, [](TSettings& s) { return QVariant(s.SegmentAttempts()); }},
        {"showbuttoncaptions", "settings", "showbuttoncaptions", nullptr, true, [](TSettings& s) { return flag(s.ShowButtonCaptions()); }},
        {"showgridinlists", "settings", "showgridinlists", nullptr, false, [](TSettings& s) { return flag(s.ShowGridInLists()); }},
        {"showalerts", "settings", "showalerts", nullptr, true, [](TSettings& s) { return flag(s.ShowAlerts()); }},
        {"uphttp_timeout", "settings", "uphttp_timeout", nullptr, 30000, [](TSettings& s) { return QVariant(s.upHTTP_Timeout()); }},
        {"uphttp_timeout negative raised", "settings", "uphttp_timeout", "-5", 1000, [](TSettings& s) { return QVariant(s.upHTTP_Timeout()); }},
        {"uphttp_buffer", "settings", "uphttp_buffer", nullptr, 1024, [](TSettings& s) { return QVariant(s.upHTTPBuffer()); }},
        {"uphttp_buffer negative raised", "settings", "uphttp_buffer", "-1", 1024, [](TSettings& s) { return QVariant(s.upHTTPBuffer()); }},
        {"uploadattempts", "settings", "uploadattempts", nullptr, 1, [](TSettings& s) { return QVariant(s.UploadAttempts()); }},
        {"uploadattempts 0 raised", "settings", "uploadattempts", "0", 1, [](TSettings& s) { return QVariant(s.UploadAttempts()); }},
        {"upinitaccess", "settings", "upinitaccess", nullptr, 0, [](TSettings& s) { return QVariant(int(s.UploadDefaultVisibility())); }},
        {"upinitaccess 2", "settings", "upinitaccess", "2", 2, [](TSettings& s) { return QVariant(int(s.UploadDefaultVisibility())); }},
        {"upinitaccess 3", "settings", "upinitaccess", "3", 0, [](TSettings& s) { return QVariant(int(s.UploadDefaultVisibility())); }},
        {"httpimpl", "settings", "httpimpl", nullptr, 0, [](TSettings& s) { return QVariant(int(s.HTTPClientImplementation())); }},
        {"httpimpl 1", "settings", "httpimpl", "1", 1, [](TSettings& s) { return QVariant(int(s.HTTPClientImplementation())); }},
        {"httpimpl 2", "settings", "httpimpl", "2", 0, [](TSettings& s) { return QVariant(int(s.HTTPClientImplementation())); }},
        {"DownloadConflictAction", "settings", "DownloadConflictAction", nullptr, 0, [](TSettings& s) { return QVariant(s.DownloadConflictAction()); }},
        {"DownloadConflictAction 4", "settings", "DownloadConflictAction", "4", 4, [](TSettings& s) { return QVariant(s.DownloadConflictAction()); }},
        {"DownloadConflictAction 5", "settings", "DownloadConflictAction", "5", 0, [](TSettings& s) { return QVariant(s.DownloadConflictAction()); }},
        {"DownloadConflictAction -1", "settings", "DownloadConflictAction", "-1", 0, [](TSettings& s) { return QVariant(s.DownloadConflictAction()); }},
        {"ansicodepage", "settings", "ansicodepage", nullptr, "", [](TSettings& s) { return QVariant(s.AnsiCodePage()); }},
        {"ansicodepage set", "settings", "ansicodepage", "iso-8859-2", "iso-8859-2", [](TSettings& s) { return QVariant(s.AnsiCodePage()); }},
        {"last_dir", "settings", "last_dir", nullptr, "", [](TSettings& s) { return QVariant(s.Folders()->LastImportLinksDir()); }},
        {"multiplydownloads", "settings", "multiplydownloads", nullptr, 1, [](TSettings& s) { return QVariant(s.MultiplyDownloads()); }},
        {"multiplydownloads 25", "settings", "multiplydownloads", "25", 10, [](TSettings& s) { return QVariant(s.MultiplyDownloads()); }},
        {"multiplydownloads 0 raised", "settings", "multiplydownloads", "0", 1, [](TSettings& s) { return QVariant(s.MultiplyDownloads()); }},
        {"down_error active", "down_error", "active", nullptr, true, [](TSettings& s) { return flag(s.DownErrorRecovery().Active); }},
        {"down_error retrylimit", "down_error", "retrylimit", nullptr, 2, [](TSettings& s) { return QVariant(s.DownErrorRecovery().RetryTimeLimit); }},
        {"down_error retrylimit 0 raised", "down_error", "retrylimit", "0", 1, [](TSettings& s) { return QVariant(s.DownErrorRecovery().RetryTimeLimit); }},
        {"UpViewSort column", "UpViewSort", "column", nullptr, 4, [](TSettings& s) { return QVariant(s.UpViewSort().Column); }},
        {"UpViewSort kind", "UpViewSort", "kind", nullptr, "DOWN", [](TSettings& s) { return QVariant(s.UpViewSort().Kind); }},
        {"DownViewSort column", "DownViewSort", "column", nullptr, 4, [](TSettings& s) { return QVariant(s.DownViewSort().Column); }},
        {"DownViewSort column unsorted", "DownViewSort", "column", "-1", -1, [](TSettings& s) { return QVariant(s.DownViewSort().Column); }},
        {"DownViewSort kind", "DownViewSort", "kind", nullptr, "DOWN", [](TSettings& s) { return QVariant(s.DownViewSort().Kind); }},
        {"proxy server", "proxy", "server", nullptr, "", [](TSettings& s) { return QVariant(s.PROXY().Server); }},
        {"proxy port", "proxy", "port", nullptr, 0, [](TSettings& s) { return QVariant(s.PROXY().Port); }},
        {"proxy username", "proxy", "username", nullptr, "", [](TSettings& s) { return QVariant(s.PROXY().Username); }},
        {"proxy password", "proxy", "password", nullptr, "", [](TSettings& s) { return QVariant(s.PROXY().Password); }},
        {"down_auto account", "down_auto", "account", nullptr, "", [=](TSettings& s) { return QVariant(autoSettings(s)->DownloadAccount()); }},
        {"down_auto enabled", "down_auto", "enabled", nullptr, false, [=](TSettings& s) { return flag(autoSettings(s)->DownloadEnabled()); }},
        {"down_auto filters", "down_auto", "filters", nullptr, 1, [=](TSettings& s) { return QVariant(ContentFiltersToInt(autoSettings(s)->DownloadFilters())); }},
        {"down_auto filters 63", "down_auto", "filters", "63", 63, [=](TSettings& s) { return QVariant(ContentFiltersToInt(autoSettings(s)->DownloadFilters())); }},
        {"down_auto filters 64", "down_auto", "filters", "64", 1, [=](TSettings& s) { return QVariant(ContentFiltersToInt(autoSettings(s)->DownloadFilters())); }},
        {"down_auto filters -1", "down_auto", "filters", "-1", 1, [=](TSettings& s) { return QVariant(ContentFiltersToInt(autoSettings(s)->DownloadFilters())); }},
        {"down_auto finish", "down_auto", "finish", nullptr, 1, [=](TSettings& s) { return QVariant(int(autoSettings(s)->DownloadFinishedAction())); }},
        {"down_auto finish 0", "down_auto", "finish", "0", 0, [=](TSettings& s) { return QVariant(int(autoSettings(s)->DownloadFinishedAction())); }},
        {"down_auto finish 7", "down_auto", "finish", "7", 1, [=](TSettings& s) { return QVariant(int(autoSettings(s)->DownloadFinishedAction())); }},
        {"down_auto finishmove", "down_auto", "finishmove", nullptr, "", [=](TSettings& s) { return QVariant(autoSettings(s)->DownloadFinishedDestFolder()); }},
        {"down_auto refresh", "down_auto", "refresh", nullptr, 120, [=](TSettings& s) { return QVariant(autoSettings(s)->RefreshInterval()); }},
        {"down_auto refresh 30", "down_auto", "refresh", "30", 120, [=](TSettings& s) { return QVariant(autoSettings(s)->RefreshInterval()); }},
        {"down_auto refresh 60000", "down_auto", "refresh", "60000", 60000, [=](TSettings& s) { return QVariant(autoSettings(s)->RefreshInterval()); }},
        {"down_auto refresh 60001", "down_auto", "refresh", "60001", 120, [=](TSettings& s) { return QVariant(autoSettings(s)->RefreshInterval()); }},
        {"down_auto queuesched", "down_auto", "queuesched", nullptr, false, [=](TSettings& s) { return flag(autoSettings(s)->ScheduleToQueue()); }},
        {"up_batch mode", "up_batch", "mode", nullptr, 0, [](TSettings& s) { return QVariant(int(s.UpBatchSettings().UploadBatchMode)); }},
        {"up_batch mode 1", "up_batch", "mode", "1", 1, [](TSettings& s) { return QVariant(int(s.UpBatchSettings().UploadBatchMode)); }},
        {"up_batch mode 2", "up_batch", "mode", "2", 0, [](TSettings& s) { return QVariant(int(s.UpBatchSettings().UploadBatchMode)); }},
        {"bugreport user", "bugreport", "user", nullptr, "bugs.qdv", [](TSettings& s) { return QVariant(s.ProgramParams()->BugReportAccountUser()); }},
        {"bugreport password", "bugreport", "password", nullptr, cBugReportAccountPwdDefault, [](TSettings& s) { return QVariant(s.ProgramParams()->BugReportAccountPwd()); }},
        {"bugreport zip password", "bugreport", "zip_password", nullptr, cBugReportZipPasswordDefault, [](TSettings& s) { return QVariant(s.ProgramParams()->BugReportZipPassword()); }},
        {"analytics tracking_id", "analytics", "tracking_id", nullptr, cAnalyticsTrackingIDDefault, [](TSettings& s) { return QVariant(s.ProgramParams()->AnalyticsTrackingID()); }},
        {"analytics tracking_id empty", "analytics", "tracking_id", "", "", [](TSettings& s) { return QVariant(s.ProgramParams()->AnalyticsTrackingID()); }},
        {"style never stored", "settings", "style", "0", 3, [](TSettings& s) { return QVariant(s.TMS_SelectedAppStyle()); }},
        {"colour never stored", "settings", "color", "0", 0xFF0000, [](TSettings& s) { return QVariant(int(s.TMS_SelectedAppColor())); }},
    };
    // clang-format on
    return rows;
}

} // namespace

// Each test works in a temporary home folder, holding the user config and a separate program
// folder.
class TestSettingsKeys : public QObject {
    Q_OBJECT

    TTestHome FHome;
    // Program start folder set as the override in initTestCase; testIniOverrides writes "test.ini"
    // here.
    QString FProgram;

    // Path of the user settings file inside the temporary config folder.
    QString setupIni() const {
        return FHome.ConfigFolder() + QStringLiteral("/Kavrin File Manager/setup.ini");
    }

    // Fresh settings over a "setup.ini" with this text (none: no file).
    TSettings* loadFrom(const QByteArray& text) {
        // The singleton is dropped first; otherwise GetSettings would return the object that has
        // already read the earlier file.
        TSettings::ReleaseInstance();
        // The whole user folder goes, so no file from an earlier row is left behind; the settings
        // then have to create it again.
        QDir(FHome.ConfigFolder() + QStringLiteral("/Kavrin File Manager")).removeRecursively();
        // A null array means no file at all, while an empty but non-null array writes an empty
        // file.
        if (!text.isNull()) {
            QDir().mkpath(QFileInfo(setupIni()).absolutePath());
            QFile file(setupIni());
            if (!file.open(QIODevice::WriteOnly)) {
                // A null result makes the caller's QVERIFY fail instead of testing against stale
                // files.
                return nullptr;
            }
            file.write(text);
        }
        return GetSettings();
    }

    static QString fileText(const QString& path) {
        QFile file(path);
        // An unreadable or missing file gives an empty string, so later contains() checks simply
        // fail.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private Q_SLOTS:
    void initTestCase() {
        FProgram = FHome.Path() + QStringLiteral("/program");
        QVERIFY(QDir().mkpath(FProgram));
        // Set before any settings object is created, so the search for "test.ini" uses the
        // temporary program folder.
        TFoldersManager::SetStartFolderOverride(FProgram);
    }
    void cleanup() {
        TSettings::ReleaseInstance();
        // Removing "test.ini" after each test keeps its overrides from reaching the rows that
        // expect none.
        QFile::remove(FProgram + QStringLiteral("/test.ini"));
    }

    void keys_data() {
        QTest::addColumn<int>("row");
        for (int i = 0; i < static_cast<int>(keyRows().size()); ++i) {
            QTest::newRow(keyRows()[i].Tag) << i;
        }
    }
    void keys() {
        QFETCH(int, row);
        const TKeyRow& r = keyRows()[row];
        // An unrelated section is always written, so a missing-key row reads a real file that
        // lacks the key instead of finding no file.
        QByteArray text = "[unrelated]\r\nx=1\r\n";
        if (r.Stored) {
            // For example, section "settings", key "memory_buffer" and stored "0" append
            // "[settings]\r\nmemory_buffer=0\r\n".
            text += QByteArray("[") + r.Section + "]\r\n" + r.Key + "=" + r.Stored + "\r\n";
        }
        TSettings* settings = loadFrom(text);
        QVERIFY(settings);
        // Comparing string forms lets, for example, a uint 1000000 match the int 1000000 in the
        // table.
        QCOMPARE(r.Read(*settings).toString(), r.Expected.toString());
    }

    // In simple mode (0) AutoCommit reads true whatever the key says; only multi-file mode (1)
    // follows the stored value.
    void autoCommitFollowsBatchMode_data() {
        QTest::addColumn<QByteArray>("upBatch");
        QTest::addColumn<bool>("autoCommit");
        QTest::newRow("simple mode ignores the key") << QByteArray("mode=0\r\nautocommit=0") << true;
        QTest::newRow("multi-file mode, off") << QByteArray("mode=1\r\nautocommit=0") << false;
        QTest::newRow("multi-file mode, on") << QByteArray("mode=1\r\nautocommit=1") << true;
    }
    void autoCommitFollowsBatchMode() {
        QFETCH(QByteArray, upBatch);
        QFETCH(bool, autoCommit);
        TSettings* settings = loadFrom("[up_batch]\r\n" + upBatch + "\r\n");
        QCOMPARE(settings->UpBatchSettings().AutoCommit, autoCommit);
    }

    void shortUserIdIsReplacedAndKept() {
        // One character short of the 36 characters of a full id.
        const QString shortID = QStringLiteral("12345678-1234-1234-1234-12345678901"); // 35
        TSettings* settings = loadFrom("[settings]\r\nuserid=" + shortID.toUtf8() + "\r\n");
        const QString id = settings->UserID();
        // The replacement must be 36 characters, each a lowercase hex digit or a dash.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f-]{36}$")).match(id).hasMatch());
        settings->p_SaveToINI();
        // Saving writes the new id, so the short one is not read again on the next start.
        QVERIFY(fileText(setupIni()).contains(QStringLiteral("userid=") + id));
    }

    // A start with an empty user data folder: the folder is made, a save
    // writes "setup.ini", and it reads back with every default.
    void emptyFolderSavesDefaultsThatReadBack() {
        TSettings* settings = loadFrom(QByteArray());
        // SettingsString joins name:value pairs with "|"; this is the expected text when every
        // value is the default.
        const QString defaults = QStringLiteral(
            "rardel:0|rarprev:1|upremove:0|downremove:0|confend:1|confremove:1|exptterminal:0|"
            "oneinstance:1|hidefromtaskbar:0|btncaptions:1|autocheckupd:1|showgrid:0|showalerts:1|"
            "downthrds:1|upaccess:0|httpimpl:0|downconfl:0|downerractive:1|downerrretry:2|"
            "dauenabled:0|daufinish:1|daurefresh:120|dauqueuesched:0|upbtchmode:0|"
            "upbtchautocommit:1");
        QCOMPARE(settings->SettingsString(), defaults);
        // Loading alone does not create "setup.ini"; only p_SaveToINI writes it.
        QVERIFY(!QFile::exists(setupIni()));
        settings->p_SaveToINI();
        QFile written(setupIni());
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(written.read(3) == "\xEF\xBB\xBF"); // UTF-8 with a byte-order mark
        const QString text = fileText(setupIni());
        // Booleans are written as 0 or 1, and lines end with CRLF.
        QVERIFY(text.contains(QStringLiteral("\r\nrarfilesdelete=0\r\n")));
        // Built-in credentials stay defaults that a later program may change.
        QVERIFY(!text.contains(QStringLiteral("[bugreport]")));
        QVERIFY(!text.contains(QStringLiteral("[apis]")));
        QVERIFY(!text.contains(QStringLiteral("[analytics]")));
        const QString userID = settings->UserID();
        const QString saveDir = settings->Folders()->DefaultSaveDir();
        // The default save folder is Downloads/Kavrin under the home folder.
        QCOMPARE(saveDir, FHome.Path() + QStringLiteral("/Downloads/Kavrin"));

        // Dropping and rebuilding the settings reads the file just written. The values must match,
        // including the user id generated on the first start.
        TSettings::ReleaseInstance();
        settings = GetSettings();
        QCOMPARE(settings->SettingsString(), defaults);
        QCOMPARE(settings->UserID(), userID);
        QCOMPARE(settings->Folders()->DefaultSaveDir(), saveDir);
        QCOMPARE(settings->BufferSize(), 1000000u);
        QCOMPARE(settings->Language()->LanguageFile(), QStringLiteral("cestina.lng"));
    }

    void changedValuesRoundTrip() {
        // The file starts with four history items and two LBIR keys, to show what a save keeps and
        // what it drops.
        TSettings* settings = loadFrom("[save_dir_history]\r\nitem0=a\r\nitem1=b\r\nitem2=c\r\nitem3=d\r\n"
                                       "[LBIR]\r\nkept=6\r\nforgotten=7\r\n");
        QCOMPARE(settings->Folders()->SaveDirHistory(), (QStringList{"a", "b", "c", "d"}));
        // The history shrinks to two items; the save must drop item2 and item3, so a blank line
        // follows item1.
        settings->Folders()->SetSaveDirHistory({QStringLiteral("x"), QStringLiteral("y")});
        TProxy proxy;
        proxy.Server = QStringLiteral("proxy.example");
        proxy.Port = 3128;
        proxy.Username = QStringLiteral("me");
        proxy.Password = QStringLiteral("pass word!");
        settings->SetPROXY(proxy);
        // The new LBIR entry also gets an object attached; the save still writes it only as
        // name=value, after the entries already there.
        settings->lastBoxInfoResults().SetValue(QStringLiteral("new"), QStringLiteral("2"));
        settings->lastBoxInfoResults().SetObject(
            settings->lastBoxInfoResults().IndexOfName(QStringLiteral("new")), settings);
        // A line break in the folder text is saved as a space, so the value stays on a single INI
        // line.
        settings->Folders()->SetLastImportLinksDir(QStringLiteral("/links\nwith a break"));
        settings->SetMultiplyDownloads(7);
        settings->p_SaveToINI();

        const QString text = fileText(setupIni());
        QVERIFY2(!text.contains(QStringLiteral("pass word!")), "the proxy password is stored enciphered");
        QVERIFY(text.contains(QStringLiteral("[save_dir_history]\r\nitem0=x\r\nitem1=y\r\n\r\n")));
        QVERIFY(text.contains(QStringLiteral("last_dir=/links with a break\r\n")));
        QVERIFY(text.contains(QStringLiteral("[LBIR]\r\nkept=6\r\nforgotten=7\r\nnew=2\r\n")));

        TSettings::ReleaseInstance();
        settings = GetSettings();
        QCOMPARE(settings->Folders()->SaveDirHistory(), (QStringList{"x", "y"}));
        // The proxy password comes back in plain text after reload, although the file does not
        // hold it as written.
        QCOMPARE(settings->PROXY().Password, QStringLiteral("pass word!"));
        QCOMPARE(settings->PROXY().Port, 3128);
        QCOMPARE(settings->MultiplyDownloads(), 7);
        QCOMPARE(settings->lastBoxInfoResults().Values(QStringLiteral("new")), QStringLiteral("2"));
    }

    void testIniOverrides_data() {
        QTest::addColumn<QByteArray>("testIni");
        // A null array writes no "test.ini", so every override must read false, empty or 0.
        QTest::newRow("no test.ini") << QByteArray();
        // Sets every override the settings read from "test.ini": flags in [Main] and [TEST], one
        // [URL] line, and the testing switch in [EUREKA].
        QTest::newRow("test.ini") << QByteArray("[Main]\r\nforce_upload_captcha=1\r\nonly_first_captcha=1\r\n"
                                                "use_test_news=1\r\nuse_test_urls=1\r\nallow_all_urls=1\r\n"
                                                "[URL]\r\nGC_URL_IP=http://127.0.0.1/ip\r\n"
                                                "[TEST]\r\nVerAvailable=2.90\r\nforce_eula=1\r\n"
                                                "TestNewVerInterval=30\r\nTestNewVerIgnoreActivity=1\r\n"
                                                "DontSendGA=1\r\n[EUREKA]\r\nEnableTesting=1\r\n");
    }
    void testIniOverrides() {
        QFETCH(QByteArray, testIni);
        if (!testIni.isNull()) {
            QFile file(FProgram + QStringLiteral("/test.ini"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(testIni);
        }
        const bool on = !testIni.isNull();
        // An empty, non-null text writes an empty "setup.ini", so only "test.ini" can change the
        // test parameters.
        const TTestParams t = loadFrom(QByteArray())->TEST_PARAMS();
        QCOMPARE(t.ForceUploadCaptcha, on);
        QCOMPARE(t.OnlyFirstCaptcha, on);
        QCOMPARE(t.UseTestNews, on);
        QCOMPARE(t.UseTestURLS, on);
        QCOMPARE(t.AllowAllURLS, on);
        // The [URL] section arrives as raw key=value lines, not split into parts.
        QCOMPARE(t.URL_Section,
                 on ? QStringList{QStringLiteral("GC_URL_IP=http://127.0.0.1/ip")} : QStringList());
        QCOMPARE(t.TestVerAvailable, on ? QStringLiteral("2.90") : QString());
        QCOMPARE(t.ForceEULA, on);
        QCOMPARE(t.TestNewVerInterval, on ? 30u : 0u);
        QCOMPARE(t.TestNewVerIgnoreActivity, on);
        QCOMPARE(t.DontSendGA, on);
        QCOMPARE(t.EnableEurekaLogTesting, on);
    }
};

QTEST_GUILESS_MAIN(TestSettingsKeys)
#include "tst_SettingsKeys.moc"
