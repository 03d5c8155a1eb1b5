#pragma once

#include "uHook.h"

// The crash reports of the program: what an unhandled failure leaves behind
// (the exception, the call stacks of the threads, the loaded modules, the
// program's own data fields and what the user says about it), saved as a
// text file in the reports folder.  The capture of failures is in
// uCrashReport.Capture.h, the dialogs in the ui layer.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>

// The reporter's settings that have a counterpart here.
struct TCrashReportOptions {
    // Seconds without an answer of the main thread before a freeze is reported.
    int FreezeTimeout = 16;
    // Reports kept in the reports folder; older ones are deleted.
    int ErrorsNumberToSave = 10;
    // A failure with the bug identifier of a kept report replaces that report.
    bool NoDuplicateErrors = true;
    // Reports of another program version are deleted at start.
    bool DeleteLogAtVersionChange = true;
    // The packed report's password.
    QString ZipPassword = QStringLiteral("gardol");
    // Where reports are saved; empty: nothing is saved.
    QString OutputPath;
    QString SupportURL;
    QString SupportEMail;
};

TCrashReportOptions CrashReportOptions();
void SetCrashReportOptions(const TCrashReportOptions& aOptions);

enum class TCrashReportKind {
    crkException, // an unhandled exception
    crkFreeze,    // the main thread did not answer
    crkSuggestion // the user's suggestion (no failure)
};

struct TCrashThreadStack {
    QString Name;
    qint64 ThreadID = 0;
    bool Failed = false; // the thread of the failure
    QStringList Frames;
};

struct TCrashReport {
    TCrashReportKind Kind = TCrashReportKind::crkException;
    QString ExceptionClass;
    QString ExceptionMessage;
    QString ThreadName;
    QDateTime Time;
    QString BugID; // eight hexadecimal digits
    QList<TCrashThreadStack> Threads;
    QStringList Modules;
    QList<QPair<QString, QString>> CustomData;
    // What the user says: how to reproduce it, or the suggestion.
    QString ReproduceText;
    QString EMail;

    // The report as it is saved.
    QString Text() const;
    bool IsSuggestion() const { return Kind == TCrashReportKind::crkSuggestion; }
};
using TCrashReportPtr = std::shared_ptr<TCrashReport>;

// The class name and message of an exception.
QPair<QString, QString> DescribeException(const std::exception_ptr& aError);

// A report of a failure of the calling thread, with the given call stack of
// that thread (empty: the stack of the caller), the other threads' stacks as
// far as they can be taken, the modules and the custom data fields.
TCrashReportPtr BuildCrashReport(TCrashReportKind aKind, const QString& aExceptionClass,
                                 const QString& aMessage, const QString& aThreadName,
                                 const QStringList& aFailedStack = {});
TCrashReportPtr BuildSuggestionReport(const QString& aMessage);

// The bug identifier: the same failure at the same place gives the same one
// in every run (the low word comes from the code addresses of the stack
// relative to their modules, the high word from the kind of failure).
QString CrashBugID(const QString& aExceptionClass, const QStringList& aFrames);

// The text of the custom data fields "Bitness" ... "Running uploads" (no
// exception).
QList<QPair<QString, QString>> CrashReportCustomData();

// Saves the report in the reports folder (made when missing), keeping at
// most ErrorsNumberToSave reports there; the file's path, or empty when no
// folder is set or writing failed.
QString SaveCrashReport(const TCrashReport& aReport);
// The saved reports of the folder, oldest first.
QStringList SavedCrashReports(const QString& aFolder);
// Deletes the reports of another program version when the options say so;
// remembers this version in the folder.
void CleanUpCrashReportsFolder(const QString& aFolder);

// SDBM over the bytes: hash = byte + hash * 65599, unsigned 32 bit.
quint32 SDBMHash(const QByteArray& aBytes);
// The packed report's name: aFilePath's folder, then "BUG" and the SDBM hash
// of the user id (program code page, ten digits with leading zeros), "_",
// the bug identifier and aFilePath's extension.
QString PackedReportFileName(const QString& aFilePath, const QString& aUserID, const QString& aBugID);

// What the ui layer does with a report; set by the ui layer.  Runs on the
// main thread.
struct TCrashReportHooks {
    // Shows the error dialog (or the suggestion form) for a saved report.
    THook<void(const TCrashReportPtr& aReport, const QString& aSavedPath)> ShowReport;
    // Shows the message of an expected error that ended a worker.
    THook<void(const QString& aMessage)> ShowExpectedError;
};
TCrashReportHooks& CrashReportHooks();
