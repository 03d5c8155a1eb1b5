/*
 * Holds process-wide state and helpers: the closing flag, a local time whose UTC offset is cached
 * per minute, the transfer terminal's five parallel columns, a transfer speed meter with a sliding
 * half-window, a lazily made error-report buffer, and a replaceable builder for the diagnostic
 * header. Report blocks are put in front of the buffer so the newest comes first, and only while
 * the settings enable logging transfer errors. Each shared object has its own mutex, and the
 * header builder is called outside its lock.
 */
#include "uGlobals.h"

#include "uSettings.h"
#include "uShared.Format.h"
#include "uShared.System.h"

#include <QLocale>
#include <QTime>

#include <chrono>
#include <memory>

std::atomic<bool> AppClosing{false};

QDateTime LocalNowAtOffset() {
    // The minute since the epoch (high half) and the offset in seconds (low
    // half) in one word, so a reader never pairs a minute with another
    // minute's offset.  Zones change their offsets on whole minutes.
    static std::atomic<quint64> known{~quint64(0)};
    // For example, 3,600,000 ms is minute 60; the offset is looked up again only when the minute
    // differs from the cached one or the all-ones start value is still there.
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    const auto minute = static_cast<quint32>(ms / 60000);
    quint64 word = known.load(std::memory_order_relaxed);
    if (static_cast<quint32>(word >> 32) != minute || word == ~quint64(0)) {
        const int offset = QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc();
        // A negative offset such as -18000 is stored as its 32-bit pattern; the cast back to
        // qint32 restores the sign.
        word = (quint64(minute) << 32) | static_cast<quint32>(offset);
        known.store(word, std::memory_order_relaxed);
    }
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, static_cast<qint32>(word & 0xffffffffu));
}

namespace {

// The system's long time format without its time-zone field.
QString TimeOfDayFormat() {
    const QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    QString plain;
    bool quoted = false;
    // Drops every unquoted 't', the time-zone field of Qt formats, and keeps quoted text and the
    // quote marks; simplified then removes the gap left, as in "h:mm:ss t" becoming "h:mm:ss".
    for (const QChar c : format) {
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
        }
        if (quoted || c != QLatin1Char('t')) {
            plain += c;
        }
    }
    return plain.simplified();
}

// A time of day in that format.  The locale and the format are taken once:
// every run logs lines, thousands at once.
QString TimeOfDayText(const QTime& time) {
    static const QLocale locale = QLocale::system();
    static const QString format = TimeOfDayFormat();
    return locale.toString(time, format);
}

// Only CR LF pairs become two blanks; a lone CR or LF stays.
QString OneLine(QString text) {
    return text.replace(QLatin1String("\r\n"), QLatin1String("  "));
}

} // namespace

// ---- TTransferTerminal ------------------------------------------------------------

TTransferTerminal::TTransferTerminal() : TJXVThreadSafeStringList(5) {}

void TTransferTerminal::AddLine(int aErr, bool aExpert, const QString& aMsg, const QString& aStatus) {
    // The time is read before the guard so the write lock is held only for the appends; the row's
    // five entries are added in one guard's scope.
    const QString time = TimeOfDayText(LocalNowAtOffset().time());
    TJXVWriteGuard guard(this);
    _ERR().Add(QString::number(aErr));
    _EXPERT().Add(aExpert ? QStringLiteral("1") : QStringLiteral("0"));
    _MSG().Add(OneLine(aMsg));
    _STATUS().Add(OneLine(aStatus));
    _TIME().Add(time);
}

// ---- TTransferSpeedInfo -----------------------------------------------------------

TTransferSpeedInfo::TTransferSpeedInfo(TClock clock) : FClock(std::move(clock)) {}

void TTransferSpeedInfo::SetClock(TClock clock) {
    std::lock_guard lock(FMutex);
    FClock = std::move(clock);
}

