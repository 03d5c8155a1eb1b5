/*
 * Implements the run's debug logger. Each message gets a time stamp from the settable clock and a
 * thread tag, loses its line breaks, and is appended as UTF-8 with CR LF to a buffer under the
 * recursive lock. Past cMaxBufferedChars, or on Flush, the buffer is appended to the log file,
 * with a UTF-8 byte-order mark when the file is new. With the mirror switch on, lines also go to
 * stderr, indented per thread by method enter and exit calls. A failed write turns the log off for
 * the rest of the run.
 */
#include "uGlobalQDVLog.h"

#include "uExceptions.h"
#include "uShared.System.h"
#include "uTempFolder.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes all bytes or fails.
bool writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    // write may accept only part of the bytes, so the loop resumes after them; EINTR retries, and
    // any other error reports failure.
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

// The mirror's indentation follows each thread's method nesting.
thread_local int viewerIndent = 0;

} // namespace

// For example, "a\r\nb" becomes "a b".
QString RemoveLineBreaks(const QString& Text) {
    QString result = Text;
    result.replace(QLatin1Char('\r'), QLatin1Char(' '));
    result.remove(QLatin1Char('\n'));
    return result;
}

TQDVGlobalLogger* GetGlobalLogger() {
    return TQDVGlobalLogger::Instance();
}

// Either deletes the file or writes out what is still buffered; anything thrown is swallowed
// because a destructor must not throw.
TQDVGlobalLogger::~TQDVGlobalLogger() {
    ForgetIfInstance(this);
    try {
        if (DeleteLogOnDestroy()) {
            DeleteLogFile(LogFilePath());
        } else {
            Flush();
        }
    } catch (...) {
        // nothing may escape the end of the run
    }
}

void TQDVGlobalLogger::SetClock(TClock clock) {
    // An empty function stores null, and SendMessage then uses the system clock; the shared_ptr
    // keeps the clock alive while SendMessage calls it.
    FClock.Set(clock ? std::make_shared<TClock>(std::move(clock)) : nullptr);
}

