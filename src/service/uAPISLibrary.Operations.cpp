// The service operations of the per-area classes.

#include "uAPISLibrary.h"

#include "uCodePage.h"
#include "uSettings.Language.h"
#include "uSettings.h"

#include <QFile>
#include <QStringConverter>

namespace {

using TErrorHandlers = TAPILibBase::TInternalErrorHandlerDynArray;

// Short local names for the request methods and parse modes, so each call below reads as method,
// URL, user token, body, expected status, then the listed error statuses.
constexpr auto armPost = TAPIRequestMethod::armPost;
constexpr auto armPut = TAPIRequestMethod::armPut;
constexpr auto armGet = TAPIRequestMethod::armGet;
constexpr auto armPatch = TAPIRequestMethod::armPatch;
constexpr auto armDelete = TAPIRequestMethod::armDelete;
constexpr auto armDeleteWithBody = TAPIRequestMethod::armDeleteWithBody;
// The parse mode picks which part of the request result gets filled. rpmObject fills Object,
// rpmObjectStrings fills Map (a map of names to objects), rpmObjectList fills List, and rpmNone
// fills nothing.
constexpr auto rpmNone = TAPIResultParseMode::rpmNone;
constexpr auto rpmObject = TAPIResultParseMode::rpmObject;
constexpr auto rpmObjectStrings = TAPIResultParseMode::rpmObjectStrings;
constexpr auto rpmObjectList = TAPIResultParseMode::rpmObjectList;

// One object of the expected answer; none when the body was empty.
template <class T>
std::unique_ptr<T> CallForObject(TAPIRequestMethod aMethod, const QString& aURL, const QString& aUsertoken_id,
                                 const TAPIRequestObject& aRequest, int aExpectedStatus,
                                 const QList<int>& aErrorStatuses, const TErrorHandlers& aErrorHandlers = {},
                                 const QString& aUploadToken = {}) {
    // With rpmObject only Object is filled. It is moved out of the temporary result, and the rest
    // of that result is dropped. aUploadToken is passed on unchanged; only the private GetFile
    // gives one.
    return TAPILibBase::ExecuteAPIRequest<T>(aMethod, aURL, aUsertoken_id, aRequest, aExpectedStatus,
                                             aErrorStatuses, aErrorHandlers, rpmObject, aUploadToken)
        .Object;
}

// A call whose expected answer is not read.
void CallForNothing(TAPIRequestMethod aMethod, const QString& aURL, const QString& aUsertoken_id,
                    const TAPIRequestObject& aRequest, int aExpectedStatus,
                    const QList<int>& aErrorStatuses) {
    // Goes through the text call with no handlers and an empty upload token, and the returned text
    // is discarded. The final true is the flag that GetMyIP sets to false, which its comment ties
    // to sending no signed headers.
    TAPILibBase::ExecuteAPIRequestText(aMethod, aURL, aUsertoken_id, aRequest, aExpectedStatus,
                                       aErrorStatuses, {}, QString(), true);
}

// Appends the members of every update in list order.
template <class U> void AppendUpdates(TJXVJsonWrapper& aWrapper, const TObjectList<U>& aUpdates) {
    // Null entries in the list are skipped. An empty list leaves the wrapper with nothing
    // appended.
    for (const auto& update : aUpdates) {
        if (update) {
            aWrapper.AppendObjectFields(*update);
        }
    }
}

// The members of every update, merged in list order into one document.
template <class U> std::unique_ptr<TJXVJsonWrapper> MergedUpdates(const TObjectList<U>& aUpdates) {
    // Made on the heap and handed back owned. Callers keep it in a const local, so the body
    // outlives the request that takes it by reference.
    auto wrapper = std::make_unique<TJXVJsonWrapper>();
    AppendUpdates(*wrapper, aUpdates);
    return wrapper;
}

// The body of one bulk round: its slugs, its upload tokens when there are
// any, then the changes.
std::unique_ptr<TJXVJsonWrapper> BulkBody(const TAPISlugsRequest& aBatch,
                                          const TObjectList<TAPIFileUpdate>* aUpdates) {
    // Member order in the body is slugs, then upload_tokens, then the update members. This order
    // follows the order of the appends below.
    auto wrapper = std::make_unique<TJXVJsonWrapper>();
    // Goes through TAPISlugsRequest's mapping, which writes only slugs.
    wrapper->AppendObjectFields(aBatch);
    // Appended under its own key only when non-empty, so a body without tokens carries no
    // "upload_tokens" member at all.
    if (!aBatch.upload_tokens.IsEmpty()) {
        wrapper->AppendObjectFields(aBatch.upload_tokens, QStringLiteral("upload_tokens"));
    }
    // DeleteMultipleFiles passes nullptr here, so its body holds only slugs and tokens.
    if (aUpdates) {
        AppendUpdates(*wrapper, *aUpdates);
    }
    return wrapper;
}

// Sends the slugs in rounds: all at once when upload tokens are given or
// there are at most 350, else 350 at a time.  aRound returns false to stop.
template <class Round> void ForEachSlugBatch(const TAPISlugsRequest& aSlugs, Round aRound) {
    // Example with cMaxSlugsPerRequest at 350: 800 slugs and no tokens are sent in rounds of 350,
    // 350 and 100, starting at offsets 0, 350 and 700, because mid takes whatever is left at the
    // end. With any upload tokens, all 800 slugs go in a single round.
    if (!aSlugs.upload_tokens.IsEmpty() || aSlugs.slugs.size() <= TAPILibBase::cMaxSlugsPerRequest) {
        aRound(aSlugs);
        return;
    }
    // Reused for every round. Its upload_tokens stay empty, which matches its source, since this
    // path only runs when the source has no tokens.
    TAPISlugsRequest batch;
    for (qsizetype from = 0; from < aSlugs.slugs.size(); from += TAPILibBase::cMaxSlugsPerRequest) {
        batch.slugs = aSlugs.slugs.mid(from, TAPILibBase::cMaxSlugsPerRequest);
        // Stopping leaves the earlier rounds already sent and skips every later slug.
        if (!aRound(batch)) {
            return;
        }
    }
}

// An expected answer whose object the operation reads must be there.
template <class T> T& Required(const std::unique_ptr<T>& aObject) {
    // A 2xx answer with an empty body is turned into an EQDVApisException with no error object,
    // instead of a null dereference in the caller.
    if (!aObject) {
        throw EQDVApisException(std::unique_ptr<TAPIErrorResponse>());
    }
    return *aObject;
}

} // namespace

