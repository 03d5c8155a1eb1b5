#pragma once

#include "uSettings.Language.h"

#include <QChar>
#include <QList>
#include <QPair>
#include <QString>

class IqdvHTTPClient;

// Every call of the service's REST interface carries headers that name the
// application, prove when it made the request and carry the user's session.
// The checksum is the MD5 (uShared.Crypto) of
//     reversed(target) SEP timestamp SEP application token SEP checksum secret
// where target is the percent-encoded path and query that go on the wire.

// The application's credentials at the service, deciphered.
struct TAPICredentials {
    QString AppToken;
    QString ChecksumSecret;
    QChar Separator;
};

// Header name and value, in the order they are to be set.
using TAPIHeaderList = QList<QPair<QString, QString>>;

// The credentials of the settings, deciphered on first use and kept for the
// run.  A stored value that does not decipher gives an empty text.
TAPICredentials s_APICredentials();

// The request target the checksum covers: the percent-encoded path ("/" when
// there is none) and, when the query is not empty, "?" and the query.  Scheme,
// host, port and fragment take no part.  The address is read the way the
// HTTP clients read it (QUrl), so the text is what they send.
QString s_APIRequestTarget(const QString& url);

// Seconds since 1970 UTC of the moment (ms since 1970 UTC), rounded to the
// nearest second (half to even), less the measured server-time difference
// (local less the service's), i.e. the service's clock.
qint64 s_APITimestamp(qint64 utcMSecs, qint32 apiTimeDiff);

QString s_APIChecksum(const QString& target, qint64 timestamp, const TAPICredentials& credentials);

// The signed headers of one request: "Content-Type" and "Accept" (both
// "application/json"), "X-Auth-Token", "X-Timestamp", "X-Checksum", then
// "X-User-Token" and "X-Upload-Token" when not empty and "X-Accept-Language"
// ("cs-CZ" or "sk-SK") for the Czech and Slovak interfaces.
TAPIHeaderList s_APISignedHeaders(const QString& target, qint64 timestamp, const TAPICredentials& credentials,
                                  const QString& userToken, const QString& uploadToken,
                                  TSuportedLanguagesEnum language);

// Writes the signed headers for the address onto the client's next request,
// with the current time less the settings' server-time difference (which may
// wait for the measurement, see TAPISManager) and the interface language.
// With no client it only prepares the credentials.
void SignAPIRequest(IqdvHTTPClient* client, const QString& URL, const QString& userToken,
                    const QString& uploadToken);
