/*
 * Builds, formats and stores failure reports. BuildCrashReport gathers several inputs: the failed
 * thread's stack, the other threads' stacks, the executable mappings of /proc/self/maps and the
 * environment's data fields. It also derives a bug identifier from the exception class and the
 * code locations of the failed stack, and TCrashReport::Text renders all of this as sectioned
 * plain text. SaveCrashReport writes that text atomically into the folder from the options,
 * replacing reports with the same bug identifier when asked and pruning the oldest so the folder
 * stays within the configured count. The options live in one mutex-guarded instance, and readers
 * receive a copy.
 */
#include "uCrashReport.h"

#include "uAPISLibrary.h"
#include "uCodePage.h"
#include "uCrashReport.Capture.h"
#include "uCrashReport.Environment.h"
#include "uExceptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSysInfo>

#include <cxxabi.h>
#include <mutex>
#include <typeinfo>

namespace {

// Guards the shared options instance; every read and write of options() below takes it.
std::mutex optionsMutex;
TCrashReportOptions& options() {
    // Function-local static, so it is built on first use rather than during static initialisation.
    static TCrashReportOptions value;
    return value;
}

const QString cReportPrefix = QStringLiteral("Report_");
const QString cReportSuffix = QStringLiteral(".log");
const QString cVersionFile = QStringLiteral("version.txt");

QString Demangled(const char* aName) {
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, or null with a nonzero status when the name cannot
    // be demangled, and then the raw name is kept; for example "St13runtime_error" becomes
    // "std::runtime_error".
    char* demangled = abi::__cxa_demangle(aName, nullptr, nullptr, &status);
    QString result = status == 0 && demangled ? QString::fromLatin1(demangled) : QString::fromLatin1(aName);
    // Releases the buffer from __cxa_demangle; free of a null pointer does nothing.
    std::free(demangled);
    return result;
}

QString KindText(TCrashReportKind aKind) {
    switch (aKind) {
    case TCrashReportKind::crkException:
        return QStringLiteral("Exception");
    case TCrashReportKind::crkFreeze:
        return QStringLiteral("Freeze");
    case TCrashReportKind::crkSuggestion:
        return QStringLiteral("Suggestion");
    }
    // Reached only for a value outside the three enumerators; the report then shows an empty kind.
    return {};
}

void AppendSection(QStringList& aLines, const QString& aCaption) {
    // A blank line, the caption and a dash underline of equal length, so "Modules" gets seven
    // dashes.
    aLines << QString() << aCaption << QString(aCaption.size(), QLatin1Char('-'));
}

// The code address part of a frame ("module+0x1f2"), which stays the same
// from run to run while absolute addresses move.
QString FrameLocation(const QString& aFrame) {
    // Only lower-case hex digits match; "libfoo.so+0x1f2 [0x7f3a...]" yields "libfoo.so+0x1f2",
    // and a frame without such a part is used whole.
    static const QRegularExpression location(QStringLiteral("(\\S+\\+0x[0-9a-f]+)"));
    const QRegularExpressionMatch match = location.match(aFrame);
    return match.hasMatch() ? match.captured(1) : aFrame;
}

// Saved reports carry the time and the bug identifier in their names.
QString ReportFileName(const TCrashReport& aReport) {
    // The name has the form Report_yyyyMMdd_hhmmss_zzz_<BugID>.log; SaveCrashReport relies on the
    // "_<BugID>.log" ending to find earlier reports of the same bug.
    return cReportPrefix + aReport.Time.toString(QStringLiteral("yyyyMMdd_hhmmss_zzz_")) + aReport.BugID +
           cReportSuffix;
}

// Reports travel to the developers: no password, token or upload-link query.
QString MaskReportSecrets(const QString& aText) {
    static const QRegularExpression linkQuery(QStringLiteral("(https?://[^\\s?#\"]+)[?#][^\\s\"]*"));
    // The library's own masking runs first; the link rule then works on its output.
    QString masked = TAPILibBase::MaskSecrets(aText);
    masked.replace(linkQuery, QStringLiteral("\\1?********"));
    return masked;
}

bool IsReportFile(const QFileInfo& aInfo) {
    // Besides files named by ReportFileName, names starting with "BUG" (the form
    // PackedReportFileName produces) or "Signal_" count as reports, so listing, pruning and
    // version clean-up treat them alike.
    return aInfo.isFile() && (aInfo.fileName().startsWith(cReportPrefix) ||
                              aInfo.fileName().startsWith(QStringLiteral("BUG")) ||
                              aInfo.fileName().startsWith(QStringLiteral("Signal_")));
}

} // namespace

TCrashReportOptions CrashReportOptions() {
    std::lock_guard lock(optionsMutex);
    // Returns a copy, so callers read the options without keeping the lock.
    return options();
}

