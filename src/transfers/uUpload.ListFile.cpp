// The upload list file "uploads.dat".
#include "uUpload.ListFile.h"

#include "uDownload.ListFile.h"
#include "uExceptions.h"
#include "uGlobalQDVLog.h"
#include "uIniFile.h"
#include "uListFile.Sections.h"
#include "uSettings.h"

#include <QDateTime>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// Each section's key names, as written by p_SaveToINI; Read finds them through cEntryKeys.
const QString cKeyStatus = QStringLiteral("status");
const QString cKeyDateAdded = QStringLiteral("dateadded");
const QString cKeyTimeAdded = QStringLiteral("timeadded");
const QString cKeyTargetAccount = QStringLiteral("targetaccount");
const QString cKeyTargetFolder = QStringLiteral("targetfolder");
const QString cKeyPath = QStringLiteral("path");
const QString cKeyUrl = QStringLiteral("url");
const QString cKeyVisibility = QStringLiteral("visibility");
// Lists written before "visibility" existed: 0 = the default of the
// settings, 1..3 = the visibility + 1.
const QString cKeyAccessibility = QStringLiteral("accessibility");
const QString cKeyPornByUploader = QStringLiteral("pbu");
const QString cKeyBatchId = QStringLiteral("batchid");
const QString cKeyCommitError = QStringLiteral("commiterror");
// The file's number within its batch: the commit names refused files by it.
const QString cKeyBatchFileId = QStringLiteral("batchfileid");
// Kept although its account is missing, until the account is back.
const QString cKeyAccountLost = QStringLiteral("accountlost");

// Stored "visibility" values run 0..2, and "accessibility" values run 1..3 above the 0 that means
// the default.
constexpr int cVisibilityCount = 3;

// The keys of an entry's section, read in one pass over it.
enum TEntryKey {
    // Each enum value is used as the index of its name in cEntryKeys, so both must keep the same
    // order.
    kStatus,
    kDateAdded,
    kTimeAdded,
    kTargetAccount,
    kTargetFolder,
    kPath,
    kUrl,
    kVisibility,
    kAccessibility,
    kPornByUploader,
    kBatchId,
    kCommitError,
    kBatchFileId,
    kAccountLost,
};
// The order here must follow TEntryKey: TEntryValues passes the enum value as the key's index.
const QStringList cEntryKeys = {cKeyStatus,        cKeyDateAdded,      cKeyTimeAdded, cKeyTargetAccount,
                                cKeyTargetFolder,  cKeyPath,           cKeyUrl,       cKeyVisibility,
                                cKeyAccessibility, cKeyPornByUploader, cKeyBatchId,   cKeyCommitError,
                                cKeyBatchFileId,   cKeyAccountLost};

// The values of one entry, taken as they are needed.
struct TEntryValues {
    // Refers to the sections without owning them, so it lives only while p_LoadFromList runs.
    const TListSections& List;
    qsizetype Entry;
    // The optional is empty when the section lacks the key.
    std::optional<QString> operator[](TEntryKey aKey) const { return List.Value(Entry, aKey); }
};

// A missing key reads as an empty string.
QString TextOf(const TEntryValues& aValues, TEntryKey aKey) {
    return aValues[aKey].value_or(QString());
}

// A numeric "visibility" other than -1 wins, and an out-of-range one such as 7 gives public.
// Otherwise the old "accessibility" is used: for example 2 gives visibility 1, while 0 or an
// out-of-range value gives the settings' default.
VirtualItemVisibilityEnum StoredVisibility(const TEntryValues& v) {
    const int visibility = TMemIniFile::IntegerOf(TextOf(v, kVisibility), -1);
    if (visibility != -1) {
        return visibility >= 0 && visibility < cVisibilityCount
                   ? static_cast<VirtualItemVisibilityEnum>(visibility)
                   : VirtualItemVisibilityEnum::vispublic;
    }
    int accessibility = TMemIniFile::IntegerOf(TextOf(v, kAccessibility), 0);
    if (accessibility < 0 || accessibility > cVisibilityCount) {
        accessibility = 0;
    }
    return accessibility == 0 ? GetSettings()->UploadDefaultVisibility()
                              : static_cast<VirtualItemVisibilityEnum>(accessibility - 1);
}

// A missing status counts as "0", and surrounding spaces are dropped. Text that is not a number,
// or a number past usCommited, throws; Read catches that and skips the entry.
TUploadStatus StoredStatus(const TEntryValues& v) {
    const QString text = v[kStatus].value_or(QStringLiteral("0"));
    bool read = false;
    const int status = text.trimmed().toInt(&read);
    if (!read || status < 0 || status > static_cast<int>(TUploadStatus::usCommited)) {
        throw Exception(QStringLiteral("unknown status \"%1\"").arg(text));
    }
    return static_cast<TUploadStatus>(status);
}

} // namespace

