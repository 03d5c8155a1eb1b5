/*
 * Checks the singleton lifetime of the settings and the persistence layer under them. A
 * TSettingsPersistence object hands out in-memory INI files under read or write locks, either
 * through ReadLock/WriteLock with matching unlocks or through the scoped TIniAccess. "setup.ini"
 * stays in memory for the whole run, while other files are read again each time they are taken. A
 * file reaches disk only when a write lock is given back and its content has changed. The tests
 * also cover a damaged "setup.ini" being copied aside, a failed write that still gives the lock
 * back, and the service credentials in [apis], which are read but never saved.
 */
#include "TestSupport.h"
#include "uSettings.Folders.h"
#include "uSettings.Params.h"
#include "uSettings.h"

#include <QtTest>

#include <future>

namespace {

// A singleton whose initialisation can be made to fail.
class TFailingSingleton : public TSingleton<TFailingSingleton> {
    // Lets the base template call the private constructor and Initialize.
    friend class TSingleton<TFailingSingleton>;

public:
    static constexpr const char* ClassName = "TFailingSingleton";
    // Starts true, so the first Instance() call throws.
    static inline bool Fail = true;
    // Constructions minus destructions; 0 means no object is left over.
    static inline int Live = 0;
    ~TFailingSingleton() {
        // Clears the singleton's pointer if it points at this object, so it never points at a
        // destroyed instance.
        ForgetIfInstance(this);
        --Live;
    }

private:
    TFailingSingleton() { ++Live; }
    // Throws after the constructor has run, so Live is 1 until the base destroys the half-made
    // object.
    void Initialize() {
        if (Fail) {
            throw Exception(QStringLiteral("cannot load"));
        }
    }
};

} // namespace

class TestSettingsPersistence : public QObject {
    Q_OBJECT

    TTestHome FHome;

    QString userFile(const char* name) const {
        return FHome.ConfigFolder() + QStringLiteral("/Kavrin File Manager/") + QLatin1String(name);
    }

private Q_SLOTS:
    void cleanup() { TSettings::ReleaseInstance(); }

    void singletonRequests() {
        // AccessInstance(0) only looks; it returns null before the first Instance() and does not
        // create one.
        QVERIFY(TSettings::AccessInstance(0) == nullptr);
        TSettings::ReleaseInstance(); // nothing to free
        TSettings* first = TSettings::Instance();
        QVERIFY(first);
        QCOMPARE(TSettings::AccessInstance(0), first);
        QCOMPARE(GetSettings(), first);
        try {
            // Any request other than the ones handled is refused with an exception naming the
            // number.
            TSettings::AccessInstance(3);
            QFAIL("request 3 accepted");
        } catch (const Exception& e) {
            QCOMPARE(e.Message(), QStringLiteral("Illegal request 3 in AccessInstance"));
        }
        try {
            // Direct creation is refused; only Instance() may build the object.
            TSettings::Create();
        } catch (const Exception& e) {
            QCOMPARE(e.Message(), QStringLiteral("Access class TSettings through Instance only"));
        }
        TSettings::ReleaseInstance();
        QVERIFY(TSettings::AccessInstance(0) == nullptr);
        QVERIFY(TSettings::Instance() != nullptr); // a fresh object after release
    }

    void failedInitialisationLeavesNoInstance() {
        // The failed object is destroyed and forgotten, so Live drops back to 0 and no instance is
        // registered.
        QVERIFY_THROWS_EXCEPTION(Exception, TFailingSingleton::Instance());
        QVERIFY(TFailingSingleton::AccessInstance(0) == nullptr);
        QCOMPARE(TFailingSingleton::Live, 0);
        // With Fail cleared the same class now initialises; releasing it destroys it again.
        TFailingSingleton::Fail = false;
        QVERIFY(TFailingSingleton::Instance() != nullptr);
        TFailingSingleton::ReleaseInstance();
        QCOMPARE(TFailingSingleton::Live, 0);
    }

