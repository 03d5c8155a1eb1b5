/*
 * Answers the crash reporter's questions from the program's process-wide objects, and builds the
 * files attached to a report. Each answer looks up its object with AccessInstance(0) and falls
 * back to 0, an empty text or "<unknown>" when the object is not there. The shared environment
 * pointer is kept behind a mutex. Download counts are copied into atomics on the main thread, so
 * other threads read that copy. The attachment helpers copy the newest part of the debug log, a
 * copy of setup.ini without the proxy password, and the transfer logs as CSV into the report
 * folder.
 */
#include "uCrashReport.Environment.h"

#include "uAccounts.h"
#include "uCodePage.h"
#include "uCrashReport.Upload.h"
#include "uDownload.Queue.h"
#include "uDownload.h"
#include "uGlobalQDVLog.h"
#include "uGlobals.h"
#include "uIniFile.h"
#include "uSettings.Folders.h"
#include "uSettings.Language.h"
#include "uSettings.Params.h"
#include "uSettings.h"
#include "uShared.Links.h"
#include "uShared.System.h"
#include "uUpload.Batch.h"
#include "uUpload.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

// Guards the pointer held by environment(); both the getter and the setter take it.
std::mutex environmentMutex;
// A function-local static, built on the first call.
std::shared_ptr<IQdvELEnvironment>& environment() {
    static std::shared_ptr<IQdvELEnvironment> value;
    return value;
}

// The download counts as the main thread last saw them.
std::atomic<int> downloadsTotal{0};
// Written only by RefreshTransferCountsSnapshot and read by GetDownloadsCount from any thread;
// both stay 0 until the first refresh.
std::atomic<int> downloadsRunning{0};

// The ini section whose "password" key CopySetupWithoutSecrets deletes.
const QString cProxySection = QStringLiteral("proxy");

} // namespace

// Returns a copy of the pointer taken under the lock, so the caller keeps the object alive even if
// SetCrashReportEnvironment clears it right after.
std::shared_ptr<IQdvELEnvironment> GetCrashReportEnvironment() {
    std::lock_guard lock(environmentMutex);
    return environment();
}

void SetCrashReportEnvironment(std::shared_ptr<IQdvELEnvironment> aEnvironment) {
    std::lock_guard lock(environmentMutex);
    environment() = std::move(aEnvironment);
}

// Reads the download list itself, so only the main thread calls it: GetDownloadsCount does on that
// thread, and so does the freeze detection's feed timer.
void RefreshTransferCountsSnapshot() {
    downloadsTotal.store(static_cast<int>(GetDownloadList().size()));
    downloadsRunning.store(TuDownload::DOWN_RunningDownloads(true, 0));
}

// A missing settings object or any language other than these two maps to 0.
int TQdvELEnvironmentImpl::GetLanguageIndex() {
    TSettings* settings = TSettings::AccessInstance(0);
    if (!settings) {
        return 0;
    }
    switch (settings->Language()->CurrentSupportedLanguage()) {
    case TSuportedLanguagesEnum::lngCZ:
        return 1;
    case TSuportedLanguagesEnum::lngSK:
        return 2;
    default:
        return 0;
    }
}

int TQdvELEnvironmentImpl::GetUploadsCount(bool aRunning) {
    return aRunning ? TuUpload::UP_RunningUploadsCount(0) : GetUploadList().Count();
}

// On the main thread the snapshot is refreshed first, so the answer is current; other threads get
// the last refresh, or 0 before any.
int TQdvELEnvironmentImpl::GetDownloadsCount(bool aRunning) {
    if (s_IsMainThread()) {
        RefreshTransferCountsSnapshot();
    }
    return aRunning ? downloadsRunning.load() : downloadsTotal.load();
}

QString TQdvELEnvironmentImpl::GetSettingsText() {
    TSettings* settings = TSettings::AccessInstance(0);
    return settings ? settings->SettingsString() : QString();
}

void TQdvELEnvironmentImpl::SendReport(TQdvELResponse& aResponse, IQdvEurekaLogSender* aSender) {
    SendCrashReport(aResponse, aSender);
}

