/*
 * Defines the test-file sizes and the worker body of the speed test. Execute runs one pass per
 * chosen size, RunPass gives each server one GET with a client shared by the pass, and Download
 * measures it. Every observation goes back as a queued call to the receiver's events, so the
 * worker touches no widget. FClient, guarded by FClientMutex, lets Stop disconnect the pass's
 * client from another thread while Terminated ends the loops.
 */
#include "fSpeedTest.Run.h"

#include "uGlobalQDVLog.h"
#include "uQueuedCall.h"
#include "uSettings.h"
#include "uShared.HTTP.h"
#include "uShared.Links.h"

#include <QElapsedTimer>
#include <QUrl>

#include <cmath>

QString TestFileSizeText(TTestFileSize aSize) {
    return aSize == TTestFileSize::tfs10 ? QStringLiteral("10 MB") : QStringLiteral("100 MB");
}

qint64 TestFileBytes(TTestFileSize aSize) {
    // Decimal megabytes: a download counts as whole only when exactly this many bytes arrive.
    return aSize == TTestFileSize::tfs10 ? 10'000'000 : 100'000'000;
}

QString TestFileName(TTestFileSize aSize) {
    return aSize == TTestFileSize::tfs10 ? QStringLiteral("10m.bin") : QStringLiteral("100m.bin");
}

