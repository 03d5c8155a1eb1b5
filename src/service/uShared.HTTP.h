#pragma once

#include "uQDVHTTPClient.h"

// The only makers of an IqdvHTTPClient: a new client of the configured
// stack ("httpimpl") per call, with the request header "Connection" set to
// "close".  None (an empty pointer) when the setting names no stack.

// Error statuses raise on the libcurl stack; read Response()->ResponseCode()
// after every call that returned.
IqdvHTTPClientPtr CreateHTTPClient(TqdvHTTPClientType pType);
// An hctDefault client on which no status raises.
IqdvHTTPClientPtr CreateDefaultHTTPClient();
