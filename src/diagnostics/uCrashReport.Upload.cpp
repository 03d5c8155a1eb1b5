/*
 * Sends packed report files to the service's report account in a fixed sequence driven by
 * tQdvEurekaUploadReport::Execute. It filters the sender's files, signs in, finds or creates the
 * version-named folder, uploads every file into one batch, then files the batch's files and
 * confirms the batch. fUploadAccount is the shared state, filled step by step: Token and
 * RootFolderSlug by SignIn, targetfolderslug by the folder step, and batchprivateslug by the first
 * upload link. Each step that fails logs through the sender and leaves ReturnValue at cE_FAIL. The
 * sender class at the end supplies the files, forwards progress and log lines to optional
 * handlers, and fills in default dialog texts.
 */
#include "uCrashReport.Upload.h"

#include "QDV.APIS.Enums.h"
#include "QDV.APIS.ErrorTypes.h"
#include "QDV.APIS.RequestTypes.h"
#include "QDV.APIS.ResponseTypes.h"
#include "uAPISLibrary.h"
#include "uCrashReport.Environment.h"
#include "uCrashReport.Texts.h"
#include "uExceptions.h"
#include "uGlobalQDVLog.h"
#include "uQDVHTTPClient.h"
#include "uSettings.Params.h"
#include "uSettings.URLs.h"
#include "uSettings.h"
#include "uShared.Crypto.h"
#include "uShared.HTTP.h"
#include "uShared.Links.h"
#include "uShared.System.h"

#include <QFileInfo>
#include <QUrl>

namespace {

// This is the number of entries asked for per listing. Only the first page, at offset 0, is read,
// both for the report folder and for the batch's files.
constexpr int cPageLimit = 400;
constexpr qint64 cMaxPostAnswerBytes = 1024 * 1024;

TURLManager* URLs() {
    return GetSettings()->URLs();
}

} // namespace

// ReturnValue starts as failure. aUploader may be null, and Execute then returns at once.
tQdvEurekaUploadReport::tQdvEurekaUploadReport(IQdvEurekaLogSender* aUploader)
    : ReturnValue(cE_FAIL), fUploadAccount(std::make_unique<TEurekaLogUploadUserParams>()),
      fUploader(aUploader) {}

QString tQdvEurekaUploadReport::ReportFolderName() {
    return s_GetProgramVersion(1, true);
}

// Each step needs the account fields the previous one filled, so their order is fixed. ReturnValue
// is reset so that only a finished FinishBatch can report success. A std::exception anywhere in
// this sequence becomes cE_UNEXPECTED, with its message in fFailMessage.
void tQdvEurekaUploadReport::Execute() {
    ReturnValue = cE_FAIL;
    if (!fUploader) {
        return;
    }
    try {
        fUploader->Progress(0, 0);
        fUploadedFiles = fUploader->AttachedFiles();
        // The loop walks backwards so that removeAt does not shift entries not yet checked. Blank
        // paths, missing or empty files and files over cMaxReportFileBytes (10485760 bytes) are
        // dropped. When none are left, nothing is sent.
        for (qsizetype i = fUploadedFiles.size() - 1; i >= 0; --i) {
            const QString name = fUploadedFiles.at(i).trimmed();
            const QFileInfo info(name);
            if (name.isEmpty() || !info.isFile() || info.size() == 0 || info.size() > cMaxReportFileBytes) {
                fUploadedFiles.removeAt(i);
            }
        }
        if (fUploadedFiles.isEmpty()) {
            fUploader->Log(QStringLiteral("No report file to upload"));
            return;
        }
        fUploader->Progress(3, 15);
        if (!SignIn()) {
            return;
        }
        fUploader->Progress(5, 30);
        if (!FindOrCreateReportFolder()) {
            return;
        }
        fUploader->Progress(7, 40);
        if (!UploadFiles()) {
            return;
        }
        fUploader->Progress(8, 90);
        ReturnValue = FinishBatch();
        fUploader->Progress(10, 100);
    } catch (const std::exception&) {
        ReturnValue = cE_UNEXPECTED;
        fFailMessage = ExceptionMessage(std::current_exception());
    }
}

// The stored password is decrypted with the program key. A refused sign-in, or an exception on the
// way, is logged and leaves Token empty, so false is returned. The root folder slug is taken only
// when the whole session-user chain is present.
bool tQdvEurekaUploadReport::SignIn() {
    TProgramParams* params = GetSettings()->ProgramParams();
    fUploadAccount->Login = params->BugReportAccountUser();
    try {
        const QString password = DecryptText(params->BugReportAccountPwd(), params->ProgramKey());
        const std::unique_ptr<TAPINewSession> session = TAPISessionLib::AuthenticateAndCreateNewUserSession(
            URLs()->URL_APIS_CreateSession(), fUploadAccount->Login, password);
        if (session) {
            fUploadAccount->Token = session->token_id;
            if (session->session && session->session->user && session->session->user->root_folder_slug) {
                fUploadAccount->RootFolderSlug = *session->session->user->root_folder_slug;
            }
        }
    } catch (const std::exception&) {
        // A refused sign-in only means that nothing is sent.
        fUploader->Log(QStringLiteral("The report account could not sign in: ") +
                       ExceptionMessage(std::current_exception()));
    }
    return !fUploadAccount->Token.isEmpty();
}

