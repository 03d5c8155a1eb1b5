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

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// How often a part tells the watcher that more of its bytes arrived.
constexpr qint64 cFilledNoticeBytes = 1024 * 1024;

// A window of the segment buffer that takes exactly one part's bytes; a
// byte beyond it fails the write, so a longer answer ends at once.  The
// count of bytes in the window is published for the watcher, after the
// bytes themselves.  Bytes that an earlier segment still holds are waited
// for; an abort ends that wait and fails the write.  The watcher may cut
// the window short, when another part takes over its far end: the answer
// then ends (with a failed write) once the window is full.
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
    // Shortens the window to aCapacity bytes, unless more than that has been
    // written or handed out for writing already (any thread).
    bool CutAt(qint64 aCapacity) {
        std::lock_guard lock(FCutMutex);
        if (aCapacity < FReserved || aCapacity >= FCapacity) {
            return false;
        }
        FCapacity = aCapacity;
        FCut = true;
        return true;
    }
    // Whether the window was cut short and is full: the part has all it is
    // still meant to receive.
    bool CutAndFull() const {
        std::lock_guard lock(FCutMutex);
        return FCut && FWritten == FCapacity;
    }

    char* BodySpace(qint64 aWanted, qint64& aRoom) override {
        aRoom = Reserve(aWanted);
        if (aRoom <= 0) {
            return nullptr;
        }
        return NextBytes(aRoom);
    }
    void BodyStored(qint64 aCount) override { Stored(aCount); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* aData, qint64 aSize) override {
        const qint64 room = Reserve(aSize);
        if (room < aSize && !CutShort()) {
            setErrorString(QStringLiteral("the answer is longer than its range"));
            return -1;
        }
        if (room > 0) {
            char* space = NextBytes(room);
            if (!space) {
                setErrorString(QStringLiteral("the segment was abandoned"));
                return -1;
            }
            std::memcpy(space, aData, static_cast<size_t>(room));
            Stored(room);
        }
        if (room < aSize) {
            setErrorString(QStringLiteral("the rest of the range was handed to another part"));
            return -1;
        }
        return aSize;
    }

private:
    // Up to aWanted bytes of the window after those written, held against
    // a cut until they are stored.
    qint64 Reserve(qint64 aWanted) {
        std::lock_guard lock(FCutMutex);
        const qint64 room = std::max<qint64>(0, std::min(aWanted, FCapacity - FWritten));
        FReserved = FWritten + room;
        return room;
    }
    bool CutShort() const {
        std::lock_guard lock(FCutMutex);
        return FCut;
    }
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
        qint64 before = 0;
        qint64 capacity = 0;
        {
            std::lock_guard lock(FCutMutex);
            before = FWritten;
            FWritten += aCount;
            capacity = FCapacity;
        }
        FFilled.store(before + aCount, std::memory_order_release);
        if ((before + aCount) / cFilledNoticeBytes != before / cFilledNoticeBytes ||
            before + aCount == capacity) {
            FNotice();
        }
    }

    char* FBuffer;
    qint64 FOffset;
    mutable std::mutex FCutMutex;
    qint64 FCapacity;     // under FCutMutex
    qint64 FReserved = 0; // under FCutMutex
    bool FCut = false;    // under FCutMutex
    TGateUse FGate;
    qint64 FWritten = 0; // under FCutMutex; written by the part's thread only
    std::atomic<qint64>& FFilled;
    std::function<void()> FNotice;
};

// The least a part takes over of another's range: less is done sooner by
// the other part itself than by a new request.
constexpr qint64 cMinStealBytes = 256 * 1024;
// A part whose range is cut loses its connection: a new one costs a few
// round trips before its bytes come at full pace again.  The half taken
// over must take the slow part longer than that, counted in round trips
// (the quickest answer of the segment), or longer than one round trip at
// the file's end, where the slow part has nothing left to go on with.
constexpr int cCutCostRoundTrips = 4;
constexpr int cEndCostRoundTrips = 2;

qint64 NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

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

