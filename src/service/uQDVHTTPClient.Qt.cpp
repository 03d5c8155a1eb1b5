#include "uQDVHTTPClient.Qt.h"

#include "uQDVHTTPClient.QtSocket.h"
#include "uQDVMultipartStream.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>

#include <mutex>
#include <optional>
#include <utility>

namespace {

// Status and headers of a reply whose headers are in.
std::shared_ptr<const TqdvHTTPResponseData> ResponseOf(QNetworkReply& reply) {
    auto response = std::make_shared<TqdvHTTPResponseData>();
    response->ResponseCode = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response->StatusLine =
        QStringLiteral("HTTP/1.1 %1 %2")
            .arg(response->ResponseCode)
            .arg(QString::fromLatin1(
                reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray()));
    for (const auto& pair : reply.rawHeaderPairs()) {
        response->Headers.append({pair.first, pair.second});
    }
    return response;
}

// Enough to keep the transfer at full speed; larger only costs memory.
constexpr qint64 ReplyReadBufferSize = 1024 * 1024;
// The most of a body taken from the reply at once; the buffer is kept for
// the whole request, so pieces cost no allocation.
constexpr qint64 PieceSize = 256 * 1024;

// One hop of a request while its reply runs in the local event loop.
class THop {
public:
    enum class TPhase { Connecting, Sending, Receiving };

    TqdvQtHTTP& Http;
    QNetworkReply* Reply;
    QEventLoop Loop;
    // Armed for the phase's time-out; activity only notes the time, and a
    // timer that fires early is armed again for the rest, so a busy transfer
    // does not re-arm it for every piece.
    QTimer Idle;
    QElapsedTimer SinceActivity;
    int IdleMs = 0;
    QTimer Poll;
    QIODevice* Dest;
    bool Following = false;
    bool HeadersIn = false;
    bool Uploading;
    TPhase Phase = TPhase::Connecting;
    qint64 ContentLength = 0;
    qint64 Received = 0;
    bool Aborted = false;
    bool TimedOut = false;
    bool TooSlow = false; // under the low-speed limit: a time-out too
    qdvHTTP::TLowSpeedWatch LowSpeed;
    QElapsedTimer SinceStart;
    enum class TTooLarge { No, Headers, Answer } TooLarge = TTooLarge::No;
    QString Failure;
    std::exception_ptr HandlerError;
    std::function<bool(int status, const QByteArray& location)> WillFollow;

    THop(TqdvQtHTTP& http, QNetworkReply* reply, QIODevice* dest, bool uploading)
        : Http(http), Reply(reply), Dest(dest), Uploading(uploading),
          LowSpeed(http.LowSpeedBytesPerSecond, http.LowSpeedWindowMs) {
        SinceStart.start();
        Idle.setSingleShot(true);
        QObject::connect(&Idle, &QTimer::timeout, &Loop, [this] { OnIdle(); });
        Poll.setInterval(100);
        QObject::connect(&Poll, &QTimer::timeout, &Loop, [this] { CheckAbort(); });
        QObject::connect(reply, &QNetworkReply::finished, &Loop, &QEventLoop::quit);
        QObject::connect(reply, &QNetworkReply::encrypted, &Loop, [this] { Activity(TPhase::Sending); });
        QObject::connect(reply, &QNetworkReply::uploadProgress, &Loop, [this](qint64 sent, qint64 total) {
            Activity(total > 0 && sent >= total ? TPhase::Receiving : TPhase::Sending);
        });
        QObject::connect(reply, &QNetworkReply::requestSent, &Loop, [this] { Activity(TPhase::Receiving); });
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &Loop, [this] { OnHeaders(); });
        QObject::connect(reply, &QNetworkReply::readyRead, &Loop, [this] { OnData(); });
    }

    void Run() {
        Restart();
        Poll.start();
        CheckAbort();
        if (!Stopped() && Reply->isRunning()) {
            const bool mainThread = QCoreApplication::instance() &&
                                    QThread::currentThread() == QCoreApplication::instance()->thread();
            Loop.exec(mainThread ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents);
        }
        Idle.stop();
        Poll.stop();
        if (Reply->isRunning()) {
            QObject::disconnect(Reply, nullptr, &Loop, nullptr);
            Reply->abort();
        } else if (!Stopped()) {
            OnData(); // what arrived together with the end
        }
    }

