// Desktop alerts as notifications: a fake freedesktop notification service
// on a private session bus receives them, and a stand-in "xdg-open" shows
// what a click on one opens.

#include "TestDBus.h"
#include "TestOpener.h"
#include "TestSupport.h"
#include "uAccounts.h"
#include "uAlertsManager.h"
#include "uAlertsSystem.h"
#include "uDownload.Hooks.h"
#include "uDownload.h"
#include "uQuestionBroker.h"
#include "uQueuedCall.h"
#include "uSettings.Folders.h"
#include "uSettings.Language.h"
#include "uSettings.h"
#include "uShared.Format.h"
#include "uShared.LocalPath.h"
#include "uUpload.Hooks.h"
#include "uUpload.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QScopeGuard>
#include <QTest>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

namespace {
// The well-known bus name and object path of the notification server; the fake registers under
// both, and every signal it emits carries this path and uses this name as its interface.
const QString cService = QStringLiteral("org.freedesktop.Notifications");
const QString cPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

// A notification server exported on the private bus under the interface named in Q_CLASSINFO, so
// the alerts service talks to it as it would to a desktop's. Notify runs on the service's thread
// and records each call under FMutex while the test reads from the main thread. Invoke and Close
// send back the signals a real server sends, over the connection that made the latest Notify.
class TFakeNotifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // One recorded Notify call: the id handed back and the fields the tests compare. Icon,
    // replaced id, hints and timeout are not kept.
    struct TCall {
        uint Id = 0;
        QString AppName;
        QString Summary;
        QString Body;
        QStringList Actions;
    };

    // Returns a copy taken under the lock, so a test can poll it with QTRY while the service
    // thread appends.
    QList<TCall> Calls() const {
        QMutexLocker lock(&FMutex);
        return FCalls;
    }
    // Only the records are dropped; FLastId keeps rising, so ids given out after a Clear differ
    // from those before it.
    void Clear() {
        QMutexLocker lock(&FMutex);
        FCalls.clear();
    }
    // While set, each Notify is answered with a D-Bus error instead of an id, and nothing is
    // recorded.
    void SetRefusing(bool refusing) {
        QMutexLocker lock(&FMutex);
        FRefusing = refusing;
    }
    // The user clicked the notification / it went away.  Sent from the
    // service's own thread, so after its answer to the Notify call.
    void Invoke(uint id) { Emit(QStringLiteral("ActionInvoked"), {id, QStringLiteral("default")}); }
    void Close(uint id) { Emit(QStringLiteral("NotificationClosed"), {id, uint(2)}); }

public slots:
    // Parameters follow the Notify signature in order: app name, replaced id, icon, summary, body,
    // actions, hints, timeout. The unnamed ones are ignored.
    uint Notify(const QString& appName, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int) {
        QMutexLocker lock(&FMutex);
        // Remembers which bus connection delivered the call, so Emit can send signals back on that
        // same connection.
        FConnection = connection().name();
        if (FRefusing) {
            // Once sendErrorReply is called, the bus answers with the error and the 0 returned
            // below is not sent.
            sendErrorReply(QDBusError::Failed, QStringLiteral("refused"));
            return 0;
        }
        // FLastId starts at 100 and is incremented before use, so the first call after
        // construction gets id 101, the next 102.
        FCalls.append({++FLastId, appName, summary, body, actions});
        return FLastId;
    }
    // Answers the capability query with plain body text and body markup.
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("body-markup")}; }

private:
    // The connection name is read under the lock inside the queued call, so the signal goes out on
    // the connection of the latest Notify as of when the call actually runs.
    void Emit(const QString& name, const QVariantList& arguments) {
        PostQueuedCall(this, [this, name, arguments] {
            QString connectionName;
            {
                QMutexLocker lock(&FMutex);
                connectionName = FConnection;
            }
            // A signal from the server's object path, named ActionInvoked or NotificationClosed,
            // with the service name as its interface, as the notification protocol defines.
            QDBusMessage signal = QDBusMessage::createSignal(cPath, cService, name);
            signal.setArguments(arguments);
            // Constructing QDBusConnection from a name looks up an already open connection; it
            // does not open a new one.
            QDBusConnection(connectionName).send(signal);
        });
    }

    // Guards FCalls, FConnection, FLastId and FRefusing. It is mutable so that the const Calls()
    // can lock it.
    mutable QMutex FMutex;
    QList<TCall> FCalls;
    QString FConnection;
    uint FLastId = 100;
    bool FRefusing = false;
};

