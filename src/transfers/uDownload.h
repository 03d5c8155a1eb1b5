#pragma once

#include "uDownload.Runs.h"
#include "uGlobals.h"
#include "uSettings.h"
#include "uSharedValue.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class IqdvHTTPClient;
class TServerPublicFile;
class TServerFileCapability;
class TMainDownloadThread;
class TDownFileInfoRequest;

// The stored order of these values is written to files and compared
// (tWhenDownloadAutoFinishedAction, a setting too, is in uSettings.h).
enum class TDownloadStatus { dsNew, dsPart, dsFull };
enum class tExitDownloadProgress { edpInactive, edpActive, edpQueuePointer };
enum class tWhenDownloadItemAddedAction { wdaNone, wdaRun, wdaRunQueue, wdaRunQueueFromItem };
enum class tDownloadAutoItemState { daisIgnoredInit, daisIgnoredFilter, daisWaiting, daisProcessed };

// What the list file remembers of the remote file.
struct TPersistedDownFileInfo {
    qint64 filesize = 0;
};

inline constexpr int cMaxDownloadParts = 10;

// One entry of the download list: the link, the account it is fetched
// through, the local file, and everything the engine and the views share
// about a run.  Records are shared: the list, the engine and its parts and
// the file-information worker each hold one, so removing a row never frees a
// record a worker still uses.  Counters and flags are atomics; texts and
// times are copied in and out under their own small locks; the speed meter
// and the transfer log keep their own locks.
class TDownloadClass : public std::enable_shared_from_this<TDownloadClass> {
public:
    TDownloadClass();
    ~TDownloadClass();
    TDownloadClass(const TDownloadClass&) = delete;
    TDownloadClass& operator=(const TDownloadClass&) = delete;

    // An identity that is never given to another record in this run; workers
    // find their record again by it, never by its address.
    quint64 Id() const { return FId; }

    // ---- what the list shows and the list file keeps ----
    TSharedValue<TPersistedDownFileInfo> FPersistedDownFileInfo;
    TSharedValue<QString> fvAccount;
    TSharedValue<QString> fvURL;
    TSharedValue<QString> fvFileName;
    TSharedValue<QDate> fvDateAdded;
    TSharedValue<QTime> fvTimeAdded;
    std::atomic<TDownloadStatus> fvStatus{TDownloadStatus::dsNew};
    std::atomic<bool> fvDownloadAuto{false};
    std::atomic<tWhenDownloadAutoFinishedAction> fvDownloadAutoDafa{
        tWhenDownloadAutoFinishedAction::dafaNone};
    std::atomic<tExitDownloadProgress> fvExitDownloadProgress{tExitDownloadProgress::edpInactive};
    // The local file this record made and the remote length it was made
    // for: a later run resumes only into that file, and only when the
    // service still reports that length.  Empty and 0 until a run has
    // written to a file.
    TSharedValue<QString> fvOwnFilePath;
    std::atomic<qint64> fvOwnFileLength{0};
    // Which file at that path is the one the run made (device and inode,
    // 0 while it is about to be made), how many of its bytes were last made
    // durable, and the digest of the last of those bytes.  Another file
    // there (a shorter one, a link, one of another device or inode whose
    // bytes differ) is not this record's; the same bytes under a new device
    // or inode (a remount, a restored copy) are.
    struct TOwnFileIdentity {
        quint64 Device = 0;
        quint64 Inode = 0;
        qint64 DurableSize = 0;
        QByteArray TailDigest;
        bool operator==(const TOwnFileIdentity&) const = default;
    };
    TSharedValue<TOwnFileIdentity> fvOwnFileIdentity;
    // Any thread: the own file holds this many durable bytes, aDigest being
    // the digest of their last bytes as read back from the file the run
    // holds open.  A change asks for a save of the list (at the main
    // window's next maintenance tick), so that a later start can tell the
    // file by its bytes after a restore or a remount.
    void p_NoteDurableSize(qint64 aBytes, const QByteArray& aDigest);

    // ---- one run ----
    // Setting it enters the record in the set of running downloads
    // (TDownloadRuns), clearing it takes it out.
    TRunningFlag fvDownloadRunning{*this};
    // The run's start waits until another run gives room back (not stored).
    std::atomic<bool> fvWaitingForRoom{false};
    std::atomic<bool> fvWantDownload{false};
    std::atomic<bool> fvPaused{false};
    std::atomic<bool> fvPauseAllowed{false};
    std::atomic<bool> fvFileBeingAccessed{false};
    std::atomic<bool> fvRedirected{false};
    std::atomic<bool> fvStoppedDuringGetSize{false};
    std::atomic<TFileExistsAction> fvResumeRewrite{TFileExistsAction::feaOverwrite};
    TSharedValue<QString> fvDownloadAddress;
    TSharedValue<QString> fvSavePath;
    std::atomic<qint64> fvFileLength{0};
    std::atomic<qint64> fvResumeStart{0};
    std::atomic<qint64> fvRangeStart{0};
    std::atomic<qint64> fvRangeEnd{0};
    std::atomic<qint64> fvTotalSaved{0};
    std::atomic<qint64> fvTotalTransferred{0};
    std::atomic<qint64> fvDownloadedSegmentRangeStart{0};
    std::atomic<qint64> fvDownloadedSegmentSize{0};
    std::atomic<qint64> fvPreviousSegmentSize{0};
    std::atomic<quint32> fvBufferSize{0};
    std::atomic<double> fvBufferProgress{0};
    std::atomic<double> fvRealProgress{0};
    std::atomic<qint8> fvMultipleDownloads{1};
    std::array<std::atomic<qint64>, cMaxDownloadParts> fvBufferPos{};
    // Error lines per part for the error report; never cleared.  Made on
    // first use: most entries of a long list never fail.
    using TPartErrors = std::array<TSharedValue<QStringList>, cMaxDownloadParts>;
    TMadeOnFirstUse<TPartErrors> fvDownloadErrors;
    std::atomic<qint64> fvSpeed{0};
    std::atomic<qint64> fvTimeRemaining{0};
    // Instants, only compared (in UTC when a run set them).
    TSharedValue<QDateTime> fvTimeBeforeFileDownload;
    TSharedValue<QDateTime> fvTimeForStatus;
    TSharedValue<QTime> fvTSegmentBegin;
    TSharedValue<QTime> fvTSegmentEnd;
    TTransferSpeedInfo TransferSpeedInfo;

