/*
 * Runs one HTTP/1.1 request and its answer directly over a QSslSocket and presents the result as a
 * QNetworkReply. TqdvQtConnection holds the socket and its origin key between requests. It parks
 * the socket with no thread and adopts it onto the thread of the next request. TqdvQtSocketReply
 * is built on a connection and starts in a queued call. It writes the request head, then sends the
 * body in windowed pieces as write signals arrive, and parses the answer in Pump: status line,
 * headers, then a body framed by length, chunks or connection close. The reader pulls body bytes
 * straight from the socket through readData, and Complete or Fail ends the reply once, detaches it
 * from the socket's signals and records whether the connection may be kept or was stale.
 */
#include "uQDVHTTPClient.QtSocket.h"

#include <QNetworkRequest>
#include <QSslSocket>
#include <QThread>

#include <algorithm>

namespace {

// A consumer slower than the network holds the sender back instead of the
// answer piling up in the socket.  Qt's TLS layer copies what it reads and
// writes through buffers of the size at hand: small ones stay in the cache,
// which keeps a stream several times faster than with megabytes.
constexpr qint64 SocketReadBufferSize = 256 * 1024;
// Request body: read in pieces of this size, and no more queued for the
// socket at once than the window (see above).
constexpr qint64 SendPiece = 16 * 1024;
constexpr qint64 SendWindow = 64 * 1024;
// A chunk-size line or a trailer line longer than this is not HTTP.
constexpr qint64 ChunkLineLimit = 8 * 1024;

using qdvHTTP::DefaultPort;
using qdvHTTP::IsHttps;
using qdvHTTP::PortOf;

QByteArray HostHeader(const QUrl& url) {
    const QString host = url.host();
    QByteArray value = host.contains(QLatin1Char(':')) ? '[' + host.toLatin1() + ']' : QUrl::toAce(host);
    if (url.port() != -1 && url.port() != DefaultPort(url)) {
        value += ':' + QByteArray::number(url.port());
    }
    return value;
}

QByteArray RequestTarget(const QUrl& url) {
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) {
        target = "/";
    }
    // hasQuery is true even for a bare trailing '?', so that '?' is sent as well.
    if (url.hasQuery()) {
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    }
    return target;
}