// ---------------------------------------------------------------- sessions

std::unique_ptr<TAPINewSession>
TAPISessionLib::AuthenticateAndCreateNewUserSession(const QString& aURL, const QString& aLogin,
                                                    const QString& aPassword) {
    // Login runs without a user token, since none exists yet. The body carries login and password,
    // and 201 is the only expected status.
    TAPISessionCreateV1Entity body;
    body.login = aLogin;
    body.password = aPassword;
    return CallForObject<TAPINewSession>(armPut, aURL, QString(), body, 201, {400, 401, 404});
}

std::unique_ptr<TAPISession> TAPISessionLib::ObtainUserSession(const QString& aURL,
                                                               const QString& aUsertoken_id) {
    // nullptr is passed as the request, as for every GET and DELETE in this file.
    return CallForObject<TAPISession>(armGet, aURL, aUsertoken_id, nullptr, 200, {401});
}

// ---------------------------------------------------------------- own folders

std::unique_ptr<TAPIPrivateViewFolder>
TAPIPrivateFoldersLib::CreateFolder(const QString& aURL, const QString& aUsertoken_id,
                                    const TAPIFolderInsertEntity& aParam) {
    return CallForObject<TAPIPrivateViewFolder>(armPost, aURL, aUsertoken_id, aParam, 201,
                                                {401, 403, 404, 422});
}

