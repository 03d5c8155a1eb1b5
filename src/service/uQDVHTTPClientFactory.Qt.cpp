/*
 * Builds a client of the Qt Network stack for one purpose. Every type gets redirects, its type
 * name, the program's user agent, the settings' proxy and a 10000 ms connect time-out. One
 * time-out, chosen by type, becomes both the response and the send time-out, and download clients
 * also get the low-speed limit. The configured TqdvQtHTTP is then moved into the TqdvHTTPClientQt
 * that wraps it.
 */
#include "uQDVHTTPClientFactory.Qt.h"

#include "uQDVHTTPClient.Qt.h"
#include "uSettings.Params.h"

IqdvHTTPClientPtr TqdvHTTPClientFactoryQt::CreateDefaultHTTP(TqdvHTTPClientType pType,
                                                             bool aHandleExceptions) const {
    // No status raises on this stack, so the flag changes nothing.
    Q_UNUSED(aHandleExceptions);
    TSettings* settings = GetSettings();
    auto http = std::make_unique<TqdvQtHTTP>();
    http->HandleRedirects = true;
    http->Name = HTTPClientTypeName(pType);
    http->Request->UserAgent = settings->ProgramParams()->UserAgent();
    // The proxy's credentials, when given, go with the first request to it.
    *http->Proxy = settings->PROXY();
    http->ConnectTimeout = 10000;
    // Types without a case of their own keep this 10000 ms for both response and send.
    int timeout = 10000;
    switch (pType) {
    case TqdvHTTPClientType::hctUpload:
        timeout = settings->upHTTP_Timeout();
        break;
    case TqdvHTTPClientType::hctDownload:
        timeout = settings->downHTTP_Timeout();
        http->LowSpeedBytesPerSecond = qdvHTTP::DownloadLowSpeedBytesPerSecond;
        http->LowSpeedWindowMs = qdvHTTP::DownloadLowSpeedWindowMs;
        break;
    case TqdvHTTPClientType::hctUploadLimit:
        timeout = 5000;
        break;
    case TqdvHTTPClientType::hctDefault:
    case TqdvHTTPClientType::hctCredit:
    case TqdvHTTPClientType::hctUserID:
        break;
    }
    http->ResponseTimeout = timeout;
    http->SendTimeout = timeout;
    return std::make_shared<TqdvHTTPClientQt>(std::move(http));
}
