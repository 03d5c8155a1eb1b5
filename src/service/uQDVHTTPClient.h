#pragma once

#include "uExceptions.h"
#include "uSettings.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QBuffer;
class QIODevice;

// The HTTP clients of the program.  Every exchange goes through these
// interfaces; two stacks implement them (libcurl and Qt Network) and the
// setting "httpimpl" chooses one for the whole run.  A client is used by one
// thread at a time; only Disconnect may be called from elsewhere.

enum class TqdvHTTPClientWorkMode { hcwmRead, hcwmWrite };
enum class TqdvHTTPClientType { hctDefault, hctUpload, hctDownload, hctCredit, hctUserID, hctUploadLimit };

// "hctUpload" for hctUpload: the name the factories give a client.
QString HTTPClientTypeName(TqdvHTTPClientType pType);

class IqdvHTTPClient;
using IqdvHTTPClientPtr = std::shared_ptr<IqdvHTTPClient>;

// The sender is always the client the event was set on.  AWorkCountMax is 0
// when the size is not announced; AWorkCount counts the bytes moved so far in
// that direction.
using TqdvHTTPClientWorkBeginEvent =
    std::function<void(IqdvHTTPClient& ASender, TqdvHTTPClientWorkMode AWorkMode, qint64 AWorkCountMax)>;
using TqdvHTTPClientWorkEvent =
    std::function<void(IqdvHTTPClient& ASender, TqdvHTTPClientWorkMode AWorkMode, qint64 AWorkCount)>;
using TqdvHTTPClientWorkEndEvent =
    std::function<void(IqdvHTTPClient& ASender, TqdvHTTPClientWorkMode AWorkMode)>;

// A failure to exchange: name resolution, refused connection, TLS, a broken
// or stalled transfer.
class EqdvHTTPError : public Exception {
public:
    using Exception::Exception;
};

// No data within the connect or read time-out.
class EqdvHTTPTimeout : public EqdvHTTPError {
public:
    using EqdvHTTPError::EqdvHTTPError;
};

// The transfer was stopped by Disconnect.
class EqdvHTTPAborted : public EqdvHTTPError {
public:
    EqdvHTTPAborted() : EqdvHTTPError(QStringLiteral("Connection closed by Disconnect")) {}
};

// An answer larger than the client takes: a body over the client's
// MaxAnswerSize, or a header block over the header limits.  The rest of the
// answer is not read; the connection is dropped.
class EqdvHTTPTooLarge : public EqdvHTTPError {
public:
    using EqdvHTTPError::EqdvHTTPError;
};

// An error status of a client that raises for them (libcurl stack, made with
// aHandleExceptions false).  The message is the status line; ErrorMessage
// holds the body of the answer.
class EqdvHTTPProtocolException : public EqdvHTTPError {
public:
    EqdvHTTPProtocolException(const QString& statusLine, int errorCode, QString errorMessage)
        : EqdvHTTPError(statusLine), FErrorCode(errorCode), FErrorMessage(std::move(errorMessage)) {}
    int ErrorCode() const { return FErrorCode; }
    const QString& ErrorMessage() const { return FErrorMessage; }

private:
    int FErrorCode;
    QString FErrorMessage;
};

// A destination device that also lends its own memory for a body: a stack
// that can read the body straight into that memory does so, instead of
// through a buffer of its own and the device's write().
class IqdvBodySink {
public:
    virtual ~IqdvBodySink() = default;
    // Room for up to aWanted bytes of the body, aRoom of them (null when
    // there is none: the body then goes through write(), which refuses it).
    virtual char* BodySpace(qint64 aWanted, qint64& aRoom) = 0;
    // aCount bytes were put at the start of the room lent last.
    virtual void BodyStored(qint64 aCount) = 0;
};

