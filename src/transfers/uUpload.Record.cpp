// What the upload record tells the views: the file's parts, the progress of
// a run and the texts of the rows.
#include "uUpload.h"

#include "uShared.Links.h"
#include "uShared.System.h"

#include <QFileInfo>
#include <QUrl>

#include <cmath>

namespace {

const QString cAccountFolderHtmlColor = QStringLiteral("#990F6B");
const QString cPornFlagHtmlColor = QStringLiteral("#FF0000");
// The marker written in square brackets before the account text when the uploader flagged the
// file.
const QString cPornFlag = QStringLiteral("pf");

} // namespace

// ---- the local file ----

QString TUploadFileInfoRecord::fnFileDir() const {
    const QString path = ufiFilePath.Get();
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // The folder is all before the last slash; a path without a slash gives an empty folder, and a
    // file at the root such as "/a.mp4" gives "/" because a slash at 0 keeps one character.
    return slash < 0 ? QString() : path.left(slash == 0 ? 1 : slash);
}

QString TUploadFileInfoRecord::fnFileExt() const {
    const QString name = fnFileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Taken from the name only, dot included, so a dot in a folder never counts: "a.tar.gz" gives
    // ".gz", "file." gives "." and "notes" gives nothing.
    return dot < 0 ? QString() : name.mid(dot);
}

QString TUploadFileInfoRecord::fnFileName() const {
    const QString path = ufiFilePath.Get();
    // With no slash lastIndexOf gives -1, so the name starts at 0 and is the whole path.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

void TUploadFileInfoRecord::UpdateFileSize() {
    ufiFileSize.store(std::max<qint64>(0, s_GetFileSize(ufiFilePath.Get())));
}

QString TUploadFileInfoRecord::fnFileDisplayHtml() const {
    const QString name = fnFileName();
    if (name.isEmpty()) {
        return {};
    }
    return QStringLiteral("<b>%1</b> (%2)").arg(name.toHtmlEscaped(), fnFileDir().toHtmlEscaped());
}

QString TUploadFileInfoRecord::GetServerURLHtmlDisplay() const {
    const QString url = ufiServerURL.Get();
    if (url.isEmpty()) {
        return {};
    }
    QString document;
    QString base;
    s_SplitURL(url, document, base);
    // When the split leaves no document part, the local file's name is shown in its place.
    if (document.isEmpty()) {
        document = fnFileName();
    }
    // The anchor carries the address percent-encoded, so no character of it
    // can end the attribute; what is shown is escaped text.
    const QString href = QString::fromLatin1(QUrl(url, QUrl::TolerantMode).toEncoded());
    return QStringLiteral("<a href=\"%1\">%2</a> (%3)")
        .arg(href.toHtmlEscaped(), document.toHtmlEscaped(), base.toHtmlEscaped());
}

// ---- the run ----

double TUploadTransferInfoRecord::utiRealProgress() const {
    const qint64 transferred = utiTotalTransferred.load();
    const qint64 total = utiTotalToTransfer.load();
    if (transferred <= 0 || total <= 0) {
        return 0;
    }
    // 100 / (total / transferred) is the percentage sent: 250 of 1000 gives 100 / 4 = 25. Either
    // count at or below zero gives 0, which keeps the division away from a zero total; more sent
    // than the total gives over 100.
    return 100.0 / (static_cast<double>(total) / static_cast<double>(transferred));
}

qint64 TUploadTransferInfoRecord::utiSpeed() const {
    if (utiRealProgress() >= 100) {
        return 0;
    }
    double sliceSpeed = 0;
    double totalSpeed = 0;
    TransferSpeedInfo.CalculateAvgSpeeds(utiTotalTransferred.load(), sliceSpeed, totalSpeed);
    return static_cast<qint64>(std::rint(sliceSpeed));
}

qint64 TUploadTransferInfoRecord::utiTimeRemaining() const {
    if (!fMyUpload->fvUploadRunning.load()) {
        return 0;
    }
    const qint64 transferred = utiTotalTransferred.load();
    double sliceSpeed = 0;
    double totalSpeed = 0;
    TransferSpeedInfo.CalculateAvgSpeeds(transferred, sliceSpeed, totalSpeed);
    if (totalSpeed <= 0 || utiRealProgress() >= 100) {
        return 0;
    }
    // What is still to send, divided by the overall average speed: total 1000, sent 400 and an
    // average of 200 give rint(600 / 200) = 3.
    return static_cast<qint64>(
        std::rint(static_cast<double>(utiTotalToTransfer.load() - transferred) / totalSpeed));
}

// ---- the row ----

int TUploadClass::p_GetProgressIconIndex() const {
    // A running upload's image depends on two flags, waiting for room and being the queue pointer;
    // e.g. running, waiting and the queue pointer gives 11, while running with neither gives 2.
    if (fvUploadRunning.load()) {
        const bool queuePointer = UploadQueuePointer().get() == this;
        if (fvWaitingForRoom.load()) {
            return queuePointer ? 11 : 6;
        }
        return queuePointer ? 5 : 2;
    }
    if (fvCommitWaitingForRoom.load()) {
        return 6;
    }
    // A missing local file is reported before the server state is looked at.
    if (!QFileInfo::exists(upFileInfo.ufiFilePath.Get())) {
        return 4;
    }
    return FullFileIsOnServer() ? 3 : 1;
}

QString TUploadClass::fnTargetAccountDisplayValue(bool useHtml) const {
    const TUploadOptionsRecord options = upOptions();
    const auto shown = [useHtml](const QString& text) { return useHtml ? text.toHtmlEscaped() : text; };
    QString text = shown(options.uoptTargetAccount);
    if (!options.uoptTargetFolder.isEmpty()) {
        text = useHtml ? QStringLiteral("%1 (<FONT color=\"%2\"><i>%3</i></FONT>)")
                             .arg(text, cAccountFolderHtmlColor, shown(options.uoptTargetFolder))
                       : QStringLiteral("%1 (%2)").arg(text, options.uoptTargetFolder);
    }
    // The flag wraps everything built so far, folder included; the plain form puts a space after
    // the bracket, the HTML form none.
    if (options.uoptPornByUploader) {
        text = useHtml ? QStringLiteral("[<FONT color=\"%1\"><i>%2</i></FONT>]%3")
                             .arg(cPornFlagHtmlColor, cPornFlag, text)
                       : QStringLiteral("[%1] %2").arg(cPornFlag, text);
    }
    return text;
}
