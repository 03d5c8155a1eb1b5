/*
 * Runs the program's update check against an emulated static host, to which each test publishes a
 * version file, an installer, a JSON manifest giving the installer's size and SHA-256, an Ed25519
 * signature of that manifest, and an RTF licence. The pure helpers for comparing versions, reading
 * the version file and turning RTF into text are checked directly from data rows. The dialogs are
 * answered by a TModalDriver: its answers are queued in the order the dialogs appear, and
 * afterwards Pending and Unexpected show whether each queued answer was used and whether any other
 * dialog opened. init writes the public key of the first fixture seed into test.ini and releases
 * the settings instance, so the check verifies against that key. The installer and restart scripts
 * write their arguments, descriptors or limits into files under FWork, and the tests read those
 * files back.
 */
#include "Emulator.h"
#include "HttpTestSupport.h"
#include "WidgetTestSupport.h"
#include "fUpdate.h"
#include "uIniFile.h"
#include "uOpenFileLimit.h"
#include "uSettings.URLs.h"
#include "uShared.Crypto.h"
#include "uShared.System.h"
#include "uUpdateCheck.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <botan/auto_rng.h>
#include <botan/ed25519.h>
#include <botan/pubkey.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

// The update check against the emulator's static host: the version file,
// the offer, the licence, the signed manifest and the installer it starts;
// and the rules that keep an installer that is not the signed, announced,
// newer one from ever running.
class TestUpdateCheck : public QObject {
    Q_OBJECT

    std::unique_ptr<TEmulator> FEmulator;
    // Created afresh in init and dropped in cleanup, so each test starts with its own program
    // state and language.
    std::unique_ptr<TProgramWithTexts> FProgram;
    QTemporaryDir FWork;
    // Ed25519 seeds from the fixture file. The public key of index 0 is written as the trusted
    // key; index 1 signs with a key the program does not know.
    QList<QByteArray> FSeeds;

    // The emulator publishes files by path only, so the scheme and host of the program's URLs are
    // dropped.
    static QString StaticPath(const QString& aURL) { return QUrl(aURL).path(); }

    void Publish(const QString& aURL, const QByteArray& aContent) {
        // The file is named by the last path segment and served at the full path. Its bytes travel
        // as base64 inside the JSON body.
        FEmulator->Control("POST", QStringLiteral("files"),
                           QJsonObject{{"name", QFileInfo(StaticPath(aURL)).fileName()},
                                       {"content_b64", QString::fromLatin1(aContent.toBase64())},
                                       {"publish", StaticPath(aURL)}});
    }

    // Signs exactly the bytes given; the manifest's compact JSON is what gets signed, so any
    // change to it breaks the signature.
    static QByteArray Sign(const QByteArray& aSeed, const QByteArray& aMessage) {
        const Botan::secure_vector<uint8_t> seed(aSeed.cbegin(), aSeed.cend());
        Botan::Ed25519_PrivateKey key(seed);
        Botan::AutoSeeded_RNG rng;
        // "Pure" chooses plain Ed25519 over the whole message, with no prehash step.
        Botan::PK_Signer signer(key, rng, "Pure");
        const std::vector<uint8_t> signature =
            signer.sign_message(reinterpret_cast<const uint8_t*>(aMessage.constData()),
                                static_cast<size_t>(aMessage.size()), rng);
        // Returns the raw signature bytes; PublishRelease base64-encodes them before publishing.
        return QByteArray(reinterpret_cast<const char*>(signature.data()),
                          static_cast<qsizetype>(signature.size()));
    }
    // Derived from the same seed as Sign, so the key init writes for seed 0 verifies what
    // Sign(FSeeds[0], ...) produces.
    static QByteArray PublicKey(const QByteArray& aSeed) {
        const Botan::secure_vector<uint8_t> seed(aSeed.cbegin(), aSeed.cend());
        const Botan::Ed25519_PrivateKey key(seed);
        const std::vector<uint8_t> pub = key.get_public_key();
        return QByteArray(reinterpret_cast<const char*>(pub.data()), static_cast<qsizetype>(pub.size()));
    }

    // Written only by a script the program starts, so the file's existence shows that an installer
    // ran.
    QString Record() const { return FWork.filePath(QStringLiteral("installer-ran.txt")); }
    QString RestartRecord() const { return FWork.filePath(QStringLiteral("restarted.txt")); }
    QString DescriptorRecord() const { return FWork.filePath(QStringLiteral("installer-fds.txt")); }

