// The upload thread: one run of one upload, attempt by attempt.
#include "uUpload.Thread.h"

#include "QDV.APIS.ResponseTypes.h"
#include "uAccounts.h"
#include "uGlobalQDVLog.h"
#include "uGlobals.Closing.h"
#include "uServerFiles.h"
#include "uSettings.Language.h"
#include "uSettings.Params.h"
#include "uShared.Format.h"
#include "uShared.HTTP.h"
#include "uShared.Links.h"
#include "uShared.System.h"
#include "uUpload.Batch.h"
#include "uUpload.Hooks.h"

#include <QFileInfo>
#include <QLocale>
#include <QUrl>

namespace {

// The answer of a post is a small JSON object.
constexpr qint64 cMaxPostAnswerBytes = 1024 * 1024;

// Read by every upload thread in p_Round and written by SetSessionWaitMs, hence atomic; 500 ms
// between session checks unless changed.
std::atomic<int> gSessionWaitMs{500};

const QString cDebugPosting = QStringLiteral("Posting local file");

// Only an https link of a named host is posted to: the file and the link's
// key must not travel in the clear.
bool IsHttpsLink(const QString& aURL) {
    const QUrl url(aURL, QUrl::StrictMode);
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           !url.host().isEmpty();
}

} // namespace

// ---- the record's part of the post ----

QString TUploadClass::p_GetUploadURL(const std::function<bool()>& aStopRequested) {
    const TUploadBatchPtr batch = fvUploadBatch();
    // Without a batch there is no link, and an empty link makes the round an error attempt in
    // p_Round.
    if (!batch) {
        return {};
    }
    const QString url = batch->p_GetUploadURL(aStopRequested);
    if (url.isEmpty()) {
        return {};
    }
    // The two parameters are joined with "&", so the batch's link is expected to carry a query
    // already; the flag is written as "true" or "false".
    return url + QStringLiteral("&batch_file_id=%1&is_porn=%2")
                     .arg(BatchFileID())
                     .arg(upOptions().uoptPornByUploader ? QStringLiteral("true") : QStringLiteral("false"));
}

std::shared_ptr<TServerFile> TUploadClass::p_GetUploadedFileInfo(const QString& aAnswerText) {
    const QString token = GetAccounts()->p_GetUser_Token_ID(upOptions().uoptTargetAccount);
    // An empty answer or an account without a token gives no file, and p_ReadUploadedFile then
    // logs that no address is known.
    if (aAnswerText.isEmpty() || token.isEmpty()) {
        return nullptr;
    }
    const std::unique_ptr<TAPIUploadPostResult> answer = JsonToNewObject<TAPIUploadPostResult>(aAnswerText);
    // An answer that does not parse or has no slug likewise gives no file.
    if (!answer || answer->slug.isEmpty()) {
        return nullptr;
    }
    const TUploadBatchPtr batch = fvUploadBatch();
    // The key joins the batch's ID, empty when the batch is gone, with the file's ID in the batch.
    return TuServerFilesManager::GetOwnFileInfo(
        answer->slug, token, s_ComposeKey(batch ? batch->BatchID() : QString(), BatchFileID()));
}

// ---- the thread ----

TUploadThread::TUploadThread(TUploadPtr aUpload)
    : TThreadEx(QStringLiteral("TUploadThread")), thrUpload(std::move(aUpload)) {}

TUploadThread::~TUploadThread() = default;

void TUploadThread::SetSessionWaitMs(int aMs) {
    gSessionWaitMs.store(aMs);
}

void TUploadThread::RequestStop() {
    // The flag and Terminate come first, so p_Stopping is already true for any callback or round
    // that follows.
    thrStoppedByUser.store(true);
    Terminate();
    // Pairs with SetClient under the same mutex: a client set before this takes the lock is
    // disconnected here, one set after sees Terminated() in SetClient and is disconnected there,
    // so a post cannot start unnoticed after a stop.
    std::lock_guard lock(FClientMutex);
    if (thrUpHTTP) {
        thrUpHTTP->Disconnect(true);
    }
}

void TUploadThread::SetClient(IqdvHTTPClientPtr aClient) {
    std::lock_guard lock(FClientMutex);
    // Passing nullptr drops the thread's hold on the client; Execute and the post's end guard do
    // so.
    thrUpHTTP = std::move(aClient);
    if (thrUpHTTP && Terminated()) {
        thrUpHTTP->Disconnect(true);
    }
}

