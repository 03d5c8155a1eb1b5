#include "uQDVHTTPClientFactory.Curl.h"

#include "uQDVHTTPClient.Curl.h"
#include "uSettings.Params.h"

#include <algorithm>

namespace {

// A third less CPU per GiB than libcurl's default for a large download.
constexpr int cDownloadReadBuffer = 512 * 1024;

} // namespace

IqdvHTTPClientPtr TqdvHTTPClientFactoryCurl::CreateDefaultHTTP(TqdvHTTPClientType pType,
                                                               bool aHandleExceptions) const {
    TSettings* settings = GetSettings();
    auto http = std::make_shared<TqdvCurlHTTP>();
    http->HandleRedirects = true;
    http->Name = HTTPClientTypeName(pType);
    http->Request->UserAgent = settings->ProgramParams()->UserAgent();
    *http->Proxy = settings->PROXY();
    http->ConnectTimeout = 10000;
    http->ReadTimeout = 10000;
    switch (pType) {
    case TqdvHTTPClientType::hctUpload:
        http->ConnectTimeout = http->ReadTimeout = settings->upHTTP_Timeout();
        http->SendBufferSize = http->RecvBufferSize = settings->upHTTPBuffer();
        break;
    case TqdvHTTPClientType::hctDownload:
        http->ConnectTimeout = http->ReadTimeout = settings->downHTTP_Timeout();
        http->SendBufferSize = settings->downHTTPBuffer();
        // libcurl's own read buffer (16 KiB) costs a callback and a copy per
        // TLS record: a download reads at least this much at a time.
        http->RecvBufferSize = std::max(settings->downHTTPBuffer(), cDownloadReadBuffer);
        http->LowSpeedBytesPerSecond = qdvHTTP::DownloadLowSpeedBytesPerSecond;
        http->LowSpeedWindowMs = qdvHTTP::DownloadLowSpeedWindowMs;
        break;
    case TqdvHTTPClientType::hctUploadLimit:
        http->ConnectTimeout = http->ReadTimeout = 5000;
        break;
    case TqdvHTTPClientType::hctDefault:
    case TqdvHTTPClientType::hctCredit:
    case TqdvHTTPClientType::hctUserID:
        break;
    }
    http->ProtocolErrorExceptions = !aHandleExceptions;
    return std::make_shared<TqdvHTTPClientCurl>(std::move(http));
}
