/*
 * Builds the program's web links from the current language and measures how far the local clock is
 * from the server's. UpdateParams chooses a host for the language and derives each page address
 * from it. TAPISManager keeps a replaceable clock, a process-wide probe that returns the server's
 * Date header, and the measured difference with a ready flag. p_MeasureApiTimeDiff times the
 * probe, parses the header, stores the difference and sets the flag. GetApiTimeDiff waits a short
 * time for that flag.
 */
#include "uSettings.Params.h"

#include "uGlobals.h"
#include "uSettings.Language.h"
#include "uSettings.URLs.h"
#include "uSettings.h"
#include "uShared.System.h"

#include <QDate>
#include <QElapsedTimer>
#include <QHash>
#include <QRegularExpression>
#include <QThread>

#include <cmath>

namespace {

TSharedValue<std::shared_ptr<TAPISManager::TServerDateProbe>>& serverDateProbe() {
    // A single probe shared by every TAPISManager, created on first use.
    static TSharedValue<std::shared_ptr<TAPISManager::TServerDateProbe>> probe;
    return probe;
}

} // namespace

// ---- TProgramParams --------------------------------------------------------------

TProgramParams::TProgramParams(TSettings* master)
    : FBugReportAccountPwd(QLatin1String(cBugReportAccountPwdDefault)),
      FBugReportAccountUser(QLatin1String(cBugReportAccountUserDefault)),
      FBugReportZipPassword(QLatin1String(cBugReportZipPasswordDefault)),
      FAnalyticsTrackingID(QLatin1String(cAnalyticsTrackingIDDefault)),
      FProgramKey(QLatin1String(cProgramKeyDefault)),
      FAccountPasswordKey(QLatin1String(cAccountPasswordKeyDefault)), MasterSettings(master) {}

void TProgramParams::UpdateParams() {
    SetUserAgent(QStringLiteral("QDV/") + s_GetProgramVersion(1, false));
    TServiceHosts hosts;
    // When the host lookup throws, the default hosts are used so that the links are still set.
    try {
        hosts = MasterSettings->URLs()->ServiceHosts();
    } catch (const Exception&) {
        // A broken host override is reported where a request uses it.
        hosts = TURLManager::DefaultServiceHosts();
    }
    QString host = hosts.WebINT;
    switch (MasterSettings->Language()->CurrentSupportedLanguage()) {
    case TSuportedLanguagesEnum::lngCZ:
        host = hosts.WebCZ;
        break;
    case TSuportedLanguagesEnum::lngSK:
        host = hosts.WebSK;
        break;
    case TSuportedLanguagesEnum::lngEN:
        break;
    }
    const QString homepage = QStringLiteral("https://") + host;
    SetHomepage(homepage);
    SetSearching(homepage);
    SetLive(homepage + QStringLiteral("/live/"));
    SetRegistration(homepage + QStringLiteral("/registrace/"));
    SetChargeCredit(homepage + QStringLiteral("/kredit/"));
    SetSupportPage(homepage + QStringLiteral("/windowsapp"));
}

// ---- TAPISManager ------------------------------------------------------------------

TAPISManager::TAPISManager(TSettings* master) : MasterSettings(master) {}

void TAPISManager::SetServerDateProbe(TServerDateProbe probe) {
    // An empty function clears the probe instead of storing an empty wrapper.
    serverDateProbe().Set(probe ? std::make_shared<TServerDateProbe>(std::move(probe)) : nullptr);
}

void TAPISManager::SetClock(TClock clock) {
    FClock.Set(std::make_shared<TClock>(std::move(clock)));
}

TAPISManager::TClock TAPISManager::Clock() const {
    TClock clock;
    if (const auto set = FClock.Get()) {
        clock = *set;
    }
    // Each part the set clock leaves empty falls back to real time: a thread sleep, milliseconds
    // since first use, and the current UTC time.
    if (!clock.Sleep) {
        clock.Sleep = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
    }
    if (!clock.TickCount) {
        clock.TickCount = [] {
            // A function-local static, so every default TickCount shares one starting point and
            // the differences between calls are meaningful.
            static QElapsedTimer timer = [] {
                QElapsedTimer t;
                t.start();
                return t;
            }();
            return static_cast<quint64>(timer.elapsed());
        };
    }
    if (!clock.NowUtc) {
        clock.NowUtc = [] { return QDateTime::currentDateTimeUtc(); };
    }
    return clock;
}

int TAPISManager::GetApiTimeDiff() {
    if (!FApiTimeDiffReady.load()) {
        const TClock clock = Clock();
        // Waits at most 20 × 200 ms = 4 s for a running measurement, then marks the value ready
        // anyway. Later calls therefore return at once even if the measurement never finishes.
        for (int i = 0; i < 20 && !FApiTimeDiffReady.load(); ++i) {
            clock.Sleep(200);
        }
    }
    FApiTimeDiffReady.store(true);
    return FApiTimeDiff.load();
}