    void userDataFolderIsCreated() {
        QVERIFY(QFileInfo(GetSettings()->Folders()->UserAppDataFolder()).isDir());
        QCOMPARE(GetSettings()->Folders()->UserAppDataFile("accounts.ini"), userFile("accounts.ini"));
    }

    void onlyWriteUnlockOfAModifiedFileWrites() {
        TSettingsPersistence* p = GetSettings()->Persistence();
        QFile::remove(userFile("accounts.ini"));

        TMemIniFile* accounts = p->ReadLock()->qdvAccountsIniFile();
        accounts->WriteString("account(0)", "username", "alice");
        // Changes made under a read lock are not saved when it is given back.
        p->ReadUnlock(accounts);
        QVERIFY(!QFile::exists(userFile("accounts.ini")));

        accounts = p->WriteLock()->qdvAccountsIniFile();
        p->WriteUnlock(accounts); // no change: no file
        QVERIFY(!QFile::exists(userFile("accounts.ini")));

        {
            // true asks for write access; Close gives the lock back and writes the file, because
            // its content changed.
            TIniAccess file(p, TSettingsPersistence::TFile::Accounts, true);
            file->WriteString("account(0)", "username", "alice");
            file.Close();
        }
        QVERIFY(QFile::exists(userFile("accounts.ini")));
        // Every other file is read anew each time it is taken.
        TIniAccess again(p, TSettingsPersistence::TFile::Accounts, false);
        QCOMPARE(again->ReadString("account(0)", "username", ""), QStringLiteral("alice"));
    }

    void setupIniIsKeptForTheRun() {
        TSettingsPersistence* p = GetSettings()->Persistence();
        // "setup.ini" is the same in-memory object under read and write locks, and its write
        // unlock saves it to disk.
        TMemIniFile* first = p->ReadLock()->SetupINI();
        p->ReadUnlock(first);
        TMemIniFile* second = p->WriteLock()->SetupINI();
        second->WriteString("settings", "probe", "1");
        p->WriteUnlock(second);
        QCOMPARE(first, second);
        TMemIniFile onDisk(userFile("setup.ini"));
        QCOMPARE(onDisk.ReadString("settings", "probe", ""), QStringLiteral("1"));
    }

