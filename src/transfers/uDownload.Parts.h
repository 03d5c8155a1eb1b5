#pragma once

#include "uDownload.JobWorker.h"
#include "uDownload.Writer.h"
#include "uDownload.h"

#include "uQDVHTTPClient.h"
#include "uRunRoom.h"

#include <QList>
#include <QString>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// The parallel fetch of one segment: its bytes are split into equal ranges,
// one part worker per range, each with its own HTTP client, all writing
// straight into one segment buffer at their offsets.  A part that has its
// range while another is far from the end of its own takes over the far
// half of that one's remaining bytes.  The leading bytes that have arrived
// are offered to the caller as they come.

// What a download's run holds of the runs' room (RunRoom) from its start
// to its end: its thread, the file writer's thread and the file (opened
// twice, once for direct writes), the size query's two clients, and its
// first part.  A thread costs its event loop's pipe; a libcurl client its
// multi handle's wake-up pair and its socket.
inline constexpr TRoomCost cDownloadRunRoom{16, 3};
// Each part beyond the first: its thread and its client.
inline constexpr TRoomCost cDownloadPartRoom{4, 1};

// The parts of one run: each part has one worker and one HTTP client for
// the whole run, so that its connection (and its TLS session) and its
// thread serve every segment instead of being made again for each one.
// The first part comes with the run's room; each further one takes room of
// its own when a segment is planned, and a run that finds none fetches
// with fewer parts.
class TPartWorkers {
public:
    TPartWorkers();
    // Ends the workers (Clear).
    ~TPartWorkers();
    TPartWorkers(const TPartWorkers&) = delete;
    TPartWorkers& operator=(const TPartWorkers&) = delete;

    // The parts (1..aWanted) a segment may be fetched in: those that hold
    // room already, and as many more as the room has for now while no run
    // waits to start.  The run's thread only.
    int Admit(int aWanted);

    // Runs aJob on part i's worker after the jobs before it; false (the job
    // dropped) when the worker's thread cannot be made.
    bool Run(int i, std::function<void()> aJob);
    // On part i's worker: its kept client, or a new one.
    IqdvHTTPClientPtr Take(int i);
    // On part i's worker: keeps its client for the next segment; only a
    // client whose request ended cleanly is worth keeping.
    void Keep(int i, IqdvHTTPClientPtr aClient);
    // Closes the connections and ends the workers, once their jobs have
    // ended; a later Run starts a worker again.
    void Clear();

private:
    std::mutex FMutex;
    std::array<IqdvHTTPClientPtr, cMaxDownloadParts> FClients; // under FMutex
    std::array<std::unique_ptr<TJobWorker>, cMaxDownloadParts> FWorkers;
    // The parts that hold room (the first holds the run's); under FMutex.
    int FAdmitted = 1;
};

// First and last byte (inclusive) of one part.
struct TPartRange {
    qint64 First = 0;
    qint64 Last = -1;
    qint64 Size() const { return Last - First + 1; }
    bool operator==(const TPartRange&) const = default;
};

// Ranges of n parts of the segment aRangeStart..aRangeEnd: a = (end - start)
// div n bytes each, the last part up to the end.
QList<TPartRange> SplitSegment(qint64 aRangeStart, qint64 aRangeEnd, int aParts);
// The parts a segment of that size is fetched in: at most aWanted (1..10),
// and few enough that no part's range is empty.
int PartsForSegment(qint64 aSegmentSize, int aWanted);
// Whether the status and headers of a ranged answer promise exactly the
// range asked of a file of that length: 206 with that Content-Range, or 200
// for a range that is the whole file.  Empty when they do, else why not.
QString RangeAnswerProblem(const IqdvHttpResponse& aResponse, const TPartRange& aRange, qint64 aFileLength);

