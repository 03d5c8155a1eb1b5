#include "InstanceManager.h"

#include "uCommandLine.h"
#include "uFileLock.h"
#include "uSettings.Folders.h"
#include "uTempFolder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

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
// What a lock's note may hold; the rest is not read.
constexpr qint64 NoteBytes = 4096;
// Hand-overs kept for a handler that is not registered yet.
constexpr int MaxPendingHandOvers = 16;
// The first item of a hand-over from a copy that may not run beside.
const QByteArray SharesListsMarker = QByteArrayLiteral("\x01shares-lists");
const QByteArray SocketNoteKey = QByteArrayLiteral("socket=");

std::atomic<bool> alreadyRunning{false};
std::atomic<bool> handOverAnswer{true};
std::mutex handlerMutex;
std::function<void(const TInstanceHandOver&)> handOverHandler;
// Main thread only, as the rest below.
QList<TInstanceHandOver> pendingHandOvers;
QList<TInstanceNote> notes;
int servedConnections = 0;

void addNote(const QString& aKey, const QStringList& aArguments) {
    notes.append({aKey, aArguments});
}

// The hand-over message: the length of the text (4 bytes, big-endian), then
// the items in UTF-8, each ended by a zero byte: the marker when this copy
// may not run beside, the program path, the arguments (paths made absolute,
// as the first copy runs in another folder).
QByteArray handOverMessage(bool aSharesLists) {
    QByteArray text;
    if (aSharesLists) {
        text += SharesListsMarker;
        text += '\0';
    }
    const QStringList commandLine = CommandLine::FullCommandLine();
    for (qsizetype i = 0; i < commandLine.size(); ++i) {
        QString item = commandLine.at(i);
        if (i > 0 && !CommandLine::IsKnownSwitchArgument(item) && !item.isEmpty()) {
            item = QDir::current().absoluteFilePath(item);
        }
        text += item.toUtf8();
        text += '\0';
    }
    if (static_cast<quint64>(text.size()) > MaxHandOverBytes) {
        text.truncate(static_cast<qsizetype>(MaxHandOverBytes));
    }
    QByteArray message(HeaderBytes, '\0');
    qToBigEndian(static_cast<quint32>(text.size()), message.data());
    return message + text;
}

TInstanceHandOver parseHandOver(const QByteArray& aText) {
    TInstanceHandOver handOver;
    QList<QByteArray> items = aText.split('\0');
    // Each item ends with a zero: the last piece is what follows the last one.
    items.removeLast();
    if (!items.isEmpty() && items.first() == SharesListsMarker) {
        handOver.SharesLists = true;
        items.removeFirst();
    }
    for (const QByteArray& item : std::as_const(items)) {
        handOver.CommandLine.append(QString::fromUtf8(item));
    }
    return handOver;
}

std::function<void(const TInstanceHandOver&)> currentHandler() {
    std::lock_guard lock(handlerMutex);
    return handOverHandler;
}

void callHandler(const std::function<void(const TInstanceHandOver&)>& aHandler,
                 const TInstanceHandOver& aHandOver) {
    try {
        aHandler(aHandOver);
    } catch (...) {
        // The later copy still gets its answer.
    }
}

// A hand-over arrived: the handler answers it, or, before there is one, it
// is told to end and kept for the handler.
bool takeHandOver(TInstanceHandOver aHandOver) {
    const auto handler = currentHandler();
    if (!handler) {
        if (pendingHandOvers.size() < MaxPendingHandOvers) {
            aHandOver.Answered = true;
            pendingHandOvers.append(std::move(aHandOver));
        }
        return true;
    }
    callHandler(handler, aHandOver);
    return handOverAnswer.load();
}

// The forms by which the socket in a folder is reached.  A local socket's
// path is bounded (sun_path), and the system may refuse a plain path near
// the bound; the same socket file is also reached through the folder's
// descriptor ("/proc/self/fd/N/name"), so copies with a short path and
// with a long one still meet.
class TSocketPath {
public:
    TSocketPath(const QString& aFolder, const QString& aName) : FDirect(aFolder + QLatin1Char('/') + aName) {
        if (QFile::encodeName(FDirect).size() < static_cast<qsizetype>(sizeof(sockaddr_un::sun_path))) {
            FForms.append(FDirect);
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
            FForms.append(viaFolder);
        }
    }
    ~TSocketPath() {
        if (FFolder >= 0) {
            ::close(FFolder);
        }
    }
    TSocketPath(const TSocketPath&) = delete;
    TSocketPath& operator=(const TSocketPath&) = delete;

