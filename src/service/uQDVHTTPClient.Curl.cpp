#include "uQDVHTTPClient.Curl.h"

#include "uQDVMultipartStream.h"

#include <QBuffer>
#include <QIODevice>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace {

using TClock = std::chrono::steady_clock;

std::once_flag gCurlInit;

// libcurl's upload buffer when CURLOPT_UPLOAD_BUFFERSIZE is not set.
constexpr int CurlUploadBufferDefault = 64 * 1024;

CURL* Easy(void* handle) {
    return static_cast<CURL*>(handle);
}
CURLM* Multi(void* handle) {
    return static_cast<CURLM*>(handle);
}

// Handles of ended clients, kept for the next client of any thread.  Every
// API call makes a client of its own and closes its connection after the
// answer; what a kept pair still holds (the CA store libcurl caches in the
// multi handle, the TLS sessions of the easy handle) spares the next
// connection loading the CA file again and a full handshake.  Only pairs
// without a live connection are kept: one would still report to the ended
// client's socket list.  The kept pairs are cleaned up when the program
// ends; a client that ends after that cleans its own pair up.
class TCurlHandlePool {
public:
    struct TPair {
        CURL* Easy = nullptr;
        CURLM* Multi = nullptr;
    };

    static TPair Take() {
        if (TCurlHandlePool* pool = Alive()) {
            std::lock_guard lock(pool->FMutex);
            if (!pool->FIdle.empty()) {
                const TPair pair = pool->FIdle.back();
                pool->FIdle.pop_back();
                return pair;
            }
        }
        return {curl_easy_init(), curl_multi_init()};
    }

    static void Give(TPair aPair, bool aConnected) {
        if (!aConnected && aPair.Easy && aPair.Multi) {
            // Forget the ended client's callbacks and buffers.
            curl_easy_reset(aPair.Easy);
            if (TCurlHandlePool* pool = Alive()) {
                std::lock_guard lock(pool->FMutex);
                if (!gPoolGone.load() && pool->FIdle.size() < cKept) {
                    pool->FIdle.push_back(aPair);
                    return;
                }
            }
        }
        Release(aPair);
    }

    static void Release(TPair aPair) {
        curl_easy_cleanup(aPair.Easy);
        curl_multi_cleanup(aPair.Multi);
    }

    ~TCurlHandlePool() {
        std::vector<TPair> idle;
        {
            std::lock_guard lock(FMutex);
            gPoolGone.store(true);
            idle.swap(FIdle);
        }
        for (const TPair& pair : idle) {
            Release(pair);
        }
    }

private:
    // As many as the API calls that run at once in the usual case.
    static constexpr std::size_t cKept = 4;
    // Set once the pool is gone at the program's end (a plain flag, alive
    // past every object's destruction).
    static inline std::atomic<bool> gPoolGone{false};

    // The pool, or none once it has been destroyed.
    static TCurlHandlePool* Alive() {
        static TCurlHandlePool pool;
        return gPoolGone.load() ? nullptr : &pool;
    }

    std::mutex FMutex;
    std::vector<TPair> FIdle;
};

struct TSlist {
    curl_slist* List = nullptr;
    ~TSlist() { curl_slist_free_all(List); }
    void Add(const QByteArray& line) {
        curl_slist* next = curl_slist_append(List, line.constData());
        if (!next) {
            throw EqdvHTTPError(QStringLiteral("Out of memory"));
        }
        List = next;
    }
};

} // namespace

// The state of one request (all its hops) while libcurl runs it.
struct TqdvCurlHTTP::TTransfer {
    TqdvCurlHTTP* Self = nullptr;
    IqdvHTTPClient* Sender = nullptr;

    QUrl First;
    QUrl Hop;
    QByteArray Method;
    int Redirects = 0;
    bool CarryCredentials = true;

    QIODevice* Source = nullptr;
    qint64 SourceStart = 0;
    qint64 SourceSize = 0;
    qint64 Sent = 0;
    QIODevice* Dest = nullptr;