    bool Stopped() const {
        return Aborted || TimedOut || HandlerError || !Failure.isEmpty() || TooLarge != TTooLarge::No;
    }

    // Qt reads a header block whole before it shows it, and drops one over
    // its own limits whole, keeping the status: an answer without a single
    // header is such a block.  The same limits as on the libcurl stack apply
    // to what it shows.
    bool HeadersFit() const {
        if (const auto* own = qobject_cast<const TqdvQtSocketReply*>(Reply)) {
            return !own->HeadersOverLimit();
        }
        const auto headers = Reply->rawHeaderPairs();
        if (headers.isEmpty()) {
            return false;
        }
        qdvHTTP::THeaderBudget budget;
        const QByteArray reason = Reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
        constexpr qint64 statusLine = sizeof("HTTP/1.1 200 \r\n") - 1;
        constexpr qint64 separators = sizeof(": \r\n") - 1;
        bool fits = budget.Add(statusLine + reason.size(), false);
        for (const auto& [name, value] : headers) {
            fits = budget.Add(name.size() + value.size() + separators, true) && fits;
        }
        return budget.Add(2, false) && fits;
    }

    // Whether a body of n bytes stays within the answer limit; stops the
    // transfer when not.
    bool AnswerFits(qint64 n) {
        if (Http.MaxAnswerSize > 0 && n > Http.MaxAnswerSize) {
            TooLarge = TTooLarge::Answer;
            Stop();
        }
        return TooLarge == TTooLarge::No;
    }

    void Stop() { Loop.quit(); }

    void Restart() {
        if (Phase == TPhase::Sending && !Uploading) {
            Phase = TPhase::Receiving;
        }
        const int ms = Phase == TPhase::Connecting ? Http.ConnectTimeout
                       : Phase == TPhase::Sending  ? Http.SendTimeout
                                                   : Http.ResponseTimeout;
        SinceActivity.start();
        if (ms <= 0) {
            Idle.stop();
        } else if (ms != IdleMs || !Idle.isActive()) {
            Idle.start(ms);
        }
        IdleMs = ms;
    }

    void OnIdle() {
        const qint64 left = IdleMs - SinceActivity.elapsed();
        if (left > 0) {
            Idle.start(static_cast<int>(left));
            return;
        }
        TimedOut = true;
        Loop.quit();
    }

    void Activity(TPhase phase) {
        if (phase > Phase) {
            Phase = phase;
        }
        Restart();
    }

    void CheckAbort() {
        if (Stopped()) {
            return;
        }
        try {
            if (Http.AbortRequested && Http.AbortRequested()) {
                Aborted = true;
            }
        } catch (...) {
            HandlerError = std::current_exception();
        }
        // Counted from the sent request; the poll looks often enough.
        if (!Stopped() && Phase == TPhase::Receiving && !LowSpeed.Fits(Received, SinceStart.elapsed())) {
            TooSlow = TimedOut = true;
        }
        if (Stopped()) {
            Stop();
        }
    }

    void Receive(qint64 count) {
        if (!Http.OnReceiveData || Stopped()) {
            return;
        }
        try {
            if (Http.OnReceiveData(ContentLength, count)) {
                Aborted = true;
            }
        } catch (...) {
            HandlerError = std::current_exception();
        }
        if (Stopped()) {
            Stop();
        }
    }

    void OnHeaders() {
        const QVariant status = Reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (HeadersIn || !status.isValid()) {
            return;
        }
        HeadersIn = true;
        Activity(TPhase::Receiving);
        if (!HeadersFit()) {
            TooLarge = TTooLarge::Headers;
            Stop();
            return;
        }
        Following = WillFollow(status.toInt(), Reply->rawHeader("Location"));
        if (Following) {
            return;
        }
        // Readable from here on, so a receiver can refuse a body before the
        // first byte of it.
        Http.SetResponse(ResponseOf(*Reply));
        // A success's body written to a device is there; a copy is kept of
        // any other, for the texts of the answer.
        const int code = status.toInt();
        KeepBody = !Dest || code < 200 || code > 299;
        // A body for a sink is read straight into its memory.
        Sink = !KeepBody ? dynamic_cast<IqdvBodySink*>(Dest) : nullptr;
        bool known = false;
        const qint64 length = Reply->rawHeader("Content-Length").toLongLong(&known);
        ContentLength = known ? length : 0;
        // An announced size over the limit is refused before a byte of it.
        if (known && !AnswerFits(length)) {
            return;
        }
        if (Reply->operation() != QNetworkAccessManager::HeadOperation) {
            Receive(0);
        }
    }

