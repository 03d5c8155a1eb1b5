/*
 * Moves the options between the TSettings object and the setup file, applies the optional test
 * file, and builds a one-line summary of the options. p_LoadFromINI reads each key with a default
 * and holds integers to their ranges through the SettingsRange routines. It passes each value to a
 * TSettings setter or to the folder, language, program-parameter or auto-download manager.
 * p_SaveToINI writes most of these keys back and closes the file so that a write failure reaches
 * its caller. Values from the "apis", "bugreport" and "analytics" sections are only read, and
 * RunUpdateApiTimeDiff starts a worker that measures the server clock difference.
 */
#include "uSettings.h"
#include "uSettings.Folders.h"
#include "uSettings.Language.h"
#include "uSettings.Params.h"
#include "uSettings.Ranges.h"
#include "uShared.Crypto.h"
#include "uShared.Format.h"
#include "uThreadEx.h"

#include <algorithm>

// The keys of "setup.ini" and "test.ini".

namespace {

// The main section of setup.ini, used for both loading and saving so the key names stay in one
// place.
const QString cSettings = QStringLiteral("settings");
// Serves as the read default and also as the fallback when the stored name is blank after
// trimming, so "language=" with nothing after it still gives a usable file name.
const QString cDefaultLanguage = QStringLiteral("cestina.lng");
// The style of the original's component pack that the program always uses.
constexpr int cStyleOffice2003Classic = 3;
constexpr TColor cAppColor = 0xFF0000;

// An integer held to its range by one of the SettingsRange routines.
int readHeld(const TMemIniFile& ini, const QString& section, const QString& key, int def, int (*hold)(int)) {
    // The default also goes through hold, so a default outside the range would be changed exactly
    // as a stored value would be.
    return hold(ini.ReadInteger(section, key, def));
}

// An ordinal that falls back to `reset` outside low..high.
int readRanged(const TMemIniFile& ini, const QString& section, const QString& key, int def, int low, int high,
               int reset) {
    // Callers cast the result to an enum, so low..high must stay within that enum's values for the
    // cast to name a real member.
    return SettingsRange::Ranged(ini.ReadInteger(section, key, def), low, high, reset);
}

} // namespace