    // The response of this hop.
    TqdvHTTPResponseData Response;
    bool HeadersDone = false;
    bool WillFollow = false;
    TqdvRedirectStep Next; // where WillFollow goes
    enum class TSink { Dest, Discard, ErrorBody } Sink = TSink::Discard;
    QByteArray ErrorBody;
    qint64 Received = 0;
    // The body bytes the answer announced: 0 for none (HEAD, 204, 304),
    // cUnknownBody when it ends with the connection, cChunkedBody when its
    // chunks tell.
    static constexpr qint64 cUnknownBody = -1;
    static constexpr qint64 cChunkedBody = -2;
    qint64 ExpectedBody = cUnknownBody;
    qdvHTTP::THeaderBudget HeaderBudget;
    // What stopped the transfer for being too large.
    enum class TTooLarge { No, Headers, Answer } TooLarge = TTooLarge::No;

    bool Established = false;
    TClock::time_point LastActivity;
    QString Failure;
    std::exception_ptr HandlerError;
    char ErrorBuffer[CURL_ERROR_SIZE] = {0};

    bool Stopping() const {
        return Self->FAbort.load() || HandlerError || !Failure.isEmpty() || TooLarge != TTooLarge::No;
    }
    // Whether n more body bytes stay within the answer limit; stops the
    // transfer when not.
    bool AnswerFits(qint64 n) {
        if (Self->MaxAnswerSize > 0 && n > Self->MaxAnswerSize) {
            TooLarge = TTooLarge::Answer;
        }
        return TooLarge == TTooLarge::No;
    }
    void Touch() { LastActivity = TClock::now(); }

    // Runs a user handler; its exception stops the transfer and is raised
    // again once libcurl has returned.
    template <class F> bool Guard(F&& call) {
        try {
            call();
            return true;
        } catch (...) {
            HandlerError = std::current_exception();
            return false;
        }
    }