std::unique_ptr<TAPIGetOwnFilesResponse> TAPIPrivateFoldersLib::GetFolderFiles(const QString& aURL,
                                                                               const QString& aUsertoken_id,
                                                                               int aOffset, int aLimit) {
    // Offset and limit go into the URL through PagedURL; the listing methods for folder files,
    // folders and batches page the same way.
    return CallForObject<TAPIGetOwnFilesResponse>(armGet, PagedURL(aURL, aOffset, aLimit), aUsertoken_id,
                                                  nullptr, 200, {401, 403, 404});
}

std::unique_ptr<TJXVJSONObjectStrings<TAPIFolderSizesEntity>>
TAPIPrivateFoldersLib::GetFolderSizes(const QString& aURL, const QString& aUsertoken_id) {
    // Read in rpmObjectStrings mode, so the answer is a JSON object of named TAPIFolderSizesEntity
    // values, and the whole Map goes to the caller.
    return ExecuteAPIRequest<TAPIFolderSizesEntity>(armGet, aURL, aUsertoken_id, nullptr, 200,
                                                    {400, 401, 403, 404}, {}, rpmObjectStrings)
        .Map;
}

std::unique_ptr<TAPIOwnFolderListingResponse>
TAPIPrivateFoldersLib::OwnFolderListing(const QString& aURL, const QString& aUsertoken_id, int aOffset,
                                        int aLimit) {
    return CallForObject<TAPIOwnFolderListingResponse>(armGet, PagedURL(aURL, aOffset, aLimit), aUsertoken_id,
                                                       nullptr, 200, {401, 403, 404});
}

void TAPIPrivateFoldersLib::DeleteFolder(const QString& aURL, const QString& aUsertoken_id) {
    // A 204 has no body, so nothing is read.
    CallForNothing(armDelete, aURL, aUsertoken_id, nullptr, 204, {401, 403, 404});
}

std::unique_ptr<TAPIPrivateViewFolder>
TAPIPrivateFoldersLib::UpdateFolder(const QString& aURL, const QString& aUsertoken_id,
                                    const TObjectList<TAPIFolderUpdate>& aUpdates) {
    // The updates are merged once. body stays alive until the call returns, because CallForObject
    // takes it by reference.
    const auto body = MergedUpdates(aUpdates);
    return CallForObject<TAPIPrivateViewFolder>(armPatch, aURL, aUsertoken_id, *body, 200,
                                                {401, 403, 404, 422});
}

// ---------------------------------------------------------------- own files

std::unique_ptr<TAPIPrivateViewFileV2> TAPIPrivateFilesLib::GetFile(const QString& aURL,
                                                                    const QString& aUsertoken_id,
                                                                    const QString& X_Upload_Token) {
    // X_Upload_Token is passed as the request's upload token. Of the calls made through
    // CallForObject, only this one gives one.
    return CallForObject<TAPIPrivateViewFileV2>(armGet, aURL, aUsertoken_id, nullptr, 200,
                                                {401, 403, 404, 451}, {}, X_Upload_Token);
}

void TAPIPrivateFilesLib::DeleteFile(const QString& aURL, const QString& aUsertoken_id) {
    CallForNothing(armDelete, aURL, aUsertoken_id, nullptr, 204, {401, 403, 404, 451});
}

std::unique_ptr<TAPIPrivateViewFileV2>
TAPIPrivateFilesLib::UpdateFile(const QString& aURL, const QString& aUsertoken_id,
                                const TObjectList<TAPIFileUpdate>& aUpdates) {
    const auto body = MergedUpdates(aUpdates);
    return CallForObject<TAPIPrivateViewFileV2>(armPatch, aURL, aUsertoken_id, *body, 200,
                                                {401, 403, 404, 422, 451});
}

