// The upload link of a batch and the captcha round that the service may
// demand before it grants one.  Runs on upload threads under the batch's
// write lock.
#include "uUpload.Batch.h"

#include "uAPISLibrary.h"
#include "uAccounts.h"
#include "uExceptions.h"
#include "uGlobalQDVLog.h"
#include "uQuestionBroker.h"
#include "uQueuedCall.h"
#include "uSettings.Language.h"
#include "uSettings.URLs.h"
#include "uUpload.Hooks.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QUrl>

namespace {

// A kept link is used again while it stays valid this much longer.
constexpr qint64 cLinkReuseMarginSecs = 30 * 60;

// Texts looked up with s_LangText, some by number and some by key; a key that is a string is
// passed the same way as a number.
constexpr int cTextError = 54;
constexpr int cTextNoUploadLink = 573;
constexpr int cTextSolveCaptcha = 574;
const QString cTextCaptchaDemanded = QStringLiteral("574b");
const QString cTextNoCaptchaAddress = QStringLiteral("574c");
const QString cTextCaptchaNotSolved = QStringLiteral("574d");
const QString cTextCaptchaStatusFailed = QStringLiteral("574e");

// Kinds of log line, passed to p_LogToBatch as aKind.
constexpr int cKindInfo = 31;
constexpr int cKindError = 50;
constexpr int cKindWarning = 61;

// Event names for the AnalyticsEvent upload hook, each sent with -1 as its number.
const QString cAnalyticsCaptchaRequested = QStringLiteral("Upload Captcha requested");
const QString cAnalyticsCaptchaValidated = QStringLiteral("Upload Captcha validated");

// The session token of the batch's target account, sent with each service call of this file.
QString SessionToken(const QString& aAccount) {
    return GetAccounts()->p_GetUser_Token_ID(aAccount);
}

// The service refused the session (it expired or was ended elsewhere): the
// accounts sign in anew, started on the main thread like every session pass.
void RenewSessions() {
    // Posted rather than called, so the new sign-in starts on the application's thread and not on
    // the upload thread that met the refusal.
    PostQueuedCall(QCoreApplication::instance(), [] { GetAccounts()->p_Update_Users_Params(true); });
}

// Rethrows the stored error only to learn its type: a service exception with status 401 gives
// true, and any other error gives false.
bool IsNotAuthorised(const std::exception_ptr& aError) {
    try {
        std::rethrow_exception(aError);
    } catch (const EQDVApisException& error) {
        return error.Status() == 401;
    } catch (...) {
        return false;
    }
}

// Only a verification address of the service's own kind is offered as a
// link; anything else stays plain text in the box.
QString CaptchaLinkOf(const QString& aURL) {
    // StrictMode leaves a malformed address invalid rather than mending it; an http address, or
    // one with no host, gives an empty link, so the box shows the address only as text.
    const QUrl url(aURL, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() ? aURL
                                                                                            : QString();
}

} // namespace

// The write lock is held for the whole pass, including the wait for the user's captcha answer; the
// guard's destructor releases it on each return and on an exception.
QString T2018UploadBatch::p_GetUploadURL(const TStopRequested& aStopRequested) {
    WriteLock();
    struct TUnlock {
        T2018UploadBatch* Batch;
        ~TUnlock() { Batch->WriteUnlock(); }
    } unlock{this};

    // Empty either when the service demanded a captcha (p_CaptchaDemanded stored its token) or
    // when a token from an earlier demand is still not validated; both lead into the round below.
    QString url = p_FetchUploadLink();
    if (url.isEmpty() && !CaptchaToken().isEmpty()) {
        p_LogToBatch(s_LangText(cTextCaptchaDemanded), QString(), cKindInfo, false);
        // The verification address is fetched once per token; p_CaptchaDemanded clears it when a
        // new token arrives.
        if (!p_FetchCaptchaURL()) {
            p_LogToBatch(s_LangText(cTextNoCaptchaAddress), QString(), cKindWarning, false);
        } else if (p_AskUserForCaptcha(aStopRequested)) {
            // Whatever the user did in the box, only the service's status of the token decides; a
            // second fetch is made only once that status marked it validated.
            p_CheckCaptchaStatus();
            if (CaptchaValidated()) {
                CallUploadHook(UploadHooks().AnalyticsEvent, cAnalyticsCaptchaValidated, qint64(-1));
                url = p_FetchUploadLink();
            } else {
                p_LogToBatch(s_LangText(cTextCaptchaNotSolved), QString(), cKindWarning, false);
            }
        }
    }
    // A new batch becomes in use with its first link; compare_exchange leaves any later status,
    // such as commit ready, untouched.
    if (!url.isEmpty()) {
        TUploadBatchStatus expected = TUploadBatchStatus::bsNew;
        FBatchStatus.compare_exchange_strong(expected, TUploadBatchStatus::bsInUse);
    }
    return url;
}

// While the flag is set, BatchStatusLabel shows the captcha label; the guard clears it on every
// way out.
bool T2018UploadBatch::p_AskUserForCaptcha(const TStopRequested& aStopRequested) {
    fvWaitingForCaptcha.store(true);
    struct TWaitEnd {
        std::atomic<bool>& Flag;
        ~TWaitEnd() { Flag.store(false); }
    } waitEnd{fvWaitingForCaptcha};

    CallUploadHook(UploadHooks().AnalyticsEvent, cAnalyticsCaptchaRequested, qint64(-1));
    const QString address = CaptchaURL();
    TCaptchaQuestion question{FormatLogPattern(s_LangText(cTextSolveCaptcha), {address}),
                              CaptchaLinkOf(address)};
    TQuestionBroker* broker = TQuestionBroker::Instance();
    // Blocks this upload thread until the broker returns: answered, stopped or closing.
    broker->Ask({TQuestionBroker::qkCaptcha, QVariant::fromValue(question), 0}, aStopRequested);
    // A question given up on was never answered: nothing was solved.
    const bool stopped = aStopRequested && aStopRequested();
    // True means only that the wait ended without a stop and without the broker or the application
    // closing; whether the captcha was solved is left to p_CheckCaptchaStatus.
    return !stopped && !broker->Closing() && !AppClosing.load();
}

// A new token starts a new round: the address and validation of the previous token are cleared.
void T2018UploadBatch::p_CaptchaDemanded(const QString& aToken) {
    fvCaptchaURL.Set(QString());
    fvCaptchaValidated.store(false);
    fvCaptchaToken.Set(aToken);
}

QString T2018UploadBatch::p_FetchUploadLink() {
    // One fetch at a time per batch, so the kept response is read and replaced by one thread at a
    // time.
    std::lock_guard guard(FFetchUploadURLGuard);
    // Reuse example: a link valid until 12:40 is reused at 12:05, with 35 minutes left, but not at
    // 12:15, with 25 minutes left, under the 30-minute margin.
    if (FAPICreateUploadLinkResponse && FAPICreateUploadLinkResponse->valid_until >
                                            QDateTime::currentDateTime().addSecs(cLinkReuseMarginSecs)) {
        return FAPICreateUploadLinkResponse->upload_url;
    }
    const QString token = CaptchaToken();
    // A pending token blocks any request until p_CheckCaptchaStatus has marked it validated.
    if (!token.isEmpty() && !CaptchaValidated()) {
        return {};
    }
    const T2018UploadBatchParamsRecord params = BatchParams();
    try {
        TAPIUploadLinkCreateV1Entity entity;
        entity.realm = RealmEnum::kavrin;
        entity.user_login = params.FTargetAccount;
        entity.captcha_token = token;
        entity.private_slug = BatchID();
        // The test setting forces a captcha only on a request without a token, so the request
        // carrying the solved token is not forced again.
        entity.force_captcha = GetSettings()->TEST_PARAMS().ForceUploadCaptcha && token.isEmpty();

        std::unique_ptr<TAPICaptchaRequiredErrorResponse> demand;
        // The assignment replaces the kept response; on a refusal it becomes empty and demand may
        // hold the service's captcha demand.
        FAPICreateUploadLinkResponse =
            TAPIUploadBatchLib::CreateUploadLink(GetSettings()->URLs()->URL_APIS_CreateUploadLink(),
                                                 SessionToken(params.FTargetAccount), entity, demand);
        if (FAPICreateUploadLinkResponse) {
            const QString slug = FAPICreateUploadLinkResponse->private_slug;
            // The first link gives the batch its slug; each later link must carry the slug that
            // was sent as private_slug.
            if (BatchID().isEmpty()) {
                FBatchID.Set(slug);
            } else if (BatchID() != slug) {
                // A link of another batch would put the files into it.
                FAPICreateUploadLinkResponse.reset();
                throw Exception(QStringLiteral("Batch ID mismatch"));
            }
            return FAPICreateUploadLinkResponse->upload_url;
        }
        // A refusal without a captcha token leaves the captcha state as it was, and the link stays
        // empty.
        if (demand && demand->data && !demand->data->captcha_token.isEmpty()) {
            p_CaptchaDemanded(demand->data->captcha_token);
        }
    } catch (const std::exception&) {
        const std::exception_ptr error = std::current_exception();
        const QString message = ExceptionMessage(error);
        p_LogToBatch(s_LangText(cTextNoUploadLink) + QStringLiteral(": ") + message, QString(), cKindError,
                     true);
        // Only a 401 refusal renews the sessions; this pass still returns no link.
        if (IsNotAuthorised(error)) {
            GetGlobalLogger()->qdvSendDebugError(
                QStringLiteral("Upload link of account %1 not authorised: %2")
                    .arg(params.FTargetAccount, message));
            RenewSessions();
        }
    }
    return {};
}

bool T2018UploadBatch::p_FetchCaptchaURL() {
    // An address already fetched for the current token is used again.
    if (!CaptchaURL().isEmpty()) {
        return true;
    }
    try {
        const QString account = BatchParams().FTargetAccount;
        // On failure the address stays empty, and the result below is false.
        fvCaptchaURL.Set(TAPICaptchaLib::CreateCaptchaVerificationURL(
            TAPILibBase::FormatURL(GetSettings()->URLs()->URL_APIS_CaptchaURL(), {CaptchaToken()}),
            SessionToken(account)));
    } catch (const std::exception&) {
        p_LogToBatch(s_LangText(cTextError) + QStringLiteral(": ") +
                         ExceptionMessage(std::current_exception()),
                     QString(), cKindError, true);
    }
    return !CaptchaURL().isEmpty();
}

void T2018UploadBatch::p_CheckCaptchaStatus() {
    try {
        const QString account = BatchParams().FTargetAccount;
        // Only a true status sets validated; false or an error leaves it false, as
        // p_CaptchaDemanded set it.
        if (TAPICaptchaLib::GetCaptchaTokenStatus(
                TAPILibBase::FormatURL(GetSettings()->URLs()->URL_APIS_CaptchaStatus(), {CaptchaToken()}),
                SessionToken(account))) {
            fvCaptchaValidated.store(true);
        }
    } catch (const std::exception&) {
        p_LogToBatch(s_LangText(cTextCaptchaStatusFailed) + QStringLiteral(": ") +
                         ExceptionMessage(std::current_exception()),
                     QString(), cKindError, true);
    }
}
