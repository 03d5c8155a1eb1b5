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
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int HandOverWaitMs = 5000;
// A hand-over is one command line; anything longer is not one of ours.
constexpr quint32 MaxHandOverBytes = 1024 * 1024;
constexpr qint64 ReadBufferBytes = 64 * 1024;
// Pauses between attempts to reach a first copy that is still starting (or
// does not answer as ours do): short at first, growing to the longest.
constexpr qint64 FirstRetryPauseMs = 25;
constexpr qint64 LongestRetryPauseMs = 800;

// The messages of a hand-over, each led by its own mark and the later copy's
// random number for this connection:
//   request       "KavrinHO", number, the text's length (4 bytes, big-endian), the text;
//   answer        "KavrinHA", number, 'E' (the later copy ends) or 'B' (it runs beside);
//   confirmation  "KavrinHC", number: sent after an 'E', once the later copy ends by it.
// The first copy acts on a hand-over only once it is confirmed, so a later
// copy that gave up waiting (and told its user to start again) is never
// taken as well.
constexpr qsizetype MarkBytes = 8;
constexpr qsizetype NumberBytes = 16;
constexpr qsizetype RequestHeaderBytes = MarkBytes + NumberBytes + 4;
constexpr qsizetype AnswerBytes = MarkBytes + NumberBytes + 1;
constexpr qsizetype ConfirmationBytes = MarkBytes + NumberBytes;
const QByteArray RequestMark = QByteArrayLiteral("KavrinHO");
const QByteArray AnswerMark = QByteArrayLiteral("KavrinHA");
const QByteArray ConfirmationMark = QByteArrayLiteral("KavrinHC");
constexpr char AnswerEnds = 'E';
constexpr char AnswerRunsBeside = 'B';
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
TInstanceHandOverHandler handOverHandler;
// Main thread only, as the rest below.
QList<TInstanceHandOver> pendingHandOvers;
QList<TInstanceNote> notes;
int servedConnections = 0;

void addNote(const QString& aKey, const QStringList& aArguments) {
    notes.append({aKey, aArguments});
}

// The request's text: the items in UTF-8, each ended by a zero byte: the
// marker when this copy may not run beside, the program path, the arguments
// (paths made absolute, as the first copy runs in another folder).
QByteArray handOverRequest(const QByteArray& aNumber, bool aSharesLists) {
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
    QByteArray length(4, '\0');
    qToBigEndian(static_cast<quint32>(text.size()), length.data());
    return RequestMark + aNumber + length + text;
}

