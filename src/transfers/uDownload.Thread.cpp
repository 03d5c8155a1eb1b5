// The main download thread: one run of one download.
#include "uDownload.Thread.h"

#include "uAccounts.h"
#include "uCodePage.h"
#include "uDownload.Engine.Log.h"
#include "uDownload.FileExists.h"
#include "uDownload.Hooks.h"
#include "uDownload.ListSave.h"
#include "uDownload.LocalFile.h"
#include "uDownload.Parts.h"
#include "uDownload.Writer.h"
#include "uLargePageBuffer.h"
#include "uSettings.Folders.h"
#include "uSettings.Language.h"
#include "uSettings.Params.h"
#include "uShared.Format.h"
#include "uShared.HTTP.h"
#include "uShared.Links.h"
#include "uShared.System.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QStringDecoder>
#include <QUrl>

#include <cmath>
#include <optional>

namespace {

constexpr qint64 cFirstSegmentBytes = 102400;
constexpr qint64 cLeastAutoKB = 100;
constexpr qint64 cMostAutoKB = 51200;
constexpr qint64 cMultiPartFileBytes = 102400;
constexpr int cAutoSegmentSeconds = 60;
constexpr int cSizeAttempts = 6;
// A segment that cannot be written is tried this often before the run
// stops: a full disk does not heal by fetching the bytes again.
constexpr int cWriteAttempts = 3;
constexpr int cWriteRetryMs = 500;

std::atomic<int> gRunningEngines{0};

TSharedValue<TDownloadEngineClock>& EngineClock() {
    static TSharedValue<TDownloadEngineClock> clock;
    return clock;
}

qint64 SteadyMs() {
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

// A redirect to one of the service's "not found" pages.
bool IsNotFoundAddress(const QString& aAddress) {
    return aAddress.contains(QLatin1String("error404"), Qt::CaseInsensitive) ||
           aAddress.contains(QLatin1String("/nenalezeno/"), Qt::CaseInsensitive) ||
           aAddress.contains(QLatin1String("/smazano/"), Qt::CaseInsensitive);
}

// A redirect to the service's home page: the file was removed.
bool IsHomePageAddress(const QString& aAddress) {
    return aAddress.startsWith(QLatin1String("http://www."), Qt::CaseInsensitive) ||
           aAddress.startsWith(QLatin1String("https://www."), Qt::CaseInsensitive);
}

// "Segment size [n], bytes written" of the write lines.
QString WrittenSizesText(qint64 aSize) {
    return s_LangText(93) + QStringLiteral(": ") + s_LangText(95) + QStringLiteral(" [%1], ").arg(aSize) +
           s_LangText(96);
}

QString SizeText(qint64 aBytes) {
    return s_FormatSize(aBytes, 1000) + QStringLiteral("  (%1 B)").arg(aBytes);
}

} // namespace

// ---- free routines -----------------------------------------------------------------

void ResetDownloadVars(TDownloadClass& d) {
    for (auto* value : {&d.fvDownloadedSegmentRangeStart, &d.fvDownloadedSegmentSize, &d.fvFileLength,
                        &d.fvPreviousSegmentSize, &d.fvResumeStart, &d.fvRangeStart, &d.fvRangeEnd,
                        &d.fvSpeed, &d.fvTimeRemaining, &d.fvTotalSaved, &d.fvTotalTransferred}) {
        value->store(0);
    }
    for (auto& pos : d.fvBufferPos) {
        pos.store(0);
    }
    d.fvBufferProgress.store(0);
    d.fvBufferSize.store(0);
    d.fvRealProgress.store(0);
    for (auto* flag : {&d.fvFileBeingAccessed, &d.fvPaused, &d.fvPauseAllowed, &d.fvRARSegmentDone,
                       &d.fvRedirected, &d.fvStoppedDuringGetSize}) {
        flag->store(false);
    }
    d.fvDownloadAddress.Set({});
    d.fvRARPassword.Set({});
    d.fvSavePath.Set({});
    d.fvResumeRewrite.store(TFileExistsAction::feaOverwrite);
    // In UTC: no look at the local zone, whose lock the window and every
    // starting run would queue for.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    d.fvTimeBeforeFileDownload.Set(now);
    d.fvTimeForStatus.Set(now);
    d.TransferSpeedInfo.Clear();
}

QString DOWN_GetFileNameFromURL(const QString& aAddress) {
    QString document;
    QString base;
    s_SplitURL(aAddress, document, base);
    const QByteArray bytes = QByteArray::fromPercentEncoding(document.toUtf8());
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString name = utf8(bytes);
    if (!utf8.hasError() && !name.isEmpty()) {
        // The service writes a name's last dot as a dash.
        const qsizetype dash = name.lastIndexOf(QLatin1Char('-'));
        if (dash >= 0) {
            name[dash] = QLatin1Char('.');
        }
    } else {
        // Escapes of the single-byte code page, as older links have them.
        name = s_AnsiToText(bytes);
    }
    return name.isEmpty() ? QStringLiteral("unknown-file") : name;
}

quint32 AutoSegmentSize(qint64 aPreviousSegmentSize, qint64 aElapsedMs, int aRunningDownloads) {
    qint64 kb = cLeastAutoKB;
    if (aElapsedMs > 0) {
        const double perSecond = static_cast<double>(aPreviousSegmentSize) / 1024.0 / (aElapsedMs / 1000.0);
        kb = static_cast<qint64>(std::nearbyint(perSecond * cAutoSegmentSeconds));
    }
    if (kb < 1) {
        kb = cLeastAutoKB;
    }
    kb = std::min(kb, cMostAutoKB);
    const qint64 running = std::max(1, aRunningDownloads);
    if (kb * running > cMostAutoKB) {
        kb = cMostAutoKB / running;
    }
    return static_cast<quint32>(kb >= cLeastAutoKB ? kb * 1024 : cFirstSegmentBytes);
}

void SetDownloadEngineClock(TDownloadEngineClock aClock) {
    EngineClock().Set(std::move(aClock));
}

qint64 DownloadEngineNow() {
    const TDownloadEngineClock clock = EngineClock().Get();
    return clock ? clock() : SteadyMs();
}

int RunningDownloadEngines() {
    return gRunningEngines.load();
}

// ---- one run ------------------------------------------------------------------------

// The state and steps of one run.  Every step reads the download's record;
// nothing here outlives the run.
class TMainDownloadThread::TRun {
public:
    TRun(TMainDownloadThread& aThread) : T(aThread), D(*aThread.fvMyDownloadClass) {}
    // A segment write under way counts into this run: it ends first.
    ~TRun() {
        DropAhead();
        FWriter.Close();
    }

    void DownloadFile();
    void ReportErrors(const QString& aMessage);

private:
    enum class TEnd { Continue, Finished };

    void Log(const QString& aMsg, const QString& aValue, int aKind, bool aExpert) {
        D.p_AddToTerminal(aMsg, aValue, aKind, aExpert);
    }
    bool Stopping() const { return T.Terminated() || !D.fvWantDownload.load() || AppClosing.load(); }
    void SendFailure(const QString& aCode) {
        if (!FReported) {
            FReported = true;
            CallDownloadHook(DownloadHooks().AnalyticsError, QStringLiteral("Download failed-") + aCode);
        }
    }

