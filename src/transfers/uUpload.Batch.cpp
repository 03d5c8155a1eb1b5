// Upload batches: parameters, registration of uploads, the end of their
// runs, the lines a batch writes into its uploads' logs and the labels of
// the batch view.
#include "uUpload.Batch.h"

#include "QDV.APIS.ResponseTypes.h"
#include "uGlobalQDVLog.h"
#include "uSettings.Language.h"
#include "uShared.Format.h"
#include "uUpload.Hooks.h"

#include <QFileInfo>

namespace {

// Texts looked up with s_LangText, numbered and keyed alike.
constexpr int cTextUploaded = 601;
constexpr int cTextCommitted = 602;
constexpr int cTextCommitError = 603;
constexpr int cTextNew = 604;
constexpr int cTextInUse = 605;
constexpr int cTextRegistered = 606;
constexpr int cTextFailed = 607;
constexpr int cTextBatchOfGroup = 608;
constexpr int cTextBatchOfSlug = 609;
constexpr int cTextWaitingForCaptcha = 397;
const QString cTextCommitWaitingForRoom = QStringLiteral("batchwaitingforroom");
const QString cTextDeleteAfterCommit = QStringLiteral("batchdeleting");
const QString cTextDeleteAsksService = QStringLiteral("batchdeleteasking");
const QString cTextCommitPending = QStringLiteral("commitpending");
const QString cTextDeletePending = QStringLiteral("batchdeletepending");
constexpr int cTextGroupLabel = 581;
constexpr int cTextRootFolder = 580;

} // namespace

// ---- parameters ----

void T2018UploadBatchParamsRecord::UpdateFromUploadOptions(const TUploadOptionsRecord& aOptions) {
    // Only account, folder and visibility are taken, the three fields MatchesParams compares.
    FTargetAccount = aOptions.uoptTargetAccount;
    FTargetFolder = aOptions.uoptTargetFolder;
    FTargetVisibility = aOptions.GetPrivacy();
}

// Options are turned into params the way a batch gets them, so the comparison sees the options as
// a batch would have stored them.
bool T2018UploadBatchParamsRecord::MatchesOptions(const TUploadOptionsRecord& aOptions) const {
    T2018UploadBatchParamsRecord other;
    other.UpdateFromUploadOptions(aOptions);
    return MatchesParams(other);
}

bool T2018UploadBatchParamsRecord::MatchesParams(const T2018UploadBatchParamsRecord& aParams) const {
    return FTargetAccount == aParams.FTargetAccount && FTargetFolder == aParams.FTargetFolder &&
           FTargetVisibility == aParams.FTargetVisibility;
}

// The default target: the root folder (an empty path) with public visibility.
bool T2018UploadBatchParamsRecord::IsUploadDefault() const {
    return FTargetFolder.isEmpty() && FTargetVisibility == VirtualItemVisibilityEnum::vispublic;
}

QString T2018UploadBatchParamsRecord::AccesibilityLabel() const {
    // A visibility outside the three cases gives an empty label.
    switch (FTargetVisibility) {
    case VirtualItemVisibilityEnum::vispublic:
        return s_LangText(QStringLiteral("mprops02"));
    case VirtualItemVisibilityEnum::visvialink:
        return s_LangText(QStringLiteral("mprops03"));
    case VirtualItemVisibilityEnum::visformeonly:
        return s_LangText(QStringLiteral("mprops04"));
    }
    return {};
}

QString TUploadGroupInfo::Grouplabel() const {
    // An empty folder is the root and is shown by its text; GroupID is shown counted from 1, so
    // group 0 appears as 1.
    const QString folder =
        BatchParams.FTargetFolder.isEmpty() ? s_LangText(cTextRootFolder) : BatchParams.FTargetFolder;
    return FormatLogPattern(s_LangText(cTextGroupLabel), {GroupID + 1, BatchParams.FTargetAccount, folder,
                                                          BatchParams.AccesibilityLabel()});
}

// ---- the batch ----

T2018UploadBatch::T2018UploadBatch() = default;

T2018UploadBatch::~T2018UploadBatch() {
    // A running commit must not report to a batch that is gone.
    StopCommitThread();
}

