// "upbatch283.dat": the batches that survive a restart.
#include "uUpload.Batch.h"

#include "uAccounts.h"
#include "uGlobalQDVLog.h"
#include "uIniFile.h"
#include "uListFile.Saver.h"
#include "uSettings.h"

namespace {

// The date and time of creation as written into the file.
const QString cDateTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");

QString IniDateTimeText(const QDateTime& aValue) {
    return aValue.toString(cDateTimeFormat);
}

QDateTime IniDateTimeValue(const QString& aText, const QDateTime& aDefault) {
    QDateTime value = QDateTime::fromString(aText, cDateTimeFormat);
    if (!value.isValid()) {
        value = QDateTime::fromString(aText, Qt::ISODate);
    }
    return value.isValid() ? value : aDefault;
}

// The ordinal when it names a value of the enumeration; none otherwise.
std::optional<int> OrdinalIn(int aValue, int aCount) {
    return aValue >= 0 && aValue < aCount ? std::optional<int>(aValue) : std::nullopt;
}

// A batch whose commit is under way is kept as ready to commit: a crash
// before the outcome is known must not cost its uploads their batch (they
// would be uploaded anew), and the next run commits it again.
TUploadBatchStatus StoredStatus(TUploadBatchStatus aStatus) {
    return aStatus == TUploadBatchStatus::bsCommitting ? TUploadBatchStatus::bsCommitReady : aStatus;
}

// A batch is kept while files of it may be on the service and its commit
// has not ended confirmed, in both batch modes: a simple batch too, whose
// commit would otherwise be forgotten with the program and its upload
// posted a second time.  A batch whose commit failed is kept as well: only
// a commit of that batch confirms its files.
bool IsStoredBatch(const T2018UploadBatch& aBatch) {
    const TUploadBatchStatuses open{TUploadBatchStatus::bsNew, TUploadBatchStatus::bsInUse,
                                    TUploadBatchStatus::bsCommitReady, TUploadBatchStatus::bsCommitting,
                                    TUploadBatchStatus::bsCommitError};
    return open.Contains(aBatch.BatchStatus());
}

// Which batches are kept is decided on the main thread, where their states
// change; the worker reads their fields through their own locks.
TListFileSaver::TSerialiser BatchListSnapshot() {
    QList<TUploadBatchPtr> stored;
    for (const TUploadBatchPtr& batch : GetUploadBatchList()) {
        if (IsStoredBatch(*batch)) {
            stored.append(batch);
        }
    }
    return [stored](const auto& write) {
        TIniTextWriter text(write);
        for (int n = 0; n < stored.size(); ++n) {
            stored[n]->p_SaveToINI(text, QString::number(n));
        }
        text.Flush();
    };
}

} // namespace

void T2018UploadBatch::p_SaveToINI(TIniTextWriter& aIni, const QString& aSection) const {
    const T2018UploadBatchParamsRecord params = BatchParams();
    aIni.WriteString(aSection, QStringLiteral("batchid"), BatchID());
    aIni.WriteInteger(aSection, QStringLiteral("status"), static_cast<int>(StoredStatus(BatchStatus())));
    aIni.WriteInteger(aSection, QStringLiteral("forbmode"), static_cast<int>(CreatedForBatchMode()));
    aIni.WriteString(aSection, QStringLiteral("internalid"), InternalBatchGUID());
    aIni.WriteString(aSection, QStringLiteral("dateadded"), IniDateTimeText(TimeCreated()));
    aIni.WriteInteger(aSection, QStringLiteral("registered"), FInternalRegisteredCounter.load());
    aIni.WriteInteger(aSection, QStringLiteral("failures"), fvInternalFailureCounter.load());
    aIni.WriteInteger(aSection, QStringLiteral("success"), fvInternalSuccessCounter.load());
    aIni.WriteString(aSection, QStringLiteral("account"), params.FTargetAccount);
    aIni.WriteString(aSection, QStringLiteral("folder"), params.FTargetFolder);
    aIni.WriteInteger(aSection, QStringLiteral("privacy"), static_cast<int>(params.FTargetVisibility));
    if (AccountLost()) {
        aIni.WriteBool(aSection, QStringLiteral("accountlost"), true);
    }
    // Only when set: files without it load as a failure the service
    // answered.
    if (CommitUnanswered()) {
        aIni.WriteBool(aSection, QStringLiteral("commitunanswered"), true);
    }
    // The simple batch's label.
    const QString firstFile = FirstRegisteredUploadFile();
    if (!firstFile.isEmpty()) {
        aIni.WriteString(aSection, QStringLiteral("firstfile"), firstFile);
    }
    // Always written, so that a file that lacks it is one written before
    // it existed.
    aIni.WriteBool(aSection, QStringLiteral("confirmsent"), ConfirmMayHaveApplied());
    if (DeleteRequested()) {
        aIni.WriteBool(aSection, QStringLiteral("deleterequested"), true);
    }
}

