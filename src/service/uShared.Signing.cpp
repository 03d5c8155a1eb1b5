/*
 * Computes the signature headers of API requests and writes them onto a client. The steps are:
 * decipher the credentials, take the request target as sent, round the timestamp and correct it by
 * the server-time difference, then take an MD5 checksum over these. SignAPIRequest runs these
 * steps in that order.
 */
#include "uShared.Signing.h"

#include "uQDVHTTPClient.h"
#include "uSettings.Params.h"
#include "uSettings.h"
#include "uShared.Crypto.h"
#include "uShared.Format.h"

#include <QDateTime>
#include <QUrl>

#include <mutex>

namespace {

const QString JsonType = QStringLiteral("application/json");

} // namespace

TAPICredentials s_APICredentials() {
    // Prepared once; afterwards only read, from any thread.
    static TAPICredentials credentials;
    static std::once_flag prepared;
    // call_once makes concurrent first callers wait until deciphering finishes, so no thread reads
    // half-filled credentials.
    std::call_once(prepared, [] {
        const TAPISigningSettings stored = GetSettings()->APISigning();
        credentials.AppToken = DecryptText(stored.AppToken, stored.SecretsKey);
        credentials.ChecksumSecret = DecryptText(stored.ChecksumSecret, stored.SecretsKey);
        credentials.Separator = stored.Separator;
    });
    // Returned by value, so each caller holds its own copy.
    return credentials;
}

QString s_APIRequestTarget(const QString& url) {
    const QUrl parsed(url);
    // Dot segments are resolved as the Qt stack does before sending.
    QString target = parsed.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyEncoded);
    if (target.isEmpty()) {
        target = QStringLiteral("/");
    }
    const QString query = parsed.query(QUrl::FullyEncoded);
    if (!query.isEmpty()) {
        target += QLatin1Char('?') + query;
    }
    return target;
}

qint64 s_APITimestamp(qint64 utcMSecs, qint32 apiTimeDiff) {
    // Division truncates toward zero, so negative moments need the correction below. For example,
    // -1500 ms gives seconds -1 and rest -500, corrected to -2 and 500.
    qint64 seconds = utcMSecs / 1000;
    qint64 rest = utcMSecs % 1000;
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    // Ties go to the even second: 1500 ms rounds to 2, 2500 ms stays 2 and 2501 ms gives 3.
    if (rest > 500 || (rest == 500 && (seconds & 1))) {
        ++seconds;
    }
    // Subtracting the difference (local less service) gives the service's clock; local 1000 s with
    // a difference of 3 sends 997.
    return seconds - apiTimeDiff;
}

QString s_APIChecksum(const QString& target, qint64 timestamp, const TAPICredentials& credentials) {
    // Any change in field order or separator changes the digest.
    const QString input = s_ReverseString(target) + credentials.Separator + QString::number(timestamp) +
                          credentials.Separator + credentials.AppToken + credentials.Separator +
                          credentials.ChecksumSecret;
    return MD5Hex(input);
}

TAPIHeaderList s_APISignedHeaders(const QString& target, qint64 timestamp, const TAPICredentials& credentials,
                                  const QString& userToken, const QString& uploadToken,
                                  TSuportedLanguagesEnum language) {
    TAPIHeaderList headers{
        {QStringLiteral("Content-Type"), JsonType},
        {QStringLiteral("Accept"), JsonType},
        {QStringLiteral("X-Auth-Token"), credentials.AppToken},
        {QStringLiteral("X-Timestamp"), QString::number(timestamp)},
        {QStringLiteral("X-Checksum"), s_APIChecksum(target, timestamp, credentials)},
    };
    // Empty tokens are left out instead of being sent as empty headers.
    if (!userToken.isEmpty()) {
        headers.append({QStringLiteral("X-User-Token"), userToken});
    }
    if (!uploadToken.isEmpty()) {
        headers.append({QStringLiteral("X-Upload-Token"), uploadToken});
    }
    // English adds no language header.
    switch (language) {
    case TSuportedLanguagesEnum::lngCZ:
        headers.append({QStringLiteral("X-Accept-Language"), QStringLiteral("cs-CZ")});
        break;
    case TSuportedLanguagesEnum::lngSK:
        headers.append({QStringLiteral("X-Accept-Language"), QStringLiteral("sk-SK")});
        break;
    case TSuportedLanguagesEnum::lngEN:
        break;
    }
    return headers;
}

void SignAPIRequest(IqdvHTTPClient* client, const QString& URL, const QString& userToken,
                    const QString& uploadToken) {
    // Fetched before the null check, so a call without a client still prepares the credentials.
    const TAPICredentials credentials = s_APICredentials();
    if (!client) {
        return;
    }
    TSettings* settings = GetSettings();
    const qint32 timeDiff = settings->APISManager()->GetApiTimeDiff();
    const qint64 timestamp = s_APITimestamp(QDateTime::currentMSecsSinceEpoch(), timeDiff);
    const TAPIHeaderList headers =
        s_APISignedHeaders(s_APIRequestTarget(URL), timestamp, credentials, userToken, uploadToken,
                           settings->Language()->CurrentSupportedLanguage());

    const IqdvHttpRequestPtr request = client->Request();
    for (const auto& [name, value] : headers) {
        // Content-Type and Accept go through their own setters and the rest are set as custom
        // headers, in list order.
        if (name == QLatin1String("Content-Type")) {
            request->SetContentType(value);
        } else if (name == QLatin1String("Accept")) {
            request->SetAccept(value);
        } else {
            request->SetCustomHeader(name, value);
        }
    }
}