QDateTime TAPISManager::ParseInternetDate(const QString& text) {
    const QString t = text.trimmed();
    // RFC 822/1123 ("Sun, 06 Nov 1994 08:49:37 GMT") and RFC 850
    // ("Sunday, 06-Nov-94 08:49:37 GMT"), or asctime ("Sun Nov  6 08:49:37 1994").
    static const QRegularExpression rfc(QStringLiteral(
        R"(^(?:[A-Za-z]+,?\s+)?(\d{1,2})[\s-]+([A-Za-z]{3})[A-Za-z]*[\s-]+(\d{2,4})\s+(\d{1,2}):(\d{2})(?::(\d{2}))?\s*(.*)$)"));
    static const QRegularExpression asc(
        QStringLiteral(R"(^[A-Za-z]+\s+([A-Za-z]{3})\s+(\d{1,2})\s+(\d{1,2}):(\d{2}):(\d{2})\s+(\d{4})$)"));
    static const QStringList months = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    QString zone;
    // The RFC form is tried first, and the asctime form only when that fails.
    if (const auto m = rfc.match(t); m.hasMatch()) {
        day = m.captured(1).toInt();
        // An unknown month name gives indexOf -1 and so month 0, which the check below rejects.
        month = static_cast<int>(months.indexOf(m.captured(2).toLower())) + 1;
        year = m.captured(3).toInt();
        // Two-digit years pivot at 50: "94" becomes 1994 and "07" becomes 2007.
        if (m.captured(3).size() == 2) {
            year += year < 50 ? 2000 : 1900;
        }
        hour = m.captured(4).toInt();
        minute = m.captured(5).toInt();
        // The seconds group is optional, and a missing group gives 0.
        second = m.captured(6).toInt();
        zone = m.captured(7).trimmed();
    } else if (const auto a = asc.match(t); a.hasMatch()) {
        month = static_cast<int>(months.indexOf(a.captured(1).toLower())) + 1;
        day = a.captured(2).toInt();
        hour = a.captured(3).toInt();
        minute = a.captured(4).toInt();
        second = a.captured(5).toInt();
        year = a.captured(6).toInt();
    } else {
        return {};
    }
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    // A parsed but impossible value, such as 31 Feb or hour 25, makes the whole date invalid.
    if (month < 1 || !date.isValid() || !time.isValid()) {
        return {};
    }
    // The zones RFC 822 names, in hours east of UTC.
    static const QHash<QString, int> zones = {{"gmt", 0},  {"ut", 0},   {"utc", 0},  {"z", 0},
                                              {"est", -5}, {"edt", -4}, {"cst", -6}, {"cdt", -5},
                                              {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}};
    static const QRegularExpression numeric(QStringLiteral(R"(^([+-])(\d{2}):?(\d{2})$)"));
    int offsetSeconds = 0;
    if (const auto z = numeric.match(zone); z.hasMatch()) {
        // "-05:30" gives -(5·60 + 30)·60 = -19800 seconds.
        offsetSeconds = (z.captured(2).toInt() * 60 + z.captured(3).toInt()) * 60;
        if (z.captured(1) == QLatin1String("-")) {
            offsetSeconds = -offsetSeconds;
        }
    } else if (zone.isEmpty()) {
        // No zone means UTC.
        offsetSeconds = 0;
    } else if (const auto known = zones.constFind(zone.toLower()); known != zones.constEnd()) {
        offsetSeconds = *known * 3600;
    } else {
        // An unknown zone name makes the date invalid rather than being treated as UTC.
        return {};
    }
    // Subtracting the offset gives UTC: 08:49:37 at +0100 becomes 07:49:37 UTC.
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

std::optional<int> TAPISManager::CalcApiTimeDiff(const QString& dateHeader, quint64 t0, quint64 t1,
                                                 const QDateTime& nowUtc) {
    const QDateTime serverTime = ParseInternetDate(dateHeader);
    if (!serverTime.isValid()) {
        return std::nullopt;
    }
    // Half the round trip, in whole seconds, rounded half to even.
    const double halfTrip = t1 > t0 ? std::nearbyint(static_cast<double>(t1 - t0) / 2000.0) : 0.0;
    // Positive when the local clock is ahead: server 12:00:00, local 12:00:05 and a 2 s half trip
    // give 3.
    const double diff = static_cast<double>(serverTime.msecsTo(nowUtc)) / 1000.0 - halfTrip;
    return static_cast<int>(std::nearbyint(diff));
}

void TAPISManager::p_MeasureApiTimeDiff() {
    // The flag is cleared so GetApiTimeDiff waits while this run is in progress. The difference
    // stays 0 if the run fails.
    FApiTimeDiffReady.store(false);
    FApiTimeDiff.store(0);
    const TClock clock = Clock();
    QString failedOperation;
    QString failure;
    try {
        const auto probe = serverDateProbe().Get();
        if (!probe || !*probe) {
            throw Exception(QStringLiteral("No HTTP client for the server time"));
        }
        const quint64 t0 = clock.TickCount();
        const QString header = (*probe)().trimmed();
        const quint64 t1 = clock.TickCount();
        const QDateTime now = clock.NowUtc();
        // An empty header, or one that does not parse, is reported as a header failure along with
        // the raw header text.
        if (const auto diff = header.isEmpty() ? std::nullopt : CalcApiTimeDiff(header, t0, t1, now)) {
            FApiTimeDiff.store(*diff);
        } else {
            failedOperation = QStringLiteral("API_TIME_DIFF_HEADER");
            failure = header;
        }
    } catch (const Exception& e) {
        failedOperation = QStringLiteral("API_TIME_DIFF_ERROR");
        failure = e.Message();
    } catch (const std::exception& e) {
        failedOperation = QStringLiteral("API_TIME_DIFF_ERROR");
        failure = QString::fromUtf8(e.what());
    }
    // Ready before reporting: the report's header reads the difference and
    // would otherwise wait for this very measurement.
    FApiTimeDiffReady.store(true);
    if (!failedOperation.isEmpty()) {
        AddToReportLog(QStringLiteral("N/A"), failedOperation, failure);
    }
}

void TAPISManager::AddToReportLog(const QString& Login, const QString& Operation,
                                  const QString& OperationError) {
    // Each report block has two lines: "LOGIN=" followed by the login, and the operation followed
    // by '=' and its error.
    p_AddReportLogBlock(QLatin1String(ReportKindAPIS),
                        {QStringLiteral("LOGIN=") + Login, Operation + QLatin1Char('=') + OperationError});
}
