/*
 * Registers the JSON members of the error bodies. Each derived entry names TAPIErrorResponse as
 * its base, so code, error and message are read for the captcha and slug error bodies as well.
 */
#include "QDV.APIS.ErrorTypes.h"

JXV_JSON_FIELDS(TAPIErrorResponse, JXV_FIELD(code), JXV_FIELD(error), JXV_FIELD(message))
JXV_JSON_FIELDS(TAPICaptchaTokenData, JXV_FIELD(captcha_token))
JXV_JSON_FIELDS_DERIVED(TAPICaptchaRequiredErrorResponse, TAPIErrorResponse, JXV_FIELD(data))
JXV_JSON_FIELDS(TAPISlugError, JXV_FIELD(code), JXV_FIELD(message))
JXV_JSON_FIELDS(TAPISlugsContext, JXV_FIELD(folder_slug))
JXV_JSON_FIELDS_DERIVED(TAPISlugsOperationFailedErrorResponse, TAPIErrorResponse,
                        JXV_FIELD(context, JsonOwnerMade()))
