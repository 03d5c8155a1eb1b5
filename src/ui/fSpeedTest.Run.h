#pragma once

#include "uThreadEx.h"

#include <QIODevice>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

class IqdvHTTPClient;

// The file size a pass downloads from every server.
enum class TTestFileSize { tfs10, tfs100 };

// "10 MB" or "100 MB".
QString TestFileSizeText(TTestFileSize aSize);
// The bytes of a test file: 10,000,000 or 100,000,000.
qint64 TestFileBytes(TTestFileSize aSize);
// The test file under a server's base address ("10m.bin" or "100m.bin").
QString TestFileName(TTestFileSize aSize);

// The end of one server's download.
struct TSpeedTestDownload {
    int Server = 0;
    TTestFileSize Size = TTestFileSize::tfs10;
    // The address requested, after redirects when there was an answer.
    QString URL;
    // A 200 answer with the whole file: Speed holds bytes per second.
    bool Ok = false;
    int ResponseCode = 0;
    qint64 Speed = 0;
};

// Takes a body, counts its bytes and keeps none of them, so a 100 MB test
// file costs no memory.
class TCountingSink final : public QIODevice {
public:
    TCountingSink() { open(QIODevice::WriteOnly); }
    qint64 Count() const { return FCount; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 aLength) override {
        FCount += aLength;
        return aLength;
    }

private:
    qint64 FCount = 0;
};

// The passes of a speed test on a worker: every server's test file of each
// size in turn, one GET at a time.  What it sees reaches the events on the
// main thread, in order, through the receiver; Stop ends the download in
// progress at once and no further one starts.
class TSpeedTestRun final : public TThreadEx {
public:
    // Main thread calls.
    struct TEvents {
        std::function<void(TTestFileSize)> PassBegin;
        std::function<void(int aServer, TTestFileSize)> DownloadBegin;
        std::function<void(int aPercent)> Progress;
        // The average speed so far, at most once a second.
        std::function<void(qint64 aSpeed)> Speed;
        std::function<void(const TSpeedTestDownload&)> DownloadEnd;
        // aGoesOn is false once the run was stopped.
        std::function<void(TTestFileSize, bool aGoesOn)> PassEnd;
    };

    // The servers' base addresses end with "/"; aReceiver lives on the main thread.
    TSpeedTestRun(QStringList aServers, QList<TTestFileSize> aSizes, QObject* aReceiver, TEvents aEvents);

    // Any thread.
    void Stop();

    // Milliseconds between two speed refreshes of one download.
    static constexpr qint64 cSpeedRefreshMs = 1000;
    static constexpr int cTimeoutMs = 30000;

protected:
    void Execute() override;

private:
    void RunPass(TTestFileSize aSize);
    TSpeedTestDownload Download(IqdvHTTPClient& aClient, int aServer, TTestFileSize aSize);
    // Queues a call of the events on the main thread.
    void Post(std::function<void(const TEvents&)> aCall);

    const QStringList FServers;
    const QList<TTestFileSize> FSizes;
    QObject* const FReceiver; // outlives the body: its owner stops and joins the run first
    const TEvents FEvents;
    std::mutex FClientMutex;
    std::shared_ptr<IqdvHTTPClient> FClient; // the client of the pass, for Stop
};
