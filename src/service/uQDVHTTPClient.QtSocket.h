#pragma once

#include "uQDVHTTPClient.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <memory>

class QSslSocket;

// The Qt stack's own HTTP/1.1 exchange over a QSslSocket that runs on the
// calling thread.  Qt's network access manager moves every piece of a body
// between its network thread and ours; this way the bytes are read and
// written where they are used, and a connection can serve a client's next
// requests.  Used for every request that does not go through a proxy.

// One kept connection: a socket with the origin it is open to.  Between
// requests the socket belongs to no thread, so the next request may take it
// up on any thread, and the connection may be freed on any thread.
class TqdvQtConnection {
public:
    TqdvQtConnection(const QUrl& origin, const QString& tlsKey);
    ~TqdvQtConnection();
    TqdvQtConnection(const TqdvQtConnection&) = delete;
    TqdvQtConnection& operator=(const TqdvQtConnection&) = delete;

    // The key of an origin and trust setting: a connection serves only
    // requests with the same key.
    static QString KeyOf(const QUrl& url, const QString& tlsKey);
    const QString& Key() const { return FKey; }
    QSslSocket* Socket() const { return FSocket; }
    // Whether a request went over this connection before.
    bool Used() const { return FUsed; }
    void MarkUsed() { FUsed = true; }
    // Whether it still looks open and holds no stray bytes.
    bool Reusable() const;
    // Takes the socket onto the calling thread for a request.
    void Adopt();
    // Releases it from the calling thread after a request.
    void Park();

private:
    QString FKey;
    QSslSocket* FSocket;
    bool FUsed = false;
};

// One request and its answer over a connection, shown as a network reply,
// so the request loop treats it as it treats one of Qt's.
class TqdvQtSocketReply final : public QNetworkReply {
    Q_OBJECT
public:
    struct TSetup {
        QByteArray Verb;
        QUrl Url;
        QList<QPair<QByteArray, QByteArray>> Headers;
        QIODevice* Source = nullptr;
        qint64 BodySize = 0;
        QSslConfiguration Tls;
    };

    TqdvQtSocketReply(TqdvQtConnection& connection, TSetup setup);
    ~TqdvQtSocketReply() override;

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

    // The answer's header block was over the header limits.
    bool HeadersOverLimit() const { return FHeadersOverLimit; }
    // The answer ended cleanly and its connection may serve the next request.
    bool KeepsConnection() const { return FKeep; }
    // A kept connection broke before a byte of the answer: the server had
    // closed it meanwhile, and the request may go again on a new one.
    bool StaleConnection() const { return FStale; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    enum class TStage { StatusLine, Headers, Body, Done };
    enum class TFraming { None, Length, Chunked, UntilClose };
    enum class TChunkStage { Size, Data, DataEnd, Trailers };

    void Start();
    void OnConnected();
    void OnSocketError();
    void OnDisconnected();
    void OnWritten();
    void SendMore();
    qint64 PendingWrites() const;

    void Pump();
    bool TakeLine(QByteArray& line);
    bool ParseStatusLine(const QByteArray& line);
    void AddHeaderLine(const QByteArray& line);
    void HeadersDone();
    bool AdvanceChunks();
    qint64 BodyReady() const;
    bool BodyComplete() const;

    void Complete();
    void Fail(QNetworkReply::NetworkError code, const QString& text);
    void Release();

    TqdvQtConnection& FConnection;
    QSslSocket* FSocket;
    TSetup FSetup;
    bool FReused;

    bool FHeadSent = false;
    QByteArray FChunk;
    qint64 FBodyQueued = 0;
    bool FSendDone = false;
    bool FSentSignalled = false;

    TStage FStage = TStage::StatusLine;
    TFraming FFraming = TFraming::None;
    TChunkStage FChunkStage = TChunkStage::Size;
    qint64 FAnswerBytes = 0; // of the answer, head included
    qint64 FRemaining = 0;   // of the body (Length) or of the chunk (Chunked)
    int FStatus = 0;
    int FMinorVersion = 1;
    qdvHTTP::THeaderBudget FBudget;
    QList<QPair<QByteArray, QByteArray>> FHeaders;
    bool FHeadersOverLimit = false;
    bool FKeep = false;
    bool FStale = false;
    bool FReleased = false;
};
