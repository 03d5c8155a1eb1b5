/*
 * Builds HTTP clients by dispatching on the configured implementation to the libcurl or Qt
 * factory, then setting a shared request header.
 */
#include "uShared.HTTP.h"

#include "uQDVHTTPClientFactory.Curl.h"
#include "uQDVHTTPClientFactory.Qt.h"

namespace {

IqdvHTTPClientPtr MakeClient(TqdvHTTPClientType pType, bool aHandleExceptions) {
    IqdvHTTPClientPtr client;
    switch (GetSettings()->HTTPClientImplementation()) {
    // httpIndy maps to the libcurl factory and httpWinOS to the Qt one; any other value leaves the
    // client empty.
    case tHTTPClientImplementation::httpIndy:
        client = TqdvHTTPClientFactoryCurl().CreateDefaultHTTP(pType, aHandleExceptions);
        break;
    case tHTTPClientImplementation::httpWinOS:
        client = TqdvHTTPClientFactoryQt().CreateDefaultHTTP(pType, aHandleExceptions);
        break;
    }
    if (client) {
        // Set on every new client so that each request asks for its connection to be closed.
        client->Request()->SetCustomHeader(QStringLiteral("Connection"), QStringLiteral("close"));
    }
    return client;
}

} // namespace

IqdvHTTPClientPtr CreateHTTPClient(TqdvHTTPClientType pType) {
    // False leaves statuses unhandled, so the libcurl stack raises on error responses.
    return MakeClient(pType, false);
}

IqdvHTTPClientPtr CreateDefaultHTTPClient() {
    return MakeClient(TqdvHTTPClientType::hctDefault, true);
}
