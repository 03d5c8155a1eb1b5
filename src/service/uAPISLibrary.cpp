/*
 * Runs the service's HTTP calls and shapes what goes in and comes out: a fresh client sends the
 * request, then the returned status picks a return, a handler call or a thrown EQDVApisException.
 * Send maps each verb to the client call. TAPIResponseBody keeps the answer as UTF-8 for parsing
 * and builds its CR LF text only when it is asked for. The logging helpers mask secrets in the URL
 * and in both JSON texts before they reach the debug log. FormatURL, PagedURL and the text
 * converters build the addresses and bodies that callers pass in.
 */
#include "uAPISLibrary.h"

#include "uGlobalQDVLog.h"
#include "uIniFile.h"
#include "uSettings.h"
#include "uShared.HTTP.h"
#include "uShared.Signing.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QStringConverter>
#include <QUrl>

namespace {

const QString cInvokingHTTP = QStringLiteral("Invoking HTTP");
const QString cMask = QStringLiteral("***");

// Both DELETE variants are logged as "Delete"; a value outside the enum gives an empty name.
QString MethodLogName(TAPIRequestMethod aMethod) {
    switch (aMethod) {
    case TAPIRequestMethod::armPost:
        return QStringLiteral("Post");
    case TAPIRequestMethod::armPut:
        return QStringLiteral("Put");
    case TAPIRequestMethod::armGet:
        return QStringLiteral("Get");
    case TAPIRequestMethod::armPatch:
        return QStringLiteral("Patch");
    case TAPIRequestMethod::armDelete:
    case TAPIRequestMethod::armDeleteWithBody:
        return QStringLiteral("Delete");
    }
    return QString();
}

// The text with every line followed by CR LF, lines ended as a string list
// reads them: CR LF, LF or CR; a break at the very end adds no empty line.
QString WithCRLFLineEnds(QStringView aText) {
    QString out;
    out.reserve(aText.size() + 2);
    qsizetype at = 0;
    while (at < aText.size()) {
        qsizetype end = at;
        while (end < aText.size() && aText[end] != u'\r' && aText[end] != u'\n') {
            ++end;
        }
        out += aText.mid(at, end - at);
        out += u"\r\n";
        // A CR directly followed by LF is one break, so "a\r\nb" and "a\nb" both give
        // "a\r\nb\r\n", while "a\r\r" gives two empty-free breaks, "a\r\n\r\n".
        if (end + 1 < aText.size() && aText[end] == u'\r' && aText[end + 1] == u'\n') {
            ++end;
        }
        at = end + 1;
    }
    return out;
}

bool IsDebugging() {
    return QDV_DEBUG && GetGlobalLogger()->Active();
}

void LogFmt(const char* aPattern, const QVariantList& aArgs) {
    GetGlobalLogger()->qdvSendDebugFmt(QLatin1String(aPattern), aArgs);
}

// Sends the request and returns the response body.
TAPIResponseBody Send(IqdvHTTPClient& aClient, TAPIRequestMethod aMethod, const QString& aURL,
                      const QString& aJson) {
    // An empty JSON text gives an empty body, so verbs without a request object send nothing. Both
    // buffers are locals and must outlive the client call.
    QByteArray body = TAPILibBase::WriteRequestJson(aJson);
    QBuffer source(&body);
    source.open(QIODevice::ReadOnly);
    QByteArray received;
    QBuffer dest(&received);
    dest.open(QIODevice::WriteOnly);
    switch (aMethod) {
    case TAPIRequestMethod::armPut:
        // The client hands back PUT's answer as text, so no bytes are written to the destination
        // buffer and the body is built from that text.
        return TAPIResponseBody::FromText(aClient.Put(aURL, &source));
    case TAPIRequestMethod::armGet:
        aClient.Get(aURL, &dest);
        break;
    case TAPIRequestMethod::armDelete:
        aClient.Delete(aURL, &dest);
        break;
    case TAPIRequestMethod::armPost:
        aClient.Post(aURL, &source, &dest);
        break;
    case TAPIRequestMethod::armPatch:
        aClient.Patch(aURL, &source, &dest);
        break;
    case TAPIRequestMethod::armDeleteWithBody:
        aClient.Delete(aURL, &source, &dest);
        break;
    }
    return TAPIResponseBody(std::move(received));
}

} // namespace