bool TUploadThread::p_Stopping() const {
    // True on a user stop, a terminated thread or a closing application; the callbacks and the
    // link request poll it.
    return thrStoppedByUser.load() || Terminated() || AppClosing.load();
}

void TUploadThread::p_Log(const QString& aMsg, const QString& aValue, int aKind, bool aExpert) {
    thrUpload->p_AddToTerminal(aMsg, aValue, aKind, aExpert);
}

void TUploadThread::StartWaitsForRoom() {
    // Execute clears this flag again once the thread gets room and starts.
    thrUpload->fvWaitingForRoom.store(true);
    p_Log(s_LangText(QStringLiteral("upwaitingforroom")), QString(), 30, false);
}

void TUploadThread::Execute() {
    TUploadClass& upload = *thrUpload;
    upload.fvWaitingForRoom.store(false);
    thrUploadURL.Set(QString());
    // Each run starts with an empty terminal and no link from an earlier run.
    upload.Terminal().Clear();
    try {
        // The attempt limit is read once per run.
        const int attempts = GetSettings()->UploadAttempts();
        bool sessionWaitLogged = false;
        for (;;) {
            const TRound round = p_Round(sessionWaitLogged);
            const TUploadPostResult result = upload.fvPostResult.load();
            // A round ends the run on success or any stop; a session wait loops again without
            // counting an attempt.
            if (result == TUploadPostResult::urOk || p_Stopping()) {
                break;
            }
            if (round == TRound::WaitingForSession) {
                continue;
            }
            // Without an account nothing changes from one attempt to the next.
            if (result == TUploadPostResult::urError &&
                (round == TRound::Failed || thrUploadAttempt.load() >= attempts)) {
                // With 3 attempts, error rounds 1 and 2 retry and the third ends the run since the
                // counter reaches 3; a Failed round ends it at once.
                break;
            }
        }
    } catch (const std::exception&) {
        // Anything thrown from a round, such as a missing HTTP client, ends the run as an error
        // with terminal entries and a report block.
        upload.fvPostResult.store(TUploadPostResult::urError);
        // The query is cut from addresses in the message, so a link's key reaches neither the log
        // nor the report.
        const QString message = s_URLWithoutQuery(ExceptionMessage(std::current_exception()));
        p_Log(s_LangText(303), QString(), 50, false);
        p_Log(s_LangText(54) + QStringLiteral(": ") + message, QString(), 50, true);
        p_ReportError(message);
    }
    // Reached after an exception too, so no client outlives the run.
    SetClient(nullptr);
}

TUploadThread::TRound TUploadThread::p_Round(bool& aSessionWaitLogged) {
    TUploadClass& upload = *thrUpload;
    const QString account = upload.upOptions().uoptTargetAccount;
    upload.p_ClearUploadVars();
    if (account.isEmpty()) {
        // fetch_add returns the old count, so a counter of 0 writes header 1 and leaves 1; a round
        // without an account counts as an attempt.
        p_WriteTerminalHeader(thrUploadAttempt.fetch_add(1) + 1);
        upload.fvPostResult.store(TUploadPostResult::urError);
        p_Log(s_LangText(575), QString(), 61, false);
        return TRound::Failed;
    }
    if (!GetAccounts()->p_GetUser_IsValid(account)) {
        // Written once per wait, not every half second.
        if (!aSessionWaitLogged) {
            // load() rather than fetch_add: the header shows the coming attempt's number without
            // counting it.
            p_WriteTerminalHeader(thrUploadAttempt.load() + 1);
            p_Log(s_LangText(188) + QStringLiteral(": ") + account, QString(), 61, false);
            aSessionWaitLogged = true;
        }
        // The run ends on closing anyway: its sleep is cut short at once.
        const TAppClosingWake closingWake([this] { Terminate(); });
        SleepUnlessTerminated(gSessionWaitMs.load());
        return TRound::WaitingForSession;
    }
    // A later session wait is logged again.
    aSessionWaitLogged = false;
    p_WriteTerminalHeader(thrUploadAttempt.fetch_add(1) + 1);

    const QString url = upload.p_GetUploadURL([this] { return p_Stopping(); });
    thrUploadURL.Set(url);
    // An empty link is an error round returned as Posted, so it counts against the attempt limit.
    if (url.isEmpty()) {
        upload.fvPostResult.store(TUploadPostResult::urError);
        p_Log(s_LangText(QStringLiteral("395c")), QString(), 61, false);
        return TRound::Posted;
    }
    IqdvHTTPClientPtr client = CreateHTTPClient(TqdvHTTPClientType::hctUpload);
    if (!client) {
        // Thrown to Execute, which ends the whole run.
        throw Exception(QStringLiteral("No HTTP client for the upload"));
    }
    // A redirect would carry the file elsewhere: it is an error answer.
    client->SetHandleRedirects(false);
    // 1024 * 1024 bytes, one mebibyte.
    client->SetMaxAnswerSize(cMaxPostAnswerBytes);
    // The progress callbacks feed the transfer counters and check for a stop while the file is
    // sent.
    client->SetOnWorkBegin([this](IqdvHTTPClient& sender, TqdvHTTPClientWorkMode mode, qint64 max) {
        HTTPWorkBegin(sender, mode, max);
    });
    client->SetOnWork([this](IqdvHTTPClient& sender, TqdvHTTPClientWorkMode mode, qint64 count) {
        HTTPWork(sender, mode, count);
    });
    // From here RequestStop can break the post off.
    SetClient(client);
    thrUploading.store(true);
    // Clears the uploading flag and drops the client on every way out of this round, an exception
    // included.
    struct TPostEnd {
        TUploadThread* Thread;
        ~TPostEnd() {
            Thread->thrUploading.store(false);
            Thread->SetClient(nullptr);
        }
    } postEnd{this};
    p_PostFile();
    return TRound::Posted;
}

