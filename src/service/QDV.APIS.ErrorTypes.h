#pragma once

// Error bodies of the service's REST interface.

#include "JXV.LIB.Json.Wrapper.h"

#include <memory>

// The body of every listed error status.
class TAPIErrorResponse : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPIErrorResponse)
public:
    qint32 code = 0;
    qint32 error = 0;
    QString message;
};

class TAPICaptchaTokenData : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPICaptchaTokenData)
public:
    QString captcha_token;
};

// The 401 answer of an upload link request when a captcha must be solved first.
class TAPICaptchaRequiredErrorResponse : public TAPIErrorResponse {
    JXV_JSON_CLASS(TAPICaptchaRequiredErrorResponse)
public:
    std::unique_ptr<TAPICaptchaTokenData> data;
};

class TAPISlugError : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPISlugError)
public:
    qint32 code = 0;
    QString message;
};

// slugs is not read by the mapping: the bulk update fills it from the path
// "context.slugs" of the answer.
class TAPISlugsContext : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPISlugsContext)
public:
    TObjectList<TAPISlugError> folder_slug;
    TJXVJSONObjectStrings<TAPISlugError> slugs;
};

// The 422 answer of a bulk file update.
class TAPISlugsOperationFailedErrorResponse : public TAPIErrorResponse {
    JXV_JSON_CLASS(TAPISlugsOperationFailedErrorResponse)
public:
    // Made here and kept when the answer has no member for it.
    std::unique_ptr<TAPISlugsContext> context = std::make_unique<TAPISlugsContext>();
};