QString TQdvELEnvironmentImpl::GetSupportPage() {
    TSettings* settings = TSettings::AccessInstance(0);
    return settings ? settings->ProgramParams()->SupportPage() : QString();
}

QString TQdvELEnvironmentImpl::GetSupportEmail() {
    return QLatin1String(cSupportEMail);
}

QString TQdvELEnvironmentImpl::GetReportsFolder() {
    TSettings* settings = TSettings::AccessInstance(0);
    return settings ? settings->Folders()->EurekaLogReportsFolder() : QString();
}

// Both a missing first username and a user_id of 0 give "<unknown>"; for example, id 1234 gives
// "1234".
QString TQdvELEnvironmentImpl::GetTopAccountID() {
    const QString unknown = QStringLiteral("<unknown>");
    TAccounts* accounts = TAccounts::AccessInstance(0);
    if (!accounts) {
        return unknown;
    }
    const QString first = accounts->p_GetFirstUsername();
    const qint64 id = first.isEmpty() ? 0 : accounts->p_GetUser_ID(first);
    return id == 0 ? unknown : QString::number(id);
}

QString TQdvELEnvironmentImpl::GetUserID() {
    TSettings* settings = TSettings::AccessInstance(0);
    return settings ? settings->UserID() : QString();
}

int TQdvELEnvironmentImpl::GetAccountsCount() {
    TAccounts* accounts = TAccounts::AccessInstance(0);
    return accounts ? accounts->p_Count(true) : 0;
}

// Adds the debug log copy only when one was made, then the files from the user's application data
// folder, then the two terminal CSVs, each only when it was saved.
void TQdvELEnvironmentImpl::AddAttachedFiles(const QString& aFolder, QStringList& aList) {
    const QString log = CopyDebugLogTail(aFolder, cMaxAttachedLogBytes);
    if (!log.isEmpty()) {
        aList << log;
    }
    TSettings* settings = TSettings::AccessInstance(0);
    if (settings) {
        TFoldersManager* folders = settings->Folders();
        aList << folders->UserAppDataFile(QStringLiteral("report2.log"));
        aList << CopySetupWithoutSecrets(folders->UserAppDataFile(QStringLiteral("setup.ini")), aFolder);
        aList << folders->UserAppDataFile(QStringLiteral("downloads.dat"));
        aList << folders->UserAppDataFile(QStringLiteral("upbatch283.dat"));
        aList << folders->UserAppDataFile(QStringLiteral("uploads.dat"));
    }
    // The download CSV holds no lines when this runs off the main thread, but it is still written
    // and listed.
    const QString down = aFolder + QStringLiteral("/DOWN_TERMINALS.csv");
    const QString up = aFolder + QStringLiteral("/UP_TERMINALS.csv");
    if (SaveTerminalCSV(0, down)) {
        aList << down;
    }
    if (SaveTerminalCSV(1, up)) {
        aList << up;
    }
}

// Reads the log under the logger's lock and flushes it first, so the copy holds everything logged
// so far. For example, with a 10 MiB log and an 8 MiB limit it seeks to 2 MiB, reads 8 MiB and
// marks the copy as cut.
QString CopyDebugLogTail(const QString& aFolder, qint64 aMaxBytes) {
    TQDVGlobalLogger* logger = TQDVGlobalLogger::AccessInstance(0);
    if (!logger) {
        return {};
    }
    const QString source = logger->LogFilePath();
    if (source.isEmpty()) {
        return {};
    }
    logger->Lock();
    QByteArray content;
    bool cut = false;
    try {
        logger->Flush();
        QFile file(source);
        if (file.open(QIODevice::ReadOnly)) {
            const qint64 size = file.size();
            if (size > aMaxBytes) {
                file.seek(size - aMaxBytes);
                cut = true;
            }
            content = file.read(aMaxBytes);
        }
    } catch (...) {
        // Any exception during the flush or read discards what was read; the unlock below still
        // runs.
        content.clear();
    }
    logger->Unlock();
    if (content.isEmpty()) {
        return {};
    }
    if (cut) {
        // Starts at the first whole line; says that the older part is missing.
        const qsizetype lineEnd = content.indexOf('\n');
        // When the kept part holds no line break, nothing is removed.
        content.remove(0, lineEnd < 0 ? 0 : lineEnd + 1);
        content.prepend("[The older part of the log was left out of the report.]\n");
    }
    // The copy keeps the log's file name. QSaveFile writes to a temporary file and replaces the
    // target only on commit.
    const QString target = aFolder + QLatin1Char('/') + QFileInfo(source).fileName();
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(content) < 0 || !out.commit()) {
        return {};
    }
    return target;
}