// Whether a comma-separated header value names the token.
bool HasToken(const QByteArray& value, const char* token) {
    // Each comma-separated part is trimmed and compared case-insensitively, so "keep-alive, Close"
    // names close. An empty value names no token.
    for (const QByteArray& part : value.split(',')) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// All three TLS socket errors show as a handshake failure, and any socket error not listed shows
// as an unknown network error.
QNetworkReply::NetworkError ReplyErrorOf(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

} // namespace

// ---- TqdvQtConnection ---------------------------------------------------------------

TqdvQtConnection::TqdvQtConnection(const QUrl& origin, const QString& tlsKey)
    : FKey(KeyOf(origin, tlsKey)), FSocket(new QSslSocket) {
    // Set once at construction, so the cap holds for every request that later runs on this socket.
    FSocket->setReadBufferSize(SocketReadBufferSize);
}

// A QObject must be deleted on its own thread, so a socket still owned by another thread is left
// to that thread's event loop.
TqdvQtConnection::~TqdvQtConnection() {
    // A parked socket has no thread and goes at once; one still on another
    // thread goes with that thread's next turn.
    if (!FSocket->thread() || FSocket->thread() == QThread::currentThread()) {
        delete FSocket;
    } else {
        FSocket->deleteLater();
    }
}

QString TqdvQtConnection::KeyOf(const QUrl& url, const QString& tlsKey) {
    return QStringLiteral("%1://%2:%3|%4")
        .arg(url.scheme().toLower(), url.host().toLower())
        .arg(PortOf(url))
        .arg(tlsKey);
}

// A TLS socket counts only once its handshake has finished. SocketHasInput polls the descriptor to
// catch bytes or a close that the system holds but Qt has not read yet.
bool TqdvQtConnection::Reusable() const {
    // Bytes the server sent after its last answer, in the socket's buffers
    // or still in the system's, are no answer to the next request: such a
    // connection is never used again (nor one the server has closed).
    return FSocket->state() == QAbstractSocket::ConnectedState && FSocket->bytesAvailable() == 0 &&
           FSocket->encryptedBytesAvailable() == 0 &&
           (FSocket->mode() == QSslSocket::UnencryptedMode || FSocket->isEncrypted()) &&
           !qdvHTTP::SocketHasInput(FSocket->socketDescriptor());
}

// Only a socket with no thread is taken. moveToThread may only be called from the thread an object
// lives on, so a socket still owned elsewhere is left as it is.
void TqdvQtConnection::Adopt() {
    if (!FSocket->thread()) {
        FSocket->moveToThread(QThread::currentThread());
    }
}

// Only the owning thread may push the socket off its thread. After moveToThread(nullptr) the
// socket gets no events until Adopt is called on some thread.
void TqdvQtConnection::Park() {
    if (FSocket->thread() == QThread::currentThread()) {
        FSocket->moveToThread(nullptr);
    }
}

// ---- TqdvQtSocketReply ----------------------------------------------------------------

TqdvQtSocketReply::TqdvQtSocketReply(TqdvQtConnection& connection, TSetup setup)
    : FConnection(connection), FSocket(connection.Socket()), FSetup(std::move(setup)) {
    // Reused means an earlier request ran on this socket and it is still connected. Start then
    // skips connecting, and Fail uses this flag to tell a stale kept connection from other
    // failures.
    FReused = FConnection.Used() && FSocket->state() == QAbstractSocket::ConnectedState;
    const QByteArray& verb = FSetup.Verb;
    // Verbs other than the four listed, such as PATCH or DELETE, are reported as a custom
    // operation.
    setOperation(verb == "GET"    ? QNetworkAccessManager::GetOperation
                 : verb == "HEAD" ? QNetworkAccessManager::HeadOperation
                 : verb == "POST" ? QNetworkAccessManager::PostOperation
                 : verb == "PUT"  ? QNetworkAccessManager::PutOperation
                                  : QNetworkAccessManager::CustomOperation);
    setRequest(QNetworkRequest(FSetup.Url));
    setUrl(FSetup.Url);
    // Unbuffered keeps QIODevice from holding bytes of its own, so every read goes through
    // readData to the socket and only body bytes allowed by the framing are handed out.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);

    // Incoming bytes drive parsing, writes on either the plain or the TLS layer drive the body
    // upload, and a disconnect or an error leads to the ending logic.
    connect(FSocket, &QSslSocket::readyRead, this, [this] { Pump(); });
    connect(FSocket, &QSslSocket::bytesWritten, this, [this] { OnWritten(); });
    connect(FSocket, &QSslSocket::encryptedBytesWritten, this, [this] { OnWritten(); });
    connect(FSocket, &QSslSocket::disconnected, this, [this] { OnDisconnected(); });
    connect(FSocket, &QSslSocket::errorOccurred, this, [this] { OnSocketError(); });
    // For HTTPS the request may go out only after the handshake, so encrypted rather than
    // connected triggers OnConnected.
    if (IsHttps(FSetup.Url)) {
        connect(FSocket, &QSslSocket::encrypted, this, [this] { OnConnected(); });
    } else {
        connect(FSocket, &QSslSocket::connected, this, [this] { OnConnected(); });
    }
    // Begins once the caller waits for the reply's signals.
    QMetaObject::invokeMethod(
        this, [this] { Start(); }, Qt::QueuedConnection);
}

TqdvQtSocketReply::~TqdvQtSocketReply() {
    Release();
}

void TqdvQtSocketReply::Start() {
    // A reply aborted before its queued start is already Done and does not connect.
    if (FStage == TStage::Done) {
        return;
    }
    // The socket is already connected, so the request goes out at once without a new connect or
    // handshake.
    if (FReused) {
        OnConnected();
        return;
    }
    const QUrl& url = FSetup.Url;
    if (IsHttps(url)) {
        // The configuration and the peer name are set before connecting, so the handshake checks
        // the certificate against the URL's host.
        FSocket->setSslConfiguration(FSetup.Tls);
        FSocket->setPeerVerifyName(url.host());
        FSocket->connectToHostEncrypted(url.host(), static_cast<quint16>(PortOf(url)));
    } else {
        FSocket->connectToHost(url.host(), static_cast<quint16>(PortOf(url)));
    }
}

// Writes the whole request head in one write: the request line, Host, the caller's headers in
// their order, and Content-Length when there is a body or the verb normally carries one. A POST
// without a source therefore sends "Content-Length: 0". It then starts the body and parses any
// answer already buffered.
void TqdvQtSocketReply::OnConnected() {
    if (FStage == TStage::Done) {
        return;
    }
    if (!FConnection.Used()) {
        // Pieces go out at once, as libcurl's do: waiting to fill a segment
        // while the peer holds back its acknowledgement stalls a stream.
        FSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        FConnection.MarkUsed();
    }
    if (IsHttps(FSetup.Url)) {
        // Emitted on a reused connection as well, because its handshake finished during an earlier
        // request.
        emit encrypted();
    }
    QByteArray head = FSetup.Verb + ' ' + RequestTarget(FSetup.Url) +
                      " HTTP/1.1\r\nHost: " + HostHeader(FSetup.Url) + "\r\n";
    for (const auto& [name, value] : FSetup.Headers) {
        head += name + ": " + value + "\r\n";
    }
    const bool bodyVerb = FSetup.Verb == "POST" || FSetup.Verb == "PUT" || FSetup.Verb == "PATCH";
    if (FSetup.Source || bodyVerb) {
        head += "Content-Length: " + QByteArray::number(FSetup.Source ? FSetup.BodySize : 0) + "\r\n";
    }
    head += "\r\n";
    FSocket->write(head);
    // From here on OnWritten counts upload progress; earlier write signals belong to the
    // handshake.
    FHeadSent = true;
    SendMore();
    Pump();
}

// Counts the bytes queued in both the plain and the TLS layer, so the send window also holds for
// HTTPS.
qint64 TqdvQtSocketReply::PendingWrites() const {
    return FSocket->bytesToWrite() + FSocket->encryptedBytesToWrite();
}

// Copies the body from Source into the socket in pieces of at most SendPiece while less than
// SendWindow waits unsent. With 70 KiB pending it stops, and OnWritten calls it again as bytes
// leave. Once BodySize bytes are queued and the socket has drained, it reports full progress and
// requestSent, once only.
void TqdvQtSocketReply::SendMore() {
    while (!FSendDone && FStage != TStage::Done) {
        // No source, or all announced bytes queued, means the body is finished. Bytes in the
        // source past BodySize are never read.
        if (!FSetup.Source || FBodyQueued >= FSetup.BodySize) {
            FSendDone = true;
            break;
        }
        if (PendingWrites() >= SendWindow) {
            return;
        }
        const qint64 want = std::min(SendPiece, FSetup.BodySize - FBodyQueued);
        FChunk.resize(want);
        const qint64 n = FSetup.Source->read(FChunk.data(), want);
        // A read of zero before BodySize is reached means the source is shorter than announced.
        // The reply fails instead of leaving the server waiting for bytes that will not come.
        if (n <= 0) {
            Fail(QNetworkReply::UnknownNetworkError,
                 n < 0 ? QStringLiteral("Cannot read the request body: %1").arg(FSetup.Source->errorString())
                       : QStringLiteral("The request body ended before its announced size"));
            return;
        }
        FSocket->write(FChunk.constData(), n);
        FBodyQueued += n;
    }
    if (FSendDone && !FSentSignalled && PendingWrites() == 0 && FStage != TStage::Done) {
        FSentSignalled = true;
        if (FSetup.Source) {
            emit uploadProgress(FSetup.BodySize, FSetup.BodySize);
        }
        emit requestSent();
    }
}

void TqdvQtSocketReply::OnWritten() {
    // The handshake's own writes come before the request.
    if (FStage == TStage::Done || !FHeadSent) {
        return;
    }
    if (FSetup.Source && !FSentSignalled) {
        // Bytes queued minus bytes still waiting in the socket gives what has gone out, clamped at
        // zero.
        const qint64 sent = std::max<qint64>(0, FBodyQueued - PendingWrites());
        emit uploadProgress(sent, FSetup.BodySize);
    }
    SendMore();
}

// Takes one line ending in CRLF or LF, without its ending, once the whole line is in the socket.
// Head lines are checked against HeaderLineLimit and the header budget; chunk-size and trailer
// lines are checked against ChunkLineLimit. It returns false both when no full line has arrived
// yet and after failing the reply, and callers tell the two apart by FStage being Done.
bool TqdvQtSocketReply::TakeLine(QByteArray& line) {
    const bool head = FStage != TStage::Body;
    const qint64 limit = head ? qdvHTTP::HeaderLineLimit : ChunkLineLimit;
    bool over = false;
    bool taken = false;
    if (!FSocket->canReadLine()) {
        // With no line end yet, waiting is allowed only while fewer than limit bytes are buffered.
        // A longer unfinished line fails now instead of waiting forever.
        over = FSocket->bytesAvailable() >= limit;
    } else {
        line = FSocket->readLine(limit + 1);
        FAnswerBytes += line.size();
        over = !line.endsWith('\n');
        if (head && !over) {
            // Only lines in the Headers stage, other than the blank line that ends them, count as
            // fields. The status line and blank lines add only to the byte total.
            const bool field = FStage == TStage::Headers && line != "\r\n" && line != "\n";
            over = !FBudget.Add(line.size(), field);
        }
        line.chop(line.endsWith("\r\n") ? 2 : 1);
        taken = !over;
    }
    if (!over) {
        return taken;
    }
    if (head) {
        // Shown as the status with an over-limit mark, so the request loop
        // refuses the answer before any of it is used.
        FHeadersOverLimit = true;
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, FStatus);
        emit metaDataChanged();
        Fail(QNetworkReply::ProtocolFailure, QStringLiteral("The answer's headers are too large"));
    } else {
        Fail(QNetworkReply::ProtocolFailure, QStringLiteral("A chunk of the answer is malformed"));
    }
    return false;
}