// Stamps the batch with its params, a new internal GUID, the batch mode set at this moment and the
// time of creation; the kept mode is what BatchLabel and GetBatchFor read, whatever the setting
// later becomes.
TUploadBatchPtr T2018UploadBatch::CreateFromOptions(const TUploadOptionsRecord& aOptions) {
    auto batch = std::make_shared<T2018UploadBatch>();
    T2018UploadBatchParamsRecord params;
    params.UpdateFromUploadOptions(aOptions);
    batch->FBatchParams.Set(params);
    batch->FInternalBatchGUID.Set(s_NewGUIDString(true));
    batch->FCreatedForBatchMode.store(GetSettings()->UpBatchSettings().UploadBatchMode);
    batch->FTimeCreated.Set(QDateTime::currentDateTime());
    return batch;
}

// Dead: in use, with at least one registration and as many failures as registrations, e.g. 3
// registered and 3 failed; a batch with no registration is never dead.
bool T2018UploadBatch::IsDeadBatch() const {
    const qint32 registered = FInternalRegisteredCounter.load();
    return BatchStatus() == TUploadBatchStatus::bsInUse && registered > 0 &&
           fvInternalFailureCounter.load() >= registered;
}

// The checks run in order (matching settings, an open status, room for one more) and each throws
// before anything has changed.
void T2018UploadBatch::RegisterUpload(const TUploadPtr& aUpload) {
    if (!BatchParams().MatchesOptions(aUpload->upOptions())) {
        throw Exception(QStringLiteral("Upload Batch settings mismatch"));
    }
    const TUploadBatchStatus status = BatchStatus();
    if (status != TUploadBatchStatus::bsNew && status != TUploadBatchStatus::bsInUse &&
        status != TUploadBatchStatus::bsCommitReady) {
        throw Exception(QStringLiteral("Cannot register upload into already commited batch"));
    }
    if (FInternalRegisteredCounter.load() >= cMaxUploadsPerBatch) {
        throw Exception(QStringLiteral("Cannot register because of too many uploads"));
    }
    // Registering into a commit-ready batch reopens it, so the commit waits for the new upload
    // too.
    if (status == TUploadBatchStatus::bsCommitReady) {
        SetBatchStatus(TUploadBatchStatus::bsInUse);
    }
    // fetch_add returns the old count, so the new upload's id is its place counted from 1: the
    // first upload gets 1.
    const qint32 registered = FInternalRegisteredCounter.fetch_add(1) + 1;
    if (registered == 1) {
        // The first file's path names a simple-mode batch in BatchLabel.
        fvFirstRegisteredUploadFile.Set(aUpload->upFileInfo.ufiFilePath.Get());
    }
    aUpload->SetBatchFileID(registered);
    // The upload holds the batch by shared pointer; shared_from_this needs the batch to be owned
    // by a shared_ptr already, as CreateFromOptions makes it.
    aUpload->SetUploadBatch(shared_from_this());
    aUpload->fvLastInternalBatchGUID.Set(InternalBatchGUID());
    // A commit error left from an earlier batch does not carry over.
    aUpload->fvUploadCommitError.store(false);
}

void T2018UploadBatch::p_UploadFinished(const TUploadPtr& aUpload, bool aSuccess) {
    // The upload is detached from the batch first, whether it succeeded or failed.
    aUpload->SetUploadBatch({});
    if (aSuccess) {
        // All bytes went out but the answer failed: the commit checks the file.
        if (aUpload->fvPostResult.load() == TUploadPostResult::urError) {
            const qint32 id = aUpload->BatchFileID();
            // An id is listed once, however often its upload ends this way.
            fvProblematicBatchIDList.Update([id](QList<qint32>& list) {
                if (!list.contains(id)) {
                    list.append(id);
                }
            });
        }
        fvInternalSuccessCounter.fetch_add(1);
    } else {
        fvInternalFailureCounter.fetch_add(1);
        // A failed upload is tied to no batch, so the batch's log lines and ResumeAfterStart pass
        // it by.
        aUpload->fvLastInternalBatchGUID.Set(QString());
    }
    const qint32 success = fvInternalSuccessCounter.load();
    // Commit ready once every registration has ended and at least one succeeded: with 3
    // registered, 1 success and 2 failures make it ready, while 0 and 3 do not, and IsDeadBatch
    // holds instead.
    if (success > 0 && success + fvInternalFailureCounter.load() >= FInternalRegisteredCounter.load()) {
        SetBatchStatus(TUploadBatchStatus::bsCommitReady);
    }
}