// A missing source gives an empty result, and so does any exception while copying.
QString CopySetupWithoutSecrets(const QString& aSetupFile, const QString& aFolder) {
    if (!QFileInfo::exists(aSetupFile)) {
        return {};
    }
    const QString target = aFolder + QStringLiteral("/setup.ini");
    try {
        const TMemIniFile source(aSetupFile);
        // An older copy in aFolder is removed before the new one is made.
        QFile::remove(target);
        TMemIniFile copy(target);
        copy.SetText(source.ToText());
        copy.DeleteKey(cProxySection, QStringLiteral("password"));
        copy.UpdateFile(true);
    } catch (...) {
        return {};
    }
    return QFileInfo::exists(target) ? target : QString();
}

namespace {

// One CSV field: always quoted, quotes doubled, line breaks kept inside.
QString CsvField(const QString& aText) {
    // For example, He said "hi" becomes "He said ""hi""".
    QString field = aText;
    field.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + field + QLatin1Char('"');
}

// Links in a log line lose their query: signed links carry tokens there.
QString WithoutLinkQueries(const QString& aText) {
    static const QRegularExpression link(QStringLiteral("https?://[^\\s\"]+"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype done = 0;
    for (auto it = link.globalMatch(aText); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += aText.mid(done, match.capturedStart() - done) + s_URLWithoutQuery(match.captured());
        done = match.capturedEnd();
    }
    return out + aText.mid(done);
}

} // namespace

// The read guard is held for the whole loop. Only as many lines are made as the shortest of the
// three lists has entries: counts of 5, 5 and 4 give 4 lines.
void AppendTerminalLines(const TTransferTerminal& aTerminal, QStringList& aLines) {
    auto& terminal = const_cast<TTransferTerminal&>(aTerminal);
    TJXVReadGuard guard(&terminal);
    const int count =
        std::min({terminal._TIME().Count(), terminal._MSG().Count(), terminal._STATUS().Count()});
    for (int i = 0; i < count; ++i) {
        aLines.append(CsvField(terminal._TIME()[i]) + QLatin1Char(',') +
                      CsvField(WithoutLinkQueries(terminal._MSG()[i])) + QLatin1Char(',') +
                      CsvField(WithoutLinkQueries(terminal._STATUS()[i])));
    }
}

// The separator line goes only between two terminals; null records are skipped without one. A page
// index other than 0 or 1 gives no lines.
QStringList TerminalCSVLines(int aPageIndex) {
    QStringList lines;
    bool first = true;
    const auto addTerminal = [&](const TTransferTerminal& terminal) {
        if (!first) {
            lines << QStringLiteral("\"\",\"\",\"\"");
        }
        first = false;
        AppendTerminalLines(terminal, lines);
    };
    if (aPageIndex == 0) {
        // The list itself is the main thread's; elsewhere only the counts are known.
        if (!s_IsMainThread()) {
            return lines;
        }
        for (const TDownloadPtr& download : GetDownloadList()) {
            if (download) {
                addTerminal(download->fvTerminal());
            }
        }
    } else if (aPageIndex == 1) {
        for (const TUploadPtr& upload : GetUploadList().Items()) {
            if (upload) {
                addTerminal(upload->Terminal());
            }
        }
    }
    return lines;
}

// Each line is converted with s_TextToAnsi and ended with CRLF. With no lines the file is empty
// but still committed, and the result is true.
bool SaveTerminalCSV(int aPageIndex, const QString& aPath) {
    const QStringList lines = TerminalCSVLines(aPageIndex);
    QSaveFile file(aPath);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += s_TextToAnsi(line) + "\r\n";
    }
    return file.write(bytes) == bytes.size() && file.commit();
}