void SetCrashReportOptions(const TCrashReportOptions& aOptions) {
    std::lock_guard lock(optionsMutex);
    options() = aOptions;
}

TCrashReportHooks& CrashReportHooks() {
    // Unlike the options, the hooks are handed out by reference with no lock.
    static TCrashReportHooks hooks;
    return hooks;
}

QPair<QString, QString> DescribeException(const std::exception_ptr& aError) {
    QString className = QStringLiteral("<unknown exception>");
    try {
        // Rethrowing is how the stored exception's type becomes reachable for the catch clauses
        // below.
        std::rethrow_exception(aError);
    } catch (const std::exception& e) {
        // typeid on the reference gives the dynamic type, so a derived class is named rather than
        // std::exception.
        className = Demangled(typeid(e).name());
    } catch (...) {
        // For values not derived from std::exception, such as a thrown int, the ABI still reports
        // the type; if it returns null the placeholder name stays.
        if (const std::type_info* type = abi::__cxa_current_exception_type()) {
            className = Demangled(type->name());
        }
    }
    return {className, ExceptionMessage(aError)};
}

QString CrashBugID(const QString& aExceptionClass, const QStringList& aFrames) {
    QStringList locations;
    for (const QString& frame : aFrames) {
        // Dropping absolute addresses keeps the identifier the same across runs with different
        // load addresses.
        locations << FrameLocation(frame);
    }
    // Each half keeps only the low 16 bits of its hash.
    const quint32 high = SDBMHash(aExceptionClass.toUtf8()) & 0xffffu;
    const quint32 low = SDBMHash(locations.join(QLatin1Char('\n')).toUtf8()) & 0xffffu;
    // Eight upper-case hex digits, zero-padded: high 0x12 and low 0x34 give 0x00120034, shown as
    // "00120034".
    return QStringLiteral("%1").arg((high << 16) | low, 8, 16, QLatin1Char('0')).toUpper();
}

QList<QPair<QString, QString>> CrashReportCustomData() {
    QList<QPair<QString, QString>> fields;
    const std::shared_ptr<IQdvELEnvironment> env = GetCrashReportEnvironment();
    if (!env) {
        // With no environment registered the report carries no custom fields at all, not even
        // Bitness.
        return fields;
    }
    // A fixed text, not measured at run time.
    fields.append({QStringLiteral("Bitness"), QStringLiteral("64-bit")});
    fields.append({QStringLiteral("Total accounts"), QString::number(env->GetAccountsCount())});
    fields.append({QStringLiteral("Top account ID"), env->GetTopAccountID()});
    fields.append({QStringLiteral("Settings"), env->GetSettingsText()});
    // The flag selects running transfers only (true) or all of them (false).
    fields.append({QStringLiteral("Total downloads"), QString::number(env->GetDownloadsCount(false))});
    fields.append({QStringLiteral("Running downloads"), QString::number(env->GetDownloadsCount(true))});
    fields.append({QStringLiteral("Total uploads"), QString::number(env->GetUploadsCount(false))});
    fields.append({QStringLiteral("Running uploads"), QString::number(env->GetUploadsCount(true))});
    return fields;
}

QStringList ProcessModules() {
    // The mapped files with code, each once, in load order.
    QStringList modules;
    // Each line reads: address range, permissions, offset, device, inode, then an optional path.
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) {
        return modules;
    }
    const QList<QByteArray> lines = maps.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Keeps only executable mappings backed by a file; anonymous mappings and bracketed ones
        // such as [stack] have no leading "/".
        if (fields.size() < 6 || !fields.at(1).contains('x') || !fields.at(5).startsWith('/')) {
            continue;
        }
        // simplified() collapsed runs of spaces, so a path containing spaces is rejoined with
        // single spaces.
        const QString path = QString::fromUtf8(fields.mid(5).join(' '));
        // An entry is the address range plus the path, so one file can appear once per executable
        // range; only exact repeats are dropped.
        const QString entry = QString::fromLatin1(fields.at(0)) + QLatin1Char(' ') + path;
        if (!modules.contains(entry)) {
            modules << entry;
        }
    }
    return modules;
}