// Does not lock itself; every caller in this file already holds FMutex.
qint64 TTransferSpeedInfo::Now() const {
    if (FClock) {
        return FClock();
    }
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void TTransferSpeedInfo::Clear() {
    std::lock_guard lock(FMutex);
    F = TFields();
}

// Both ends of the window start at the current bytes and time.
void TTransferSpeedInfo::Restart(qint64 aCurrentBytesTransferred) {
    std::lock_guard lock(FMutex);
    F = TFields();
    F.InitialBytesTransferred = aCurrentBytesTransferred;
    F.SliceBytesTransferred = aCurrentBytesTransferred;
    F.InitialTimeTransferred = Now();
    F.SliceTimeTransferred = F.InitialTimeTransferred;
}

void TTransferSpeedInfo::Update(qint64 aCurrentBytesTransferred) {
    std::lock_guard lock(FMutex);
    // Before a Restart there is no window to move.
    if (F.InitialTimeTransferred <= 0) {
        return;
    }
    const qint64 now = Now();
    const qint64 elapsed = now - F.SliceTimeTransferred;
    // Once SliceMsec has passed, the window's start moves halfway toward now; for example, 0 bytes
    // at 1000 ms and 800 bytes at 3000 ms give 400 bytes at 2000 ms.
    if (now > F.SliceTimeTransferred && elapsed >= SliceMsec) {
        F.SliceBytesTransferred += (aCurrentBytesTransferred - F.SliceBytesTransferred) / 2;
        F.SliceTimeTransferred += elapsed / 2;
        ++F.UpdateCounter;
    }
}

void TTransferSpeedInfo::CalculateAvgSpeeds(qint64 aCurrentBytesTransferred, double& aSliceAvgSpeed,
                                            double& aTotalAvgSpeed) const {
    std::lock_guard lock(FMutex);
    const qint64 now = Now();
    auto speed = [&](qint64 since, qint64 bytes) {
        const qint64 ms = now - since;
        // Zero before Restart, with no new bytes or with no elapsed time; otherwise bytes per
        // second, e.g. 500 bytes in 250 ms gives 2000.
        if (since > 0 && bytes < aCurrentBytesTransferred && ms > 0) {
            return static_cast<double>(aCurrentBytesTransferred - bytes) / (static_cast<double>(ms) / 1000.0);
        }
        return 0.0;
    };
    aTotalAvgSpeed = speed(F.InitialTimeTransferred, F.InitialBytesTransferred);
    aSliceAvgSpeed = speed(F.SliceTimeTransferred, F.SliceBytesTransferred);
}

TTransferSpeedInfo::TFields TTransferSpeedInfo::Fields() const {
    std::lock_guard lock(FMutex);
    // Copied under the lock, so the fields come from one consistent moment.
    return F;
}

// ---- error-report buffer ------------------------------------------------------------

namespace {

std::mutex& BufferMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unique_ptr<TJXVThreadSafeStringList>& BufferInstance() {
    static std::unique_ptr<TJXVThreadSafeStringList> buffer;
    return buffer;
}

std::mutex& HeaderMutex() {
    static std::mutex mutex;
    return mutex;
}

TDiagnosticHeaderBuilder& HeaderBuilder() {
    static TDiagnosticHeaderBuilder builder;
    return builder;
}

} // namespace

// aFree destroys the buffer and returns null, making earlier pointers invalid; otherwise the
// buffer is created with one column on first use.
TJXVThreadSafeStringList* ReportLogBuffer(bool aFree) {
    std::lock_guard lock(BufferMutex());
    auto& buffer = BufferInstance();
    if (aFree) {
        buffer.reset();
        return nullptr;
    }
    if (!buffer) {
        buffer = std::make_unique<TJXVThreadSafeStringList>(1);
    }
    return buffer.get();
}

void SetDiagnosticHeaderBuilder(TDiagnosticHeaderBuilder builder) {
    std::lock_guard lock(HeaderMutex());
    HeaderBuilder() = std::move(builder);
}

// The builder is copied under the lock and called outside it, so a slow builder blocks no one and
// one that calls SetDiagnosticHeaderBuilder cannot deadlock.
QStringList DiagnosticHeader() {
    TDiagnosticHeaderBuilder builder;
    {
        std::lock_guard lock(HeaderMutex());
        builder = HeaderBuilder();
    }
    return builder ? builder() : BuildDiagnosticReport();
}

QStringList BuildReportLogBlock(const QString& aKindLine, const QStringList& aLines) {
    QStringList block;
    // The kind line, the header, the lines, then an empty line that separates this block from the
    // next.
    block << aKindLine << DiagnosticHeader() << aLines << QString();
    return block;
}

void p_PrependToReportLog(const QStringList& aBlock) {
    TStringList lines;
    lines.AddStrings(aBlock);
    // Recreates the buffer if it was freed before.
    TJXVThreadSafeStringList* buffer = ReportLogBuffer(false);
    TJXVWriteGuard guard(buffer);
    // Put in front, so the newest block comes first.
    s_PrependStrings(buffer->Lines(0), lines);
}

bool p_AddReportLogBlock(const QString& aKindLine, const QStringList& aLines) {
    // With the setting off, no block is built and false is returned.
    if (!GetSettings()->LogTransferErrors()) {
        return false;
    }
    p_PrependToReportLog(BuildReportLogBlock(aKindLine, aLines));
    return true;
}
