/*
 * Supplies the probe that the server-time measurement calls: one GET of the API root whose Date
 * header is returned.
 */
#include "uServerTime.h"

#include "uGlobalQDVLog.h"
#include "uSettings.Params.h"
#include "uSettings.URLs.h"
#include "uShared.HTTP.h"

#include <QBuffer>

QString ServerDateProbe() {
    const IqdvHTTPClientPtr client = CreateDefaultHTTPClient();
    if (!client) {
        throw Exception(QStringLiteral("No HTTP client for the server time"));
    }
    const QString url = GetSettings()->URLs()->URL_APIS_Root();
    QBuffer body;
    body.open(QIODevice::WriteOnly);
    // The body only fills a write buffer that is then dropped; only the response headers matter.
    client->Get(url, &body);
    const IqdvHttpResponsePtr response = client->Response();
    if (QDV_DEBUG) {
        GetGlobalLogger()->qdvSendDebugFmt(QStringLiteral("GET \"%s\", Response Code: %d"),
                                           {url, response->ResponseCode()});
    }
    // Trimmed so surrounding whitespace does not disturb parsing of the date.
    return response->HeaderValue(QStringLiteral("Date")).trimmed();
}

void InstallServerDateProbe() {
    TAPISManager::SetServerDateProbe(&ServerDateProbe);
}
