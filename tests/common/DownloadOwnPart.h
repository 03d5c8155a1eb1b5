#pragma once

#include "DownloadEngineTestSupport.h"
#include "Emulator.h"
#include "uDownload.LocalFile.h"
#include "uDownload.Queue.h"
#include "uDownload.h"
#include "uSettings.h"

#include <QtGlobal>

#include <algorithm>

// How many times slower than a plain build this build runs its tests (a
// sanitizer's test runs set it); at least 1.
inline int TestSlowness() {
    return std::max(1, qEnvironmentVariableIntValue("KAVRIN_TEST_SLOWNESS"));
}

// A local file an earlier run of the download made, made the way the
// program makes it: a run against the emulator that the user stops once
// aBytes of its file are durable (the bytes after them stall), or that is
// let finish when aBytes is the whole file.  The engine itself names the
// file, its remote length and identity in the record.  The run fetches in
// one part per segment, so the stall falls on the segment that holds byte
// aBytes; aStall's switches are added to that stall, and faults set before
// stay on during the run.  Afterwards the faults and the journal are
// cleared: a test sees only what the next run asks.
inline bool RunToOwnFile(TEmulator& aEmu, const TDownloadPtr& aDownload, qint64 aBytes, qint64 aLength,
                         QJsonObject aStall = {}) {
    TSettings* s = GetSettings();
    const int parts = s->MultiplyDownloads();
    s->SetMultiplyDownloads(1);
    const bool whole = aBytes >= aLength;
    const qint64 segment = s->BufferSize();
    const qint64 held = aBytes / segment * segment;
    if (!whole) {
        aStall.insert(QStringLiteral("method"), QStringLiteral("GET"));
        aStall.insert(QStringLiteral("range"), QStringLiteral("bytes=%1-*").arg(held));
        aStall.insert(QStringLiteral("stall_after"), aBytes - held);
        aStall.insert(QStringLiteral("times"), 1);
        aEmu.SetFault(QStringLiteral("/node/*"), aStall);
    }
    aDownload->p_StartDownload();
    bool ended = true;
    if (!whole) {
        ended = QTest::qWaitFor(
            [&] {
                return aDownload->fvTotalSaved.load() == held &&
                       aDownload->fvTotalTransferred.load() >= aBytes;
            },
            // Some time for the bytes too, at 20 MB/s (above 4 GiB on a busy
            // machine), slower under a sanitizer.
            30000 + int(aBytes / 20000 * TestSlowness()));
        TuDownload::DOWN_StopOneDownload(aDownload);
    }
    ended = TDownloadEngineFixture::WaitForEnd(aDownload) && ended;
    s->SetMultiplyDownloads(parts);
    aEmu.ClearFaults();
    aEmu.ClearJournal();
    const TDownloadStatus expected = whole ? TDownloadStatus::dsFull : TDownloadStatus::dsPart;
    return ended && aDownload->fvStatus.load() == expected && aDownload->fvTotalSaved.load() == aBytes &&
           aDownload->fvOwnFileIdentity.Get().DurableSize == aBytes &&
           LocalFileState(aDownload->fvOwnFilePath.Get()).Size == aBytes;
}