QString TQDVGlobalLogger::FormatTimeStamp(const QDateTime& localTime) {
    return localTime.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

QString TQDVGlobalLogger::ThreadTag() {
    if (s_IsMainThread()) {
        return QStringLiteral("THREAD <MAIN>");
    }
    // The system thread id, zero-padded to six digits; for example, 4711 becomes "THREAD 004711".
    return QStringLiteral("THREAD %1").arg(static_cast<qlonglong>(::gettid()), 6, 10, QLatin1Char('0'));
}

void TQDVGlobalLogger::SendToViewer(TMsgKind kind, const QString& text) {
    // Indexed in TMsgKind order, so Info gets no prefix.
    static const char* const kinds[] = {"", "WARNING ", "ERROR "};
    const QString indent(viewerIndent * 2, QLatin1Char(' '));
    // Two spaces per nesting level of the calling thread.
    const QByteArray line =
        (QLatin1String(kinds[static_cast<int>(kind)]) + indent + text + QLatin1Char('\n')).toUtf8();
    // Flushed at once so the mirror keeps pace with the program.
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

void TQDVGlobalLogger::SendMessage(TMsgKind kind, const QString& msg, bool mirror) {
    // While inactive, nothing is formatted or buffered.
    if (!Active()) {
        return;
    }
    const QString tag = ThreadTag();
    // mirror is false from the enter and exit calls, which have already written their own indented
    // mirror line.
    if (mirror && UseGExpertsDebug()) {
        SendToViewer(kind, tag + QLatin1Char(' ') + msg);
    }
    const auto clock = FClock.Get();
    const QDateTime now = clock ? (*clock)() : QDateTime::currentDateTime();
    // Not forced, so the file is written only once the buffer passes its limit.
    p_AddLine(FormatTimeStamp(now) + QLatin1Char('\t') + tag + QLatin1Char('\t') + RemoveLineBreaks(msg),
              false);
}

void TQDVGlobalLogger::qdvSendDebugFmt(const QString& Msg, const QVariantList& Args) {
    if (Active()) {
        qdvSendDebug(FormatLogPattern(Msg, Args));
    }
}

void TQDVGlobalLogger::qdvSendMethodEnter(const QString& MethodName) {
    if (!Active()) {
        return;
    }
    // The line is written before the increment, so "Entering" stays at the outer level and what
    // follows is one level deeper.
    if (UseGExpertsDebug()) {
        SendToViewer(TMsgKind::Info, QStringLiteral("Entering ") + MethodName);
        ++viewerIndent;
    }
    SendMessage(TMsgKind::Info, QStringLiteral("ENTERING ") + MethodName, false);
}

void TQDVGlobalLogger::qdvSendMethodExit(const QString& MethodName) {
    if (!Active()) {
        return;
    }
    if (UseGExpertsDebug()) {
        // Decremented before writing, so "Exiting" lines up with its "Entering"; clamped at 0 so
        // an unmatched exit never goes negative.
        viewerIndent = std::max(0, viewerIndent - 1);
        SendToViewer(TMsgKind::Info, QStringLiteral("Exiting ") + MethodName);
    }
    SendMessage(TMsgKind::Info, QStringLiteral("EXITING ") + MethodName, false);
}

void TQDVGlobalLogger::p_AddLine(const QString& Line, bool Force) {
    const QByteArray bytes = Line.toUtf8();
    std::lock_guard lock(FLock);
    // Capacity is zero only before the first line, since emptying uses resize(0); the reserve is
    // 1,310,720 bytes, a quarter above the limit.
    if (fLogStrings.capacity() == 0) {
        // One block for the whole buffer: the lines of many threads stay
        // together instead of between each thread's other data.
        fLogStrings.reserve(cMaxBufferedChars + cMaxBufferedChars / 4);
    }
    fLogStrings.append(bytes);
    fLogStrings.append("\r\n");
    // Counts UTF-16 units of the text only, not UTF-8 bytes or the CR LF, which is why the size is
    // approximate.
    FApproxLinesSize += static_cast<quint32>(Line.size());
    if (Force || FApproxLinesSize > cMaxBufferedChars) {
        p_WriteBufferToFile();
    }
}

void TQDVGlobalLogger::p_WriteBufferToFile() {
    // No counted text means nothing to write; Flush's empty line adds 0, so on an empty buffer it
    // stays buffered.
    if (FApproxLinesSize == 0) {
        return;
    }
    const QString path = LogFilePath();
    // With no path the buffer is still emptied, so its lines are dropped.
    if (!path.isEmpty()) {
        bool ok = false;
        // Append mode places each block at the end of whatever the file already holds.
        const int fd = PrivateTemp::OpenPrivateFile(path, O_WRONLY | O_CREAT | O_APPEND);
        if (fd >= 0) {
            struct stat st {};
            // Anything but a regular file counts as a failed write.
            ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
            // The byte-order mark goes only into an empty file, so it appears once, at the start.
            if (ok && st.st_size == 0) {
                ok = writeAll(fd, QByteArrayLiteral("\xEF\xBB\xBF"));
            }
            ok = ok && writeAll(fd, fLogStrings);
            // close always runs once the file is open, and its failure counts as well.
            ok = (::close(fd) == 0) && ok;
        }
        if (!ok) {
            // A log that cannot be written stays off for the rest of the run.
            FActive.Set(false);
        }
    }
    // Emptied, its block kept for the next lines.
    fLogStrings.resize(0);
    FApproxLinesSize = 0;
}

void TQDVGlobalLogger::Flush() {
    p_AddLine(QString(), true);
}

void TQDVGlobalLogger::SetActive(bool Value) {
    // Only a real change acts, and clearing happens only when switching on: after switching off,
    // qdvSendDebugClear sees the log inactive and returns.
    if (Value != Active()) {
        FActive.Set(Value);
        qdvSendDebugClear();
    }
}

void TQDVGlobalLogger::DeleteLogFile(const QString& path) {
    if (path.isEmpty()) {
        return;
    }
    // lstat rather than stat, so a symbolic link is itself found and unlinked, not its target; a
    // missing entry returns quietly.
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        return; // nothing there
    }
    if (::unlink(native.constData()) != 0) {
        const int error = errno;
        throw EFileError(QStringLiteral("Cannot delete file \"%1\". %2")
                             .arg(path, QString::fromLocal8Bit(std::strerror(error))));
    }
}

void TQDVGlobalLogger::qdvSendDebugClear() {
    if (!Active()) {
        return;
    }
    if (UseGExpertsDebug()) {
        SendToViewer(TMsgKind::Info, QStringLiteral("---- log cleared ----"));
    }
    // The buffer is emptied and the file deleted under one lock, so no other thread's block lands
    // in between.
    std::lock_guard lock(FLock);
    fLogStrings.resize(0);
    FApproxLinesSize = 0;
    DeleteLogFile(LogFilePath());
}

QString TQDVGlobalLogger::FlushToTempDir(const QString& aTempDir, qint64 aMaxSize) {
    const QString path = LogFilePath();
    if (path.isEmpty()) {
        return {};
    }
    // Held across the flush and the copy, so no thread appends meanwhile; Flush locks again, which
    // the recursive mutex allows.
    std::lock_guard lock(FLock);
    try {
        Flush();
        QString target = aTempDir;
        if (!target.endsWith(QLatin1Char('/'))) {
            target += QLatin1Char('/');
        }
        target += QFileInfo(path).fileName();
        const QFileInfo source(path);
        // A missing log or one larger than aMaxSize gives empty; aMaxSize of 0 or less sets no
        // limit.
        if (!source.exists() || (aMaxSize > 0 && aMaxSize < source.size())) {
            return {};
        }
        // QFile::copy does not overwrite, so an earlier copy is removed first.
        QFile::remove(target);
        return QFile::copy(path, target) ? target : QString();
    } catch (...) {
        return {};
    }
}

// ---- FormatLogPattern ----------------------------------------------------------

QString FormatLogPattern(const QString& pattern, const QVariantList& args) {
    QString out;
    qsizetype next = 0;
    const qsizetype n = pattern.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = pattern.at(i);
        if (c != QLatin1Char('%')) {
            out += c;
            continue;
        }
        // A trailing '%' makes the whole pattern come back unchanged.
        if (++i >= n) {
            return pattern;
        }
        // "%%" writes one '%' and uses no argument.
        if (pattern.at(i) == QLatin1Char('%')) {
            out += QLatin1Char('%');
            continue;
        }
        const bool left = pattern.at(i) == QLatin1Char('-');
        if (left) {
            ++i;
        }
        int width = 0;
        while (i < n && pattern.at(i).isDigit()) {
            // Capped at 1000, so a long run of digits can neither overflow nor produce a huge pad.
            width = std::min(width * 10 + pattern.at(i).digitValue(), 1000);
            ++i;
        }
        int precision = -1;
        if (i < n && pattern.at(i) == QLatin1Char('.')) {
            precision = 0;
            ++i;
            while (i < n && pattern.at(i).isDigit()) {
                precision = std::min(precision * 10 + pattern.at(i).digitValue(), 1000);
                ++i;
            }
        }
        // A placeholder missing its letter, or having no argument left, returns the pattern
        // unchanged.
        if (i >= n || next >= args.size()) {
            return pattern;
        }
        const QVariant& arg = args.at(next++);
        // Lower-cased, so "%S" and "%X" act like "%s" and "%x".
        const QChar conv = pattern.at(i).toLower();
        QString text;
        if (conv == QLatin1Char('s')) {
            // Only strings and byte arrays fit %s; for example, an int given to "%s" returns the
            // pattern.
            if (arg.metaType().id() != QMetaType::QString && arg.metaType().id() != QMetaType::QByteArray) {
                return pattern;
            }
            text = arg.toString();
            if (precision >= 0) {
                // Precision cuts strings; "%.3s" with "abcdef" gives "abc".
                text.truncate(precision);
            }
        } else if (conv == QLatin1Char('d') || conv == QLatin1Char('u') || conv == QLatin1Char('x')) {
            bool ok = false;
            const int id = arg.metaType().id();
            const bool integral = id == QMetaType::Int || id == QMetaType::UInt ||
                                  id == QMetaType::LongLong || id == QMetaType::ULongLong ||
                                  id == QMetaType::Long || id == QMetaType::ULong || id == QMetaType::Short ||
                                  id == QMetaType::UShort || id == QMetaType::Bool;
            if (!integral) {
                return pattern;
            }
            const qlonglong value = arg.toLongLong(&ok);
            if (!ok) {
                return pattern;
            }
            if (conv == QLatin1Char('x')) {
                // A negative value is read as unsigned 64-bit; -1 gives "FFFFFFFFFFFFFFFF", in
                // upper case.
                text = QString::number(static_cast<qulonglong>(value), 16).toUpper();
            } else {
                // The magnitude is padded first and the sign added after, so "%.4d" with -42 gives
                // "-0042".
                text = QString::number(value < 0 ? -value : value);
            }
            if (precision > text.size()) {
                text.prepend(QString(precision - text.size(), QLatin1Char('0')));
            }
            if (value < 0 && conv != QLatin1Char('x')) {
                text.prepend(QLatin1Char('-'));
            }
        } else {
            return pattern;
        }
        // Width pads with blanks, on the right after "-"; "%-5d" with 42 gives "42   ".
        if (width > text.size()) {
            const QString pad(width - text.size(), QLatin1Char(' '));
            text = left ? text + pad : pad + text;
        }
        out += text;
    }
    // Unused arguments also return the pattern; "%d" with two arguments comes back unchanged.
    return next == args.size() ? out : pattern;
}
