#pragma once

// The archive preview of the main window's information area: the listing
// of the selected download's ".rar" file, its facts, the extraction of one
// entry or all of them below the save folder, and the picture preview.

#include "uDownload.h"
#include "uRarArchive.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QTabWidget;
class QTreeWidget;
class QWidget;

// The entries of the last listing, one line each, in archive order.
struct TRarListing {
    QStringList Names;
    QStringList Extensions;
    QStringList Sizes;
    QStringList Encrypted;
    // Entries that cannot be extracted here (encrypted, or packed together
    // with the entries before them).
    QList<bool> Locked;
    void Clear();
};

// The preview's state; the main window's handlers of the archive reader
// write it, the routines below read it.
struct TRarState {
    QString RarArchivePath;
    QString RarArchiveName;
    bool RarLibraryAvailable = true;
    bool RarListingActive = false;
    TRarListing RarListing;
    // Per entry "1" while it was not extracted since the archive was listed.
    QStringList RarEntryFlags;
    int RarLastError = -1;
    int RarMaxError = -1;
    int RarMinError = 99;
    bool RarPasswordAsked = false;
    QString RarExtractFolder;
    QString RarEntryName;
    QString RarExtractedFilePath;
    // "ONE" (extract and open), "PREV" (extract for the preview), "ALL".
    QString RarExtractMode;
    QString RarPreviewFile;
    QString RarLoadedPreview;
    bool RarPreviewLoaded = false;
    bool RarViewFilling = false;
    bool RarUserRefresh = true;
};

// The widgets of the archive tab (owned by the main window).
struct TRarControls {
    QTabWidget* InfoPageControl = nullptr;
    QWidget* tabRAR = nullptr;
    QTreeWidget* RARView = nullptr;
    QLabel* LabelRARFilesCount = nullptr;
    QLabel* LabelRARLocked = nullptr;
    QLabel* LabelRARRightPassword = nullptr;
    QLabel* LabelRAREncrypted = nullptr;
    QLabel* LabelRARUncompressed = nullptr;
    QLabel* LabelRARMultivolume = nullptr;
    QLabel* LabelRARSolid = nullptr;
    QPlainTextEdit* MemoComment = nullptr;
    QProgressBar* RARProgress = nullptr;
    QWidget* ImgFrame = nullptr;
    QLabel* ImageRAR = nullptr;
};

// What the preview asks of its window.
struct TRarWindowCalls {
    // A download row is selected in the download list.
    std::function<bool()> DownloadSelected;
    // Yes/No question; true for Yes.
    std::function<bool(const QString& aText)> AskYesNo;
    std::function<void(const QString& aText)> ShowMessage;
    // The window's handlers of the reader's result codes and progress; an
    // extraction's reader reaches them through queued calls.
    std::function<void(int aErrorCode, TRAROperation aOperation)> Error;
    std::function<void(const QString& aFileName, qint64 aArchiveBytesTotal, qint64 aArchiveBytesDone,
                       qint64 aFileBytesTotal, qint64 aFileBytesDone)>
        Process;
};

class TAnonymousThread;

// The routines of the archive preview.  Main thread; an extraction runs on
// a worker with its own reader, so the window stays responsive.
class TRarPreview : public QObject {
    Q_OBJECT

public:
    TRarPreview(const TRarControls& aControls, TRarArchive* aRAR1, TRarWindowCalls aCalls,
                QObject* parent = nullptr);
    ~TRarPreview() override;

    TRarState& State() { return FState; }
    const TRarState& State() const { return FState; }

    void RarShowArchiveInfo();
    void RarFillEntryList();
    void RarComputePaths();
    // Extracts in the mode RarExtractMode once the archive is free (waiting
    // at most about a second without blocking); aDone runs afterwards on the
    // main thread, also when nothing was done.
    void RarExtract(std::function<void()> aDone = {});
    void RarShowImagePreview();
    void RarLoadPreview();
    void RarHidePreview();
    void RarClearInfoLabels();
    void RarClearView();
    // At exit with "rarfilesdelete" on: the temporary folder to the trash.
    static void RarDeleteTempFolder();

    // The download list's selection found a ".rar" file: shows it when the
    // archive tab is open; true when it did.
    bool ShowArchiveOf(const TDownloadPtr& aDownload, const QString& aPath);
    // The extraction progress of the worker's reader (main thread).
    void ShowProgress(const QString& aFileName, qint64 aArchiveTotal, qint64 aArchiveDone, qint64 aFileTotal,
                      qint64 aFileDone);
    // True while an extraction runs.
    bool Extracting() const { return FExtractThread != nullptr; }
    // Stops a running extraction and waits for its worker (closing).
    void StopExtraction();

    // "kavrin-rar-temp" in the save folder.
    static QString TempRootFolder();
    // The path lies inside the shown archive's extraction folder and no part
    // of it below that folder is a symbolic link.
    bool IsSafeExtractedPath(const QString& aPath) const;

signals:
    // An extraction ended (tests and the window wait for it).
    void ExtractionFinished();
    // A request found the archive busy for too long and was dropped.
    void ExtractionDropped();

private:
    bool ArchiveBusy(const TDownloadPtr& aDownload) const;
    void ShowListingFacts();
    void SetRed(QLabel* aLabel, bool aRed);
    int SelectedEntry() const;
    bool EntryLocked(int aIndex) const;
    struct TExtractJob;
    void WaitThenExtract(const std::shared_ptr<TExtractJob>& aJob);
    void StartExtraction(const std::shared_ptr<TExtractJob>& aJob);
    void ExtractionDone(const std::shared_ptr<TExtractJob>& aJob);
    void OpenExtractedFile(const QString& aPath);
    void RemoveReadOnlyMark(const QString& aPath);
    bool ExtractFolderUsable() const;
    void ShowOrHidePreview();

    TRarControls FControls;
    TRarArchive* FRAR1;
    TRarWindowCalls FCalls;
    TRarState FState;
    TAnonymousThread* FExtractThread = nullptr;
    std::shared_ptr<TRarArchive> FExtractReader;
    // A running extraction was stopped (closing): it ends without a word.
    bool FStopped = false;
};