    // Percentage last drawn in the row's progress cell; -1 = none.
    std::atomic<int> fvDisplayProgress{-1};

    // ---- archive preview ----
    std::atomic<bool> fvRARFileBeingExtracted{false};
    std::atomic<bool> fvRARFileBeingOpened{false};
    std::atomic<bool> fvRARSegmentDone{false};
    TSharedValue<QString> fvRARPassword;

    // ---- main thread only ----
    // The running main download worker, until its run has ended on the main
    // thread (the worker frees itself after that).
    TMainDownloadThread* fvMainDownloadThread = nullptr;
    // The file-information request handed to a worker, until it has completed.
    std::shared_ptr<TDownFileInfoRequest> FDownFileInfoRequest;
    // A file-information request waits for its turn (not handed over yet).
    bool FDownFileInfoWaiting = false;

    // What the service knows about the file.  Installed on the main thread.
    std::shared_ptr<TServerPublicFile> DownFileInfo() const { return FDownFileInfo.Get(); }
    void SetDownFileInfo(std::shared_ptr<TServerPublicFile> value) { FDownFileInfo.Set(std::move(value)); }
    std::shared_ptr<TServerFileCapability> DownFileCapability() const { return FDownFileCapability.Get(); }
    void SetDownFileCapability(std::shared_ptr<TServerFileCapability> value) {
        FDownFileCapability.Set(std::move(value));
    }

    TTransferTerminal& fvTerminal() const { return FfvTerminal.Get(); }

    // ---- operations ----
    // Main thread: starts a run unless one is under way.
    void p_StartDownload();
    // Any thread: one line of the transfer log.
    void p_AddToTerminal(const QString& aMsg, const QString& aValue, int aKind, bool aExpert);
    // Notes a redirect of the client's last request.
    void p_CheckRedirect(IqdvHTTPClient& aClient);
    // Main thread: applies the answer to the file-exists question.  Returns
    // the answer that stands: "change name" that cannot reserve a name
    // becomes "cancel".
    TFileExistsAction p_ProcessFileExists(TFileExistsAction aAction);
    // Main thread: asks the file-information workers about the link.  Only a
    // few requests run at once; one beyond them waits for its turn.
    void p_LaunchDownFileInfoThread();
    // A request is running or waiting.
    bool DownFileInfoThreadRunning() const { return FDownFileInfoRequest != nullptr || FDownFileInfoWaiting; }
    void StopFileInfoThread();
    void p_DownFileInfoThreadTerminated();
    // Main thread: the end of a run.
    void p_MainDownloadThreadTerminated();
    // Main thread: a paused run held at its segment boundary goes on.
    void p_ResumeHeld();
    // Main thread: the run stops; a held run is released to end.  A stop
    // that comes between a pause request and the hold still ends the run.
    void p_StopRun();

    // ---- the engine's progress and pause hold ----
    // Any thread: fvTotalTransferred := fvTotalSaved + the ten part
    // positions, and the speed meter follows it.
    void p_UpdateTransferred();
    // Engine: holds while the run is paused.  Returns when p_ResumeHeld or
    // p_StopRun ends the hold, or once aStopRequested() holds (polled).
    void p_HoldWhilePaused(const std::function<bool()>& aStopRequested);

    // ---- display ----
    int p_GetProgressIconIndex() const;
    QString ExpectedFileLocation() const;
    // The remote length: the run's, else the one the service last told,
    // else the one the last run made the local file for.
    qint64 fnDisplayedFileSize() const;
    QString fnFileSizeDisplayValue() const;
    // Percent done: the run's figure, else (before a run of this start) the
    // local file's bytes over the remote length; 100 for a full download.
    double fnDisplayedProgress() const;
    QString fnAccountDisplayValue(bool useHtml) const;

private:
    // The pause hold: fvPaused and fvWantDownload change under its lock.
    // Made when first used: most entries of a long list never run.
    struct THold {
        std::mutex Mutex;
        std::condition_variable Wake;
    };
    TMadeOnFirstUse<THold> FHold;

    const quint64 FId;
    // Made on first use: most entries of a long list never log.
    TMadeOnFirstUse<TTransferTerminal> FfvTerminal;
    TSharedValue<std::shared_ptr<TServerPublicFile>> FDownFileInfo;
    TSharedValue<std::shared_ptr<TServerFileCapability>> FDownFileCapability;
};

using TDownloadPtr = std::shared_ptr<TDownloadClass>;
using TDownloadWeakPtr = std::weak_ptr<TDownloadClass>;

// ---- the download list (main thread only) ----
// All downloads, in the order of adding and of the list file.
QList<TDownloadPtr>& GetDownloadList();
// The download of that identity while it is in the list; none otherwise.
TDownloadPtr FindDownloadById(quint64 aId);
// The download the queue runs now, or none.
TDownloadPtr DownloadQueuePointer();
void SetDownloadQueuePointer(const TDownloadPtr& aDownload);
// The download whose archive the archive preview shows, or none.
TDownloadPtr ArchiveDownload();
void SetArchiveDownload(const TDownloadPtr& aDownload);