    // A stand-in installer: writes down its arguments and the descriptors
    // it holds.
    QByteArray Installer() const {
        // printf prints each argument on its own line, so the switches /CLOSEAPPLICATIONS and
        // /VERYSILENT come back as two lines. ls /proc/$$/fd lists the descriptors the shell
        // itself holds.
        return QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"%1\"\nls /proc/$$/fd > \"%2\"\n")
            .arg(Record(), DescriptorRecord())
            .toUtf8();
    }
    // Size and hash describe aInstaller, the bytes the release claims. The bytes actually served
    // can differ, which is how the tampered case arises.
    static QByteArray Manifest(const QString& aVersion, const QByteArray& aInstaller) {
        return QJsonDocument(
                   QJsonObject{
                       {"version", aVersion},
                       {"file", QStringLiteral("Kavrin_Uploader(x64)-setup.exe")},
                       {"size", aInstaller.size()},
                       {"sha256",
                        QString::fromLatin1(
                            QCryptographicHash::hash(aInstaller, QCryptographicHash::Sha256).toHex())},
                   })
            .toJson(QJsonDocument::Compact);
    }

    // The static host announces a version and publishes an installer with
    // its manifest signed by the key of aSigner (0 the trusted one).
    void PublishRelease(const QString& aAnnounced, const QString& aManifestVersion,
                        const QByteArray& aInstaller, const QByteArray& aServedInstaller, int aSigner = 0,
                        bool aManifest = true) {
        TURLManager* urls = GetSettings()->URLs();
        // The first line is the announced version and the lines after it are notes.
        Publish(urls->URL_UpdateTXTFile(), aAnnounced.toUtf8() + "\nFaster uploads\nFewer bugs\n");
        // Served at the installer URL may differ from the bytes hashed into the manifest.
        Publish(urls->URL_UpdateInstallFile(), aServedInstaller);
        // With aManifest false, neither the manifest nor its signature is published.
        if (aManifest) {
            const QByteArray manifest = Manifest(aManifestVersion, aInstaller);
            Publish(UpdateCheck::ManifestURL(), manifest);
            Publish(UpdateCheck::SignatureURL(), Sign(FSeeds[aSigner], manifest).toBase64());
        }
        // The font table is a part that RtfToText leaves out of the shown text.
        Publish(urls->URL_UpdateEULARTFFile(),
                "{\\rtf1\\ansi {\\fonttbl{\\f0 Arial;}}Licence\\par Be nice.}");
    }

    // Queues the user's answers: update, then agree to the licence.
    static void AcceptOfferAndLicence(TModalDriver& aDriver) {
        // The first dialog expected is the offer, the second the licence; swapping these two Then
        // calls would click buttons that the dialog does not have.
        aDriver.Then([](QWidget* offer) {
            QTest::mouseClick(offer->findChild<QPushButton*>(QStringLiteral("btnCloseAndUpdate")),
                              Qt::LeftButton);
        });
        aDriver.Then([](QWidget* licence) {
            // Agreeing is required before OK; the licence is then stored as accepted.
            QTest::mouseClick(licence->findChild<QRadioButton*>(QStringLiteral("rbAgree")), Qt::LeftButton);
            QTest::mouseClick(licence->findChild<QPushButton*>(QStringLiteral("btnOK")), Qt::LeftButton);
        });
    }

    // Queues the reading of a message box's text and its closing.
    static void ReadMessageBox(TModalDriver& aDriver, QString* aText) {
        // The label text is written through the pointer while the box is still open, so the
        // caller's string must outlive the check run.
        aDriver.Then([aText](QWidget* box) {
            *aText = box->findChild<QLabel*>(QStringLiteral("lblMessage"))->text();
            QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("btnOK")), Qt::LeftButton);
        });
    }

    // Empty when no licence has been accepted yet.
    static QString StoredLicenceDigest() {
        return TMemIniFile(GetSettings()->Folders()->UserAppDataFile(QStringLiteral("setup.ini")))
            .ReadString(QStringLiteral("eula"), QStringLiteral("hash"), QString());
    }