// The headers of the next request.  Every object returned by
// IqdvHTTPClient::Request acts on the live headers of its client.
class IqdvHttpRequest {
public:
    virtual ~IqdvHttpRequest() = default;
    virtual QString ContentType() const = 0;
    virtual void SetContentType(const QString& value) = 0;
    virtual QString Accept() const = 0;
    virtual void SetAccept(const QString& value) = 0;
    // Adds or replaces one header; an empty value removes it.  A value with a
    // line break is refused (Exception).
    virtual void SetCustomHeader(const QString& name, const QString& value) = 0;
    virtual QString GetCustomHeader(const QString& name) const = 0;
    virtual QString UserAgent() const = 0;
    virtual void SetUserAgent(const QString& value) = 0;
    // The text of the "Range" header, e.g. "bytes=0-99".
    virtual QString Range() const = 0;
    virtual void SetRange(const QString& value) = 0;
};
using IqdvHttpRequestPtr = std::shared_ptr<IqdvHttpRequest>;

// Status and headers of the last response.
class IqdvHttpResponse {
public:
    virtual ~IqdvHttpResponse() = default;
    // Empty when missing; names compare without regard to case.
    virtual QString HeaderValue(const QString& name) const = 0;
    // 0 before any response has arrived.
    virtual int ResponseCode() const = 0;
};
using IqdvHttpResponsePtr = std::shared_ptr<IqdvHttpResponse>;

class IqdvHTTPProxyParams {
public:
    virtual ~IqdvHTTPProxyParams() = default;
    virtual QString Server() const = 0;
    virtual void SetServer(const QString& value) = 0;
    virtual int Port() const = 0;
    virtual void SetPort(int value) = 0;
    virtual QString Username() const = 0;
    virtual void SetUsername(const QString& value) = 0;
    virtual QString Password() const = 0;
    virtual void SetPassword(const QString& value) = 0;
};
using IqdvHTTPProxyParamsPtr = std::shared_ptr<IqdvHTTPProxyParams>;

// One client: one request at a time.  Source streams are read from their
// current position to their end; destination streams are written at their
// current position.  Transport failures raise EqdvHTTPError (or a
// descendant); whether an error status raises depends on the stack (see the
// factories).  Read Response()->ResponseCode() after every call.
class IqdvHTTPClient {
public:
    virtual ~IqdvHTTPClient() = default;

    virtual bool HandleRedirects() const = 0;
    virtual void SetHandleRedirects(bool value) = 0;
    virtual int ConnectTimeout() const = 0;
    virtual void SetConnectTimeout(int ms) = 0;
    // The longest wait for data, not a limit on the whole transfer.
    virtual int ReadTimeout() const = 0;
    virtual void SetReadTimeout(int ms) = 0;
    // A request whose answer averages under bytesPerSecond over a window of
    // windowMs, from the time the request is sent, fails as a time-out
    // (EqdvHTTPTimeout), so a server that dribbles a byte now and then
    // cannot hold it for ever.  0 for either (the default) for no limit.
    virtual void SetLowSpeedLimit(qint64 bytesPerSecond, int windowMs) = 0;
    virtual bool Connected() const = 0;
    // The address of the last request after redirects.
    virtual QString URL() const = 0;
    virtual int Tag() const = 0;
    virtual void SetTag(int value) = 0;
    virtual QString Name() const = 0;
    virtual void SetName(const QString& value) = 0;
    virtual void ClearRequest() = 0;
    // The status line on the libcurl stack, the body on the Qt stack.
    virtual QString ResponseText() const = 0;
    virtual QString ResponseContentDisposition() const = 0;
    // The largest body of an answer read by the next requests; 0 (the
    // default) for no limit.  A longer answer fails with EqdvHTTPTooLarge
    // before its rest is read.
    virtual qint64 MaxAnswerSize() const = 0;
    virtual void SetMaxAnswerSize(qint64 bytes) = 0;

    virtual void Get(const QString& url, QIODevice* dest) = 0;
    virtual QString Post(const QString& url, QIODevice* source) = 0;
    virtual void Post(const QString& url, QIODevice* source, QIODevice* dest) = 0;
    // One local file as multipart/form-data, field "file".
    virtual QString PostFile(const QString& url, const QString& filePath) = 0;
    virtual QString Put(const QString& url, QIODevice* source) = 0;
    virtual void Put(const QString& url, QIODevice* source, QIODevice* dest) = 0;
    virtual void Delete(const QString& url, QIODevice* dest) = 0;
    virtual void Delete(const QString& url, QIODevice* source, QIODevice* dest) = 0;
    virtual void Patch(const QString& url, QIODevice* source, QIODevice* dest) = 0;
    virtual void Head(const QString& url) = 0;