// Only uploads still carrying this batch's GUID count; among them, those fully sent are on the
// service and the others were not sent.
void T2018UploadBatch::ResumeAfterStart(const QList<TUploadPtr>& aUploads) {
    const QString guid = InternalBatchGUID();
    QList<TUploadPtr> onService;
    QList<TUploadPtr> notSent;
    QList<qint32> unanswered;
    for (const TUploadPtr& upload : aUploads) {
        if (upload->fvLastInternalBatchGUID.Get() != guid) {
            continue;
        }
        if (upload->fvStatus.load() != TUploadStatus::usFull) {
            notSent.append(upload);
            continue;
        }
        onService.append(upload);
        // Sent whole, its post's answer never came: the commit looks for it.
        if (upload->upFileInfo.ufiServerURL.Get().isEmpty() && upload->BatchFileID() > 0) {
            unanswered.append(upload->BatchFileID());
        }
    }
    const TUploadBatchStatus status = BatchStatus();
    const qint32 registered = FInternalRegisteredCounter.load();
    // Only a batch new or in use with fewer endings than registrations had runs cut off; a
    // commit-ready or later batch keeps its counters.
    const bool runsCutOff = (status == TUploadBatchStatus::bsNew || status == TUploadBatchStatus::bsInUse) &&
                            fvInternalSuccessCounter.load() + fvInternalFailureCounter.load() < registered;
    if (runsCutOff) {
        // The runs the end of the program cut off ended with it: those that
        // sent their file whole succeeded, the others failed.
        const auto success = static_cast<qint32>(onService.size());
        fvInternalSuccessCounter.store(success);
        fvInternalFailureCounter.store(std::max(0, registered - success));
        // The problem list is replaced by the unanswered ids found now.
        fvProblematicBatchIDList.Set(unanswered);
        // As a run that failed leaves it: tied to no batch.
        for (const TUploadPtr& upload : notSent) {
            upload->fvLastInternalBatchGUID.Set(QString());
        }
        if (success > 0) {
            SetBatchStatus(TUploadBatchStatus::bsCommitReady);
        }
    }
    // A dead or committed batch writes no pending line.
    if (IsDeadBatch() || BatchStatus() == TUploadBatchStatus::bsCommited) {
        return;
    }
    // Each upload on the service is told whether its batch waits for a delete or a commit.
    const QString line = s_LangText(DeleteRequested() ? cTextDeletePending : cTextCommitPending);
    for (const TUploadPtr& upload : onService) {
        upload->p_AddToTerminal(line, QString(), 30, false);
    }
}

// ---- log lines ----

void T2018UploadBatch::p_AddToTerminal(const QString& aInternalBatchGUID, const QString& aMsg,
                                       const QString& aValue, int aKind, bool aExpert,
                                       const TUploadPtr& aUpload) {
    // With an upload given, only it gets the line; without one, each upload in the list that
    // carries the GUID gets it.
    if (aUpload) {
        aUpload->p_AddToTerminal(aMsg, aValue, aKind, aExpert);
        return;
    }
    for (const TUploadPtr& upload : GetUploadList().Items()) {
        if (upload->fvLastInternalBatchGUID.Get() == aInternalBatchGUID) {
            upload->p_AddToTerminal(aMsg, aValue, aKind, aExpert);
        }
    }
}

void T2018UploadBatch::p_AddToTerminal(const QString& aInternalBatchGUID, const QString& aMsg,
                                       const QString& aValue, int aKind, bool aExpert, qint32 aBatchFileID) {
    // Only the first upload with both the GUID and the id gets the line.
    for (const TUploadPtr& upload : GetUploadList().Items()) {
        if (upload->fvLastInternalBatchGUID.Get() == aInternalBatchGUID &&
            upload->BatchFileID() == aBatchFileID) {
            upload->p_AddToTerminal(aMsg, aValue, aKind, aExpert);
            return;
        }
    }
}

void T2018UploadBatch::p_LogToBatch(const QString& aMsg, const QString& aValue, int aKind,
                                    bool aExpert) const {
    // An empty upload pointer sends the line to every upload of this batch.
    p_AddToTerminal(InternalBatchGUID(), aMsg, aValue, aKind, aExpert, TUploadPtr());
}

// ---- labels ----

namespace {

// A status label for a rich-text cell.
const QString cPlainLabel = QStringLiteral("<FONT bgcolor=\"%1\" color=\"%2\" > %3 </FONT>");

QString LabelHTML(const QString& pattern, const char* background, const char* color, const QString& text) {
    // Colours go in as they are, while the text is HTML-escaped, so a translation holding < or &
    // keeps the markup intact.
    return pattern.arg(QLatin1String(background), QLatin1String(color), text.toHtmlEscaped());
}

} // namespace