// The download's transferred count: its saved bytes, bytes handed to the writer
// but not yet durable (aUnsaved, none when null), and the current segment's
// parts.  The saved bytes are read first: a segment that becomes durable
// leaves the unsaved count before it joins the saved one, so the sum may lag
// for a moment but never counts a segment twice.
void UpdateTransferred(TDownloadClass& d, const std::atomic<qint64>* aUnsaved);

// What a part that has its ranges of a segment goes on with: its range of
// the next segment (started now, or not yet: ask again), or nothing.
enum class TAheadStart { Started, Later, None };

// One segment's fetch.  Run() starts the parts, watches them and returns
// only when every part has ended.  Parts may be started before (StartPart),
// while the segment before is still being fetched: they take the
// connection of the part with their number once it is free.
class TSegmentFetch {
public:
    struct TSetup {
        TDownloadPtr Download;
        QString Address;
        QString UserAgent;
        qint64 FileLength = 0;
        qint64 RangeStart = 0;
        qint64 RangeEnd = -1;
        int Parts = 1;
        // The segment's bytes; at least the segment's size, kept by the
        // caller until Run() has returned.
        char* Buffer = nullptr;
        // Polled while the parts run: true aborts every part (stop, pause,
        // the program closing).
        std::function<bool()> AbortRequested;
        // Where the parts run, and take their clients from and give them
        // back (not null): the run's part workers, kept from segment to
        // segment.
        TPartWorkers* Workers = nullptr;
        // Bytes of an earlier segment handed to the writer but not yet
        // durable (so not saved): counted as transferred meanwhile.
        const std::atomic<qint64>* UnsavedBytes = nullptr;
        // Called on the thread that runs the fetch, while the parts run,
        // whenever more of the segment's leading bytes may have arrived:
        // the count of bytes from the segment's start that are in the
        // buffer with nothing missing before them.  Lets the caller write
        // them while the rest is still coming.  Not called once a part has
        // failed or the fetch is aborted, nor once the whole segment is in.
        std::function<void(qint64)> OnFilled;
        // Bytes of the buffer that an earlier segment still holds (null:
        // none); a part waits for them before writing there.
        const TSegmentBufferGate* BufferGate = nullptr;
        // This fetch's place among the run's fetches, for BufferGate.
        quint64 Generation = 0;
        // Called on the watcher's thread for each part that has received its
        // ranges while the others still run and nothing has failed; called
        // again later for a part it answers Later.
        std::function<TAheadStart(int)> OnPartDone;
        // Called on the watcher's thread: whether part i runs its range of
        // the next segment (its worker is busy with that).
        std::function<bool(int)> PartBusyAhead;
    };

    explicit TSegmentFetch(TSetup aSetup);
    // Aborts the parts still running and waits for them (Cancel).
    ~TSegmentFetch();
    TSegmentFetch(const TSegmentFetch&) = delete;
    TSegmentFetch& operator=(const TSegmentFetch&) = delete;

    // Starts part i ahead of Run(); parts beyond the fetch's count and parts
    // started already are left alone.  Their bytes show in the download's
    // progress once Run() is called.
    void StartPart(int i);
    // Starts the parts not started yet and watches them all; true when every
    // part received exactly its range.
    bool Run();
    // Aborts every part that runs and returns once all have ended.
    void Cancel();
    // Whether part i runs (was started and has not received its ranges
    // yet); any thread.
    bool PartBusy(int i) const;
    // Whether a part failed at the node with a status that a new address
    // from the link would cure (403, 404, 410).
    bool AddressRefused() const;
    // Whether the segment failed only because an answer ended cleanly with
    // fewer bytes than its range, no part having failed otherwise.
    bool EndedShort() const;
    // The segment's bytes from its start that are in the buffer with
    // nothing missing before them: the parts that received their whole
    // range, in order, and what the first one short of it received.  Final
    // once Run() has returned, also after a failure or an abort.
    qint64 FilledBytes() const;

    struct TState;

private:
    std::shared_ptr<TState> FState;
};