void TAPIPrivateFilesLib::DeleteMultipleFiles(const QString& aURL, const QString& aUsertoken_id,
                                              const TAPISlugsRequest& aSlugs) {
    // An empty slug list sends no request, even when upload tokens are given.
    if (aSlugs.slugs.isEmpty()) {
        return;
    }
    ForEachSlugBatch(aSlugs, [&](const TAPISlugsRequest& aBatch) {
        const auto body = BulkBody(aBatch, nullptr);
        // Each round is a DELETE with a body. The lambda always returns true, so every round is
        // sent unless a call throws.
        CallForNothing(armDeleteWithBody, aURL, aUsertoken_id, *body, 204, {401, 422});
        return true;
    });
}

std::unique_ptr<TObjectList<TAPIPrivateViewFileV2>> TAPIPrivateFilesLib::UpdateMultipleFiles(
    const QString& aURL, const QString& aUsertoken_id, const TAPISlugsRequest* aSlugs,
    const TObjectList<TAPIFileUpdate>* aUpdates,
    std::unique_ptr<TAPISlugsOperationFailedErrorResponse>& aErrorObject, bool aWantResult) {
    // Cleared first, so an error from an earlier call never survives into this one.
    aErrorObject.reset();
    // Missing or empty slugs or updates send nothing and return nullptr, even when aWantResult is
    // set.
    if (!aSlugs || !aUpdates || aSlugs->slugs.isEmpty() || aUpdates->IsEmpty()) {
        return nullptr;
    }
    std::unique_ptr<TObjectList<TAPIPrivateViewFileV2>> result;
    // The list is made only when wanted. Otherwise the rounds use rpmNone, and their answers are
    // not parsed.
    if (aWantResult) {
        result = std::make_unique<TObjectList<TAPIPrivateViewFileV2>>();
    }
    // A 422 that does not carry the failed slugs must not pass for success:
    // it raises the service's error instead.
    std::unique_ptr<TAPISlugsOperationFailedErrorResponse> roundError;
    // Handlers line up by position with the error statuses {401, 422}: none for 401 and the lambda
    // for 422.
    const TErrorHandlers handlers{
        nullptr, [&roundError](const QString& aResponseText) {
            // A 422 body that parses as a JSON object becomes roundError, and the handler returns
            // normally. A body that fails to parse, or that is not an object, falls through to
            // RaiseApisError.
            try {
                TJXVJsonWrapper answer;
                answer.FromJson(aResponseText);
                if (answer.JSONObject()) {
                    auto error = JsonObjectToNewObject<TAPISlugsOperationFailedErrorResponse>(
                        *answer.JSONObject(), JsonUnmarshalOptions);
                    // The slugs map is filled from the path "context.slugs" by hand, since
                    // TAPISlugsContext's mapping reads only folder_slug. context is never null
                    // here, because it is made with the object and kept when the answer lacks it.
                    error->context->slugs.FromJsonObject(answer.FindValue(QStringLiteral("context.slugs")));
                    roundError = std::move(error);
                    return;
                }
            } catch (const EJXVJsonError&) {
            }
            RaiseApisError(422, aResponseText);
        }};
    ForEachSlugBatch(*aSlugs, [&](const TAPISlugsRequest& aBatch) {
        const auto body = BulkBody(aBatch, aUpdates);
        auto answer =
            ExecuteAPIRequest<TAPIPrivateViewFileV2>(armPatch, aURL, aUsertoken_id, *body, 200, {401, 422},
                                                     handlers, aWantResult ? rpmObjectList : rpmNone);
        // The files of each round are moved one by one into result, so the files of every round
        // end up in one list in round order.
        if (result && answer.List) {
            for (auto& item : answer.List->Raw()) {
                result->Add(std::move(item));
            }
        }
        // Moving empties roundError for the next round, and returning false stops at the first
        // handled 422. Example: with 800 slugs and a 422 in round two, result holds only round
        // one's files, aErrorObject holds round two's error, and slugs 700 to 799 are never sent.
        aErrorObject = std::move(roundError);
        return !aErrorObject;
    });
    return result;
}

