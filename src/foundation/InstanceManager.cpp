#include "InstanceManager.h"

#include "uCommandLine.h"
#include "uExceptions.h"
#include "uSettings.Folders.h"
#include "uTempFolder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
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

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int HandOverWaitMs = 5000;
// A hand-over is one command line; anything longer is not one of ours.
constexpr quint32 MaxHandOverBytes = 1024 * 1024;
constexpr int HeaderBytes = 4;
constexpr qint64 ReadBufferBytes = 64 * 1024;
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

// A path by which the socket in the folder can be reached.  A local socket's
// path is bounded (sun_path); in a longer folder the same socket file is
// reached through the folder's descriptor ("/proc/self/fd/N/name"), so a
// copy with a short path and one with a long path still meet.
class TSocketPath {
public:
    TSocketPath(const QString& aFolder, const QString& aName) {
        const QString direct = aFolder + QLatin1Char('/') + aName;
        if (QFile::encodeName(direct).size() < static_cast<qsizetype>(sizeof(sockaddr_un::sun_path))) {
            FPath = direct;
            return;
        }
        FFolder = ::open(QFile::encodeName(aFolder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (FFolder < 0) {
            return;
        }
        const QString viaFolder = QStringLiteral("/proc/self/fd/%1/").arg(FFolder) + aName;
        struct stat folderInfo = {};
        struct stat viaInfo = {};
        // Only where /proc shows this descriptor as that folder.
        if (::fstat(FFolder, &folderInfo) == 0 &&
            ::stat(QFile::encodeName(viaFolder.section(QLatin1Char('/'), 0, -2)).constData(), &viaInfo) ==
                0 &&
            folderInfo.st_dev == viaInfo.st_dev && folderInfo.st_ino == viaInfo.st_ino) {
            FPath = viaFolder;
        }
    }
    ~TSocketPath() {
        if (FFolder >= 0) {
            ::close(FFolder);
        }
    }
    TSocketPath(const TSocketPath&) = delete;
    TSocketPath& operator=(const TSocketPath&) = delete;

    // Empty when the socket cannot be reached at all.
    const QString& Path() const { return FPath; }

private:
    QString FPath;
    int FFolder = -1;
};

// The first copy's end of the hand-over, living on the main thread.
class THandOverServer : public QObject {
public:
    THandOverServer(int waitMs, std::unique_ptr<TSocketPath> socketPath)
        : FSocketPath(std::move(socketPath)), FWaitMs(waitMs) {
        connect(&FServer, &QLocalServer::newConnection, this, &THandOverServer::Accept);
    }

    // The path stays valid (its folder descriptor open) until the server,
    // which removes the socket file when it closes, is gone.
    bool Listen() {
        const QString& path = FSocketPath->Path();
        // A socket file left by a crashed copy; we hold the lock, so nobody serves it.
        QLocalServer::removeServer(path);
        FServer.setSocketOptions(QLocalServer::UserAccessOption);
        return FServer.listen(path);
    }

private:
    void Accept() {
        while (QLocalSocket* socket = FServer.nextPendingConnection()) {
            // Each is served on its own, so one that stalls never holds up
            // another; beyond many at once a new one is closed (its copy
            // then goes by the lock and ends).
            if (servedConnections >= InstanceManagerMaxConnections) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            ++servedConnections;
            connect(socket, &QObject::destroyed, [] { --servedConnections; });
            socket->setReadBufferSize(ReadBufferBytes);
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [socket] { Serve(socket); });
            // A peer that stalls is dropped.
            QTimer::singleShot(FWaitMs, socket, [socket] { socket->abort(); });
            Serve(socket);
        }
    }

    // The handed-over text is not kept: it is read and dropped as it
    // comes, so a connection costs little however long it stalls.
    static void Serve(QLocalSocket* socket) {
        qint64 remaining = socket->property("remaining").toLongLong();
        if (remaining < 0) {
            return; // answered
        }
        if (!socket->property("remaining").isValid()) {
            if (socket->bytesAvailable() < HeaderBytes) {
                return;
            }
            char header[HeaderBytes];
            socket->read(header, HeaderBytes);
            const quint32 length = qFromBigEndian<quint32>(header);
            if (length > MaxHandOverBytes) {
                socket->abort();
                return;
            }
            remaining = length;
        }
        char sink[4096];
        while (remaining > 0 && socket->bytesAvailable() > 0) {
            const qint64 got = socket->read(sink, std::min<qint64>(remaining, sizeof sink));
            if (got <= 0) {
                break;
            }
            remaining -= got;
        }
        if (remaining > 0) {
            socket->setProperty("remaining", remaining);
            return;
        }
        socket->setProperty("remaining", qint64(-1));
        callHandler();
        const char answer = handOverAnswer.load() ? 1 : 0;
        socket->write(&answer, 1);
        socket->disconnectFromServer();
    }

    std::unique_ptr<TSocketPath> FSocketPath;
    QLocalServer FServer;
    int FWaitMs;
};

std::unique_ptr<QLockFile> instanceLock;
std::unique_ptr<QLockFile> listsLock;
std::unique_ptr<THandOverServer> instanceServer;

// A lock held for the whole run; only a dead owner makes it stale, never its age.
std::unique_ptr<QLockFile> runLock(const QString& aPath) {
    auto lock = std::make_unique<QLockFile>(aPath);
    lock->setStaleLockTime(0);
    return lock;
}

// True when this copy got the lock now; raises Exception when the lock file cannot be used.
bool takeLock(QLockFile& aLock) {
    if (aLock.tryLock(0)) {
        return true;
    }
    if (aLock.error() != QLockFile::LockFailedError) {
        throw Exception(QStringLiteral("Unable to register IMWndClass"));
    }
    return false;
}

// The first copy's answer; none when it did not answer in time or closed
// the connection without one (then the lock decides, never this failure).
std::optional<bool> askFirstCopy(QLocalSocket& socket, int waitMs) {
    const QByteArray message = handOverMessage();
    QDeadlineTimer answerWait(waitMs);
    if (socket.write(message) != message.size()) {
        return std::nullopt;
    }
    while (socket.bytesAvailable() < 1) {
        if (socket.state() != QLocalSocket::ConnectedState) {
            return std::nullopt;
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

void becomeFirstCopy(std::unique_ptr<QLockFile> lock, std::unique_ptr<TSocketPath> socketPath, int waitMs) {
    std::unique_ptr<THandOverServer> server;
    if (socketPath->Path().isEmpty()) {
        // No socket can be had here: the lock alone keeps later copies out
        // (they find it held and end without a hand-over).
        qWarning("Single-instance guard: no local socket in the runtime folder, the lock alone is used");
    } else {
        server = std::make_unique<THandOverServer>(waitMs, std::move(socketPath));
        if (!server->Listen()) {
            throw Exception(QStringLiteral("Unable to CreateWindow"));
        }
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

QString InstanceManagerListsLockPath() {
    return TFoldersManager(nullptr).UserAppDataFile(QStringLiteral("instance.lock"));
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
    const QString name = InstanceManagerName();
    auto lock = runLock(folder + QLatin1Char('/') + name + QStringLiteral(".lock"));
    // The runtime folder and the program file's name may differ between two
    // copies on the same lists; this lock, where the lists are, may not.
    auto lists = runLock(InstanceManagerListsLockPath());
    auto socketPath = std::make_unique<TSocketPath>(folder, name);

    // A copy runs only once it holds both locks.  While another copy holds
    // the lock here, this one hands over and ends; the first copy may still
    // be starting (locked, not yet listening), busy (no answer) or ending
    // (the locks come free: then this copy is first).
    QDeadlineTimer reachWait(aWaitMs);
    bool holdsLists = false;
    bool holdsLock = false;
    for (;;) {
        holdsLists = holdsLists || takeLock(*lists);
        holdsLock = holdsLock || takeLock(*lock);
        if (holdsLists && holdsLock) {
            alreadyRunning.store(false);
            listsLock = std::move(lists);
            becomeFirstCopy(std::move(lock), std::move(socketPath), aWaitMs);
            return;
        }
        alreadyRunning.store(true);
        // The holder of the lock here is the one to hand over to.
        if (!holdsLock && !socketPath->Path().isEmpty()) {
            QLocalSocket socket;
            socket.connectToServer(socketPath->Path());
            if (socket.waitForConnected(static_cast<int>(std::max<qint64>(0, reachWait.remainingTime())))) {
                const std::optional<bool> answer = askFirstCopy(socket, aWaitMs);
                socket.abort();
                if (answer) {
                    // Told to run beside, it still may not share the lists.
                    const bool runs = !*answer && holdsLists;
                    alreadyRunning.store(!runs);
                    if (runs) {
                        listsLock = std::move(lists);
                    }
                    return;
                }
            }
        }
        if (reachWait.hasExpired()) {
            if (holdsLock) {
                // The lists are another copy's, which no hand-over here reaches.
                throw Exception(QStringLiteral("Unable to FindWindow"));
            }
            return; // locked and not reached in time: this copy ends
        }
        QThread::msleep(static_cast<unsigned long>(std::min(RetryPauseMs, reachWait.remainingTime())));
    }
}

void InstanceManagerStop() {
    instanceServer.reset();
    instanceLock.reset();
    listsLock.reset();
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
