#pragma once

#include "uQDVHTTPClient.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QSslConfiguration;
class QUrl;
class TqdvQtConnection;

// The HTTP component of the Qt Network stack.  Each request runs on the
// calling thread in a local event loop that ends with the reply, so a
// client works on any thread that has a QThread (workers included).
// Without a proxy the exchange goes over the client's own connection, kept
// for its next requests to the same origin; through a proxy, by a network
// access manager made for the request.  Redirects are followed here so
// that credentials stay with the first host.  No status raises.
class TqdvQtHTTP {
public:
    TqdvQtHTTP();
    ~TqdvQtHTTP();
    TqdvQtHTTP(const TqdvQtHTTP&) = delete;
    TqdvQtHTTP& operator=(const TqdvQtHTTP&) = delete;

    bool HandleRedirects = true;
    int ConnectTimeout = 10000;
    // The longest wait for response data, and for the server to take more of
    // the request body.
    int ResponseTimeout = 10000;
    qint64 LowSpeedBytesPerSecond = 0;
    int LowSpeedWindowMs = 0;
    int SendTimeout = 10000;
    // The largest body of an answer; 0 for no limit.
    qint64 MaxAnswerSize = 0;
    int Tag = 0;
    QString Name;
    std::shared_ptr<TqdvHTTPRequestHeaders> Request = std::make_shared<TqdvHTTPRequestHeaders>();
    std::shared_ptr<TProxy> Proxy = std::make_shared<TProxy>();

    // Called with the body size (0 when not announced) and the bytes
    // received: first with 0 when the answer's headers are in, then after
    // every piece.  True stops the transfer.
    std::function<bool(qint64 contentLength, qint64 readCount)> OnReceiveData;
    // Polled while a request waits; true stops the transfer.
    std::function<bool()> AbortRequested;
    // A request got its answer.
    std::function<void()> OnRequestCompleted;

    // Runs one request with its redirects.  source may be none; dest may be
    // none (the body is dropped).  Raises EqdvHTTPError and descendants; a
    // stopped transfer raises EqdvHTTPAborted.
    void DoRequest(const QByteArray& method, const QString& url, QIODevice* source, QIODevice* dest);
    void SetBasicAuthentication(const QString& userName, const QString& password);

    QString URL() const { return FURL; }
    std::shared_ptr<const TqdvHTTPResponseData> Response() const { return FResponse; }
    // The final answer's status and headers, readable from the start of its body.
    void SetResponse(std::shared_ptr<const TqdvHTTPResponseData> response) {
        FResponse = std::move(response);
    }
    // The body of the last answer (its first MiB when longer); none for a
    // success answer written to a device, which holds it.
    const QByteArray& ResponseBody() const { return FResponseBody; }

private:
    // The kept connection when it serves url, else a new one in its place.
    TqdvQtConnection& ConnectionFor(const QUrl& url, const QString& tlsKey);
    QNetworkReply* StartOwnRequest(const QUrl& hop, const QByteArray& verb,
                                   const QList<QPair<QByteArray, QByteArray>>& headers, QIODevice* source,
                                   const QSslConfiguration& tls, const QString& tlsKey);
    static QNetworkReply* StartManagerRequest(QNetworkAccessManager& manager, const QUrl& hop,
                                              const QByteArray& verb,
                                              const QList<QPair<QByteArray, QByteArray>>& headers,
                                              QIODevice* source, const QSslConfiguration& tls);

    std::unique_ptr<TqdvQtConnection> FConnection;
    QByteArray FAuthorization;
    QString FURL;
    std::shared_ptr<const TqdvHTTPResponseData> FResponse;
    QByteArray FResponseBody;
};

class TqdvHttpRequestQt final : public TqdvHttpRequestBase {
public:
    using TqdvHttpRequestBase::TqdvHttpRequestBase;
};

class TqdvHTTPProxyParamsQt final : public TqdvHTTPProxyParamsBase {
public:
    using TqdvHTTPProxyParamsBase::TqdvHTTPProxyParamsBase;
};