// initTestCase points the session bus at a private daemon, makes a program folder with the English
// texts and an empty movie.mkv, then registers the fake server and installs the alert hooks. init
// gives each test a new TSystemAlerts with alerts on and empty records; cleanup releases it. Each
// test raises alerts through the hooks and checks what the fake received or what the fake opener
// was asked to open.
class tst_Alerts : public QObject {
    Q_OBJECT

    TTestHome FHome;
    TPrivateDBus FBus;
    TFakeOpener FOpener;
    // Holds the bus registration that exports FNotifications under the service name.
    std::unique_ptr<TFakeDBusService> FService;
    // The exported object; the test keeps it to read the calls and to send clicks and closes.
    TFakeNotifications* FNotifications = nullptr;
    // Path of the empty file that the download and upload alerts name.
    QString FFile;

    static QString uri(const QString& path) { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); }

    // A download carrying only what its alerts read here: where it was saved and its link.
    static std::shared_ptr<TDownloadClass> Download(const QString& savePath, const QString& link) {
        auto download = std::make_shared<TDownloadClass>();
        download->fvSavePath.Set(savePath);
        download->fvURL.Set(link);
        return download;
    }
    // An upload carrying only its local file and its web address.
    static std::shared_ptr<TUploadClass> Upload(const QString& path, const QString& webAddress) {
        auto upload = std::make_shared<TUploadClass>();
        upload->upFileInfo.ufiFilePath.Set(path);
        upload->upFileInfo.ufiServerURL.Set(webAddress);
        return upload;
    }

    // The one notification the last alert made, once the alerts service has
    // its answer (a click can only come after that).
    TFakeNotifications::TCall Shown() {
        // QTRY bails out with a plain return on failure, which cannot compile in a function
        // returning TCall, so it runs inside a lambda; a failure still marks the test failed.
        [&] { QTRY_COMPARE(FNotifications->Calls().size(), 1); }();
        const TFakeNotifications::TCall call = FNotifications->Calls().value(0);
        if (!call.Actions.isEmpty()) {
            // Only notifications with actions get a click target, so the wait is skipped for those
            // without one.
            [&] { QTRY_VERIFY(!Service()->TargetOf(call.Id).isEmpty()); }();
        }
        return call;
    }
    // The dynamic_cast gives null when no service is installed or the installed one is not a
    // TSystemAlerts.
    static TSystemAlerts* Service() { return dynamic_cast<TSystemAlerts*>(GetAlertsService().get()); }

    // Raises one alert through the engines' hooks, as the program does.
    static void RaiseKind(tQDVAlertMsgType kind, const QString& path, const QString& target) {
        // Every kind other than the two download kinds goes through the upload hook. path is the
        // local file and target the web address.
        switch (kind) {
        case tQDVAlertMsgType::amtDownload:
            DownloadHooks().AlertDownloadFinished(Download(path, QString()));
            break;
        case tQDVAlertMsgType::amtAutoDownload:
            DownloadHooks().AlertNewAutoDownload(Download(QString(), target));
            break;
        default:
            UploadHooks().AlertUploadFinished(Upload(path, target));
            break;
        }
    }