    void OnData() {
        if (Stopped()) {
            return;
        }
        OnHeaders();
        if (Stopped()) {
            return;
        }
        bool any = false;
        while (!Stopped()) {
            const qint64 available = Reply->bytesAvailable();
            if (available <= 0) {
                break;
            }
            qint64 room = 0;
            char* space = Sink ? Sink->BodySpace(std::min(available, PieceSize), room) : nullptr;
            const bool intoSink = space && room > 0;
            if (!intoSink) {
                if (Piece.isEmpty()) {
                    Piece.resize(PieceSize);
                }
                space = Piece.data();
                room = std::min<qint64>(available, Piece.size());
            }
            const qint64 n = Reply->read(space, room);
            if (n <= 0) {
                break;
            }
            if (!any) {
                any = true;
                Activity(TPhase::Receiving);
            }
            Take(space, n, intoSink ? Sink : nullptr);
        }
    }

    // One piece of the body: counted, stored (already in the sink when one
    // is given), kept and reported.
    void Take(const char* data, qint64 n, IqdvBodySink* storedIn) {
        // The body of a redirect that is followed counts too.
        if (!AnswerFits(Received + n)) {
            return;
        }
        if (Following) {
            Received += n;
            return;
        }
        if (storedIn) {
            storedIn->BodyStored(n);
        } else if (Dest && Dest->write(data, n) != n) {
            Failure = QStringLiteral("Cannot store the response: %1").arg(Dest->errorString());
            Stop();
            return;
        }
        if (KeepBody && Body.size() < qdvHTTP::KeptBodyLimit) {
            Body.append(data, std::min(n, qdvHTTP::KeptBodyLimit - Body.size()));
        }
        Received += n;
        Receive(Received);
    }

    QByteArray Body;
    bool KeepBody = true;
    IqdvBodySink* Sink = nullptr;
    QByteArray Piece;
};

// A failure of the exchange itself, as opposed to the errors Qt derives
// from an answer's status.
bool BrokenTransfer(QNetworkReply::NetworkError error) {
    const int code = error;
    const bool fromStatus =
        (code >= QNetworkReply::ContentAccessDenied && code <= QNetworkReply::UnknownContentError) ||
        code == QNetworkReply::ProtocolInvalidOperationError ||
        (code >= QNetworkReply::InternalServerError && code <= QNetworkReply::UnknownServerError);
    return error != QNetworkReply::NoError && !fromStatus;
}

QSslConfiguration TlsConfiguration(const QString& caFile) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!caFile.isEmpty()) {
        // Besides the system's, not instead of them; read once per file.
        static std::mutex lock;
        static QString cachedFile;
        static QList<QSslCertificate> cached;
        std::lock_guard guard(lock);
        if (cachedFile != caFile) {
            cached = QSslConfiguration::systemCaCertificates() + QSslCertificate::fromPath(caFile);
            cachedFile = caFile;
        }
        configuration.setCaCertificates(cached);
    }
    return configuration;
}

// The credentials of a proxy, sent without waiting for its challenge; empty
// without a proxy or without credentials.
QByteArray ProxyAuthorization(const TProxy& proxy) {
    if (proxy.Server.trimmed().isEmpty() || (proxy.Username.isEmpty() && proxy.Password.isEmpty())) {
        return {};
    }
    return qdvHTTP::BasicAuthorization(proxy.Username, proxy.Password);
}

