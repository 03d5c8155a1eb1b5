/*
 * Shows the contents of a download's RAR archive in the info pages and extracts entries from it.
 * RarShowArchiveInfo opens the archive with FRAR1 on the main thread, then mirrors
 * FState.RarListing into the RARView tree and the labels. Extraction runs on a worker thread with
 * its own TRarArchive. A shared TExtractJob carries copies of what the worker needs. Errors and
 * progress come back through CallOnThreadOf, and ExtractionDone finishes on the main thread. The
 * download's atomic busy flags keep listing and extraction from using the archive at once; a
 * request for a busy archive is polled every 20 ms for up to a second.
 */
#include "uRar.h"

#include "uQueuedCall.h"
#include "uSettings.Folders.h"
#include "uSettings.h"
#include "uShared.Format.h"
#include "uShared.LocalPath.h"
#include "uShared.ProgramFile.h"
#include "uShared.System.h"
#include "uThreadEx.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>

namespace {

// The folder under the default save folder that holds every archive's extracted entries;
// RarDeleteTempFolder removes it whole.
const QString cTempFolderName = QStringLiteral("kavrin-rar-temp");
// A busy archive is awaited this long before the request is dropped.
constexpr qint64 cBusyWaitMs = 1000;
// WaitThenExtract checks a busy archive again after this many milliseconds, so about fifty times
// within cBusyWaitMs.
constexpr int cBusyPollMs = 20;
// Pictures larger than this are not previewed.
constexpr qint64 cMaxPreviewFileBytes = 64LL * 1024 * 1024;
// A picture whose header gives more pixels than this (for example 10000 by 10000 and up) is
// refused before it is decoded.
constexpr qint64 cMaxPreviewPixels = 100LL * 1000 * 1000;

bool IsPreviewedExtension(const QString& aSuffix) {
    static const QStringList pictures{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("bmp"),
                                      QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("tga"),
                                      QStringLiteral("pcx"), QStringLiteral("scr"),  QStringLiteral("pcd"),
                                      QStringLiteral("psd"), QStringLiteral("pdd"),  QStringLiteral("psp"),
                                      QStringLiteral("png")};
    // Matched without regard to case, so "PNG" and "png" both qualify; a name without a suffix
    // gives an empty string and no preview.
    return pictures.contains(aSuffix.toLower());
}

// Entry names may carry either separator; the local path uses "/".
QString LocalEntryPath(const QString& aEntryName) {
    // For example dir\pic.jpg becomes dir/pic.jpg, which RarComputePaths appends to the extract
    // folder.
    return QString(aEntryName).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

} // namespace

// Empties all five parallel lists together, so no value of an earlier listing is left in any
// column.
void TRarListing::Clear() {
    Names.clear();
    Extensions.clear();
    Sizes.clear();
    Encrypted.clear();
    Locked.clear();
}

// One extraction: what it extracts, where, and what came of it.  The worker
// reads only its own copies.
struct TRarPreview::TExtractJob {
    TDownloadPtr Download;
    QString Mode;
    QString ArchivePath;
    QString Password;
    QString Folder;
    QString EntryName;
    QString EntryPath;
    // Stays -1 in mode "ALL"; a single-entry mode takes the entry selected when the extraction
    // starts.
    int EntryIndex = -1;
    // The names handed to Extract: just the entry for a single-entry mode, left empty in mode
    // "ALL".
    QStringList Files;
    // Started when the request is made; WaitThenExtract drops the request once more than
    // cBusyWaitMs has passed since then.
    QElapsedTimer Waiting;
    std::function<void()> Done;
    // Written by the worker, read on the main thread after it ended.
    bool Success = false;
    QStringList Skipped;
    // The worker's error callback stores each non-success code here; ExtractionDone reads the last
    // one to tell a full disk from other failures.
    std::atomic<int> LastFailure{0};
    // One progress call waits in the queue at a time.
    std::atomic<bool> ProgressQueued{false};
};

TRarPreview::TRarPreview(const TRarControls& aControls, TRarArchive* aRAR1, TRarWindowCalls aCalls,
                         QObject* parent)
    : QObject(parent), FControls(aControls), FRAR1(aRAR1), FCalls(std::move(aCalls)) {
    // The download's file is named as the program keeps names: one that is
    // not UTF-8 has its stray bytes escaped.
    FRAR1->PathBytes = &s_LocalPathBytes;
}

TRarPreview::~TRarPreview() {
    // A running extraction is aborted and awaited before the preview's members go away.
    StopExtraction();
}

// ---- listing ------------------------------------------------------------------------

bool TRarPreview::ArchiveBusy(const TDownloadPtr& aDownload) const {
    // Any of the three flags marks the file as in use; listing and extraction both wait or skip
    // while one is set.
    return aDownload->fvFileBeingAccessed.load() || aDownload->fvRARFileBeingExtracted.load() ||
           aDownload->fvRARFileBeingOpened.load();
}

// Shows the RAR tab but lists nothing and returns false while another page is current. For the
// same archive name the row index selected before is kept; otherwise the first row is selected.
bool TRarPreview::ShowArchiveOf(const TDownloadPtr& aDownload, const QString& aPath) {
    // The download timer clears the flag for its own refresh only.
    const bool userRefresh = FState.RarUserRefresh;
    // Reset at once, so only the one call right after the timer cleared it counts as the timer's
    // refresh.
    FState.RarUserRefresh = true;
    QTabWidget* pages = FControls.InfoPageControl;
    pages->setTabVisible(pages->indexOf(FControls.tabRAR), true);
    if (pages->currentWidget() != FControls.tabRAR) {
        return false;
    }
    const QString fileName = aDownload->fvFileName.Get();
    int keptIndex = FControls.RARView->indexOfTopLevelItem(FControls.RARView->currentItem());
    if (fileName != FState.RarArchiveName) {
        keptIndex = 0;
    }
    FState.RarArchivePath = aPath;
    FState.RarArchiveName = fileName;
    SetArchiveDownload(aDownload);
    RarShowArchiveInfo();
    QTreeWidget* view = FControls.RARView;
    if (view->topLevelItemCount() > 0) {
        if (userRefresh) {
            // A refresh the user asked for forgets the loaded picture, so RarShowImagePreview
            // reads it again; the timer's refresh keeps it and skips reloading.
            FState.RarLoadedPreview.clear();
        }
        // The old index may point past a listing that has shrunk, or be -1 with no current item;
        // either falls back to the first row.
        if (keptIndex < 0 || keptIndex >= view->topLevelItemCount()) {
            keptIndex = 0;
        }
        view->setCurrentItem(view->topLevelItem(keptIndex));
        RarShowImagePreview();
    }
    return true;
}

void TRarPreview::RarShowArchiveInfo() {
    // A busy archive keeps what its running listing (maybe waiting for a
    // password) is collecting.
    const TDownloadPtr download = ArchiveDownload();
    if (!download || !FState.RarLibraryAvailable || ArchiveBusy(download)) {
        return;
    }
    // These are start values for the error range the listing records. If nothing is recorded, both
    // stay unequal to 0, which ShowListingFacts reads as a failed password and as no step
    // succeeding.
    FState.RarLastError = -1;
    FState.RarMaxError = -1;
    FState.RarMinError = 99;
    FState.RarPasswordAsked = false;
    FState.RarEntryFlags.clear();
    // Set around the opening and cleared only after the tree is filled, so an extraction waiting
    // in WaitThenExtract sees the archive busy meanwhile.
    download->fvRARFileBeingOpened.store(true);
    FState.RarListing.Clear();
    FState.RarListingActive = true;
    FRAR1->OpenFile(FState.RarArchivePath);
    FState.RarListingActive = false;
    RarFillEntryList();
    download->fvRARFileBeingOpened.store(false);
    for (qsizetype i = 0; i < FState.RarListing.Names.size(); ++i) {
        // Every entry starts flagged "1", meaning any copy on disk predates this listing.
        // StartExtraction removes such a copy before extracting again, and ExtractionDone sets "0"
        // after a good extraction.
        FState.RarEntryFlags.append(QStringLiteral("1"));
    }
    ShowListingFacts();
}

void TRarPreview::ShowListingFacts() {
    const TRARArchiveInformation& info = FRAR1->ArchiveInformation();
    const QString yes = s_LangText(1);
    const QString no = s_LangText(2);
    if (FState.RarPasswordAsked) {
        FControls.LabelRARLocked->setText(yes);
        if (FState.RarMaxError != 0) {
            // The password was wrong or missing.
            FControls.RARView->clear();
            FControls.ImgFrame->hide();
            FControls.LabelRARFilesCount->setText(QStringLiteral("?"));
            FControls.LabelRARRightPassword->setText(s_LangText(71));
            FControls.LabelRARRightPassword->setStyleSheet(QStringLiteral("color: red;"));
        } else {
            FControls.LabelRARFilesCount->setText(QString::number(info.TotalFiles));
            FControls.LabelRARRightPassword->setText(s_LangText(70));
            FControls.LabelRARRightPassword->setStyleSheet(QStringLiteral("color: green;"));
        }
    } else {
        if (FState.RarMinError != 0) {
            // No step of the listing succeeded.
            FControls.RARView->clear();
        }
        FControls.LabelRARFilesCount->setText(QString::number(info.TotalFiles));
        FControls.LabelRARLocked->setText(no);
        FControls.LabelRARRightPassword->clear();
        FControls.LabelRARRightPassword->setStyleSheet(QString());
    }
    // s_FormatPercent gives the megabytes with two decimals and one trailing character, which
    // chopped(1) removes. For example, 1234567 bytes shows as 1.23 MB.
    FControls.LabelRARUncompressed->setText(
        s_FormatPercent(static_cast<double>(info.UnCompressedSize) / 1000000.0, 2).chopped(1) +
        QStringLiteral(" MB"));
    FControls.LabelRAREncrypted->setText(s_IfThen(info.Encryption, yes, no));
    FControls.LabelRARMultivolume->setText(s_IfThen(info.MultiVolume, yes, no));
    FControls.LabelRARSolid->setText(s_IfThen(info.Solid, yes, no));
    FControls.MemoComment->setPlainText(info.Comment);
    // Judged by the label's text, so a "yes" from either the password state or the archive's flag
    // turns it red.
    SetRed(FControls.LabelRARLocked, FControls.LabelRARLocked->text() == yes);
    SetRed(FControls.LabelRAREncrypted, FControls.LabelRAREncrypted->text() == yes);
}

void TRarPreview::SetRed(QLabel* aLabel, bool aRed) {
    aLabel->setStyleSheet(aRed ? QStringLiteral("color: red;") : QString());
}

void TRarPreview::RarFillEntryList() {
    // A call made while a fill is running returns at once and changes nothing.
    if (FState.RarViewFilling) {
        return;
    }
    FState.RarViewFilling = true;
    QTreeWidget* view = FControls.RARView;
    const TRarListing& listing = FState.RarListing;
    // Updates stay off while rows are added, removed and rewritten, so the tree repaints once at
    // the end.
    view->setUpdatesEnabled(false);
    // Rows are grown or trimmed at the end to the listing's count, so existing items and the
    // selection among them stay; trimmed items are deleted, since takeTopLevelItem hands them
    // over.
    while (view->topLevelItemCount() < listing.Names.size()) {
        view->addTopLevelItem(new QTreeWidgetItem(QStringList{QString(), QString(), QString(), QString()}));
    }
    while (view->topLevelItemCount() > listing.Names.size()) {
        delete view->takeTopLevelItem(view->topLevelItemCount() - 1);
    }
    // Only changed cells are written, so a growing archive does not flicker.
    for (int i = 0; i < listing.Names.size(); ++i) {
        QTreeWidgetItem* item = view->topLevelItem(i);
        const QStringList cells{listing.Names[i], listing.Extensions.value(i), listing.Sizes.value(i),
                                listing.Encrypted.value(i)};
        for (int column = 0; column < cells.size(); ++column) {
            if (item->text(column) != cells[column]) {
                item->setText(column, cells[column]);
            }
        }
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        // An entry that cannot be extracted here looks disabled and says why.
        const bool locked = listing.Locked.value(i, false);
        const QString tip = locked ? s_LangText(QStringLiteral("rarlockedentry")) : QString();
        // Column 0's tip stands for the row: tips and colours of all columns are rewritten only
        // when the locked state changed.
        if (item->toolTip(0) != tip) {
            for (int column = 0; column < cells.size(); ++column) {
                item->setToolTip(column, tip);
                item->setForeground(column, locked ? view->palette().brush(QPalette::Disabled, QPalette::Text)
                                                   : view->palette().brush(QPalette::Active, QPalette::Text));
            }
        }
    }
    view->setUpdatesEnabled(true);
    FState.RarViewFilling = false;
}

// ---- paths ----------------------------------------------------------------------------

QString TRarPreview::TempRootFolder() {
    QString folder = GetSettings()->Folders()->DefaultSaveDir();
    if (!folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    // For example, a save folder "/data/dl" gives "/data/dl/kavrin-rar-temp"; the slash is added
    // only when it is missing.
    return folder + cTempFolderName;
}

void TRarPreview::RarComputePaths() {
    // Named in valid text: an archive whose name is not UTF-8 gets a folder
    // whose name is (its stray bytes shown as U+FFFD), which the folder's
    // files are opened and shown by as any other.
    const QString baseName =
        QFileInfo(QString::fromUtf8(s_LocalPathBytes(FState.RarArchiveName))).completeBaseName();
    // For example, "photos.part1.rar" gives "(photos.part1)", because completeBaseName drops only
    // the last suffix; the parentheses are added before sanitizing.
    const QString folderName = s_SanitizeFileName(QLatin1Char('(') + baseName + QLatin1Char(')'));
    FState.RarExtractFolder = TempRootFolder() + QLatin1Char('/') + folderName + QLatin1Char('/');
    const int index = SelectedEntry();
    // Without a selected entry, the entry name and its file path keep their earlier values.
    if (index >= 0) {
        FState.RarEntryName = FControls.RARView->topLevelItem(index)->text(0);
        FState.RarExtractedFilePath = FState.RarExtractFolder + LocalEntryPath(FState.RarEntryName);
    }
}

// True only for a path inside the extract folder, as s_IsPathInsideFolder judges it, with no link
// below the folder. An empty folder, before RarComputePaths ran, rejects every path.
bool TRarPreview::IsSafeExtractedPath(const QString& aPath) const {
    const QString folder = FState.RarExtractFolder;
    if (folder.isEmpty() || !s_IsPathInsideFolder(folder, aPath)) {
        return false;
    }
    // No part below the folder (the file itself included) may be a link.
    const QString base = QDir::cleanPath(folder);
    // Walks from the path up through its parents, for example base/a/b.jpg and then base/a. It
    // stops at the folder's own length; ExtractFolderUsable checks the folder itself.
    for (QString part = QDir::cleanPath(aPath); part.length() > base.length();
         part = QFileInfo(part).path()) {
        if (QFileInfo(part).isSymLink()) {
            return false;
        }
    }
    return true;
}

bool TRarPreview::ExtractFolderUsable() const {
    // The folders the program made must still be folders of its own, not
    // links that lead elsewhere.
    const QString root = TempRootFolder();
    const QString folder = QDir::cleanPath(FState.RarExtractFolder);
    if (QFileInfo(root).isSymLink() || QFileInfo(folder).isSymLink() || !s_IsPathInsideFolder(root, folder)) {
        return false;
    }
    // mkpath makes any missing levels; the checks after it catch a path that exists but is a file
    // or has become a link.
    return QDir().mkpath(folder) && QFileInfo(folder).isDir() && !QFileInfo(folder).isSymLink();
}

int TRarPreview::SelectedEntry() const {
    QTreeWidget* view = FControls.RARView;
    // The current item counts only while it is also selected; a deselected current row or an empty
    // tree gives -1.
    return view->currentItem() && view->currentItem()->isSelected()
               ? view->indexOfTopLevelItem(view->currentItem())
               : -1;
}

bool TRarPreview::EntryLocked(int aIndex) const {
    // value() gives false for any index outside the list, -1 included.
    return FState.RarListing.Locked.value(aIndex, false);
}

void TRarPreview::RemoveReadOnlyMark(const QString& aPath) {
    // Gives the owner write permission back, so the copy can later be removed or overwritten;
    // ShowProgress took it away.
    if (!aPath.isEmpty() && IsSafeExtractedPath(aPath) && QFileInfo(aPath).isFile()) {
        QFile::setPermissions(aPath, QFile::permissions(aPath) | QFileDevice::WriteOwner);
    }
}

// ---- extraction -----------------------------------------------------------------------

void TRarPreview::RarExtract(std::function<void()> aDone) {
    const TDownloadPtr download = ArchiveDownload();
    // Without a download, or while FCalls.DownloadSelected is missing or false, nothing is
    // extracted. aDone still runs, so the caller's follow-up goes on.
    if (!download || !(FCalls.DownloadSelected && FCalls.DownloadSelected())) {
        if (aDone) {
            aDone();
        }
        return;
    }
    // Shared, because the retry timer, the worker, its callbacks and OnTerminate each hold it; it
    // lives until the last of them lets go.
    auto job = std::make_shared<TExtractJob>();
    job->Download = download;
    job->Mode = FState.RarExtractMode;
    job->Done = std::move(aDone);
    job->Waiting.start();
    WaitThenExtract(job);
}

void TRarPreview::WaitThenExtract(const std::shared_ptr<TExtractJob>& aJob) {
    // Starts at once when the archive is free and no extraction is running; one extraction at a
    // time.
    if (!ArchiveBusy(aJob->Download) && !Extracting()) {
        StartExtraction(aJob);
        return;
    }
    if (aJob->Waiting.elapsed() > cBusyWaitMs) {
        // Busy for too long: the request is dropped.
        if (aJob->Done) {
            aJob->Done();
        }
        emit ExtractionDropped();
        return;
    }
    // Checked again soon, the event loop running meanwhile.
    QTimer::singleShot(cBusyPollMs, this, [this, aJob] { WaitThenExtract(aJob); });
}

void TRarPreview::StartExtraction(const std::shared_ptr<TExtractJob>& aJob) {
    // Without the library, aDone still runs, but no ExtractionFinished is emitted.
    if (!FState.RarLibraryAvailable) {
        if (aJob->Done) {
            aJob->Done();
        }
        return;
    }
    // The flag stays set until the extraction of every mode has ended.
    aJob->Download->fvRARFileBeingExtracted.store(true);
    FState.RarListingActive = false;
    // Paths come from the selection at this moment; the job keeps copies, so a later change of
    // selection does not reach the worker.
    RarComputePaths();
    aJob->ArchivePath = FState.RarArchivePath;
    aJob->Password = aJob->Download->fvRARPassword.Get();
    aJob->Folder = FState.RarExtractFolder;
    // Every mode but "ALL", "ONE" and "PREV" among them, extracts only the selected entry.
    const bool single = aJob->Mode != QLatin1String("ALL");
    if (single) {
        aJob->EntryIndex = SelectedEntry();
        aJob->EntryName = FState.RarEntryName;
        aJob->EntryPath = FState.RarExtractedFilePath;
        aJob->Files = {aJob->EntryName};
    }
    QString refusal;
    // Refusals are checked in order: no selected entry or a path outside the folder, then a locked
    // entry, then an unusable folder; only the first that applies is reported.
    if (single && (aJob->EntryIndex < 0 || !IsSafeExtractedPath(aJob->EntryPath))) {
        refusal = s_LangText(QStringLiteral("rarskipped")) + QStringLiteral("\r\n") + aJob->EntryName;
    } else if (single && EntryLocked(aJob->EntryIndex)) {
        refusal = s_LangText(QStringLiteral("rarlockedentry"));
    } else if (!ExtractFolderUsable()) {
        refusal = s_LangText(QStringLiteral("rarfailed"));
    }
    if (!refusal.isEmpty()) {
        // A refusal clears the busy flag, runs aDone and emits ExtractionFinished, as a finished
        // extraction does.
        aJob->Download->fvRARFileBeingExtracted.store(false);
        // A preview that cannot be made stays hidden without a word.
        if (aJob->Mode != QLatin1String("PREV") && FCalls.ShowMessage) {
            FCalls.ShowMessage(refusal);
        }
        if (aJob->Done) {
            aJob->Done();
        }
        emit ExtractionFinished();
        return;
    }
    if (single && FState.RarEntryFlags.value(aJob->EntryIndex) == QLatin1String("1") &&
        QFileInfo(aJob->EntryPath).isFile()) {
        // The copy of an earlier listing goes; the entry is extracted anew.
        QFile::setPermissions(aJob->EntryPath, QFile::permissions(aJob->EntryPath) | QFileDevice::WriteOwner);
        QFile::remove(aJob->EntryPath);
    }
    // The worker gets its own reader, so FRAR1, which lists archives on the main thread, is not
    // used from the worker.
    auto reader = std::make_shared<TRarArchive>();
    reader->PathBytes = &s_LocalPathBytes;
    // The callbacks run on the worker and may outlive the preview, so they hold a guarded pointer
    // and copies of FCalls instead of this.
    QPointer<TRarPreview> self(this);
    reader->OnError = [self, job = aJob, calls = FCalls](int aCode, TRAROperation aOperation) {
        if (aCode != TRarArchive::RarResultSuccess) {
            job->LastFailure.store(aCode);
        }
        CallOnThreadOf(self, [calls, aCode, aOperation] {
            if (calls.Error) {
                calls.Error(aCode, aOperation);
            }
        });
    };
    reader->OnProcess = [self, job = aJob, calls = FCalls](const QString& aFileName, qint64 aArchiveTotal,
                                                           qint64 aArchiveDone, qint64 aFileTotal,
                                                           qint64 aFileDone) {
        // One call waits at a time; a finished file always gets through.
        if (job->ProgressQueued.exchange(true) && aFileDone < aFileTotal) {
            return;
        }
        CallOnThreadOf(self, [=] {
            job->ProgressQueued.store(false);
            if (calls.Process) {
                calls.Process(aFileName, aArchiveTotal, aArchiveDone, aFileTotal, aFileDone);
            }
        });
    };
    // The worker asks no one: an encrypted entry gets the password typed
    // for the download, or none.
    reader->OnPasswordRequired = [password = aJob->Password](bool, const QString&, QString& aNewPassword) {
        aNewPassword = password;
        return !password.isEmpty();
    };
    // A request for a further volume is always answered false.
    reader->OnNextVolumeRequired = [](const QString&, QString&) { return false; };
    // Kept so StopExtraction can abort it; ExtractionDone releases it.
    FExtractReader = reader;
    FExtractThread =
        TAnonymousThread::CreateAndStart(QStringLiteral("RarExtract"), [reader, aJob](TAnonymousThread&) {
            reader->OpenFile(aJob->ArchivePath);
            aJob->Success = reader->Extract(aJob->Folder, true, aJob->Files);
            aJob->Skipped = reader->SkippedEntries();
        });
    // If the preview is gone, only the download's busy flag is cleared, so later listings and
    // extractions are not blocked by it.
    FExtractThread->OnTerminate = [self, aJob](TThreadEx*) {
        if (self) {
            self->ExtractionDone(aJob);
        } else {
            aJob->Download->fvRARFileBeingExtracted.store(false);
        }
    };
}

void TRarPreview::ExtractionDone(const std::shared_ptr<TExtractJob>& aJob) {
    // The worker and reader are released before aDone runs, so a request made from aDone, or one
    // waiting, can start.
    FExtractThread = nullptr;
    FExtractReader.reset();
    const bool single = aJob->Mode != QLatin1String("ALL");
    if (single) {
        RemoveReadOnlyMark(aJob->EntryPath);
        // The flag becomes "0" only if the listing still names the same entry at that index; a
        // listing refreshed meanwhile is left as it is.
        if (aJob->Success && aJob->EntryIndex < FState.RarEntryFlags.size() &&
            FState.RarListing.Names.value(aJob->EntryIndex) == aJob->EntryName) {
            FState.RarEntryFlags[aJob->EntryIndex] = QStringLiteral("0");
        }
    } else {
        // After extracting all, only the selected entry's file, if there is one, gets write
        // permission back.
        RemoveReadOnlyMark(FState.RarExtractedFilePath);
    }
    aJob->Download->fvRARFileBeingExtracted.store(false);
    // Messages are shown only for modes other than "PREV" and not after a stop. Skipped entries
    // take precedence over a full disk, which takes precedence over a plain failure.
    if (aJob->Mode != QLatin1String("PREV") && !FStopped && FCalls.ShowMessage) {
        if (!aJob->Skipped.isEmpty()) {
            FCalls.ShowMessage(s_LangText(QStringLiteral("rarskipped")) + QStringLiteral("\r\n") +
                               aJob->Skipped.join(QStringLiteral("\r\n")));
        } else if (aJob->LastFailure.load() == TRarArchive::RarResultNoSpace) {
            FCalls.ShowMessage(s_LangText(QStringLiteral("rarnospace")));
        } else if (!aJob->Success) {
            FCalls.ShowMessage(s_LangText(QStringLiteral("rarfailed")));
        }
    }
    if (aJob->Mode == QLatin1String("ONE") && aJob->Success && !FStopped) {
        OpenExtractedFile(aJob->EntryPath);
    }
    FControls.RARProgress->setValue(0);
    if (aJob->Done) {
        aJob->Done();
    }
    emit ExtractionFinished();
}

void TRarPreview::OpenExtractedFile(const QString& aPath) {
    if (!IsSafeExtractedPath(aPath) || !QFileInfo(aPath).isFile()) {
        return;
    }
    // Decided by the file's type from its name and content.
    if (const QString question = s_OpenProgramQuestion(aPath);
        !question.isEmpty() && !(FCalls.AskYesNo && FCalls.AskYesNo(question))) {
        return;
    }
    if (!s_ShellOpen(aPath) && FCalls.ShowMessage) {
        FCalls.ShowMessage(s_LangText(117));
    }
}

void TRarPreview::ShowProgress(const QString& aFileName, qint64 aArchiveTotal, qint64 aArchiveDone,
                               qint64 aFileTotal, qint64 aFileDone) {
    // Mode "ALL" shows the archive's progress, the others the file's; for example, 30 of 120 bytes
    // done gives 25 percent.
    const bool all = FState.RarExtractMode == QLatin1String("ALL");
    const qint64 total = all ? aArchiveTotal : aFileTotal;
    const qint64 done = all ? aArchiveDone : aFileDone;
    const int percent = total > 0 && done > 0 ? static_cast<int>(100 * done / total) : 0;
    // A value above the bar's maximum, from a done count past the total, is not written, so the
    // last value stays.
    if (percent <= FControls.RARProgress->maximum()) {
        FControls.RARProgress->setValue(percent);
    }
    // The selected entry's file is marked read-only once it is written
    // completely (a mark set earlier would make its writing fail).
    if (aFileDone >= aFileTotal && aFileName == FState.RarEntryName) {
        const QString path = FState.RarExtractedFilePath;
        if (IsSafeExtractedPath(path) && QFileInfo(path).isFile()) {
            QFile::setPermissions(path, QFile::permissions(path) &
                                            ~(QFileDevice::WriteOwner | QFileDevice::WriteUser |
                                              QFileDevice::WriteGroup | QFileDevice::WriteOther));
        }
    }
}

void TRarPreview::StopExtraction() {
    if (!FExtractThread) {
        return;
    }
    // FStopped keeps ExtractionDone from showing messages or opening the file.
    FStopped = true;
    FExtractReader->Abort();
    FExtractThread->Terminate();
    FExtractThread->WaitFor();
}

// ---- the picture preview ------------------------------------------------------------------

void TRarPreview::RarShowImagePreview() {
    // Without a selected entry nothing changes, not even a picture already shown.
    if (SelectedEntry() < 0) {
        return;
    }
    FState.RarPreviewFile.clear();
    if (!GetSettings()->RARShowImgPrev()) {
        RarHidePreview();
        return;
    }
    RarComputePaths();
    FState.RarPreviewLoaded = false;
    if (!IsPreviewedExtension(QFileInfo(FState.RarEntryName).suffix())) {
        RarHidePreview();
        return;
    }
    if (!FState.RarLoadedPreview.isEmpty() && FState.RarLoadedPreview == FState.RarExtractedFilePath) {
        // Already loaded; a click on the picture still opens it.
        FState.RarPreviewFile = FState.RarLoadedPreview;
        FState.RarPreviewLoaded = true;
        FControls.ImgFrame->show();
        return;
    }
    const int index = SelectedEntry();
    // The comma operator runs RarLoadPreview only when the first two tests fail, that is, when the
    // copy is current and exists. The entry needs extraction if even then nothing could be loaded.
    const bool needsExtraction = FState.RarEntryFlags.value(index) == QLatin1String("1") ||
                                 !QFileInfo::exists(FState.RarExtractedFilePath) ||
                                 (RarLoadPreview(), !FState.RarPreviewLoaded);
    if (!needsExtraction) {
        ShowOrHidePreview();
        return;
    }
    // Mode "PREV" keeps refusals and failures silent and opens nothing.
    FState.RarExtractMode = QStringLiteral("PREV");
    // The path is kept to tell, when the extraction returns, whether the selection still points to
    // this entry.
    const QString wanted = FState.RarExtractedFilePath;
    RarExtract([this, wanted] {
        RarComputePaths();
        if (FState.RarExtractedFilePath != wanted) {
            // Another entry was chosen meanwhile.
            RarShowImagePreview();
            return;
        }
        // A dropped or refused extraction also ends here; RarLoadPreview then tries whatever file
        // is there.
        if (!FState.RarPreviewLoaded) {
            RarLoadPreview();
        }
        ShowOrHidePreview();
    });
}

void TRarPreview::ShowOrHidePreview() {
    if (FState.RarPreviewLoaded) {
        FControls.ImgFrame->show();
    } else {
        RarHidePreview();
    }
}

void TRarPreview::RarLoadPreview() {
    FState.RarPreviewLoaded = false;
    FState.RarPreviewFile.clear();
    const QString path = FState.RarExtractedFilePath;
    const QFileInfo file(path);
    // Checked before any reading: a plain file, inside the extract folder without links, and at
    // most 64 MiB.
    if (!file.isFile() || !IsSafeExtractedPath(path) || file.size() > cMaxPreviewFileBytes) {
        return;
    }
    QImageReader reader(path);
    // Auto-transform applies the image's orientation tag; size() comes from the header, so an
    // oversized picture is refused without being decoded.
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || static_cast<qint64>(size.width()) * size.height() > cMaxPreviewPixels) {
        return;
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        return;
    }
    QLabel* picture = FControls.ImageRAR;
    // Scaled to fit the frame and kept in proportion, with at least 16 by 16 pixels of room even
    // for a frame that is still tiny.
    const QSize room = FControls.ImgFrame->size().expandedTo(QSize(16, 16));
    picture->setPixmap(QPixmap::fromImage(image.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    // Remembering the path lets RarShowImagePreview skip reloading when the same entry is selected
    // again.
    FState.RarLoadedPreview = path;
    FState.RarPreviewFile = path;
    FState.RarPreviewLoaded = true;
}

void TRarPreview::RarHidePreview() {
    FControls.ImageRAR->clear();
    FControls.ImgFrame->hide();
    // Forgetting the loaded path makes the next preview of that entry read the file again.
    FState.RarLoadedPreview.clear();
}

void TRarPreview::RarClearInfoLabels() {
    for (QLabel* label :
         {FControls.LabelRARFilesCount, FControls.LabelRARLocked, FControls.LabelRARRightPassword,
          FControls.LabelRAREncrypted, FControls.LabelRARUncompressed, FControls.LabelRARMultivolume,
          FControls.LabelRARSolid}) {
        label->clear();
    }
    FControls.MemoComment->clear();
    FControls.ImgFrame->hide();
}

void TRarPreview::RarClearView() {
    RarClearInfoLabels();
    RarHidePreview();
    FControls.RARView->clear();
    FControls.RARView->setCurrentItem(nullptr);
    // The commands act on no hidden archive.
    SetArchiveDownload(nullptr);
    QTabWidget* pages = FControls.InfoPageControl;
    // With the tab hidden, ShowArchiveOf must show it again before it lists anything.
    pages->setTabVisible(pages->indexOf(FControls.tabRAR), false);
}

void TRarPreview::RarDeleteTempFolder() {
    try {
        // Only when the setting asks: the whole root folder goes to the recycle bin, with every
        // archive's extracted entries in it.
        if (!GetSettings()->RARDelTempDir()) {
            return;
        }
        const QString folder = TempRootFolder();
        // A link in the folder's place is not followed; only a real folder is deleted.
        if (QFileInfo(folder).isDir() && !QFileInfo(folder).isSymLink()) {
            s_DeleteToRecycleBin(folder);
        }
    } catch (...) {
        // Closing goes on whatever happens here.
    }
}