    // Once this hop's answer is whole: bytes that came after it on the
    // connection are an answer nobody asked for.  libcurl reads no further
    // than an answer's end, so such bytes that came in the same TLS record
    // wait in the TLS layer, where the socket's poll before the connection's
    // next use cannot see them; the connection is then not used again.  A
    // TLS layer other than OpenSSL cannot be asked: its connections are not
    // used again at all.
    void LookPastTheAnswer() {
        curl_tlssessioninfo* tls = nullptr;
        if (curl_easy_getinfo(Easy(Self->FEasy), CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || !tls ||
            !tls->internals) {
            return;
        }
        if (tls->backend != CURLSSLBACKEND_OPENSSL ||
            SSL_has_pending(static_cast<const SSL*>(tls->internals)) != 0) {
            Self->FUnaskedBytes = true;
        }
    }

    // The body's last bytes have just come when it reached its announced
    // length with these.
    void AfterBodyBytes(qint64 aBytes) {
        if (ExpectedBody > 0 && Received >= ExpectedBody && Received - aBytes < ExpectedBody) {
            LookPastTheAnswer();
        }
    }

    // What the answer announces of its body, from its status and headers.
    void ExpectBody() {
        bool known = false;
        const qint64 length = Response.HeaderValue(QStringLiteral("Content-Length")).toLongLong(&known);
        if (Method == "HEAD" || Response.ResponseCode == 204 || Response.ResponseCode == 304) {
            ExpectedBody = 0;
        } else if (Response.HeaderValue(QStringLiteral("Transfer-Encoding"))
                       .contains(QLatin1String("chunked"), Qt::CaseInsensitive)) {
            // Its end is known only to libcurl: its connection is not used again.
            ExpectedBody = cChunkedBody;
            Self->FUnaskedBytes = true;
        } else {
            ExpectedBody = known && length >= 0 ? length : cUnknownBody;
        }
        if (ExpectedBody == 0) {
            LookPastTheAnswer();
        }
    }

    void HeadersComplete() {
        HeadersDone = true;
        ExpectBody();
        Next = qdvHTTP::RedirectStep(Hop, Method, Response.ResponseCode,
                                     Response.HeaderValue("Location").toUtf8());
        WillFollow = Self->HandleRedirects && Redirects < qdvHTTP::RedirectLimit && !Next.Target.isEmpty();
        if (WillFollow) {
            Sink = TSink::Discard;
            return;
        }
        // The final answer's status and headers are readable from here on,
        // so a receiver can refuse a body before the first byte of it.
        Self->FResponse = std::make_shared<const TqdvHTTPResponseData>(Response);
        const bool ok = Response.ResponseCode >= 200 && Response.ResponseCode < 300;
        Sink = (!ok && Self->ProtocolErrorExceptions) ? TSink::ErrorBody : TSink::Dest;
        if (Method != "HEAD") {
            bool known = false;
            const qint64 length = Response.HeaderValue(QStringLiteral("Content-Length")).toLongLong(&known);
            // An announced size over the limit is refused before a byte of it.
            if (known && !AnswerFits(length)) {
                return;
            }
            Guard([&] { Self->Events.Begin(*Sender, TqdvHTTPClientWorkMode::hcwmRead, known ? length : 0); });
        }
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* userdata) {
        auto* t = static_cast<TTransfer*>(userdata);
        const size_t total = size * count;
        t->Touch();
        if (t->Stopping()) {
            return 0;
        }
        const QByteArray line = QByteArray(data, static_cast<qsizetype>(total)).trimmed();
        if (!t->HeaderBudget.Add(static_cast<qint64>(total), !line.isEmpty() && !line.startsWith("HTTP/"))) {
            t->TooLarge = TTooLarge::Headers;
            return 0;
        }
        if (line.startsWith("HTTP/")) {
            // A new status line: an interim answer (1xx) is replaced by the next one.
            t->Response = TqdvHTTPResponseData();
            t->HeadersDone = false;
            t->Response.StatusLine = QString::fromLatin1(line);
            const QList<QByteArray> parts = line.split(' ');
            t->Response.ResponseCode = parts.size() > 1 ? parts[1].toInt() : 0;
        } else if (line.isEmpty()) {
            if (t->Response.ResponseCode >= 200 && !t->HeadersDone) {
                t->HeadersComplete();
            }
        } else {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0) {
                t->Response.Headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            }
        }
        return t->Stopping() ? 0 : total;
    }

    static size_t OnWrite(char* data, size_t size, size_t count, void* userdata) {
        auto* t = static_cast<TTransfer*>(userdata);
        const qint64 total = static_cast<qint64>(size * count);
        t->Touch();
        if (t->Stopping()) {
            return 0;
        }
        // The body of a redirect that is followed counts too.
        if (!t->AnswerFits(t->Received + total)) {
            return 0;
        }
        switch (t->Sink) {
        case TSink::Discard:
            t->Received += total;
            t->AfterBodyBytes(total);
            return static_cast<size_t>(total);
        case TSink::ErrorBody:
            if (t->ErrorBody.size() < qdvHTTP::KeptBodyLimit) {
                t->ErrorBody.append(data, static_cast<qsizetype>(total));
            }
            break;
        case TSink::Dest:
            if (t->Dest && t->Dest->write(data, total) != total) {
                t->Failure = QStringLiteral("Cannot store the response: %1").arg(t->Dest->errorString());
                return 0;
            }
            break;
        }
        t->Received += total;
        t->AfterBodyBytes(total);
        t->Guard([&] { t->Self->Events.Work(*t->Sender, TqdvHTTPClientWorkMode::hcwmRead, t->Received); });
        return t->Stopping() ? 0 : static_cast<size_t>(total);
    }

