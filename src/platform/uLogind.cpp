/*
 * Talks to logind on the system bus with blocking calls limited to five seconds. The free
 * functions ask whether suspending is possible and request power-off or suspend without prompting.
 * The watch subscribes to PrepareForShutdown and takes a delay inhibitor on shutdown. While its
 * descriptor copy is open, logind waits before shutting down; Release, also run by the destructor,
 * closes it.
 */
#include "uLogind.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int CallTimeoutMs = 5000;
const QString cService = QStringLiteral("org.freedesktop.login1");
const QString cPath = QStringLiteral("/org/freedesktop/login1");
const QString cManager = QStringLiteral("org.freedesktop.login1.Manager");

// An empty message stands for no bus; its type is not a reply, so callers need only check the
// type.
QDBusMessage callManager(const QString& method, const QVariantList& arguments) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        return {};
    }
    QDBusMessage call = QDBusMessage::createMethodCall(cService, cPath, cManager, method);
    call.setArguments(arguments);
    return bus.call(call, QDBus::Block, CallTimeoutMs);
}

bool requestWithoutAsking(const QString& method) {
    // logind's interactive flag: false asks it not to prompt for authorization, so an unauthorized
    // call is refused instead of waiting on a dialog.
    const bool interactive = false;
    return callManager(method, {interactive}).type() == QDBusMessage::ReplyMessage;
}

} // namespace

namespace Logind {

QString CanSuspend() {
    const QDBusMessage reply = callManager(QStringLiteral("CanSuspend"), {});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    // logind's own answer word, such as yes, no or challenge; empty when there is no answer.
    return reply.arguments().constFirst().toString();
}

bool PowerOff() {
    return requestWithoutAsking(QStringLiteral("PowerOff"));
}

bool Suspend() {
    return requestWithoutAsking(QStringLiteral("Suspend"));
}

} // namespace Logind

// ---- TLogindShutdownWatch -------------------------------------------------------------

TLogindShutdownWatch::TLogindShutdownWatch(QObject* parent) : QObject(parent) {}

TLogindShutdownWatch::~TLogindShutdownWatch() {
    Release();
}

bool TLogindShutdownWatch::Start() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || !bus.connect(cService, cPath, cManager, QStringLiteral("PrepareForShutdown"),
                                           this, SLOT(OnPrepareForShutdown(bool)))) {
        return false;
    }
    // When the lock is held already, Start only subscribes and takes no second inhibitor.
    if (Inhibiting()) {
        return true;
    }
    // A delay inhibitor on shutdown, with the name and reason that logind lists for it.
    const QDBusMessage reply = callManager(
        QStringLiteral("Inhibit"), {QStringLiteral("shutdown"), QStringLiteral("Kavrin File Manager"),
                                    QStringLiteral("Saving the transfer lists"), QStringLiteral("delay")});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return false;
    }
    const auto lock = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
    if (!lock.isValid()) {
        return false;
    }
    // The reply's descriptor closes with the reply: keep a copy of our own.
    FLockFd = ::fcntl(lock.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    return Inhibiting();
}

void TLogindShutdownWatch::Release() {
    // Closing the copy ends the delay, and logind goes on with the shutdown.
    if (FLockFd >= 0) {
        ::close(FLockFd);
        FLockFd = -1;
    }
}

void TLogindShutdownWatch::OnPrepareForShutdown(bool aStart) {
    // logind sends true when shutdown begins and false when it is called off. Only the first true
    // is passed on, once for the object's life.
    if (aStart && !FSignalled) {
        FSignalled = true;
        emit PrepareForShutdown();
    }
}
