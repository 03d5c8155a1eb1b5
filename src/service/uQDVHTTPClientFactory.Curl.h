#pragma once

#include "uQDVHTTPClient.h"

// Builds clients of the libcurl stack ("httpimpl" 0, httpIndy): connect and
// read time-outs and transfer buffers by purpose; an error status raises
// unless aHandleExceptions.
class TqdvHTTPClientFactoryCurl : public TqdvHTTPClientFactory {
public:
    IqdvHTTPClientPtr CreateDefaultHTTP(TqdvHTTPClientType pType, bool aHandleExceptions) const override;
};