// This user's process, by the connected socket's credentials (a path can be
// changed between a check of it and the connection).
bool peerIsThisUser(const QLocalSocket& aSocket) {
    ucred credentials = {};
    socklen_t size = sizeof(credentials);
    const auto fd = static_cast<int>(aSocket.socketDescriptor());
    return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           size == sizeof(credentials) && credentials.uid == ::geteuid();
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

TInstanceHandOverHandler currentHandler() {
    std::lock_guard lock(handlerMutex);
    return handOverHandler;
}

void callTake(const TInstanceHandOverHandler& aHandler, const TInstanceHandOver& aHandOver) {
    try {
        aHandler.Take(aHandOver);
    } catch (...) {
        // A failed take leaves the guard serving.
    }
}

// A hand-over arrived whole: whether its copy is to end; none: no answer
// now.  Before there is a handler it is to end, and its hand-over is kept
// for the handler, as many as are kept.
std::optional<bool> answerFor(const TInstanceHandOver& aHandOver) {
    const auto handler = currentHandler();
    if (!handler.Take) {
        if (pendingHandOvers.size() >= MaxPendingHandOvers) {
            return std::nullopt;
        }
        return true;
    }
    if (handler.Answer) {
        try {
            return handler.Answer(aHandOver);
        } catch (...) {
            // The default answer below.
        }
    }
    return handOverAnswer.load();
}

// Its copy ends by our answer and said so: the handler takes it, or, before
// there is one, it is kept for the handler (the answer left none beyond
// the bound).
void takeHandOver(TInstanceHandOver aHandOver) {
    const auto handler = currentHandler();
    if (!handler.Take) {
        aHandOver.Answered = true;
        pendingHandOvers.append(std::move(aHandOver));
        return;
    }
    callTake(handler, aHandOver);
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

// One hand-over served by the first copy: the request is read, answered,
// and taken once its copy confirms that it ends.  Lives as a child of its
// socket; what it holds goes with the connection.
class THandOverReader : public QObject {
public:
    THandOverReader(QLocalSocket* aSocket, int aWaitMs)
        : QObject(aSocket), FSocket(aSocket), FWaitMs(aWaitMs) {
        FTimeOut.setSingleShot(true);
        connect(&FTimeOut, &QTimer::timeout, this, &THandOverReader::TimedOut);
        // A peer that stalls is dropped.
        FTimeOut.start(FWaitMs);
    }

    void Serve() {
        // A handler that ran an event loop may have seen the peer go, and
        // this reader with its socket.
        const QPointer<THandOverReader> self(this);
        if (FStep == TStep::Request) {
            ReadRequest();
        }
        if (self && FStep == TStep::Confirmation) {
            ReadConfirmation();
        }
    }

private:
    enum class TStep { Request, Confirmation, Done };

    void ReadRequest() {
        if (!FLength) {
            if (FSocket->bytesAvailable() < RequestHeaderBytes) {
                return;
            }
            const QByteArray header = FSocket->read(RequestHeaderBytes);
            const quint32 length = qFromBigEndian<quint32>(header.constData() + MarkBytes + NumberBytes);
            if (!header.startsWith(RequestMark) || length > MaxHandOverBytes) {
                Drop();
                return;
            }
            FNumber = header.mid(MarkBytes, NumberBytes);
            FLength = length;
        }
        const qint64 missing = static_cast<qint64>(*FLength) - FText.size();
        if (missing > 0) {
            FText += FSocket->read(missing);
        }
        if (FText.size() < static_cast<qsizetype>(*FLength)) {
            return;
        }
        FHandOver = parseHandOver(std::exchange(FText, {}));
        const QPointer<THandOverReader> self(this);
        const std::optional<bool> ends = answerFor(FHandOver);
        // Should the handler have run an event loop, the peer may be gone
        // (and this reader with its socket).
        if (!self || FSocket->state() != QLocalSocket::ConnectedState) {
            return;
        }
        if (!ends) {
            // Not taken now: its copy says so after its wait, as when nothing answers.
            Drop();
            return;
        }
        FSocket->write(AnswerMark + FNumber + (*ends ? AnswerEnds : AnswerRunsBeside));
        if (!*ends) {
            // It runs beside: nothing of it is taken here.
            Finish();
            return;
        }
        FStep = TStep::Confirmation;
        // Its copy confirms within its own wait, which began before this answer.
        FTimeOut.start(FWaitMs);
    }

    void ReadConfirmation() {
        if (FSocket->bytesAvailable() < ConfirmationBytes) {
            return;
        }
        if (FSocket->read(ConfirmationBytes) != ConfirmationMark + FNumber) {
            Drop();
            return;
        }
        TInstanceHandOver handOver = std::exchange(FHandOver, {});
        Finish();
        takeHandOver(std::move(handOver));
    }

    void TimedOut() {
        if (FStep == TStep::Confirmation) {
            // A confirmation that came while this copy was held up is still
            // unread; read it now, before giving up on it.
            const QPointer<THandOverReader> self(this);
            FSocket->waitForReadyRead(0);
            if (!self || FStep == TStep::Done) {
                return;
            }
        }
        Drop();
    }

    void Finish() {
        FStep = TStep::Done;
        FHandOver = {};
        FTimeOut.stop();
        FSocket->disconnectFromServer();
    }
    void Drop() {
        FStep = TStep::Done;
        FHandOver = {};
        FTimeOut.stop();
        FSocket->abort();
    }

    QLocalSocket* FSocket;
    const int FWaitMs;
    QTimer FTimeOut;
    TStep FStep = TStep::Request;
    std::optional<quint32> FLength;
    QByteArray FNumber;
    QByteArray FText;
    TInstanceHandOver FHandOver;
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
            auto* reader = new THandOverReader(socket, FWaitMs);
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, reader, [reader] { reader->Serve(); });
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

// Waits until aBytes can be read; false when the connection ends or the
// wait is over first.
bool waitForBytes(QLocalSocket& aSocket, qint64 aBytes, const QDeadlineTimer& aWait) {
    while (aSocket.bytesAvailable() < aBytes) {
        if (aSocket.state() != QLocalSocket::ConnectedState || aWait.hasExpired()) {
            return false;
        }
        const int remaining = static_cast<int>(aWait.remainingTime());
        if (aSocket.bytesToWrite() > 0) {
            aSocket.waitForBytesWritten(remaining);
        } else {
            aSocket.waitForReadyRead(remaining);
        }
    }
    return true;
}

// The first copy's answer; none when the peer is not this user's, did not
// answer in time, closed the connection without an answer or answered
// anything but a first copy's answer to this request (then the locks
// decide, never this failure).  An answer "end" is confirmed before it
// counts.
std::optional<bool> askFirstCopy(QLocalSocket& socket, int waitMs, bool sharesLists) {
    if (!peerIsThisUser(socket)) {
        return std::nullopt;
    }
    std::array<quint32, NumberBytes / sizeof(quint32)> words = {};
    QRandomGenerator::system()->generate(words.begin(), words.end());
    const QByteArray number(reinterpret_cast<const char*>(words.data()), NumberBytes);
    const QByteArray request = handOverRequest(number, sharesLists);
    const QDeadlineTimer answerWait(waitMs);
    if (socket.write(request) != request.size() || !waitForBytes(socket, AnswerBytes, answerWait)) {
        return std::nullopt;
    }
    const QByteArray answer = socket.read(AnswerBytes);
    const char verdict = answer.back();
    if (!answer.startsWith(AnswerMark + number) || (verdict != AnswerEnds && verdict != AnswerRunsBeside)) {
        return std::nullopt;
    }
    if (verdict == AnswerRunsBeside) {
        return false;
    }
    // From here on this copy ends: the first copy takes its command line
    // once it reads this.
    const QByteArray confirmation = ConfirmationMark + number;
    if (socket.write(confirmation) != confirmation.size()) {
        return std::nullopt;
    }
    socket.flush();
    while (socket.bytesToWrite() > 0 && socket.state() == QLocalSocket::ConnectedState) {
        if (!socket.waitForBytesWritten(static_cast<int>(std::max<qint64>(answerWait.remainingTime(), 0)))) {
            break;
        }
    }
    if (socket.bytesToWrite() > 0) {
        return std::nullopt;
    }
    return true;
}

// The socket the holder of a lock names in its note; the note never tells
// whether the holder lives, nor whose the socket is.
std::optional<QString> socketNamedBy(const QString& aLockPath) {
    for (const QByteArray& line : TFileLock::ReadNote(aLockPath, NoteBytes).split('\n')) {
        if (!line.startsWith(SocketNoteKey)) {
            continue;
        }
        // Whose it is, the connection tells (askFirstCopy).
        const QString path = QFile::decodeName(line.mid(SocketNoteKey.size()));
        if (QDir::isAbsolutePath(path)) {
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
    qint64 retryPause = FirstRetryPauseMs;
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
        QThread::msleep(static_cast<unsigned long>(std::min(retryPause, reachWait.remainingTime())));
        retryPause = std::min(retryPause * 2, LongestRetryPauseMs);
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

void InstanceManagerSetHandler(TInstanceHandOverHandler aHandler) {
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
            if (!handler.Take) {
                return;
            }
            const QList<TInstanceHandOver> pending = std::exchange(pendingHandOvers, {});
            for (const TInstanceHandOver& handOver : pending) {
                callTake(handler, handOver);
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