private slots:
    void initTestCase() {
        QFile keys(QStringLiteral(KAVRIN_SOURCE_DIR "/tests/ui/fixtures/update-test-keys.txt"));
        QVERIFY(keys.open(QIODevice::ReadOnly));
        // Blank lines and lines starting with '#' are skipped; each remaining line is one seed in
        // hex.
        for (const QByteArray& line : keys.readAll().split('\n')) {
            if (!line.isEmpty() && !line.startsWith('#')) {
                FSeeds << QByteArray::fromHex(line.trimmed());
            }
        }
        // Exactly two seeds are needed: one trusted and one unknown.
        QCOMPARE(FSeeds.size(), 2);
        FEmulator = std::make_unique<TEmulator>();
        // One emulator serves the whole test case; init clears its state between tests.
        UseEmulator(*FEmulator);
    }
    void init() {
        FProgram = std::make_unique<TProgramWithTexts>();
        // The trusted key is written as base64 of seed 0's public key, and UpdateFile(true) puts
        // it on disk before the settings are released below.
        TMemIniFile test(GetSettings()->Folders()->StartFolder() + QStringLiteral("/test.ini"));
        test.WriteString(QStringLiteral("TEST"), QStringLiteral("UpdatePublicKey"),
                         QString::fromLatin1(PublicKey(FSeeds[0]).toBase64()));
        test.UpdateFile(true);
        // Releasing the settings makes the next GetSettings read test.ini again, so the key
        // written above is the one in use.
        TSettings::ReleaseInstance();
        FProgram->UseLanguage(QStringLiteral("english.lng"));
        // Each test publishes its own release and faults on an emulator returned to its starting
        // state.
        FEmulator->Control("POST", QStringLiteral("reset"));
        // The QFile::exists checks in the tests then see only what this test's run wrote.
        QFile::remove(Record());
        QFile::remove(RestartRecord());
        // What an earlier test left in the private temporary folder.
        QFile::remove(GetSettings()->Folders()->InstallDownloadDestination());
        QFile::remove(GetSettings()->Folders()->InstallBatchDestination());
        const QString restart = FWork.filePath(QStringLiteral("restart.sh"));
        QFile script(restart);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The restart script records its arguments, for example /cleanupupdate, one per line.
        script.write(
            QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"%1\"\n").arg(RestartRecord()).toUtf8());
        script.close();
        // The script must be executable for the program to start it; only its owner may read,
        // write or run it.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The program starts this script in place of itself when it restarts after the installer.
        SetUpdateRestartProgram(restart);
    }
    void cleanup() {
        // Clears the restart program so that later tests start nothing left over from this one.
        SetUpdateRestartProgram(QString());
        FProgram.reset();
    }

    void compareVersions_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("older by the last digit") << "2.84"
                                                 << "2.85" << -1;
        // Parts after the dot compare as decimal fractions: .84 is less than .9, that is .90.
        QTest::newRow("decimal numbers: 2.84 before 2.9") << "2.84"
                                                          << "2.9" << -1;
        // 2.810 versus 2.89 means .810 versus .890, so the first is older although 810 is the
        // larger integer.
        QTest::newRow("decimal numbers: 2.810 before 2.89") << "2.810"
                                                            << "2.89" << -1;
        QTest::newRow("decimal numbers: 2.810 before 2.90") << "2.810"
                                                            << "2.90" << -1;
        QTest::newRow("the test interval's version") << "100.0"
                                                     << "2.84" << 1;
        // Trailing zero parts change nothing: 2.84 equals 2.84.0.
        QTest::newRow("a trailing zero part") << "2.84"
                                              << "2.84.0" << 0;
        QTest::newRow("trailing zeros of the fraction") << "2.840"
                                                        << "2.84.0.0" << 0;
        QTest::newRow("leading zeros") << "02.84"
                                       << "2.84" << 0;
        // Comparing as doubles would make these equal; the expected 1 shows that every digit
        // counts.
        QTest::newRow("digits beyond a double's precision") << "2.84000000000000000000001"
                                                            << "2.84" << 1;
        // The whole parts exceed 64 bits, yet the smaller one still orders first.
        QTest::newRow("a whole part beyond 64 bits") << "99999999999999999999999.1"
                                                     << "100000000000000000000000.0" << -1;
        // With a third part the texts are compared: at the fourth character '4' is greater than
        // '.', so the result is 1.
        QTest::newRow("three parts: by text") << "2.84"
                                              << "2.8.5" << 1;
        QTest::newRow("newer running") << "2.84"
                                       << "2.8" << 1;
        QTest::newRow("same") << "2.84"
                              << "2.84" << 0;
        // An empty version orders before any other version; two empty versions are equal.
        QTest::newRow("both empty") << ""
                                    << "" << 0;
        QTest::newRow("first empty") << ""
                                     << "2.84" << -1;
        QTest::newRow("second empty") << "2.84"
                                      << "" << 1;
        // By text, '2' comes before 'b', which gives -1.
        QTest::newRow("no number: by text") << "2.84"
                                            << "beta" << -1;
    }
    void compareVersions() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        // The result is expected to be exactly -1, 0 or 1, not just a sign.
        QCOMPARE(UpdateCheck::CompareVersions(a, b), order);
    }

    void versionFile_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QString>("newest");
        // Surrounding blanks and the CRLF ending are trimmed from the first line.
        QTest::newRow("version and notes") << 200 << QByteArray(" 2.85 \r\nnotes\r\n") << true << "2.85";
        // A non-200 status is refused even when the body holds a valid version.
        QTest::newRow("a 404 page") << 404 << QByteArray("2.85\n") << false << "";
        QTest::newRow("a page, not a version")
            << 200 << QByteArray("<html>Not found</html>\n") << false << "";
        QTest::newRow("empty") << 200 << QByteArray() << false << "";
    }
    void versionFile() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, read);
        QFETCH(QString, newest);
        const UpdateCheck::TUpdateInfo info = UpdateCheck::ParseUpdateInfo(status, body);
        QCOMPARE(info.Read, read);
        QCOMPARE(info.Newest, newest);
    }

    void licenceText_data() {
        QTest::addColumn<QByteArray>("rtf");
        QTest::addColumn<QString>("text");
        // \par becomes a newline, and the group's closing brace adds nothing.
        QTest::newRow("paragraphs") << QByteArray("{\\rtf1\\ansi One\\par Two}") << "One\nTwo";
        QTest::newRow("font table left out")
            << QByteArray("{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0 Text}") << "Text";
        // Groups opened with \* are skipped together with their contents.
        QTest::newRow("hidden destination") << QByteArray("{\\rtf1{\\*\\generator Word;}A}") << "A";
        QTest::newRow("escapes") << QByteArray("{\\rtf1 a\\{b\\}c\\\\d}") << "a{b}c\\d";
        QTest::newRow("unicode with fallback")
            << QByteArray("{\\rtf1\\uc1 \\u269?esk\\'e9}") << QString::fromUtf8("české");
        // Text inside groups that are never closed is still returned, including the space that
        // ends \rtf1's delimiter run.
        QTest::newRow("unclosed groups") << QByteArray("{\\rtf1{{{{ x") << " x";
    }
    void licenceText() {
        QFETCH(QByteArray, rtf);
        QFETCH(QString, text);
        QCOMPARE(UpdateCheck::RtfToText(rtf), text);
    }

    // Deep nesting and a large document are read in linear time and bounded.
    void licenceTextBounded() {
        // The x sits 100000 groups deep; the expected empty result shows that text beyond the
        // nesting limit is dropped rather than recursed into.
        const QByteArray deep = QByteArray(100000, '{') + "x" + QByteArray(100000, '}');
        QVERIFY(UpdateCheck::RtfToText(deep).isEmpty());
        QByteArray large("{\\rtf1 ");
        large += QByteArray(8 * 1024 * 1024, 'a');
        // 8 MiB of letters in and 4194297 characters out: that equals a 4 MiB read whose first 7
        // bytes, "{\rtf1 ", yield no text.
        QCOMPARE(UpdateCheck::RtfToText(large).size(), 4 * 1024 * 1024 - 7);
    }

    // A newer signed version is offered, its licence accepted and stored,
    // its installer verified and started with the silent switches; then the
    // program is started again with the clean-up switch.
    // Versions are decimal numbers: a running 2.84 is older than 2.9.
    void newerVersionInstalled_data() {
        QTest::addColumn<QString>("release");
        QTest::newRow("2.85") << "2.85";
        QTest::newRow("2.9") << "2.9";
    }
    void newerVersionInstalled() {
        QFETCH(QString, release);
        // Both data rows are newer only relative to a running 2.84; with any other running version
        // the row meanings change.
        QCOMPARE(s_GetProgramVersion(1, false), QStringLiteral("2.84"));
        const QByteArray installer = Installer();
        // The served installer is exactly the one signed, so verification passes.
        PublishRelease(release, release, installer, installer);
        // A descriptor of ours without close-on-exec, as the HTTP library's
        // wake-up pairs are: the installer must not get it.
        const int held = fcntl(STDIN_FILENO, F_DUPFD, 300);
        QVERIFY(held >= 300);
        // The guard closes the copy even when a QVERIFY below returns early.
        const auto closeHeld = qScopeGuard([held] { ::close(held); });
        TModalDriver driver;
        AcceptOfferAndLicence(driver);
        // True once the installer has been started; Pending 0 shows that both queued answers were
        // used.
        QVERIFY(RunUpdateCheck(TUpdateCheckKind::uckOnRequest));
        QCOMPARE(driver.Pending(), 0);
        QCOMPARE(driver.Unexpected(), 0);
        QVERIFY(GetSettings()->NewVersionAvailable());
        // The restart comes after the installer, so once its record exists the installer's record
        // can be read.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(RestartRecord()), 20000);
        QFile ran(Record());
        QVERIFY(ran.open(QIODevice::ReadOnly));
        QCOMPARE(ran.readAll(), QByteArray("/CLOSEAPPLICATIONS\n/VERYSILENT\n"));
        QFile restarted(RestartRecord());
        QVERIFY(restarted.open(QIODevice::ReadOnly));
        QCOMPARE(restarted.readAll(), QByteArray("/cleanupupdate\n"));
        QFile descriptors(DescriptorRecord());
        QVERIFY(descriptors.open(QIODevice::ReadOnly));
        const QList<QByteArray> listed = descriptors.readAll().split('\n');
        QVERIFY2(!listed.contains(QByteArray::number(held)), "the installer got a descriptor of ours");
        // The folder that receives the downloaded installer must grant group no read and others no
        // read or search.
        const QString folder =
            QFileInfo(GetSettings()->Folders()->InstallDownloadDestination()).absolutePath();
        QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
                 QFileDevice::Permissions());
        // Accepting the licence during the run stored its digest.
        QVERIFY(!StoredLicenceDigest().isEmpty());
    }

    // Anything but the signed, announced, newer installer runs nothing: the
    // file is deleted and the warning shown.
    void unverifiedInstallerRunsNothing_data() {
        QTest::addColumn<QString>("manifestVersion");
        QTest::addColumn<bool>("tampered");
        QTest::addColumn<int>("signer");
        QTest::addColumn<bool>("manifest");
        // The served bytes no longer match the manifest's size and hash.
        QTest::newRow("tampered installer") << "2.85" << true << 0 << true;
        // Seed 1's key is not the one in test.ini, so the signature does not verify.
        QTest::newRow("signed by an unknown key") << "2.85" << false << 1 << true;
        QTest::newRow("no manifest") << "2.85" << false << 0 << false;
        // The manifest names 2.80 while 2.85 is announced, and 2.80 is no newer than the running
        // 2.84.
        QTest::newRow("older signed version") << "2.80" << false << 0 << true;
    }
    void unverifiedInstallerRunsNothing() {
        QFETCH(QString, manifestVersion);
        QFETCH(bool, tampered);
        QFETCH(int, signer);
        QFETCH(bool, manifest);
        const QByteArray installer = Installer();
        // The appended line changes the served file's size and hash; the record check below shows
        // the file was never started.
        const QByteArray served = tampered ? installer + "rm -rf \"$HOME\"\n" : installer;
        PublishRelease(QStringLiteral("2.85"), manifestVersion, installer, served, signer, manifest);
        QString warning;
        TModalDriver driver;
        AcceptOfferAndLicence(driver);
        ReadMessageBox(driver, &warning);
        // False when nothing was started; the warning box is the third dialog queued.
        QVERIFY(!RunUpdateCheck(TUpdateCheckKind::uckOnRequest));
        QCOMPARE(driver.Pending(), 0);
        QVERIFY2(warning.contains(s_LangText(569)), qPrintable(warning));
        // Neither download destination may keep the refused file.
        QVERIFY(!QFile::exists(GetSettings()->Folders()->InstallDownloadDestination()));
        QVERIFY(!QFile::exists(GetSettings()->Folders()->InstallBatchDestination()));
        QVERIFY(!QFile::exists(Record()));
    }

    // A signed manifest of an equal or older release is refused, whatever
    // the running version's parts look like run together.
    void olderSignedReleaseRefused_data() {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("release");
        QTest::newRow("equal with a zero part") << "2.84"
                                                << "2.84.0";
        QTest::newRow("older as a decimal number") << "2.9"
                                                   << "2.85";
        QTest::newRow("older by the last digit") << "2.84"
                                                 << "2.8";
    }
    void olderSignedReleaseRefused() {
        QFETCH(QString, running);
        QFETCH(QString, release);
        PublishRelease(release, release, Installer(), Installer());
        // The running version is passed in, so the refusal is tested without changing the
        // program's own version.
        QCOMPARE(UpdateCheck::DownloadVerifiedInstaller(release, running),
                 UpdateCheck::TInstallerResult::irWrongVersion);
        QVERIFY(!QFile::exists(GetSettings()->Folders()->InstallDownloadDestination()));
    }

    // A 404 page as the version file: on request text 311; the last-check
    // time does not move.
    void unreadableVersionFile() {
        // The failed read must leave this value as it was, so that a later periodic check is not
        // put off.
        const quint32 before = LastUpdateCheckTicks();
        QString message;
        TModalDriver driver;
        // Only the message box is queued; an offer would not be answered.
        ReadMessageBox(driver, &message);
        QVERIFY(!RunUpdateCheck(TUpdateCheckKind::uckOnRequest));
        QCOMPARE(driver.Pending(), 0);
        QVERIFY2(message.contains(s_LangText(311)), qPrintable(message));
        QCOMPARE(LastUpdateCheckTicks(), before);
        // The check has ended and released its running state, so another check can begin.
        QVERIFY(!UpdateCheckRunning());
    }

    // Up to date: text 315 on request, nothing at all when periodic; the
    // running version with a zero part added is no newer one.
    void upToDate_data() {
        QTest::addColumn<QString>("announced");
        QTest::newRow("the running version") << s_GetProgramVersion(1, false);
        // 2.84.0 compares equal to 2.84 and is therefore not offered as newer.
        QTest::newRow("with a zero part") << s_GetProgramVersion(1, false) + QStringLiteral(".0");
    }
    void upToDate() {
        QFETCH(QString, announced);
        PublishRelease(announced, announced, Installer(), Installer());
        QString message;
        TModalDriver driver;
        ReadMessageBox(driver, &message);
        QVERIFY(!RunUpdateCheck(TUpdateCheckKind::uckOnRequest));
        QVERIFY2(message.contains(s_LangText(315)), qPrintable(message));
        // The single queued answer was consumed by the request above; Unexpected 0 then shows that
        // the periodic check opened no dialog.
        QVERIFY(!RunUpdateCheck(TUpdateCheckKind::uckPeriodic));
        QCOMPARE(driver.Unexpected(), 0);
        QVERIFY(!GetSettings()->NewVersionAvailable());
    }

    // The demo of the emulator announces the running version in its short
    // form: a check there finds the program up to date.
    void demoAnnouncesTheRunningVersion() {
        // A second emulator loaded from the demo seed instead of an empty state.
        TEmulator demo(QStringLiteral(KAVRIN_SOURCE_DIR "/tests/emulator/demo-seed.json"));
        struct TBack {
            TEmulator& Emulator;
            // Runs on every exit, including early returns from failed QVERIFYs, so later tests are
            // back on the main emulator with freshly read settings.
            ~TBack() {
                UseEmulator(Emulator);
                TSettings::ReleaseInstance();
            }
        } back{*FEmulator};
        UseEmulator(demo);
        // Settings are read again so that they take the demo emulator's URLs.
        TSettings::ReleaseInstance();
        FProgram->UseLanguage(QStringLiteral("english.lng"));
        // Fetches and parses the demo's version file directly, without any dialog.
        const UpdateCheck::TUpdateInfo info = UpdateCheck::ReadUpdateInfo();
        QVERIFY(info.Read);
        QCOMPARE(info.Newest, s_GetProgramVersion(1, false));
        QString message;
        TModalDriver driver;
        ReadMessageBox(driver, &message);
        QVERIFY(!RunUpdateCheck(TUpdateCheckKind::uckOnRequest));
        QVERIFY2(message.contains(s_LangText(315)), qPrintable(message));
    }

    // A changed licence is shown once: its digest is stored on acceptance
    // and the next check shows no licence.
    void changedLicenceShownOnce() {
        // Only the licence is published, which is all CheckEULA needs.
        Publish(GetSettings()->URLs()->URL_UpdateEULARTFFile(), "{\\rtf1 New terms\\par}");
        TModalDriver driver;
        QString shown;
        driver.Then([&](QWidget* licence) {
            shown = licence->findChild<QPlainTextEdit*>(QStringLiteral("RichEdit1"))->toPlainText();
            QTest::mouseClick(licence->findChild<QRadioButton*>(QStringLiteral("rbAgree")), Qt::LeftButton);
            QTest::mouseClick(licence->findChild<QPushButton*>(QStringLiteral("btnOK")), Qt::LeftButton);
        });
        QVERIFY(CheckEULA());
        // The RTF's closing \par gives the trailing newline.
        QCOMPARE(shown, QStringLiteral("New terms\n"));
        // The stored digest is the MD5 of the RTF text as published, not of the text shown.
        QCOMPARE(StoredLicenceDigest(), MD5Hex(QStringLiteral("{\\rtf1 New terms\\par}")));
        // The second call finds the same digest and shows nothing; no answer is queued for it,
        // which the Unexpected check below confirms.
        QVERIFY(CheckEULA());
        QCOMPARE(driver.Unexpected(), 0);
    }

    // No licence published (404) counts as accepted; a server error does not.
    void licenceMissing() {
        FEmulator->SetFault(StaticPath(GetSettings()->URLs()->URL_UpdateEULARTFFile()),
                            QJsonObject{{"status", 404}});
        // A 404 means no licence was published, which counts as accepted.
        QVERIFY(CheckEULA());
        FEmulator->SetFault(StaticPath(GetSettings()->URLs()->URL_UpdateEULARTFFile()),
                            QJsonObject{{"status", 500}});
        // A server error counts as not accepted.
        QVERIFY(!CheckEULA());
        FEmulator->ClearFaults();
    }

    // The program raised its open-file limit at start: the installer (and
    // the program it starts again) runs with the limit the program was
    // given, as every program the program starts does.  Last: the test's
    // own limit stays raised.
    void installerGetsTheGivenOpenFileLimit() {
        rlimit own{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &own) == 0);
        constexpr rlim_t cGiven = 1000;
        // Setting the soft limit to 1000 only makes sense when the hard limit is above it, so that
        // raising it can be observed.
        if (own.rlim_max != RLIM_INFINITY && own.rlim_max <= cGiven) {
            QSKIP("the test's own hard limit leaves nothing to raise");
        }
        // Keeps the hard limit and lowers the soft one to 1000, the limit the program is given.
        const rlimit given{cGiven, own.rlim_max};
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &given) == 0);
        // As the program body does at start.
        QVERIFY(OpenFileLimit::RaiseSoftToHard() > static_cast<qint64>(cGiven));
        const QByteArray installer =
            QStringLiteral("#!/bin/sh\nulimit -S -n > \"%1\"\n").arg(Record()).toUtf8();
        PublishRelease(QStringLiteral("2.85"), QStringLiteral("2.85"), installer, installer);
        TModalDriver driver;
        AcceptOfferAndLicence(driver);
        QVERIFY(RunUpdateCheck(TUpdateCheckKind::uckOnRequest));
        QCOMPARE(driver.Pending(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(RestartRecord()), 20000);
        QFile ran(Record());
        QVERIFY(ran.open(QIODevice::ReadOnly));
        // Reading 1000 shows that the installer got the given limit, not the raised one.
        QCOMPARE(ran.readAll().trimmed(), QByteArray::number(static_cast<qint64>(cGiven)));
    }
};

// Creates the application and runs the private slots; the moc include below is needed because
// Q_OBJECT is declared in this .cpp.
QTEST_MAIN(TestUpdateCheck)
#include "tst_UpdateCheck.moc"