// Accepts "HTTP/1." and a digit, a blank, a three-digit code, then optionally a blank and a
// reason. "HTTP/1.1 404 Not Found" gives 404 with the reason "Not Found", and "HTTP/1.0 200" with
// nothing after the code is accepted too.
bool TqdvQtSocketReply::ParseStatusLine(const QByteArray& line) {
    // "HTTP/1.1 200 OK": the version, a blank, three digits, then the reason.
    bool valid = line.size() >= 12 && line.startsWith("HTTP/1.") && line[8] == ' ' &&
                 (line.size() == 12 || line[12] == ' ');
    int status = 0;
    if (valid) {
        status = line.mid(9, 3).toInt(&valid);
        valid = valid && status >= 100 && status <= 999;
    }
    if (!valid) {
        Fail(QNetworkReply::ProtocolFailure, QStringLiteral("The server's answer is not HTTP"));
        return false;
    }
    FStatus = status;
    // Any minor digit other than '0' counts as 1.1, and Complete uses this to decide on
    // keep-alive.
    FMinorVersion = line[7] == '0' ? 0 : 1;
    // mid(13) is empty when nothing follows the code.
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, line.mid(13));
    return true;
}

// A line starting with a blank or a tab continues the previous field and is joined to it with one
// space. Such a line before any field is dropped, because its name would contain a blank. Lines
// with no colon, an empty name, or blanks in the name are dropped silently.
void TqdvQtSocketReply::AddHeaderLine(const QByteArray& line) {
    if ((line.startsWith(' ') || line.startsWith('\t')) && !FHeaders.isEmpty()) {
        FHeaders.last().second += ' ' + line.trimmed();
        return;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) {
        return; // not a header; ignored like any unknown line
    }
    const QByteArray name = line.left(colon);
    if (name.contains(' ') || name.contains('\t')) {
        return;
    }
    // The value is trimmed of surrounding whitespace, and the name keeps its case.
    FHeaders.append({name, line.mid(colon + 1).trimmed()});
}

