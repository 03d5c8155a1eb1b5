#pragma once

// The calls of the service's REST interface and of the three plain JSON
// sources outside it (public IP, news, speed-test servers).
//
// Every call goes through TAPILibBase::ExecuteAPIRequest: a fresh default
// client, the signed headers, the request object as JSON, the verb, the
// exchange in the debug log (secrets masked) and the answer turned into a
// typed result, a handler call or EQDVApisException.  The per-area classes
// hold class-level operations only; results belong to the caller.
//
// `aURL` is always the complete address: fill the "%s" of a TURLManager
// template with TAPILibBase::FormatURL, which percent-encodes each value as
// one path segment (logins, slugs, captcha tokens, batch ids).  The paged
// reads append "?offset=%d&limit=%d" themselves.

#include "JXV.LIB.Json.Wrapper.h"
#include "QDV.APIS.ErrorTypes.h"
#include "QDV.APIS.RequestTypes.h"
#include "QDV.APIS.ResponseTypes.h"
#include "uGlobals.h"

#include <QList>
#include <QString>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

// The service's answer to a call that failed: shown to the user as an
// expected error.  ErrorResponse() is the service's error body, when the
// answer carried one.
class EQDVApisException : public EQDVExpectedError {
public:
    // Takes the body; the message is "%s (Error: %d, Code: %d)" of its
    // message, error and code, or "unknown error" without a body.
    explicit EQDVApisException(std::unique_ptr<TAPIErrorResponse> aErrorResponse);
    // A failure without an error body, with its own message.
    explicit EQDVApisException(const QString& aMessage);

    const TAPIErrorResponse* ErrorResponse() const { return FErrorResponse.get(); }
    // The HTTP status of the answer, 0 when not known.
    int Status() const { return FStatus; }
    EQDVApisException& WithStatus(int aStatus) {
        FStatus = aStatus;
        return *this;
    }

private:
    static QString MessageOf(const TAPIErrorResponse* aErrorResponse);

    // Shared so that copies of a thrown exception keep the one body.
    std::shared_ptr<const TAPIErrorResponse> FErrorResponse;
    int FStatus = 0;
};

// The verb of one call.
enum class TAPIRequestMethod {
    armPost,          // POST with a JSON body
    armPut,           // PUT with a JSON body
    armGet,           // GET
    armPatch,         // PATCH with a JSON body
    armDelete,        // DELETE without a body
    armDeleteWithBody // DELETE with a JSON body
};

// What becomes of the body of the expected answer.
enum class TAPIResultParseMode {
    rpmNone,          // nothing
    rpmObject,        // one object from a JSON object
    rpmObjectStrings, // a name-keyed map of objects from a JSON object
    rpmObjectList     // an object list from a JSON array of objects
};

// The request object of a call: none, a document wrapper (its own text is
// sent) or any JSON object (written with the program's writing options).
class TAPIRequestObject {
public:
    TAPIRequestObject() = default;
    TAPIRequestObject(std::nullptr_t) {}
    TAPIRequestObject(const TJXVJsonObject& aObject);
    TAPIRequestObject(const TJXVJsonWrapper& aWrapper);

    bool Given() const { return FGiven; }
    const QString& Json() const { return FJson; }

private:
    bool FGiven = false;
    QString FJson;
};

// The body of an answer.  It is parsed from the UTF-8 bytes received; its
// text (lines ended by CR LF, as the debug log and the error handlers see
// it) is made only when asked for.
class TAPIResponseBody {
public:
    TAPIResponseBody() = default;
    // Bytes as received: UTF-8, or what a byte-order mark says.
    explicit TAPIResponseBody(QByteArray aReceived);
    // An answer the client handed over as text already.
    static TAPIResponseBody FromText(const QString& aText);

    // The JSON text as UTF-8 without a byte-order mark.
    QByteArrayView Utf8() const { return FUtf8; }
    // ReadResponseText of the bytes received, made once.
    const QString& Text() const;

private:
    QByteArray FReceived;
    QByteArray FUtf8;
    mutable std::optional<QString> FText;
};

// The result of a call by its parse mode; only the member of that mode is set.
template <class T> struct TAPIResult {
    std::unique_ptr<T> Object;
    std::unique_ptr<TJXVJSONObjectStrings<T>> Map;
    std::unique_ptr<TObjectList<T>> List;
};