QNetworkProxy ProxyOf(const TProxy& proxy) {
    const QString server = proxy.Server.trimmed();
    if (server.isEmpty()) {
        return QNetworkProxy(QNetworkProxy::NoProxy);
    }
    QNetworkProxy result(QNetworkProxy::HttpProxy, server, static_cast<quint16>(proxy.Port), proxy.Username,
                         proxy.Password);
    // Qt sends the proxy's credentials only after a 407; a header of the
    // proxy goes with its first CONNECT.
    const QByteArray authorization = ProxyAuthorization(proxy);
    if (!authorization.isEmpty()) {
        result.setRawHeader("Proxy-Authorization", authorization);
    }
    return result;
}

} // namespace

void TqdvQtHTTP::SetBasicAuthentication(const QString& userName, const QString& password) {
    FAuthorization = qdvHTTP::BasicAuthorization(userName, password);
}

TqdvQtHTTP::TqdvQtHTTP() = default;

TqdvQtHTTP::~TqdvQtHTTP() = default;

TqdvQtConnection& TqdvQtHTTP::ConnectionFor(const QUrl& url, const QString& tlsKey) {
    if (FConnection) {
        FConnection->Adopt();
        if (FConnection->Key() != TqdvQtConnection::KeyOf(url, tlsKey) || !FConnection->Reusable()) {
            FConnection.reset();
        }
    }
    if (!FConnection) {
        FConnection = std::make_unique<TqdvQtConnection>(url, tlsKey);
    }
    return *FConnection;
}

void TqdvQtHTTP::DoRequest(const QByteArray& method, const QString& url, QIODevice* source, QIODevice* dest) {
    const QUrl first = qdvHTTP::CheckedUrl(url);
    QUrl hop = first;
    QByteArray verb = method;

    QBuffer copy;
    source = qdvHTTP::SeekableSource(source, copy);
    const qint64 sourceStart = source ? source->pos() : 0;

    // Without a proxy the exchange runs on our own socket, on this thread,
    // and its connection serves the next requests; through a proxy it goes
    // by Qt's network access manager.
    const bool direct = Proxy->Server.trimmed().isEmpty();
    std::optional<QNetworkAccessManager> manager;
    if (!direct) {
        manager.emplace();
        manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        manager->setProxy(ProxyOf(*Proxy));
    }
    const QString caFile = qdvHTTP::CAFile();
    const QSslConfiguration tls = TlsConfiguration(caFile);
    // The kept connection belongs to no thread between requests.
    struct TParkOnExit {
        std::unique_ptr<TqdvQtConnection>& Connection;
        ~TParkOnExit() {
            if (Connection) {
                Connection->Park();
            }
        }
    } parkOnExit{FConnection};

    bool carry = true;
    for (int redirects = 0;; ++redirects) {
        carry = carry && qdvHTTP::MayCarryCredentials(first, hop);
        QList<QPair<QByteArray, QByteArray>> headers;
        // Bodies as the server sends them, never decompressed behind our back.
        headers.append({QByteArray("Accept-Encoding"), QByteArray("identity")});
        headers += Request->ToSend(carry, FAuthorization);
        // A plain http request goes to the proxy itself, with its credentials.
        const QByteArray proxyAuthorization = ProxyAuthorization(*Proxy);
        if (!proxyAuthorization.isEmpty() &&
            hop.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0) {
            headers.append({"Proxy-Authorization", proxyAuthorization});
        }
        const qint64 bodyStart = source ? source->pos() : 0;

        std::unique_ptr<QNetworkReply> owner;
        std::unique_ptr<THop> run;
        TqdvRedirectStep next;
        for (int attempt = 0;; ++attempt) {
            owner.reset(direct ? StartOwnRequest(hop, verb, headers, source, tls, caFile)
                               : StartManagerRequest(*manager, hop, verb, headers, source, tls));
            QNetworkReply* reply = owner.get();
            FURL = hop.toString(QUrl::FullyEncoded);

            run = std::make_unique<THop>(*this, reply, dest, source != nullptr);
            run->WillFollow = [&](int status, const QByteArray& location) {
                next = qdvHTTP::RedirectStep(hop, verb, status, location);
                return HandleRedirects && redirects < qdvHTTP::RedirectLimit && !next.Target.isEmpty();
            };
            run->Run();

            // A kept connection the server had closed meanwhile: once more on a new one.
            const auto* own = qobject_cast<TqdvQtSocketReply*>(reply);
            // (A time-out or stop aborts the reply, which then is not stale.)
            const bool stale = own && own->StaleConnection() && !run->Aborted && !run->HandlerError;
            if (own && !own->KeepsConnection()) {
                FConnection.reset();
            }
            if (stale && attempt == 0 && (!source || source->seek(bodyStart))) {
                continue;
            }
            break;
        }
        QNetworkReply* reply = owner.get();

        if (run->HandlerError) {
            std::rethrow_exception(run->HandlerError);
        }
        if (run->Aborted) {
            throw EqdvHTTPAborted();
        }
        if (run->TooLarge == THop::TTooLarge::Headers) {
            throw qdvHTTP::HeadersTooLarge();
        }
        if (run->TooLarge == THop::TTooLarge::Answer) {
            throw qdvHTTP::AnswerTooLarge(MaxAnswerSize);
        }
        auto* multipart = qobject_cast<TQVDMultiPartFileStream*>(source);
        if (multipart && !multipart->FailureText().isEmpty()) {
            throw EqdvHTTPError(multipart->FailureText());
        }
        if (!run->Failure.isEmpty()) {
            throw EqdvHTTPError(run->Failure);
        }
        if (run->TooSlow) {
            throw EqdvHTTPTimeout(qdvHTTP::LowSpeedMessage());
        }
        if (run->TimedOut) {
            throw EqdvHTTPTimeout(run->Phase == THop::TPhase::Connecting
                                      ? QStringLiteral("Connect timed out.")
                                      : QStringLiteral("Read timed out."));
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid() || BrokenTransfer(reply->error())) {
            throw EqdvHTTPError(reply->errorString());
        }

        auto response = ResponseOf(*reply);

        if (run->Following) {
            qdvHTTP::KeepBodyAtOrigin(next, first, source != nullptr,
                                      Request->CarriesCredentials(FAuthorization));
            hop = next.Target;
            verb = next.Method;
            source = qdvHTTP::RedirectBody(next, source, sourceStart);
            continue;
        }
        FResponse = response;
        FResponseBody = run->Body;
        break;
    }
    if (OnRequestCompleted) {
        OnRequestCompleted();
    }
}

