/*
 * Gives each record a run-wide identity, waits out log readers before a record goes, and keeps the
 * main thread's download list. The queue and archive slots hold weak pointers, so a record freed
 * elsewhere reads back as none rather than being kept alive by them.
 */
#include "uDownload.h"

#include "uDownload.Hooks.h"

#include <QtGlobal>

namespace {

// Starts at 1 and only grows, so no record gets id 0 and no two records share one.
std::atomic<quint64> gNextDownloadId{1};

TDownloadWeakPtr& QueuePointerSlot() {
    static TDownloadWeakPtr slot;
    return slot;
}

TDownloadWeakPtr& ArchiveDownloadSlot() {
    static TDownloadWeakPtr slot;
    return slot;
}

} // namespace

TDownloadClass::TDownloadClass() : FId(gNextDownloadId.fetch_add(1)) {
    for (auto& pos : fvBufferPos) {
        pos.store(0);
    }
}

TDownloadClass::~TDownloadClass() {
    // A reader of the log finishes before the log goes away.
    if (TTransferTerminal* terminal = FfvTerminal.IfMade()) {
        terminal->WriteLock();
        terminal->WriteUnlock();
    }
}

void TDownloadClass::p_AddToTerminal(const QString& aMsg, const QString& aValue, int aKind, bool aExpert) {
    FfvTerminal->AddLine(aKind, aExpert, aMsg, aValue);
}

TDownloadHooks& DownloadHooks() {
    static TDownloadHooks hooks;
    return hooks;
}

QList<TDownloadPtr>& GetDownloadList() {
    static QList<TDownloadPtr> list;
    return list;
}

TDownloadPtr FindDownloadById(quint64 aId) {
    // A linear scan of the list; a record removed from it is not found, even while workers still
    // hold it.
    for (const auto& download : GetDownloadList()) {
        if (download->Id() == aId) {
            return download;
        }
    }
    return {};
}

TDownloadPtr DownloadQueuePointer() {
    // lock() yields an empty pointer once the record has been freed.
    return QueuePointerSlot().lock();
}

void SetDownloadQueuePointer(const TDownloadPtr& aDownload) {
    QueuePointerSlot() = aDownload;
}

TDownloadPtr ArchiveDownload() {
    return ArchiveDownloadSlot().lock();
}

void SetArchiveDownload(const TDownloadPtr& aDownload) {
    ArchiveDownloadSlot() = aDownload;
}
