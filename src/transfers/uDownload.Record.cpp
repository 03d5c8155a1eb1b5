// Routines of the download record: redirects, the file-exists answer and
// what the list shows of a record.
#include "uDownload.h"

#include "uDownload.Hooks.h"
#include "uDownload.ListRead.h"
#include "uDownload.LocalFile.h"
#include "uGlobalQDVLog.h"
#include "uQDVHTTPClient.h"
#include "uSettings.Folders.h"
#include "uSettings.Language.h"
#include "uShared.Format.h"
#include "uShared.Links.h"
#include "uShared.System.h"

#include <algorithm>

namespace {

// Transfer-log kinds of the record's own lines.
constexpr int cKindProgress = 30;
constexpr int cKindProblem = 50;

constexpr int cTextRedirectedTo = 74;
// The new name of "change name" could not be reserved.
const QString cTextNameNotReserved = QStringLiteral("changenamefailed");

// Progress icons of the list's rows.
constexpr int cIconPart = 0;
constexpr int cIconNew = 1;
constexpr int cIconRunning = 2;
constexpr int cIconFull = 3;
constexpr int cIconRunningQueue = 5;
constexpr int cIconWaitingForRoom = 6;
constexpr int cIconPaused = 7;
constexpr int cIconPausedQueue = 8;
constexpr int cIconWaitingForRoomQueue = 11;

} // namespace

void TDownloadClass::p_CheckRedirect(IqdvHTTPClient& aClient) {
    const QString url = aClient.URL();
    if (url.isEmpty() || url == fvDownloadAddress.Get()) {
        return;
    }
    fvRedirected.store(true);
    // The engine requests the whole address; logs never show its query,
    // which often carries a signature.
    fvDownloadAddress.Set(url);
    const QString shown = s_URLWithoutQuery(url);
    p_AddToTerminal(s_LangText(cTextRedirectedTo) + QLatin1Char(' ') + shown, QString(), cKindProgress, true);
    GetGlobalLogger()->qdvSendDebug(QStringLiteral("Download redirected to \"%1\"").arg(shown));
}

TFileExistsAction TDownloadClass::p_ProcessFileExists(TFileExistsAction aAction) {
    if (aAction != TFileExistsAction::feaChangeName) {
        return aAction;
    }
    const QString savePath = fvSavePath.Get();
    QString reserved;
    try {
        // Created empty and exclusively, so no other download can take the
        // name before this one writes its first byte.
        reserved = s_GetUniqueFileName(savePath, true);
    } catch (const Exception& e) {
        // Raised inside the question it would leave the worker without an
        // answer; the run ends as cancelled and says why.
        p_AddToTerminal(GetLanguageManager()->GetTranslatedText2(cTextNameNotReserved), e.Message(),
                        cKindProblem, false);
        GetGlobalLogger()->qdvSendDebugError(
            QStringLiteral("Download \"%1\": no new name could be reserved, the download is cancelled: %2")
                .arg(savePath, e.Message()));
        return TFileExistsAction::feaCancel;
    }
    fvSavePath.Set(reserved);
    fvFileName.Set(LocalFileName(reserved));
    return aAction;
}

void TDownloadClass::p_NoteDurableSize(qint64 aBytes, const QByteArray& aDigest) {
    bool changed = false;
    fvOwnFileIdentity.Update([aBytes, &aDigest, &changed](TOwnFileIdentity& identity) {
        changed = identity.DurableSize != aBytes || identity.TailDigest != aDigest;
        identity.DurableSize = aBytes;
        identity.TailDigest = aDigest;
    });
    if (changed) {
        CallDownloadHook(DownloadHooks().DurableProgressChanged);
    }
}

int TDownloadClass::p_GetProgressIconIndex() const {
    if (fvDownloadRunning.load()) {
        const bool queuePointer = DownloadQueuePointer().get() == this;
        if (fvPaused.load()) {
            return queuePointer ? cIconPausedQueue : cIconPaused;
        }
        if (fvWaitingForRoom.load()) {
            return queuePointer ? cIconWaitingForRoomQueue : cIconWaitingForRoom;
        }
        return queuePointer ? cIconRunningQueue : cIconRunning;
    }
    // A folder at that place (a new entry without a name) is no local file.
    if (!LookAtLocalFile(ExpectedFileLocation()).IsFile) {
        return cIconNew;
    }
    switch (fvStatus.load()) {
    case TDownloadStatus::dsPart:
        return cIconPart;
    case TDownloadStatus::dsFull:
        return cIconFull;
    case TDownloadStatus::dsNew:
        break;
    }
    return cIconNew;
}

QString TDownloadClass::ExpectedFileLocation() const {
    const TDownloadStatus status = fvStatus.load();
    const QString savePath = fvSavePath.Get();
    if ((status == TDownloadStatus::dsPart || status == TDownloadStatus::dsFull) && !savePath.isEmpty()) {
        return savePath;
    }
    QString folder = GetSettings()->Folders()->DefaultSaveDir();
    if (!folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    return folder + fvFileName.Get();
}

qint64 TDownloadClass::fnDisplayedFileSize() const {
    const qint64 length = fvFileLength.load();
    if (length != 0) {
        return length;
    }
    const qint64 remembered = FPersistedDownFileInfo.Get().filesize;
    if (remembered > 0) {
        return remembered;
    }
    return std::max<qint64>(0, fvOwnFileLength.load());
}

double TDownloadClass::fnDisplayedProgress() const {
    const double real = fvRealProgress.load();
    if (real > 0 || fvDownloadRunning.load()) {
        return real;
    }
    if (fvStatus.load() == TDownloadStatus::dsFull) {
        return 100.0;
    }
    const qint64 size = fnDisplayedFileSize();
    const qint64 saved = fvTotalSaved.load();
    return size > 0 && saved > 0
               ? std::min(100.0, 100.0 * static_cast<double>(saved) / static_cast<double>(size))
               : 0.0;
}

QString TDownloadClass::fnFileSizeDisplayValue() const {
    const qint64 size = fnDisplayedFileSize();
    return size <= 0 ? QString() : s_FormatSize(size, 1000);
}

QString TDownloadClass::fnAccountDisplayValue(bool useHtml) const {
    // The login comes from a file: shown as rich text it is escaped.
    const QString account = useHtml ? fvAccount.Get().toHtmlEscaped() : fvAccount.Get();
    if (!fvDownloadAuto.load()) {
        return account;
    }
    const QString letter = QStringLiteral("A");
    if (useHtml) {
        return QStringLiteral("%1 (<FONT color=\"%2\"><i>%3</i></FONT>)")
            .arg(account, QStringLiteral("#FF0000"), letter);
    }
    return QStringLiteral("%1 (%2)").arg(account, letter);
}