// Takes an int so StatusLabels can step through the statuses; a value outside the cases gives an
// empty label.
QString StatusLabelHTML(int aValue) {
    switch (aValue) {
    case static_cast<int>(TUploadBatchStatus::bsNew):
        return LabelHTML(cPlainLabel, "#FFFFFF", "#400000", s_LangText(cTextNew));
    case static_cast<int>(TUploadBatchStatus::bsInUse):
        return LabelHTML(cPlainLabel, "#2E24F0", "#FFFFFF", s_LangText(cTextInUse));
    case static_cast<int>(TUploadBatchStatus::bsCommitReady):
        return LabelHTML(cPlainLabel, "#F18E25", "#FFFFFF", s_LangText(cTextUploaded));
    case static_cast<int>(TUploadBatchStatus::bsCommitting):
        return LabelHTML(cPlainLabel, "#F18E25", "#FFFF00", s_LangText(QStringLiteral("601b")));
    case static_cast<int>(TUploadBatchStatus::bsCommited):
        return LabelHTML(QStringLiteral("<FONT bgcolor=\"%1\"  color=\"%2\" > %3 </FONT>"), "#2E8109",
                         "#FFFFFF", s_LangText(cTextCommitted));
    case static_cast<int>(TUploadBatchStatus::bsCommitError):
        return LabelHTML(QStringLiteral("<B><FONT bgcolor=\"%1\" color=\"%2\" > %3 </FONT></B>"), "#FF0000",
                         "#FFFFFF", s_LangText(cTextCommitError));
    default:
        return {};
    }
}

namespace {

QString WaitingForCaptchaLabel() {
    return LabelHTML(QStringLiteral("<B><FONT bgcolor=\"%1\" color=\"%2\" > %3 </FONT></B>"), "#FFFF00",
                     "#FF0000", s_LangText(cTextWaitingForCaptcha));
}

// As a committing batch, saying that it goes once its commit ends.
QString DeleteAfterCommitLabel() {
    return LabelHTML(cPlainLabel, "#F18E25", "#FFFF00", s_LangText(cTextDeleteAfterCommit));
}

// As a committing batch, saying that it goes once the service has told
// whether it confirmed it.
QString DeleteAsksServiceLabel() {
    return LabelHTML(cPlainLabel, "#F18E25", "#FFFF00", s_LangText(cTextDeleteAsksService));
}

// As a committing batch, saying that its commit has not begun.
QString CommitWaitingForRoomLabel() {
    return LabelHTML(cPlainLabel, "#F18E25", "#FFFF00", s_LangText(cTextCommitWaitingForRoom));
}

} // namespace

QString T2018UploadBatch::BatchStatusLabel() const {
    // Precedence: the captcha wait, then a requested delete, then a commit waiting for room, then
    // the plain status.
    if (WaitingForCaptcha()) {
        return WaitingForCaptchaLabel();
    }
    const TUploadBatchStatus status = BatchStatus();
    if (DeleteRequested()) {
        // Once its commit ends, or once the service has told whether it
        // confirmed the batch.
        const bool commitRuns = status == TUploadBatchStatus::bsCommitting && !DeleteAsksService();
        // The after-commit label shows only while a commit runs and the service is not being
        // asked; every other status shows the asks-service label.
        return commitRuns ? DeleteAfterCommitLabel() : DeleteAsksServiceLabel();
    }
    // Waiting for room only changes the label while the batch is committing.
    if (status == TUploadBatchStatus::bsCommitting && CommitWaitsForRoom()) {
        return CommitWaitingForRoomLabel();
    }
    return StatusLabelHTML(static_cast<int>(status));
}

QStringList T2018UploadBatch::StatusLabels() {
    // Every label a cell may show: the four special ones, then one for each int from bsNew through
    // bsCommitError.
    QStringList labels{WaitingForCaptchaLabel(), DeleteAfterCommitLabel(), DeleteAsksServiceLabel(),
                       CommitWaitingForRoomLabel()};
    for (int status = static_cast<int>(TUploadBatchStatus::bsNew);
         status <= static_cast<int>(TUploadBatchStatus::bsCommitError); ++status) {
        labels.append(StatusLabelHTML(status));
    }
    return labels;
}

