#pragma once

#include <QList>
#include <QString>

#include <exception>
#include <functional>

class QTreeWidget;

// The running transfers of one kind: count, summed file sizes and speeds.
struct TTransferTotals {
    int Count = 0;
    qint64 Size = 0;
    qint64 Speed = 0;
};

// Calls of the main window into parts of the program built on top of it or
// beside it (the update check, closing, the upload lists, the welcome
// dialog, the news, the command-line intake).  Those parts set the hooks
// when they start; an unset hook does nothing (or answers as noted).  All
// are called on the main thread.

enum class TUpdateCheckMode { ucmStartup, ucmPeriodic, ucmOnRequest };
enum class TUpdateCheckResult {
    // The version information was read; nothing was started.
    ucrNothing,
    // An installer has been started: the program is to end for it.
    ucrInstallerStarted,
    // The version information could not be read.
    ucrUnreadable,
};

struct TMainFormHooks {
    // An update check runs now.  Unset: none.
    std::function<bool()> UpdateCheckRunning;
    // Runs the update check.  Unset: no check runs (ucrNothing).
    std::function<TUpdateCheckResult(TUpdateCheckMode)> RunUpdateCheck;
    // The window closes because an installer was started.
    std::function<void()> CloseForUpdate;
    // The upload and batch lists: loaded at creation, saved with the
    // download list.
    std::function<void()> LoadUploadLists;
    std::function<void()> SaveUploadLists;
    // Command-line files become uploads (the first-run steps).
    std::function<void()> AddFilesFromParameters;
    // The welcome dialog of the first start.
    std::function<void()> ShowWelcome;
    // The news: started when the window is first shown; whether news exist.
    std::function<void()> StartNews;
    std::function<bool()> NewsExists;
    // The uploads that run (the after-finish check and the status bar).
    std::function<int()> RunningUploads;
    std::function<TTransferTotals()> RunningUploadTotals;
    // The shown list selects its first row when none is selected.
    std::function<void(int aPage)> SelectFirstRow;
    // The info view's values of the selected upload (its rows are made).
    std::function<void(QTreeWidget* aInfoView)> WriteUploadInfo;
    // The status texts of the uploads and file-manager pages: selection,
    // item and (file manager) credit.
    std::function<void(int aPage, QString& aSelection, QString& aItem, QString& aCredit)> PageStatusTexts;
    // No upload batch is being committed or (with "autocommit" on) about to be.
    std::function<bool()> UploadBatchesIdle;
    // The shutdown countdown dialog; true when the action is still wanted,
    // false when the user cancelled it (the action is then cleared).
    std::function<bool()> ShowShutdownCountdown;
    // Idle work of the automatic-download manager; whether it is on.
    std::function<void()> IdleDownloadAuto;
    std::function<bool()> DownloadAutoOn;
    // The transfer frames and the file manager write their layouts.
    std::function<void()> SaveFrameLayouts;
    // The upload frame takes the batch settings.
    std::function<void()> ApplyBatchSettings;
    // The state cells of the upload lists are painted anew.
    std::function<void()> RepaintUploadProgressBars;
    // Every second: upload batches processed, the upload and batch lists'
    // progress written (and sorted when their sort column asks for it).
    std::function<void()> UploadTimerWork;
    // ---- messages from workers and closing ----
    // The selected rows of a page's transfer list (the terminal CSV of the
    // selection).  Unset: none.
    std::function<QList<int>(int aPage)> SelectedRows;
    // Closing removes the archive preview's temporary folder ("rarfilesdelete").
    std::function<void()> RemoveArchiveTempFolder;
};

TMainFormHooks& MainFormHooks();

// Calls a hook when it is set.
template <class Hook, class... Args> void CallMainFormHook(const Hook& hook, Args&&... args) {
    if (hook) {
        hook(std::forward<Args>(args)...);
    }
}