    // Stops the transfer in progress; safe from another thread and from a
    // progress handler.
    virtual void Disconnect(bool notifyPeer) = 0;
    // Basic authentication with the next requests, always in UTF-8.  Sent
    // only over https and never carried by a redirect to another host.  Also
    // makes the request charset "utf-8", which goes with a content type that
    // names none.
    virtual void SetBasicAuthentication(const QString& userName, const QString& password,
                                        const QString& charsetName) = 0;
    virtual IqdvHTTPProxyParamsPtr ProxyParams() = 0;
    virtual IqdvHttpRequestPtr Request() = 0;
    // The last answer; the final answer of a running request is readable
    // from its OnWorkBegin on, before any byte of its body.
    virtual IqdvHttpResponsePtr Response() = 0;

    virtual TqdvHTTPClientWorkBeginEvent OnWorkBegin() const = 0;
    virtual void SetOnWorkBegin(TqdvHTTPClientWorkBeginEvent handler) = 0;
    virtual TqdvHTTPClientWorkEvent OnWork() const = 0;
    virtual void SetOnWork(TqdvHTTPClientWorkEvent handler) = 0;
    virtual TqdvHTTPClientWorkEndEvent OnWorkEnd() const = 0;
    virtual void SetOnWorkEnd(TqdvHTTPClientWorkEndEvent handler) = 0;
};

// The request operations of a client, all made of one request routine.
class TqdvHTTPClientBase : public IqdvHTTPClient {
public:
    void Get(const QString& url, QIODevice* dest) override { Perform("GET", url, nullptr, dest); }
    QString Post(const QString& url, QIODevice* source) override { return TextRequest("POST", url, source); }
    void Post(const QString& url, QIODevice* source, QIODevice* dest) override {
        Perform("POST", url, source, dest);
    }
    QString Put(const QString& url, QIODevice* source) override { return TextRequest("PUT", url, source); }
    void Put(const QString& url, QIODevice* source, QIODevice* dest) override {
        Perform("PUT", url, source, dest);
    }
    void Delete(const QString& url, QIODevice* dest) override { Perform("DELETE", url, nullptr, dest); }
    void Delete(const QString& url, QIODevice* source, QIODevice* dest) override {
        Perform("DELETE", url, source, dest);
    }
    void Patch(const QString& url, QIODevice* source, QIODevice* dest) override {
        Perform("PATCH", url, source, dest);
    }
    void Head(const QString& url) override { Perform("HEAD", url, nullptr, nullptr); }

protected:
    // One request with its redirects; source and dest may be none.
    virtual void Perform(const QByteArray& method, const QString& url, QIODevice* source,
                         QIODevice* dest) = 0;
    // The request with its answer's body decoded by the answer's charset.
    QString TextRequest(const QByteArray& method, const QString& url, QIODevice* source);
};

// Builds a configured client for a purpose.  aHandleExceptions true: no
// status raises, error bodies arrive like any other body.
class TqdvHTTPClientFactory {
public:
    virtual ~TqdvHTTPClientFactory() = default;
    virtual IqdvHTTPClientPtr CreateDefaultHTTP(TqdvHTTPClientType pType, bool aHandleExceptions) const = 0;
};

// ---- shared by both stacks ---------------------------------------------------

// The request headers a client keeps for its next requests.
struct TqdvHTTPRequestHeaders {
    QString ContentType;
    QString Accept;
    QString UserAgent;
    QString Range;
    // The charset of a request body: added to the content type when set.
    QString Charset;
    QList<QPair<QString, QString>> Custom; // in the order set

    void SetCustom(const QString& name, const QString& value);
    QString CustomValue(const QString& name) const;
    // Every header to send, in a stable order: without the credential
    // headers unless carryCredentials; with "Authorization" set to
    // authorization (when given) unless a custom one is there.
    QList<QPair<QByteArray, QByteArray>> ToSend(bool carryCredentials, const QByteArray& authorization) const;
    // Whether the next requests carry credentials: a credential header or
    // the given authorization.
    bool CarriesCredentials(const QByteArray& authorization) const;
    // The content type with the charset, unless either is empty or the
    // type names its own.
    QString ContentTypeWithCharset() const;
    void Clear();
};