class TAPILibBase {
public:
    // Receives the response text of a listed error status.
    using TInternalErrorHandler = std::function<void(const QString& aResponseText)>;
    // Parallel to the error statuses of a call; may be shorter or hold empty entries.
    using TInternalErrorHandlerDynArray = QList<TInternalErrorHandler>;

    // At most this many slugs go into one bulk request without upload tokens.
    static constexpr int cMaxSlugsPerRequest = 350;

    TAPILibBase() = delete;

    // The generic routine.  Listed error statuses run their handler (the
    // result is then empty) or raise EQDVApisException with the service's
    // error body; any other status raises "Error: Code = %d)".
    template <class T>
    static TAPIResult<T> ExecuteAPIRequest(TAPIRequestMethod aMethod, const QString& aURL,
                                           const QString& aUsertoken_id, const TAPIRequestObject& aRequest,
                                           int aExpectedStatus, const QList<int>& aErrorStatuses,
                                           const TInternalErrorHandlerDynArray& aErrorHandlers,
                                           TAPIResultParseMode aParseMode, const QString& aUploadToken = {}) {
        const std::optional<TAPIResponseBody> body =
            ExecuteAPIRequestBody(aMethod, aURL, aUsertoken_id, aRequest, aExpectedStatus, aErrorStatuses,
                                  aErrorHandlers, aUploadToken, true);
        return body ? ParseResponse<T>(*body, aParseMode) : TAPIResult<T>();
    }

    // The routine without the parsing: the response body of the expected
    // status, or none when a handler took the answer.  aSigned false sends
    // no signed headers (for hosts that are not the service's).
    static std::optional<TAPIResponseBody> ExecuteAPIRequestBody(
        TAPIRequestMethod aMethod, const QString& aURL, const QString& aUsertoken_id,
        const TAPIRequestObject& aRequest, int aExpectedStatus, const QList<int>& aErrorStatuses,
        const TInternalErrorHandlerDynArray& aErrorHandlers, const QString& aUploadToken, bool aSigned);
    // The same with the body's text.
    static std::optional<QString> ExecuteAPIRequestText(TAPIRequestMethod aMethod, const QString& aURL,
                                                        const QString& aUsertoken_id,
                                                        const TAPIRequestObject& aRequest,
                                                        int aExpectedStatus, const QList<int>& aErrorStatuses,
                                                        const TInternalErrorHandlerDynArray& aErrorHandlers,
                                                        const QString& aUploadToken, bool aSigned);

    // The expected answer's body as the parse mode wants it.
    template <class T>
    static TAPIResult<T> ParseResponse(const TAPIResponseBody& aBody, TAPIResultParseMode aParseMode) {
        TAPIResult<T> result;
        switch (aParseMode) {
        case TAPIResultParseMode::rpmNone:
            break;
        case TAPIResultParseMode::rpmObject:
            result.Object = JsonUtf8ToNewObject<T>(aBody.Utf8(), JsonUnmarshalOptions);
            break;
        case TAPIResultParseMode::rpmObjectStrings:
            result.Map = TJXVJSONObjectStrings<T>::InstanceFromJsonUtf8(aBody.Utf8());
            break;
        case TAPIResultParseMode::rpmObjectList:
            result.List = JsonUtf8ArrayToObjectList<T>(aBody.Utf8());
            break;
        }
        return result;
    }

    // Fills the "%s" of a URL template in order, each value percent-encoded
    // as one path segment ("/" and "?" included).
    static QString FormatURL(const QString& aTemplate, std::initializer_list<QString> aSegments);
    // "?offset=%d&limit=%d" after the URL.
    static QString PagedURL(const QString& aURL, int aOffset, int aLimit);

    // A stream's text: UTF-8 (a byte-order mark decides), every line
    // followed by CR LF; empty for an empty stream.
    static QString ReadResponseText(const QByteArray& aBytes);
    // The JSON text as UTF-8 without a byte-order mark, every line followed
    // by CR LF; nothing for an empty text.
    static QByteArray WriteRequestJson(const QString& aJson);
    [[noreturn]] static void RaiseUnexpectedStatus(int aStatus);
    // A JSON array of objects as an owning list, in array order.
    template <class T> static std::unique_ptr<TObjectList<T>> JsonArrayToObjectList(const QString& aText) {
        return JsonUtf8ArrayToObjectList<T>(aText.toUtf8());
    }
    template <class T>
    static std::unique_ptr<TObjectList<T>> JsonUtf8ArrayToObjectList(QByteArrayView aUtf8) {
        auto list = std::make_unique<TObjectList<T>>();
        for (const TJXVJson& element : JsonArrayElements(aUtf8)) {
            auto item = std::make_shared<T>();
            JsonObjectToObject(element, *item, JsonUnmarshalOptions);
            list->Add(std::move(item));
        }
        return list;
    }