    void HeaderLines();
    void CreateSizeClients();
    // The size query's clients hold descriptors (libcurl's wake-up pair)
    // while the parts fetch: they go once the size is known.
    void ReleaseSizeClients() {
        FAuthClient.reset();
        FPlainClient.reset();
    }
    void SizeQuery();
    void SizeAttempt();
    void ClassifyHop(int aStatus, const QString& aAddress, const IqdvHttpResponse& aResponse);
    bool SizeQueryFailed();
    void ChooseFileName();
    TEnd SettleExistingFile();
    bool MoveToUniqueName();
    TEnd StartPosition();
    bool IsOwnFile(const QString& aPath, const TLocalFileState& aState) const;
    bool OpenFile(const QString& aPath);
    bool TakeOwnFile();
    bool IsOpenedOwnFile(quint64 aDevice, quint64 aInode) const;
    bool ReopenOwnFile(bool aRetry);
    void OwnFileReplaced();
    bool SaveListBeforeBytes();
    struct TSegmentPlan;
    void SegmentLoop();
    qint64 SizeWithinFile(qint64 aRangeStart, qint64 aSize) const;
    TSegmentPlan PlanSegment(qint64 aRangeStart, qint64 aSize, int aNumber);
    std::unique_ptr<TSegmentFetch> MakeFetch(TSegmentPlan& aPlan);
    // The segment handed to the writer last: durable, its bytes still being
    // appended, appended and being synced, or not taken by the disk.
    enum class TPrevious { Durable, Writing, Syncing, Failed };
    TPrevious SettleIfWritten();
    TAheadStart FetchAhead(const TSegmentPlan& aCurrent, int aPart);
    void DropAhead();
    void StreamSegment(qint64 aRangeStart, qint64 aFilled);
    bool DropStreamedBytes(qint64 aRangeStart);
    void KeepFinishedBytes(const TSegmentPlan& aPlan, qint64 aFilled);
    bool WriteSegment(const TSegmentPlan& aPlan, int aSegmentNumber);
    struct TUnsynced;
    void CountDurableSegment(const TUnsynced& aSegment);
    bool SettleWrittenSegment();
    void ReleaseFileAndConnections();
    void RenewAddress();
    void EndOfRun();
    bool RecoveryWait(int aMinutes);

    TMainDownloadThread& T;
    TDownloadClass& D;
    TSettings* S = GetSettings();