    // The plain path, as other copies are told it.
    const QString& Direct() const { return FDirect; }
    // The forms to try in turn; none when the socket cannot be reached at all.
    const QStringList& Forms() const { return FForms; }

private:
    QString FDirect;
    QStringList FForms;
    int FFolder = -1;
};

// One hand-over being read by the first copy.
class THandOverReader : public QObject {
public:
    explicit THandOverReader(QLocalSocket* aSocket) : QObject(aSocket), FSocket(aSocket) {}

    void Serve() {
        if (FAnswered) {
            return;
        }
        if (!FLength) {
            if (FSocket->bytesAvailable() < HeaderBytes) {
                return;
            }
            char header[HeaderBytes];
            FSocket->read(header, HeaderBytes);
            const quint32 length = qFromBigEndian<quint32>(header);
            if (length > MaxHandOverBytes) {
                FSocket->abort();
                return;
            }
            FLength = length;
        }
        const qint64 missing = static_cast<qint64>(*FLength) - FText.size();
        if (missing > 0) {
            FText += FSocket->read(missing);
        }
        if (FText.size() < static_cast<qsizetype>(*FLength)) {
            return;
        }
        FAnswered = true;
        const TInstanceHandOver handOver = parseHandOver(std::exchange(FText, {}));
        const QPointer<QLocalSocket> socket(FSocket);
        const bool ends = takeHandOver(handOver);
        // Should the handler have run an event loop, the peer may be gone
        // (and this reader with its socket).
        if (!socket || socket->state() != QLocalSocket::ConnectedState) {
            return;
        }
        const char answer = ends ? 1 : 0;
        socket->write(&answer, 1);
        socket->disconnectFromServer();
    }

private:
    QLocalSocket* FSocket;
    std::optional<quint32> FLength;
    QByteArray FText;
    bool FAnswered = false;
};

// The first copy's end of the hand-over, living on the main thread.
class THandOverServer : public QObject {
public:
    THandOverServer(int waitMs, std::unique_ptr<TSocketPath> socketPath)
        : FSocketPath(std::move(socketPath)), FWaitMs(waitMs) {
        connect(&FServer, &QLocalServer::newConnection, this, &THandOverServer::Accept);
    }

    // The forms in turn until one is taken; the path stays valid (its folder
    // descriptor open) until the server, which removes the socket file when
    // it closes, is gone.
    bool Listen() {
        FServer.setSocketOptions(QLocalServer::UserAccessOption);
        for (const QString& form : FSocketPath->Forms()) {
            // A socket file left by a crashed copy; we hold the lock, so nobody serves it.
            QLocalServer::removeServer(form);
            if (FServer.listen(form)) {
                return true;
            }
            addNote(QStringLiteral("instancesocketform"), {form, FServer.errorString()});
        }
        return false;
    }
    const QString& Path() const { return FSocketPath->Direct(); }

private:
    void Accept() {
        while (QLocalSocket* socket = FServer.nextPendingConnection()) {
            // Each is served on its own, so one that stalls never holds up
            // another; beyond many at once a new one is closed (its copy
            // then goes by the locks).
            if (servedConnections >= InstanceManagerMaxConnections) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            ++servedConnections;
            connect(socket, &QObject::destroyed, [] { --servedConnections; });
            socket->setReadBufferSize(ReadBufferBytes);
            auto* reader = new THandOverReader(socket);
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, reader, [reader] { reader->Serve(); });
            // A peer that stalls is dropped.
            QTimer::singleShot(FWaitMs, socket, [socket] { socket->abort(); });
            reader->Serve();
        }
    }

    std::unique_ptr<TSocketPath> FSocketPath;
    QLocalServer FServer;
    int FWaitMs;
};

std::unique_ptr<TFileLock> instanceLock;
std::unique_ptr<TFileLock> listsLock;
std::unique_ptr<THandOverServer> instanceServer;