void TUploadThread::p_WriteTerminalHeader(int aAttempt) {
    TSettings* settings = GetSettings();
    p_Log(s_LangText(187), QString(), 20, false);
    p_Log(s_LangText(381), QString::number(aAttempt), 31, false);
    const TProxy proxy = settings->PROXY();
    // A blank proxy server is not logged.
    if (!proxy.Server.trimmed().isEmpty()) {
        p_Log(QStringLiteral("Proxy"), proxy.Server + QStringLiteral(":") + QString::number(proxy.Port), 31,
              false);
    }
    p_Log(s_LangText(28), QLocale().toString(QDate::currentDate(), QLocale::ShortFormat), 20, true);
    p_Log(QStringLiteral("IP "), s_GetIP(false), 20, true);
    p_Log(s_LangText(189), thrUpload->fnTargetAccountDisplayValue(false), 20, true);
    p_Log(s_LangText(248), QString::number(settings->upHTTP_Timeout()) + QStringLiteral(" ms"), 20, true);
    p_Log(s_LangText(250), QString::number(settings->upHTTPBuffer()) + QStringLiteral(" B"), 20, true);
}

void TUploadThread::p_PostFile() {
    TUploadClass& upload = *thrUpload;
    TUploadTransferInfoRecord& info = upload.upTransferInfo;
    // With the upload no longer wanted nothing is posted, and the post result is left untouched.
    if (!upload.fvWantUpload.load()) {
        p_Log(s_LangText(191), QString(), 41, false);
        return;
    }
    // The speed measure restarts from 0 for each attempt.
    info.TransferSpeedInfo.Restart(0);
    p_Log(s_LangText(81), QString::number(upload.upFileInfo.ufiFileSize.load()) + QStringLiteral(" B"), 20,
          true);
    p_Log(s_LangText(192) + QStringLiteral(": ") + upload.upFileInfo.fnFileName(), QString(), 31, false);

    QString answer;
    QString analyticsText;
    if (upload.fvWantUpload.load()) {
        try {
            IqdvHTTPClientPtr client;
            {
                // The client is copied out under the lock so the long post runs without it,
                // leaving RequestStop free to take the lock and disconnect.
                std::lock_guard lock(FClientMutex);
                client = thrUpHTTP;
            }
            answer = p_SendPost(client);
            upload.fvPostResult.store(TUploadPostResult::urOk);
        } catch (const std::exception&) {
            upload.fvPostResult.store(TUploadPostResult::urError);
            if (AppClosing.load()) {
                // On closing, the error result stands without logs or analytics.
                return;
            }
            const QString message = s_URLWithoutQuery(ExceptionMessage(std::current_exception()));
            // Appended to "Upload failed" in the analytics error, with "-" between.
            analyticsText = QStringLiteral("-") + message;
            p_Log(s_LangText(193) + QStringLiteral(": "), message, 20, true);
        }
    }

    // The end of the response; p_ReadUploadedFile measures the response time up to it.
    info.utiResponseDoneTime.Set(QDateTime::currentDateTime());
    p_Log(s_LangText(199) + QStringLiteral(": [") + QString::number(info.utiTotalToTransfer.load()) +
              QStringLiteral("] - ") + s_LangText(200) + QStringLiteral(": [") +
              QString::number(info.utiTotalTransferred.load()) + QStringLiteral("] - ") + s_LangText(203),
          QString(), 31, true);

    const bool ok = upload.fvPostResult.load() == TUploadPostResult::urOk;
    if (ok) {
        upload.fvStatus.store(TUploadStatus::usFull);
    }
    // usFull may already be set by HTTPWork once every byte went out, so a post whose answer then
    // failed still takes this branch and sends no analytics error.
    if (upload.fvStatus.load() == TUploadStatus::usFull) {
        p_Log(s_LangText(201), s_LangText(55), 41, false);
    } else {
        if (upload.fvWantUpload.load()) {
            p_Log(s_LangText(202), s_LangText(54), 53, false);
            CallUploadHook(UploadHooks().AnalyticsError, QStringLiteral("Upload failed") + analyticsText);
        } else {
            p_Log(s_LangText(202), QString(), 53, false);
            p_Log(s_LangText(191), QString(), 41, false);
        }
        if (info.utiTotalTransferred.load() == 0) {
            // Nothing sent hides the progress bar (-1).
            info.utiDisplayProgress.store(-1);
        }
    }
    if (ok) {
        // The address is read only after a 2xx answer.
        p_ReadUploadedFile(answer);
    }
}