TCrashReportPtr BuildCrashReport(TCrashReportKind aKind, const QString& aExceptionClass,
                                 const QString& aMessage, const QString& aThreadName,
                                 const QStringList& aFailedStack) {
    auto report = std::make_shared<TCrashReport>();
    report->Kind = aKind;
    report->ExceptionClass = aExceptionClass;
    // The message is masked before it is stored, so Text and the saved file only see the masked
    // form.
    report->ExceptionMessage = MaskReportSecrets(aMessage);
    report->ThreadName = aThreadName;
    report->Time = QDateTime::currentDateTime();
    TCrashThreadStack failed;
    failed.Name = aThreadName;
    failed.Failed = true;
    if (aKind == TCrashReportKind::crkFreeze) {
        // The main thread hung; the watchdog's own stack says nothing.
        failed.ThreadID = MainThreadID();
        // A given stack wins; otherwise the main thread's stack is taken from outside it, since
        // the caller here is the watchdog thread.
        failed.Frames = aFailedStack.isEmpty() ? ThreadCallStack(failed.ThreadID) : aFailedStack;
    } else {
        failed.ThreadID = CurrentThreadID();
        // For exceptions and suggestions the caller itself is the failing thread.
        failed.Frames = aFailedStack.isEmpty() ? CurrentCallStack(1) : aFailedStack;
    }
    // The failed thread is always the first entry of Threads.
    report->Threads << failed;
    // Suggestions are not failures, so they carry only the caller's stack.
    if (aKind != TCrashReportKind::crkSuggestion) {
        for (TCrashThreadStack& other : OtherThreadStacks()) {
            // Skips the failed thread so it is not listed twice.
            if (other.ThreadID != failed.ThreadID) {
                report->Threads << std::move(other);
            }
        }
    }
    // Computed from the failed thread's frames only; for a freeze these are the main thread's.
    report->BugID = CrashBugID(aExceptionClass, failed.Frames);
    report->Modules = ProcessModules();
    report->CustomData = CrashReportCustomData();
    return report;
}

TCrashReportPtr BuildSuggestionReport(const QString& aMessage) {
    // The fixed class name gives every suggestion the same high half of the bug identifier.
    return BuildCrashReport(TCrashReportKind::crkSuggestion,
                            QStringLiteral("EQDVSubmitSuggestionPseudoError"), aMessage,
                            QStringLiteral("Main"));
}

QString TCrashReport::Text() const {
    QStringList lines;
    lines << QStringLiteral("Kavrin File Manager error report");
    AppendSection(lines, QStringLiteral("Application"));
    lines << QStringLiteral("Name: ") + QCoreApplication::applicationName();
    // The version is the build-time macro, not the one stored in the reports folder.
    lines << QStringLiteral("Version: ") + QStringLiteral(KAVRIN_VERSION);
    lines << QStringLiteral("Process ID: ") + QString::number(QCoreApplication::applicationPid());
    // ISO 8601 with milliseconds; the same instant names the saved file.
    lines << QStringLiteral("Start of report: ") + Time.toString(Qt::ISODateWithMs);
    AppendSection(lines, QStringLiteral("Exception"));
    lines << QStringLiteral("Kind: ") + KindText(Kind);
    lines << QStringLiteral("Class: ") + ExceptionClass;
    lines << QStringLiteral("Message: ") + ExceptionMessage;
    lines << QStringLiteral("Thread: ") + ThreadName;
    lines << QStringLiteral("Bug ID: ") + BugID;
    AppendSection(lines, QStringLiteral("Operating system"));
    lines << QStringLiteral("Type: ") + QSysInfo::prettyProductName();
    lines << QStringLiteral("Kernel: ") + QSysInfo::kernelType() + QLatin1Char(' ') +
                 QSysInfo::kernelVersion();
    lines << QStringLiteral("Architecture: ") + QSysInfo::currentCpuArchitecture();
    AppendSection(lines, QStringLiteral("Custom information"));
    for (const auto& [name, value] : CustomData) {
        lines << name + QStringLiteral(": ") + value;
    }
    AppendSection(lines, QStringLiteral("User"));
    lines << QStringLiteral("E-mail: ") + EMail;
    // For suggestions the user's text is titled as the suggestion itself.
    AppendSection(lines, IsSuggestion() ? QStringLiteral("Suggestion") : QStringLiteral("Reproduce text"));
    lines << ReproduceText;
    AppendSection(lines, QStringLiteral("Call stacks"));
    for (const TCrashThreadStack& thread : Threads) {
        // For example "Thread 4711 (Main) [failed]"; the two-argument arg call fills %2 and %3 at
        // once.
        lines << QStringLiteral("Thread %1 (%2)%3")
                     .arg(thread.ThreadID)
                     .arg(thread.Name, thread.Failed ? QStringLiteral(" [failed]") : QString());
        if (thread.Frames.isEmpty()) {
            lines << QStringLiteral("  <no stack>");
        }
        for (const QString& frame : thread.Frames) {
            lines << QStringLiteral("  ") + frame;
        }
    }
    AppendSection(lines, QStringLiteral("Modules"));
    // Modules are listed as ProcessModules built them, one per line.
    lines << Modules;
    AppendSection(lines, QStringLiteral("Processes"));
    // Only this process is listed.
    lines << QStringLiteral("%1 %2")
                 .arg(QCoreApplication::applicationPid())
                 .arg(QCoreApplication::applicationFilePath());
    // Ends with a newline so the file's last line is terminated.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QStringList SavedCrashReports(const QString& aFolder) {
    QDir dir(aFolder);
    // Sorted by name first, then stable-sorted by modification time, so files with equal times
    // stay in name order and the result runs oldest first.
    QFileInfoList entries = dir.entryInfoList(QDir::Files, QDir::Name);
    std::stable_sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() < b.lastModified();
    });
    QStringList result;
    for (const QFileInfo& info : entries) {
        // Other files in the folder, such as the version file, are skipped.
        if (IsReportFile(info)) {
            result << info.absoluteFilePath();
        }
    }
    return result;
}