int TPartWorkers::Admit(int aWanted) {
    const int wanted = std::clamp(aWanted, 1, cMaxDownloadParts);
    std::lock_guard lock(FMutex);
    // A run waiting to start comes first: it takes what is freed, not a
    // further part of this one.
    while (FAdmitted < wanted && RunRoom::TryTakeMore(cDownloadPartRoom)) {
        ++FAdmitted;
    }
    return std::min(wanted, FAdmitted);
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
    // The parts' threads have left their jobs; the room of the ones beyond
    // the first goes back (a later segment takes it again).
    int extra = 0;
    {
        std::lock_guard lock(FMutex);
        extra = FAdmitted - 1;
        FAdmitted = 1;
    }
    if (extra > 0) {
        RunRoom::Give({cDownloadPartRoom.Descriptors * extra, cDownloadPartRoom.Threads * extra});
    }
}

void UpdateTransferred(TDownloadClass& d, const std::atomic<qint64>* aUnsaved) {
    qint64 total = d.fvTotalSaved.load();
    const qint64 unsaved = aUnsaved ? aUnsaved->load() : 0;
    if (unsaved == 0) {
        d.p_UpdateTransferred();
        return;
    }
    total += unsaved;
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

namespace {

// One range of the segment and the part that fetches it: at first the
// split's ranges, one per part; a part that has its range may take over the
// far half of another part's range that is still far from its end.
struct TPiece {
    TPartRange Range;             // under Mutex; its end moves back when cut
    int Worker = 0;               // the part
    bool Started = false;         // under Mutex
    bool Done = false;            // under Mutex
    bool Ok = false;              // under Mutex
    bool Cut = false;             // under Mutex: another part took its far end
    TSliceDevice* Dest = nullptr; // under Mutex, while it receives
    std::atomic<qint64> Filled{0};
    std::atomic<qint64> FirstByteNs{0}; // when its answer began (0: not yet)
};

constexpr int cMaxPieces = 4 * cMaxDownloadParts;

} // namespace

struct TSegmentFetch::TState {
    TSetup Setup;
    int Parts = 1; // the split's ranges are pieces 0..Parts-1, one per part
    std::mutex Mutex;
    std::condition_variable Changed;
    int Running = 0;                                          // under Mutex
    std::array<TPiece, cMaxPieces> Pieces;                    //
    int PieceCount = 0;                                       // under Mutex
    std::vector<int> Order;                                   // under Mutex: pieces in file order
    std::array<IqdvHTTPClientPtr, cMaxDownloadParts> Clients; // under Mutex
    std::array<bool, cMaxDownloadParts> Busy{};               // under Mutex: a piece of the part runs
    std::array<qint64, cMaxDownloadParts> Base{};       // bytes of the part's ended pieces; its worker's own
    std::array<bool, cMaxDownloadParts> Announced{};    // the watcher's own
    std::array<bool, cMaxDownloadParts> NothingAhead{}; // the watcher's own
    qint64 OfferedFilled = 0;                           // the watcher's own
    std::atomic<bool> Abort{false};
    std::atomic<bool> Failed{false};
    std::atomic<bool> AddressRefused{false};
    // A part's answer ended cleanly short of its range; another part failed
    // with an error of its own.
    std::atomic<bool> ShortAnswer{false};
    std::atomic<bool> PartError{false};
    std::atomic<bool> Counting{false};
    // The quickest answer of the segment so far, from request to headers.
    std::atomic<qint64> RoundTripNs{std::numeric_limits<qint64>::max()};

    qint64 SegmentSize() const { return Setup.RangeEnd - Setup.RangeStart + 1; }
    bool AbortNow() const { return Abort.load() || AppClosing.load() || Setup.AbortRequested(); }
    void UpdateTransferred();
    qint64 FilledPrefix();
    void OfferFilled();
    void StartPart(const std::shared_ptr<TState>& self, int i);
    void PartJob(int aPiece);
    bool Fetch(int aPiece);
    void Ended(int aPiece, bool ok);
    // Aborts every part: each disconnects, and one waiting for held buffer
    // bytes gives up.
    void AbortParts();
    void AssignIdleParts(const std::shared_ptr<TState>& self, std::unique_lock<std::mutex>& lock);
    int Victim(int aThief, bool aAtEnd, bool& aUnknownPace) const;
    bool AheadWaitsFor(int aPart) const;
    bool Steal(const std::shared_ptr<TState>& self, int aThief, int aVictim,
               std::unique_lock<std::mutex>& lock);
    void StartCounting();
};

// One job of a part, on the part's worker: its split range of the segment,
// or the far half of another part's range.
void TSegmentFetch::TState::PartJob(int aPiece) {
    bool ok = false;
    try {
        ok = Fetch(aPiece);
    } catch (const std::exception& e) {
        Setup.Download->p_AddToTerminal(s_LangText(304) + QStringLiteral(": ") + EngineMessage(e), {}, 50,
                                        true);
    }
    Ended(aPiece, ok);
}

bool TSegmentFetch::TState::Fetch(int aPiece) {
    TDownloadClass& d = *Setup.Download;
    TPiece& piece = Pieces[aPiece];
    TPartRange range;
    {
        std::lock_guard lock(Mutex);
        range = piece.Range;
    }
    const int i = piece.Worker;
    const int n = Parts;
    IqdvHTTPClientPtr client = Setup.Workers->Take(i);
    if (!client) {
        throw Exception(QStringLiteral("no HTTP client"));
    }
    {
        std::lock_guard lock(Mutex);
        if (AbortNow()) {
            return false;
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
                      {Setup.BufferGate, Setup.Generation, &Abort}, piece.Filled,
                      [this] { Changed.notify_all(); });
    // The watcher may cut the window while it is registered.
    struct TRegistration {
        TState& S;
        TPiece& P;
        TRegistration(TState& aState, TPiece& aPiece, TSliceDevice* aDest) : S(aState), P(aPiece) {
            std::lock_guard lock(S.Mutex);
            P.Dest = aDest;
        }
        ~TRegistration() {
            std::lock_guard lock(S.Mutex);
            P.Dest = nullptr;
        }
    } registration(*this, piece, &dest);
    const qint64 base = Base[i];
    const auto abortTest = [this](IqdvHTTPClient& sender) {
        if (AbortNow() && sender.Name() != QLatin1String(cDisconnectedName)) {
            sender.SetName(QLatin1String(cDisconnectedName));
            sender.Disconnect(true);
        }
    };
    int refusedStatus = 0;
    const qint64 askedNs = NowNs();
    client->SetOnWorkBegin([&](IqdvHTTPClient& sender, TqdvHTTPClientWorkMode mode, qint64) {
        if (mode != TqdvHTTPClientWorkMode::hcwmRead) {
            return;
        }
        const qint64 answeredNs = NowNs();
        piece.FirstByteNs.store(answeredNs);
        qint64 quickest = RoundTripNs.load();
        while (answeredNs - askedNs < quickest &&
               !RoundTripNs.compare_exchange_weak(quickest, answeredNs - askedNs)) {
        }
        if (Counting.load()) {
            d.fvBufferPos[i].store(base);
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
            d.fvBufferPos[i].store(base + std::min(count, dest.Written()));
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
            return false;
        }
        // Another part took over the rest of the range: the answer was ended
        // on purpose once the window was full.
        if (dest.CutAndFull()) {
            return true;
        }
        const int status = refusedStatus ? refusedStatus : client->Response()->ResponseCode();
        if (IsAddressRefusal(status)) {
            AddressRefused.store(true);
        }
        const QString message = EngineMessage(e);
        if (!Abort.load() && !Setup.AbortRequested() && !d.fvPaused.load()) {
            PartError.store(true);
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
    // An answer that an abort or a pause cut is no short answer.
    const bool cut = AbortNow() || d.fvPaused.load();
    std::lock_guard lock(Mutex);
    const bool whole = dest.Written() == piece.Range.Size();
    if (ok && !whole && !cut) {
        ShortAnswer.store(true);
    }
    return ok && whole;
}

void TSegmentFetch::TState::UpdateTransferred() {
    ::UpdateTransferred(*Setup.Download, Setup.UnsavedBytes);
}

qint64 TSegmentFetch::TState::FilledPrefix() {
    std::lock_guard lock(Mutex);
    qint64 filled = 0;
    for (const int p : Order) {
        const qint64 part = Pieces[p].Filled.load(std::memory_order_acquire);
        filled += part;
        if (part < Pieces[p].Range.Size()) {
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
    if (filled > OfferedFilled && filled < SegmentSize()) {
        OfferedFilled = filled;
        Setup.OnFilled(filled);
    }
}

void TSegmentFetch::TState::Ended(int aPiece, bool ok) {
    TPiece& piece = Pieces[aPiece];
    const int i = piece.Worker;
    IqdvHTTPClientPtr client;
    bool keep = false;
    qint64 size = 0;
    {
        std::lock_guard lock(Mutex);
        client = std::move(Clients[i]);
        Clients[i].reset();
        if (!ok) {
            Failed.store(true);
        }
        // A client the watcher or a handler disconnected stays unusable, and
        // so does one whose answer was ended before its range's end.
        keep =
            ok && client && !piece.Cut && !Abort.load() && client->Name() != QLatin1String(cDisconnectedName);
        size = piece.Range.Size();
    }
    // Kept before the part counts as ended, so that the next segment's part
    // finds the connection, and nothing of this fetch outlives its end.
    if (keep) {
        Setup.Workers->Keep(i, std::move(client));
    }
    client.reset(); // the part's client goes with its worker, not with a watcher
    if (ok) {
        Base[i] += size;
    }
    {
        std::lock_guard lock(Mutex);
        piece.Done = true;
        piece.Ok = ok;
        Busy[i] = false;
        --Running;
    }
    Changed.notify_all();
}

void TSegmentFetch::TState::StartPart(const std::shared_ptr<TState>& self, int i) {
    {
        std::lock_guard lock(Mutex);
        if (i >= Parts || Pieces[i].Started) {
            return;
        }
        Pieces[i].Started = true;
        Busy[i] = true;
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

// The piece, of another part, that will take longest to end at its pace so
// far, when taking over the far half of its remaining bytes is worth what
// it costs (see cCutCostRoundTrips); -1 when none is.  aUnknownPace tells
// whether a part whose pace is not known yet might have been one.  Under
// Mutex.
int TSegmentFetch::TState::Victim(int aThief, bool aAtEnd, bool& aUnknownPace) const {
    aUnknownPace = false;
    const qint64 roundTrip = RoundTripNs.load();
    if (PieceCount >= cMaxPieces || roundTrip == std::numeric_limits<qint64>::max()) {
        return -1;
    }
    const qint64 now = NowNs();
    int victim = -1;
    double longest = static_cast<double>(roundTrip) * (aAtEnd ? cEndCostRoundTrips : cCutCostRoundTrips);
    for (int p = 0; p < PieceCount; ++p) {
        const TPiece& piece = Pieces[p];
        const qint64 began = piece.FirstByteNs.load();
        const qint64 filled = piece.Filled.load();
        if (piece.Done || !piece.Dest || piece.Worker == aThief) {
            continue;
        }
        // A pace is known after a few round trips of bytes.
        if (began == 0 || filled == 0 || now - began < cCutCostRoundTrips * roundTrip) {
            aUnknownPace = aUnknownPace || piece.Range.Size() - filled >= 2 * cMinStealBytes;
            continue;
        }
        const qint64 half = (piece.Range.Size() - filled) / 2;
        if (half < cMinStealBytes) {
            continue;
        }
        // Nanoseconds the slow part would need for the half at its pace.
        const double halfNs = static_cast<double>(half) * static_cast<double>(now - began) / filled;
        if (halfNs > longest) {
            longest = halfNs;
            victim = p;
        }
    }
    return victim;
}

// Whether part aPart's range of the next segment would wait for this
// segment's bytes before it to reach the file: its buffer space is free only
// once every piece before the end of that range is in.  Under Mutex.
bool TSegmentFetch::TState::AheadWaitsFor(int aPart) const {
    const qint64 end = Pieces[aPart].Range.Last;
    for (const int p : Order) {
        const TPiece& piece = Pieces[p];
        if (piece.Range.First > end) {
            return false;
        }
        if (piece.Filled.load() < piece.Range.Size()) {
            return true;
        }
    }
    return false;
}

// The idle part aThief takes over the far half of aVictim's remaining bytes;
// the victim's answer is ended where that half begins.  Under Mutex (which
// is let go while the job is handed to the part's worker).
bool TSegmentFetch::TState::Steal(const std::shared_ptr<TState>& self, int aThief, int aVictim,
                                  std::unique_lock<std::mutex>& lock) {
    TPiece& victim = Pieces[aVictim];
    const qint64 filled = victim.Filled.load();
    const qint64 keep = filled + (victim.Range.Size() - filled) / 2;
    if (!victim.Dest->CutAt(keep)) {
        return false; // the victim is past that point already
    }
    const int taken = PieceCount++;
    TPiece& piece = Pieces[taken];
    piece.Range = {victim.Range.First + keep, victim.Range.Last};
    piece.Worker = aThief;
    piece.Started = true;
    victim.Range.Last = victim.Range.First + keep - 1;
    victim.Cut = true;
    Order.insert(std::find(Order.begin(), Order.end(), aVictim) + 1, taken);
    Busy[aThief] = true;
    ++Running;
    lock.unlock();
    if (!Setup.Workers->Run(aThief, [self, taken] { self->PartJob(taken); })) {
        Ended(taken, false);
    }
    lock.lock();
    return true;
}

// Gives each part that has received its ranges its next work: the same part
// of the next segment, or, when that would only wait for a slower part of
// this segment (or there is no next segment), the far half of that slower
// part's remaining range.  Nothing once a part has failed.
void TSegmentFetch::TState::AssignIdleParts(const std::shared_ptr<TState>& self,
                                            std::unique_lock<std::mutex>& lock) {
    for (int i = 0; i < Parts; ++i) {
        if (Failed.load() || Abort.load()) {
            return;
        }
        // A part busy with its range of the next segment cannot help here
        // (its worker runs that first); one that went ahead and has that
        // range is free again: it cannot go further ahead.
        const bool wentAhead = Announced[i] && !NothingAhead[i];
        if (Busy[i] || !Pieces[i].Done || (Setup.PartBusyAhead && Setup.PartBusyAhead(i))) {
            continue;
        }
        bool unknownPace = false;
        const int victim = Victim(i, NothingAhead[i], unknownPace);
        const bool wouldWait = wentAhead || NothingAhead[i] || !Setup.OnPartDone || AheadWaitsFor(i);
        if (wouldWait && victim >= 0 && Steal(self, i, victim, lock)) {
            continue;
        }
        // A slower part's pace shows in a moment: then it is known whether
        // taking over some of its range is worth more than waiting for it.
        if (wouldWait && unknownPace) {
            continue;
        }
        if (Announced[i]) {
            continue;
        }
        if (!Setup.OnPartDone) {
            Announced[i] = NothingAhead[i] = true;
            continue;
        }
        lock.unlock();
        const TAheadStart ahead = Setup.OnPartDone(i);
        lock.lock();
        Announced[i] = ahead != TAheadStart::Later;
        NothingAhead[i] = ahead == TAheadStart::None;
    }
}

TSegmentFetch::TSegmentFetch(TSetup aSetup) : FState(std::make_shared<TState>()) {
    TState& s = *FState;
    s.Setup = std::move(aSetup);
    const QList<TPartRange> ranges = SplitSegment(s.Setup.RangeStart, s.Setup.RangeEnd, s.Setup.Parts);
    s.Parts = static_cast<int>(ranges.size());
    s.PieceCount = s.Parts;
    for (int i = 0; i < s.Parts; ++i) {
        s.Pieces[i].Range = ranges[i];
        s.Pieces[i].Worker = i;
        s.Order.push_back(i);
    }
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
    for (int i = 0; i < Parts; ++i) {
        Setup.Download->fvBufferPos[i].store(Pieces[i].Filled.load());
    }
    UpdateTransferred();
}

bool TSegmentFetch::Run() {
    TState& s = *FState;
    s.StartCounting();
    for (int i = 0; i < s.Parts; ++i) {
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
        s.AssignIdleParts(FState, lock);
        if (s.Setup.OnFilled) {
            lock.unlock();
            s.OfferFilled();
            lock.lock();
        }
    }
    for (int p = 0; p < s.PieceCount; ++p) {
        if (!s.Pieces[p].Ok) {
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

bool TSegmentFetch::PartBusy(int i) const {
    TState& s = *FState;
    std::lock_guard lock(s.Mutex);
    return i < s.Parts && s.Busy[i];
}

bool TSegmentFetch::AddressRefused() const {
    return FState->AddressRefused.load();
}

bool TSegmentFetch::EndedShort() const {
    return FState->ShortAnswer.load() && !FState->PartError.load();
}

qint64 TSegmentFetch::FilledBytes() const {
    return FState->FilledPrefix();
}