// ---------------------------------------------------------------- other file views

std::unique_ptr<TAPIUserFileCapability>
TAPIUserRelationLib::GetUserCapabilityForFile(const QString& aURL, const QString& aUsertoken_id) {
    // Read as a map of named capabilities.
    const auto map = ExecuteAPIRequest<TAPIUserFileCapability>(armGet, aURL, aUsertoken_id, nullptr, 200,
                                                               {400, 401, 403, 404}, {}, rpmObjectStrings)
                         .Map;
    // Exactly one entry is accepted; an empty map, or one with two or more entries, gives nullptr.
    if (!map || map->Count() != 1) {
        return nullptr;
    }
    // ReplaceValueForIndex puts nullptr in the map and returns the owned value, which outlives the
    // map dropped at return.
    return map->ReplaceValueForIndex(0, nullptr);
}

std::unique_ptr<TAPIPublicViewFileV2> TAPIPublicFilesLib::GetFile(const QString& aURL) {
    // No user token is sent, and 410 is listed only for this call.
    return CallForObject<TAPIPublicViewFileV2>(armGet, aURL, QString(), nullptr, 200,
                                               {401, 403, 404, 410, 451});
}

// ---------------------------------------------------------------- captcha

QString TAPICaptchaLib::CreateCaptchaVerificationURL(const QString& aURL, const QString& aUsertoken_id) {
    // Default-made, so all three URLs are written as null.
    const TAPICaptchaVerificationURLRequest body;
    const auto answer =
        CallForObject<TAPICaptchaVerificationURL>(armPost, aURL, aUsertoken_id, body, 201, {401, 404, 422});
    // Required turns a 201 with an empty body into an EQDVApisException rather than a null
    // dereference.
    return Required(answer).url;
}

bool TAPICaptchaLib::GetCaptchaTokenStatus(const QString& aURL, const QString& aUsertoken_id) {
    const auto answer =
        CallForObject<TAPICaptchaTokenStatus>(armGet, aURL, aUsertoken_id, nullptr, 200, {401, 404});
    // The same rule holds for the status answer: an empty 200 body throws instead of reading as
    // not verified.
    return Required(answer).is_verified;
}

// ---------------------------------------------------------------- upload batches

std::unique_ptr<TAPICreateUploadLlinkResponse>
TAPIUploadBatchLib::CreateUploadLink(const QString& aURL, const QString& aUsertoken_id,
                                     const TAPIUploadLinkCreateV1Entity& aParam,
                                     std::unique_ptr<TAPICaptchaRequiredErrorResponse>& aErrorObject) {
    // Cleared first, so the caller sees a demand only when this call got one.
    aErrorObject.reset();
    // Only a 401 that names the captcha to solve is a captcha demand; any
    // other 401 (an expired session) is the service's error.
    const TErrorHandlers handlers{[&aErrorObject](const QString& aResponseText) {
        // Parsed with JsonDefaultOptions, unlike the JsonUnmarshalOptions used by the other
        // handlers in this file.
        std::unique_ptr<TAPICaptchaRequiredErrorResponse> demand;
        try {
            demand = JsonToNewObject<TAPICaptchaRequiredErrorResponse>(aResponseText, JsonDefaultOptions);
        } catch (const EJXVJsonError&) {
            // A body that fails to parse counts as no demand, and so reaches the service error
            // below.
            demand.reset();
        }
        // A demand needs a data object with a non-empty captcha_token; anything less is passed on
        // as a plain 401 error.
        if (!demand || !demand->data || demand->data->captcha_token.isEmpty()) {
            RaiseApisError(401, aResponseText);
        }
        // The demand is left in aErrorObject for the caller to read.
        aErrorObject = std::move(demand);
    }};
    // The single handler lines up with 401; 403 and 422 have none.
    return CallForObject<TAPICreateUploadLlinkResponse>(armPost, aURL, aUsertoken_id, aParam, 201,
                                                        {401, 403, 422}, handlers);
}

