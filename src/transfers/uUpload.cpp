/*
 * Implements the upload record's setup, teardown and counters, the process-wide upload list and
 * the queue pointer that names the upload the queue runs now. The list, the hooks and the queue
 * pointer each live in a function-local static made on first use. The list guards its shared
 * pointers with one mutex and hands out copies, so a record leaving the list stays alive for any
 * worker still holding it. Erase and Clear also drop the queue pointer when it names a record that
 * goes.
 */
#include "uUpload.h"

#include "uSettings.h"
#include "uUpload.Hooks.h"

namespace {

// Only the queue pointer functions and the list's Erase and Clear touch this slot; it has no lock
// of its own.
TUploadPtr& QueuePointerSlot() {
    static TUploadPtr slot;
    return slot;
}

} // namespace

// A new record takes its visibility from the upload default in the settings, not from the options
// record's built-in public default.
TUploadClass::TUploadClass() : upTransferInfo(this) {
    TUploadOptionsRecord options;
    options.SetPrivacy(GetSettings()->UploadDefaultVisibility());
    FOptions.Set(options);
}

TUploadClass::~TUploadClass() {
    // Drops this record's share of its batch before the log is flushed.
    FUploadBatch.Set({});
    // A writer still inside the log finishes before the log goes away.
    if (TTransferTerminal* terminal = FTerminal.IfMade()) {
        terminal->WriteLock();
        terminal->WriteUnlock();
    }
}

void TUploadClass::p_AddToTerminal(const QString& aMsg, const QString& aValue, int aKind, bool aExpert) {
    FTerminal->AddLine(aKind, aExpert, aMsg, aValue);
}

// Puts the run back to a fresh record's values: -1 progress and response time mean none, and usNew
// makes FullFileIsOnServer false.
void TUploadClass::p_ClearUploadVars() {
    upTransferInfo.utiTotalToTransfer.store(0);
    upTransferInfo.utiTotalTransferred.store(0);
    upTransferInfo.utiDisplayProgress.store(-1);
    upTransferInfo.utiResponseTimeMsec.store(-1);
    fvStatus.store(TUploadStatus::usNew);
    fvPostResult.store(TUploadPostResult::urNA);
}

bool TUploadClass::FullFileIsOnServer() const {
    const TUploadStatus status = fvStatus.load();
    // usNew is the only status that gives false.
    return status == TUploadStatus::usFull || status == TUploadStatus::usCommited;
}

TUploadHooks& UploadHooks() {
    static TUploadHooks hooks;
    return hooks;
}

// ---- the upload list ----

QList<TUploadPtr> TUploadList::Items() const {
    std::lock_guard lock(FMutex);
    return FItems;
}

int TUploadList::Count() const {
    std::lock_guard lock(FMutex);
    return static_cast<int>(FItems.size());
}

int TUploadList::IndexOf(const TUploadPtr& aUpload) const {
    std::lock_guard lock(FMutex);
    return static_cast<int>(FItems.indexOf(aUpload));
}

void TUploadList::Add(TUploadPtr aUpload) {
    std::lock_guard lock(FMutex);
    FItems.append(std::move(aUpload));
}

// The queue pointer is compared and reset before FMutex is taken; a null aUpload leaves it as it
// is.
void TUploadList::Erase(const TUploadPtr& aUpload) {
    // A pointer to a record that left the list would start it again later.
    if (aUpload && QueuePointerSlot() == aUpload) {
        QueuePointerSlot().reset();
    }
    std::lock_guard lock(FMutex);
    FItems.removeAll(aUpload);
}

void TUploadList::Clear() {
    QueuePointerSlot().reset();
    // The records are swapped out under the lock but released when this local goes out of scope,
    // after the lock is dropped, so their destructors run without FMutex held.
    QList<TUploadPtr> released;
    {
        std::lock_guard lock(FMutex);
        released.swap(FItems);
    }
}

TUploadList& GetUploadList() {
    static TUploadList list;
    return list;
}

TUploadPtr UploadQueuePointer() {
    return QueuePointerSlot();
}

void SetUploadQueuePointer(const TUploadPtr& aUpload) {
    QueuePointerSlot() = aUpload;
}