// The first copy's answer; none when it did not answer in time or closed
// the connection without one (then the locks decide, never this failure).
std::optional<bool> askFirstCopy(QLocalSocket& socket, int waitMs, bool sharesLists) {
    const QByteArray message = handOverMessage(sharesLists);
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

// The socket the holder of a lock names in its note, when it is a socket of
// this user's; the note never tells whether the holder lives.
std::optional<QString> socketNamedBy(const QString& aLockPath) {
    for (const QByteArray& line : TFileLock::ReadNote(aLockPath, NoteBytes).split('\n')) {
        if (!line.startsWith(SocketNoteKey)) {
            continue;
        }
        const QString path = QFile::decodeName(line.mid(SocketNoteKey.size()));
        struct stat info = {};
        if (QDir::isAbsolutePath(path) && ::lstat(QFile::encodeName(path).constData(), &info) == 0 &&
            S_ISSOCK(info.st_mode) && info.st_uid == ::geteuid()) {
            return path;
        }
    }
    return std::nullopt;
}

// Asks the copy at the socket; none when it cannot be reached or gives no answer.
std::optional<bool> handOverTo(const QString& aSocket, const QDeadlineTimer& aReachWait, int aWaitMs,
                               bool aSharesLists) {
    const QFileInfo info(aSocket);
    const TSocketPath path(info.path(), info.fileName());
    for (const QString& form : path.Forms()) {
        QLocalSocket socket;
        socket.connectToServer(form);
        if (!socket.waitForConnected(static_cast<int>(std::max<qint64>(0, aReachWait.remainingTime())))) {
            continue;
        }
        const std::optional<bool> answer = askFirstCopy(socket, aWaitMs, aSharesLists);
        socket.abort();
        return answer;
    }
    return std::nullopt;
}

QByteArray lockNote(const QString& aSocket) {
    QByteArray note =
        QByteArrayLiteral("pid=") + QByteArray::number(QCoreApplication::applicationPid()) + '\n';
    if (!aSocket.isEmpty()) {
        note += SocketNoteKey + QFile::encodeName(aSocket) + '\n';
    }
    return note;
}

void becomeFirstCopy(std::unique_ptr<TFileLock> lock, std::unique_ptr<TFileLock> lists,
                     std::unique_ptr<TSocketPath> socketPath, int waitMs) {
    auto server = std::make_unique<THandOverServer>(waitMs, std::move(socketPath));
    if (!server->Listen()) {
        // No socket can be had here: the locks alone keep later copies out
        // (they find them held, reach nobody and end with a message).
        addNote(QStringLiteral("instancenosocket"), {QDir::toNativeSeparators(server->Path())});
        server.reset();
    }
    // For later copies that come by another runtime folder: where to find us.
    const QByteArray note = lockNote(server ? server->Path() : QString());
    for (TFileLock* held : {lock.get(), lists.get()}) {
        if (held->IsHeld()) {
            held->WriteNote(note);
        }
    }
    instanceLock = std::move(lock);
    listsLock = std::move(lists);
    instanceServer = std::move(server);
}

void noteUnavailable(const TFileLock& aLock) {
    const QFileInfo file(aLock.Path());
    addNote(QStringLiteral("instancelockunusable"),
            {QDir::toNativeSeparators(file.path()), file.fileName(), aLock.Error()});
}

} // namespace