// The answer a request had when the object was made; before any answer
// the code is 0 and no header is there.
class TqdvHttpResponseQt final : public IqdvHttpResponse {
public:
    explicit TqdvHttpResponseQt(std::shared_ptr<const TqdvHTTPResponseData> aSource)
        : fSource(std::move(aSource)) {}
    QString HeaderValue(const QString& name) const override {
        return fSource ? fSource->HeaderValue(name) : QString();
    }
    int ResponseCode() const override { return fSource ? fSource->ResponseCode : 0; }

private:
    std::shared_ptr<const TqdvHTTPResponseData> fSource;
};

// The client of the Qt stack.  Disconnect sets a flag that is never
// cleared: the running transfer and every later one of this client stop at
// their next progress or poll.  ResponseText is the body (see ResponseBody); ClearRequest does
// nothing.
class TqdvHTTPClientQt final : public TqdvHTTPClientBase {
public:
    explicit TqdvHTTPClientQt(std::unique_ptr<TqdvQtHTTP> aSource);

    bool HandleRedirects() const override { return fSource->HandleRedirects; }
    void SetHandleRedirects(bool value) override { fSource->HandleRedirects = value; }
    int ConnectTimeout() const override { return fSource->ConnectTimeout; }
    void SetConnectTimeout(int ms) override { fSource->ConnectTimeout = ms; }
    int ReadTimeout() const override { return fSource->ResponseTimeout; }
    void SetReadTimeout(int ms) override { fSource->ResponseTimeout = ms; }
    void SetLowSpeedLimit(qint64 bytesPerSecond, int windowMs) override {
        fSource->LowSpeedBytesPerSecond = bytesPerSecond;
        fSource->LowSpeedWindowMs = windowMs;
    }
    bool Connected() const override { return fConnected.load(); }
    QString URL() const override { return fSource->URL(); }
    int Tag() const override { return fSource->Tag; }
    void SetTag(int value) override { fSource->Tag = value; }
    QString Name() const override { return fSource->Name; }
    void SetName(const QString& value) override { fSource->Name = value; }
    void ClearRequest() override {}
    QString ResponseText() const override;
    QString ResponseContentDisposition() const override;
    qint64 MaxAnswerSize() const override { return fSource->MaxAnswerSize; }
    void SetMaxAnswerSize(qint64 bytes) override { fSource->MaxAnswerSize = bytes; }

    QString PostFile(const QString& url, const QString& filePath) override;

    void Disconnect(bool notifyPeer) override;
    void SetBasicAuthentication(const QString& userName, const QString& password,
                                const QString& charsetName) override;
    IqdvHTTPProxyParamsPtr ProxyParams() override;
    IqdvHttpRequestPtr Request() override;
    IqdvHttpResponsePtr Response() override;

    TqdvHTTPClientWorkBeginEvent OnWorkBegin() const override { return fOnWorkBegin; }
    void SetOnWorkBegin(TqdvHTTPClientWorkBeginEvent handler) override { fOnWorkBegin = std::move(handler); }
    TqdvHTTPClientWorkEvent OnWork() const override { return fOnWork; }
    void SetOnWork(TqdvHTTPClientWorkEvent handler) override { fOnWork = std::move(handler); }
    TqdvHTTPClientWorkEndEvent OnWorkEnd() const override { return fOnWorkEnd; }
    void SetOnWorkEnd(TqdvHTTPClientWorkEndEvent handler) override { fOnWorkEnd = std::move(handler); }

protected:
    void Perform(const QByteArray& method, const QString& url, QIODevice* source, QIODevice* dest) override {
        fSource->DoRequest(method, url, source, dest);
    }

private:
    // Sets the abort flag when Disconnect was called; answers it.
    bool AbortCheck(bool& abort);
    // Progress of receiving (hcwmRead) or of sending a file (hcwmWrite).
    bool ProgressCallback(TqdvHTTPClientWorkMode mode, qint64 contentLength, qint64 count);
    void EndCallback();

    std::unique_ptr<TqdvQtHTTP> fSource;
    std::atomic<bool> fDisconnectFlag{false};
    std::atomic<bool> fConnected{false};
    TqdvHTTPClientWorkMode fCurrentWorkMode = TqdvHTTPClientWorkMode::hcwmRead;
    TqdvHTTPClientWorkBeginEvent fOnWorkBegin;
    TqdvHTTPClientWorkEvent fOnWork;
    TqdvHTTPClientWorkEndEvent fOnWorkEnd;
    // A send handler's exception: it stops the post and is raised from it,
    // never thrown through Qt's own code.
    std::exception_ptr fSendError;
};
