#pragma once

#include "uSharedValue.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class TSettings;

// The program's key string for the secrets it keeps (the report account's
// password, the analytics tracking identifier), deciphered with DecryptText.
inline constexpr const char* cProgramKeyDefault = "kfm#24";
// The key string under which the accounts' passwords are kept in "accounts.ini".
inline constexpr const char* cAccountPasswordKeyDefault = "pixorbtundewqy";
// The report account into which crash reports go.  Both are settings (see
// the keys of "setup.ini"); these are their defaults.  The password is kept
// enciphered under the program's key, as the crash-report upload expects it.
inline constexpr const char* cBugReportAccountUserDefault = "bugs.qdv";
inline constexpr const char* cBugReportAccountPwdDefault = "AE5D2erueU4eZeLi8UJ5PQ==";
// The password of the packed error reports, a setting as well.
inline constexpr const char* cBugReportZipPasswordDefault = "gardol";
// The analytics tracking identifier, a setting too, kept enciphered under the
// program's key; empty turns analytics off.
inline constexpr const char* cAnalyticsTrackingIDDefault = "HtZUf+ZSu6J/BEXskg==";

// User agent, bug-report account and the service's web links.
class TProgramParams {
public:
    explicit TProgramParams(TSettings* master);

    // Derives the user agent and the web links of the interface language.
    void UpdateParams();

    KAVRIN_PROPERTY(QString, ChargeCredit)
    KAVRIN_PROPERTY(QString, Homepage)
    KAVRIN_PROPERTY(QString, Live)
    KAVRIN_PROPERTY(QString, Registration)
    KAVRIN_PROPERTY(QString, Searching)
    KAVRIN_PROPERTY(QString, UserAgent)
    KAVRIN_PROPERTY(QString, SupportPage)
    KAVRIN_PROPERTY(QString, BugReportAccountPwd)
    KAVRIN_PROPERTY(QString, BugReportAccountUser)
    KAVRIN_PROPERTY(QString, BugReportZipPassword)
    KAVRIN_PROPERTY(QString, AnalyticsTrackingID)
    KAVRIN_PROPERTY(QString, ProgramKey)
    KAVRIN_PROPERTY(QString, AccountPasswordKey)

private:
    TSettings* MasterSettings;
};

// The measured difference between the local clock and the service's, which
// request signing subtracts, and the API blocks of the error-report buffer.
class TAPISManager {
public:
    explicit TAPISManager(TSettings* master);

    // Waits while the measurement runs (at most 20 sleeps of 200 ms), then
    // counts it as ended in any case and returns the difference in seconds
    // (local UTC time minus the service's time; 0 when it did not finish).
    int GetApiTimeDiff();
    int ApiTimeDiff() { return GetApiTimeDiff(); }
    bool ApiTimeDiffReady() const { return FApiTimeDiffReady.load(); }

    // Puts an "[APIS]" block on top of the error-report buffer when error
    // reports are on.
    void AddToReportLog(const QString& Login, const QString& Operation, const QString& OperationError);

    // The body of the measurement worker: asks the probe for the service's
    // "Date" header, times the round trip and stores the difference.
    void p_MeasureApiTimeDiff();

    // The difference for a "Date" header read between two tick counts (ms)
    // at the UTC time nowUtc; nullopt when the header is no Internet date.
    static std::optional<int> CalcApiTimeDiff(const QString& dateHeader, quint64 t0, quint64 t1,
                                              const QDateTime& nowUtc);
    // An Internet date (RFC 822/1123, RFC 850 or asctime form) as UTC.
    static QDateTime ParseInternetDate(const QString& text);

    // HOOK for the HTTP layer: GETs `TURLManager.URL_APIS_Root` with the
    // default client, logs "GET \"%s\", Response Code: %d" when debugging
    // and returns the response header "Date" (empty when there is none);
    // raises on a failed request.  Until it is set the measurement records
    // an error.
    using TServerDateProbe = std::function<QString()>;
    static void SetServerDateProbe(TServerDateProbe probe);

    // The waits and clocks, replaceable so that tests run in milliseconds.
    struct TClock {
        std::function<void(int ms)> Sleep;
        std::function<quint64()> TickCount;
        std::function<QDateTime()> NowUtc;
    };
    void SetClock(TClock clock);

private:
    TClock Clock() const;

    TSettings* MasterSettings;
    std::atomic<int> FApiTimeDiff{0};
    std::atomic<bool> FApiTimeDiffReady{false};
    TSharedValue<std::shared_ptr<TClock>> FClock;
};