namespace {

// Bytes per second, rounded; 0 when no millisecond has passed.
qint64 BytesPerSecond(qint64 aBytes, qint64 aMs) {
    // Example: 10,000,000 bytes in 4,000 ms give 2,500,000 bytes per second.
    return aMs > 0 ? static_cast<qint64>(std::nearbyint(static_cast<double>(aBytes) / aMs * 1000.0)) : 0;
}

bool IsWebAddress(const QString& aAddress) {
    const QString scheme = QUrl(aAddress).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

TSpeedTestRun::TSpeedTestRun(QStringList aServers, QList<TTestFileSize> aSizes, QObject* aReceiver,
                             TEvents aEvents)
    : TThreadEx(QStringLiteral("SpeedTest"), true), FServers(std::move(aServers)), FSizes(std::move(aSizes)),
      FReceiver(aReceiver), FEvents(std::move(aEvents)) {}

void TSpeedTestRun::Stop() {
    // The flag goes up first so the loops and the OnWork check see it even when no client is
    // published yet; the lock keeps RunPass from resetting FClient while it is being disconnected.
    Terminate();
    std::lock_guard lock(FClientMutex);
    if (FClient) {
        FClient->Disconnect(false);
    }
}

void TSpeedTestRun::Post(std::function<void(const TEvents&)> aCall) {
    // The events are copied into the queued call, so it carries its own copy of the callbacks onto
    // the main thread.
    PostQueuedCall(FReceiver, [events = FEvents, call = std::move(aCall)] { call(events); });
}

void TSpeedTestRun::Execute() {
    for (const TTestFileSize size : FSizes) {
        if (Terminated()) {
            break;
        }
        RunPass(size);
    }
}

void TSpeedTestRun::RunPass(TTestFileSize aSize) {
    Post([aSize](const TEvents& e) { e.PassBegin(aSize); });
    // One client serves every server of the pass; when none can be made, each server gets a failed
    // result without a request.
    const IqdvHTTPClientPtr client = CreateHTTPClient(TqdvHTTPClientType::hctDefault);
    if (client) {
        client->SetConnectTimeout(cTimeoutMs);
        client->SetReadTimeout(cTimeoutMs);
    }
    {
        std::lock_guard lock(FClientMutex);
        // Published so Stop can break off the GET in progress; it is reset after the loop under
        // the same lock.
        FClient = client;
    }
    for (int server = 0; server < FServers.size() && !Terminated(); ++server) {
        Post([server, aSize](const TEvents& e) { e.DownloadBegin(server, aSize); });
        TSpeedTestDownload result;
        if (client && IsWebAddress(FServers[server])) {
            result = Download(*client, server, aSize);
        } else {
            // Only web addresses are requested: anything else fails without a request.
            result.Server = server;
            result.Size = aSize;
            result.URL = FServers[server] + TestFileName(aSize);
        }
        Post([result](const TEvents& e) { e.DownloadEnd(result); });
    }
    {
        std::lock_guard lock(FClientMutex);
        FClient.reset();
    }
    const bool goesOn = !Terminated();
    Post([aSize, goesOn](const TEvents& e) { e.PassEnd(aSize, goesOn); });
}

TSpeedTestDownload TSpeedTestRun::Download(IqdvHTTPClient& aClient, int aServer, TTestFileSize aSize) {
    TSpeedTestDownload result;
    result.Server = aServer;
    result.Size = aSize;
    result.URL = FServers[aServer] + TestFileName(aSize);

    TCountingSink sink;
    // From the answer's first byte; from the request when a stack announces none.
    QElapsedTimer started;
    started.start();
    QElapsedTimer sinceRefresh;
    sinceRefresh.start();
    qint64 total = 0;
    int percent = -1;
    // The handlers capture locals by reference, so they are removed before returning, since the
    // client lives on past this call.
    aClient.SetOnWorkBegin([&](IqdvHTTPClient&, TqdvHTTPClientWorkMode aMode, qint64 aCountMax) {
        if (aMode != TqdvHTTPClientWorkMode::hcwmRead) {
            return;
        }
        started.start();
        // aCountMax may be zero or less when no size is announced; the percentage then stays at 0.
        total = aCountMax;
        percent = 0;
        Post([](const TEvents& e) { e.Progress(0); });
    });
    aClient.SetOnWork([&](IqdvHTTPClient& aSender, TqdvHTTPClientWorkMode aMode, qint64 aCount) {
        if (aMode != TqdvHTTPClientWorkMode::hcwmRead) {
            return;
        }
        // Example: 2,500,000 of 10,000,000 bytes read gives 25. The value is capped at 100 and
        // posted only when it changes, so a download posts at most 101 progress calls.
        const int now = total > 0 ? static_cast<int>(std::min(
                                        100.0, std::nearbyint(100.0 * static_cast<double>(aCount) / total)))
                                  : 0;
        if (now != percent) {
            percent = now;
            Post([now](const TEvents& e) { e.Progress(now); });
        }
        if (sinceRefresh.elapsed() > cSpeedRefreshMs) {
            // The average since the answer began, not the rate of the last second.
            const qint64 speed = BytesPerSecond(aCount, started.elapsed());
            Post([speed](const TEvents& e) { e.Speed(speed); });
            sinceRefresh.restart();
        }
        // A stop that came before the request had begun.
        if (Terminated()) {
            aSender.Disconnect(false);
        }
    });
    aClient.SetOnWorkEnd(nullptr);

    // Nothing past the file's size is read: an endless body ends the download.
    aClient.SetMaxAnswerSize(TestFileBytes(aSize));
    try {
        aClient.Get(result.URL, &sink);
        result.ResponseCode = aClient.Response()->ResponseCode();
        // Both stacks alike: only a 200 answer with the whole file is a
        // measured download, not a short page somewhere else.
        result.Ok = result.ResponseCode == 200 && sink.Count() == TestFileBytes(aSize);
    } catch (const std::exception&) {
        // A thrown failure leaves Ok false but still records the response code the client holds.
        result.ResponseCode = aClient.Response()->ResponseCode();
    }
    if (!aClient.URL().isEmpty()) {
        // The address after redirects replaces the requested one when the client reports it.
        result.URL = aClient.URL();
    }
    if (QDV_DEBUG && GetGlobalLogger()->Active()) {
        GetGlobalLogger()->qdvSendDebugFmt(QStringLiteral("GET \"%s\", Response Code: %d"),
                                           {s_URLWithoutQuery(result.URL), result.ResponseCode});
    }
    if (result.Ok) {
        // Only a whole 200 download gets a speed: the bytes counted over the time since the answer
        // began.
        result.Speed = BytesPerSecond(sink.Count(), started.elapsed());
    }
    aClient.SetOnWorkBegin(nullptr);
    aClient.SetOnWork(nullptr);
    // The size limit is cleared like the handlers before the next server's request sets them
    // again.
    aClient.SetMaxAnswerSize(0);
    return result;
}
