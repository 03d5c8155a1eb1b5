/*
 * Runs the emulator as a python3 child process and drives it through a small synchronous HTTP
 * control API. The constructor blocks until the emulator prints its ready line, then keeps the
 * ports and CA file path given there. Every control method goes through Call, which opens a new
 * socket, sends one request with "Connection: close" and reads until the emulator closes it. Call
 * throws std::runtime_error when there is no answer, a status outside 2xx or bad JSON. The
 * certificate folder is shared by every TEmulator of the process, so all of them use one CA.
 */
#include "Emulator.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QMutex>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <stdexcept>

namespace {

// The trailing space is part of the prefix; the JSON object of the ready line starts right after
// it.
const QByteArray ReadyPrefix = "KAVRIN-EMULATOR-READY ";
constexpr int StartTimeoutMs = 60000;
constexpr int ControlTimeoutMs = 30000;

[[noreturn]] void Fail(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

// One folder per test process for the CA and the server certificate; the
// emulator makes them there with openssl the first time.
QString CertFolder() {
    // Static, so the folder lives until the process exits and each later emulator gets the same
    // path; the mutex keeps two threads from making two folders.
    static QMutex lock;
    static std::unique_ptr<QTemporaryDir> dir;
    QMutexLocker guard(&lock);
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kavrin-emulator-XXXXXX"));
        if (!dir->isValid())
            Fail(QStringLiteral("cannot make a temporary folder: ") + dir->errorString());
    }
    return dir->path() + QStringLiteral("/certs");
}

} // namespace