    QString FLink;
    bool FResumedAtStart = false;
    bool FRecoveryWaited = false;
    bool FForbidden = false;
    bool FNotFound = false;
    bool FRemoved = false;
    bool FAbandoned = false;
    bool FUnexpectedSize = false;
    bool FWriteFailed = false;
    bool FListNotSavedLogged = false;
    bool FDescriptorWaitLogged = false;
    // The run has opened its file and named it in the list.
    bool FOwnFileTaken = false;
    bool FReported = false;
    int FFailures = 0;
    // The length the last size attempt found (0: none).
    qint64 FQueriedLength = 0;
    QString FDisposition;
    IqdvHTTPClientPtr FAuthClient;
    IqdvHTTPClientPtr FPlainClient;
    std::unique_ptr<TSavePathClaim> FClaim;
    TSegmentFileWriter FWriter;
    TLargePageBuffer FSegment;
    // The current segment's leading bytes already in the file, and whether
    // writing them during the fetch has been given up for this segment.
    qint64 FStreamed = 0;
    bool FStreamStopped = false;
    // Failed writes in a row; each is followed by a new fetch of its segment.
    int FWriteFailures = 0;
    // The segment before failed to be written: the fetch under way is of no
    // use any more (read by the parts).
    std::atomic<bool> FRefetch{false};
    // The bytes of the segment buffer that an earlier segment holds.
    TSegmentBufferGate FBufferGate;
    TPartWorkers FPartWorkers;
    // One segment's range and parts, and the generation of its fetch.
    struct TSegmentPlan {
        qint64 RangeStart = 0;
        qint64 Size = 0;
        int Parts = 1;
        quint64 Generation = 0;
        qint64 RangeEnd() const { return RangeStart + Size - 1; }
    };
    quint64 FGenerations = 0;
    // The number of the next segment to be written, for the log.
    int FSegmentNumber = 0;
    // The fetch of the next segment, started part by part as the current
    // segment's parts end (fixed segment size only), so that no connection
    // waits for the slowest part of a segment.  It writes only the buffer
    // bytes that the current segment has put into the file.
    std::unique_ptr<TSegmentFetch> FAhead;
    TSegmentPlan FAheadPlan;
    // The current segment's parts that have received their ranges.
    std::array<bool, cMaxDownloadParts> FPartsDone{};
    // Whether the gate holds the current segment's bytes for FAhead.
    bool FAheadHold = false;
    // The segment handed to the writer last while its write and sync run
    // beside the next fetch.
    struct TUnsynced {
        qint64 Offset = 0;
        qint64 Size = 0;
        int Number = 0;
    };
    std::optional<TUnsynced> FUnsynced;
    std::atomic<qint64> FUnsyncedBytes{0};
};

void TMainDownloadThread::TRun::DownloadFile() {
    FResumedAtStart = D.fvExitDownloadProgress.load() != tExitDownloadProgress::edpInactive;
    D.fvExitDownloadProgress.store(tExitDownloadProgress::edpInactive);
    HeaderLines();

    MakeLocalFolder(S->Folders()->DefaultSaveDir());
    FLink = D.fvURL.Get().replace(QLatin1String("/live/"), QLatin1String("/"));
    D.fvDownloadAddress.Set(FLink);

    if (S->BufferAuto()) {
        D.fvBufferSize.store(cFirstSegmentBytes);
        Log(s_LangText(75), s_LangText(76), 20, true);
    } else {
        D.fvBufferSize.store(S->BufferSize());
        Log(s_LangText(75), s_LangText(77), 20, true);
    }

    CreateSizeClients();
    SizeQuery();
    ReleaseSizeClients();
    if (AppClosing.load()) {
        return;
    }
    if (SizeQueryFailed()) {
        return;
    }
    ChooseFileName();
    if (SettleExistingFile() == TEnd::Finished || StartPosition() == TEnd::Finished) {
        return;
    }
    if (TakeOwnFile()) {
        Log(s_LangText(D.fvDownloadAuto.load() ? 85 : 29), {}, 32, false);
        D.TransferSpeedInfo.Restart(D.fvTotalTransferred.load());
        SegmentLoop();
    }
    if (AppClosing.load()) {
        return;
    }
    EndOfRun();
    D.fvPauseAllowed.store(false);
}

void TMainDownloadThread::TRun::HeaderLines() {
    Log(s_LangText(D.fvDownloadAuto.load() ? 85 : 29), {}, 20, false);
    const TProxy proxy = S->PROXY();
    if (!proxy.Server.trimmed().isEmpty()) {
        Log(QStringLiteral("Proxy"), proxy.Server + QStringLiteral(":") + QString::number(proxy.Port), 31,
            false);
    }
    Log(s_LangText(28), QLocale().toString(LocalNowAtOffset().date(), QLocale::ShortFormat), 20, true);
    Log(QStringLiteral("IP"), s_GetIP(false), 20, true);
    Log(s_LangText(233), D.fnAccountDisplayValue(false), 20, true);
    Log(s_LangText(78), QString::number(S->downHTTP_Timeout()) + QStringLiteral(" ms"), 20, true);
    Log(s_LangText(249), QString::number(S->downHTTPBuffer()) + QStringLiteral(" B"), 20, true);
    Log(s_LangText(79), QString::number(S->SegmentAttempts()), 20, true);
}

void TMainDownloadThread::TRun::CreateSizeClients() {
    FAuthClient = CreateDefaultHTTPClient();
    FPlainClient = CreateDefaultHTTPClient();
    if (!FAuthClient || !FPlainClient) {
        throw Exception(QStringLiteral("no HTTP client"));
    }
    // The account's password goes only to a service host over https; every
    // hop elsewhere is asked by a client without it.
    const QUrl link(FLink);
    if (link.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 && s_IsServiceURL(FLink)) {
        const QString login = D.fvAccount.Get();
        FAuthClient->SetBasicAuthentication(login, GetAccounts()->p_GetUserPassword(login),
                                            QStringLiteral("utf-8"));
    }
    // A server that trickles its answer (a header line now and then) must
    // not hold the query for ever: the parts' low-speed rule holds here too.
    for (const auto& client : {FAuthClient, FPlainClient}) {
        client->SetHandleRedirects(false);
        client->SetLowSpeedLimit(qdvHTTP::DownloadLowSpeedBytesPerSecond, qdvHTTP::DownloadLowSpeedWindowMs);
    }
}

void TMainDownloadThread::TRun::SizeQuery() {
    int attempts = 0;
    FAbandoned = false;
    while (!T.Terminated() && !FForbidden && !FNotFound && !FRemoved && !FAbandoned &&
           D.fvFileLength.load() < 1 && D.fvWantDownload.load()) {
        D.fvFileLength.store(0);
        SizeAttempt();
        D.fvFileLength.store(FQueriedLength);
        if (AppClosing.load()) {
            return;
        }
        if (++attempts >= cSizeAttempts) {
            FAbandoned = true;
        }
        const TDownErrorRecovery recovery = S->DownErrorRecovery();
        if (FAbandoned && !T.Terminated() && D.fvFileLength.load() < 1 && D.fvWantDownload.load() &&
            recovery.Active && recovery.RetryTimeLimit > 0) {
            Log(s_LangText(116), {}, 50, false);
            Log(FormatLogPattern(s_LangText(503), {recovery.RetryTimeLimit}), {}, 20, false);
            FRecoveryWaited = true;
            if (RecoveryWait(recovery.RetryTimeLimit)) {
                attempts = 0;
                FAbandoned = false;
            }
        }
    }
}

// One attempt, always from the link: its redirects are followed here, hop
// by hop, so that each target is judged before it is asked and the
// credentials go to the link alone.
void TMainDownloadThread::TRun::SizeAttempt() {
    FQueriedLength = 0;
    D.fvRedirected.store(false);
    QString hop = FLink;
    hop.replace(QLatin1Char(' '), QLatin1String("%20"));
    const QString link = hop;
    D.fvDownloadAddress.Set(hop);
    for (int redirects = 0;; ++redirects) {
        const QUrl hopUrl(hop);
        // Only the link itself is asked with the account's credentials.
        const IqdvHTTPClientPtr client = redirects == 0 ? FAuthClient : FPlainClient;
        Log(s_LangText(80) + QStringLiteral(" \"%1\"").arg(s_URLWithoutQuery(hop)), {}, 30, true);
        const IqdvHttpRequestPtr request = client->Request();
        request->SetUserAgent(S->ProgramParams()->UserAgent());
        request->SetContentType(QStringLiteral("text/html"));
        T.SetSizeClient(client);
        bool failed = false;
        try {
            client->Head(hop);
        } catch (const std::exception&) {
            failed = true;
        }
        T.SetSizeClient(nullptr);
        const IqdvHttpResponsePtr response = client->Response();
        const int status = failed ? 0 : response->ResponseCode();
        if (failed) {
            Log(s_LangText(82) + QStringLiteral(": "), client->ResponseText(), 51, true);
            return;
        }
        EngineDebug(QStringLiteral("HEAD \"%s\", Response Code: %d"), {s_URLWithoutQuery(hop), status});
        D.p_CheckRedirect(*client);
        if (hop != link) {
            D.fvRedirected.store(true);
            D.fvDownloadAddress.Set(hop);
        }
        if (qdvHTTP::IsRedirectStatus(status)) {
            const TqdvRedirectStep step = qdvHTTP::RedirectStep(
                hopUrl, "HEAD", status, response->HeaderValue(QStringLiteral("Location")).toUtf8());
            const QString target = step.Target.toString(QUrl::FullyEncoded);
            if (target.isEmpty() || redirects >= qdvHTTP::RedirectLimit) {
                return;
            }
            if (IsNotFoundAddress(target)) {
                FNotFound = true;
                return;
            }
            if ((status == 301 || status == 302) && IsHomePageAddress(target)) {
                FRemoved = true;
                return;
            }
            hop = target;
            continue;
        }
        ClassifyHop(status, hop, *response);
        if (status == 200 && FQueriedLength >= 1) {
            FDisposition = client->ResponseContentDisposition();
        }
        return;
    }
}

// The last answer of an attempt.  Only a 200 tells the file's size.
void TMainDownloadThread::TRun::ClassifyHop(int aStatus, const QString& aAddress,
                                            const IqdvHttpResponse& aResponse) {
    if (aStatus == 403) {
        FForbidden = true;
    } else if (aStatus == 404 || IsNotFoundAddress(aAddress)) {
        FNotFound = true;
    } else if (aStatus == 410) {
        FRemoved = true;
    } else if (aStatus == 200) {
        qint64 length = 0;
        if (s_TryStrToInt64(aResponse.HeaderValue(QStringLiteral("Content-Length")), length) && length >= 0) {
            FQueriedLength = length;
            Log(s_LangText(81) + QStringLiteral(": "), SizeText(length), 30, true);
        }
        if (FQueriedLength < 1 && !D.fvRedirected.load() && !aAddress.isEmpty()) {
            FRemoved = true;
        }
    }
}

bool TMainDownloadThread::TRun::SizeQueryFailed() {
    if (!T.Terminated() && D.fvFileLength.load() >= 1 && D.fvWantDownload.load()) {
        return false;
    }
    D.fvStoppedDuringGetSize.store(true);
    if (D.fvWantDownload.load() && !T.Terminated()) {
        QString code;
        const auto reason = [&](bool set, int text, const char* part) {
            if (set) {
                Log(s_LangText(text), {}, 50, false);
                code += QLatin1String(part);
            }
        };
        reason(FForbidden, 558, "Gs558");
        reason(FNotFound, 238, "Gs238");
        reason(FRemoved, 141, "Gs141");
        if (FAbandoned) {
            Log(s_LangText(116), {}, 50, false);
            Log(s_LangText(334), {}, 50, false);
            Log(s_LangText(383), {}, 50, false);
            code += QLatin1String("Gs116");
        }
        SendFailure(code.isEmpty() ? QStringLiteral("Gs???") : code);
    } else {
        Log(s_LangText(112), {}, 30, false);
    }
    return true;
}

void TMainDownloadThread::TRun::ChooseFileName() {
    QString name = FileNameFromContentDisposition(FDisposition);
    if (name.isEmpty()) {
        name = DOWN_GetFileNameFromURL(D.fvDownloadAddress.Get());
    }
    name = s_SanitizeFileName(s_ReplaceInvalidFileNameChars(name));
    const QString folder = S->Folders()->DefaultSaveDir();
    QString path = s_SafeFilePath(folder, name);
    // A file this record made keeps its place, also under a name the user
    // chose instead ("change name") or outside today's save folder; any
    // other file at that place is left alone.
    const QString own = D.fvOwnFilePath.Get();
    if (!own.isEmpty() && IsOwnFile(own, LocalFileState(own))) {
        path = own;
        name = LocalFileName(own);
    }
    D.fvFileName.Set(name);
    Log(s_LangText(120) + QStringLiteral(": ") + name, {}, 30, false);
    D.fvSavePath.Set(path);
}

// A free name beside the taken one, reserved on the disk and claimed for
// this run; false when none can be made.
bool TMainDownloadThread::TRun::MoveToUniqueName() {
    const QString taken = D.fvSavePath.Get();
    try {
        // A name another run has claimed but not written yet is free on the
        // disk: the next one is taken then.
        for (int i = 0; i < 100; ++i) {
            const QString path = s_GetUniqueFileName(taken, true);
            FClaim = TSavePathClaim::Claim(path);
            if (FClaim) {
                D.fvSavePath.Set(path);
                D.fvFileName.Set(LocalFileName(path));
                return true;
            }
        }
        Log(s_LangText(56), {}, 50, false);
    } catch (const std::exception& e) {
        Log(s_LangText(56), EngineMessage(e), 50, false);
    }
    return false;
}

TMainDownloadThread::TRun::TEnd TMainDownloadThread::TRun::SettleExistingFile() {
    const QString path = D.fvSavePath.Get();
    const TLocalFileState state = LocalFileState(path);
    FClaim = TSavePathClaim::Claim(path);
    const bool exists = state.Exists;
    if (!exists && FClaim) {
        return TEnd::Continue;
    }
    if (exists) {
        Log(s_LangText(50), {}, 10, false);
    }
    const bool resumable = FClaim && IsOwnFile(path, state);
    TFileExistsAction action;
    if (!FClaim) {
        action = TFileExistsAction::feaChangeName; // another download writes there
    } else if (FRecoveryWaited || FResumedAtStart || D.fvDownloadAuto.load()) {
        action = resumable ? TFileExistsAction::feaResume : TFileExistsAction::feaChangeName;
    } else {
        action = AskFileExists(T.fvMyDownloadClass, [this] { return Stopping(); });
        if (action == TFileExistsAction::feaResume && !resumable) {
            action = TFileExistsAction::feaChangeName;
        }
    }
    D.fvResumeRewrite.store(action);
    switch (action) {
    case TFileExistsAction::feaCancel:
        Log(s_LangText(57), {}, 40, false);
        return TEnd::Finished;
    case TFileExistsAction::feaResume:
        Log(s_LangText(51), {}, 10, false);
        return TEnd::Continue;
    case TFileExistsAction::feaOverwrite:
        Log(s_LangText(52), {}, 10, false);
        if (!RemoveLocalFile(path)) {
            Log(s_LangText(53), s_LangText(54), 10, true);
            Log(s_LangText(56), {}, 50, false);
            return TEnd::Finished;
        }
        Log(s_LangText(53), s_LangText(55), 10, true);
        break;
    case TFileExistsAction::feaChangeName:
        // The answer of the question may have chosen and reserved a name already.
        FClaim.reset();
        if (D.fvSavePath.Get() != path) {
            FClaim = TSavePathClaim::Claim(D.fvSavePath.Get());
        }
        if (!FClaim && !MoveToUniqueName()) {
            return TEnd::Finished;
        }
        Log(s_LangText(591) + QStringLiteral(" ") + D.fvFileName.Get(), {}, 10, true);
        break;
    }
    D.fvStatus.store(TDownloadStatus::dsNew);
    D.fvTimeForStatus.Set(QDateTime::currentDateTimeUtc());
    return TEnd::Continue;
}

TMainDownloadThread::TRun::TEnd TMainDownloadThread::TRun::StartPosition() {
    const QString path = D.fvSavePath.Get();
    if (D.fvResumeRewrite.load() == TFileExistsAction::feaResume) {
        const qint64 size = LocalFileSize(path);
        D.fvResumeStart.store(size);
        D.fvRangeStart.store(size);
        D.fvTotalSaved.store(size);
        D.fvTotalTransferred.store(size);
        Log(s_LangText(83) + QStringLiteral(": ") + QString::number(size), {}, 30, true);
        if (size == D.fvFileLength.load()) {
            Log(s_LangText(84), {}, 52, false);
            D.fvStatus.store(TDownloadStatus::dsFull);
            D.fvTimeForStatus.Set(QDateTime::currentDateTimeUtc());
            return TEnd::Finished;
        }
    } else {
        D.fvRangeStart.store(0);
    }
    return TEnd::Continue;
}

// Bytes are resumed only into the file this record made, for a file of
// this length, and never from a file longer than the remote one: a regular
// file at the record's own path holding at least the bytes it made durable
// that is the same file (device and inode), or holds the same last durable
// bytes (a remount or a restore gives a file another device or inode), or
// is the empty file a run named in the list before making it.
bool TMainDownloadThread::TRun::IsOwnFile(const QString& aPath, const TLocalFileState& aState) const {
    const TDownloadClass::TOwnFileIdentity own = D.fvOwnFileIdentity.Get();
    const qint64 length = D.fvFileLength.load();
    if (!aState.Regular || aPath != D.fvOwnFilePath.Get() || D.fvOwnFileLength.load() != length ||
        aState.Size < own.DurableSize || aState.Size > length) {
        return false;
    }
    if (own.Inode == 0) {
        return aState.Size == 0;
    }
    if (aState.Inode == own.Inode && aState.Device == own.Device) {
        return true;
    }
    return !own.TailDigest.isEmpty() && LocalFileTailDigest(aPath, own.DurableSize) == own.TailDigest;
}

// Opens (or makes) the run's file, trying a few times; false when it
// cannot be opened: the run ends as after a failed write.
bool TMainDownloadThread::TRun::OpenFile(const QString& aPath) {
    for (int attempt = 1; !FWriter.IsOpen(); ++attempt) {
        D.fvFileBeingAccessed.store(true);
        const bool opened = FWriter.Open(aPath);
        D.fvFileBeingAccessed.store(false);
        if (opened) {
            break;
        }
        if (FWriter.OpenWantedDescriptor()) {
            // No failure of the disk: waited for, as long as it takes, and
            // logged once.
            if (!FDescriptorWaitLogged) {
                FDescriptorWaitLogged = true;
                Log(s_LangText(99), FWriter.ErrorText(), 56, true);
            }
            if (!T.SleepUnlessTerminated(cWriteRetryMs) || Stopping()) {
                FWriteFailed = true;
                return false;
            }
            --attempt;
            continue;
        }
        Log(s_LangText(99), s_LangText(54) + QStringLiteral(" (") + FWriter.ErrorText() + QStringLiteral(")"),
            56, true);
        Log(s_LangText(91), {}, 30, false);
        D.fvDownloadErrors->at(0).Update([&](QStringList& lines) { lines.append(FWriter.ErrorText()); });
        if (attempt == cWriteAttempts || !T.SleepUnlessTerminated(cWriteRetryMs) || Stopping()) {
            FWriteFailed = true;
            return false;
        }
    }
    return true;
}

// From here on the file is this record's: it is opened (made when new),
// and the list that names it, its identity and the remote length is on
// the disk before the first byte goes into it, so a run killed at any
// moment after is resumed into this file.  A file about to be made is named
// in the list first: a run killed between making it and the next save finds
// it empty under its own name.  False when the run cannot go on.
bool TMainDownloadThread::TRun::TakeOwnFile() {
    const QString path = D.fvSavePath.Get();
    if (!LocalFileState(path).Exists) {
        D.fvOwnFilePath.Set(path);
        D.fvOwnFileLength.store(D.fvFileLength.load());
        D.fvOwnFileIdentity.Set({});
        if (!SaveListBeforeBytes()) {
            return false;
        }
    }
    if (!OpenFile(path)) {
        return false;
    }
    const TSegmentFileWriter::TIdentity identity = FWriter.Identity();
    D.fvOwnFilePath.Set(path);
    D.fvOwnFileLength.store(D.fvFileLength.load());
    const qint64 durable = D.fvRangeStart.load();
    D.fvOwnFileIdentity.Set({identity.Device, identity.Inode, durable, FWriter.TailDigest(durable)});
    if (!SaveListBeforeBytes()) {
        FWriter.Close();
        return false;
    }
    FOwnFileTaken = true;
    return true;
}

// Whether the file of that device and inode is the one this run took.
bool TMainDownloadThread::TRun::IsOpenedOwnFile(quint64 aDevice, quint64 aInode) const {
    const TDownloadClass::TOwnFileIdentity own = D.fvOwnFileIdentity.Get();
    return own.Inode != 0 && aDevice == own.Device && aInode == own.Inode;
}

// The run's file, opened again after a pause or a failed write, only while
// its path still names the file this run took: a file the user put there
// after moving the run's away is left alone, and the run ends.  aRetry: a
// failed open is tried again a few times (OpenFile).
bool TMainDownloadThread::TRun::ReopenOwnFile(bool aRetry) {
    if (FWriter.IsOpen()) {
        return true;
    }
    const QString path = D.fvSavePath.Get();
    const TLocalFileState state = LocalFileState(path);
    if (!state.Regular || !IsOpenedOwnFile(state.Device, state.Inode)) {
        OwnFileReplaced();
        return false;
    }
    if (aRetry ? !OpenFile(path) : !FWriter.Open(path)) {
        return false;
    }
    const TSegmentFileWriter::TIdentity opened = FWriter.Identity();
    if (!IsOpenedOwnFile(opened.Device, opened.Inode)) {
        FWriter.Close();
        OwnFileReplaced();
        return false;
    }
    return true;
}

void TMainDownloadThread::TRun::OwnFileReplaced() {
    if (!FUnexpectedSize) {
        FUnexpectedSize = true;
        Log(GetLanguageManager()->GetTranslatedText2(QStringLiteral("ownfilereplaced")), D.fvSavePath.Get(),
            50, false);
    }
}

// Waits until the list holds the record as it is now.  A list that cannot
// be saved (a read-only or full settings folder) does not stop the run: it
// only costs the resume should the program be killed, which the log says
// once.  False only when the run is being stopped.
bool TMainDownloadThread::TRun::SaveListBeforeBytes() {
    if (SaveDownloadListDurably([this] { return T.Terminated() || !D.fvWantDownload.load(); })) {
        return true;
    }
    if (Stopping()) {
        return false;
    }
    if (!FListNotSavedLogged) {
        FListNotSavedLogged = true;
        Log(GetLanguageManager()->GetTranslatedText2(QStringLiteral("listnotsaved")), {}, 50, false);
    }
    return true;
}

void TMainDownloadThread::TRun::SegmentLoop() {
    const qint64 fileLength = D.fvFileLength.load();
    const int attempts = S->SegmentAttempts();
    bool firstSegment = true;
    qint64 lastSegmentMs = 0;
    do {
        FUnexpectedSize = false;
        const qint64 rangeStart = D.fvRangeStart.load();
        TSegmentPlan plan;
        std::unique_ptr<TSegmentFetch> fetch;
        if (FAhead && FAheadPlan.RangeStart == rangeStart) {
            fetch = std::move(FAhead);
            plan = FAheadPlan;
            D.fvBufferSize.store(static_cast<quint32>(plan.Size));
        } else {
            DropAhead();
            if (!S->BufferAuto()) {
                D.fvBufferSize.store(S->BufferSize());
            } else if (!firstSegment) {
                D.fvBufferSize.store(
                    AutoSegmentSize(D.fvPreviousSegmentSize.load(), lastSegmentMs, RunningDownloadEngines()));
            }
            const qint64 size = SizeWithinFile(rangeStart, D.fvBufferSize.load());
            D.fvBufferSize.store(static_cast<quint32>(size));
            plan = PlanSegment(rangeStart, size, FSegmentNumber);
        }
        firstSegment = false;
        D.fvRangeEnd.store(plan.RangeEnd());
        D.fvMultipleDownloads.store(static_cast<qint8>(plan.Parts));
        D.fvPauseAllowed.store(true);
        D.fvTSegmentBegin.Set(LocalNowAtOffset().time());
        for (auto& pos : D.fvBufferPos) {
            pos.store(0);
        }
        D.fvBufferProgress.store(0);

        if (!fetch) {
            // The last segment's write may still hold some of the buffer
            // (the parts wait for those bytes); a larger buffer replaces it
            // only once that write has ended.
            if (FSegment.Capacity() < static_cast<size_t>(plan.Size) && !SettleWrittenSegment()) {
                continue;
            }
            FSegment.Reserve(static_cast<size_t>(plan.Size));
            fetch = MakeFetch(plan);
        }
        FStreamed = 0;
        FStreamStopped = false;
        FRefetch.store(false);
        FPartsDone.fill(false);
        QElapsedTimer timer;
        timer.start();
        const bool ok = fetch->Run();
        // A fetch that a failed write of the segment before made useless is no failure.
        const bool useless = FRefetch.load();
        if (!ok) {
            // Its parts and the fetch ahead have ended: the buffer holds what arrived.
            DropAhead();
            KeepFinishedBytes(plan, fetch->FilledBytes());
        }
        if (AppClosing.load()) {
            DropAhead();
            return;
        }
        const bool paused = D.fvPaused.load();
        if (!ok && !paused && !useless && fetch->EndedShort() && D.fvWantDownload.load()) {
            Log(s_LangText(90) + QStringLiteral(". ") + s_LangText(54) + QStringLiteral(" (") +
                    s_LangText(300) + QStringLiteral(")"),
                {}, 54, false);
        }
        if (!ok && !paused && !useless) {
            ++FFailures;
            if (D.fvWantDownload.load()) {
                Log(s_LangText(54) + QStringLiteral(": "),
                    QStringLiteral("#%1/%2").arg(FFailures).arg(attempts), 53, false);
                Log(s_LangText(91), {}, 30, false);
            }
        }
        lastSegmentMs = ok ? timer.elapsed() : 0;
        D.fvTSegmentEnd.Set(ok ? LocalNowAtOffset().time() : D.fvTSegmentBegin.Get());
        if (ok) {
            FFailures = 0;
            if (WriteSegment(plan, FSegmentNumber)) {
                ++FSegmentNumber;
            } else {
                DropAhead();
            }
            D.fvRARSegmentDone.store(true);
        }
        for (auto& pos : D.fvBufferPos) {
            pos.store(0);
        }
        UpdateTransferred(D, &FUnsyncedBytes);
        D.fvDownloadedSegmentSize.store(ok ? plan.Size : 0);
        D.fvPreviousSegmentSize.store(ok ? plan.Size : 0);

        if (D.fvPaused.load()) {
            // Held with what was written durable, the file closed and no connection open.
            DropAhead();
            SettleWrittenSegment();
            ReleaseFileAndConnections();
            Log(s_LangText(280), {}, 50, false);
            D.TransferSpeedInfo.Clear();
            D.p_HoldWhilePaused([this] { return T.Terminated() || AppClosing.load(); });
            D.fvPreviousSegmentSize.store(0);
            D.TransferSpeedInfo.Restart(D.fvTotalTransferred.load());
            if (D.fvWantDownload.load()) {
                Log(s_LangText(281), {}, 50, false);
            }
        }

        const TDownErrorRecovery recovery = S->DownErrorRecovery();
        if (!T.Terminated() && !FUnexpectedSize && !FWriteFailed && FFailures >= attempts &&
            D.fvWantDownload.load() && recovery.Active && recovery.RetryTimeLimit > 0) {
            Log(s_LangText(111) + QStringLiteral(" (%1)").arg(attempts), {}, 41, false);
            Log(FormatLogPattern(s_LangText(503), {recovery.RetryTimeLimit}), {}, 20, false);
            SettleWrittenSegment();
            ReleaseFileAndConnections();
            if (RecoveryWait(recovery.RetryTimeLimit)) {
                FFailures = 0;
                FRecoveryWaited = true;
            }
        }
        // The node refused its address (an expired token): the link gives a new one.
        if (!ok && fetch->AddressRefused() && !Stopping() && !D.fvPaused.load()) {
            RenewAddress();
        }
        // The run ends once the last segment is durable; one the disk did not
        // take is fetched again.
        if (D.fvRangeStart.load() >= fileLength && SettleWrittenSegment()) {
            break;
        }
    } while (FFailures < attempts && !Stopping() && !FUnexpectedSize && !FWriteFailed);
    DropAhead();
    SettleWrittenSegment();
    ReleaseFileAndConnections();
}

// A segment of aSize bytes at aRangeStart, shortened to the file's end.
qint64 TMainDownloadThread::TRun::SizeWithinFile(qint64 aRangeStart, qint64 aSize) const {
    return std::min(aSize, D.fvFileLength.load() - aRangeStart);
}

// The range and parts of the segment at aRangeStart, logged.
TMainDownloadThread::TRun::TSegmentPlan TMainDownloadThread::TRun::PlanSegment(qint64 aRangeStart,
                                                                               qint64 aSize, int aNumber) {
    TSegmentPlan plan{aRangeStart, aSize, 1, 0};
    if (D.fvFileLength.load() >= cMultiPartFileBytes) {
        plan.Parts = S->MultiplyDownloads();
    } else {
        Log(s_LangText(373), {}, 20, true);
    }
    // Parts beyond those the runs' room has for now are left out.
    plan.Parts = FPartWorkers.Admit(PartsForSegment(aSize, plan.Parts));
    Log(s_LangText(88) +
            QStringLiteral(" #%1: %2 - %3: [%4] - ")
                .arg(aNumber)
                .arg(plan.RangeStart)
                .arg(plan.RangeEnd())
                .arg(plan.Size) +
            s_LangText(60) + QStringLiteral(": %1").arg(plan.Parts),
        {}, 31, true);
    return plan;
}

// A fetch of the planned segment, which gets its generation.
std::unique_ptr<TSegmentFetch> TMainDownloadThread::TRun::MakeFetch(TSegmentPlan& aPlan) {
    aPlan.Generation = ++FGenerations;
    const TSegmentPlan plan = aPlan;
    return std::make_unique<TSegmentFetch>(TSegmentFetch::TSetup{
        T.fvMyDownloadClass, D.fvDownloadAddress.Get(), S->ProgramParams()->UserAgent(),
        D.fvFileLength.load(), plan.RangeStart, plan.RangeEnd(), plan.Parts, FSegment.Data(),
        [this] { return T.Terminated() || D.fvPaused.load() || !D.fvWantDownload.load() || FRefetch.load(); },
        &FPartWorkers, &FUnsyncedBytes,
        [this, plan](qint64 aFilled) { StreamSegment(plan.RangeStart, aFilled); }, &FBufferGate,
        plan.Generation, [this, plan](int aPart) { return FetchAhead(plan, aPart); },
        [this, plan](int aPart) {
            return FAhead && FAheadPlan.RangeStart == plan.RangeEnd() + 1 && FAhead->PartBusy(aPart);
        }});
}

// Part aPart of the current segment has its range: its connection goes on
// with the same part of the next segment.  The next segment's parts write
// only the buffer bytes that the current segment has put into the file.
// While the segment before is still being put into the file, the part is
// asked again a moment later.
TAheadStart TMainDownloadThread::TRun::FetchAhead(const TSegmentPlan& aCurrent, int aPart) {
    FPartsDone[aPart] = true;
    if (!FAhead) {
        const qint64 fileLength = D.fvFileLength.load();
        const qint64 next = aCurrent.RangeEnd() + 1;
        // An automatic size depends on how long this segment takes; after a
        // failed write this segment is of no use.
        if (S->BufferAuto() || next >= fileLength || FWriteFailed || FRefetch.load()) {
            return TAheadStart::None;
        }
        const qint64 size = SizeWithinFile(next, S->BufferSize());
        // The gate holds one segment's bytes at a time: the segment before
        // must be in the file first (its sync may lag behind).
        const TPrevious previous = SettleIfWritten();
        if (previous == TPrevious::Writing) {
            return TAheadStart::Later;
        }
        if (static_cast<size_t>(size) > FSegment.Capacity() || previous == TPrevious::Failed) {
            return TAheadStart::None;
        }
        FBufferGate.Hold(FStreamed, aCurrent.Size, aCurrent.Generation);
        FAheadHold = true;
        FAheadPlan = PlanSegment(next, size, FSegmentNumber + 1);
        FAhead = MakeFetch(FAheadPlan);
        for (int i = 0; i < cMaxDownloadParts; ++i) {
            if (FPartsDone[i]) {
                FAhead->StartPart(i);
            }
        }
        return TAheadStart::Started;
    }
    FAhead->StartPart(aPart);
    return TAheadStart::Started;
}

// The fetch ahead is of no use (the current segment failed, was paused or
// could not be written): its parts are aborted, and the buffer bytes it
// waited for are free again.
void TMainDownloadThread::TRun::DropAhead() {
    if (FAhead) {
        FAhead->Cancel();
        FAhead.reset();
    }
    if (FAheadHold) {
        FAheadHold = false;
        FBufferGate.ReleaseAll();
    }
}

// Writes the segment's leading bytes that have arrived while the rest is
// still being fetched, so that little is left to write once the fetch has
// ended.  Whatever goes wrong here is left to WriteSegment, which writes
// what was not written here and reports its own failures.
void TMainDownloadThread::TRun::StreamSegment(qint64 aRangeStart, qint64 aFilled) {
    if (FStreamStopped || FWriteFailed || aFilled <= FStreamed) {
        return;
    }
    // The file must hold the segment before first (its sync may still run).
    switch (SettleIfWritten()) {
    case TPrevious::Writing:
        return;
    case TPrevious::Failed:
        FStreamStopped = true;
        return;
    case TPrevious::Durable:
    case TPrevious::Syncing: // its sync lags behind; a failure cuts these bytes too
        break;
    }
    if (!ReopenOwnFile(false)) {
        FStreamStopped = true;
        return;
    }
    D.fvFileBeingAccessed.store(true);
    const TSegmentFileWriter::TResult result =
        FWriter.Append(aRangeStart + FStreamed, FSegment.Data() + FStreamed, aFilled - FStreamed);
    D.fvFileBeingAccessed.store(false);
    if (result == TSegmentFileWriter::TResult::Written) {
        FStreamed = aFilled;
        if (FAheadHold) {
            FBufferGate.Release(FStreamed);
        }
        return;
    }
    FStreamStopped = true;
    // The failed write took back its own bytes.  The ones before stay when
    // the fetch ahead may have used their buffer space already.
    if (result == TSegmentFileWriter::TResult::WriteFailed && !FAheadHold) {
        DropStreamedBytes(aRangeStart);
    }
}

// Cuts the file back to the start of a segment that will not be completed
// (or written again from its start): none of its bytes stays in the file.
// False when the file could not be cut: the run ends as after a failed write.
bool TMainDownloadThread::TRun::DropStreamedBytes(qint64 aRangeStart) {
    if (FStreamed == 0) {
        return true;
    }
    FStreamed = 0;
    D.fvFileBeingAccessed.store(true);
    const bool cut = FWriter.CutBack(aRangeStart);
    D.fvFileBeingAccessed.store(false);
    if (cut) {
        return true;
    }
    Log(s_LangText(302), FWriter.ErrorText(), 55, true);
    D.fvDownloadErrors->at(0).Update([&](QStringList& lines) { lines.append(FWriter.ErrorText()); });
    FWriter.Close();
    FWriteFailed = true;
    return false;
}

// Keeps the leading bytes of a segment that will not be completed (paused,
// stopped, failed): those already in the file and the ones after them in the
// buffer with nothing missing before them.  They count as saved once they
// are durable, and the next fetch starts where they end.  What cannot be
// kept so is cut back out of the file.
void TMainDownloadThread::TRun::KeepFinishedBytes(const TSegmentPlan& aPlan, qint64 aFilled) {
    const qint64 start = aPlan.RangeStart;
    // The segment before must be durable first, and the file must still
    // end where this segment's streamed bytes end.
    if (aFilled <= 0 || FWriteFailed || !SettleWrittenSegment() || D.fvRangeStart.load() != start) {
        DropStreamedBytes(start);
        return;
    }
    D.fvFileBeingAccessed.store(true);
    using TResult = TSegmentFileWriter::TResult;
    TResult result = TResult::OpenFailed;
    if (ReopenOwnFile(false)) {
        result = FWriter.Size() == start + FStreamed ? TResult::Written : TResult::SizeMismatch;
    }
    if (result == TResult::Written && aFilled > FStreamed) {
        result = FWriter.Append(start + FStreamed, FSegment.Data() + FStreamed, aFilled - FStreamed);
    }
    if (result == TResult::Written) {
        result = FWriter.Sync(start);
    }
    D.fvFileBeingAccessed.store(false);
    if (result != TResult::Written) {
        if (result != TResult::SizeMismatch && !AppClosing.load()) {
            Log(s_LangText(302), FWriter.ErrorText(), 55, true);
        }
        DropStreamedBytes(start);
        return;
    }
    FStreamed = 0;
    D.fvRangeStart.store(start + aFilled);
    D.p_NoteDurableSize(start + aFilled, FWriter.TailDigest(start + aFilled));
    D.fvTotalSaved.fetch_add(aFilled);
    D.fvRARSegmentDone.store(true);
    if (!AppClosing.load()) {
        Log(WrittenSizesText(aPlan.Size) + QStringLiteral(" [%1]").arg(aFilled), s_LangText(55), 12, true);
    }
}

// Hands the segment to the file writer, which appends what the fetch did not
// write already and makes it durable while the next segment is fetched;
// true when it was handed over.  It counts as saved once that has ended
// well (SettleWrittenSegment).
bool TMainDownloadThread::TRun::WriteSegment(const TSegmentPlan& aPlan, int aSegmentNumber) {
    if (FWriteFailed || !SettleWrittenSegment() || D.fvRangeStart.load() != aPlan.RangeStart) {
        return false; // the file ends before this segment now
    }
    const QString path = D.fvSavePath.Get();
    if (!ReopenOwnFile(true)) {
        return false;
    }
    const qint64 fileSize = FWriter.Size();
    if (fileSize != aPlan.RangeStart + FStreamed) {
        FWriter.Close();
        FUnexpectedSize = true;
        Log(s_LangText(100), {}, 50, false);
        Log(s_LangText(101), {}, 50, false);
        Log(s_LangText(102), {}, 50, false);
        Log(s_LangText(104) + QStringLiteral(": ") + path, {}, 50, true);
        Log(s_LangText(103) + QStringLiteral(": %1").arg(fileSize), {}, 50, true);
        Log(s_LangText(105) + QStringLiteral(": %1").arg(aPlan.RangeStart), {}, 50, true);
        Log(s_LangText(106) + QStringLiteral(": %1").arg(D.fvRangeEnd.load()), {}, 50, true);
        return false;
    }
    const TUnsynced segment{aPlan.RangeStart, aPlan.Size, aSegmentNumber};
    FUnsynced = segment;
    FUnsyncedBytes.fetch_add(aPlan.Size);
    D.fvRangeStart.store(aPlan.RangeStart + aPlan.Size);
    D.fvFileBeingAccessed.store(true);
    // From here the writer holds what is left of the segment's bytes.
    FAheadHold = false;
    FWriter.StartFinish(aPlan.RangeStart, FSegment.Data(), FStreamed, aPlan.Size, FBufferGate,
                        aPlan.Generation, [this, segment](TSegmentFileWriter::TResult aResult) {
                            D.fvFileBeingAccessed.store(false);
                            if (aResult == TSegmentFileWriter::TResult::Written) {
                                CountDurableSegment(segment);
                            }
                        });
    return true;
}

// Settles the segment handed over last, unless its write is still under way.
TMainDownloadThread::TRun::TPrevious TMainDownloadThread::TRun::SettleIfWritten() {
    if (!FUnsynced) {
        return TPrevious::Durable;
    }
    if (FWriter.FinishUnderWay()) {
        return FWriter.FinishAppended() ? TPrevious::Syncing : TPrevious::Writing;
    }
    return SettleWrittenSegment() ? TPrevious::Durable : TPrevious::Failed;
}

// The bytes of a segment the disk has taken are saved (any thread).
void TMainDownloadThread::TRun::CountDurableSegment(const TUnsynced& aSegment) {
    const qint64 durable = aSegment.Offset + aSegment.Size;
    // Read back on the writer's worker, from the file it holds open.
    D.p_NoteDurableSize(durable, FWriter.TailDigest(durable));
    FUnsyncedBytes.fetch_sub(aSegment.Size);
    D.fvTotalSaved.fetch_add(aSegment.Size);
    D.fvDownloadedSegmentRangeStart.store(aSegment.Offset);
    Log(WrittenSizesText(aSegment.Size) + QStringLiteral(" [%1]").arg(aSegment.Size), s_LangText(55), 12,
        true);
    Log(s_LangText(97) + QStringLiteral(": #%1").arg(aSegment.Number), s_LangText(55), 32, false);
}

// Waits for the write of the segment handed over last; false when the disk
// did not take it: the file is cut back to where it began and the segment
// is fetched again, unless writes failed a few times in a row: then the run
// ends with the error.
bool TMainDownloadThread::TRun::SettleWrittenSegment() {
    if (!FUnsynced) {
        return true;
    }
    const TUnsynced segment = *FUnsynced;
    FUnsynced.reset();
    if (FWriter.AwaitFinish() == TSegmentFileWriter::TResult::Written) {
        FWriteFailures = 0;
        return true; // counted by the writer's worker
    }
    FUnsyncedBytes.fetch_sub(segment.Size);
    // The file is back where that segment began: the bytes streamed behind it went too.
    FStreamed = 0;
    Log(s_LangText(302), FWriter.ErrorText(), 55, true);
    Log(WrittenSizesText(segment.Size) + QStringLiteral(" [-1]"), s_LangText(54), 55, true);
    Log(s_LangText(91), {}, 30, false);
    D.fvDownloadErrors->at(0).Update([&](QStringList& lines) { lines.append(FWriter.ErrorText()); });
    FWriter.Close();
    D.fvRangeStart.store(segment.Offset);
    UpdateTransferred(D, &FUnsyncedBytes);
    if (++FWriteFailures >= cWriteAttempts) {
        FWriteFailed = true;
    } else {
        FRefetch.store(true);
    }
    return false;
}

// Nothing of the run stays open: the local file and the parts' connections.
void TMainDownloadThread::TRun::ReleaseFileAndConnections() {
    FWriter.Close();
    FPartWorkers.Clear();
}

// Asks the link again for the node's address; the file must be the same.
void TMainDownloadThread::TRun::RenewAddress() {
    const QString oldAddress = D.fvDownloadAddress.Get();
    const qint64 length = D.fvFileLength.load();
    try {
        CreateSizeClients();
    } catch (const std::exception& e) {
        // No client for now (no descriptor to spare): the old address is
        // tried again, and renewed at the next refusal.
        Log(s_LangText(82) + QStringLiteral(": "), EngineMessage(e), 51, true);
        ReleaseSizeClients();
        return;
    }
    SizeAttempt();
    ReleaseSizeClients();
    if (FQueriedLength != length || FForbidden || FNotFound || FRemoved) {
        // Not the same file any more: keep what was known; the failures count on.
        D.fvDownloadAddress.Set(oldAddress);
        FForbidden = FNotFound = FRemoved = false;
    }
}

void TMainDownloadThread::TRun::EndOfRun() {
    const qint64 length = D.fvFileLength.load();
    const QString path = D.fvSavePath.Get();
    // Full only when this record saved every byte and the disk holds them,
    // in the file this run took: not in one the user put at its path.
    const TLocalFileState state = LocalFileState(path);
    const bool own = state.Regular && IsOpenedOwnFile(state.Device, state.Inode);
    if (!own && FOwnFileTaken) {
        OwnFileReplaced();
    }
    const bool complete = own && D.fvTotalSaved.load() == length && state.Size == length;
    const bool wanted = D.fvWantDownload.load();
    QString endLine;
    if (complete) {
        endLine = s_LangText(108);
    } else if (wanted) {
        QString code;
        if (FWriteFailed) {
            endLine = s_LangText(302);
            code = QStringLiteral("d302");
        } else if (FUnexpectedSize) {
            endLine = s_LangText(113);
            code = QStringLiteral("d113");
        } else if (FFailures < S->SegmentAttempts()) {
            endLine = s_LangText(107);
            code = QStringLiteral("d107");
        } else {
            endLine = s_LangText(111) + QStringLiteral(" (%1)").arg(S->SegmentAttempts());
            code = QStringLiteral("d111");
        }
        SendFailure(code);
    } else {
        endLine = s_LangText(112);
    }
    D.fvStatus.store(complete && wanted ? TDownloadStatus::dsFull : TDownloadStatus::dsPart);
    D.fvTimeForStatus.Set(QDateTime::currentDateTimeUtc());
    Log(endLine, {}, 41, false);
}

// Waits the minutes of error recovery; false when the run was stopped meanwhile.
bool TMainDownloadThread::TRun::RecoveryWait(int aMinutes) {
    const qint64 end = DownloadEngineNow() + static_cast<qint64>(aMinutes) * 60000;
    while (DownloadEngineNow() < end) {
        if (Stopping()) {
            return false;
        }
        T.SleepUnlessTerminated(100);
    }
    return !Stopping();
}

void TMainDownloadThread::TRun::ReportErrors(const QString& aMessage) {
    if (!S->LogTransferErrors()) {
        return;
    }
    QStringList errors;
    if (const TDownloadClass::TPartErrors* parts = D.fvDownloadErrors.IfMade()) {
        for (const auto& list : *parts) {
            for (const QString& line : list.Get()) {
                errors.append(QStringLiteral("ERROR=") + line);
            }
        }
    }
    if (!aMessage.isEmpty()) {
        errors.append(QStringLiteral("ERROR=") + aMessage);
    }
    if (!errors.isEmpty()) {
        errors.prepend(QStringLiteral("URL=") + s_URLWithoutQuery(D.fvURL.Get()));
        p_AddReportLogBlock(QLatin1String(ReportKindDownload), errors);
    }
    CallDownloadHook(DownloadHooks().ReportLogChanged);
}

// ---- the thread ----------------------------------------------------------------------

TMainDownloadThread::TMainDownloadThread(TDownloadPtr aDownload)
    : TThreadEx(QStringLiteral("TMainDownloadThread")), fvMyDownloadClass(std::move(aDownload)) {}

TMainDownloadThread::~TMainDownloadThread() = default;

QString TMainDownloadThread::FileNameFromContentDisposition(const QString& aValue) {
    const QString value = aValue.trimmed();
    const int at = value.toLower().indexOf(QLatin1String("utf-8"));
    if (at < 0) {
        return {};
    }
    QString name = value.mid(at + 5);
    name.remove(QLatin1Char('"')).remove(QLatin1Char('\''));
    return QUrl::fromPercentEncoding(name.toUtf8()).trimmed();
}

void TMainDownloadThread::RequestStop() {
    Terminate();
    std::lock_guard lock(FSizeClientMutex);
    if (fvGetSizeHTTP) {
        fvGetSizeHTTP->Disconnect(true);
    }
}

void TMainDownloadThread::SetSizeClient(const IqdvHTTPClientPtr& aClient) {
    std::lock_guard lock(FSizeClientMutex);
    fvGetSizeHTTP = aClient;
    if (aClient && Terminated()) {
        aClient->Disconnect(true);
    }
}

void TMainDownloadThread::StartWaitsForRoom() {
    fvMyDownloadClass->fvWaitingForRoom.store(true);
    fvMyDownloadClass->p_AddToTerminal(
        GetLanguageManager()->GetTranslatedText2(QStringLiteral("waitingforroom")), {}, 30, false);
}

void TMainDownloadThread::Execute() {
    TDownloadClass& d = *fvMyDownloadClass;
    gRunningEngines.fetch_add(1);
    struct TCount {
        ~TCount() { gRunningEngines.fetch_sub(1); }
    } count;
    d.fvWaitingForRoom.store(false);
    d.fvDownloadRunning.store(true);
    TRun run(*this);
    QString message;
    try {
        run.DownloadFile();
        if (d.fvStatus.load() == TDownloadStatus::dsFull && d.fvDownloadAuto.load() && !AppClosing.load()) {
            CallDownloadHook(DownloadHooks().AutoDownloadFinished, fvMyDownloadClass);
        }
    } catch (const std::exception& e) {
        message = EngineMessage(e);
        d.p_AddToTerminal(s_LangText(303), {}, 50, false);
        d.p_AddToTerminal(s_LangText(54) + QStringLiteral(": ") + message, {}, 50, true);
    }
    d.fvPauseAllowed.store(false);
    run.ReportErrors(message);
}