    // EQDVApisException for an error answer: with the service's error body
    // when the text maps to one, else without ("unknown error" for an empty
    // text, "Error: Code = %d)" for a text that is not a JSON object).
    [[noreturn]] static void RaiseApisError(int aStatus, const QString& aResponseText);

    // The text with every secret masked (passwords, token_id, user and
    // upload tokens, the query of upload links), for the debug log.
    static QString MaskSecrets(const QString& aText);
    // The logged form of a request address.
    static QString MaskURLSecrets(const QString& aURL);

private:
    // The elements of a JSON array, each checked to be an object.
    static TJXVJson JsonArrayElements(QByteArrayView aUtf8);
};

// Sessions.
class TAPISessionLib : public TAPILibBase {
public:
    // PUT "/v5/session" without a user token; 201; 400, 401, 404.
    static std::unique_ptr<TAPINewSession>
    AuthenticateAndCreateNewUserSession(const QString& aURL, const QString& aLogin, const QString& aPassword);
    // GET "/v5/me"; 200; 401.
    static std::unique_ptr<TAPISession> ObtainUserSession(const QString& aURL, const QString& aUsertoken_id);
};

// The user's own folders.
class TAPIPrivateFoldersLib : public TAPILibBase {
public:
    // POST "/v5/user/%s/folder"; 201; 401, 403, 404, 422.
    static std::unique_ptr<TAPIPrivateViewFolder>
    CreateFolder(const QString& aURL, const QString& aUsertoken_id, const TAPIFolderInsertEntity& aParam);
    // GET "/v6/user/%s/folder/%s/file-list" + paging; 200; 401, 403, 404.
    static std::unique_ptr<TAPIGetOwnFilesResponse>
    GetFolderFiles(const QString& aURL, const QString& aUsertoken_id, int aOffset, int aLimit);
    // GET "/v5/user/%s/folder/%s/folder-sizes"; 200; 400, 401, 403, 404.
    // Keyed by folder slug.
    static std::unique_ptr<TJXVJSONObjectStrings<TAPIFolderSizesEntity>>
    GetFolderSizes(const QString& aURL, const QString& aUsertoken_id);
    // GET "/v5/user/%s/folder/%s/folder-list" + paging; 200; 401, 403, 404.
    static std::unique_ptr<TAPIOwnFolderListingResponse>
    OwnFolderListing(const QString& aURL, const QString& aUsertoken_id, int aOffset, int aLimit);
    // DELETE "/v5/user/%s/folder/%s"; 204; 401, 403, 404.
    static void DeleteFolder(const QString& aURL, const QString& aUsertoken_id);
    // PATCH "/v5/user/%s/folder/%s" with the members of every update merged
    // in list order; 200; 401, 403, 404, 422.
    static std::unique_ptr<TAPIPrivateViewFolder> UpdateFolder(const QString& aURL,
                                                               const QString& aUsertoken_id,
                                                               const TObjectList<TAPIFolderUpdate>& aUpdates);
};