QNetworkReply* TqdvQtHTTP::StartOwnRequest(const QUrl& hop, const QByteArray& verb,
                                           const QList<QPair<QByteArray, QByteArray>>& headers,
                                           QIODevice* source, const QSslConfiguration& tls,
                                           const QString& tlsKey) {
    TqdvQtSocketReply::TSetup setup;
    setup.Verb = verb;
    setup.Url = hop;
    setup.Headers = headers;
    setup.Source = source;
    setup.BodySize = source ? std::max<qint64>(0, source->size() - source->pos()) : 0;
    setup.Tls = tls;
    return new TqdvQtSocketReply(ConnectionFor(hop, tlsKey), std::move(setup));
}

QNetworkReply* TqdvQtHTTP::StartManagerRequest(QNetworkAccessManager& manager, const QUrl& hop,
                                               const QByteArray& verb,
                                               const QList<QPair<QByteArray, QByteArray>>& headers,
                                               QIODevice* source, const QSslConfiguration& tls) {
    QNetworkRequest request(hop);
    request.setSslConfiguration(tls);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(0);
    for (const auto& [name, value] : headers) {
        request.setRawHeader(name, value);
    }
    QNetworkReply* reply = nullptr;
    if (source) {
        request.setHeader(QNetworkRequest::ContentLengthHeader,
                          std::max<qint64>(0, source->size() - source->pos()));
        reply = manager.sendCustomRequest(request, verb, source);
    } else if (verb == "GET") {
        reply = manager.get(request);
    } else if (verb == "HEAD") {
        reply = manager.head(request);
    } else {
        reply = manager.sendCustomRequest(request, verb);
    }
    // Qt stops reading the socket while this much waits unread, so a
    // consumer slower than the network holds the sender back instead of the
    // body piling up in memory.
    reply->setReadBufferSize(ReplyReadBufferSize);
    return reply;
}