// ---------------------------------------------------------------- EQDVApisException

EQDVApisException::EQDVApisException(std::unique_ptr<TAPIErrorResponse> aErrorResponse)
    : EQDVExpectedError(MessageOf(aErrorResponse.get())), FErrorResponse(std::move(aErrorResponse)) {}

EQDVApisException::EQDVApisException(const QString& aMessage) : EQDVExpectedError(aMessage) {}

// With message "Not found", error 3 and code 404 this gives "Not found (Error: 3, Code: 404)".
QString EQDVApisException::MessageOf(const TAPIErrorResponse* aErrorResponse) {
    if (!aErrorResponse) {
        return QStringLiteral("unknown error");
    }
    return aErrorResponse->message + QStringLiteral(" (Error: ") + QString::number(aErrorResponse->error) +
           QStringLiteral(", Code: ") + QString::number(aErrorResponse->code) + QLatin1Char(')');
}

// ---------------------------------------------------------------- TAPIRequestObject

TAPIRequestObject::TAPIRequestObject(const TJXVJsonObject& aObject)
    : FGiven(true), FJson(ObjectToJsonString(aObject, JsonMarshalOptions)) {}

// Given is true even when the wrapper's JSON is empty, so the request still counts as having an
// object.
TAPIRequestObject::TAPIRequestObject(const TJXVJsonWrapper& aWrapper)
    : FGiven(true), FJson(aWrapper.ToJson()) {}

// ---------------------------------------------------------------- TAPIResponseBody

TAPIResponseBody::TAPIResponseBody(QByteArray aReceived) : FReceived(std::move(aReceived)) {
    // Answers are UTF-8 without a byte-order mark and are parsed as they
    // came; anything else goes through the text decoder once.
    if (!QStringConverter::encodingForData(FReceived) && FReceived.isValidUtf8()) {
        // Bytes with no byte-order mark that are valid UTF-8 are kept as they came, and no
        // decoding is done.
        FUtf8 = FReceived;
    } else {
        // A byte-order mark or invalid UTF-8 sends the bytes through the decoder, and the result
        // is encoded again as UTF-8.
        FUtf8 = DecodeTextWithBom(FReceived).toUtf8();
    }
}

TAPIResponseBody TAPIResponseBody::FromText(const QString& aText) {
    TAPIResponseBody body;
    // FReceived stays empty here, so FText must be set now. Otherwise Text() would build an empty
    // string from the missing bytes. This text keeps its own line ends.
    body.FUtf8 = aText.toUtf8();
    body.FText = aText;
    return body;
}

// Built from the received bytes, not from FUtf8, and cached in the mutable FText, so repeated
// calls by the log and the handlers decode only once.
const QString& TAPIResponseBody::Text() const {
    if (!FText) {
        FText = TAPILibBase::ReadResponseText(FReceived);
    }
    return *FText;
}

// ---------------------------------------------------------------- TAPILibBase

std::optional<QString> TAPILibBase::ExecuteAPIRequestText(
    TAPIRequestMethod aMethod, const QString& aURL, const QString& aUsertoken_id,
    const TAPIRequestObject& aRequest, int aExpectedStatus, const QList<int>& aErrorStatuses,
    const TInternalErrorHandlerDynArray& aErrorHandlers, const QString& aUploadToken, bool aSigned) {
    const std::optional<TAPIResponseBody> body =
        ExecuteAPIRequestBody(aMethod, aURL, aUsertoken_id, aRequest, aExpectedStatus, aErrorStatuses,
                              aErrorHandlers, aUploadToken, aSigned);
    // None means an error handler took the answer; raised errors propagate from
    // ExecuteAPIRequestBody.
    return body ? std::optional<QString>(body->Text()) : std::nullopt;
}

