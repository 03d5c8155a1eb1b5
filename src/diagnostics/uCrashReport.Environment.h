#pragma once

// What the crash reporter asks of the rest of the program.  Every answer
// peeks at the process-wide objects without making them: before start-up has
// made an object, or after shutdown has freed it, the answer is the one for
// "nothing there" (0, an empty text, "<unknown>").

#include <QString>
#include <QStringList>

#include <memory>

class IQdvEurekaLogSender;
class TTransferTerminal;
struct TQdvELResponse;

// The support address of the program (a configuration value).
inline constexpr const char* cSupportEMail = "support@kavrin.example";

class IQdvELEnvironment {
public:
    virtual ~IQdvELEnvironment() = default;

    // 1 for the Czech interface, 2 for the Slovak one, 0 otherwise.
    virtual int GetLanguageIndex() = 0;
    // Running uploads, or every entry of the upload list.
    virtual int GetUploadsCount(bool aRunning) = 0;
    // Running downloads (paused ones included), or every entry of the list.
    virtual int GetDownloadsCount(bool aRunning) = 0;
    virtual QString GetSettingsText() = 0;
    virtual void SendReport(TQdvELResponse& aResponse, IQdvEurekaLogSender* aSender) = 0;
    virtual QString GetSupportPage() = 0;
    virtual QString GetSupportEmail() = 0;
    virtual QString GetReportsFolder() = 0;
    // The user_id of the first account, "<unknown>" without one or with 0.
    virtual QString GetTopAccountID() = 0;
    virtual QString GetUserID() = 0;
    // Accounts with a session.
    virtual int GetAccountsCount() = 0;
    // Appends the files to attach to a report being packed in aFolder.
    virtual void AddAttachedFiles(const QString& aFolder, QStringList& aList) = 0;
};

// The program's answers.
class TQdvELEnvironmentImpl : public IQdvELEnvironment {
public:
    int GetLanguageIndex() override;
    int GetUploadsCount(bool aRunning) override;
    int GetDownloadsCount(bool aRunning) override;
    QString GetSettingsText() override;
    void SendReport(TQdvELResponse& aResponse, IQdvEurekaLogSender* aSender) override;
    QString GetSupportPage() override;
    QString GetSupportEmail() override;
    QString GetReportsFolder() override;
    QString GetTopAccountID() override;
    QString GetUserID() override;
    int GetAccountsCount() override;
    void AddAttachedFiles(const QString& aFolder, QStringList& aList) override;
};

// The process-wide environment the crash-report units read; none until the
// main window's start-up sets it and after shutdown clears it.
std::shared_ptr<IQdvELEnvironment> GetCrashReportEnvironment();
void SetCrashReportEnvironment(std::shared_ptr<IQdvELEnvironment> aEnvironment);

// The download list belongs to the main thread: the main thread refreshes
// these counts (the freeze detection's timer does), other threads read them.
void RefreshTransferCountsSnapshot();

// ---- the attachments ----
// The largest debug log attached: a longer one is cut to its newest part.
inline constexpr qint64 cMaxAttachedLogBytes = 8 * 1024 * 1024;
// Copies the debug log into aFolder, cut to its last aMaxBytes (from a line
// start) when longer; the copy's path, or empty without a log.
QString CopyDebugLogTail(const QString& aFolder, qint64 aMaxBytes);
// Copies "setup.ini" into aFolder without the proxy password; the copy's
// path, or empty when there is none.
QString CopySetupWithoutSecrets(const QString& aSetupFile, const QString& aFolder);
// One transfer's log as CSV lines, read under its lock: time, message and
// value, each quoted with quotes doubled and line breaks kept; links lose
// their query.
void AppendTerminalLines(const TTransferTerminal& aTerminal, QStringList& aLines);
// The transfer logs of the download (page 0) or upload (page 1) records as
// those CSV lines, a line of three empty fields between two transfers.
QStringList TerminalCSVLines(int aPageIndex);
// Writes those lines to aPath in the program's code page; false on failure.
bool SaveTerminalCSV(int aPageIndex, const QString& aPath);