// ---- TqdvHTTPClientQt -------------------------------------------------------------

TqdvHTTPClientQt::TqdvHTTPClientQt(std::unique_ptr<TqdvQtHTTP> aSource) : fSource(std::move(aSource)) {
    fSource->OnReceiveData = [this](qint64 contentLength, qint64 readCount) {
        return ProgressCallback(TqdvHTTPClientWorkMode::hcwmRead, contentLength, readCount);
    };
    fSource->AbortRequested = [this] {
        bool abort = static_cast<bool>(fSendError);
        return AbortCheck(abort);
    };
    fSource->OnRequestCompleted = [this] { EndCallback(); };
}

bool TqdvHTTPClientQt::AbortCheck(bool& abort) {
    if (fDisconnectFlag.load()) {
        fConnected.store(false);
        abort = true;
    }
    return abort;
}

bool TqdvHTTPClientQt::ProgressCallback(TqdvHTTPClientWorkMode mode, qint64 contentLength, qint64 count) {
    bool abort = false;
    fCurrentWorkMode = mode;
    if (AbortCheck(abort)) {
        return true;
    }
    fConnected.store(true);
    if (count == 0 && fOnWorkBegin) {
        fOnWorkBegin(*this, mode, contentLength);
    }
    if (AbortCheck(abort)) {
        return true;
    }
    if (fOnWork) {
        fOnWork(*this, mode, count);
    }
    return AbortCheck(abort);
}

void TqdvHTTPClientQt::EndCallback() {
    if (fOnWorkEnd) {
        fOnWorkEnd(*this, fCurrentWorkMode);
    }
}

QString TqdvHTTPClientQt::ResponseText() const {
    const auto response = fSource->Response();
    return qdvHTTP::DecodeBody(fSource->ResponseBody(),
                               response ? response->HeaderValue(QStringLiteral("Content-Type")) : QString());
}

QString TqdvHTTPClientQt::ResponseContentDisposition() const {
    const auto response = fSource->Response();
    return response ? response->HeaderValue(QStringLiteral("Content-Disposition")) : QString();
}

QString TqdvHTTPClientQt::PostFile(const QString& url, const QString& filePath) {
    TQVDMultiPartFileStream stream(filePath);
    fSendError = nullptr;
    stream.SetOnSendData(
        [this](TQVDMultiPartFileStream&, qint64 contentLength, qint64 writeCount, bool& abort) {
            try {
                abort = ProgressCallback(TqdvHTTPClientWorkMode::hcwmWrite, contentLength, writeCount);
            } catch (...) {
                fSendError = std::current_exception();
                abort = true;
            }
        });
    fSource->Request->ContentType = stream.ContentTypeValue();
    QString answer;
    try {
        answer = TextRequest("POST", url, &stream);
    } catch (...) {
        // Whatever failed, a stopped post is a user stop.
        if (fDisconnectFlag.load()) {
            fSendError = nullptr;
            throw EAbort();
        }
        if (fSendError) {
            std::rethrow_exception(std::exchange(fSendError, nullptr));
        }
        throw;
    }
    if (fSendError) {
        std::rethrow_exception(std::exchange(fSendError, nullptr));
    }
    return answer;
}

void TqdvHTTPClientQt::Disconnect(bool notifyPeer) {
    Q_UNUSED(notifyPeer);
    fDisconnectFlag.store(true);
}

void TqdvHTTPClientQt::SetBasicAuthentication(const QString& userName, const QString& password,
                                              const QString& charsetName) {
    Q_UNUSED(charsetName);
    fSource->SetBasicAuthentication(userName, password);
    fSource->Request->Charset = QStringLiteral("utf-8");
}

IqdvHTTPProxyParamsPtr TqdvHTTPClientQt::ProxyParams() {
    return std::make_shared<TqdvHTTPProxyParamsQt>(fSource->Proxy);
}

IqdvHttpRequestPtr TqdvHTTPClientQt::Request() {
    return std::make_shared<TqdvHttpRequestQt>(fSource->Request);
}

IqdvHttpResponsePtr TqdvHTTPClientQt::Response() {
    return std::make_shared<TqdvHttpResponseQt>(fSource->Response());
}
