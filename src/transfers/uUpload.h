#pragma once

#include "uGlobals.h"
#include "uSettings.Enums.h"
#include "uSharedValue.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTime>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class TUploadClass;
class T2018UploadBatch;
class TUploadThread;
class TServerFile;
class TListSections;
class TIniTextWriter;

// The stored order of these values is written to "uploads.dat".
enum class TUploadStatus { usNew, usFull, usCommited };
enum class TUploadPostResult { urNA, urOk, urError };

using TUploadPtr = std::shared_ptr<TUploadClass>;
using TUploadBatchPtr = std::shared_ptr<T2018UploadBatch>;

// What the user chose for the upload.  Set on the main thread while the
// upload does not run; the upload thread reads a copy.
struct TUploadOptionsRecord {
    VirtualItemVisibilityEnum GetPrivacy() const { return uoptPrivacy; }
    void SetPrivacy(VirtualItemVisibilityEnum value) { uoptPrivacy = value; }

    bool uoptPornByUploader = false;
    QString uoptTargetAccount;
    // "/" path of the remote folder; empty = the account's root.
    QString uoptTargetFolder;

private:
    VirtualItemVisibilityEnum uoptPrivacy = VirtualItemVisibilityEnum::vispublic;
};

// The local file and where it ended up.  The upload thread writes the server
// address while the views read it, so every field is copied in and out.
class TUploadFileInfoRecord {
public:
    TSharedValue<QDate> ufiDateAdded;
    TSharedValue<QString> ufiFilePath;
    std::atomic<qint64> ufiFileSize{0};
    TSharedValue<QTime> ufiTimeAdded;
    // Web address of the uploaded file; empty until an attempt succeeded.
    TSharedValue<QString> ufiServerURL;

    QString fnFileDir() const;
    QString fnFileExt() const;
    QString fnFileName() const;
    // The current size of the local file; 0 when it cannot be found.
    void UpdateFileSize();
    // The file's name in bold and its folder, for a rich-text cell; both
    // HTML-escaped.  Empty when the path has no name.
    QString fnFileDisplayHtml() const;
    // The server address as an anchor for a rich-text cell: the address
    // percent-encoded in the anchor, every shown part HTML-escaped.
    QString GetServerURLHtmlDisplay() const;
};

// The current run.  Written by the upload thread, read by the views.
class TUploadTransferInfoRecord {
public:
    explicit TUploadTransferInfoRecord(TUploadClass* aForUpload) : fMyUpload(aForUpload) {}

    TUploadClass* const fMyUpload;
    std::atomic<qint32> utiDisplayProgress{-1};
    TSharedValue<QDateTime> utiResponseDoneTime;
    std::atomic<qint32> utiResponseTimeMsec{-1};
    std::atomic<qint64> utiTotalToTransfer{0};
    std::atomic<qint64> utiTotalTransferred{0};
    TSharedValue<QDateTime> utiUploadDoneTime;
    TTransferSpeedInfo TransferSpeedInfo;

    double utiRealProgress() const;
    qint64 utiSpeed() const;
    qint64 utiTimeRemaining() const;
};

// One entry of the upload list: a local file with the account, folder and
// visibility it goes to, the batch its run is registered in and the state of
// the run.  Records are shared, so a record removed from the list stays valid
// for a worker still using it.  Counters, flags and the status are atomics;
// texts, times and the batch are copied in and out under small locks; the
// transfer log keeps its own lock.
class TUploadClass : public std::enable_shared_from_this<TUploadClass> {
public:
    TUploadClass();
    ~TUploadClass();
    TUploadClass(const TUploadClass&) = delete;
    TUploadClass& operator=(const TUploadClass&) = delete;

    qint32 BatchFileID() const { return FBatchFileID.load(); }
    void SetBatchFileID(qint32 value) { FBatchFileID.store(value); }
    TTransferTerminal& Terminal() const { return FTerminal.Get(); }
    // The running thread, until its run has ended on the main thread.
    TUploadThread* UploadThread() const { return FUploadThread; }

