#pragma once

// Where failures are caught for a report: exceptions that end a worker's
// body or reach the end of the event delivery (the application class of the
// ui layer), std::terminate, fatal signals and freezes of the main thread.

#include "uCrashReport.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <exception>

// Start-up, once the settings exist: the options of the reporter, the
// terminate handler, the fatal-signal handlers with their pre-opened report
// file and the receiver of workers' exceptions.
void InitCrashReporter();
// Shutdown: the handlers stay, the unused signal report file goes.
void DoneCrashReporter();

// Reports an exception that nothing else handled: a silent abort is
// dropped; an expected error goes to the hook that shows its message; any
// other is saved as a report and shown (on the main thread).  Call it on the
// thread where the exception was caught.
void HandleUnhandledException(const std::exception_ptr& aError, const QString& aThreadName);
// The same for a failure the caller describes (no exception object).
void ReportFailure(TCrashReportKind aKind, const QString& aClass, const QString& aMessage,
                   const QString& aThreadName, const QStringList& aFailedStack = {});

// Whether the exception is one that is never reported: the silent abort.
bool IsSilentException(const std::exception_ptr& aError);

// ---- call stacks ----
// The calling thread's stack, the innermost aSkip frames left out.
QStringList CurrentCallStack(int aSkip = 0);
// The stack where the last exception of this thread was thrown; empty when
// none was recorded.
QStringList LastThrowCallStack();
// The stacks of every thread of the process but the caller's, as far as each
// answers within a short wait; threads that do not answer are listed without
// frames.
QList<TCrashThreadStack> OtherThreadStacks();
// The stack of one thread of the process (its kernel id); empty when it did
// not answer.
QStringList ThreadCallStack(qint64 aThreadID);
// The kernel id of the calling thread and of the main thread.
qint64 CurrentThreadID();
qint64 MainThreadID();

// ---- fatal signals (uCrashReport.Signals.cpp) ----
// Installs the handlers of SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT on an
// alternate stack; they write a minimal report into aReportFile (opened now)
// with async-signal-safe calls only, then end the process with the signal's
// default action.  False when the file cannot be opened.
bool InstallFatalSignalHandlers(const QString& aReportFile);
// Closes and deletes the pre-opened file when nothing was written to it.
void RemoveFatalSignalReportFile();
// Gives the calling thread an alternate signal stack (each thread needs its own).
void EnsureAlternateSignalStack();
