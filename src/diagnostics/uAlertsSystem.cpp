/*
 * Presents each alert as a freedesktop notification through an asynchronous Notify call on the
 * session bus, and opens its target when the user clicks it. Present escapes the text, subscribes
 * once to the service's ActionInvoked and NotificationClosed signals, and sends the call.
 * Presented records the target under the id the service returned; the two signals then look that
 * id up or forget it. A failed call or a lost bus releases the process-wide service, which ends
 * alerts for the run.
 */
#include "uAlertsSystem.h"

#include "uQuestionBroker.h"
#include "uSettings.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <atomic>

namespace {

const QString cService = QStringLiteral("org.freedesktop.Notifications");
const QString cPath = QStringLiteral("/org/freedesktop/Notifications");
const QString cInterface = QStringLiteral("org.freedesktop.Notifications");
// The action key the notification spec reserves for a click on the notification itself; it is the
// only action offered.
const QString cDefaultAction = QStringLiteral("default");
// A presenting call that takes longer is taken for a failure.
constexpr int cNotifyTimeoutMs = 5000;
// Services that never report closed notifications must not make the map grow
// without end: the oldest targets are forgotten beyond this many.
constexpr size_t cMaxRemembered = 500;

// Shared by all instances and atomic; it only makes each notification name distinct, as in
// amtUpload_7.
std::atomic<int> NotificationCounter{0};

QString IconOf(tQDVAlertMsgType aKind) {
    return aKind == tQDVAlertMsgType::amtWarning ? QStringLiteral("dialog-warning")
                                                 : QStringLiteral("dialog-information");
}

} // namespace

TSystemAlerts::TSystemAlerts() {
    setObjectName(QStringLiteral("fSysNotificationCenter"));
}

std::shared_ptr<TSystemAlerts> TSystemAlerts::Make() {
    return std::shared_ptr<TSystemAlerts>(new TSystemAlerts,
                                          [](TSystemAlerts* aAlerts) { aAlerts->deleteLater(); });
}

TSystemAlerts::~TSystemAlerts() {
    // Only a successful ListenToService made connections, so only then are they undone.
    if (FListening) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.disconnect(cService, cPath, cInterface, QStringLiteral("ActionInvoked"), this,
                       SLOT(ActionInvoked(uint, QString)));
        bus.disconnect(cService, cPath, cInterface, QStringLiteral("NotificationClosed"), this,
                       SLOT(NotificationClosed(uint, uint)));
    }
}

bool TSystemAlerts::NotificationServiceAvailable() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr) {
        return false;
    }
    // A running owner of the name answers first; otherwise the bus is asked which names it can
    // start on demand.
    if (bus.interface()->isServiceRegistered(cService).value()) {
        return true;
    }
    const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(cService);
}

void TSystemAlerts::AddAlertDownloadFinished(const TDownloadClass& Info) {
    Present(AlertOfDownloadFinished(Info));
}

void TSystemAlerts::AddAlertNewAutoDownload(const TDownloadClass& Info) {
    Present(AlertOfNewAutoDownload(Info));
}

void TSystemAlerts::AddAlertUploadFinished(const TUploadClass& Info) {
    Present(AlertOfUploadFinished(Info));
}

void TSystemAlerts::AddAlertUserCredit(const TUserParams& Info) {
    Present(AlertOfUserCredit(Info));
}

void TSystemAlerts::ListenToService() {
    if (FListening) {
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    FListening = bus.connect(cService, cPath, cInterface, QStringLiteral("ActionInvoked"), this,
                             SLOT(ActionInvoked(uint, QString))) &&
                 bus.connect(cService, cPath, cInterface, QStringLiteral("NotificationClosed"), this,
                             SLOT(NotificationClosed(uint, uint)));
}

void TSystemAlerts::Present(const TAlertContent& aAlert) {
    // A question of a worker is on screen: the alert is dropped, not queued.
    if (!GetSettings()->ShowAlerts() || aAlert.Title.isEmpty() || TQuestionBroker::Instance()->Serving()) {
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // The bus is gone, so the service releases itself; Make's deleter goes through
        // deleteLater, so this object still exists for the return.
        ReleaseAlertsService();
        return;
    }
    // Subscribed before the first Notify, so a click on that very notification already finds the
    // slot connected.
    ListenToService();

    // The name and target are copied into the reply's lambda; the counter makes the name unique
    // within the run.
    const TShown shown{AlertMsgTypeToName(aAlert.Kind) + QLatin1Char('_') +
                           QString::number(++NotificationCounter),
                       aAlert.Target};
    // The body is read as markup by most notification services.
    const QString body = aAlert.ShownName.toHtmlEscaped() + QStringLiteral("\n\n") +
                         QString::fromLatin1(cAlertProductTitle).toHtmlEscaped();
    QStringList actions;
    // Without a target no action is offered, so the notification cannot be clicked through; the
    // action's label is the alert's title.
    if (!aAlert.Target.isEmpty()) {
        actions << cDefaultAction << aAlert.Title;
    }
    QDBusMessage notify =
        QDBusMessage::createMethodCall(cService, cPath, cInterface, QStringLiteral("Notify"));
    // The arguments follow Notify's order: application name, replaces id 0 for a new notification,
    // icon, summary, body, actions, empty hints, and -1 for the server's own expiry time.
    notify << QString::fromLatin1(cAlertProductTitle) << uint(0) << IconOf(aAlert.Kind) << aAlert.Title
           << body << actions << QVariantMap() << int(-1);
    // Asynchronous, so a slow service does not block the main thread; the watcher is a child of
    // this object and goes with it.
    auto* call = new QDBusPendingCallWatcher(bus.asyncCall(notify, cNotifyTimeoutMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this,
            [this, shown](QDBusPendingCallWatcher* finished) { Presented(finished, shown); });
}

void TSystemAlerts::Presented(QDBusPendingCallWatcher* aCall, const TShown& aShown) {
    // Freed on every path, the error path included, once control is back in the event loop.
    aCall->deleteLater();
    const QDBusPendingReply<uint> reply = *aCall;
    if (reply.isError()) {
        // No further alerts are tried for the rest of the run.
        ReleaseAlertsService();
        return;
    }
    // Only targets a click can open are remembered; an id without one is not kept.
    if (aShown.Target.isEmpty()) {
        return;
    }
    // Keyed by the id the service gave, so ActionInvoked and NotificationClosed can find the
    // entry.
    FShown[reply.value()] = aShown;
    while (FShown.size() > cMaxRemembered) {
        // The map is ordered by id, so the lowest ids go first; at 501 entries, one is erased.
        FShown.erase(FShown.begin());
    }
}

QString TSystemAlerts::TargetOf(uint aId) const {
    const auto shown = FShown.find(aId);
    // Unknown ids, closed ones included, give an empty string.
    return shown == FShown.end() ? QString() : shown->second.Target;
}

void TSystemAlerts::ActionInvoked(uint aId, const QString&) {
    const auto shown = FShown.find(aId);
    // Ids that were never stored here, such as those of other programs' notifications, are
    // ignored.
    if (shown == FShown.end()) {
        return;
    }
    const tQDVAlertMsgType kind =
        NameToAlertMsgType(shown->second.Name.section(QLatin1Char('_'), 0, 0), tQDVAlertMsgType::amtNone);
    AlertOpenTarget(kind, shown->second.Target);
}

void TSystemAlerts::NotificationClosed(uint aId, uint) {
    // Erasing an id that is not stored does nothing.
    FShown.erase(aId);
}