// The order of steps matters here. The password key is set before the proxy password is deciphered
// with it, and the save folder is stored before ForceDefaultSaveDir checks it.
void TSettings::p_LoadFromINI() {
    {
        // Kept inside its own block so this access ends before the test file is opened below.
        TIniAccess ini(Persistence(), TSettingsPersistence::TFile::SetupINI, false);

        // Style and colour are set on every load whatever the file holds, and p_SaveToINI never
        // writes them.
        SetTMS_SelectedAppStyle(cStyleOffice2003Classic);
        SetTMS_SelectedAppColor(cAppColor);

        const QString& s = cSettings;
        SetAutoCheckUpdate(ini->ReadBool(s, QStringLiteral("autocheckupdate"), true));
        SetBufferAuto(ini->ReadBool(s, QStringLiteral("autobuffer"), true));
        // Read as a 64-bit value with a default of 1000000, then held by
        // SettingsRange::BufferSize.
        SetBufferSize(SettingsRange::BufferSize(ini->ReadInt64(s, QStringLiteral("memory_buffer"), 1000000)));
        SetConfirmEnd(ini->ReadBool(s, QStringLiteral("confirmend"), true));
        SetConfirmFileRemove(ini->ReadBool(s, QStringLiteral("confirmfileremove"), true));
        SetdownHTTPBuffer(
            readHeld(*ini.File(), s, QStringLiteral("downhttp_buffer"), 1024, SettingsRange::SocketBuffer));
        SetdownHTTP_Timeout(
            readHeld(*ini.File(), s, QStringLiteral("downhttp_timeout"), 10000, SettingsRange::HTTPTimeout));
        SetExpertTerminal(ini->ReadBool(s, QStringLiteral("expertterminal"), false));
        // The name is trimmed before the emptiness test, so an entry of only spaces also falls
        // back to the default file. Only the file name is set here, and no file is loaded.
        QString language = ini->ReadString(s, QStringLiteral("language"), cDefaultLanguage).trimmed();
        Language()->SetLanguageFile(language.isEmpty() ? cDefaultLanguage : language);
        SetLogTransferErrors(ini->ReadBool(s, QStringLiteral("logtransfererrors2"), false));
        SetOnlyOneInstance(ini->ReadBool(s, QStringLiteral("onlyoneinstance"), true));
        SetHideAppFromTaskbar(ini->ReadBool(s, QStringLiteral("hideappfromtaskbar"), false));
        SetRARDelTempDir(ini->ReadBool(s, QStringLiteral("rarfilesdelete"), false));
        SetRARShowImgPrev(ini->ReadBool(s, QStringLiteral("rarimgprev"), true));
        SetRemoveFinishedUploads(ini->ReadBool(s, QStringLiteral("removefinisheduploads"), false));
        SetRemoveFinishedDownloads(ini->ReadBool(s, QStringLiteral("removefinisheddownloads"), false));
        // Stored as read, with no range check.
        SetRunCounter(ini->ReadInteger(s, QStringLiteral("runcounter"), 0));
        SetSegmentAttempts(
            readHeld(*ini.File(), s, QStringLiteral("download_attempts"), 10, SettingsRange::AtLeastOne));
        SetShowButtonCaptions(ini->ReadBool(s, QStringLiteral("showbuttoncaptions"), true));
        SetShowGridInLists(ini->ReadBool(s, QStringLiteral("showgridinlists"), false));
        SetShowAlerts(ini->ReadBool(s, QStringLiteral("showalerts"), true));
        SetupHTTP_Timeout(
            readHeld(*ini.File(), s, QStringLiteral("uphttp_timeout"), 30000, SettingsRange::HTTPTimeout));
        SetupHTTPBuffer(
            readHeld(*ini.File(), s, QStringLiteral("uphttp_buffer"), 1024, SettingsRange::SocketBuffer));
        SetUploadAttempts(
            readHeld(*ini.File(), s, QStringLiteral("uploadattempts"), 1, SettingsRange::AtLeastOne));
        // Values 0..2 are accepted and anything else becomes 0 before the cast.
        SetUploadDefaultVisibility(static_cast<VirtualItemVisibilityEnum>(
            readRanged(*ini.File(), s, QStringLiteral("upinitaccess"), 0, 0, 2, 0)));
        SetHTTPClientImplementation(static_cast<tHTTPClientImplementation>(
            readRanged(*ini.File(), s, QStringLiteral("httpimpl"), 0, 0, 1, 0)));
        SetDownloadConflictAction(
            readRanged(*ini.File(), s, QStringLiteral("DownloadConflictAction"), 0, 0, 4, 0));
        QString userID = ini->ReadString(s, QStringLiteral("userid"), QString());
        // A missing ID, or any ID shorter than 36 characters, is replaced by a new GUID string and
        // written into the setup data at once. p_SaveToINI never writes "userid", so this is the
        // only place it is written.
        if (userID.size() < 36) {
            userID = s_NewGUIDString(true);
            ini->WriteString(s, QStringLiteral("userid"), userID);
        }
        SetUserID(userID);
        SetAnsiCodePage(ini->ReadString(s, QStringLiteral("ansicodepage"), QString()));
        // The application's credentials: read only, never written back, so
        // a later program's defaults still reach every user.
        TAPISigningSettings signing;
        // Each signing field starts from its TAPISigningSettings default and changes only when its
        // key is present.
        const QString apis = QStringLiteral("apis");
        signing.AppToken = ini->ReadString(apis, QStringLiteral("apptoken"), signing.AppToken);
        signing.ChecksumSecret =
            ini->ReadString(apis, QStringLiteral("checksumsecret"), signing.ChecksumSecret);
        signing.SecretsKey = ini->ReadString(apis, QStringLiteral("secretskey"), signing.SecretsKey);
        const QString separator = ini->ReadString(apis, QStringLiteral("separator"), QString());
        // Only the first character is used, so "::" gives ':'. An empty value keeps the default
        // separator.
        if (!separator.isEmpty()) {
            signing.Separator = separator.at(0);
        }
        SetAPISigning(signing);
        Folders()->SetLastImportLinksDir(ini->ReadString(s, QStringLiteral("last_dir"), QString()));
        Folders()->SetDefaultSaveDir(ini->ReadString(s, QStringLiteral("default_save_dir"), QString()));
        // Must follow SetDefaultSaveDir, since it checks the folder just stored and falls back to
        // the default save folder when needed.
        Folders()->ForceDefaultSaveDir();

        QStringList history;
        // Reads item0 to item9 and stops at the first missing or empty item, so a gap ends the
        // list: with item0 and item2 present only item0 is loaded. p_SaveToINI erases the section
        // and writes the items without gaps, which this loop relies on.
        for (int i = 0; i < 10; ++i) {
            const QString item =
                ini->ReadString(QStringLiteral("save_dir_history"), QStringLiteral("item%1").arg(i), {});
            if (item.isEmpty()) {
                break;
            }
            history.append(item);
        }
        Folders()->SetSaveDirHistory(history);

        const int parts = ini->ReadInteger(s, QStringLiteral("multiplydownloads"), 1);
        SetMultiplyDownloads(SettingsRange::DownloadParts(parts));

        // Cleared first so that a reload does not keep entries from an earlier load.
        FlastBoxInfoResults.Clear();
        FlastBoxInfoResults.AddStrings(ini->ReadSectionValues(QStringLiteral("LBIR")));

        TDownErrorRecovery recovery;
        recovery.Active = ini->ReadBool(QStringLiteral("down_error"), QStringLiteral("active"), true);
        // The default is 2, and AtLeastOne holds the stored value.
        recovery.RetryTimeLimit = readHeld(*ini.File(), QStringLiteral("down_error"),
                                           QStringLiteral("retrylimit"), 2, SettingsRange::AtLeastOne);
        SetDownErrorRecovery(recovery);

        // Both list views use the same keys in their own sections, with column 4 and kind "DOWN"
        // as defaults. The column is not range-checked.
        auto readSort = [&](const QString& section) {
            TListViewSort sort;
            sort.Column = ini->ReadInteger(section, QStringLiteral("column"), 4);
            sort.Kind = ini->ReadString(section, QStringLiteral("kind"), QStringLiteral("DOWN"));
            return sort;
        };
        SetUpViewSort(readSort(QStringLiteral("UpViewSort")));
        SetDownViewSort(readSort(QStringLiteral("DownViewSort")));

        // The key of the stored passwords (accounts and proxy): read only,
        // like the application's credentials.
        ProgramParams()->SetAccountPasswordKey(ini->ReadString(QStringLiteral("apis"),
                                                               QStringLiteral("passwordkey"),
                                                               QLatin1String(cAccountPasswordKeyDefault)));

        const QString p = QStringLiteral("proxy");
        TProxy proxy;
        proxy.Server = ini->ReadString(p, QStringLiteral("server"), QString());
        proxy.Port = ini->ReadInteger(p, QStringLiteral("port"), 0);
        proxy.Username = ini->ReadString(p, QStringLiteral("username"), QString());
        // The proxy password is kept enciphered like the accounts' passwords.
        const QString stored = ini->ReadString(p, QStringLiteral("password"), QString());
        // An empty stored value stays empty without calling DecryptText. Any other value is
        // deciphered with the key set just above, so reading the proxy before that key would use
        // the key from the TProgramParams constructor.
        proxy.Password =
            stored.isEmpty() ? QString() : DecryptText(stored, ProgramParams()->AccountPasswordKey());
        SetPROXY(proxy);

        const QString d = QStringLiteral("down_auto");
        TDownloadAutoSettings* autoSettings = DownloadAutoSettings();
        autoSettings->SetDownloadAccount(ini->ReadString(d, QStringLiteral("account"), QString()));
        autoSettings->SetDownloadEnabled(ini->ReadBool(d, QStringLiteral("enabled"), false));
        // Only 0..63 is accepted. A value outside that range leaves the current filters unchanged
        // instead of masking them, so 64 changes nothing while 63 sets all six bits.
        const int filters = ini->ReadInteger(d, QStringLiteral("filters"), 1);
        if (filters >= 0 && filters <= 63) {
            autoSettings->SetDownloadFilters(IntToContentFilters(filters));
        }
        // Accepts 0..2. The default and the reset value are both 1.
        autoSettings->SetDownloadFinishedAction(static_cast<tWhenDownloadAutoFinishedAction>(
            readRanged(*ini.File(), d, QStringLiteral("finish"), 1, 0, 2, 1)));
        autoSettings->SetDownloadFinishedDestFolder(
            ini->ReadString(d, QStringLiteral("finishmove"), QString()));
        autoSettings->SetRefreshInterval(readHeld(*ini.File(), d, QStringLiteral("refresh"),
                                                  SettingsRange::cDefaultRefreshSeconds,
                                                  SettingsRange::RefreshInterval));
        autoSettings->SetScheduleToQueue(ini->ReadBool(d, QStringLiteral("queuesched"), false));

        TUploadBatchSettings batch;
        batch.UploadBatchMode = static_cast<TUploadBatchModeEnum>(
            readRanged(*ini.File(), QStringLiteral("up_batch"), QStringLiteral("mode"), 0, 0, 1, 0));
        // In ubmSimple mode AutoCommit is true whatever the file says, and the short-circuit skips
        // reading "autocommit" then. The forced value is what p_SaveToINI later writes.
        batch.AutoCommit = batch.UploadBatchMode == TUploadBatchModeEnum::ubmSimple ||
                           ini->ReadBool(QStringLiteral("up_batch"), QStringLiteral("autocommit"), false);
        SetUpBatchSettings(batch);

        // The report account: read only, like the application's credentials.
        const QString b = QStringLiteral("bugreport");
        // These three values are never written by p_SaveToINI.
        ProgramParams()->SetBugReportAccountUser(
            ini->ReadString(b, QStringLiteral("user"), QLatin1String(cBugReportAccountUserDefault)));
        ProgramParams()->SetBugReportAccountPwd(
            ini->ReadString(b, QStringLiteral("password"), QLatin1String(cBugReportAccountPwdDefault)));
        ProgramParams()->SetBugReportZipPassword(
            ini->ReadString(b, QStringLiteral("zip_password"), QLatin1String(cBugReportZipPasswordDefault)));
        // Read only as well: enciphered like the built-in value.
        ProgramParams()->SetAnalyticsTrackingID(ini->ReadString(QStringLiteral("analytics"),
                                                                QStringLiteral("tracking_id"),
                                                                QLatin1String(cAnalyticsTrackingIDDefault)));
    }

    // When this access converts to false, nothing from the test file is applied and the current
    // TEST_PARAMS stay as they are.
    TIniAccess test(Persistence(), TSettingsPersistence::TFile::SetupTest, false);
    if (test) {
        // A copy of the current parameters. Each key defaults to the field's present value, so a
        // key missing from the file leaves its field unchanged, and the whole struct is set once
        // at the end.
        TTestParams t = TEST_PARAMS();
        const QString m = QStringLiteral("Main");
        t.ForceUploadCaptcha =
            test->ReadBool(m, QStringLiteral("force_upload_captcha"), t.ForceUploadCaptcha);
        t.OnlyFirstCaptcha = test->ReadBool(m, QStringLiteral("only_first_captcha"), t.OnlyFirstCaptcha);
        t.UseTestNews = test->ReadBool(m, QStringLiteral("use_test_news"), t.UseTestNews);
        t.UseTestURLS = test->ReadBool(m, QStringLiteral("use_test_urls"), t.UseTestURLS);
        t.AllowAllURLS = test->ReadBool(m, QStringLiteral("allow_all_urls"), t.AllowAllURLS);
        t.CAFile = test->ReadString(m, QStringLiteral("ca_file"), t.CAFile);
        // This field is replaced outright by the URL section instead of keeping its old value.
        t.URL_Section = test->ReadSectionValues(QStringLiteral("URL"));
        const QString v = QStringLiteral("TEST");
        t.TestVerAvailable = test->ReadString(v, QStringLiteral("VerAvailable"), t.TestVerAvailable);
        t.ForceEULA = test->ReadBool(v, QStringLiteral("force_eula"), t.ForceEULA);
        // The value is read as 64-bit and clamped before narrowing, so -1 becomes 0 and 5000000000
        // becomes 4294967295 instead of wrapping.
        t.TestNewVerInterval = static_cast<quint32>(std::clamp<qint64>(
            test->ReadInt64(v, QStringLiteral("TestNewVerInterval"), t.TestNewVerInterval), 0, UINT32_MAX));
        t.TestNewVerIgnoreActivity =
            test->ReadBool(v, QStringLiteral("TestNewVerIgnoreActivity"), t.TestNewVerIgnoreActivity);
        t.DontSendGA = test->ReadBool(v, QStringLiteral("DontSendGA"), t.DontSendGA);
        t.EnableEurekaLogTesting = test->ReadBool(QStringLiteral("EUREKA"), QStringLiteral("EnableTesting"),
                                                  t.EnableEurekaLogTesting);
        SetTEST_PARAMS(t);
    }
}

