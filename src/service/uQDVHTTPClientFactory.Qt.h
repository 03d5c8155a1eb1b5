#pragma once

#include "uQDVHTTPClient.h"

// Builds clients of the Qt Network stack ("httpimpl" 1, httpWinOS): connect
// time-out always 10000 ms, response and send time-outs by purpose; no
// status raises (aHandleExceptions has no effect).
class TqdvHTTPClientFactoryQt : public TqdvHTTPClientFactory {
public:
    IqdvHTTPClientPtr CreateDefaultHTTP(TqdvHTTPClientType pType, bool aHandleExceptions) const override;
};