// Runs at the blank line that ends the head. A 1xx answer other than 101 is discarded and parsing
// starts again at the status line. A 101 fails the reply, since after it the connection no longer
// carries HTTP answers.
void TqdvQtSocketReply::HeadersDone() {
    if (FStatus >= 100 && FStatus < 200) {
        if (FStatus == 101) {
            Fail(QNetworkReply::ProtocolFailure, QStringLiteral("The server switched protocols"));
            return;
        }
        // An interim answer: the real one follows.
        FHeaders.clear();
        // The budget restarts as well, so each answer's head is measured on its own.
        FBudget = {};
        FStatus = 0;
        FStage = TStage::StatusLine;
        return;
    }
    // Repeated fields are joined, as Qt's own replies show them.
    QList<QPair<QByteArray, QByteArray>> joined;
    for (const auto& [name, value] : FHeaders) {
        auto it = std::find_if(joined.begin(), joined.end(), [&](const auto& pair) {
            return pair.first.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (it == joined.end()) {
            joined.append({name, value});
        } else {
            // Set-Cookie values are joined with a newline and other fields with ", ". Two Vary
            // lines "a" and "b" become "a, b".
            it->second += (name.compare("set-cookie", Qt::CaseInsensitive) == 0 ? "\n" : ", ") + value;
        }
    }
    FHeaders = joined;
    for (const auto& [name, value] : FHeaders) {
        setRawHeader(name, value);
    }
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, FStatus);

    const QByteArray transferEncoding = qdvHTTP::RawHeaderValue(FHeaders, "Transfer-Encoding");
    const QByteArray contentLength = qdvHTTP::RawHeaderValue(FHeaders, "Content-Length");
    // HEAD answers and 204 and 304 answers have no body whatever their headers say, so they are
    // treated as length zero and complete at once.
    if (FSetup.Verb == "HEAD" || FStatus == 204 || FStatus == 304) {
        FFraming = TFraming::Length;
        FRemaining = 0;
    } else if (!transferEncoding.isEmpty()) {
        const QList<QByteArray> codings = transferEncoding.split(',');
        FFraming = codings.last().trimmed().compare("chunked", Qt::CaseInsensitive) == 0
                       ? TFraming::Chunked
                       : TFraming::UntilClose;
    } else if (!contentLength.isEmpty()) {
        qint64 length = -1;
        // A list of lengths is accepted only if every entry agrees: "10, 10" gives 10, while "10,
        // 11", "10," and "+5" fail. Only digits are allowed, and toLongLong rejects values that
        // overflow.
        for (const QByteArray& part : contentLength.split(',')) {
            const QByteArray digits = part.trimmed();
            bool ok = !digits.isEmpty() &&
                      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
            const qint64 value = ok ? digits.toLongLong(&ok) : -1;
            if (!ok || (length >= 0 && value != length)) {
                Fail(QNetworkReply::ProtocolFailure,
                     QStringLiteral("The answer's Content-Length is invalid"));
                return;
            }
            length = value;
        }
        FFraming = TFraming::Length;
        FRemaining = length;
    } else {
        // With neither header the body runs until the server closes, and Complete never keeps such
        // a connection.
        FFraming = TFraming::UntilClose;
    }
    FStage = TStage::Body;
    emit metaDataChanged();
}

// Handles one framing line outside chunk data. That line is either a hex size (an extension after
// ';' is ignored, at most 15 digits so it fits in qint64), the empty line after a chunk's data, or
// a trailer line. "1a;x=y" sets 26 bytes of data, and size 0 moves to the trailers. It returns
// true when Pump should keep going.
bool TqdvQtSocketReply::AdvanceChunks() {
    QByteArray line;
    if (!TakeLine(line)) {
        return false;
    }
    switch (FChunkStage) {
    case TChunkStage::Size: {
        const qsizetype extension = line.indexOf(';');
        const QByteArray digits = (extension < 0 ? line : line.left(extension)).trimmed();
        bool ok = !digits.isEmpty() && digits.size() <= 15;
        const qint64 size = ok ? digits.toLongLong(&ok, 16) : -1;
        if (!ok || size < 0) {
            Fail(QNetworkReply::ProtocolFailure, QStringLiteral("A chunk of the answer is malformed"));
            return false;
        }
        FRemaining = size;
        FChunkStage = size == 0 ? TChunkStage::Trailers : TChunkStage::Data;
        return true;
    }
    case TChunkStage::DataEnd:
        if (!line.isEmpty()) {
            Fail(QNetworkReply::ProtocolFailure, QStringLiteral("A chunk of the answer is malformed"));
            return false;
        }
        FChunkStage = TChunkStage::Size;
        return true;
    // Trailer fields are read and discarded; only the blank line that closes them matters.
    case TChunkStage::Trailers:
        if (line.isEmpty()) {
            Complete();
        }
        return true;
    case TChunkStage::Data:
        break;
    }
    // Pump calls this only outside the Data stage, so Data leads nowhere here.
    return false;
}

// Gives how many body bytes the reader may take now. The count never exceeds what remains of the
// length or of the current chunk, so the next chunk line stays in the socket for parsing. With 100
// bytes buffered and 30 left in a chunk it gives 30.
qint64 TqdvQtSocketReply::BodyReady() const {
    if (FStage != TStage::Body) {
        return 0;
    }
    const qint64 available = FSocket->bytesAvailable();
    switch (FFraming) {
    case TFraming::Length:
        return std::min(available, FRemaining);
    case TFraming::Chunked:
        return FChunkStage == TChunkStage::Data ? std::min(available, FRemaining) : 0;
    case TFraming::UntilClose:
        return available;
    case TFraming::None:
        break;
    }
    return 0;
}

// Only Length framing can finish from the count alone. Chunked framing ends at its final blank
// line, and UntilClose ends at the disconnect.
bool TqdvQtSocketReply::BodyComplete() const {
    return FStage == TStage::Body && FFraming == TFraming::Length && FRemaining == 0;
}

// Parses as far as the buffered bytes allow: head lines one at a time, then chunk framing lines,
// then body, where readyRead lets the reader consume through readData. It returns when a line is
// incomplete, no body bytes are ready, the reply has ended, or a readyRead took nothing.
void TqdvQtSocketReply::Pump() {
    while (FStage != TStage::Done) {
        if (FStage == TStage::StatusLine || FStage == TStage::Headers) {
            QByteArray line;
            if (!TakeLine(line)) {
                return;
            }
            if (FStage == TStage::StatusLine) {
                // Blank lines before a status line (after an interim answer) are skipped.
                if (!line.isEmpty() && ParseStatusLine(line)) {
                    FStage = TStage::Headers;
                }
            } else if (line.isEmpty()) {
                HeadersDone();
            } else {
                AddHeaderLine(line);
            }
            continue;
        }
        if (FFraming == TFraming::Chunked && FChunkStage != TChunkStage::Data) {
            if (!AdvanceChunks()) {
                return;
            }
            continue;
        }
        if (BodyComplete()) {
            Complete();
            return;
        }
        if (BodyReady() <= 0) {
            return;
        }
        // FAnswerBytes shows whether the reader consumed anything. Without this check a reader
        // that takes nothing would keep this loop spinning.
        const qint64 before = FAnswerBytes;
        emit readyRead();
        if (FAnswerBytes == before) {
            return; // the reader has stopped taking the body
        }
    }
}

// Adds the body bytes ready in the socket to the base class's own count.
qint64 TqdvQtSocketReply::bytesAvailable() const {
    return QNetworkReply::bytesAvailable() + BodyReady();
}

// Reads straight from the socket, capped by BodyReady so framing bytes are never handed out as
// body. Each read lowers FRemaining, and a 26-byte chunk read as 16 and then 10 moves to DataEnd
// after the second read. Returning 0 means no data for now, not an error.
qint64 TqdvQtSocketReply::readData(char* data, qint64 maxSize) {
    const qint64 n = std::min(maxSize, BodyReady());
    if (n <= 0) {
        return 0;
    }
    const qint64 got = FSocket->read(data, n);
    if (got <= 0) {
        return 0;
    }
    FAnswerBytes += got;
    if (FFraming != TFraming::UntilClose) {
        FRemaining -= got;
        if (FFraming == TFraming::Chunked && FRemaining == 0) {
            FChunkStage = TChunkStage::DataEnd;
        }
    }
    return got;
}

// Parses what was buffered before the close. A body framed by the close ends cleanly only when all
// of it has been taken. Any other close before the end, such as one during the head, short of the
// length or inside the chunks, fails the reply.
void TqdvQtSocketReply::OnDisconnected() {
    if (FStage == TStage::Done) {
        return;
    }
    Pump(); // what arrived before the end
    if (FStage == TStage::Done) {
        return;
    }
    if (FStage == TStage::Body && FFraming == TFraming::UntilClose && FSocket->bytesAvailable() == 0) {
        Complete();
        return;
    }
    Fail(QNetworkReply::RemoteHostClosedError,
         QStringLiteral("Connection closed before the whole answer arrived"));
}

// A remote close reported as an error is handled like a disconnect, so an answer framed by the
// close can still complete.
void TqdvQtSocketReply::OnSocketError() {
    if (FStage == TStage::Done) {
        return;
    }
    const QAbstractSocket::SocketError error = FSocket->error();
    if (error == QAbstractSocket::RemoteHostClosedError) {
        OnDisconnected();
        return;
    }
    Fail(ReplyErrorOf(error), FSocket->errorString());
}

// Ends the reply successfully and decides whether to keep the connection. It is not kept if either
// side asked to close, if the server used HTTP/1.0 without keep-alive, or if the body was framed
// by the close. It is kept only when the whole request went out and no stray bytes wait. An
// HTTP/1.0 answer with "Connection: Keep-Alive" is kept.
void TqdvQtSocketReply::Complete() {
    if (FStage == TStage::Done) {
        return;
    }
    const QByteArray answered = qdvHTTP::RawHeaderValue(FHeaders, "Connection");
    const bool closeAsked = HasToken(answered, "close") ||
                            HasToken(qdvHTTP::RawHeaderValue(FSetup.Headers, "Connection"), "close");
    // HTTP/1.0 keeps a connection only when the server says so.
    const bool keepAlive = !closeAsked && (FMinorVersion >= 1 || HasToken(answered, "keep-alive"));
    FKeep = keepAlive && FFraming != TFraming::UntilClose && FSendDone && PendingWrites() == 0 &&
            FSocket->state() == QAbstractSocket::ConnectedState && FSocket->bytesAvailable() == 0;
    FStage = TStage::Done;
    // The socket's signals are cut before finished is emitted, so anything the caller does with
    // the socket from that handler no longer reaches this reply.
    Release();
    setFinished(true);
    emit finished();
}

// Ends the reply with an error, once only. A connection is never kept after a failure. It counts
// as stale only when it was reused, not one byte of the answer came, and the failure was neither a
// cancel nor a protocol fault, so a kept socket the server had closed lets the caller retry on a
// new one.
void TqdvQtSocketReply::Fail(QNetworkReply::NetworkError code, const QString& text) {
    if (FStage == TStage::Done) {
        return;
    }
    FStage = TStage::Done;
    FKeep = false;
    FStale = FReused && FAnswerBytes == 0 && code != QNetworkReply::OperationCanceledError &&
             code != QNetworkReply::ProtocolFailure;
    // The connection is not closed here: the socket may still have a write
    // posted to itself, and only freeing it drops that safely.  Its owner
    // frees it, since the reply does not keep it.
    Release();
    setError(code, text);
    setFinished(true);
    emit errorOccurred(code);
    emit finished();
}

// A cancel never marks the connection stale and never keeps it.
void TqdvQtSocketReply::abort() {
    Fail(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
}

// Cuts every connection from the socket to this reply, once only. The socket itself stays open and
// stays with its TqdvQtConnection.
void TqdvQtSocketReply::Release() {
    if (!FReleased) {
        FReleased = true;
        disconnect(FSocket, nullptr, this, nullptr);
    }
}