private slots:
    void initTestCase() {
        QVERIFY2(!FBus.Address().isEmpty(), "dbus-daemon did not start");
        // Set before anything connects to the session bus, so every later connection, the alerts
        // service's included, reaches the private daemon.
        qputenv("DBUS_SESSION_BUS_ADDRESS", FBus.Address().toUtf8());
        const QString program = FHome.Path() + QStringLiteral("/program");
        QVERIFY(QDir().mkpath(program));
        QVERIFY(QFile::copy(QStringLiteral(KAVRIN_LANG_DIR "/english.lng"), program + "/english.lng"));
        TFoldersManager::SetStartFolderOverride(program);
        // Created after the start folder override, so the settings find the program folder and its
        // language file.
        TSettings::Instance();
        GetLanguageManager()->SetLanguageFile(QStringLiteral("english.lng"));
        GetLanguageManager()->LoadLanguageFile();

        FFile = FHome.Path() + QStringLiteral("/save/movie.mkv");
        QVERIFY(QDir().mkpath(FHome.Path() + QStringLiteral("/save")));
        QFile file(FFile);
        // The file stays empty; only its path and the fact that it exists are used.
        QVERIFY(file.open(QIODevice::WriteOnly));

        FNotifications = new TFakeNotifications;
        FService = std::make_unique<TFakeDBusService>(FBus.Address(), cService, cPath, FNotifications);
        QVERIFY(FService->IsRegistered());
        // Asserted only after the fake is registered under the service name on the private bus.
        QVERIFY(TSystemAlerts::NotificationServiceAvailable());
        InstallAlertHooks();
    }

    void init() {
        GetSettings()->SetShowAlerts(true);
        FNotifications->SetRefusing(false);
        FNotifications->Clear();
        FOpener.Clear();
        // A new service for each test, made after the fakes are reset, so no stored target carries
        // over from an earlier test.
        SetAlertsService(TSystemAlerts::Make());
    }

    void cleanup() { ReleaseAlertsService(); }

    void cleanupTestCase() { RemoveAlertHooks(); }

    // Each row pairs a name and a prefix with the expected kind, where -1 means not found. The
    // third row cuts "amtUpload_7" at its first underscore, giving "amtUpload". The last row
    // expects "amtWarning" not to match when the prefix "amt" is given.
    void kindNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("kind");
        QTest::newRow("full name") << "amtUpload"
                                   << "" << int(tQDVAlertMsgType::amtUpload);
        QTest::newRow("name without its prefix") << "AutoDownload"
                                                 << "amt" << int(tQDVAlertMsgType::amtAutoDownload);
        QTest::newRow("kind part of a notification name")
            << QStringLiteral("amtUpload_7").section('_', 0, 0) << "" << int(tQDVAlertMsgType::amtUpload);
        QTest::newRow("unknown") << "amtSomething"
                                 << "" << -1;
        QTest::newRow("empty") << ""
                               << "" << -1;
        QTest::newRow("prefix not repeated") << "amtWarning"
                                             << "amt" << -1;
    }
    void kindNames() {
        QFETCH(QString, name);
        QFETCH(QString, prefix);
        QFETCH(int, kind);
        // An unknown name gives the default, here amtInformation.
        const auto expected = kind < 0 ? tQDVAlertMsgType::amtInformation : tQDVAlertMsgType(kind);
        // For known kinds the mapping must round-trip: turning amtAutoDownload back with the
        // prefix "amt" must give "AutoDownload" again.
        QCOMPARE(NameToAlertMsgType(name, tQDVAlertMsgType::amtInformation, prefix), expected);
        if (kind >= 0) {
            QCOMPARE(AlertMsgTypeToName(expected, prefix), name);
        }
    }

    void notificationOfEachKind_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("shownName");
        QTest::addColumn<bool>("hasAction");
        QTest::newRow("download finished") << int(tQDVAlertMsgType::amtDownload) << "Download finished"
                                           << "movie.mkv" << true;
        QTest::newRow("new automatic download")
            << int(tQDVAlertMsgType::amtAutoDownload) << "New automatic download"
            << "movie.mkv" << true;
        QTest::newRow("upload finished") << int(tQDVAlertMsgType::amtUpload) << "Upload finished"
                                         << "movie.mkv" << true;
        // The shown name for low credit is left empty here, because the test builds it from the
        // formatted credit.
        QTest::newRow("low credit") << int(tQDVAlertMsgType::amtWarning) << "Low credit" << QString()
                                    << false;
    }
    void notificationOfEachKind() {
        QFETCH(int, kind);
        QFETCH(QString, summary);
        QFETCH(QString, shownName);
        QFETCH(bool, hasAction);
        TUserParams user(QStringLiteral("alice"), QStringLiteral("secret"));
        // A session tree with the user's credit is put in place so that user.Credit() reads
        // 1500000. The expected body uses the same formatter, so no exact text is assumed.
        if (kind == int(tQDVAlertMsgType::amtWarning)) {
            auto session = std::make_unique<TAPINewSession>();
            session->session = std::make_unique<TAPISession>();
            session->session->user = std::make_unique<TAPIUserOverview>();
            session->session->user->credit = 1500000;
            user.ReplaceAPIObject(std::move(session));
            shownName = QStringLiteral("alice: ") + s_FormatSizeDecimal(user.Credit());
            GetAlertsService()->AddAlertUserCredit(user);
        } else {
            RaiseKind(tQDVAlertMsgType(kind), FFile, QStringLiteral("https://kavrin.cz/file/abc/movie-mkv"));
        }
        const TFakeNotifications::TCall call = Shown();
        QCOMPARE(call.AppName, QStringLiteral("Kavrin File Manager"));
        QCOMPARE(call.Summary, summary);
        // The body is the shown name, a blank line, then the program's name.
        QCOMPARE(call.Body, shownName + QStringLiteral("\n\nKavrin File Manager"));
        // Alerts with a click target carry the "default" action, labelled with the summary; the
        // credit warning carries none.
        QCOMPARE(call.Actions, hasAction ? (QStringList{"default", summary}) : QStringList());
    }

    void markupInANameArrivesEscaped() {
        DownloadHooks().AlertDownloadFinished(
            Download(FHome.Path() + QStringLiteral("/<b>x & <a href=\"https:evil\">y.txt"), QString()));
        // The characters <, >, & and " in the file name must arrive as entities, because the
        // server announced body markup.
        QCOMPARE(Shown().Body, QStringLiteral("&lt;b&gt;x &amp; &lt;a href=&quot;https:evil&quot;&gt;y.txt"
                                              "\n\nKavrin File Manager"));
    }

    // An empty "opened" means the click must open nothing. "folder" is replaced in the test by the
    // URL of the file's folder. Only pages on the service's own host are expected to open.
    void clickOpensTheTarget_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("opened");
        const QString page = QStringLiteral("https://kavrin.cz/file/abc/movie-mkv");
        QTest::newRow("finished download: its folder") << int(tQDVAlertMsgType::amtDownload) << ""
                                                       << "folder";
        QTest::newRow("finished upload: its page") << int(tQDVAlertMsgType::amtUpload) << page << page;
        QTest::newRow("automatic download: its page")
            << int(tQDVAlertMsgType::amtAutoDownload) << page << page;
        QTest::newRow("foreign host") << int(tQDVAlertMsgType::amtUpload) << "https://evil.example/x"
                                      << "";
        QTest::newRow("service name inside a foreign host")
            << int(tQDVAlertMsgType::amtAutoDownload) << "https://kavrin.cz.evil.example/x"
            << "";
        QTest::newRow("local path") << int(tQDVAlertMsgType::amtUpload) << FFile << "";
        QTest::newRow("file address") << int(tQDVAlertMsgType::amtUpload) << uri(FFile) << "";
    }
    void clickOpensTheTarget() {
        QFETCH(int, kind);
        QFETCH(QString, target);
        QFETCH(QString, opened);
        if (opened == QLatin1String("folder")) {
            opened = uri(QFileInfo(FFile).absolutePath());
        }
        RaiseKind(tQDVAlertMsgType(kind), FFile, target);
        FNotifications->Invoke(Shown().Id);
        if (opened.isEmpty()) {
            // A later notification's click shows the first one was handled.
            FNotifications->Clear();
            RaiseKind(tQDVAlertMsgType::amtUpload, FFile, QStringLiteral("https://kavrin.cz/done"));
            FNotifications->Invoke(Shown().Id);
            // Had the first click opened anything, Opened would hold two entries and this
            // comparison would fail.
            QTRY_COMPARE(FOpener.Opened(), QStringList{"https://kavrin.cz/done"});
        } else {
            QTRY_COMPARE(FOpener.Opened(), QStringList{opened});
        }
    }

    void clickOnAGoneFileOpensNothing() {
        const QString gone = FHome.Path() + QStringLiteral("/save/gone.bin");
        QFile file(gone);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The file still exists when the alert is raised; it is removed only before the click.
        DownloadHooks().AlertDownloadFinished(Download(gone, QString()));
        const uint id = Shown().Id;
        QVERIFY(QFile::remove(gone));
        FNotifications->Invoke(id);
        // A click handled after it proves the first one was ignored.
        FNotifications->Clear();
        RaiseKind(tQDVAlertMsgType::amtUpload, FFile, QStringLiteral("https://kavrin.cz/done"));
        FNotifications->Invoke(Shown().Id);
        QTRY_COMPARE(FOpener.Opened(), QStringList{"https://kavrin.cz/done"});
    }

    // A finished download whose name is not UTF-8 (kept byte for byte):
    // the click opens its folder.
    void clickOnAFileNotNamedInUtf8OpensItsFolder() {
        const QByteArray folder = QFile::encodeName(FHome.Path() + QStringLiteral("/save"));
        // Raw bytes, created with POSIX open, so the name never passes through a QString
        // conversion on its way to disk.
        const QByteArray name = folder + "/caf\xe9 \xff.bin";
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
        // Unlinks the file on every exit from the test, a failed QTRY included.
        const auto removeFile = qScopeGuard([&name] { ::unlink(name.constData()); });
        DownloadHooks().AlertDownloadFinished(Download(s_LocalPathFromBytes(name), QString()));
        FNotifications->Invoke(Shown().Id);
        QTRY_COMPARE(FOpener.Opened(), QStringList{uri(QFile::decodeName(folder))});
    }

    void closedNotificationForgetsItsTarget() {
        RaiseKind(tQDVAlertMsgType::amtUpload, FFile, QStringLiteral("https://kavrin.cz/first"));
        const uint id = Shown().Id;
        // Closing the notification must drop its stored target, so the click on the same id that
        // follows opens nothing.
        FNotifications->Close(id);
        FNotifications->Invoke(id);
        FNotifications->Clear();
        RaiseKind(tQDVAlertMsgType::amtUpload, FFile, QStringLiteral("https://kavrin.cz/done"));
        FNotifications->Invoke(Shown().Id);
        QTRY_COMPARE(FOpener.Opened(), QStringList{"https://kavrin.cz/done"});
    }

    void switchedOffShowsNothingButEarlierClicksWork() {
        RaiseKind(tQDVAlertMsgType::amtUpload, FFile, QStringLiteral("https://kavrin.cz/earlier"));
        const uint id = Shown().Id;
        // Switching alerts off must stop new notifications while the target stored earlier still
        // opens on a click; Calls stays at one.
        GetSettings()->SetShowAlerts(false);
        RaiseKind(tQDVAlertMsgType::amtUpload, FFile, QStringLiteral("https://kavrin.cz/later"));
        FNotifications->Invoke(id);
        QTRY_COMPARE(FOpener.Opened(), QStringList{"https://kavrin.cz/earlier"});
        QCOMPARE(FNotifications->Calls().size(), 1);
    }

    void alertsWhileAQuestionIsOnScreenAreDropped() {
        TQuestionBroker* broker = TQuestionBroker::Instance();
        // The answerer raises an alert while the question is being asked. That alert must be
        // dropped, and the one raised after the question must be shown.
        broker->SetAnswerer(TQuestionBroker::qkCaptcha, [this](const TQuestionBroker::TQuestion&) {
            RaiseKind(tQDVAlertMsgType::amtUpload, QStringLiteral("/tmp/during.txt"),
                      QStringLiteral("https://kavrin.cz/a"));
            return 0;
        });
        broker->Ask({TQuestionBroker::qkCaptcha, {}, 0});
        // Removed at once, so that no later question reaches this answerer.
        broker->SetAnswerer(TQuestionBroker::qkCaptcha, nullptr);
        RaiseKind(tQDVAlertMsgType::amtUpload, QStringLiteral("/tmp/after.txt"),
                  QStringLiteral("https://kavrin.cz/b"));
        QTRY_COMPARE(FNotifications->Calls().size(), 1);
        QCOMPARE(FNotifications->Calls().value(0).Body, QStringLiteral("after.txt\n\nKavrin File Manager"));
    }

    void refusedNotificationEndsTheAlerts() {
        FNotifications->SetRefusing(true);
        // QPointer turns null once the QObject is deleted, which is how the test sees the service
        // destroyed.
        QPointer<TSystemAlerts> alerts = Service();
        RaiseKind(tQDVAlertMsgType::amtUpload, FFile, QStringLiteral("https://kavrin.cz/a"));
        // The service released itself from inside its own call, and is gone.
        QTRY_VERIFY(!GetAlertsService());
        QTRY_VERIFY(alerts.isNull());
        FNotifications->SetRefusing(false);
        RaiseKind(tQDVAlertMsgType::amtUpload, FFile, QStringLiteral("https://kavrin.cz/b"));
        // With the service gone, a later alert must reach no server at all, even though the fake
        // no longer refuses.
        QVERIFY(FNotifications->Calls().isEmpty());
    }
};

// Runs under a QCoreApplication without widgets; its event loop still delivers the D-Bus traffic,
// queued calls and timers that the tests wait on.
QTEST_GUILESS_MAIN(tst_Alerts)
#include "tst_Alerts.moc"