// Looks for a subfolder named after the program version under the root, and the first match wins.
// Otherwise it creates a private folder there. It returns false when neither step gives a slug.
bool tQdvEurekaUploadReport::FindOrCreateReportFolder() {
    const QString name = ReportFolderName();
    const QString root = fUploadAccount->RootFolderSlug;
    const std::unique_ptr<TAPIOwnFolderListingResponse> listing = TAPIPrivateFoldersLib::OwnFolderListing(
        TAPILibBase::FormatURL(URLs()->URL_APIS_FolderFolders(), {fUploadAccount->Login, root}),
        fUploadAccount->Token, 0, cPageLimit);
    if (listing) {
        for (const auto& folder : listing->subfolders) {
            if (folder && folder->name == name) {
                fUploadAccount->targetfolderslug = folder->slug;
                break;
            }
        }
    }
    if (fUploadAccount->targetfolderslug.isEmpty()) {
        TAPIFolderInsertEntity entity;
        entity.name = name;
        entity.parent_folder_slug = root;
        entity.visibility = ItemVisibilityEnum::private_;
        const std::unique_ptr<TAPIPrivateViewFolder> created = TAPIPrivateFoldersLib::CreateFolder(
            TAPILibBase::FormatURL(URLs()->URL_APIS_FolderCreate(), {fUploadAccount->Login}),
            fUploadAccount->Token, entity);
        if (created) {
            fUploadAccount->targetfolderslug = created->slug;
        }
    }
    return !fUploadAccount->targetfolderslug.isEmpty();
}

// The first file asks for an upload link, which starts the batch and stores its private slug.
// Later files reuse that URL, so all files go into one batch. batch_file_id counts 1, 2, ... in
// list order. A demanded captcha or an incomplete link stops the sending.
bool tQdvEurekaUploadReport::UploadFiles() {
    QString uploadURL;
    int number = 0;
    for (const QString& path : fUploadedFiles) {
        ++number;
        if (uploadURL.isEmpty()) {
            TAPIUploadLinkCreateV1Entity entity;
            entity.realm = RealmEnum::kavrin;
            entity.user_login = fUploadAccount->Login;
            entity.private_slug = fUploadAccount->batchprivateslug;
            entity.force_captcha = false;
            std::unique_ptr<TAPICaptchaRequiredErrorResponse> captcha;
            const std::unique_ptr<TAPICreateUploadLlinkResponse> link = TAPIUploadBatchLib::CreateUploadLink(
                URLs()->URL_APIS_CreateUploadLink(), fUploadAccount->Token, entity, captcha);
            if (captcha || !link || link->upload_url.isEmpty() || link->private_slug.isEmpty()) {
                fUploader->Log(QStringLiteral("No upload link for the report"));
                return false;
            }
            uploadURL = link->upload_url;
            fUploadAccount->batchprivateslug = link->private_slug;
        }
        // This check runs for every file, and a non-https link throws instead of returning false.
        if (QUrl(uploadURL).scheme() != QLatin1String("https")) {
            throw Exception(QStringLiteral("The upload link is not an https address"));
        }
        // A fresh client is made for each file, and its answer is capped at cMaxPostAnswerBytes (1
        // MiB).
        const IqdvHTTPClientPtr client = CreateHTTPClient(TqdvHTTPClientType::hctUpload);
        if (!client) {
            throw Exception(QStringLiteral("No HTTP client for the upload"));
        }
        // A redirect would carry the report elsewhere.
        client->SetHandleRedirects(false);
        client->SetMaxAnswerSize(cMaxPostAnswerBytes);
        // An error status the client raises ends the sending with its message.
        client->PostFile(uploadURL + QStringLiteral("&batch_file_id=%1&is_porn=%2")
                                         .arg(QString::number(number), QStringLiteral("false")),
                         path);
        // A non-2xx status that the client did not raise is logged, and the remaining files are
        // not sent.
        const int code = client->Response()->ResponseCode();
        if (code < 200 || code > 299) {
            fUploader->Log(QStringLiteral("The report file was refused, status %1").arg(code));
            return false;
        }
    }
    return true;
}

