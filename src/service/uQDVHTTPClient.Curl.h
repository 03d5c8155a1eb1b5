#pragma once

#include "uQDVHTTPClient.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

// The HTTP component of the libcurl stack: one easy handle driven through a
// multi handle of its own, so that Disconnect can wake a waiting transfer at
// once.  Redirects are followed here, not by libcurl, so that credentials
// stay with the first host.  An error status raises
// EqdvHTTPProtocolException unless ProtocolErrorExceptions is off.
class TqdvCurlHTTP {
public:
    TqdvCurlHTTP();
    ~TqdvCurlHTTP();
    TqdvCurlHTTP(const TqdvCurlHTTP&) = delete;
    TqdvCurlHTTP& operator=(const TqdvCurlHTTP&) = delete;

    // The sockets libcurl opened for this client and has not closed yet.
    struct TSockets {
        std::atomic<int> Count{0};
        std::mutex Mutex;
        std::vector<int> Open;
    };

    bool HandleRedirects = true;
    int ConnectTimeout = 10000;
    int ReadTimeout = 10000;
    qint64 LowSpeedBytesPerSecond = 0;
    int LowSpeedWindowMs = 0;
    bool ProtocolErrorExceptions = true;
    // Transfer buffers in bytes, used only when larger than libcurl's own.
    int SendBufferSize = 0;
    int RecvBufferSize = 0;
    // The largest body of an answer; 0 for no limit.
    qint64 MaxAnswerSize = 0;
    int Tag = 0;
    QString Name;
    std::shared_ptr<TqdvHTTPRequestHeaders> Request = std::make_shared<TqdvHTTPRequestHeaders>();
    std::shared_ptr<TProxy> Proxy = std::make_shared<TProxy>();
    TqdvHTTPWorkEvents Events;

    // Runs one request with its redirects.  source may be none; dest may be
    // none (the body is dropped).  sender is the client the events report.
    void DoRequest(IqdvHTTPClient& sender, const QByteArray& method, const QString& url, QIODevice* source,
                   QIODevice* dest);
    void SetBasicAuthentication(const QString& userName, const QString& password);
    // Stops a running request; safe from any thread.
    void Disconnect();
    bool Connected() const { return FSockets.Count.load() > 0; }
    QString URL() const { return FURL; }
    std::shared_ptr<const TqdvHTTPResponseData> Response() const { return FResponse; }

private:
    struct TTransfer;
    friend struct TTransfer;
    // One request to one address; fills the transfer's response.
    void PerformHop(TTransfer& t);
    void ApplyOptions(TTransfer& t);
    // Closes the kept connections when one holds bytes nobody asked for.
    void DropDirtyConnections();

    void* FEasy = nullptr;  // CURL*
    void* FMulti = nullptr; // CURLM*, holds the kept connections
    TSockets FSockets;
    // A kept connection may hold bytes after an answer (seen in the TLS
    // layer, or an answer whose end only libcurl knows): the request
    // thread's own flag.
    bool FUnaskedBytes = false;
    std::mutex FStateMutex;
    bool FBusy = false;
    std::atomic<bool> FAbort{false};
    QByteArray FAuthorization;
    QString FURL;
    std::shared_ptr<const TqdvHTTPResponseData> FResponse = std::make_shared<TqdvHTTPResponseData>();
};

class TqdvHttpRequestCurl final : public TqdvHttpRequestBase {
public:
    using TqdvHttpRequestBase::TqdvHttpRequestBase;
};

class TqdvHTTPProxyParamsCurl final : public TqdvHTTPProxyParamsBase {
public:
    using TqdvHTTPProxyParamsBase::TqdvHTTPProxyParamsBase;
};

// Live view of the component's last response.
class TqdvHttpResponseCurl final : public IqdvHttpResponse {
public:
    explicit TqdvHttpResponseCurl(std::shared_ptr<TqdvCurlHTTP> aSource) : fSource(std::move(aSource)) {}
    QString HeaderValue(const QString& name) const override { return fSource->Response()->HeaderValue(name); }
    int ResponseCode() const override { return fSource->Response()->ResponseCode; }

private:
    std::shared_ptr<TqdvCurlHTTP> fSource;
};

// The client of the libcurl stack.  ResponseText is the status line;
// ClearRequest clears the request headers (the user agent stays).
class TqdvHTTPClientCurl final : public TqdvHTTPClientBase {
public:
    explicit TqdvHTTPClientCurl(std::shared_ptr<TqdvCurlHTTP> aSource) : fSource(std::move(aSource)) {}

    bool HandleRedirects() const override { return fSource->HandleRedirects; }
    void SetHandleRedirects(bool value) override { fSource->HandleRedirects = value; }
    int ConnectTimeout() const override { return fSource->ConnectTimeout; }
    void SetConnectTimeout(int ms) override { fSource->ConnectTimeout = ms; }
    int ReadTimeout() const override { return fSource->ReadTimeout; }
    void SetReadTimeout(int ms) override { fSource->ReadTimeout = ms; }
    void SetLowSpeedLimit(qint64 bytesPerSecond, int windowMs) override {
        fSource->LowSpeedBytesPerSecond = bytesPerSecond;
        fSource->LowSpeedWindowMs = windowMs;
    }
    bool Connected() const override { return fSource->Connected(); }
    QString URL() const override { return fSource->URL(); }
    int Tag() const override { return fSource->Tag; }
    void SetTag(int value) override { fSource->Tag = value; }
    QString Name() const override { return fSource->Name; }
    void SetName(const QString& value) override { fSource->Name = value; }
    void ClearRequest() override { fSource->Request->Clear(); }
    QString ResponseText() const override { return fSource->Response()->StatusLine; }
    QString ResponseContentDisposition() const override {
        return fSource->Response()->HeaderValue(QStringLiteral("Content-Disposition"));
    }
    qint64 MaxAnswerSize() const override { return fSource->MaxAnswerSize; }
    void SetMaxAnswerSize(qint64 bytes) override { fSource->MaxAnswerSize = bytes; }

    QString PostFile(const QString& url, const QString& filePath) override;

    void Disconnect(bool notifyPeer) override;
    void SetBasicAuthentication(const QString& userName, const QString& password,
                                const QString& charsetName) override;
    IqdvHTTPProxyParamsPtr ProxyParams() override;
    IqdvHttpRequestPtr Request() override;
    IqdvHttpResponsePtr Response() override;

    TqdvHTTPClientWorkBeginEvent OnWorkBegin() const override { return fSource->Events.OnWorkBegin; }
    void SetOnWorkBegin(TqdvHTTPClientWorkBeginEvent handler) override {
        fSource->Events.OnWorkBegin = std::move(handler);
    }
    TqdvHTTPClientWorkEvent OnWork() const override { return fSource->Events.OnWork; }
    void SetOnWork(TqdvHTTPClientWorkEvent handler) override { fSource->Events.OnWork = std::move(handler); }
    TqdvHTTPClientWorkEndEvent OnWorkEnd() const override { return fSource->Events.OnWorkEnd; }
    void SetOnWorkEnd(TqdvHTTPClientWorkEndEvent handler) override {
        fSource->Events.OnWorkEnd = std::move(handler);
    }

protected:
    void Perform(const QByteArray& method, const QString& url, QIODevice* source, QIODevice* dest) override {
        fSource->DoRequest(*this, method, url, source, dest);
    }

private:
    std::shared_ptr<TqdvCurlHTTP> fSource;
};