// Writes the same keys p_LoadFromINI reads, except style, colour, "userid", the "apis",
// "bugreport" and "analytics" sections, and anything from the test file.
void TSettings::p_SaveToINI() {
    TIniAccess ini(Persistence(), TSettingsPersistence::TFile::SetupINI, true);

    const QString& s = cSettings;
    ini->WriteBool(s, QStringLiteral("rarfilesdelete"), RARDelTempDir());
    ini->WriteBool(s, QStringLiteral("rarimgprev"), RARShowImgPrev());
    ini->WriteBool(s, QStringLiteral("autobuffer"), BufferAuto());
    ini->WriteBool(s, QStringLiteral("removefinisheduploads"), RemoveFinishedUploads());
    ini->WriteBool(s, QStringLiteral("removefinisheddownloads"), RemoveFinishedDownloads());
    ini->WriteBool(s, QStringLiteral("confirmend"), ConfirmEnd());
    ini->WriteBool(s, QStringLiteral("confirmfileremove"), ConfirmFileRemove());
    ini->WriteBool(s, QStringLiteral("expertterminal"), ExpertTerminal());
    ini->WriteBool(s, QStringLiteral("onlyoneinstance"), OnlyOneInstance());
    ini->WriteBool(s, QStringLiteral("hideappfromtaskbar"), HideAppFromTaskbar());
    ini->WriteBool(s, QStringLiteral("showbuttoncaptions"), ShowButtonCaptions());
    ini->WriteBool(s, QStringLiteral("autocheckupdate"), AutoCheckUpdate());
    ini->WriteBool(s, QStringLiteral("showgridinlists"), ShowGridInLists());
    ini->WriteBool(s, QStringLiteral("showalerts"), ShowAlerts());
    ini->WriteBool(s, QStringLiteral("logtransfererrors2"), LogTransferErrors());
    ini->WriteString(s, QStringLiteral("language"), Language()->LanguageFile());
    ini->WriteInt64(s, QStringLiteral("memory_buffer"), BufferSize());
    ini->WriteInteger(s, QStringLiteral("download_attempts"), SegmentAttempts());
    ini->WriteInteger(s, QStringLiteral("multiplydownloads"), MultiplyDownloads());
    ini->WriteInteger(s, QStringLiteral("runcounter"), RunCounter());
    ini->WriteInteger(s, QStringLiteral("downhttp_timeout"), downHTTP_Timeout());
    ini->WriteInteger(s, QStringLiteral("uphttp_timeout"), upHTTP_Timeout());
    ini->WriteInteger(s, QStringLiteral("downhttp_buffer"), downHTTPBuffer());
    ini->WriteInteger(s, QStringLiteral("uphttp_buffer"), upHTTPBuffer());
    ini->WriteInteger(s, QStringLiteral("uploadattempts"), UploadAttempts());
    ini->WriteInteger(s, QStringLiteral("upinitaccess"), static_cast<int>(UploadDefaultVisibility()));
    // Per its declaration, DefaultSaveDir returns the default save folder when the stored one is
    // empty.
    ini->WriteString(s, QStringLiteral("default_save_dir"), Folders()->DefaultSaveDir());
    ini->WriteString(s, QStringLiteral("last_dir"), Folders()->LastImportLinksDir());
    ini->WriteInteger(s, QStringLiteral("httpimpl"), static_cast<int>(HTTPClientImplementation()));
    ini->WriteInteger(s, QStringLiteral("DownloadConflictAction"), DownloadConflictAction());
    ini->WriteString(s, QStringLiteral("ansicodepage"), AnsiCodePage());

    const QString h = QStringLiteral("save_dir_history");
    // Erased first so items beyond the new list's length do not linger and get loaded as history.
    // At most ten items are written, matching the ten the loader reads.
    ini->EraseSection(h);
    const QStringList history = Folders()->SaveDirHistory();
    for (int i = 0; i < std::min<int>(static_cast<int>(history.size()), 10); ++i) {
        ini->WriteString(h, QStringLiteral("item%1").arg(i), history.at(i));
    }

    // Only entries whose object is non-null are written. The LBIR section is not erased first, so
    // keys already in the file that are not rewritten here remain.
    for (int i = 0; i < FlastBoxInfoResults.Count(); ++i) {
        if (FlastBoxInfoResults.Objects(i)) {
            ini->WriteString(QStringLiteral("LBIR"), FlastBoxInfoResults.Names(i),
                             FlastBoxInfoResults.ValueFromIndex(i));
        }
    }

    const TDownErrorRecovery recovery = DownErrorRecovery();
    ini->WriteBool(QStringLiteral("down_error"), QStringLiteral("active"), recovery.Active);
    ini->WriteInteger(QStringLiteral("down_error"), QStringLiteral("retrylimit"), recovery.RetryTimeLimit);

    auto writeSort = [&](const QString& section, const TListViewSort& sort) {
        ini->WriteInteger(section, QStringLiteral("column"), sort.Column);
        ini->WriteString(section, QStringLiteral("kind"), sort.Kind);
    };
    writeSort(QStringLiteral("UpViewSort"), UpViewSort());
    writeSort(QStringLiteral("DownViewSort"), DownViewSort());

    const QString p = QStringLiteral("proxy");
    const TProxy proxy = PROXY();
    ini->WriteString(p, QStringLiteral("server"), proxy.Server);
    ini->WriteInteger(p, QStringLiteral("port"), proxy.Port);
    ini->WriteString(p, QStringLiteral("username"), proxy.Username);
    // An empty password is written as empty so that the loader skips deciphering it. Otherwise it
    // is enciphered with the current account password key.
    ini->WriteString(p, QStringLiteral("password"),
                     proxy.Password.isEmpty()
                         ? QString()
                         : EncryptText(proxy.Password, ProgramParams()->AccountPasswordKey()));

    const QString d = QStringLiteral("down_auto");
    const TDownloadAutoSettings* autoSettings = DownloadAutoSettings();
    ini->WriteString(d, QStringLiteral("account"), autoSettings->DownloadAccount());
    ini->WriteBool(d, QStringLiteral("enabled"), autoSettings->DownloadEnabled());
    // ContentFiltersToInt keeps the low six bits, giving 0..63, the range the loader accepts.
    ini->WriteInteger(d, QStringLiteral("filters"), ContentFiltersToInt(autoSettings->DownloadFilters()));
    ini->WriteInteger(d, QStringLiteral("finish"), static_cast<int>(autoSettings->DownloadFinishedAction()));
    ini->WriteString(d, QStringLiteral("finishmove"), autoSettings->DownloadFinishedDestFolder());
    ini->WriteInteger(d, QStringLiteral("refresh"), autoSettings->RefreshInterval());
    ini->WriteBool(d, QStringLiteral("queuesched"), autoSettings->ScheduleToQueue());

    const TUploadBatchSettings batch = UpBatchSettings();
    ini->WriteInteger(QStringLiteral("up_batch"), QStringLiteral("mode"),
                      static_cast<int>(batch.UploadBatchMode));
    ini->WriteBool(QStringLiteral("up_batch"), QStringLiteral("autocommit"), batch.AutoCommit);

    ini.Close(); // writes the file; a failure reaches the caller
}