void T2018UploadBatch::p_LoadFromINI(const TMemIniFile& aIni, const QString& aSection) {
    FBatchID.Set(aIni.ReadString(aSection, QStringLiteral("batchid"), BatchID()));
    FBatchStatus.store(static_cast<TUploadBatchStatus>(
        OrdinalIn(aIni.ReadInteger(aSection, QStringLiteral("status"), 0), 6).value_or(0)));
    FCreatedForBatchMode.store(static_cast<TUploadBatchModeEnum>(
        OrdinalIn(aIni.ReadInteger(aSection, QStringLiteral("forbmode"), 0), 2).value_or(0)));
    FInternalBatchGUID.Set(aIni.ReadString(aSection, QStringLiteral("internalid"), InternalBatchGUID()));
    FTimeCreated.Set(IniDateTimeValue(aIni.ReadString(aSection, QStringLiteral("dateadded"), QString()),
                                      QDateTime::currentDateTime()));
    FInternalRegisteredCounter.store(aIni.ReadInteger(aSection, QStringLiteral("registered"), 0));
    fvInternalFailureCounter.store(aIni.ReadInteger(aSection, QStringLiteral("failures"), 0));
    fvInternalSuccessCounter.store(aIni.ReadInteger(aSection, QStringLiteral("success"), 0));

    T2018UploadBatchParamsRecord params = BatchParams();
    params.FTargetAccount = aIni.ReadString(aSection, QStringLiteral("account"), params.FTargetAccount);
    params.FTargetFolder = aIni.ReadString(aSection, QStringLiteral("folder"), params.FTargetFolder);
    const std::optional<int> privacy =
        OrdinalIn(aIni.ReadInteger(aSection, QStringLiteral("privacy"), -1), 3);
    params.FTargetVisibility =
        privacy ? static_cast<VirtualItemVisibilityEnum>(*privacy) : GetSettings()->UploadDefaultVisibility();
    FBatchParams.Set(params);
    FAccountLost.store(aIni.ReadBool(aSection, QStringLiteral("accountlost"), false));
    FCommitUnanswered.store(aIni.ReadBool(aSection, QStringLiteral("commitunanswered"), false));
    fvFirstRegisteredUploadFile.Set(aIni.ReadString(aSection, QStringLiteral("firstfile"), QString()));
    // Lists written before the key existed knew only that the commit got
    // no answer: its confirmation may have been applied.
    const bool confirmSent = aIni.ReadBool(aSection, QStringLiteral("confirmsent"), CommitUnanswered());
    FConfirmSent->store(confirmSent);
    if (confirmSent) {
        // Asked again as a commit without an answer: the service tells
        // whether it confirmed the batch.
        FBatchStatus.store(TUploadBatchStatus::bsCommitError);
        FCommitUnanswered.store(true);
    }
    FDeleteRequested.store(aIni.ReadBool(aSection, QStringLiteral("deleterequested"), false));
}

void TuUploadViews::UPW_BatchListViewLoad() {
    QList<TUploadBatchPtr> loaded;
    try {
        TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::UpBatches, false);
        for (int index = 0; ini->SectionExists(QString::number(index)); ++index) {
            auto batch = std::make_shared<T2018UploadBatch>();
            batch->p_LoadFromINI(*ini.File(), QString::number(index));
            loaded.append(batch);
        }
    } catch (const std::exception& e) {
        GetGlobalLogger()->qdvSendDebugError(
            QStringLiteral("Upload batch list not read: %1").arg(QString::fromUtf8(e.what())));
    }
    for (const TUploadBatchPtr& batch : loaded) {
        const TuUpload::TEntryAccount account =
            TuUpload::StoredEntryAccount(batch->BatchParams().FTargetAccount, batch->AccountLost());
        if (account != TuUpload::TEntryAccount::eaRemoved) {
            batch->SetAccountLost(account == TuUpload::TEntryAccount::eaLost);
            UPW_AddItemToBatchView(batch);
        }
    }
    // The uploads were read first; those whose batch did not come back wait
    // for no commit.
    UPW_ReturnOrphanedUploads();
}

TListFileSaver& TuUploadViews::BatchListSaver() {
    static TListFileSaver saver(QStringLiteral("Upload batch list"), TSettingsPersistence::TFile::UpBatches,
                                &BatchListSnapshot);
    return saver;
}

bool TuUploadViews::UPW_BatchListViewSave() {
    return BatchListSaver().SaveNow();
}
