// The parallel fetch of one segment.
#include "uDownload.Parts.h"

#include "uDownload.Engine.Log.h"
#include "uGlobalQDVLog.h"
#include "uQDVHTTPClient.h"
#include "uShared.Format.h"
#include "uShared.HTTP.h"
#include "uShared.Links.h"
#include "uThreadEx.h"

#include <QIODevice>
#include <QRegularExpression>

#include <array>
#include <cstring>

namespace {

// How often a part tells the watcher that more of its bytes arrived.
constexpr qint64 cFilledNoticeBytes = 1024 * 1024;

// A window of the segment buffer that takes exactly one part's bytes; a
// byte beyond it fails the write, so a longer answer ends at once.  The
// count of bytes in the window is published for the watcher, after the
// bytes themselves.  Bytes that an earlier segment still holds are waited
// for; an abort ends that wait and fails the write.
class TSliceDevice : public QIODevice, public IqdvBodySink {
public:
    struct TGateUse {
        const TSegmentBufferGate* Gate = nullptr;
        quint64 Generation = 0;
        const std::atomic<bool>* Abort = nullptr;
    };

    TSliceDevice(char* aBuffer, qint64 aOffset, qint64 aCapacity, TGateUse aGate,
                 std::atomic<qint64>& aFilled, std::function<void()> aNotice)
        : FBuffer(aBuffer), FOffset(aOffset), FCapacity(aCapacity), FGate(aGate), FFilled(aFilled),
          FNotice(std::move(aNotice)) {
        FFilled.store(0);
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    qint64 Written() const { return FWritten; }

    char* BodySpace(qint64 aWanted, qint64& aRoom) override {
        aRoom = std::min(aWanted, FCapacity - FWritten);
        if (aRoom <= 0) {
            return nullptr;
        }
        return NextBytes(aRoom);
    }
    void BodyStored(qint64 aCount) override { Stored(aCount); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* aData, qint64 aSize) override {
        if (aSize > FCapacity - FWritten) {
            setErrorString(QStringLiteral("the answer is longer than its range"));
            return -1;
        }
        char* space = NextBytes(aSize);
        if (!space) {
            setErrorString(QStringLiteral("the segment was abandoned"));
            return -1;
        }
        std::memcpy(space, aData, static_cast<size_t>(aSize));
        Stored(aSize);
        return aSize;
    }

private:
    // Where the next aSize bytes go, once an earlier segment has let go of
    // that part of the buffer; null when the part is aborted meanwhile.
    char* NextBytes(qint64 aSize) const {
        if (FGate.Gate &&
            !FGate.Gate->WaitUntilFree(FOffset + FWritten, aSize, FGate.Generation, *FGate.Abort)) {
            return nullptr;
        }
        return FBuffer + FOffset + FWritten;
    }
    void Stored(qint64 aCount) {
        const qint64 before = FWritten;
        FWritten += aCount;
        FFilled.store(FWritten, std::memory_order_release);
        if (FWritten / cFilledNoticeBytes != before / cFilledNoticeBytes || FWritten == FCapacity) {
            FNotice();
        }
    }

    char* FBuffer;
    qint64 FOffset;
    qint64 FCapacity;
    TGateUse FGate;
    qint64 FWritten = 0;
    std::atomic<qint64>& FFilled;
    std::function<void()> FNotice;
};

constexpr const char* cDisconnectedName = "disconnected";

bool IsAddressRefusal(int aStatus) {
    return aStatus == 403 || aStatus == 404 || aStatus == 410;
}

} // namespace

TPartWorkers::TPartWorkers() {
    for (int i = 0; i < cMaxDownloadParts; ++i) {
        FWorkers[i] = std::make_unique<TJobWorker>(QStringLiteral("TPartDownloadThread"));
    }
}

TPartWorkers::~TPartWorkers() {
    Clear();
}

bool TPartWorkers::Run(int i, std::function<void()> aJob) {
    return FWorkers[i]->Post(std::move(aJob));
}

IqdvHTTPClientPtr TPartWorkers::Take(int i) {
    {
        std::lock_guard lock(FMutex);
        if (FClients[i]) {
            return std::move(FClients[i]);
        }
    }
    return CreateHTTPClient(TqdvHTTPClientType::hctDownload);
}

void TPartWorkers::Keep(int i, IqdvHTTPClientPtr aClient) {
    // Its handlers belong to the segment that has ended.
    aClient->SetOnWorkBegin(nullptr);
    aClient->SetOnWork(nullptr);
    std::lock_guard lock(FMutex);
    FClients[i] = std::move(aClient);
}

void TPartWorkers::Clear() {
    for (int i = 0; i < cMaxDownloadParts; ++i) {
        bool kept = false;
        {
            std::lock_guard lock(FMutex);
            kept = FClients[i] != nullptr;
        }
        // A client goes on the thread that used it, after the jobs before.
        if (kept) {
            FWorkers[i]->Post([this, i] {
                IqdvHTTPClientPtr client;
                std::lock_guard lock(FMutex);
                client.swap(FClients[i]);
            });
        }
        FWorkers[i]->Stop();
        std::lock_guard lock(FMutex);
        FClients[i].reset();
    }
}

void UpdateTransferred(TDownloadClass& d, qint64 aUnsaved) {
    if (aUnsaved == 0) {
        d.p_UpdateTransferred();
        return;
    }
    qint64 total = d.fvTotalSaved.load() + aUnsaved;
    for (const auto& pos : d.fvBufferPos) {
        total += pos.load();
    }
    d.fvTotalTransferred.store(total);
    d.TransferSpeedInfo.Update(total);
}

QList<TPartRange> SplitSegment(qint64 aRangeStart, qint64 aRangeEnd, int aParts) {
    QList<TPartRange> ranges;
    const int n = std::max(1, aParts);
    const qint64 a = (aRangeEnd - aRangeStart) / n;
    for (int i = 0; i < n; ++i) {
        const qint64 first = aRangeStart + i * a;
        const qint64 last = i == n - 1 ? aRangeEnd : aRangeStart + a * (i + 1) - 1;
        ranges.append({first, last});
    }
    return ranges;
}

int PartsForSegment(qint64 aSegmentSize, int aWanted) {
    // Every part needs (size - 1) div n >= 1 for a range of its own.
    const qint64 most = std::max<qint64>(1, aSegmentSize - 1);
    return static_cast<int>(std::clamp<qint64>(aWanted, 1, std::min<qint64>(most, cMaxDownloadParts)));
}

QString RangeAnswerProblem(const IqdvHttpResponse& aResponse, const TPartRange& aRange, qint64 aFileLength) {
    const int status = aResponse.ResponseCode();
    const QString length = aResponse.HeaderValue(QStringLiteral("Content-Length"));
    if (!length.isEmpty() && length.trimmed() != QString::number(aRange.Size())) {
        return QStringLiteral("Content-Length %1 for a range of %2 bytes").arg(length).arg(aRange.Size());
    }
    if (status == 200 && aRange.First == 0 && aRange.Last == aFileLength - 1) {
        return {};
    }
    if (status != 206) {
        return QStringLiteral("HTTP status %1 for a range request").arg(status);
    }
    static const QRegularExpression pattern(QStringLiteral("^bytes\\s+(\\d+)-(\\d+)/(\\d+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QString contentRange = aResponse.HeaderValue(QStringLiteral("Content-Range")).trimmed();
    const auto m = pattern.match(contentRange);
    if (!m.hasMatch() || m.captured(1).toLongLong() != aRange.First ||
        m.captured(2).toLongLong() != aRange.Last || m.captured(3).toLongLong() != aFileLength) {
        return QStringLiteral("Content-Range \"%1\" for the range %2-%3 of %4 bytes")
            .arg(contentRange)
            .arg(aRange.First)
            .arg(aRange.Last)
            .arg(aFileLength);
    }
    return {};
}

struct TSegmentFetch::TState {
    TSetup Setup;
    QList<TPartRange> Ranges;
    std::mutex Mutex;
    std::condition_variable Changed;
    int Running = 0;                                          // under Mutex
    std::array<IqdvHTTPClientPtr, cMaxDownloadParts> Clients; // under Mutex
    std::array<bool, cMaxDownloadParts> Ok{};                 // under Mutex
    std::array<bool, cMaxDownloadParts> Done{};               // under Mutex
    std::array<bool, cMaxDownloadParts> Started{};            // the owner's own
    std::array<bool, cMaxDownloadParts> Announced{};          // the watcher's own
    std::array<std::atomic<qint64>, cMaxDownloadParts> Filled{};
    qint64 OfferedFilled = 0; // the watcher's own
    std::atomic<bool> Abort{false};
    std::atomic<bool> Failed{false};
    std::atomic<bool> AddressRefused{false};
    std::atomic<bool> Counting{false};

    bool AbortNow() const { return Abort.load() || AppClosing.load() || Setup.AbortRequested(); }
    void UpdateTransferred();
    qint64 FilledPrefix() const;
    void OfferFilled();
    void StartPart(const std::shared_ptr<TState>& self, int i);
    void PartJob(int i);
    void Fetch(int i);
    void Ended(int i, bool ok);
    // Aborts every part: each disconnects, and one waiting for held buffer
    // bytes gives up.
    void AbortParts();
    void AnnounceDoneParts(std::unique_lock<std::mutex>& lock);
    void StartCounting();
};

// One segment's job of part i, on the part's worker.
void TSegmentFetch::TState::PartJob(int i) {
    bool ok = false;
    try {
        Fetch(i);
        std::lock_guard lock(Mutex);
        ok = Ok[i];
    } catch (const std::exception& e) {
        Setup.Download->p_AddToTerminal(s_LangText(304) + QStringLiteral(": ") + EngineMessage(e), {}, 50,
                                        true);
    }
    Ended(i, ok);
}

void TSegmentFetch::TState::Fetch(int i) {
    TDownloadClass& d = *Setup.Download;
    const TPartRange range = Ranges[i];
    const int n = static_cast<int>(Ranges.size());
    IqdvHTTPClientPtr client = Setup.Workers->Take(i);
    if (!client) {
        throw Exception(QStringLiteral("no HTTP client"));
    }
    {
        std::lock_guard lock(Mutex);
        if (AbortNow()) {
            return;
        }
        Clients[i] = client;
    }
    client->SetTag(i);
    const IqdvHttpRequestPtr request = client->Request();
    request->SetUserAgent(Setup.UserAgent);
    request->SetContentType(QStringLiteral("application/octet-stream"));
    request->SetRange(QStringLiteral("bytes=%1-%2").arg(range.First).arg(range.Last));
    // The client serves the run's next segments: its connection stays open.
    request->SetCustomHeader(QStringLiteral("Connection"), {});
    client->SetMaxAnswerSize(range.Size());
    if (n > 1) {
        d.p_AddToTerminal(s_LangText(58) + QStringLiteral(": #%1: %2 - %3: [%4]")
                                               .arg(i)
                                               .arg(range.First)
                                               .arg(range.Last)
                                               .arg(range.Size()),
                          {}, 30, true);
    }

    TSliceDevice dest(Setup.Buffer, range.First - Setup.RangeStart, range.Size(),
                      {Setup.BufferGate, Setup.Generation, &Abort}, Filled[i],
                      [this] { Changed.notify_all(); });
    const auto abortTest = [this](IqdvHTTPClient& sender) {
        if (AbortNow() && sender.Name() != QLatin1String(cDisconnectedName)) {
            sender.SetName(QLatin1String(cDisconnectedName));
            sender.Disconnect(true);
        }
    };
    int refusedStatus = 0;
    client->SetOnWorkBegin([&](IqdvHTTPClient& sender, TqdvHTTPClientWorkMode mode, qint64) {
        if (mode != TqdvHTTPClientWorkMode::hcwmRead) {
            return;
        }
        if (Counting.load()) {
            d.fvBufferPos[i].store(0);
        }
        abortTest(sender);
        // Not one byte of an answer that is not exactly this range.
        const IqdvHttpResponsePtr response = sender.Response();
        const QString problem = RangeAnswerProblem(*response, range, Setup.FileLength);
        if (!problem.isEmpty()) {
            refusedStatus = response->ResponseCode();
            throw EqdvHTTPError(problem);
        }
    });
    client->SetOnWork([&](IqdvHTTPClient& sender, TqdvHTTPClientWorkMode mode, qint64 count) {
        if (mode != TqdvHTTPClientWorkMode::hcwmRead) {
            return;
        }
        if (d.fvDownloadRunning.load() && Counting.load()) {
            d.fvBufferPos[i].store(count);
            UpdateTransferred();
        }
        abortTest(sender);
    });

    bool ok = true;
    try {
        client->Get(Setup.Address, &dest);
        EngineDebug(QStringLiteral("GET \"%s\", Response Code: %d"),
                    {s_URLWithoutQuery(Setup.Address), client->Response()->ResponseCode()});
        d.p_CheckRedirect(*client);
    } catch (const std::exception& e) {
        ok = false;
        if (AppClosing.load()) {
            std::lock_guard lock(Mutex);
            Ok[i] = false;
            return;
        }
        const int status = refusedStatus ? refusedStatus : client->Response()->ResponseCode();
        if (IsAddressRefusal(status)) {
            AddressRefused.store(true);
        }
        const QString message = EngineMessage(e);
        if (!Abort.load() && !Setup.AbortRequested() && !d.fvPaused.load()) {
            if (n > 1) {
                d.p_AddToTerminal(s_LangText(54) + QStringLiteral(". ") + s_LangText(58) +
                                      QStringLiteral(": #%1: ").arg(i) + message,
                                  {}, 53, true);
            } else {
                d.p_AddToTerminal(s_LangText(54) + QStringLiteral(": "), message, 53, true);
            }
            d.fvDownloadErrors->at(i).Update([&](QStringList& lines) {
                lines.append(QStringLiteral("%1, SEGMENT_SIZE=%2, DOWNLOAD_THREADS=%3")
                                 .arg(message, s_FormatSize(d.fvBufferSize.load(), 1000))
                                 .arg(n));
            });
        }
    }
    ok = ok && dest.Written() == range.Size();
    std::lock_guard lock(Mutex);
    Ok[i] = ok;
}

void TSegmentFetch::TState::UpdateTransferred() {
    ::UpdateTransferred(*Setup.Download, Setup.UnsavedBytes ? Setup.UnsavedBytes->load() : 0);
}

qint64 TSegmentFetch::TState::FilledPrefix() const {
    qint64 filled = 0;
    for (int i = 0; i < Ranges.size(); ++i) {
        const qint64 part = Filled[i].load(std::memory_order_acquire);
        filled += part;
        if (part < Ranges[i].Size()) {
            break;
        }
    }
    return filled;
}

// Called by the watcher without the lock.
void TSegmentFetch::TState::OfferFilled() {
    if (!Setup.OnFilled || Failed.load() || Abort.load()) {
        return;
    }
    // Once every byte is in, the rest is written after the fetch, while the
    // next segment is fetched.
    const qint64 filled = FilledPrefix();
    if (filled > OfferedFilled && filled < Setup.RangeEnd - Setup.RangeStart + 1) {
        OfferedFilled = filled;
        Setup.OnFilled(filled);
    }
}

void TSegmentFetch::TState::Ended(int i, bool ok) {
    IqdvHTTPClientPtr client;
    bool keep = false;
    {
        std::lock_guard lock(Mutex);
        client = std::move(Clients[i]);
        Clients[i].reset();
        if (!ok) {
            Failed.store(true);
        }
        // A client the watcher or a handler disconnected stays unusable.
        keep = ok && client && !Abort.load() && client->Name() != QLatin1String(cDisconnectedName);
    }
    // Kept before the part counts as ended, so that the next segment's part
    // finds the connection, and nothing of this fetch outlives its end.
    if (keep) {
        Setup.Workers->Keep(i, std::move(client));
    }
    client.reset(); // the part's client goes with its worker, not with a watcher
    {
        std::lock_guard lock(Mutex);
        Done[i] = true;
        --Running;
    }
    Changed.notify_all();
}

void TSegmentFetch::TState::StartPart(const std::shared_ptr<TState>& self, int i) {
    if (i >= Ranges.size() || Started[i]) {
        return;
    }
    Started[i] = true;
    {
        std::lock_guard lock(Mutex);
        ++Running;
    }
    if (!Setup.Workers->Run(i, [self, i] { self->PartJob(i); })) {
        // The other parts are aborted by the watch.
        Setup.Download->p_AddToTerminal(
            s_LangText(304) + QStringLiteral(": #%1: the part's thread could not be started").arg(i), {}, 50,
            true);
        Ended(i, false);
    }
}

void TSegmentFetch::TState::AbortParts() {
    Abort.store(true);
    {
        std::lock_guard lock(Mutex);
        for (const auto& client : Clients) {
            if (client) {
                client->Disconnect(true);
            }
        }
    }
    if (Setup.BufferGate) {
        Setup.BufferGate->Wake();
    }
}

// Tells the caller of each part that has received its whole range, while
// nothing has failed.
void TSegmentFetch::TState::AnnounceDoneParts(std::unique_lock<std::mutex>& lock) {
    if (!Setup.OnPartDone) {
        return;
    }
    for (int i = 0; i < Ranges.size(); ++i) {
        if (!Done[i] || !Ok[i] || Announced[i] || Failed.load() || Abort.load()) {
            continue;
        }
        Announced[i] = true;
        lock.unlock();
        Setup.OnPartDone(i);
        lock.lock();
    }
}

TSegmentFetch::TSegmentFetch(TSetup aSetup) : FState(std::make_shared<TState>()) {
    FState->Setup = std::move(aSetup);
    FState->Ranges = SplitSegment(FState->Setup.RangeStart, FState->Setup.RangeEnd, FState->Setup.Parts);
}

TSegmentFetch::~TSegmentFetch() {
    Cancel();
}

void TSegmentFetch::StartPart(int i) {
    FState->StartPart(FState, i);
}

// What the parts started ahead have received so far shows at once.
void TSegmentFetch::TState::StartCounting() {
    Counting.store(true);
    for (int i = 0; i < Ranges.size(); ++i) {
        Setup.Download->fvBufferPos[i].store(Filled[i].load());
    }
    UpdateTransferred();
}

bool TSegmentFetch::Run() {
    TState& s = *FState;
    s.StartCounting();
    const int n = static_cast<int>(s.Ranges.size());
    for (int i = 0; i < n; ++i) {
        s.StartPart(FState, i);
    }
    // Watch until every part has ended: a stop, a pause or a failed part
    // disconnects them all, again at every look, since a part may only
    // just be starting its request.
    std::unique_lock lock(s.Mutex);
    while (s.Running > 0) {
        s.Changed.wait_for(lock, std::chrono::milliseconds(10));
        if (s.Failed.load() || s.AbortNow()) {
            lock.unlock();
            s.AbortParts();
            lock.lock();
            continue;
        }
        s.AnnounceDoneParts(lock);
        if (s.Setup.OnFilled) {
            lock.unlock();
            s.OfferFilled();
            lock.lock();
        }
    }
    for (int i = 0; i < n; ++i) {
        if (!s.Ok[i]) {
            return false;
        }
    }
    return true;
}

void TSegmentFetch::Cancel() {
    TState& s = *FState;
    std::unique_lock lock(s.Mutex);
    if (s.Running == 0) {
        return;
    }
    lock.unlock();
    s.AbortParts();
    lock.lock();
    s.Changed.wait(lock, [&] { return s.Running == 0; });
}

bool TSegmentFetch::AddressRefused() const {
    return FState->AddressRefused.load();
}

qint64 TSegmentFetch::FilledBytes() const {
    return FState->FilledPrefix();
}