EInstanceStart::EInstanceStart(QString aKey, QStringList aArguments)
    : Exception(aKey + QStringLiteral(": ") + aArguments.join(QStringLiteral(", "))), FKey(std::move(aKey)),
      FArguments(std::move(aArguments)) {}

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
    notes.clear();
    pendingHandOvers.clear();
    if (CommandLine::FindCmdLineSwitch(QStringLiteral("MULTIINSTANCE"))) {
        return;
    }
    InstanceManagerStop();
    const QString folder = InstanceManagerFolder();
    const QString name = InstanceManagerName();
    // Without a folder the runtime lock cannot be made: an empty path never is.
    auto lock = std::make_unique<TFileLock>(
        folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name + QStringLiteral(".lock"));
    // The runtime folder and the program file's name may differ between two
    // copies on the same lists; this lock, where the lists are, may not.
    auto lists = std::make_unique<TFileLock>(InstanceManagerListsLockPath());
    auto socketPath = std::make_unique<TSocketPath>(folder, name);

    // A copy runs once no lock it can make is another's.  While another
    // copy holds one, this one hands over and ends; that copy may still be
    // starting (locked, not yet listening), busy (no answer) or ending (its
    // locks come free: then this copy is first).
    QDeadlineTimer reachWait(aWaitMs);
    for (;;) {
        const TFileLockState runtimeState = lock->TryLock();
        const TFileLockState listsState = lists->TryLock();
        if (runtimeState != TFileLockState::Busy && listsState != TFileLockState::Busy) {
            if (runtimeState == TFileLockState::Unavailable && listsState == TFileLockState::Unavailable) {
                throw EInstanceStart(QStringLiteral("instancenolock"),
                                     {QDir::toNativeSeparators(lock->Path()), lock->Error(),
                                      QDir::toNativeSeparators(lists->Path()), lists->Error()});
            }
            for (const TFileLock* unavailable : {lock.get(), lists.get()}) {
                if (!unavailable->IsHeld()) {
                    noteUnavailable(*unavailable);
                }
            }
            alreadyRunning.store(false);
            becomeFirstCopy(std::move(lock), std::move(lists), std::move(socketPath), aWaitMs);
            return;
        }
        // The holder of the lists first, whatever folder it listens in;
        // then the holder of the lock here.
        QStringList targets;
        if (listsState == TFileLockState::Busy) {
            if (const std::optional<QString> named = socketNamedBy(lists->Path())) {
                targets.append(*named);
            }
        }
        if (runtimeState == TFileLockState::Busy && !targets.contains(socketPath->Direct())) {
            targets.append(socketPath->Direct());
        }
        const bool sharesLists = listsState != TFileLockState::Held;
        for (const QString& target : std::as_const(targets)) {
            const std::optional<bool> answer = handOverTo(target, reachWait, aWaitMs, sharesLists);
            if (!answer) {
                continue;
            }
            if (*answer) {
                alreadyRunning.store(true);
                return;
            }
            // Told to run beside, it still may not share the lists.
            if (sharesLists) {
                throw EInstanceStart(QStringLiteral("instancelistsinuse"),
                                     {QDir::toNativeSeparators(QFileInfo(lists->Path()).path())});
            }
            alreadyRunning.store(false);
            listsLock = std::move(lists);
            return;
        }
        if (reachWait.hasExpired()) {
            if (listsState == TFileLockState::Busy) {
                throw EInstanceStart(QStringLiteral("instancelistsinuse"),
                                     {QDir::toNativeSeparators(QFileInfo(lists->Path()).path())});
            }
            throw EInstanceStart(QStringLiteral("instanceruntimeinuse"),
                                 {QDir::toNativeSeparators(folder), QFileInfo(lock->Path()).fileName()});
        }
        QThread::msleep(static_cast<unsigned long>(std::min(RetryPauseMs, reachWait.remainingTime())));
    }
}

void InstanceManagerStop() {
    instanceServer.reset();
    instanceLock.reset();
    listsLock.reset();
}

QList<TInstanceNote> InstanceManagerNotes() {
    return notes;
}

int InstanceManagerServedConnections() {
    return servedConnections;
}

bool InstanceManagerAlreadyRunning() {
    return alreadyRunning.load();
}

void InstanceManagerSetHandler(std::function<void(const TInstanceHandOver&)> aHandler) {
    {
        std::lock_guard lock(handlerMutex);
        handOverHandler = std::move(aHandler);
    }
    if (pendingHandOvers.isEmpty() || !QCoreApplication::instance()) {
        return;
    }
    // From the event loop: the handler's owner is still being made now.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            const auto handler = currentHandler();
            if (!handler) {
                return;
            }
            const QList<TInstanceHandOver> pending = std::exchange(pendingHandOvers, {});
            for (const TInstanceHandOver& handOver : pending) {
                callHandler(handler, handOver);
            }
        },
        Qt::QueuedConnection);
}

void InstanceManagerSetAnswer(bool aAnswer) {
    handOverAnswer.store(aAnswer);
}

bool InstanceManagerAnswer() {
    return handOverAnswer.load();
}
