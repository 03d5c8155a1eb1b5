#pragma once

#include "uDownload.h"
#include "uQDVHTTPClient.h"
#include "uThreadEx.h"

#include <QString>

#include <functional>
#include <mutex>

// The run of one download: the size query, the local file, and the file
// fetched segment by segment by parallel parts and appended to the file.

// The file name of a download address: its last path part, percent-decoded,
// its last "-" made a "." ("my-file-zip" gives "my-file.zip");
// "unknown-file" when there is none.
QString DOWN_GetFileNameFromURL(const QString& aAddress);

// The automatic segment size: about a minute of transfer at the speed of the
// previous segment, shared among the running downloads, between 100 KiB and
// 51,200 KiB.
quint32 AutoSegmentSize(qint64 aPreviousSegmentSize, qint64 aElapsedMs, int aRunningDownloads);

// Milliseconds of a steady clock that the engine's long waits (error
// recovery) read; tests set a faster one.  An empty clock restores the real one.
using TDownloadEngineClock = std::function<qint64()>;
void SetDownloadEngineClock(TDownloadEngineClock aClock);
qint64 DownloadEngineNow();

// Runs under way now, paused ones included (any thread).
int RunningDownloadEngines();

// Clears a record's figures and flags of the last run (main thread, before
// a run's engine starts).
void ResetDownloadVars(TDownloadClass& d);

class TMainDownloadThread : public TThreadEx {
public:
    explicit TMainDownloadThread(TDownloadPtr aDownload);
    ~TMainDownloadThread() override;

    // The name in a "Content-Disposition" value: the text after "utf-8",
    // without quotes and apostrophes, percent-decoded; empty without one.
    static QString FileNameFromContentDisposition(const QString& aValue);

    // Any thread: ends the run, aborting the request in flight.
    void RequestStop();

protected:
    void Execute() override;
    // Says in the download's log that it waits for another run to end.
    void StartWaitsForRoom() override;

private:
    class TRun;
    friend class TRun;

    // The client of the size query while one runs, for RequestStop.
    void SetSizeClient(const IqdvHTTPClientPtr& aClient);

    TDownloadPtr fvMyDownloadClass;
    std::mutex FSizeClientMutex;
    IqdvHTTPClientPtr fvGetSizeHTTP;
};
