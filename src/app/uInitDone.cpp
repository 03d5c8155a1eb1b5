#include "uInitDone.h"

#include "InstanceManager.h"
#include "fCrashReport.h"
#include "fFileExists.h"
#include "fSaveURLs.h"
#include "uAPISLibrary.h"
#include "uAccounts.h"
#include "uDownload.Auto.h"
#include "uDownload.FileExists.h"
#include "uDownload.Hooks.h"
#include "uDownload.ListRead.h"
#include "uExceptions.h"
#include "uGlobalQDVLog.h"
#include "uGlobals.Closing.h"
#include "uGlobals.h"
#include "uQDVAnalytics.h"
#include "uQDVAnalyticsIntf.h"
#include "uQuestionBroker.h"
#include "uServerFiles.h"
#include "uServerTime.h"
#include "uSettings.Folders.h"
#include "uSettings.URLs.h"
#include "uSettings.h"
#include "uShared.Screen.h"
#include "uShared.Signing.h"
#include "uShared.System.h"
#include "uThreadEx.h"
#include "uUpload.Hooks.h"
#include "uUpload.Thread.h"
#include "uWindowHooks.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The screen facts the analytics hits carry; none without a screen.
void StoreScreenFactsForAnalytics() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    TAnalyticsScreenFacts facts = AnalyticsScreenFacts();
    const QSize pixels = screen->size() * screen->devicePixelRatio();
    facts.ScreenWidth = pixels.width();
    facts.ScreenHeight = pixels.height();
    facts.ColorDepth = s_GetColorDepth();
    facts.PixelsPerInch = static_cast<int>(std::lround(screen->logicalDotsPerInch()));
    SetAnalyticsScreenFacts(facts);
}

QString initFailure;

// A text of the single-instance guard in the program's language (the
// settings are made for it, as the language file is theirs).
QString GuardText(const QString& aKey, const QStringList& aArguments) {
    GetSettings();
    QVariantList arguments;
    for (const QString& argument : aArguments) {
        arguments.append(argument);
    }
    return FormatLogPattern(s_LangText(aKey), arguments);
}

int AnalyticsValue(qint64 value) {
    return static_cast<int>(std::clamp<qint64>(value, -1, std::numeric_limits<int>::max()));
}

// The analytics reports of the parts below the analytics service.
void ConnectAnalyticsReports(TAccounts* accounts) {
    QObject::connect(accounts->Notifier(), &TAccountsNotifier::AnalyticsApplicationEvent,
                     [](const QString& action, qint64 value) {
                         AnalyticsApplicationEvent(action, AnalyticsValue(value));
                     });
    s_SetVersionNoteSink([](const QString& note) { AnalyticsApplicationEvent(note, -1); });
    DownloadHooks().AnalyticsEvent = [](const QString& action, qint64 value) {
        AnalyticsDownloadEvent(action, AnalyticsValue(value));
    };
    DownloadHooks().AnalyticsError = [](const QString& text) { AnalyticsError(text); };
    UploadHooks().AnalyticsEvent = [](const QString& action, qint64 value) {
        AnalyticsUploadEvent(action, AnalyticsValue(value));
    };
    UploadHooks().AnalyticsError = [](const QString& text) { AnalyticsError(text); };
}

} // namespace

bool InitProgram() {
    // A run begins open (a process may run more than once, as tests do).
    AppClosing = false;
    // Live for the whole process run: reports queue from here on, the main
    // window's first message starts the sender (AnalyticsStartSending).
    if (!GetQDVAnalytics()) {
        CreateAnalyticsService();
    }
    // A later copy that handed over to the first one, or a guard that failed, ends here.
    initFailure.clear();
    try {
        InstanceManagerStart();
    } catch (const EInstanceStart& e) {
        initFailure = GuardText(e.Key(), e.Arguments());
        return false;
    } catch (...) {
        initFailure =
            GuardText(QStringLiteral("startfailed"), {QStringLiteral("Unable to register IMWndClass")});
        return false;
    }
    if (InstanceManagerAlreadyRunning()) {
        return false;
    }
    TQDVGlobalLogger* log = GetGlobalLogger();
    TSettings* settings = GetSettings();
    // Workers ask the user through it; made here, on the main thread.
    TQuestionBroker::Instance();
    RegisterDefaultFileExistsAnswerer();
    // The download side's dialogs: the file-exists question, the uploads' links.
    InstallFileExistsDialog();
    InstallSaveURLsDialog();
    ConnectWindowHooks();
    if (QDV_DEBUG) {
        // Activated before its path is set, so the activation deletes no file.
        log->SetActive(true);
        log->SetLogFilePath(settings->Folders()->LogFileNameForEurekaLog());
        log->SetDeleteLogOnDestroy(true);
        log->SetUseGExpertsDebug(QDVDebugViewerMirror());
    }
    // What the guard met that did not stop the start, said once.
    for (const TInstanceNote& note : InstanceManagerNotes()) {
        log->qdvSendDebugWarning(GuardText(note.Key, note.Arguments));
    }
    // Error reports from here on; the accounts and transfers do not exist yet.
    InitCrashReports();
    // The download list is read while the window is made (it is shown once
    // the window's creation has loaded it).
    TDownloadListReadAhead::Start();
    // The server-time measurement the main window starts asks the service's date this way.
    InstallServerDateProbe();
    // The public-IP lookup that s_GetIP starts in the background.
    s_SetIPLookup([] { return TQDVCommonRequestsLib::GetMyIP(GetSettings()->URLs()->URL_IP()); });
    // Loads "accounts.ini", then signs every account in and fetches the
    // pictures in the background.
    TAccounts* accounts = GetAccounts();
    StoreScreenFactsForAnalytics();
    ConnectAnalyticsReports(accounts);
    // Made here, on the main thread, before any worker can ask for it.
    GetServerFoldersCache();
    // The automatic download manager and the engine's finishing call to it.
    InstallDownloadAutoManager();
    // Uploads started from now on run on their own worker.
    InstallUploadThreadHooks();
    accounts->p_Update_Users_Params(true);
    accounts->p_DownloadAvatarImgs();
    // Prepares the application credentials once (the first signing worker
    // would otherwise do it, under a lock).
    SignAPIRequest(nullptr, QString(), QString(), QString());
    return true;
}

QString InitProgramFailure() {
    return initFailure;
}

void DoneProgram() {
    // No worker may outlive the objects it uses.  A worker waiting for an
    // answer gets its default at once, so joining it cannot hang.
    if (QCoreApplication::instance()) {
        TQuestionBroker::Instance()->SetClosing();
    }
    // Waits that watch for closing end now (also when no window ever ran).
    SetAppClosing();
    // Breaks off a post in flight, so that joining the sender is quick.
    AnalyticsStopSending();
    TWorkerRegistry::StopAndJoinAll();
    TDownloadListReadAhead::Discard();
    DoneCrashReports();
    FreeDownloadAutoManager();
    // Freed only once no worker can still write an error report into it.
    ReportLogBuffer(true);
    TServerFoldersCache::ReleaseInstance();
    TSettings::ReleaseInstance();
    TAccounts::ReleaseInstance();
    // Deletes the log file (DeleteLogOnDestroy).
    TQDVGlobalLogger::ReleaseInstance();
    InstanceManagerStop();
    // Hits still queued go unsent.
    s_SetVersionNoteSink(nullptr);
    DownloadHooks().AnalyticsEvent = nullptr;
    DownloadHooks().AnalyticsError = nullptr;
    UploadHooks().AnalyticsEvent = nullptr;
    UploadHooks().AnalyticsError = nullptr;
    FreeAnalyticsService();
}