    std::atomic<bool> fvUploadCommitError{false};
    std::atomic<TUploadPostResult> fvPostResult{TUploadPostResult::urNA};
    std::atomic<TUploadStatus> fvStatus{TUploadStatus::usNew};
    TSharedValue<QString> fvLastInternalBatchGUID;
    std::atomic<bool> fvUploadRunning{false};
    // The run's start waits until another run gives room back (not stored).
    std::atomic<bool> fvWaitingForRoom{false};
    // The commit of the batch it was uploaded into waits for room to start
    // (not stored; main thread).
    std::atomic<bool> fvCommitWaitingForRoom{false};
    std::atomic<bool> fvWantUpload{false};
    // Kept although the accounts store lacks its account, because the
    // account may only be missing with a damaged "accounts.ini": it waits,
    // unstarted, until the account is back.  Stored as "accountlost".
    std::atomic<bool> fvAccountLost{false};

    TUploadFileInfoRecord upFileInfo;
    TUploadTransferInfoRecord upTransferInfo;

    // The options; the thread reads a copy, the main thread changes them
    // only while the upload does not run.
    TUploadOptionsRecord upOptions() const { return FOptions.Get(); }
    void SetUpOptions(const TUploadOptionsRecord& value) { FOptions.Set(value); }

    // The batch the current run is registered in, or none.
    TUploadBatchPtr fvUploadBatch() const { return FUploadBatch.Get(); }
    void SetUploadBatch(TUploadBatchPtr value) { FUploadBatch.Set(std::move(value)); }

    // ---- operations ----
    // Any thread: one line of the transfer log.
    void p_AddToTerminal(const QString& aMsg, const QString& aValue, int aKind, bool aExpert);
    // Clears the counters and the result of the last attempt.
    void p_ClearUploadVars();
    // Main thread: registers the upload in a batch and starts its thread.
    void p_StartUpload();
    // Main thread: asks a running thread to stop.
    void p_StopUpload();
    // Main thread: the end of a run (the thread's completion handler).
    void p_UploadThreadTerminated();
    bool FullFileIsOnServer() const;

    // ---- the post (upload thread) ----
    // The batch's upload link with this file's batch file id and adult flag
    // appended; empty when the batch has none.
    QString p_GetUploadURL(const std::function<bool()>& aStopRequested);
    // The uploaded file as the service shows it, read by the slug of the
    // post's answer; none for an answer without a slug.  Raises when the
    // answer cannot be read or the request fails.
    std::shared_ptr<TServerFile> p_GetUploadedFileInfo(const QString& aAnswerText);

    // ---- display ----
    int p_GetProgressIconIndex() const;
    // The account, the folder in brackets and "[pf]" for adult content; with
    // useHtml for a rich-text cell, every value HTML-escaped.
    QString fnTargetAccountDisplayValue(bool useHtml) const;

    // ---- "uploads.dat" (uUpload.ListFile.cpp) ----
    // The entry in section aSection.
    void p_SaveToINI(TIniTextWriter& aIni, const QString& aSection) const;
    // Reads a stored entry into a new record; raises Exception for a
    // damaged one (no path, an unknown status).
    void p_LoadFromList(const TListSections& aList, qsizetype aEntry);

private:
    std::atomic<qint32> FBatchFileID{0};
    // Made on first use: most entries of a long list never log.
    TMadeOnFirstUse<TTransferTerminal> FTerminal;
    TUploadThread* FUploadThread = nullptr; // main thread only
    TSharedValue<TUploadOptionsRecord> FOptions;
    TSharedValue<TUploadBatchPtr> FUploadBatch;
};

// The process-wide upload list.  The main thread changes it; any thread may
// take a copy of its records (the batches write their log lines to the
// uploads of a batch from worker threads).
class TUploadList {
public:
    QList<TUploadPtr> Items() const;
    int Count() const;
    int IndexOf(const TUploadPtr& aUpload) const;
    // Main thread.
    void Add(TUploadPtr aUpload);
    // Main thread: removes the record; it is no longer the queue pointer.
    void Erase(const TUploadPtr& aUpload);
    void Clear();

private:
    mutable std::mutex FMutex;
    QList<TUploadPtr> FItems;
};

TUploadList& GetUploadList();

// The upload the upload queue runs now, or none (main thread only).
TUploadPtr UploadQueuePointer();
void SetUploadQueuePointer(const TUploadPtr& aUpload);