// Status and path are checked before any field is stored, so a bad entry throws before the record
// is half filled.
void TUploadClass::p_LoadFromList(const TListSections& aList, qsizetype aEntry) {
    const TEntryValues v{aList, aEntry};
    const TUploadStatus status = StoredStatus(v);
    const QString path = TextOf(v, kPath);
    if (path.trimmed().isEmpty()) {
        throw Exception(QStringLiteral("no path"));
    }

    fvStatus.store(status);
    const QDate date = TDownloadListFile::ReadDate(TextOf(v, kDateAdded));
    const QTime time = TDownloadListFile::ReadTime(TextOf(v, kTimeAdded));
    // The clock only for an entry that lacks its time: reading it costs.
    const QDateTime now = date.isValid() && time.isValid() ? QDateTime() : QDateTime::currentDateTime();
    // Date and time fall back separately: a valid date with an unreadable time keeps the date and
    // takes only the clock's time.
    upFileInfo.ufiDateAdded.Set(date.isValid() ? date : now.date());
    upFileInfo.ufiTimeAdded.Set(time.isValid() ? time : now.time());

    TUploadOptionsRecord options;
    options.uoptTargetAccount = TextOf(v, kTargetAccount);
    options.uoptTargetFolder = TextOf(v, kTargetFolder);
    upFileInfo.ufiFilePath.Set(path);
    upFileInfo.ufiServerURL.Set(TextOf(v, kUrl));
    // This reads the size of the file at the path just set, so it must follow Set(path); the
    // counters below copy that size.
    upFileInfo.UpdateFileSize();
    options.SetPrivacy(StoredVisibility(v));
    options.uoptPornByUploader = TMemIniFile::BoolOf(TextOf(v, kPornByUploader), false);
    // The options are gathered in a local record and set in one call.
    SetUpOptions(options);
    fvLastInternalBatchGUID.Set(TextOf(v, kBatchId));
    fvUploadCommitError.store(TMemIniFile::BoolOf(TextOf(v, kCommitError), false));
    // A negative or unreadable id becomes 0, which p_SaveToINI treats as no batch file and then
    // does not write.
    SetBatchFileID(std::max(0, TMemIniFile::IntegerOf(TextOf(v, kBatchFileId), 0)));
    fvAccountLost.store(TMemIniFile::BoolOf(TextOf(v, kAccountLost), false));
    // The file keeps no counters: a file on the service was sent whole, and
    // its figures say so after a restart as they did before it.
    if (FullFileIsOnServer()) {
        upTransferInfo.utiTotalToTransfer.store(upFileInfo.ufiFileSize.load());
        upTransferInfo.utiTotalTransferred.store(upFileInfo.ufiFileSize.load());
    }
}

// Only "visibility" is written, never "accessibility", so an old list is read under the new key
// once it has been saved again.
void TUploadClass::p_SaveToINI(TIniTextWriter& aIni, const QString& aSection) const {
    const QString& s = aSection;
    const TUploadOptionsRecord options = upOptions();
    aIni.WriteInteger(s, cKeyStatus, static_cast<int>(fvStatus.load()));
    aIni.WriteString(s, cKeyDateAdded, TDownloadListFile::DateText(upFileInfo.ufiDateAdded.Get()));
    aIni.WriteString(s, cKeyTimeAdded, TDownloadListFile::TimeText(upFileInfo.ufiTimeAdded.Get()));
    aIni.WriteString(s, cKeyTargetAccount, options.uoptTargetAccount);
    aIni.WriteString(s, cKeyTargetFolder, options.uoptTargetFolder);
    aIni.WriteString(s, cKeyPath, upFileInfo.ufiFilePath.Get());
    aIni.WriteString(s, cKeyUrl, upFileInfo.ufiServerURL.Get());
    aIni.WriteInteger(s, cKeyVisibility, static_cast<int>(options.GetPrivacy()));
    aIni.WriteBool(s, cKeyPornByUploader, options.uoptPornByUploader);
    aIni.WriteString(s, cKeyBatchId, fvLastInternalBatchGUID.Get());
    aIni.WriteBool(s, cKeyCommitError, fvUploadCommitError.load());
    // Only while the upload is tied to a batch.
    if (BatchFileID() > 0 && !fvLastInternalBatchGUID.Get().isEmpty()) {
        aIni.WriteInteger(s, cKeyBatchFileId, BatchFileID());
    }
    // Written only when true; a missing key loads as false.
    if (fvAccountLost.load()) {
        aIni.WriteBool(s, cKeyAccountLost, true);
    }
}

// Sections are found in the bytes against cEntryKeys. Each entry loads inside its own try, so a
// throw skips only that entry and marks the sections not whole.
QList<TUploadPtr> TUploadListFile::Read(const QByteArray& aFileBytes, bool* aWhole) {
    TListSections sections(aFileBytes, cEntryKeys);
    QList<TUploadPtr> list;
    list.reserve(sections.Count());
    for (qsizetype i = 0; i < sections.Count(); ++i) {
        try {
            // The record joins the list only after it has loaded without a throw.
            auto upload = std::make_shared<TUploadClass>();
            upload->p_LoadFromList(sections, i);
            list.append(std::move(upload));
        } catch (const std::exception& e) {
            sections.MarkNotWhole();
            GetGlobalLogger()->qdvSendDebugWarning(QStringLiteral("Upload list entry %1 skipped: %2")
                                                       .arg(sections.Number(i))
                                                       .arg(QString::fromUtf8(e.what())));
        }
    }
    // aWhole may be null when the caller does not ask.
    if (aWhole) {
        *aWhole = sections.Whole();
    }
    return list;
}

void TUploadListFile::Write(TIniTextWriter& aIni, const QList<TUploadPtr>& aList) {
    // Sections are named by list position, so each write numbers the entries 0, 1, 2 anew, and
    // entries skipped on read are no longer in the file.
    for (int n = 0; n < aList.size(); ++n) {
        aList[n]->p_SaveToINI(aIni, QString::number(n));
    }
}