    static size_t OnRead(char* buffer, size_t size, size_t count, void* userdata) {
        auto* t = static_cast<TTransfer*>(userdata);
        t->Touch();
        if (t->Stopping()) {
            return CURL_READFUNC_ABORT;
        }
        constexpr auto write = TqdvHTTPClientWorkMode::hcwmWrite;
        if (!t->Self->Events.Begun(write) && t->Sent == 0) {
            if (!t->Guard([&] { t->Self->Events.Begin(*t->Sender, write, t->SourceSize); }) ||
                t->Stopping()) {
                return CURL_READFUNC_ABORT;
            }
        }
        const qint64 wanted = std::min(static_cast<qint64>(size * count), t->SourceSize - t->Sent);
        qint64 n = 0;
        if (wanted > 0) {
            n = t->Source->read(buffer, wanted);
            if (n <= 0) {
                auto* multipart = qobject_cast<TQVDMultiPartFileStream*>(t->Source);
                t->Failure =
                    multipart && !multipart->FailureText().isEmpty() ? multipart->FailureText()
                    : n < 0 ? QStringLiteral("Cannot read the request body: %1").arg(t->Source->errorString())
                            : QStringLiteral("The request body ended before its announced size");
                return CURL_READFUNC_ABORT;
            }
        }
        t->Sent += n;
        t->Guard([&] { t->Self->Events.Work(*t->Sender, write, t->Sent); });
        if (t->Sent == t->SourceSize) {
            t->Guard([&] { t->Self->Events.End(*t->Sender, write); });
        }
        return t->Stopping() ? CURL_READFUNC_ABORT : static_cast<size_t>(n);
    }

    // libcurl sends the body again (a reused connection that had closed).
    static int OnSeek(void* userdata, curl_off_t offset, int origin) {
        auto* t = static_cast<TTransfer*>(userdata);
        if (origin != SEEK_SET || offset != 0 || !t->Source->seek(t->SourceStart)) {
            return CURL_SEEKFUNC_CANTSEEK;
        }
        t->Sent = 0;
        return CURL_SEEKFUNC_OK;
    }

    // The connection is up and the request is about to go: from here on the
    // read time-out counts.
    static int OnPrereq(void* userdata, char*, char*, int, int) {
        auto* t = static_cast<TTransfer*>(userdata);
        t->Established = true;
        t->Touch();
        return CURL_PREREQFUNC_OK;
    }
};

namespace {

curl_socket_t OpenSocket(void* clientp, curlsocktype, curl_sockaddr* address) {
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd >= 0) {
        auto* sockets = static_cast<TqdvCurlHTTP::TSockets*>(clientp);
        std::lock_guard lock(sockets->Mutex);
        sockets->Open.push_back(fd);
        sockets->Count.fetch_add(1);
        return fd;
    }
    return CURL_SOCKET_BAD;
}

int CloseSocket(void* clientp, curl_socket_t fd) {
    auto* sockets = static_cast<TqdvCurlHTTP::TSockets*>(clientp);
    {
        std::lock_guard lock(sockets->Mutex);
        std::erase(sockets->Open, fd);
        sockets->Count.fetch_sub(1);
    }
    return ::close(fd);
}

} // namespace