std::optional<TAPIResponseBody> TAPILibBase::ExecuteAPIRequestBody(
    TAPIRequestMethod aMethod, const QString& aURL, const QString& aUsertoken_id,
    const TAPIRequestObject& aRequest, int aExpectedStatus, const QList<int>& aErrorStatuses,
    const TInternalErrorHandlerDynArray& aErrorHandlers, const QString& aUploadToken, bool aSigned) {
    // Each call gets its own client, so headers and answer limits set below never carry over to
    // another call.
    const IqdvHTTPClientPtr client = CreateDefaultHTTPClient();
    if (!client) {
        throw Exception(QStringLiteral("No HTTP client is configured"));
    }
    client->SetMaxAnswerSize(qdvHTTP::ServiceAnswerLimit);
    // Unsigned calls get only the Accept header, not the signed headers.
    if (aSigned) {
        SignAPIRequest(client.get(), aURL, aUsertoken_id, aUploadToken);
    } else {
        client->Request()->SetAccept(QStringLiteral("application/json"));
    }
    const QString json = aRequest.Given() ? aRequest.Json() : QString();

    if (IsDebugging()) {
        GetGlobalLogger()->qdvSendMethodEnter(cInvokingHTTP);
        LogFmt("%s at url: %s", {MethodLogName(aMethod), MaskURLSecrets(aURL)});
        LogFmt("Json In: %s", {MaskSecrets(json)});
    }
    TAPIResponseBody response;
    int status = 0;
    try {
        response = Send(*client, aMethod, aURL, json);
        // The status is read only after Send returns; a transport failure leaves it unread and
        // goes to the catch.
        status = client->Response()->ResponseCode();
    } catch (const std::exception&) {
        if (IsDebugging()) {
            LogFmt("ERROR in Invoking HTTP: %s", {ExceptionMessage(std::current_exception())});
        }
        throw;
    }
    if (IsDebugging()) {
        LogFmt("Json Out: %s", {MaskSecrets(response.Text())});
        LogFmt("Response Code: %d", {status});
        GetGlobalLogger()->qdvSendMethodExit(cInvokingHTTP);
    }

    // Only the one expected status counts as success; another 2xx status is handled like any other
    // status below.
    if (status == aExpectedStatus) {
        return response;
    }
    const int index = aErrorStatuses.indexOf(status);
    if (index < 0) {
        RaiseUnexpectedStatus(status);
    }
    // Handlers run parallel to aErrorStatuses. With statuses {401, 404} and handlers {h}, a 401
    // calls h and returns none, while a 404 has no entry and is raised with the service's error
    // body.
    if (index < aErrorHandlers.size() && aErrorHandlers.at(index)) {
        aErrorHandlers.at(index)(response.Text());
        return std::nullopt;
    }
    RaiseApisError(status, response.Text());
}

void TAPILibBase::RaiseApisError(int aStatus, const QString& aResponseText) {
    // An empty or null text gives "unknown error" with the status attached.
    if (JsonTextIsNothing(aResponseText)) {
        throw EQDVApisException(std::unique_ptr<TAPIErrorResponse>()).WithStatus(aStatus);
    }
    // An error page or any other text that is not the service's error body
    // still tells the user which status came back.
    std::unique_ptr<TAPIErrorResponse> body;
    const std::optional<TJXVJson> json = JsonTryParse(aResponseText);
    if (json && json->is_object()) {
        try {
            // A JSON object that does not map onto the error type falls back to the plain status
            // error instead of raising a JSON error.
            body = JsonObjectToNewObject<TAPIErrorResponse>(*json, JsonDefaultOptions);
        } catch (const EJXVJsonError&) {
            body.reset();
        }
    }
    // A body with no message, code or error carries nothing useful, so only the status is
    // reported.
    if (!body || (body->message.isEmpty() && body->code == 0 && body->error == 0)) {
        RaiseUnexpectedStatus(aStatus);
    }
    throw EQDVApisException(std::move(body)).WithStatus(aStatus);
}

void TAPILibBase::RaiseUnexpectedStatus(int aStatus) {
    // For status 500 the message is "Error: Code = 500)".
    throw EQDVApisException(QStringLiteral("Error: Code = %1)").arg(aStatus)).WithStatus(aStatus);
}

// With "/v5/user/%s/folder/%s" and {"a b", "x/y"} the result is "/v5/user/a%20b/folder/x%2Fy". A
// "%s" without a value is dropped, and extra values are ignored.
QString TAPILibBase::FormatURL(const QString& aTemplate, std::initializer_list<QString> aSegments) {
    QString out;
    auto segment = aSegments.begin();
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = aTemplate.indexOf(QStringLiteral("%s"), from);
        if (at < 0) {
            break;
        }
        out += aTemplate.mid(from, at - from);
        if (segment != aSegments.end()) {
            out += QString::fromLatin1(QUrl::toPercentEncoding(*segment));
            ++segment;
        }
        // The search resumes after the placeholder in the template, so text inserted into out is
        // never rescanned.
        from = at + 2;
    }
    return out + aTemplate.mid(from);
}

