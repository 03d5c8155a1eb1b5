#include "uInitDone.h"

#include "InstanceManager.h"
#include "uAPISLibrary.h"
#include "uAccounts.h"
#include "uDownload.FileExists.h"
#include "uGlobalQDVLog.h"
#include "uQuestionBroker.h"
#include "uServerFiles.h"
#include "uServerTime.h"
#include "uSettings.Folders.h"
#include "uSettings.URLs.h"
#include "uSettings.h"
#include "uShared.Signing.h"
#include "uShared.System.h"
#include "uThreadEx.h"

#include <QCoreApplication>

bool InitProgram() {
    // A later copy that handed over to the first one, or a guard that failed, ends here.
    try {
        InstanceManagerStart();
    } catch (...) {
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
    if (QDV_DEBUG) {
        // Activated before its path is set, so the activation deletes no file.
        log->SetActive(true);
        log->SetLogFilePath(settings->Folders()->LogFileNameForEurekaLog());
        log->SetDeleteLogOnDestroy(true);
        log->SetUseGExpertsDebug(QDVDebugViewerMirror());
    }
    // The server-time measurement the main window starts asks the service's date this way.
    InstallServerDateProbe();
    // The public-IP lookup that s_GetIP starts in the background.
    s_SetIPLookup([] { return TQDVCommonRequestsLib::GetMyIP(GetSettings()->URLs()->URL_IP()); });
    // Loads "accounts.ini", then signs every account in and fetches the
    // pictures in the background.
    TAccounts* accounts = GetAccounts();
    // Made here, on the main thread, before any worker can ask for it.
    GetServerFoldersCache();
    accounts->p_Update_Users_Params(true);
    accounts->p_DownloadAvatarImgs();
    // Prepares the application credentials once (the first signing worker
    // would otherwise do it, under a lock).
    SignAPIRequest(nullptr, QString(), QString(), QString());
    return true;
}

void DoneProgram() {
    // No worker may outlive the objects it uses.  A worker waiting for an
    // answer gets its default at once, so joining it cannot hang.
    if (QCoreApplication::instance()) {
        TQuestionBroker::Instance()->SetClosing();
    }
    TWorkerRegistry::StopAndJoinAll();
    TServerFoldersCache::ReleaseInstance();
    TSettings::ReleaseInstance();
    TAccounts::ReleaseInstance();
    // Deletes the log file (DeleteLogOnDestroy).
    TQDVGlobalLogger::ReleaseInstance();
    InstanceManagerStop();
}