TqdvCurlHTTP::TqdvCurlHTTP() {
    std::call_once(gCurlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    const TCurlHandlePool::TPair pair = TCurlHandlePool::Take();
    if (!pair.Easy || !pair.Multi) {
        TCurlHandlePool::Release(pair);
        throw EqdvHTTPError(QStringLiteral("Cannot create the HTTP client"));
    }
    FEasy = pair.Easy;
    FMulti = pair.Multi;
}

TqdvCurlHTTP::~TqdvCurlHTTP() {
    TCurlHandlePool::Give({Easy(FEasy), Multi(FMulti)}, FSockets.Count.load() > 0);
}

void TqdvCurlHTTP::SetBasicAuthentication(const QString& userName, const QString& password) {
    FAuthorization = qdvHTTP::BasicAuthorization(userName, password);
}

void TqdvCurlHTTP::Disconnect() {
    std::lock_guard lock(FStateMutex);
    if (FBusy) {
        FAbort.store(true);
        curl_multi_wakeup(Multi(FMulti));
    }
}

void TqdvCurlHTTP::ApplyOptions(TTransfer& t) {
    CURL* easy = Easy(FEasy);
    curl_easy_reset(easy);
    const QByteArray url = t.Hop.toEncoded();
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    const QByteArray caFile = qdvHTTP::CAFile().toLocal8Bit();
    if (!caFile.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.constData());
    }
    // The CA bundle alone (it holds the system folder's certificates):
    // libcurl keeps the loaded CA store for the next connection only when
    // no CA folder is named.
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(0, ConnectTimeout)));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.ErrorBuffer);
    // The buffer settings ask for at least this much per read; below
    // libcurl's own sizes they would only multiply the callbacks and the
    // progress events (libcurl caps sizes above its limits itself).
    if (RecvBufferSize > CURL_MAX_WRITE_SIZE) {
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(RecvBufferSize));
    }
    if (SendBufferSize > CurlUploadBufferDefault) {
        curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(SendBufferSize));
    }

    const TProxy proxy = *Proxy;
    const QByteArray proxyHost = proxy.Server.trimmed().toUtf8();
    const QByteArray proxyUser = proxy.Username.toUtf8();
    const QByteArray proxyPassword = proxy.Password.toUtf8();
    // An empty server means no proxy, whatever the environment says.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxyHost.constData());
    if (!proxyHost.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        if (proxy.Port > 0) {
            curl_easy_setopt(easy, CURLOPT_PROXYPORT, static_cast<long>(proxy.Port));
        }
        if (!proxyUser.isEmpty() || !proxyPassword.isEmpty()) {
            curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxyUser.constData());
            curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxyPassword.constData());
            curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
        }
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    }

    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &FSockets);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CloseSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &FSockets);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &TTransfer::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &TTransfer::OnWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &TTransfer::OnPrereq);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);

    if (t.Method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (t.Method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (t.Source) {
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t.SourceSize));
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &TTransfer::OnRead);
        curl_easy_setopt(easy, CURLOPT_READDATA, &t);
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &TTransfer::OnSeek);
        curl_easy_setopt(easy, CURLOPT_SEEKDATA, &t);
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t.Method.constData());
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t.Method.constData());
    }
}

void TqdvCurlHTTP::DropDirtyConnections() {
    bool dirty = std::exchange(FUnaskedBytes, false);
    if (!dirty) {
        std::lock_guard lock(FSockets.Mutex);
        dirty = std::any_of(FSockets.Open.cbegin(), FSockets.Open.cend(),
                            [](int fd) { return qdvHTTP::SocketHasInput(fd); });
    }
    if (!dirty) {
        return;
    }
    // libcurl would take such a connection as alive and read the stray bytes
    // as the next answer.  Its connections live in the multi handle: a new
    // one starts with none, and the old one closes them.
    CURLM* fresh = curl_multi_init();
    if (!fresh) {
        throw EqdvHTTPError(QStringLiteral("Cannot create the HTTP client"));
    }
    CURLM* old = nullptr;
    {
        std::lock_guard lock(FStateMutex);
        old = Multi(FMulti);
        FMulti = fresh;
    }
    curl_multi_cleanup(old);
}

