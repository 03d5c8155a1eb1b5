#pragma once

#include "JXV.LIB.Containers.h"
#include "uExceptions.h"
#include "uSharedValue.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>

// Small types shared by transfers, dialogs and the error handling.

// A failure whose message the user is shown unchanged, in an error box,
// without a report.
class EQDVExpectedError : public Exception {
public:
    using Exception::Exception;
};

// Raised by a dialog's suggestion shortcut so that the crash reporter opens
// its form for a user's suggestion.
class EQDVSubmitSuggestionPseudoError : public Exception {
public:
    using Exception::Exception;
};

// Set once the user has confirmed that the program closes; never reset.
// Workers read it to leave at once, without further log lines.
extern std::atomic<bool> AppClosing;

// Which kind of transfer an operation concerns.
enum class TActionType { atAny, atDownload, atUpload };
// The answer for a download whose target file exists.
enum class TFileExistsAction { feaCancel, feaResume, feaOverwrite, feaChangeName };

// The local date and time now, at the local zone's offset from UTC.  The
// offset is looked up (under Qt's time-zone lock) once a minute, not at every
// call: thousands of runs logging at once never queue for that lock.
QDateTime LocalNowAtOffset();

// The log of one transfer: five string lists, one entry per log line at the
// same index in each.  Writers append under the write lock, readers read
// under the read lock.
class TTransferTerminal : public TJXVThreadSafeStringList {
public:
    enum TListIndex { iERR = 0, iEXPERT = 1, iMSG = 2, iSTATUS = 3, iTIME = 4 };

    TTransferTerminal();

    // Lines(index) raises EArgumentOutOfRangeException past 4.  No lock is
    // taken: hold ReadLock or WriteLock around their use.
    TStringList& _ERR() const { return Lines(iERR); }
    TStringList& _EXPERT() const { return Lines(iEXPERT); }
    TStringList& _MSG() const { return Lines(iMSG); }
    TStringList& _STATUS() const { return Lines(iSTATUS); }
    TStringList& _TIME() const { return Lines(iTIME); }
    int LineCount() const { return Lines(iERR).Count(); }

    // Appends one log line under the write lock: the kind code, "1" or "0"
    // for an expert line, the message and status with every CR LF as two
    // blanks, and the local time of day.
    void AddLine(int aErr, bool aExpert, const QString& aMsg, const QString& aStatus);
};

// Speed of one transfer: the average since measuring began and the average
// over a window that is halved each time it reaches 5000 ms, so the current
// speed follows the last few seconds.  Written by the transfer thread, read
// by the list view; a lock keeps a reader from seeing half an update.
class TTransferSpeedInfo {
public:
    // Milliseconds of a steady clock; tests inject their own.
    using TClock = std::function<qint64()>;
    static constexpr qint64 SliceMsec = 5000;

    struct TFields {
        qint32 UpdateCounter = 0;
        qint64 InitialTimeTransferred = 0; // ms, 0 = not begun
        qint64 InitialBytesTransferred = 0;
        qint64 SliceTimeTransferred = 0; // ms
        qint64 SliceBytesTransferred = 0;
    };

    explicit TTransferSpeedInfo(TClock clock = {});
    TTransferSpeedInfo(const TTransferSpeedInfo&) = delete;
    TTransferSpeedInfo& operator=(const TTransferSpeedInfo&) = delete;

    void SetClock(TClock clock);
    void Clear();
    void Restart(qint64 aCurrentBytesTransferred);
    void Update(qint64 aCurrentBytesTransferred);
    // Bytes per second; 0 where nothing can be measured yet.
    void CalculateAvgSpeeds(qint64 aCurrentBytesTransferred, double& aSliceAvgSpeed,
                            double& aTotalAvgSpeed) const;
    TFields Fields() const;

private:
    qint64 Now() const;

    // Every record of a long list has one: a lock of one byte, not forty.
    mutable TTinyLock FMutex;
    TClock FClock;
    TFields F;
};

// The error-report buffer: one guarded line list (Lines(0)), newest block
// first.  Made on first use; only the main window frees it (aFree true, which
// returns none).
TJXVThreadSafeStringList* ReportLogBuffer(bool aFree = false);

// Kind lines of the blocks in the error-report buffer.
inline constexpr const char* ReportKindAPIS = "[APIS]";
inline constexpr const char* ReportKindDownload = "[DOWNLOAD]";
inline constexpr const char* ReportKindUpload = "[UPLOAD]";

// The diagnostic header every block starts with: BuildDiagnosticReport, or
// the builder set here (tests set a fixed one; an empty builder restores it).
using TDiagnosticHeaderBuilder = std::function<QStringList()>;
void SetDiagnosticHeaderBuilder(TDiagnosticHeaderBuilder builder);
QStringList DiagnosticHeader();

// A block: the kind line, the diagnostic header, the writer's lines and one
// empty line.
QStringList BuildReportLogBlock(const QString& aKindLine, const QStringList& aLines);
// Inserts the block's lines before the first line of the buffer, under its
// write lock, keeping their order.
void p_PrependToReportLog(const QStringList& aBlock);
// Both of the above, only when the setting "logtransfererrors2" is on.
// Returns whether it was on (transfer threads then tell the main window).
bool p_AddReportLogBlock(const QString& aKindLine, const QStringList& aLines);