// Joins "name:value" pairs with '|' in the array's order; booleans become 0 or 1 through the int.
// With RARDelTempDir false and RARShowImgPrev true, the result starts "rardel:0|rarprev:1|". These
// names differ from the INI keys.
QString TSettings::SettingsString() const {
    const TDownErrorRecovery recovery = DownErrorRecovery();
    // The member pointer is dereferenced without a check, so it must be set.
    const TDownloadAutoSettings* a = FDownloadAutoSettings.get();
    const TUploadBatchSettings batch = UpBatchSettings();
    const std::pair<const char*, int> parts[] = {
        {"rardel", RARDelTempDir()},
        {"rarprev", RARShowImgPrev()},
        {"upremove", RemoveFinishedUploads()},
        {"downremove", RemoveFinishedDownloads()},
        {"confend", ConfirmEnd()},
        {"confremove", ConfirmFileRemove()},
        {"exptterminal", ExpertTerminal()},
        {"oneinstance", OnlyOneInstance()},
        {"hidefromtaskbar", HideAppFromTaskbar()},
        {"btncaptions", ShowButtonCaptions()},
        {"autocheckupd", AutoCheckUpdate()},
        {"showgrid", ShowGridInLists()},
        {"showalerts", ShowAlerts()},
        {"downthrds", MultiplyDownloads()},
        {"upaccess", static_cast<int>(UploadDefaultVisibility())},
        {"httpimpl", static_cast<int>(HTTPClientImplementation())},
        {"downconfl", DownloadConflictAction()},
        {"downerractive", recovery.Active},
        {"downerrretry", recovery.RetryTimeLimit},
        {"dauenabled", a->DownloadEnabled()},
        {"daufinish", static_cast<int>(a->DownloadFinishedAction())},
        {"daurefresh", a->RefreshInterval()},
        {"dauqueuesched", a->ScheduleToQueue()},
        {"upbtchmode", static_cast<int>(batch.UploadBatchMode)},
        {"upbtchautocommit", batch.AutoCommit},
    };
    QString result;
    for (const auto& [name, value] : parts) {
        // The separator goes before every pair except the first, so there is no leading or
        // trailing '|'.
        if (!result.isEmpty()) {
            result += QLatin1Char('|');
        }
        result += QLatin1String(name) + QLatin1Char(':') + QString::number(value);
    }
    return result;
}

int ContentFiltersToInt(TServerFileContentFilters Filters) {
    // Keeps the low six bits: 71 (64 + 7) gives 7.
    return static_cast<int>(Filters & 63u);
}

TServerFileContentFilters IntToContentFilters(int Value) {
    // Uses the same mask as ContentFiltersToInt, so the two convert back and forth unchanged for
    // 0..63.
    return static_cast<TServerFileContentFilters>(Value) & 63u;
}

// The server-time measurement.  The HTTP layer supplies the probe
// (TAPISManager::SetServerDateProbe); the worker frees itself when done.
void TSettings::RunUpdateApiTimeDiff() {
    TAPISManager* manager = APISManager();
    // The manager pointer is captured by value and used on the worker thread, so the manager must
    // outlive the measurement.
    TAnonymousThread::CreateAndStart(QStringLiteral("ApiTimeDiff"),
                                     [manager](TAnonymousThread&) { manager->p_MeasureApiTimeDiff(); });
}