QString SaveCrashReport(const TCrashReport& aReport) {
    const TCrashReportOptions opts = CrashReportOptions();
    // An unset path, or a folder that cannot be created, saves nothing and returns an empty path.
    if (opts.OutputPath.isEmpty() || !QDir().mkpath(opts.OutputPath)) {
        return {};
    }
    if (opts.NoDuplicateErrors) {
        for (const QString& path : SavedCrashReports(opts.OutputPath)) {
            // Matches any listed report whose name ends in "_<BugID>.log", that is an earlier
            // report of the same failure.
            if (path.endsWith(QLatin1Char('_') + aReport.BugID + cReportSuffix)) {
                QFile::remove(path);
            }
        }
    }
    const QString path = opts.OutputPath + QLatin1Char('/') + ReportFileName(aReport);
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves no
    // partial report.
    if (!file.open(QIODevice::WriteOnly) || file.write(aReport.Text().toUtf8()) < 0 || !file.commit()) {
        return {};
    }
    // Only the owner may read or write the report.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    QStringList saved = SavedCrashReports(opts.OutputPath);
    // The new file is left out so pruning never deletes it.
    saved.removeAll(QFileInfo(path).absoluteFilePath());
    // Keeps at most ErrorsNumberToSave files counting the new one, removing the oldest first: with
    // 10 and 12 others, 3 go; zero or a negative count acts as 1, leaving only the new report.
    while (saved.size() + 1 > std::max(1, opts.ErrorsNumberToSave)) {
        QFile::remove(saved.takeFirst());
    }
    return path;
}

void CleanUpCrashReportsFolder(const QString& aFolder) {
    // Without a folder there is nothing to compare or clean.
    if (!QDir().mkpath(aFolder)) {
        return;
    }
    const QString versionPath = aFolder + QLatin1Char('/') + cVersionFile;
    QFile versionFile(versionPath);
    const QByteArray current = QByteArrayLiteral(KAVRIN_VERSION);
    QByteArray stored;
    if (versionFile.open(QIODevice::ReadOnly)) {
        // Trimmed so a trailing newline in the stored version does not count as a change.
        stored = versionFile.readAll().trimmed();
        versionFile.close();
    }
    // Same version: nothing to delete and no need to rewrite the file.
    if (stored == current) {
        return;
    }
    // An empty stored version, as on the first run or when the file is missing, only records the
    // version and deletes no reports.
    if (!stored.isEmpty() && CrashReportOptions().DeleteLogAtVersionChange) {
        for (const QString& path : SavedCrashReports(aFolder)) {
            QFile::remove(path);
        }
    }
    // The version is recorded even when the option kept the old reports, so a later start of this
    // version leaves them alone.
    QSaveFile out(versionPath);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(current);
        out.commit();
    }
}

quint32 SDBMHash(const QByteArray& aBytes) {
    quint32 hash = 0;
    for (const char byte : aBytes) {
        // Bytes are taken unsigned and the arithmetic wraps modulo 2^32: "ab" gives 97, then 98 +
        // 97 * 65599 = 6363201.
        hash = static_cast<quint8>(byte) + hash * 65599u;
    }
    return hash;
}

QString PackedReportFileName(const QString& aFilePath, const QString& aUserID, const QString& aBugID) {
    const QFileInfo info(aFilePath);
    // A file without an extension gives a name without a trailing dot.
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    // The hash runs over the bytes s_TextToAnsi returns, not over UTF-8.
    const quint32 hash = SDBMHash(s_TextToAnsi(aUserID));
    // Ten zero-padded decimal digits fit any 32-bit hash: hash 6363201, bug "00120034" and file
    // "/r/x.zip" give "/r/BUG0006363201_00120034.zip".
    return info.path() +
           QStringLiteral("/BUG%1_%2%3").arg(hash, 10, 10, QLatin1Char('0')).arg(aBugID, suffix);
}