// Live view of a client's request headers.
class TqdvHttpRequestBase : public IqdvHttpRequest {
public:
    explicit TqdvHttpRequestBase(std::shared_ptr<TqdvHTTPRequestHeaders> aSource)
        : fSource(std::move(aSource)) {}
    QString ContentType() const override { return fSource->ContentType; }
    void SetContentType(const QString& value) override;
    QString Accept() const override { return fSource->Accept; }
    void SetAccept(const QString& value) override;
    void SetCustomHeader(const QString& name, const QString& value) override {
        fSource->SetCustom(name, value);
    }
    QString GetCustomHeader(const QString& name) const override { return fSource->CustomValue(name); }
    QString UserAgent() const override { return fSource->UserAgent; }
    void SetUserAgent(const QString& value) override;
    QString Range() const override { return fSource->Range; }
    void SetRange(const QString& value) override;

private:
    std::shared_ptr<TqdvHTTPRequestHeaders> fSource;
};

// Status and headers of one response.
struct TqdvHTTPResponseData {
    int ResponseCode = 0;
    QString StatusLine; // "HTTP/1.1 404 Not Found"
    QList<QPair<QByteArray, QByteArray>> Headers;

    QString HeaderValue(const QString& name) const;
};

// Live view of a client's proxy settings (server, port, user name, password).
class TqdvHTTPProxyParamsBase : public IqdvHTTPProxyParams {
public:
    explicit TqdvHTTPProxyParamsBase(std::shared_ptr<TProxy> aSource) : fSource(std::move(aSource)) {}
    QString Server() const override { return fSource->Server; }
    void SetServer(const QString& value) override { fSource->Server = value; }
    int Port() const override { return fSource->Port; }
    void SetPort(int value) override { fSource->Port = value; }
    QString Username() const override { return fSource->Username; }
    void SetUsername(const QString& value) override { fSource->Username = value; }
    QString Password() const override { return fSource->Password; }
    void SetPassword(const QString& value) override { fSource->Password = value; }

private:
    std::shared_ptr<TProxy> fSource;
};

// Where a request goes next after a redirect answer, and what it carries.
struct TqdvRedirectStep {
    QUrl Target;
    QByteArray Method;
    bool KeepBody = false;
};