TEmulator::TEmulator(const QString& seedJsonFile) : FProcess(std::make_unique<QProcess>()) {
    // The real ports are not known here; they come from the ready line.
    QStringList args{QStringLiteral(KAVRIN_EMULATOR),
                     QStringLiteral("--port"),
                     QStringLiteral("0"),
                     QStringLiteral("--cert-dir"),
                     CertFolder(),
                     QStringLiteral("--exit-on-stdin-eof")};
    if (!seedJsonFile.isEmpty())
        args << QStringLiteral("--seed") << seedJsonFile;
    // The emulator's own complaints (tracebacks) go to the test's output.
    FProcess->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FProcess->start(QStringLiteral("python3"), args);
    if (!FProcess->waitForStarted(StartTimeoutMs))
        Fail(QStringLiteral("cannot start the emulator: ") + FProcess->errorString());

    // Wait for the ready line, which the emulator prints once it listens.
    QDeadlineTimer deadline(StartTimeoutMs);
    QByteArray line;
    // Lines printed before the ready line are read and dropped, because each readLine overwrites
    // line. If the child exits first, the loop stops at once instead of waiting out the deadline.
    while (!line.startsWith(ReadyPrefix) && !deadline.hasExpired()) {
        if (FProcess->canReadLine()) {
            line = FProcess->readLine().trimmed();
            continue;
        }
        if (FProcess->state() == QProcess::NotRunning)
            break;
        // At least 1 ms, because 0 would not wait at all and -1 would wait forever.
        FProcess->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    // The destructor does not run when a constructor throws, so the child is killed and reaped
    // here before failing.
    if (!line.startsWith(ReadyPrefix)) {
        FProcess->kill();
        FProcess->waitForFinished();
        Fail(QStringLiteral("the emulator did not start: ") + QString::fromUtf8(line));
    }
    // For example, a line "KAVRIN-EMULATOR-READY {"port": 43211, ...}" gives FPort 43211. A
    // missing key reads as 0, and only the main port and the CA file are checked.
    const QJsonObject ready = QJsonDocument::fromJson(line.mid(ReadyPrefix.size())).object();
    FPort = quint16(ready.value(QStringLiteral("port")).toInt());
    FForeignPort = quint16(ready.value(QStringLiteral("foreign_port")).toInt());
    FOtherPort = quint16(ready.value(QStringLiteral("other_port")).toInt());
    FCaFile = ready.value(QStringLiteral("ca_file")).toString();
    if (FPort == 0 || FCaFile.isEmpty())
        Fail(QStringLiteral("bad ready line of the emulator: ") + QString::fromUtf8(line));
}

TEmulator::~TEmulator() {
    // A child that already ended needs no shutdown.
    if (FProcess->state() == QProcess::NotRunning)
        return;
    // Stdin is closed first, since the emulator was started with --exit-on-stdin-eof. Terminate
    // and then kill follow only if it has not exited within 10 seconds.
    FProcess->closeWriteChannel();
    FProcess->terminate();
    if (!FProcess->waitForFinished(10000)) {
        FProcess->kill();
        FProcess->waitForFinished(10000);
    }
}

QString TEmulator::Host() const {
    return QStringLiteral("127.0.0.1:%1").arg(FPort);
}

QString TEmulator::BaseUrl() const {
    return QStringLiteral("https://127.0.0.1:%1").arg(FPort);
}

QString TEmulator::ForeignBaseUrl() const {
    return QStringLiteral("https://127.0.0.2:%1").arg(FForeignPort);
}

QString TEmulator::PlainForeignBaseUrl() const {
    return QStringLiteral("http://127.0.0.2:%1").arg(FForeignPort);
}

QString TEmulator::OtherPortBaseUrl() const {
    return QStringLiteral("https://127.0.0.1:%1").arg(FOtherPort);
}

QJsonArray TEmulator::Journal() const {
    return Call("GET", QStringLiteral("journal"), QJsonValue()).toArray();
}

void TEmulator::ClearJournal() {
    Call("DELETE", QStringLiteral("journal"), QJsonValue());
}

void TEmulator::SetFault(const QString& routePattern, const QJsonObject& fault) {
    QJsonObject spec = fault;
    spec.insert(QStringLiteral("route"), routePattern);
    Call("POST", QStringLiteral("faults"), spec);
}

void TEmulator::ClearFaults() {
    Call("DELETE", QStringLiteral("faults"), QJsonValue());
}

QJsonValue TEmulator::Control(const QByteArray& method, const QString& path, const QJsonValue& body) {
    return Call(method, path, body);
}

QString TEmulator::AddFile(const QString& name, const QByteArray& content) {
    const QJsonObject spec{{QStringLiteral("name"), name},
                           {QStringLiteral("content_b64"), QString::fromLatin1(content.toBase64())}};
    return Call("POST", QStringLiteral("files"), spec)
        .toObject()
        .value(QStringLiteral("download_url"))
        .toString();
}

// The control API is plain HTTP on the service's port: one connection per
// call, answered and closed by the emulator.
QJsonValue TEmulator::Call(const QByteArray& method, const QString& path, const QJsonValue& body) const {
    // "journal" becomes "/__emulator/journal"; a path such as "/state" is sent as it is.
    const QByteArray target =
        (path.startsWith(QLatin1Char('/')) ? path : QStringLiteral("/__emulator/") + path).toUtf8();
    QByteArray payload;
    // Any other body, including the default empty value, is sent with Content-Length 0.
    if (body.isObject())
        payload = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    else if (body.isArray())
        payload = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);

    QByteArray request = method + ' ' + target + " HTTP/1.1\r\nHost: " + Host().toLatin1() +
                         "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                         QByteArray::number(payload.size()) + "\r\n\r\n" + payload;
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), FPort);
    if (!socket.waitForConnected(ControlTimeoutMs))
        Fail(QStringLiteral("cannot reach the emulator: ") + socket.errorString());
    socket.write(request);
    QDeadlineTimer deadline(ControlTimeoutMs);
    QByteArray answer;
    // Pending bytes of the request are flushed before waiting for reads. The loop ends when the
    // emulator closes the connection or the deadline passes.
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        if (socket.bytesToWrite() > 0)
            socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())));
        else
            socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        answer += socket.readAll();
    }
    // This catches bytes that arrived together with the close.
    answer += socket.readAll();

    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        Fail(QStringLiteral("no answer from the emulator to %1 %2").arg(QString::fromLatin1(method), path));
    // "HTTP/1.1 204 No Content" splits on spaces into three parts, and the second part gives 204.
    // A status line with no space gives 0, which fails below.
    const QList<QByteArray> statusLine = answer.left(answer.indexOf("\r\n")).split(' ');
    const int status = statusLine.size() > 1 ? statusLine.at(1).toInt() : 0;
    const QByteArray content = answer.mid(headEnd + 4);
    if (status < 200 || status >= 300)
        Fail(QStringLiteral("emulator control %1 %2 answered %3: %4")
                 .arg(QString::fromLatin1(method), path)
                 .arg(status)
                 .arg(QString::fromUtf8(content)));
    // An empty or blank body gives an undefined value rather than an error.
    if (content.trimmed().isEmpty())
        return QJsonValue(QJsonValue::Undefined);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError)
        Fail(QStringLiteral("emulator control %1 %2: bad JSON: %3")
                 .arg(QString::fromLatin1(method), path, error.errorString()));
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}
