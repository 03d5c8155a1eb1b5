#include "InstanceManager.h"

#include "uCommandLine.h"
#include "uExceptions.h"
#include "uTempFolder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace {

constexpr int HandOverWaitMs = 5000;
// A hand-over is one command line; anything longer is not one of ours.
constexpr quint32 MaxHandOverBytes = 1024 * 1024;
constexpr int HeaderBytes = 4;
// Pause between attempts to reach a first copy that is still starting.
constexpr qint64 RetryPauseMs = 50;

std::atomic<bool> alreadyRunning{false};
std::atomic<bool> handOverAnswer{true};
std::mutex handlerMutex;
std::function<void()> handOverHandler;
// Hand-over connections being served now; main thread only.
int servedConnections = 0;

// The hand-over message: the length of the text (4 bytes, big-endian), then
// the arguments in UTF-8, each ended by a zero byte.
QByteArray handOverMessage() {
    QByteArray text;
    for (const QString& argument : CommandLine::FullCommandLine()) {
        text += argument.toUtf8();
        text += '\0';
    }
    if (static_cast<quint64>(text.size()) > MaxHandOverBytes) {
        text.truncate(static_cast<qsizetype>(MaxHandOverBytes));
    }
    QByteArray message(HeaderBytes, '\0');
    qToBigEndian(static_cast<quint32>(text.size()), message.data());
    return message + text;
}

void callHandler() {
    std::function<void()> handler;
    {
        std::lock_guard lock(handlerMutex);
        handler = handOverHandler;
    }
    if (!handler) {
        return;
    }
    try {
        handler();
    } catch (...) {
        // The later copy still gets its answer.
    }
}

// The first copy's end of the hand-over, living on the main thread.
class THandOverServer : public QObject {
public:
    explicit THandOverServer(int waitMs) : FWaitMs(waitMs) {
        connect(&FServer, &QLocalServer::newConnection, this, &THandOverServer::Accept);
    }

    bool Listen(const QString& path) {
        // A socket file left by a crashed copy; we hold the lock, so nobody serves it.
        QLocalServer::removeServer(path);
        FServer.setSocketOptions(QLocalServer::UserAccessOption);
        return FServer.listen(path);
    }

private:
    void Accept() {
        while (QLocalSocket* socket = FServer.nextPendingConnection()) {
            // Each connection may hold up to a whole hand-over in memory
            // until its time-out: beyond a few at once, a new one is closed.
            if (servedConnections >= InstanceManagerMaxConnections) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            ++servedConnections;
            connect(socket, &QObject::destroyed, [] { --servedConnections; });
            socket->setReadBufferSize(HeaderBytes + static_cast<qint64>(MaxHandOverBytes));
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [socket] { Serve(socket); });
            // A peer that stalls is dropped.
            QTimer::singleShot(FWaitMs, socket, [socket] { socket->abort(); });
            Serve(socket);
        }
    }

    static void Serve(QLocalSocket* socket) {
        if (socket->property("answered").toBool() || socket->bytesAvailable() < HeaderBytes) {
            return;
        }
        const QByteArray header = socket->peek(HeaderBytes);
        const quint32 length = qFromBigEndian<quint32>(header.constData());
        if (length > MaxHandOverBytes) {
            socket->abort();
            return;
        }
        if (socket->bytesAvailable() < HeaderBytes + static_cast<qint64>(length)) {
            return;
        }
        socket->readAll();
        socket->setProperty("answered", true);
        callHandler();
        const char answer = handOverAnswer.load() ? 1 : 0;
        socket->write(&answer, 1);
        socket->disconnectFromServer();
    }

    QLocalServer FServer;
    int FWaitMs;
};

std::unique_ptr<QLockFile> instanceLock;
std::unique_ptr<THandOverServer> instanceServer;

