#pragma once

#include "uDownload.h"

#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class IqdvHttpResponse;

// The parallel fetch of one segment: its bytes are split into equal ranges,
// one part worker per range, each with its own HTTP client, all writing
// straight into one segment buffer at their offsets.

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

// One segment's fetch.  Run() starts the parts, watches them and returns
// only when every part has ended.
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
    };

    explicit TSegmentFetch(TSetup aSetup);
    ~TSegmentFetch();
    TSegmentFetch(const TSegmentFetch&) = delete;
    TSegmentFetch& operator=(const TSegmentFetch&) = delete;

    // True when every part received exactly its range.
    bool Run();
    // Whether a part failed at the node with a status that a new address
    // from the link would cure (403, 404, 410).
    bool AddressRefused() const;

    struct TState;

private:
    std::shared_ptr<TState> FState;
};