std::unique_ptr<TAPIGetFilesInBatchResponse> TAPIUploadBatchLib::GetBatchFiles(const QString& aURL,
                                                                               const QString& aUsertoken_id,
                                                                               int aOffset, int aLimit) {
    return CallForObject<TAPIGetFilesInBatchResponse>(armGet, PagedURL(aURL, aOffset, aLimit), aUsertoken_id,
                                                      nullptr, 200, {401, 403, 404});
}

std::unique_ptr<TAPIUploadBatchUpdateResponse>
TAPIUploadBatchLib::UpdateUploadBatchStatus(const QString& aURL, const QString& aUsertoken_id,
                                            const TAPIUploadBatchUpdateEntity& aParam) {
    // 409 is listed only for this call.
    return CallForObject<TAPIUploadBatchUpdateResponse>(armPatch, aURL, aUsertoken_id, aParam, 200,
                                                        {400, 401, 403, 404, 409, 422});
}

// ---------------------------------------------------------------- outside the file API

QString TQDVCommonRequestsLib::GetMyIP(const QString& aURL) {
    // The lookup service is not the Kavrin service: it gets no signed
    // headers, so the application's credentials never leave for it.
    try {
        // No error statuses are listed, and the final false sends the request without signed
        // headers. An empty optional gives an empty string below.
        const std::optional<QString> text =
            ExecuteAPIRequestText(armGet, aURL, QString(), nullptr, 200, {}, {}, QString(), false);
        // A null answer from parsing gives an empty string.
        const auto answer = text ? JsonToNewObject<TAPI_COM_IPResult>(*text, JsonUnmarshalOptions) : nullptr;
        return answer ? answer->query : QString();
    } catch (const std::exception&) {
        return QString();
    }
}

std::unique_ptr<TAPIGetReminderResult> TQDVCommonRequestsLib::GetReminder(const QString& aURL) {
    // No error statuses are listed, and an empty body gives nullptr.
    return CallForObject<TAPIGetReminderResult>(armGet, aURL, QString(), nullptr, 200, {});
}

std::unique_ptr<TAPIGetReminderResult> TQDVCommonRequestsLib::GetReminderFromFile(const QString& aFilePath) {
    QFile file(aFilePath);
    if (!file.open(QIODevice::ReadOnly)) {
        // The message carries the path and Qt's reason; nothing is read when the open fails.
        throw EFileError(QStringLiteral("Cannot open file \"%1\". %2").arg(aFilePath, file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    // encodingForData gives an encoding only when the bytes start with a byte order mark that Qt
    // recognizes.
    const std::optional<QStringConverter::Encoding> bom = QStringConverter::encodingForData(bytes);
    QString text;
    if (bom) {
        QStringDecoder decoder(*bom, QStringConverter::Flag::Default);
        text = decoder.decode(bytes);
    } else {
        // Without a mark, the bytes are read as ANSI text through s_AnsiToText.
        text = s_AnsiToText(bytes);
    }
    // Parse errors are not caught here, so they reach the caller.
    return JsonToNewObject<TAPIGetReminderResult>(text, JsonUnmarshalOptions);
}

std::unique_ptr<TAPISpeedTestServersResult> TQDVCommonRequestsLib::GetSpeedTestServers(const QString& aURL) {
    const TErrorHandlers handlers{
        [](const QString&) { throw EQDVExpectedError(GetLanguageManager()->GetTranslatedText(630)); }};
    // Its one handler lines up with 404 and throws EQDVExpectedError with the language manager's
    // translated text 630, in place of the service error.
    return CallForObject<TAPISpeedTestServersResult>(armGet, aURL, QString(), nullptr, 200, {404}, handlers);
}