QString TAPILibBase::PagedURL(const QString& aURL, int aOffset, int aLimit) {
    // The query is appended as is: PagedURL("u", 0, 50) gives "u?offset=0&limit=50".
    return aURL + QStringLiteral("?offset=%1&limit=%2").arg(aOffset).arg(aLimit);
}

QString TAPILibBase::ReadResponseText(const QByteArray& aBytes) {
    if (aBytes.isEmpty()) {
        return QString();
    }
    return WithCRLFLineEnds(DecodeTextWithBom(aBytes));
}

QByteArray TAPILibBase::WriteRequestJson(const QString& aJson) {
    if (aJson.isEmpty()) {
        return QByteArray();
    }
    return WithCRLFLineEnds(aJson).toUtf8();
}

// Every element is checked before any is converted, so a non-object anywhere fails before any item
// of the list is built.
TJXVJson TAPILibBase::JsonArrayElements(QByteArrayView aUtf8) {
    TJXVJson json = JsonParseUtf8(aUtf8);
    if (!json.is_array()) {
        throw EJXVJsonInvalidCast(QStringLiteral("JSON array expected"));
    }
    for (const TJXVJson& element : json) {
        if (!element.is_object()) {
            throw EJXVJsonInvalidCast(QStringLiteral("JSON object expected in the array"));
        }
    }
    return json;
}

QString TAPILibBase::MaskURLSecrets(const QString& aURL) {
    // A private batch address carries the slug that upload tokens are made from.
    static const QRegularExpression privateBatchSlug(QStringLiteral("(/upload-batch/private/)[^/?#]+"),
                                                     QRegularExpression::CaseInsensitiveOption);
    QString out = aURL;
    return out.replace(privateBatchSlug, QStringLiteral("\\1") + cMask);
}

QString TAPILibBase::MaskSecrets(const QString& aText) {
    if (aText.isEmpty()) {
        return aText;
    }
    using RX = QRegularExpression;
    // One JSON string literal, quotes included, with backslash escapes, so an escaped quote does
    // not end it.
    static const QString str = QStringLiteral(R"re("(?:[^"\\]|\\.)*")re");
    // "password": "x", "token_id": "x", user and upload tokens, and the
    // batch's private slug that upload tokens are made from.
    static const RX secretValue(
        QStringLiteral(
            R"re(("(?:password|token_id|user_?token(?:_id)?|upload_?token|private_slug|x-user-token|x-upload-token)"\s*:\s*)%1)re")
            .arg(str),
        RX::CaseInsensitiveOption);
    // "upload_tokens": {"slug": "token", ...}
    static const RX tokenPairs(QStringLiteral(R"re("upload_tokens"\s*:\s*\{[^{}]*\})re"),
                               RX::CaseInsensitiveOption);
    static const RX pairValue(QStringLiteral(R"re((:\s*)%1)re").arg(str));
    // "upload_url": "https://host/path?query"
    static const RX uploadQuery(QStringLiteral(R"re(("upload_url"\s*:\s*"[^"?]*\?)(?:[^"\\]|\\.)*")re"),
                                RX::CaseInsensitiveOption);

    QString out = aText;
    // Only the value is replaced and the key is kept: {"password": "p\"w"} becomes {"password":
    // "***"}.
    out.replace(secretValue, QStringLiteral("\\1\"") + cMask + QLatin1Char('"'));
    out.replace(uploadQuery, QStringLiteral("\\1") + cMask + QLatin1Char('"'));
    QString masked;
    qsizetype last = 0;
    // Inside each matched "upload_tokens" object every string after a colon is masked, while the
    // slug keys stay readable. Text between matches is copied unchanged.
    for (auto it = tokenPairs.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QString pairs = m.captured(0);
        pairs.replace(pairValue, QStringLiteral("\\1\"") + cMask + QLatin1Char('"'));
        masked += out.mid(last, m.capturedStart(0) - last) + pairs;
        last = m.capturedEnd(0);
    }
    return masked + out.mid(last);
}