// Lists the batch's files and asks the service to make each one private and move it into the
// report folder. Each slug carries the upload token batch slug:batch_file_id, for example abc:1
// for the first file. An empty listing counts as done. The call fails only when the error response
// names failed slugs.
bool tQdvEurekaUploadReport::BulkUpdateOnce() {
    const std::unique_ptr<TAPIGetFilesInBatchResponse> listed = TAPIUploadBatchLib::GetBatchFiles(
        TAPILibBase::FormatURL(URLs()->URL_APIS_PrivateUploadBatchFileList(),
                               {fUploadAccount->batchprivateslug}),
        fUploadAccount->Token, 0, cPageLimit);
    TObjectList<TAPIFileUpdate> changes;
    // Reports are for the developers only: private, not shared by link.
    auto privacy = std::make_shared<TAPIFileUpdatePrivacy>();
    privacy->privacy = FilePrivacyEnum::private_file;
    changes.Add(privacy);
    auto folder = std::make_shared<TAPIFileUpdateFolder_slug>();
    folder->folder_slug = fUploadAccount->targetfolderslug;
    changes.Add(folder);
    TAPISlugsRequest request;
    if (listed) {
        for (const auto& item : listed->items) {
            if (item && item->_file && !item->_file->slug.isEmpty()) {
                request.slugs.append(item->_file->slug);
                request.upload_tokens.AddStringPair(
                    item->_file->slug,
                    QStringLiteral("%1:%2").arg(fUploadAccount->batchprivateslug).arg(item->batch_file_id));
            }
        }
    }
    if (request.slugs.isEmpty()) {
        return true;
    }
    std::unique_ptr<TAPISlugsOperationFailedErrorResponse> error;
    TAPIPrivateFilesLib::UpdateMultipleFiles(URLs()->URL_APIS_PrivateBulkUpdate(), fUploadAccount->Token,
                                             &request, &changes, error, false);
    return !(error && error->context && !error->context->slugs.IsEmpty());
}

// Succeeds only when the service answers with the confirmed status.
bool tQdvEurekaUploadReport::ConfirmOnce() {
    TAPIUploadBatchUpdateEntity entity;
    entity.owner_login = fUploadAccount->Login;
    entity.status = BatchStatusEnum::confirmed;
    const std::unique_ptr<TAPIUploadBatchUpdateResponse> answer = TAPIUploadBatchLib::UpdateUploadBatchStatus(
        TAPILibBase::FormatURL(URLs()->URL_APIS_PrivateUploadBatch(), {fUploadAccount->batchprivateslug}),
        fUploadAccount->Token, entity);
    return answer && answer->status == BatchStatusEnum::confirmed;
}

// Tries up to cFinishAttempts (4) bulk updates until one succeeds, then up to 4 confirmations,
// with no pause between tries. Exceptions here are logged and give cE_FAIL, not cE_UNEXPECTED, and
// they leave fFailMessage empty.
qint32 tQdvEurekaUploadReport::FinishBatch() {
    try {
        bool updated = false;
        for (int attempt = 0; attempt < cFinishAttempts && !updated; ++attempt) {
            updated = BulkUpdateOnce();
        }
        if (!updated) {
            fUploader->Log(QStringLiteral("The service refused to file the report"));
            return cE_FAIL;
        }
        for (int attempt = 0; attempt < cFinishAttempts; ++attempt) {
            if (ConfirmOnce()) {
                return cS_OK;
            }
        }
        fUploader->Log(QStringLiteral("The service did not confirm the report"));
        return cE_FAIL;
    } catch (const std::exception&) {
        fUploader->Log(ExceptionMessage(std::current_exception()));
        return cE_FAIL;
    }
}

// fFailMessage is copied only for a negative result, and Execute sets it only when it catches an
// exception.
void SendCrashReport(TQdvELResponse& aResponse, IQdvEurekaLogSender* aSender) {
    tQdvEurekaUploadReport report(aSender);
    report.Execute();
    aResponse.SendResult = report.ReturnValue;
    if (report.ReturnValue < 0) {
        aResponse.ErrorMessage = report.fFailMessage;
    }
}

TKavrinUploadSender::TKavrinUploadSender(QStringList aAttachedFiles)
    : FAttachedFiles(std::move(aAttachedFiles)) {}

void TKavrinUploadSender::Progress(int aStep, int aPercent) {
    if (OnProgress) {
        OnProgress(aStep, aPercent);
    }
}

// Without OnLog, lines go to the global logger when one exists; otherwise they are dropped.
void TKavrinUploadSender::Log(const QString& aText) {
    if (OnLog) {
        OnLog(aText);
    } else if (TQDVGlobalLogger* log = TQDVGlobalLogger::AccessInstance(0)) {
        log->qdvSendDebug(QStringLiteral("Error report sender: ") + aText);
    }
}

// Without an environment, the response is a connection refusal with a fixed text. Otherwise the
// environment's SendReport fills the response. Afterwards only one of the two messages remains,
// and a missing one is replaced by the dialog text.
TQdvELResponse TKavrinUploadSender::SendMessage() {
    TQdvELResponse response;
    const std::shared_ptr<IQdvELEnvironment> env = GetCrashReportEnvironment();
    if (!env) {
        response.SendResult = cE_CONNECTION_REFUSED;
        response.ErrorMessage = QStringLiteral("Connection not established");
        return response;
    }
    env->SendReport(response, this);
    if (response.SendResult < 0) {
        if (response.ErrorMessage.isEmpty()) {
            response.ErrorMessage = CrashText(QStringLiteral("mtSend_FailureMsg"));
        }
        response.SuccessMessage.clear();
    } else {
        if (response.SuccessMessage.isEmpty()) {
            response.SuccessMessage = CrashText(QStringLiteral("mtSend_SuccessMsg"));
        }
        response.ErrorMessage.clear();
    }
    return response;
}