QString TUploadThread::p_SendPost(const IqdvHTTPClientPtr& aClient) {
    TUploadClass& upload = *thrUpload;
    TQDVGlobalLogger* logger = GetGlobalLogger();
    const QString url = thrUploadURL.Get();
    const QString shownURL = s_URLWithoutQuery(url);
    const QString path = upload.upFileInfo.ufiFilePath.Get();
    const bool debug = logger->Active();
    if (debug) {
        logger->qdvSendMethodEnter(cDebugPosting);
        logger->qdvSendDebugFmt(QStringLiteral("Url: %s"), {shownURL});
        logger->qdvSendDebugFmt(QStringLiteral("Local file: %s"), {path});
    }
    p_Log(shownURL, QString(), 31, true);
    // Checked before any byte goes out; the exception ends this attempt as an error in p_PostFile.
    if (!IsHttpsLink(url)) {
        throw Exception(QStringLiteral("The upload link is not an https address: %1").arg(shownURL));
    }
    QString answer;
    int code = 0;
    try {
        answer = aClient->PostFile(url, path);
        code = aClient->Response()->ResponseCode();
    } catch (const EqdvHTTPProtocolException& error) {
        // The libcurl stack raises for error statuses; both stacks report
        // them the same way.
        code = error.ErrorCode();
    } catch (const std::exception&) {
        if (debug) {
            logger->qdvSendDebugFmt(QStringLiteral("Posting local file EROR: %s"),
                                    {s_URLWithoutQuery(ExceptionMessage(std::current_exception()))});
        }
        // Rethrown to p_PostFile, which records the attempt as an error.
        throw;
    }
    if (debug) {
        logger->qdvSendDebugFmt(QStringLiteral("Response code: %d"), {code});
        logger->qdvSendDebugFmt(QStringLiteral("Post result: %s"), {answer});
        logger->qdvSendMethodExit(cDebugPosting);
    }
    // Integer division passes 200 to 299 only: 302 gives 3, and 0, when no status was read, gives
    // 0; both raise.
    if (code / 100 != 2) {
        throw Exception(QStringLiteral("POST ERROR %1").arg(code));
    }
    return answer;
}

