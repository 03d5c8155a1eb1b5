#pragma once

#include <QString>

#include <memory>

class TDownloadClass;
class TUploadClass;
class TUserParams;

// The kinds of desktop alert; their value names travel inside the names of
// notifications ("amtUpload_7").
enum class tQDVAlertMsgType { amtNone, amtInformation, amtWarning, amtDownload, amtUpload, amtAutoDownload };

// The value's name with as many leading characters cut as aPrefix has.
QString AlertMsgTypeToName(tQDVAlertMsgType aValue, const QString& aPrefix = {});
// The value whose name is aPrefix + aName; aDefault for an empty or unknown name.
tQDVAlertMsgType NameToAlertMsgType(const QString& aName, tQDVAlertMsgType aDefault,
                                    const QString& aPrefix = {});

// What one alert says, as plain text; each presenter escapes it for its own
// display.  Target is what a click opens: a local file for a finished
// download, a web address for the others, empty for the credit alert.
struct TAlertContent {
    tQDVAlertMsgType Kind = tQDVAlertMsgType::amtNone;
    QString Title;     // language text of the kind
    QString ShownName; // file name, or "login: credit"
    QString Target;
};

inline constexpr const char* cAlertProductTitle = "Kavrin File Manager";

TAlertContent AlertOfDownloadFinished(const TDownloadClass& aDownload);
TAlertContent AlertOfNewAutoDownload(const TDownloadClass& aDownload);
TAlertContent AlertOfUploadFinished(const TUploadClass& aUpload);
TAlertContent AlertOfUserCredit(const TUserParams& aUser);

// A click on an alert: a finished download shows its file selected in its
// folder when the file still exists; an upload or automatic download opens
// its web address, only when it is an http(s) address of the service's
// hosts.  Other kinds do nothing.  True when something was opened.
bool AlertOpenTarget(tQDVAlertMsgType aKind, const QString& aTarget);

// Alerts are raised on the main thread only.
class IQDVAlerts {
public:
    virtual ~IQDVAlerts() = default;
    virtual void AddAlertDownloadFinished(const TDownloadClass& Info) = 0;
    virtual void AddAlertNewAutoDownload(const TDownloadClass& Info) = 0;
    virtual void AddAlertUploadFinished(const TUploadClass& Info) = 0;
    virtual void AddAlertUserCredit(const TUserParams& Info) = 0;
};

using IQDVAlertsPtr = std::shared_ptr<IQDVAlerts>;

// The process-wide service: none until it is made and after its release.
// Callers test for none before each call and keep the reference they got for
// the call, so a service that releases itself inside a call stays alive
// until the call returns.
IQDVAlertsPtr GetAlertsService();
void SetAlertsService(IQDVAlertsPtr aService);
void ReleaseAlertsService();

// Points the alert hooks of the download and upload engines at the service
// (each call looks the service up anew), or clears them.
void InstallAlertHooks();
void RemoveAlertHooks();