void TqdvCurlHTTP::PerformHop(TTransfer& t) {
    DropDirtyConnections();
    ApplyOptions(t);

    TSlist headers;
    for (const auto& [name, value] : Request->ToSend(t.CarryCredentials, FAuthorization)) {
        headers.Add(name + ": " + value);
    }
    // The whole body goes at once, without waiting for "100 Continue".
    headers.Add("Expect:");
    curl_easy_setopt(Easy(FEasy), CURLOPT_HTTPHEADER, headers.List);

    CURLM* multi = Multi(FMulti);
    t.Response = TqdvHTTPResponseData();
    t.HeadersDone = false;
    t.WillFollow = false;
    t.Sink = TTransfer::TSink::Discard;
    t.Established = false;
    t.Received = 0;
    t.HeaderBudget = qdvHTTP::THeaderBudget();
    t.Sent = 0;
    t.Touch();
    FURL = t.Hop.toString(QUrl::FullyEncoded);

    curl_multi_add_handle(multi, Easy(FEasy));
    struct TRemove {
        CURLM* Multi;
        CURL* Easy;
        ~TRemove() { curl_multi_remove_handle(Multi, Easy); }
    } remove{multi, Easy(FEasy)};

    bool stalled = false;
    bool tooSlow = false;
    qdvHTTP::TLowSpeedWatch lowSpeed(LowSpeedBytesPerSecond, LowSpeedWindowMs);
    const auto sinceStart = [started = TClock::now()] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - started).count();
    };
    int running = 1;
    while (true) {
        const CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            throw EqdvHTTPError(QString::fromUtf8(curl_multi_strerror(mc)));
        }
        if (!running || t.Stopping()) {
            break;
        }
        int wait = 1000;
        if (t.Established && ReadTimeout > 0) {
            const auto idle =
                std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - t.LastActivity).count();
            if (idle >= ReadTimeout) {
                stalled = true;
                break;
            }
            wait = static_cast<int>(std::min<qint64>(wait, ReadTimeout - idle));
        }
        if (t.Established) {
            const qint64 now = sinceStart();
            if (!lowSpeed.Fits(t.Received, now)) {
                tooSlow = true;
                break;
            }
            wait = static_cast<int>(std::min<qint64>(wait, lowSpeed.LeftMs(now)));
        }
        curl_multi_poll(multi, nullptr, 0, std::max(wait, 1), nullptr);
    }

    CURLcode result = CURLE_OK;
    int pending = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &pending)) {
        if (message->msg == CURLMSG_DONE) {
            result = message->data.result;
        }
    }

    if (t.HandlerError) {
        std::rethrow_exception(t.HandlerError);
    }
    if (FAbort.load()) {
        throw EqdvHTTPAborted();
    }
    // libcurl refuses a header line over its own limit by itself.
    if (t.TooLarge == TTransfer::TTooLarge::Headers || (!t.HeadersDone && result == CURLE_OUT_OF_MEMORY)) {
        throw qdvHTTP::HeadersTooLarge();
    }
    if (t.TooLarge == TTransfer::TTooLarge::Answer) {
        throw qdvHTTP::AnswerTooLarge(MaxAnswerSize);
    }
    if (!t.Failure.isEmpty()) {
        throw EqdvHTTPError(t.Failure);
    }
    if (stalled) {
        throw EqdvHTTPTimeout(QStringLiteral("Read timed out."));
    }
    if (tooSlow) {
        throw EqdvHTTPTimeout(qdvHTTP::LowSpeedMessage());
    }
    if (running) {
        throw EqdvHTTPError(QStringLiteral("The transfer did not end"));
    }
    if (result == CURLE_OPERATION_TIMEDOUT) {
        throw EqdvHTTPTimeout(t.Established ? QStringLiteral("Read timed out.")
                                            : QStringLiteral("Connect timed out."));
    }
    if (result != CURLE_OK) {
        const QString detail = t.ErrorBuffer[0] ? QString::fromUtf8(t.ErrorBuffer) : QString();
        throw EqdvHTTPError(detail.isEmpty() ? QString::fromUtf8(curl_easy_strerror(result)) : detail);
    }
    if (!t.HeadersDone) {
        throw EqdvHTTPError(QStringLiteral("The server sent no response"));
    }
}