namespace qdvHTTP {
// The most redirects one request follows.
constexpr int RedirectLimit = 15;
// A bounded copy of a body kept for texts of the last response.
constexpr qint64 KeptBodyLimit = 1024 * 1024;
// The largest answer of the service read into memory, far above any real
// page of a listing.
constexpr qint64 ServiceAnswerLimit = 32 * 1024 * 1024;
// Limits of an answer's header block that both stacks apply alike: Qt's
// own (it drops a larger block whole, keeping the status), a little below
// libcurl's (a line under 100 KiB, 300 KiB in all).  A line, with its line
// end, stays below HeaderLineLimit; at most HeaderFieldLimit header lines;
// the whole block (status line and the empty line included) within
// HeaderBlockLimit.
constexpr qint64 HeaderLineLimit = 100 * 1024;
constexpr int HeaderFieldLimit = 100;
constexpr qint64 HeaderBlockLimit = 256 * 1024;

// The low-speed limit of the download clients: a part that averages under
// 1 KiB/s over 30 s fails as a time-out and is tried again like one.
constexpr qint64 DownloadLowSpeedBytesPerSecond = 1024;
constexpr int DownloadLowSpeedWindowMs = 30000;

// Counts the lines of a header block against the header limits.
class THeaderBudget {
public:
    // A header line (field) or the status or empty line; false once a line
    // or the whole block is over a limit.
    bool Add(qint64 lineBytes, bool field);

private:
    qint64 fTotal = 0;
    int fFields = 0;
};
EqdvHTTPTooLarge HeadersTooLarge();
EqdvHTTPTooLarge AnswerTooLarge(qint64 limit);

// Only http and https addresses with a host are requested.
QUrl CheckedUrl(const QString& url);
bool IsRedirectStatus(int status);
// Refuses (Exception) a header value that could end the header early.
void CheckHeaderValue(const QString& value);
// The next hop of a redirect answer; none (empty target) when the answer
// cannot be followed (no or bad "Location", another scheme than http(s)).
TqdvRedirectStep RedirectStep(const QUrl& current, const QByteArray& method, int status,
                              const QByteArray& location);
// The source when it can seek, else its rest read whole into copy, so that
// its size is known and a redirect can send it again.
QIODevice* SeekableSource(QIODevice* source, QBuffer& copy);
// The body of a redirect's next hop: none when the step drops it, else the
// source rewound to sourceStart (EqdvHTTPError when it cannot be).
QIODevice* RedirectBody(const TqdvRedirectStep& step, QIODevice* source, qint64 sourceStart);
// A request body goes only to the origin (scheme, host and port) of the
// request's first address: a redirect elsewhere drops it and goes on as a
// GET, or, for a request that carries credentials, is refused
// (EqdvHTTPError).
void KeepBodyAtOrigin(TqdvRedirectStep& step, const QUrl& first, bool hasBody, bool carriesCredentials);
// Credentials go only over https, and only to the host and port of the
// request's first address.
bool MayCarryCredentials(const QUrl& first, const QUrl& hop);
bool IsHttps(const QUrl& url);
// The scheme's port: 443 for https, else 80.
int DefaultPort(const QUrl& url);
// The address's port, or its scheme's default.
int PortOf(const QUrl& url);
// Headers that carry the user's credentials or the request's signature.
bool IsCredentialHeader(const QByteArray& name);
// The raw value of a header in a list; names compare without regard to
// case, empty when missing.
QByteArray RawHeaderValue(const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& name);
QByteArray BasicAuthorization(const QString& userName, const QString& password);
// The body decoded by the charset of the content type (UTF-8 when none or unknown).
QString DecodeBody(const QByteArray& body, const QString& contentType);
// The trusted CA file of the tests: "test.ini" [Main] "ca_file", else the
// environment variable KAVRIN_CA_FILE; empty for the system's CAs only.
QString CAFile();
// The low-speed limit of a request: the answer's bytes counted window by
// window, each window of WindowMs from the time the watch began.
class TLowSpeedWatch {
public:
    TLowSpeedWatch(qint64 bytesPerSecond, int windowMs);
    // Begins a window at nowMs with the bytes so far.
    void Begin(qint64 received, qint64 nowMs);
    bool Started() const { return fStarted; }
    // False once a whole window passed with fewer bytes than the limit asks.
    bool Fits(qint64 received, qint64 nowMs);
    // Milliseconds until the running window ends (a loop's next look).
    qint64 LeftMs(qint64 nowMs) const;

private:
    qint64 fBytesPerSecond;
    qint64 fWindowMs;
    bool fStarted = false;
    qint64 fWindowStart = 0;
    qint64 fReceivedAtStart = 0;
};
// The message of such a time-out.
QString LowSpeedMessage();

// Whether an idle socket has something to read now (bytes, or the peer's
// close): a kept connection that does is not used again.  False for no socket.
bool SocketHasInput(qintptr socket);
} // namespace qdvHTTP

// Carries the events of a client to its handlers and keeps per-request
// progress, so both stacks report alike.
class TqdvHTTPWorkEvents {
public:
    TqdvHTTPClientWorkBeginEvent OnWorkBegin;
    TqdvHTTPClientWorkEvent OnWork;
    TqdvHTTPClientWorkEndEvent OnWorkEnd;

    void Reset();
    void Begin(IqdvHTTPClient& sender, TqdvHTTPClientWorkMode mode, qint64 countMax);
    void Work(IqdvHTTPClient& sender, TqdvHTTPClientWorkMode mode, qint64 count);
    // Ends a begun direction; does nothing for one not begun.
    void End(IqdvHTTPClient& sender, TqdvHTTPClientWorkMode mode);
    bool Begun(TqdvHTTPClientWorkMode mode) const { return fBegun[static_cast<int>(mode)]; }

private:
    bool fBegun[2] = {false, false};
};