    // An unreadable "setup.ini" is kept aside as it was before the
    // settings replace it, once, and the main window is told.
    void damagedSetupIniIsKeptAside() {
        // After the byte-order mark comes a good key, then a section header with no closing
        // bracket, then 300 NUL bytes and a later section.
        QByteArray bytes = "\xEF\xBB\xBF[settings]\r\nconfirmend=0\r\n[LBIR\r\nq1=6\r\n";
        bytes += QByteArray(300, '\0') + "\r\n[speedtest]\r\nserver=2\r\n";
        {
            QFile file(userFile("setup.ini"));
            QVERIFY(QDir().mkpath(QFileInfo(file).path()));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(bytes), bytes.size());
        }
        const QDir folder = QFileInfo(userFile("setup.ini")).dir();
        const auto copies = [&] {
            return folder.entryList({QStringLiteral("setup.ini.bad-*")}, QDir::Files);
        };
        // Instance() reads the damaged file as it is built, so the copy exists before any save.
        TSettings* settings = TSettings::Instance();
        QSignalSpy told(settings->Persistence()->Notifier(), &TSettingsPersistenceNotifier::FileKeptAside);
        // What could be read is used.
        QCOMPARE(settings->ConfirmEnd(), false);
        QCOMPARE(copies().size(), 1);
        settings->p_SaveToINI();
        // A second save must not make another copy; the file is kept aside only once.
        settings->p_SaveToINI();
        QCOMPARE(copies().size(), 1);
        QFile copy(folder.filePath(copies().first()));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), bytes);
        // The signal may arrive through the event loop, so the count is polled.
        QTRY_COMPARE(told.count(), 1);
        QCOMPARE(told.at(0).at(0).toString(), userFile("setup.ini"));
        // After the save the file reads as a whole again.
        QVERIFY(TMemIniFile(userFile("setup.ini")).ReadWhole());
        QVERIFY(copy.remove());
    }

    void missingTestIniIsNone() {
        TSettingsPersistence* p = GetSettings()->Persistence();
        TIniAccess test(p, TSettingsPersistence::TFile::SetupTest, false);
        // With no "test.ini" the access object tests false instead of giving an empty file.
        QVERIFY(!test);
    }

    void writeFailureRaisesAfterTheLockIsGivenBack() {
        TSettingsPersistence* p = GetSettings()->Persistence();
        // A folder where the file should be makes the write fail.
        QDir().mkpath(userFile("uploads.dat"));
        TMemIniFile* uploads = p->WriteLock()->qdvUpURLSFile();
        uploads->WriteString("0", "file", "x");
        // The write unlock throws EFileError; the thread below can take the write lock only if
        // that lock was already given back.
        QVERIFY_THROWS_EXCEPTION(EFileError, p->WriteUnlock(uploads));
        // A lock still held would make this wait time out after 5 s and fail the test.
        auto other = std::async(std::launch::async, [&] {
            TMemIniFile* f = p->WriteLock()->qdvDownURLSFile();
            p->WriteUnlock(f);
        });
        QVERIFY(other.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
        QDir(userFile("uploads.dat")).removeRecursively();
    }

    void applicationCredentialsAreReadNeverWritten() {
        // Dropped so the next GetSettings reads the [apis] values written below.
        TSettings::ReleaseInstance();
        {
            TMemIniFile setup(userFile("setup.ini"));
            setup.WriteString("apis", "apptoken", "token-from-file");
            setup.WriteString("apis", "separator", "#");
            setup.WriteString("apis", "passwordkey", "other-key");
            setup.UpdateFile();
        }
        const TAPISigningSettings signing = GetSettings()->APISigning();
        QCOMPARE(signing.AppToken, QStringLiteral("token-from-file"));
        QCOMPARE(signing.Separator, QLatin1Char('#'));
        QCOMPARE(signing.ChecksumSecret, TAPISigningSettings().ChecksumSecret); // missing key: the default
        // The passwordkey entry in [apis] sets the account password key.
        QCOMPARE(GetSettings()->ProgramParams()->AccountPasswordKey(), QStringLiteral("other-key"));
        {
            TMemIniFile setup(userFile("setup.ini"));
            setup.EraseSection("apis");
            setup.UpdateFile();
        }
        // With [apis] erased and the settings rebuilt, the save below must still add no [apis]
        // section.
        TSettings::ReleaseInstance();
        GetSettings()->p_SaveToINI();
        TMemIniFile written(userFile("setup.ini"));
        QVERIFY(!written.SectionExists("apis"));
    }

    void settingsFileReadsBackIdentically() {
        TSettingsPersistence* p = GetSettings()->Persistence();
        {
            // Leaving this block gives back the write lock, which writes the change; the text read
            // next shows it.
            TIniAccess setup(p, TSettingsPersistence::TFile::SetupINI, true);
            setup->WriteString("settings", "language", QString::fromUtf8("čeština.lng"));
            setup->WriteInteger("DownViewSort", "column", 4);
        }
        const QString written = [&] {
            TIniAccess setup(p, TSettingsPersistence::TFile::SetupINI, false);
            return setup->ToText();
        }();
        TSettings::ReleaseInstance();
        TIniAccess setup(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, false);
        // A reload must give exactly the same text, including the non-ASCII language name.
        QCOMPARE(setup->ToText(), written);
    }
};

QTEST_GUILESS_MAIN(TestSettingsPersistence)
#include "tst_SettingsPersistence.moc"