void TqdvCurlHTTP::DoRequest(IqdvHTTPClient& sender, const QByteArray& method, const QString& url,
                             QIODevice* source, QIODevice* dest) {
    TTransfer t;
    t.Self = this;
    t.Sender = &sender;
    t.First = qdvHTTP::CheckedUrl(url);
    t.Hop = t.First;
    t.Method = method;
    t.Dest = dest;

    QBuffer copy;
    source = qdvHTTP::SeekableSource(source, copy);
    t.Source = source;
    if (source) {
        t.SourceStart = source->pos();
        t.SourceSize = std::max<qint64>(0, source->size() - t.SourceStart);
    }

    {
        std::lock_guard lock(FStateMutex);
        FBusy = true;
        FAbort.store(false);
    }
    struct TIdle {
        TqdvCurlHTTP* Self;
        ~TIdle() {
            std::lock_guard lock(Self->FStateMutex);
            Self->FBusy = false;
        }
    } idle{this};

    Events.Reset();
    auto endEvents = [&] {
        Events.End(sender, TqdvHTTPClientWorkMode::hcwmWrite);
        Events.End(sender, TqdvHTTPClientWorkMode::hcwmRead);
    };
    try {
        while (true) {
            t.CarryCredentials = t.CarryCredentials && qdvHTTP::MayCarryCredentials(t.First, t.Hop);
            PerformHop(t);
            if (!t.WillFollow) {
                break;
            }
            qdvHTTP::KeepBodyAtOrigin(t.Next, t.First, t.Source != nullptr,
                                      Request->CarriesCredentials(FAuthorization));
            t.Hop = t.Next.Target;
            t.Method = t.Next.Method;
            ++t.Redirects;
            t.Source = qdvHTTP::RedirectBody(t.Next, t.Source, t.SourceStart);
            if (!t.Source) {
                t.SourceSize = 0;
            }
            Events.Reset();
        }
    } catch (...) {
        try {
            endEvents();
        } catch (...) {
            // the first failure is the one to report
        }
        throw;
    }
    FResponse = std::make_shared<const TqdvHTTPResponseData>(t.Response);
    endEvents();
    const int code = t.Response.ResponseCode;
    if (ProtocolErrorExceptions && (code < 200 || code >= 300)) {
        throw EqdvHTTPProtocolException(
            t.Response.StatusLine, code,
            qdvHTTP::DecodeBody(t.ErrorBody, t.Response.HeaderValue("Content-Type")));
    }
}

// ---- TqdvHTTPClientCurl -----------------------------------------------------------

QString TqdvHTTPClientCurl::PostFile(const QString& url, const QString& filePath) {
    TQVDMultiPartFileStream stream(filePath);
    const QString savedType = fSource->Request->ContentType;
    fSource->Request->ContentType = stream.ContentTypeValue();
    struct TRestore {
        TqdvCurlHTTP* Source;
        QString Type;
        ~TRestore() { Source->Request->ContentType = Type; }
    } restore{fSource.get(), savedType};
    return TextRequest("POST", url, &stream);
}

void TqdvHTTPClientCurl::Disconnect(bool notifyPeer) {
    Q_UNUSED(notifyPeer);
    fSource->Disconnect();
}

void TqdvHTTPClientCurl::SetBasicAuthentication(const QString& userName, const QString& password,
                                                const QString& charsetName) {
    Q_UNUSED(charsetName);
    fSource->SetBasicAuthentication(userName, password);
    fSource->Request->Charset = QStringLiteral("utf-8");
}

IqdvHTTPProxyParamsPtr TqdvHTTPClientCurl::ProxyParams() {
    return std::make_shared<TqdvHTTPProxyParamsCurl>(fSource->Proxy);
}

IqdvHttpRequestPtr TqdvHTTPClientCurl::Request() {
    return std::make_shared<TqdvHttpRequestCurl>(fSource->Request);
}

IqdvHttpResponsePtr TqdvHTTPClientCurl::Response() {
    return std::make_shared<TqdvHttpResponseCurl>(fSource);
}