void TUploadThread::p_ReadUploadedFile(const QString& aAnswerText) {
    TUploadClass& upload = *thrUpload;
    TUploadTransferInfoRecord& info = upload.upTransferInfo;
    try {
        if (const std::shared_ptr<TServerFile> file = upload.p_GetUploadedFileInfo(aAnswerText)) {
            // The service gives the file's address as a path of its web site;
            // an absolute address is taken as it is.  The document joins it
            // with one slash, whether or not the address ends with one.
            const QUrl address = QUrl(GetSettings()->ProgramParams()->Homepage()).resolved(QUrl(file->url()));
            QString base = address.toString();
            while (base.endsWith(QLatin1Char('/'))) {
                base.chop(1);
            }
            upload.upFileInfo.ufiServerURL.Set(
                base + QStringLiteral("/") +
                QString::fromLatin1(
                    TuSharedUtility::FileNameToKavrinDocumentName(upload.upFileInfo.fnFileName())));
        }
    } catch (const std::exception&) {
        // The file is on the service; only its address is unknown.
        GetGlobalLogger()->qdvSendDebugWarning(QStringLiteral("Uploaded file information not read: ") +
                                               s_URLWithoutQuery(ExceptionMessage(std::current_exception())));
    }
    const QString serverURL = upload.upFileInfo.ufiServerURL.Get();
    // Without an address this is logged, and no response time is stored.
    if (serverURL.isEmpty()) {
        p_Log(s_LangText(266), QString(), 62, false);
        return;
    }
    const QDateTime done = info.utiUploadDoneTime.Get();
    // Time from the last byte sent to the end of the response; -1 when HTTPWork never saw the last
    // byte.
    const qint64 ms = done.isValid() ? done.msecsTo(info.utiResponseDoneTime.Get()) : -1;
    info.utiResponseTimeMsec.store(static_cast<qint32>(ms));
    p_Log(s_LangText(244) + QStringLiteral(": ") + serverURL, QString::number(ms) + QStringLiteral("ms"), 20,
          false);
}

void TUploadThread::HTTPWorkBegin(IqdvHTTPClient& aSender, TqdvHTTPClientWorkMode aMode,
                                  qint64 aWorkCountMax) {
    if (aMode == TqdvHTTPClientWorkMode::hcwmWrite) {
        // Only the write direction, the file going out, sets the total; the answer's reads are
        // ignored.
        thrUpload->upTransferInfo.utiTotalToTransfer.store(aWorkCountMax);
    }
    // Each callback also checks for a stop and breaks a live connection, so a stop takes hold at
    // the next callback at the latest.
    if (p_Stopping() && aSender.Connected()) {
        aSender.Disconnect(true);
    }
}

void TUploadThread::HTTPWork(IqdvHTTPClient& aSender, TqdvHTTPClientWorkMode aMode, qint64 aWorkCount) {
    if (aMode == TqdvHTTPClientWorkMode::hcwmWrite) {
        TUploadTransferInfoRecord& info = thrUpload->upTransferInfo;
        info.utiTotalTransferred.store(aWorkCount);
        info.TransferSpeedInfo.Update(aWorkCount);
        // Sending the last byte marks the upload done; a total of 0 sets the time but never the
        // full status.
        if (aWorkCount == info.utiTotalToTransfer.load()) {
            info.utiUploadDoneTime.Set(QDateTime::currentDateTime());
            if (aWorkCount > 0) {
                thrUpload->fvStatus.store(TUploadStatus::usFull);
            }
        }
    }
    if (p_Stopping() && aSender.Connected()) {
        aSender.Disconnect(true);
    }
}

void TUploadThread::p_ReportError(const QString& aMessage) {
    const TUploadClass& upload = *thrUpload;
    const QStringList lines{QStringLiteral("URL=") + s_URLWithoutQuery(upload.upFileInfo.ufiServerURL.Get()),
                            QStringLiteral("UPLOAD_RESPONSE_TIME_MSEC=") +
                                QString::number(upload.upTransferInfo.utiResponseTimeMsec.load()),
                            QStringLiteral("ERROR=") + aMessage};
    // The report hook is called only when the block was added.
    if (p_AddReportLogBlock(QLatin1String(ReportKindUpload), lines)) {
        CallUploadHook(UploadHooks().ReportLogChanged);
    }
}

void InstallUploadThreadHooks() {
    TUploadHooks& hooks = UploadHooks();
    hooks.StartUploadThread = [](const TUploadPtr& aUpload) -> TUploadThread* {
        auto* thread = new TUploadThread(aUpload);
        // OnTerminate calls p_UploadThreadTerminated; the captured pointer keeps the upload alive
        // as long as the thread holds the closure.
        thread->OnTerminate = [aUpload](TThreadEx*) { aUpload->p_UploadThreadTerminated(); };
        // Uploads beyond the room the system gives wait in their rows and
        // start as others end.
        thread->StartSoon(cUploadRunRoom);
        // p_StartUpload keeps this pointer as the run's thread and later passes it to the stop
        // hook.
        return thread;
    };
    hooks.StopUploadThread = [](TUploadThread* aThread) { aThread->RequestStop(); };
}