// The user's own files.
class TAPIPrivateFilesLib : public TAPILibBase {
public:
    // GET "/v6/file/%s/private"; X_Upload_Token is sent when not empty; 200;
    // 401, 403, 404, 451.
    static std::unique_ptr<TAPIPrivateViewFileV2> GetFile(const QString& aURL, const QString& aUsertoken_id,
                                                          const QString& X_Upload_Token = {});
    // DELETE "/v6/file/%s/private"; 204; 401, 403, 404, 451.
    static void DeleteFile(const QString& aURL, const QString& aUsertoken_id);
    // PATCH "/v6/file/%s/private"; 200; 401, 403, 404, 422, 451.
    static std::unique_ptr<TAPIPrivateViewFileV2> UpdateFile(const QString& aURL,
                                                             const QString& aUsertoken_id,
                                                             const TObjectList<TAPIFileUpdate>& aUpdates);
    // DELETE with a body, "/v5/file-list/private"; 204; 401, 422.  Nothing
    // for no slugs; batches of 350 slugs when no upload tokens are given.
    static void DeleteMultipleFiles(const QString& aURL, const QString& aUsertoken_id,
                                    const TAPISlugsRequest& aSlugs);
    // PATCH "/v6/file-list/private"; 200; 401 raises, a 422 ends the rounds
    // and comes back in aErrorObject (set to none first).  Nothing is sent
    // unless both objects are given and neither list is empty.  With
    // aWantResult the changed files of every round, in order; else none.
    static std::unique_ptr<TObjectList<TAPIPrivateViewFileV2>>
    UpdateMultipleFiles(const QString& aURL, const QString& aUsertoken_id, const TAPISlugsRequest* aSlugs,
                        const TObjectList<TAPIFileUpdate>* aUpdates,
                        std::unique_ptr<TAPISlugsOperationFailedErrorResponse>& aErrorObject,
                        bool aWantResult);
};

// What the user may do with a file.
class TAPIUserRelationLib : public TAPILibBase {
public:
    // GET "/v5/user/%s/files/%s/capabilities"; 200; 400, 401, 403, 404.
    // The one entry of the answer's keyed map; none for none or several.
    static std::unique_ptr<TAPIUserFileCapability> GetUserCapabilityForFile(const QString& aURL,
                                                                            const QString& aUsertoken_id);
};

// Anyone's files.
class TAPIPublicFilesLib : public TAPILibBase {
public:
    // GET "/v6/file/%s/public" without a user token; 200; 401, 403, 404, 410, 451.
    static std::unique_ptr<TAPIPublicViewFileV2> GetFile(const QString& aURL);
};

// Captchas demanded before an upload.
class TAPICaptchaLib : public TAPILibBase {
public:
    // POST "/v5/captcha/%s/url"; 201; 401, 404, 422.  The address where the
    // user solves the captcha.
    static QString CreateCaptchaVerificationURL(const QString& aURL, const QString& aUsertoken_id);
    // GET "/v5/captcha/%s"; 200; 401, 404.  Whether it was solved.
    static bool GetCaptchaTokenStatus(const QString& aURL, const QString& aUsertoken_id);
};

// Upload links and batches.
class TAPIUploadBatchLib : public TAPILibBase {
public:
    // POST "/v5/upload/link"; 201; a 401 demanding a captcha gives no link
    // and the demand in aErrorObject (set to none first); 403, 422 raise.
    static std::unique_ptr<TAPICreateUploadLlinkResponse>
    CreateUploadLink(const QString& aURL, const QString& aUsertoken_id,
                     const TAPIUploadLinkCreateV1Entity& aParam,
                     std::unique_ptr<TAPICaptchaRequiredErrorResponse>& aErrorObject);
    // GET "/v7/upload-batch/private/%s/file-list" + paging; 200; 401, 403, 404.
    static std::unique_ptr<TAPIGetFilesInBatchResponse>
    GetBatchFiles(const QString& aURL, const QString& aUsertoken_id, int aOffset, int aLimit);
    // PATCH "/v5/upload-batch/private/%s"; 200; 400, 401, 403, 404, 409, 422.
    static std::unique_ptr<TAPIUploadBatchUpdateResponse>
    UpdateUploadBatchStatus(const QString& aURL, const QString& aUsertoken_id,
                            const TAPIUploadBatchUpdateEntity& aParam);
};

// The plain JSON fetches outside the file API.
class TQDVCommonRequestsLib : public TAPILibBase {
public:
    // The public IP of this computer from the IP-lookup service (sent without
    // the signed headers); an empty text after any failure.  Never raises.
    static QString GetMyIP(const QString& aURL);
    // The news document of the static host.
    static std::unique_ptr<TAPIGetReminderResult> GetReminder(const QString& aURL);
    // The news document from a local file (a byte-order mark decides the
    // encoding, else the program's code page); EFileError when it is missing.
    static std::unique_ptr<TAPIGetReminderResult> GetReminderFromFile(const QString& aFilePath);
    // The speed-test servers of the download host; a 404 raises
    // EQDVExpectedError with language text 630.
    static std::unique_ptr<TAPISpeedTestServersResult> GetSpeedTestServers(const QString& aURL);
};
