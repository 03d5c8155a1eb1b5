/*
 * Turns download, upload and credit events into plain alert contents, opens what a click on an
 * alert points at, and holds the one process-wide alerts service. Once installed, the engines'
 * hooks call Raise, which fetches the current service at each event and passes it to the matching
 * Add method. The service builds its text through the AlertOf functions and, on a click, calls
 * AlertOpenTarget with the kind and target it kept. The kind names are mapped both ways by their
 * index in the table.
 */
#include "uAlertsManager.h"

#include "uAccounts.h"
#include "uDownload.Hooks.h"
#include "uDownload.Thread.h"
#include "uDownload.h"
#include "uSettings.Language.h"
#include "uSettings.h"
#include "uShared.Format.h"
#include "uShared.Links.h"
#include "uShared.System.h"
#include "uUpload.Hooks.h"
#include "uUpload.h"

#include <QFileInfo>
#include <QUrl>

#include <array>

namespace {

// Indexed by the enum's value, so the order must match the declaration of tQDVAlertMsgType.
constexpr std::array<const char*, 6> cAlertMsgTypeNames = {
    "amtNone", "amtInformation", "amtWarning", "amtDownload", "amtUpload", "amtAutoDownload"};

// A function-local static made on its first call, so every getter, setter and release shares the
// same reference.
IQDVAlertsPtr& ServiceReference() {
    static IQDVAlertsPtr service;
    return service;
}

QString FileNameOf(const QString& aPath) {
    return QFileInfo(aPath).fileName();
}

bool IsServiceWebAddress(const QString& aTarget) {
    const QString scheme = QUrl(aTarget).scheme().toLower();
    // Only http and https pass; a file address or any other scheme is refused before
    // s_IsServiceURL is asked.
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && s_IsServiceURL(aTarget);
}

// Every hook looks the service up at its call and holds it for the call.
template <class Info> void Raise(void (IQDVAlerts::*aAdd)(const Info&), const Info* aInfo) {
    // A hook called with an empty pointer raises nothing.
    if (aInfo == nullptr) {
        return;
    }
    // The local copy keeps the service alive through the call even if it is released meanwhile;
    // with no service the event is dropped.
    if (const IQDVAlertsPtr service = GetAlertsService()) {
        ((*service).*aAdd)(*aInfo);
    }
}

} // namespace

QString AlertMsgTypeToName(tQDVAlertMsgType aValue, const QString& aPrefix) {
    const auto index = static_cast<size_t>(aValue);
    // A value past the end of the table gives an empty name.
    if (index >= cAlertMsgTypeNames.size()) {
        return {};
    }
    // With prefix "amt", amtUpload gives "Upload"; only the prefix's length is used, not its text.
    return QString::fromLatin1(cAlertMsgTypeNames[index]).mid(aPrefix.size());
}

tQDVAlertMsgType NameToAlertMsgType(const QString& aName, tQDVAlertMsgType aDefault, const QString& aPrefix) {
    if (aName.isEmpty()) {
        return aDefault;
    }
    // With prefix "amt", "Upload" becomes "amtUpload" and returns value 4; the match is exact and
    // case-sensitive.
    const QString full = aPrefix + aName;
    for (size_t i = 0; i < cAlertMsgTypeNames.size(); ++i) {
        if (full == QLatin1String(cAlertMsgTypeNames[i])) {
            return static_cast<tQDVAlertMsgType>(i);
        }
    }
    return aDefault;
}

TAlertContent AlertOfDownloadFinished(const TDownloadClass& aDownload) {
    const QString path = aDownload.fvSavePath.Get();
    // Only the file name is shown; the full save path is kept as the target, for the folder view.
    return {tQDVAlertMsgType::amtDownload, s_LangText(543), FileNameOf(path), path};
}

TAlertContent AlertOfNewAutoDownload(const TDownloadClass& aDownload) {
    const QString link = aDownload.fvURL.Get();
    // The target is the source link, and the shown name is derived from that link rather than from
    // a save path.
    return {tQDVAlertMsgType::amtAutoDownload, s_LangText(545), DOWN_GetFileNameFromURL(link), link};
}

TAlertContent AlertOfUploadFinished(const TUploadClass& aUpload) {
    // The local file's name is shown, but the target is the server address, which is what a click
    // opens.
    return {tQDVAlertMsgType::amtUpload, s_LangText(544), FileNameOf(aUpload.upFileInfo.ufiFilePath.Get()),
            aUpload.upFileInfo.ufiServerURL.Get()};
}

TAlertContent AlertOfUserCredit(const TUserParams& aUser) {
    // An empty target, so this alert gets no link or action.
    return {tQDVAlertMsgType::amtWarning, s_LangText(546),
            QStringLiteral("%1: %2").arg(aUser.Username(), s_FormatSizeDecimal(aUser.Credit())), QString()};
}

bool AlertOpenTarget(tQDVAlertMsgType aKind, const QString& aTarget) {
    if (aTarget.isEmpty()) {
        return false;
    }
    switch (aKind) {
    case tQDVAlertMsgType::amtDownload:
        // Looked up by the path's own bytes (also a name that is not UTF-8);
        // a file gone since opens nothing.
        return s_ShowInExplorer(aTarget);
    case tQDVAlertMsgType::amtUpload:
    case tQDVAlertMsgType::amtAutoDownload:
        // The address came from the service or a link list: only the
        // service's own web pages are opened from an alert.
        return IsServiceWebAddress(aTarget) && s_OpenWebLink(aTarget);
    default:
        return false;
    }
}

IQDVAlertsPtr GetAlertsService() {
    return ServiceReference();
}

void SetAlertsService(IQDVAlertsPtr aService) {
    // Replacing the service drops this reference to the previous one.
    ServiceReference() = std::move(aService);
}

void ReleaseAlertsService() {
    // The reference is empty before the service may go, so nothing its
    // destructor calls finds it again.
    IQDVAlertsPtr released;
    released.swap(ServiceReference());
}

void InstallAlertHooks() {
    // The lambdas capture nothing and look the service up per event, so they stay valid across
    // later Set and Release calls.
    DownloadHooks().AlertDownloadFinished = [](const std::shared_ptr<TDownloadClass>& aDownload) {
        Raise(&IQDVAlerts::AddAlertDownloadFinished, aDownload.get());
    };
    DownloadHooks().AlertNewAutoDownload = [](const std::shared_ptr<TDownloadClass>& aDownload) {
        Raise(&IQDVAlerts::AddAlertNewAutoDownload, aDownload.get());
    };
    UploadHooks().AlertUploadFinished = [](const std::shared_ptr<TUploadClass>& aUpload) {
        Raise(&IQDVAlerts::AddAlertUploadFinished, aUpload.get());
    };
}

void RemoveAlertHooks() {
    // FreeAlertsService clears these before the release, so no engine event arrives during it.
    DownloadHooks().AlertDownloadFinished = nullptr;
    DownloadHooks().AlertNewAutoDownload = nullptr;
    UploadHooks().AlertUploadFinished = nullptr;
}