QString T2018UploadBatch::BatchLabel() const {
    // A simple-mode batch is named by its first file's name, without the folder.
    if (CreatedForBatchMode() == TUploadBatchModeEnum::ubmSimple) {
        return QFileInfo(FirstRegisteredUploadFile()).fileName().toHtmlEscaped();
    }
    const T2018UploadBatchParamsRecord params = BatchParams();
    // The first group with the same params names the batch by its number counted from 1; with no
    // such group, the batch's slug names it.
    for (const TUploadGroupInfoPtr& group : GetUploadGroupList()) {
        if (group->BatchParams.MatchesParams(params)) {
            return QStringLiteral(" %1 #%2")
                .arg(s_LangText(cTextBatchOfGroup).toHtmlEscaped())
                .arg(group->GroupID + 1);
        }
    }
    return QStringLiteral(" %1 %2").arg(s_LangText(cTextBatchOfSlug).toHtmlEscaped(),
                                        BatchID().toHtmlEscaped());
}

QString T2018UploadBatch::BatchDetailInfo() const {
    // The labels are HTML-escaped, while the counts and fixed colours go in as they are.
    return QStringLiteral("<FONT size=\"9\">%1:</FONT> <B><FONT color=\"%2\">%3</FONT></B>"
                          "<FONT size=\"9\">, %4: </FONT> <B><FONT color=\"%5\">%6</FONT></B>"
                          "<FONT size=\"9\">, %7: </FONT><B><FONT color=\"%8\">%9</FONT></B>")
        .arg(s_LangText(cTextRegistered).toHtmlEscaped(), QStringLiteral("#400000"),
             QString::number(FInternalRegisteredCounter.load()), s_LangText(cTextUploaded).toHtmlEscaped(),
             QStringLiteral("#0000FF"), QString::number(fvInternalSuccessCounter.load()),
             s_LangText(cTextFailed).toHtmlEscaped(), QStringLiteral("#FF0000"),
             QString::number(fvInternalFailureCounter.load()));
}

// ---- lists ----

QList<TUploadBatchPtr>& GetUploadBatchList() {
    // A function-local static, made on the first call and kept until the program ends.
    static QList<TUploadBatchPtr> list;
    return list;
}

QList<TUploadGroupInfoPtr>& GetUploadGroupList() {
    static QList<TUploadGroupInfoPtr> list;
    return list;
}

void TuUpload::GetBatchFor(const TUploadPtr& aUpload) {
    const TUploadOptionsRecord options = aUpload->upOptions();
    TUploadBatchPtr batch;
    // Only multifile mode reuses a batch; in any other mode each upload gets a batch of its own.
    if (GetSettings()->UpBatchSettings().UploadBatchMode == TUploadBatchModeEnum::ubmMultifileBatch) {
        const TUploadBatchStatuses open{TUploadBatchStatus::bsNew, TUploadBatchStatus::bsInUse,
                                        TUploadBatchStatus::bsCommitReady};
        for (const TUploadBatchPtr& candidate : GetUploadBatchList()) {
            // The first batch in list order that is open, has the same params, was made in
            // multifile mode and has room.
            if (open.Contains(candidate->BatchStatus()) && candidate->BatchParams().MatchesOptions(options) &&
                candidate->CreatedForBatchMode() == TUploadBatchModeEnum::ubmMultifileBatch &&
                candidate->InternalRegisteredCounter() < cMaxUploadsPerBatch) {
                batch = candidate;
                break;
            }
        }
    }
    // Remembered so that a new batch joins the view only after its registration succeeded; if
    // RegisterUpload throws, the new batch is never listed.
    const bool made = !batch;
    if (made) {
        batch = T2018UploadBatch::CreateFromOptions(options);
    }
    batch->RegisterUpload(aUpload);
    if (made) {
        TuUploadViews::UPW_AddItemToBatchView(batch);
    }
}

bool TuUpload::UP_BatchInStatusExists(const TUploadBatchStatuses& aStatuses) {
    for (const TUploadBatchPtr& batch : GetUploadBatchList()) {
        if (aStatuses.Contains(batch->BatchStatus())) {
            return true;
        }
    }
    return false;
}

void TuUploadViews::UPW_AddItemToBatchView(const TUploadBatchPtr& aBatch) {
    // The batch is listed before the hook runs, so the hook finds it in the list.
    GetUploadBatchList().append(aBatch);
    CallUploadHook(UploadHooks().BatchAdded, aBatch);
}