// The first copy's answer; none when it did not answer in time.  A first
// copy that closes the connection without an answer counts as a no.
std::optional<bool> askFirstCopy(QLocalSocket& socket, int waitMs) {
    const QByteArray message = handOverMessage();
    QDeadlineTimer answerWait(waitMs);
    if (socket.write(message) != message.size()) {
        return std::nullopt;
    }
    while (socket.bytesAvailable() < 1) {
        if (socket.state() != QLocalSocket::ConnectedState) {
            return false;
        }
        if (answerWait.hasExpired()) {
            return std::nullopt;
        }
        const int remaining = static_cast<int>(answerWait.remainingTime());
        if (socket.bytesToWrite() > 0) {
            socket.waitForBytesWritten(remaining);
        } else {
            socket.waitForReadyRead(remaining);
        }
    }
    char answer = 0;
    socket.getChar(&answer);
    return static_cast<unsigned char>(answer) > 0;
}

void becomeFirstCopy(std::unique_ptr<QLockFile> lock, const QString& socketPath, int waitMs) {
    auto server = std::make_unique<THandOverServer>(waitMs);
    if (!server->Listen(socketPath)) {
        throw Exception(QStringLiteral("Unable to CreateWindow"));
    }
    instanceLock = std::move(lock);
    instanceServer = std::move(server);
}

} // namespace

QString InstanceManagerName() {
    return QStringLiteral("JXV_Instance_Manager_") +
           QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

QString InstanceManagerFolder() {
    // The session's runtime folder, when it has one that Qt finds safe.
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (!runtime.isEmpty()) {
            return runtime;
        }
    }
    // Not a folder under a shared name, which another user could make first:
    // ours, private to this user.
    return PrivateTemp::PrivateTempFolder();
}

void InstanceManagerStart() {
    InstanceManagerStartWithWait(HandOverWaitMs);
}

void InstanceManagerStartWithWait(int aWaitMs) {
    alreadyRunning.store(false);
    if (CommandLine::FindCmdLineSwitch(QStringLiteral("MULTIINSTANCE"))) {
        return;
    }
    InstanceManagerStop();
    const QString folder = InstanceManagerFolder();
    if (folder.isEmpty()) {
        throw Exception(QStringLiteral("Unable to register IMWndClass"));
    }
    const QString socketPath = folder + QLatin1Char('/') + InstanceManagerName();
    auto lock = std::make_unique<QLockFile>(socketPath + QStringLiteral(".lock"));
    // Only a dead owner makes the lock stale, never its age: the first copy
    // holds it for its whole run.
    lock->setStaleLockTime(0);

    // Reach the first copy; it may still be starting (locked, not yet
    // listening) or be ending (the lock comes free: then this copy is first).
    QDeadlineTimer reachWait(aWaitMs);
    QLocalSocket socket;
    for (;;) {
        if (lock->tryLock(0)) {
            alreadyRunning.store(false);
            becomeFirstCopy(std::move(lock), socketPath, aWaitMs);
            return;
        }
        if (lock->error() != QLockFile::LockFailedError) {
            throw Exception(QStringLiteral("Unable to register IMWndClass"));
        }
        alreadyRunning.store(true);
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(static_cast<int>(std::max<qint64>(0, reachWait.remainingTime())))) {
            break;
        }
        socket.abort();
        if (reachWait.hasExpired()) {
            return; // not reached in time: this copy ends
        }
        QThread::msleep(static_cast<unsigned long>(std::min(RetryPauseMs, reachWait.remainingTime())));
    }
    const std::optional<bool> answer = askFirstCopy(socket, aWaitMs);
    socket.abort();
    if (answer) {
        alreadyRunning.store(*answer);
    }
}

void InstanceManagerStop() {
    instanceServer.reset();
    instanceLock.reset();
}

int InstanceManagerServedConnections() {
    return servedConnections;
}

bool InstanceManagerAlreadyRunning() {
    return alreadyRunning.load();
}

void InstanceManagerSetHandler(std::function<void()> aHandler) {
    std::lock_guard lock(handlerMutex);
    handOverHandler = std::move(aHandler);
}

void InstanceManagerSetAnswer(bool aAnswer) {
    handOverAnswer.store(aAnswer);
}

bool InstanceManagerAnswer() {
    return handOverAnswer.load();
}
