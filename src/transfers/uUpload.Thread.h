#pragma once

#include "uQDVHTTPClient.h"
#include "uSharedValue.h"
#include "uThreadEx.h"
#include "uUpload.h"

#include <QString>

#include <atomic>
#include <mutex>

// What an upload's run holds of the runs' room (RunRoom) from its start to
// its end: its thread (its event loop's pipe), the post's client (libcurl's
// wake-up pair and its socket), the file it reads, and the service call
// that gets the batch's link or the uploaded file's details.
inline constexpr TRoomCost cUploadRunRoom{8, 1};

// One run of one upload: the session check, the batch's upload link, the
// multipart post of the local file streamed from disk, the answer, the
// retries the settings allow and the web address of the uploaded file.
class TUploadThread : public TThreadEx {
public:
    explicit TUploadThread(TUploadPtr aUpload);
    ~TUploadThread() override;

    // Any thread: the user stops the upload; a post under way is broken off.
    void RequestStop();

    std::atomic<bool> thrUploading{false};
    TSharedValue<QString> thrUploadURL;
    std::atomic<bool> thrStoppedByUser{false};
    const TUploadPtr thrUpload;
    // The current attempt, from 1; only rounds that asked for a link or
    // posted count.
    std::atomic<qint32> thrUploadAttempt{0};

    // Waits of the session check between rounds, in milliseconds; tests
    // shorten them.
    static void SetSessionWaitMs(int aMs);

protected:
    void Execute() override;
    // Says in the upload's log that it waits for another run to end.
    void StartWaitsForRoom() override;

private:
    enum class TRound { Posted, WaitingForSession, Failed };

    TRound p_Round(bool& aSessionWaitLogged);
    void p_WriteTerminalHeader(int aAttempt);
    void p_PostFile();
    // The post itself: the answer text; raises "POST ERROR %d" for a status
    // other than 2xx.
    QString p_SendPost(const IqdvHTTPClientPtr& aClient);
    void p_ReadUploadedFile(const QString& aAnswerText);
    void HTTPWorkBegin(IqdvHTTPClient& aSender, TqdvHTTPClientWorkMode aMode, qint64 aWorkCountMax);
    void HTTPWork(IqdvHTTPClient& aSender, TqdvHTTPClientWorkMode aMode, qint64 aWorkCount);
    void p_ReportError(const QString& aMessage);
    void p_Log(const QString& aMsg, const QString& aValue, int aKind, bool aExpert);
    bool p_Stopping() const;
    void SetClient(IqdvHTTPClientPtr aClient);

    std::mutex FClientMutex;
    IqdvHTTPClientPtr thrUpHTTP; // guarded by FClientMutex
};

// Sets the upload hooks that start and stop upload threads.
void InstallUploadThreadHooks();
